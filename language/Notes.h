#pragma once

#include <string_view>

// What a statement did that its output does not say, told to a listener while one is set (the
// guided shell's hints, app/Hints). The statement handlers call these with one line each at
// the places where they fall back; nothing here prints or changes what a statement does, and
// with no listener (the default) every call does nothing.
namespace notes {

// What a statement used in place of a relation's name that no relation has.
enum class Fallback {
    emptyTemp,      // an empty relation named TEMP (an operand, SHOW, a query)
    firstRelation,  // the first relation of the catalog (INSERT, UPDATE, a group's first name)
};

class Listener {
  public:
    virtual ~Listener() = default;
    // `name` was read where a relation's name belongs, and no relation has it.
    virtual void missingRelation(std::string_view name, Fallback instead) = 0;
};

// Sets the listener (nullptr for none); the caller keeps it alive while it is set.
void listen(Listener* listener);
bool listening();

void missingRelation(std::string_view name, Fallback instead);

}  // namespace notes
