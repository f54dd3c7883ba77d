#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/CommandLog.h"
#include "engine/TupleMatch.h"
#include "storage/Failure.h"
#include "storage/Files.h"
#include "storage/Interrupt.h"
#include "storage/Memory.h"
#include "storage/Relation.h"

// The state of a run: the catalog of relations and the command log, with the relational
// operators and the writing of database files.
//
// The catalog may hold several relations of one name; a lookup finds the first of them, an
// insert reaches all of them. Nothing here prints or ends the run: an operation that cannot do
// all it was asked gives its fallback result and reports a Failure (storage/Failure.h), which
// the language layer turns into the statement's outcome. A failed allocation throws
// std::bad_alloc (or std::length_error) out of any call that builds something, and such a call
// changes no stored relation, except for what undoStatement takes back.
class DBEngine {
  public:
    // `hashing` is a seam for tests (see TupleHashing); the program's engines hash by value.
    explicit DBEngine(TupleHashing tupleHashing = TupleHashing::byValue) : hashing(tupleHashing) {}

    // Appends a relation to the catalog, after any of the same name. Throws on a failed
    // allocation, and the catalog stays as it was.
    void createTable(std::string name);
    void createTable(std::string name, std::vector<Attribute> attributes);
    void createTable(Relation relation);
    // Removes every relation of the relation's name and appends it, as deleteRelation and then
    // createTable would (the name then holds this one relation). The catalog keeps the room of
    // the relations removed, so that appending after them asks for no more than its index
    // entry.
    void replaceTable(Relation relation);

    // Appends the tuple to every relation of that name. One of another width does not take it:
    // the failure message::insertSizes, once for each such relation; a missing name does
    // nothing, and is no failure. On a failed allocation no relation takes the tuple.
    Failure insertValues(std::string_view name, const std::vector<std::string>& values);
    Failure insertValues(std::string_view name, const std::vector<std::string_view>& values);
    // Appends every tuple of `tuples` to every relation of that name, with the same outcome as
    // inserting the tuples one at a time: message::insertSizes once per tuple for each relation
    // of another width, after the others took theirs. Refused (std::bad_alloc) before any
    // change when the copies would not fit in the memory budget; on a failed allocation no
    // relation takes any tuple.
    Failure insertTuples(std::string_view name, const Relation& tuples);

    // Appends a statement line to the command log, exactly as read (see CommandLog::append).
    void storeCommands(std::string_view line) { commands.append(line); }
    // The same, for a line whose tokens are views into it.
    void storeCommands(std::string_view line, const std::vector<std::string_view>& tokens) {
        commands.append(line, tokens);
    }
    // The same, for a line that is mostly the line before it (see CommandLog::appendLike).
    void storeCommandsLike(std::string_view line) { commands.appendLike(line); }
    const CommandLog& getCommands() const { return commands; }
    // Puts `lines` in place of the entry logged last (the statement running), for a statement
    // whose line alone would not replay to what it did (`line` is that entry); no lines remove
    // it. On a failed
    // allocation it throws std::bad_alloc with the log as it was, unless logging the line
    // again failed too.
    void replaceLastCommand(std::string_view line, std::span<const std::string> lines);

    // Removes every relation of that name (CLOSE); a missing name does nothing. Pointers and
    // references to relations of the catalog are not valid after it.
    void deleteRelation(std::string_view name);
    // The catalog, read-only, in the order of creation.
    const std::vector<Relation>& catalog() const { return relations; }
    bool isRelation(std::string_view name) const { return findRelation(name) != nullptr; }
    // The first relation of that name, itself, or nullptr; prints nothing. The relation given
    // for change may be changed through its own operations (its footprint is counted again when
    // next asked for). Valid until the catalog changes.
    Relation* findRelation(std::string_view name);
    const Relation* findRelation(std::string_view name) const;
    // The first relation of that name, itself. For a missing name the first relation of the
    // catalog is given (the failure message::relationNotFound, Fallback::firstRelation); with
    // an empty catalog, an empty relation named "TEMP", without attributes, that belongs to no
    // catalog and never changes (Fallback::emptyTemp).
    const Relation& getTableFromName(std::string_view name, Failure* failure = nullptr) const;
    // Memory taken by the cells of every relation in the catalog. It is kept as a running
    // total, so asking costs nothing like a walk of the catalog.
    std::size_t catalogFootprint() const;

    // The memory budget of the catalog's relations, which the operators that copy cells check
    // before they build anything. The engine's Session sets it.
    memory::Budget& budget() const { return memoryBudget; }
    // Where the catalog's files are found (OPEN and SAVE): beneath the root once it is set
    // (--confine), as named otherwise. The engine's Session sets it.
    confine::Root& files() { return fileRoot; }
    const confine::Root& files() const { return fileRoot; }
    // The stop that the long operators look at (storage/Interrupt.h); none unless the engine's
    // Session gives one.
    void watchStop(interrupt::Watch watch) { stop = watch; }
    const interrupt::Watch& stopWatch() const { return stop; }
    // How the engine matches tuples (union, difference, and a condition's "||").
    TupleHashing tupleHashing() const { return hashing; }

