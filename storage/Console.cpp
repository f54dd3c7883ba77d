#include "storage/Console.h"

#include <cstdlib>
#include <iostream>

namespace console {
namespace {

std::ostream* current = nullptr;
EndRunHandler endHandler = nullptr;

}  // namespace

std::ostream& out() {
    return current != nullptr ? *current : std::cout;
}

void setOutput(std::ostream* stream) {
    current = stream;
}

void write(std::string_view text) {
    out().write(text.data(), static_cast<std::streamsize>(text.size()));
}

void line(std::string_view text) {
    std::ostream& o = out();
    o.write(text.data(), static_cast<std::streamsize>(text.size()));
    o.put('\n');
}

void endRun(int status) {
    out().flush();
    if (endHandler != nullptr) {
        endHandler(status);
    }
    std::exit(status);
}

void setEndRunHandler(EndRunHandler handler) {
    endHandler = handler;
}

}  // namespace console
