#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "language/Notes.h"

class DBEngine;

// What the guided shell knows of one statement when it looks for hints: the line, its tokens,
// the catalog before and after it, and the notes the handlers left while it ran (language/
// Notes.h). Plain data, so that the facts can come from elsewhere later (a statement's outcome)
// without touching the hints themselves.
struct HintFacts {
    struct Shape {
        std::string name;
        std::vector<std::string> attributes;
        std::vector<std::string> types;  // as declared, one for each attribute
    };
    struct Missing {
        std::string name;
        notes::Fallback instead;
    };
    std::string line;
    std::vector<std::string_view> tokens;   // into `line`
    std::vector<Shape> before;              // the catalog before the statement, in order
    std::vector<Shape> after;               // and after it
    std::vector<Missing> missing;           // names read as relations that no relation has
    std::vector<std::size_t> repeatedKeys;  // INSERT: positions of key values held already
};

// The shapes of the catalog's relations, in order.
std::vector<HintFacts::Shape> catalogShapes(const DBEngine& engine);

// Gathers the facts of one statement: made before it runs (the line, the catalog), it listens
// to the handlers' notes until it is destroyed.
class HintWatch : public notes::Listener {
  public:
    HintWatch(std::string_view line, const DBEngine& engine);
    ~HintWatch() override;
    HintWatch(const HintWatch&) = delete;
    HintWatch& operator=(const HintWatch&) = delete;
    void missingRelation(std::string_view name, notes::Fallback instead) override;
    HintFacts& facts() { return facts_; }

  private:
    HintFacts facts_;
};

// The hints for a statement, none for most: each one or two lines (joined by "\n") without the
// "hint: " in front. They read the facts only, and the working directory for OPEN.
std::vector<std::string> hintsFor(const HintFacts& facts);

// Flushes standard output, then prints every line of the hints to standard error after
// "hint: ", the first on a line of its own (a line end first when standard output was left in
// the middle of a line, as where the two meet on a screen).
void printHints(const std::vector<std::string>& hints, bool outputAtLineStart);

// Whether a line of this one word is taken as a whole statement when lines wait for their ";"
// (quit, help, exit and their kin): run at once, its hint says what to type instead.
bool standsAlone(std::string_view word);