    // The database file of SAVE; it leaves the engine unchanged. False when the file could not
    // be written; an existing file of that name is then left as it was (see ReplacementFile for
    // how a file is replaced). It prints nothing: SAVE reports message::saveFailed.
    // save(name) writes NAME.txt with every entry but those of SAVE, SHOW, OPEN and CLOSE and
    // but the last entry, which is the SAVE statement being run (its line is logged before it
    // runs).
    bool save(const std::string& name) const;

    // Relational operators. None changes its operands, except rename; each gives a new
    // relation. Those that copy cells are refused (std::bad_alloc) before anything is built when
    // the result would not fit in the memory budget (memory::requireRoom).
    //
    // The attributes of each name of `names` in that order, every attribute of a name that
    // several have, named "<name> Projection"; names the relation lacks are left out.
    Relation projection(const std::vector<std::string>& names, const Relation& relation) const;
    // Renames the attributes of `relation` itself, and gives a copy of it. Another number of
    // names than attributes renames nothing and gives an empty "TEMP": the failure
    // message::renameCount, after which the statement ends the run.
    // Name by name, in order, the first attribute that still has the old name of position i
    // gets names[i]. A relation of the catalog keeps its old names for undoStatement.
    Relation rename(const std::vector<std::string>& names, Relation& relation,
                    Failure* failure = nullptr);
    // First's tuples, repetitions included, then each tuple of second that neither first nor an
    // earlier tuple of second holds, named "TEMP". Operands whose attribute names differ (in
    // number or position) give a copy of first, with first's name: the failure
    // message::unionIncompatible, Fallback::leftOperand.
    Relation setUnion(const Relation& first, const Relation& second,
                      Failure* failure = nullptr) const;
    // First's tuples that second does not hold, every repetition of them, named "TEMP".
    // Operands that are not union-compatible give a copy of first, with first's name: the
    // failure message::diffIncompatible, Fallback::leftOperand.
    Relation setDiff(const Relation& first, const Relation& second,
                     Failure* failure = nullptr) const;
    // Every tuple of first joined with every tuple of second, first's varying slowest, with
    // first's attributes then second's, named "TEMP". An operand without tuples gives none.
    Relation crossProduct(const Relation& first, const Relation& second) const;

    // Taking back a statement that fails part way: one that would end the run but is abandoned
    // instead (--keep-going), and one that runs out of memory. The one change a statement can
    // have made before it fails is the renaming of a stored relation's attributes, which
    // rename does at once: in rename ( a ) ( rename ( x y z ) Food ) the inner rename renames
    // Food before the outer one ends the run or runs out of memory. So rename keeps the names
    // it replaces in a relation of the catalog, and
    // - beginStatement gives a mark of where a statement begins, before its line is logged
    //   (statements nest while OPEN replays a file, each with its own mark);
    // - undoStatement puts back the names of every stored relation renamed since the mark,
    //   latest first. With `dropLine` (an abandoned statement, which the run would have
    //   ended at, so SAVE must not write it) it also removes the statement's line from the
    //   command log; a statement that ran out of memory stays logged, as any statement that
    //   failed does. It allocates nothing, so it works when memory has run out;
    // - endStatement forgets what was kept since the mark, for a statement that is done (also
    //   after undoStatement), so what is kept never grows with the run.
    // A statement stopped from outside (interrupt::Stopped) is taken back whole instead, by
    // undoWholeStatement: for OPEN, every change that its replay made as well. From the first
    // file that an outermost statement replays until that statement ends, the engine keeps what
    // the replay changes: the relations it creates, the tuple count of each relation it
    // appends to (once per relation), the relations it closes (moved aside, whole, with their
    // entry of the index, and counted in catalogFootprint while they are kept), the names it
    // renames (those of every replayed line, not only of the line running), and where the
    // command log stood before the statement's own line. Nothing is copied for a replay that
    // is not stopped but that line before, and what is kept goes when the statement ends.
    // undoWholeStatement takes every change back, latest first, and rewinds the log to where
    // it was before the statement (its line and every replayed line gone, as if the
    // statement had been abandoned); without a replay it is undoStatement(mark, true). It
    // allocates nothing but where taking tuples back from a relation whose cells another one
    // shares must copy the part it keeps (which the order of undoing prevents for everything
    // the replay made). undoStatement of the outermost statement leaves what its replay did.
    struct StatementMark {
        std::size_t renamings = 0;
        std::size_t commands = 0;
    };
    StatementMark beginStatement() const { return {renamings.size(), commands.size()}; }
    void undoStatement(StatementMark mark, bool dropLine);
    void undoWholeStatement(StatementMark mark);
    void endStatement(StatementMark mark);

    // The database files being replayed by OPEN, innermost last, each known by the file it
    // opened (so another name of the same file is the same file). endReplay ends the innermost
    // one, which must exist. The outermost beginReplay of a statement, which must be logged
    // already, begins keeping what the replay changes (see undoWholeStatement); it throws
    // std::bad_alloc on a failed allocation.
    bool isReplaying(FileId file) const;
    void beginReplay(FileId file);
    void endReplay();
    std::size_t replayDepth() const { return replaying.size(); }

