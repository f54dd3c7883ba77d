/*
 * Splits a message around its slot into views, so the characters of `part` must outlive the
 * result.
 */
#include "storage/Messages.h"

namespace message {

Printed printed(const Message& message, std::string_view part) {
    const bool lineEnd = message.end == End::line;
    // find() would match an empty slot at 0 and put `part` before the text.
    const std::size_t at =
        message.slot.empty() ? std::string_view::npos : message.text.find(message.slot);
    if (at == std::string_view::npos) {
        return Printed{message.text, {}, {}, lineEnd};
    }
    return Printed{message.text.substr(0, at), part, message.text.substr(at + message.slot.size()),
                   lineEnd};
}

}  // namespace message
