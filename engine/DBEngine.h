#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/CommandLog.h"
#include "storage/Files.h"
#include "storage/Relation.h"

// The state of a run: the catalog of relations and the command log, with the relational
// operators and the writing of database files.
class DBEngine {
  public:
    DBEngine() = default;

    void createTable(std::string name);
    void createTable(std::string name, std::vector<Attribute> attributes);
    void createTable(Relation relation);

    // Appends the tuple to every relation of that name.
    void insertValues(std::string_view name, const std::vector<std::string>& values);
    void insertValues(std::string_view name, const std::vector<std::string_view>& values);
    // Appends every tuple of `tuples` to every relation of that name, with the same outcome as
    // inserting the tuples one at a time.
    void insertTuples(std::string_view name, const Relation& tuples);

    void storeCommands(std::string_view line) { commands.append(line); }
    // The same, for a line whose tokens are views into it.
    void storeCommands(std::string_view line, const std::vector<std::string_view>& tokens) {
        commands.append(line, tokens);
    }
    const CommandLog& getCommands() const { return commands; }

    void deleteRelation(std::string_view name);
    std::vector<Relation> getRelations() const { return relations; }
    const std::vector<Relation>& catalog() const { return relations; }
    bool isRelation(std::string_view name) const { return findRelation(name) != nullptr; }
    Relation* findRelation(std::string_view name);
    const Relation* findRelation(std::string_view name) const;
    // The first relation of that name, itself. For a missing name the failure message is
    // printed and the first relation of the catalog is given; with an empty catalog, an empty
    // relation named "TEMP" that belongs to no catalog.
    Relation& getTableFromName(std::string_view name);
    int getRelationCount() const { return relationCount; }
    // Memory taken by the cells of every relation in the catalog. It is kept as a running
    // total, so asking costs nothing like a walk of the catalog.
    std::size_t catalogFootprint() const;

    // Database files. Both give false when the file could not be written; an existing file of
    // that name is then left as it was. See ReplacementFile for how a file is replaced.
    bool save() const;
    bool save(const std::string& name) const;

    // Relational operators.
    Relation selection(std::string_view attributeName, std::string_view value,
                       const Relation& relation) const;
    Relation projection(const std::vector<std::string>& names, const Relation& relation) const;
    // Renames the attributes of `relation` itself, and gives a copy of it.
    Relation rename(const std::vector<std::string>& names, Relation& relation);
    Relation setUnion(const Relation& first, const Relation& second) const;
    Relation setDiff(const Relation& first, const Relation& second) const;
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
    struct StatementMark {
        std::size_t renamings = 0;
        std::size_t commands = 0;
    };
    StatementMark beginStatement() const { return {renamings.size(), commands.size()}; }
    void undoStatement(StatementMark mark, bool dropLine);
    void endStatement(StatementMark mark) { renamings.resize(mark.renamings); }

    // The database files being replayed by OPEN, innermost last, each known by the file it
    // opened (so another name of the same file is the same file).
    bool isReplaying(FileId file) const;
    void beginReplay(FileId file) { replaying.push_back(file); }
    void endReplay() { replaying.pop_back(); }
    std::size_t replayDepth() const { return replaying.size(); }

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
    // The index entry of a name, or nullptr. The last name looked up is remembered, since
    // statements in a row mostly concern one relation.
    const NameEntry* entryOf(std::string_view name) const;
    // Positions of the relations of that name, in catalog order (empty when there is none).
    template <typename F>
    void forEachOfName(std::string_view name, F&& f);
    template <typename Values>
    void insertIntoEvery(std::string_view name, const Values& values);
    // A relation handed out for change: its footprint is counted again when next asked for.
    void lend(std::size_t position);
    void settleLent() const;

    std::vector<Relation> relations;
    CommandLog commands;
    int relationCount = 0;
    std::vector<FileId> replaying;
    Relation detached{"TEMP"};
    struct Renaming {
        std::size_t position;  // in the catalog
        std::vector<std::string> names;
    };
    std::vector<Renaming> renamings;

    // The catalog index, kept with every change to `relations`.
    std::unordered_map<std::string, NameEntry, NameHash, std::equal_to<>> byName;
    std::vector<std::size_t> nextOfName;
    mutable const std::string* lastName = nullptr;
    mutable const NameEntry* lastEntry = nullptr;
    // The running total of the footprints, the share of each relation in it, and the
    // relations handed out for change since the total was last brought up to date.
    mutable std::size_t footprintTotal = 0;
    mutable std::vector<std::size_t> counted;
    mutable std::vector<std::size_t> lent;
    mutable std::vector<char> isLent;
};

// Lines of the command log that SAVE leaves out of a database file.
bool isSkippedBySave(std::string_view entry);