    // For a run of INSERT lines into one relation, which the statement reader stores without
    // asking for the relation by name each time. The catalog's version changes with every
    // change to which relations the catalog holds and where, so that a position found under
    // one version holds until it changes.
    // soleRelation gives the position of the one relation of that name, or npos when there is
    // none or there are several. appendTo gives that relation for appending tuples, noted for
    // undoWholeStatement and for the footprint as insertValues notes the relations it appends
    // to; it throws std::bad_alloc on a failed allocation (nothing changed).
    std::size_t catalogVersion() const { return version; }
    std::size_t soleRelation(std::string_view name) const;
    Relation& appendTo(std::size_t position) {
        if (keeping && appendNoted[position] != replayNumber) {
            noteAppend(position);
        }
        if (isLent[position] == 0) {
            lend(position);
        }
        return relations[position];
    }

  private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // The relations of one name: the first and the last position in the catalog. Each
    // relation's position links to the next one of the same name (`nextOfName`).
    struct NameEntry {
        std::size_t first;
        std::size_t last;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };

    void added();
    // What a replay changed, for undoWholeStatement (see there).
    void noteAppend(std::size_t position);
    void roomForChange();
    void endKeeping();
    // The index entry of a name, or nullptr. The last name looked up is remembered, since
    // statements in a row mostly concern one relation.
    const NameEntry* entryOf(std::string_view name) const;
    // Positions of the relations of that name, in catalog order (empty when there is none).
    template <typename F>
    void forEachOfName(std::string_view name, F&& f);
    template <typename Values>
    Failure insertIntoEvery(std::string_view name, const Values& values);
    // A relation handed out for change: its footprint is counted again when next asked for.
    void lend(std::size_t position);
    void settleLent() const;

    std::vector<Relation> relations;
    CommandLog commands;
    TupleHashing hashing;
    mutable memory::Budget memoryBudget;
    confine::Root fileRoot;
    interrupt::Watch stop;
    std::vector<FileId> replaying;
    // What getTableFromName gives for a missing name when the catalog is empty.
    Relation missing{"TEMP"};
    struct Renaming {
        std::size_t position;  // in the catalog
        std::vector<std::string> names;
        std::size_t order;  // of the changes kept for undoing (see `changeOrder`)
    };
    std::vector<Renaming> renamings;

    // The catalog index, kept with every change to `relations`.
    using NameIndex = std::unordered_map<std::string, NameEntry, NameHash, std::equal_to<>>;
    NameIndex byName;

    // What the replay of the outermost statement has changed so far, oldest first, while
    // `keeping`; renames are kept in `renamings`. A change and a renaming are undone in the
    // opposite of their `order`.
    struct Change {
        enum class Kind : unsigned char { created, appended, closed };
        Kind kind = Kind::created;
        std::size_t order = 0;
        std::size_t position = 0;  // created, appended: in the catalog then
        std::size_t tuples = 0;    // appended: the tuple count before
        // closed: the positions the relations had, in order, the relations, and their entry
        // of the index, which keeps their first and last position.
        std::vector<std::size_t> gone;
        std::vector<Relation> closed;
        struct Entry {
            NameIndex::node_type node;
            Entry() = default;
            // An engine copied copies its notes too: the copy's own node, from an index of
            // its own (nodes of any index of this type fit every other).
            Entry(const Entry& other) { *this = other; }
            Entry& operator=(const Entry& other) {
                if (this == &other) {
                    return *this;
                }
                node = NameIndex::node_type{};
                if (!other.node.empty()) {
                    NameIndex one;
                    one.emplace(other.node.key(), other.node.mapped());
                    node = one.extract(one.begin());
                }
                return *this;
            }
            Entry(Entry&&) noexcept = default;
            Entry& operator=(Entry&&) noexcept = default;
            ~Entry() = default;
        } entry;
    };
    void undoChange(Change& change);
    void undoCreate(std::size_t position);
    void undoClose(Change& change);
    bool keeping = false;
    std::vector<Change> changes;
    std::size_t changeOrder = 0;
    CommandLog::Point logBefore;
    // The footprint of the relations closed but kept.
    std::size_t keptFootprint = 0;
    // For each relation: the replay (its `keeping` number) in which its tuple count was
    // kept, or in which it was created; a relation noted in the replay running is not noted
    // again.
    std::size_t replayNumber = 0;
    std::vector<std::size_t> appendNoted;
    std::vector<std::size_t> nextOfName;
    mutable const std::string* lastName = nullptr;
    mutable const NameEntry* lastEntry = nullptr;
    // The running total of the footprints, the share of each relation in it, and the
    // relations handed out for change since the total was last brought up to date.
    mutable std::size_t footprintTotal = 0;
    mutable std::vector<std::size_t> counted;
    mutable std::vector<std::size_t> lent;
    mutable std::vector<char> isLent;
    // See catalogVersion.
    std::size_t version = 0;
};
