#include "storage/Output.h"

void Output::write(std::string_view text) {
    if (text.empty()) {
        return;
    }
    // Straight into the stream's buffer: a whole piece needs no formatting.
    std::streambuf* buffer = stream_->rdbuf();
    const auto size = static_cast<std::streamsize>(text.size());
    const std::streamsize written = buffer == nullptr ? 0 : buffer->sputn(text.data(), size);
    if (written > 0) {
        atLineStart_ = text[static_cast<std::size_t>(written) - 1] == '\n';
    }
    if (written != size) {
        stream_->setstate(std::ios::badbit);
    }
}
