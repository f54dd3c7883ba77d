#include "storage/Messages.h"

#include <ostream>
#include <string>

#include "storage/Console.h"
#include "storage/Visible.h"

namespace message {

void print(const Message& message) {
    std::ostream& out = console::out();
    out << message.text;
    if (message.end == End::line) {
        out << '\n';
    }
}

void print(const Message& message, std::string_view part) {
    const std::size_t at =
        message.slot.empty() ? std::string_view::npos : message.text.find(message.slot);
    if (at == std::string_view::npos) {
        print(message);
        return;
    }
    std::ostream& out = console::out();
    std::string scratch;
    out << message.text.substr(0, at) << shownText(part, scratch)
        << message.text.substr(at + message.slot.size());
    if (message.end == End::line) {
        out << '\n';
    }
}

}  // namespace message
