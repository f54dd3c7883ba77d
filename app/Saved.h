#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class DBEngine;
class Relation;

// Which relations of a run's catalog a database file holds, where a name holds one relation
// (so that SAVE writes what memory holds): the relations as they stood when a SAVE wrote its
// file, or as an OPEN gave them back, or the demonstration relations as every run starts with
// them. A relation is known by its fingerprint (its name, attributes and every cell), so a
// relation changed since, renamed, replaced or appended to, is held by no file.
class SavedRelations {
  public:
    // Every relation of the catalog as it stands is held (at start, and after a SAVE).
    void holdAll(const DBEngine& engine);
    // Around an OPEN typed: the relations that it made or changed are held by its file; those
    // it left as they were stay as they were.
    void beforeOpen(const DBEngine& engine);
    void afterOpen(const DBEngine& engine);
    // The names of the relations of the catalog that no file holds, in catalog order.
    std::vector<std::string> unsaved(const DBEngine& engine) const;

  private:
    std::unordered_set<std::uint64_t> held_;
    std::unordered_set<std::uint64_t> beforeOpen_;
};

// The lines that replay the run so far in a new run of either face, to the catalog in memory
// where a name holds one relation: the command log (which keeps what a replay needs) without
// its OPEN lines, since the lines each OPEN replayed follow it in the log. SHOW lines are kept,
// so that the replay shows what the run showed.
std::vector<std::string> replayLines(const DBEngine& engine);

// A hash of the relation's name, attributes (names, types, keys) and cells, in order.
std::uint64_t fingerprint(const Relation& relation);

// Whether two relations are alike: the same name, the same attributes (names, types, keys) in
// the same order, and the same tuples in the same order.
bool sameRelation(const Relation& a, const Relation& b);

// The first place where two catalogs differ: the name of the first relation of `expected`
// that `actual` does not hold alike at the same position, or of the first one `actual` holds
// beyond `expected`'s end; "" when they are alike.
std::string firstDifference(const DBEngine& expected, const DBEngine& actual);
