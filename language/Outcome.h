#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "language/Tokens.h"
#include "storage/Failure.h"
#include "storage/Messages.h"

// The outcome of one statement, and the notes it is made of. This is the one way a statement
// fails:
//
// - storage and the engine give a Failure as a value (storage/Failure.h) and never print, end
//   the process or throw to do so;
// - the language layer turns each failure, and each fault of its own grammar, into a Note of
//   the statement's Outcome, and stops the statement where it must;
// - the shell (a Session, the page, the plain read loop) is the Reporter: it alone prints the
//   notes, each as it is made, so that they stand in order with what the statement prints, and
//   alone decides whether the run goes on.
//
// std::bad_alloc (and std::length_error) stays the one exception: a statement that runs out of
// memory, or whose result would not fit in the engine's budget, is stopped by it and caught in
// one place, StatementReader::parse, which undoes the statement and notes message::outOfMemory.
//
// A note keeps what an explanation of the statement needs: the message, the fallback taken
// instead (an empty TEMP, the first relation, the left operand), the token at fault and why,
// and the names of the catalog involved. Its views point into the statement's line, the
// message table or the catalog: they are valid while the statement runs and after it until
// the next statement of the same reader begins, or the catalog changes (names of relations
// and attributes). Copy what must live longer.

// Why a token was at fault.
enum class Fault {
    none,
    // A name that no relation of the catalog has.
    notARelation,
    // A token where an attribute or a quoted value was expected that is neither.
    notAttributeNotQuoted,
    // A value whose type does not match its attribute (INSERT), or an ordering over an
    // attribute that is not INTEGER (a condition).
    typeMismatch,
    // More values than the relation has attributes.
    tooManyValues,
    // A grammar error of the statement (a syntax error, or a statement that ended early).
    syntax,
    // A bound on evaluation (nesting, comparisons, replays).
    limit,
    // A file that could not be written or opened.
    file,
    // Operands of another shape (union-compatibility, rename's count, insert's width).
    shape,
    // Memory ran out, or the budget refused.
    memory,

    // Facts that only explain a statement: their notes carry no message and print nothing.
    //
    // INSERT stored a value as given that its attribute does not fit: a word in an INTEGER
    // attribute (notANumber), a text longer than its VARCHAR(n) (tooLong, `number` the n), a
    // value of a key attribute that a tuple holds already (repeatedKey, noted only when the
    // outcome explains), or a ")" taken as an INTEGER value (tooFewValues, `number` the count
    // of attributes), or a text value without its closing quote (splitValue: a blank inside
    // the quotes made two tokens of it). The token, its position and its attribute are set.
    notANumber,
    tooLong,
    // A text value with no closing quote, the rest of it after a blank (INSERT goes on).
    splitValue,
    repeatedKey,
    tooFewValues,
    // A condition's operator that is no comparison (`=`): the comparison compares nothing.
    notAComparison,
    // A word after a comparison where a connective stands (AND, or): the condition ends there.
    wordConnective,
    // A group right after the list of select or project, which read only a name there; the
    // token is the group's first token after its "(", the attribute the form's keyword.
    groupOperand,
    // A group as the expression's left operand, which is not evaluated: the token spans the
    // line's text that was read of it (its "(" up to the right operand's end).
    leftGroup,
    // CREATE TABLE: an attribute whose name follows the previous type with no "," between;
    // the token is the name, the attribute the previous attribute's name.
    missingComma,
    // Where a name holds one relation (Run::oneRelationPerName): an assignment replaced the
    // relation its target held (replaced), or CREATE TABLE was refused for a name in use and
    // made nothing (nameInUse). The token is the name.
    replaced,
    nameInUse,
    // SAVE wrote its file; the token is the name it was given.
    saved,
    // rename renamed the attributes of a stored relation itself; the token is its name.
    renamedStored,
    // project named an attribute that its operand lacks, and left it out: the token is the
    // name as typed, `number` the count of attributes the projection kept, `other` the
    // operand's name as typed (empty for a group).
    projectMissing,
    // A relation's name where an expression was read, with no operator after it: the form
    // stood for an empty TEMP with no attributes. The token is the name as typed.
    bareName,
    // Operands of + or - without the same attribute names: the token is the left operand's
    // name as typed, `other` the right one's (both stored relations), the attribute the
    // operator; noted silently, besides the message's note.
    incompatibleOperands,
};

