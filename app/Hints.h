#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "language/Outcome.h"
#include "storage/Failure.h"
#include "storage/Output.h"

class DBEngine;

// What the guided shell knows of one statement when it looks for hints: the line, its tokens,
// the catalog before and after it, and what its outcome tells (language/Outcome.h): the names
// read as relations that no relation has, and what stood in for them. Plain data, copied out
// of the outcome, so that the hints read nothing else.
struct HintFacts {
    struct Shape {
        std::string name;
        std::vector<std::string> attributes;
        std::vector<std::string> types;  // as declared, one for each attribute
        std::size_t tuples = 0;
    };
    struct Missing {
        std::string name;
        Fallback instead;  // Fallback::firstRelation, or an empty TEMP
    };
    std::string line;
    std::vector<std::string_view> tokens;  // into `line`
    std::vector<Shape> before;             // the catalog before the statement, in order
    std::vector<Shape> after;              // and after it
    std::vector<Missing> missing;          // names read as relations that no relation has
    // The facts the outcome's notes tell, in the order noted: the value INSERT refused (a type
    // that does not match, one value too many), values it stored as given, comparisons that
    // compared nothing, connectives written as words, missing commas of CREATE TABLE (see Fault in
    // language/Outcome.h).
    struct Fact {
        Fault fault;
        std::size_t position;
        std::size_t number;
        std::string token;
        std::string attribute;
        std::string relation;
        // Whether the note printed a message (the left side of a comparison that is no
        // attribute does; the right side's is silent).
        bool printed = false;
    };
    std::vector<Fact> facts;
    // The tokens before the final ";" that the statement's handler left unread (its outcome),
    // and their text.
    std::vector<std::string> unreadText;
    std::vector<std::string_view> unread;  // into `unreadText`
    // Whether a name holds one relation in this run (SessionOptions::oneRelationPerName), and
    // the relation that the file a SAVE wrote gives back otherwise than memory holds it ("" for
    // none).
    bool oneRelationPerName = false;
    std::string savedDiffers;
    // CLOSE NAME: whether a line of the log that SAVE writes makes a relation NAME, so that an
    // OPEN of a file saved now brings it back.
    bool closedIsSaved = false;
    // OPEN NAME: the files as the statement finds them, beneath the run's root (--confine), or
    // in the working directory.
    struct OpenFiles {
        bool outside = false;            // the name leaves the root (--confine)
        bool there = false;              // NAME.txt, a regular file
        bool byteOrderMark = false;      // which starts with EF BB BF
        bool typedThere = false;         // NAME itself, when it ends with .txt
        std::vector<std::string> stems;  // the names of the folder's .txt files, sorted
    };
    OpenFiles open;
    // Whether the shell prints the summary of the language after the hint of help and its kin
    // (guided).
    bool showsSummary = false;
};

// The shapes of the catalog's relations, in order.
std::vector<HintFacts::Shape> catalogShapes(const DBEngine& engine);

// The facts known before the statement runs: the line, its tokens and the catalog, what the log
// saves of the relation a CLOSE names, and the files an OPEN finds. Filled in place: the tokens
// point into the facts' own copy of the line.
void factsBefore(HintFacts& facts, std::string_view line, const DBEngine& engine);

// Adds what the statement's outcome tells (the names that are no relation, with the fallback
// taken for each) and the catalog after it.
void addOutcome(HintFacts& facts, const Outcome& outcome, const DBEngine& engine);

// The hints for a statement, none for most: each one or two lines (joined by "\n") without the
// "hint: " in front. They read the facts only.
std::vector<std::string> hintsFor(const HintFacts& facts);

// The question of a person who leaves (EXIT, or the end of the input at a terminal) while
// relations are in no file, `unsaved` (not empty), in catalog order: their count, their names
// (the first three, then "N more", beyond four), and how to keep them or leave without them.
// Names are shown with visible control characters when `visibleControls` (storage/Visible.h).
std::string leavingHint(const std::vector<std::string>& unsaved, bool visibleControls);

// Flushes the run's output, then prints every line of the hints to standard error after
// "hint: ", the first on a line of its own (a line end first when the output was left in the
// middle of a line, as where the two meet on a screen). The hints quote names and tokens of
// the data: their control characters are shown visibly when `visibleControls`.
void printHints(const std::vector<std::string>& hints, Output& output,
                bool visibleControls = false);

// Whether the line is only help or a kin of it (\?, .help), with or without its ";".
bool asksForHelp(const HintFacts& facts);

// Whether a line of this one word is taken as a whole statement when lines wait for their ";"
// (quit, help, exit and their kin): run at once, its hint says what to type instead.
bool standsAlone(std::string_view word);
