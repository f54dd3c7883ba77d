/*
 * Sends text to one process-wide stream, std::cout unless another is set, and ends the run by
 * flushing it before the handler or std::exit.
 */
#include "storage/Console.h"

#include <cstdlib>
#include <iostream>

namespace console {
namespace {

// Not owned: a stream set here must outlive its use, or be replaced first.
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
    // Straight into the stream's buffer: a whole piece needs no formatting.
    std::ostream& o = out();
    if (o.rdbuf() == nullptr ||
        o.rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size())) !=
            static_cast<std::streamsize>(text.size())) {
        // sputn does not touch the stream's state, so a short write is recorded by hand.
        o.setstate(std::ios::badbit);
    }
}

void line(std::string_view text) {
    write(text);
    write("\n");
}

void endRun(int status) {
    out().flush();
    // A handler prevents the exit only by not returning, for example by throwing.
    if (endHandler != nullptr) {
        endHandler(status);
    }
    std::exit(status);
}

void setEndRunHandler(EndRunHandler handler) {
    endHandler = handler;
}

}  // namespace console
