#include "language/Notes.h"

namespace notes {

namespace {

// The one listener of the process; the shell sets it around each statement it runs.
Listener* current = nullptr;

}  // namespace

void listen(Listener* listener) {
    current = listener;
}

bool listening() {
    return current != nullptr;
}

void missingRelation(std::string_view name, Fallback instead) {
    if (current != nullptr) {
        current->missingRelation(name, instead);
    }
}

}  // namespace notes