struct Note {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    const message::Message* message = nullptr;
    // What stands in place of the message's slot: a file name, or (when `number` is set) a
    // number, printed in decimal.
    std::string_view part = {};
    std::size_t number = none;
    // How many times the message is printed in a row (INSERT refuses each tuple for each
    // relation of another width).
    std::size_t repeat = 1;
    Fallback fallback = Fallback::none;
    Fault fault = Fault::none;
    // The token at fault, when one is; for a type mismatch the value's position among the
    // values (from 0) and its attribute.
    std::string_view token = {};
    std::size_t position = none;
    std::string_view attribute = {};
    // The relation of the catalog concerned (the target of INSERT, the operands' names).
    std::string_view relation = {};
    // The right operand's name; for a condition's attribute that its relation lacks, and for
    // projectMissing and incompatibleOperands, the operand's name as typed in the line (empty
    // for a group), which stays valid when the catalog changes.
    std::string_view other = {};
};

// How a statement ended, as its Outcome tells it.
enum class Ending {
    // It ran to its end; it may have taken fallbacks or stored nothing (see the notes).
    done,
    // It ran to its end with at least one fallback taken.
    doneWithFallback,
    // It was stopped and taken back: it ran out of memory, or it would have ended the run and
    // the shell went on instead (--keep-going).
    undone,
    // It ends the run with status 1 (the shell may still go on: see Reporter::goesOn).
    endsRun,
    // EXIT: it ends the run with status 0.
    exit,
};

class Outcome;

// The shell's side of a statement. Every note is reported as it is made, while the statement
// runs (the reporter prints it); goesOn is asked once, after a statement that would end the
// run with status 1, at the innermost line being run (a line of a replayed file included).
class Reporter {
  public:
    virtual void report(const Note& note) = 0;
    // True to go on after `outcome` instead of ending the run: the statement is then undone
    // (renames taken back, its line dropped from the log) and a replay goes on.
    virtual bool goesOn(const Outcome& outcome) = 0;

  protected:
    ~Reporter() = default;
};

// One statement's outcome. A reader keeps one for its lines and begins it again for each; the
// room for its notes is made once, so that noting allocates nothing (notes past that room are
// reported but only counted).
class Outcome {
  public:
    static constexpr std::size_t keptNotes = 32;

    explicit Outcome(Reporter& reporter) : reporter_(&reporter) { notes_.reserve(keptNotes); }

    // Forgets the last statement's outcome.
    void begin() {
        notes_.clear();
        unkept_ = 0;
        ending_ = Ending::done;
        settled_ = false;
        unread_ = {};
    }
    // Whether the shell explains this reader's statements: notes whose fact costs a search (a
    // repeated key) are made only then. Kept across begin().
    void explain(bool on) { explains_ = on; }
    bool explains() const { return explains_; }

    // Reports the note to the shell and keeps it.
    void note(const Note& n) {
        reporter_->report(n);
        if (notes_.size() < notes_.capacity()) {
            notes_.push_back(n);
        } else {
            ++unkept_;
        }
        if (n.fallback != Fallback::none && ending_ == Ending::done) {
            ending_ = Ending::doneWithFallback;
        }
    }
    // The note of a failure that storage or the engine gave; nothing for no failure.
    void note(const Failure& failure, Note details = {}) {
        if (!failure) {
            return;
        }
        details.message = failure.message;
        details.fallback = failure.fallback;
        details.repeat = failure.count;
        note(details);
    }

    // The statement ends the run (status 1), or is EXIT (status 0). Whoever calls this stops
    // the statement: nothing more is evaluated or printed.
    void endRun() { ending_ = Ending::endsRun; }
    void exit() { ending_ = Ending::exit; }
    // The statement was taken back.
    void undo() { ending_ = Ending::undone; }
    // A line of a file that this statement replays ended the run, and the shell was asked
    // already: the statement ends it too, without asking again.
    void endLike(const Outcome& inner) {
        ending_ = inner.ending_;
        settled_ = true;
    }
    // The tokens that nothing read (what the handler gave back).
    void setUnread(TokenList tokens) { unread_ = tokens; }

    Ending ending() const { return ending_; }
    // Whether the statement stops the run: EXIT, or an error that ends it.
    bool endsTheRun() const { return ending_ == Ending::endsRun || ending_ == Ending::exit; }
    int status() const { return ending_ == Ending::endsRun ? 1 : 0; }
    // Whether the shell has decided already (a replayed line ended the run).
    bool settled() const { return settled_; }
    std::span<const Note> notes() const { return notes_; }
    // Notes reported but not kept, past keptNotes.
    std::size_t unkeptNotes() const { return unkept_; }
    TokenList unread() const { return unread_; }

  private:
    Reporter* reporter_;
    std::vector<Note> notes_;
    std::size_t unkept_ = 0;
    Ending ending_ = Ending::done;
    bool settled_ = false;
    bool explains_ = false;
    TokenList unread_;
};
