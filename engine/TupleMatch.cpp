#include "engine/TupleMatch.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <new>
#include <string_view>

#include "storage/Interrupt.h"
#include "storage/TextHash.h"

namespace {

using textHash::mix;

// The tuples to match: all tuples of a relation, or those at the given positions, in order.
struct TupleList {
    const Relation& relation;
    const std::vector<std::size_t>* rows = nullptr;
    TupleHashing hashing = TupleHashing::byValue;
    interrupt::Watch stop;

    std::size_t size() const { return rows != nullptr ? rows->size() : relation.tupleCount(); }
    std::size_t row(std::size_t k) const { return rows != nullptr ? (*rows)[k] : k; }
};

// Tuple hashes are worked out a block of tuples at a time, attribute by attribute, so that
// each column is read in order and no array of the relation's size is needed.
constexpr std::size_t blockTuples = 1024;

// A tuple's hash starts from `tupleSeed`; each cell's text hash is folded in with
// `cellMultiplier`, attribute by attribute.
constexpr std::uint64_t tupleSeed = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t cellMultiplier = 0xff51afd7ed558ccdULL;

void blockHashes(const TupleList& list, std::size_t from, std::size_t to, std::uint64_t* out) {
    assert(from <= to && to - from <= blockTuples);
    std::fill(out, out + (to - from), tupleSeed);
    if (list.hashing == TupleHashing::allAlike) {
        return;
    }
    for (const Attribute& a : list.relation.attributeList()) {
        const CellColumn& cells = a.cells();
        if (list.rows == nullptr) {
            cells.forEachCell(from, to, [out, from](std::size_t i, std::string_view text) {
                out[i - from] = mix(out[i - from] ^ textHash::of(text), cellMultiplier);
            });
            continue;
        }
        for (std::size_t k = from; k < to; ++k) {
            out[k - from] = mix(out[k - from] ^ textHash::of(cells[list.row(k)]), cellMultiplier);
        }
    }
}

// An open-addressing table of distinct tuples, each kept as its index in one of two lists of
// tuples of the same arity (side 0 and side 1): the tuples stay where they are stored.
// A slot holds the top bits of the tuple's hash, its side, and its index + 1; 0 is free.
class TupleTable {
  public:
    static constexpr int positionBits = 40;

    TupleTable(const TupleList& side0, const TupleList& side1, std::size_t tuples)
        : sides_{&side0, &side1} {
        if (side0.size() >= (std::uint64_t{1} << positionBits) - 1 ||
            side1.size() >= (std::uint64_t{1} << positionBits) - 1) {
            throw std::bad_alloc();
        }
        std::size_t capacity = 16;
        while (capacity < tuples + tuples / 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
    }

    void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

    // The slot of the tuple of the table equal to tuple k of a side; 0 when there is none.
    std::uint64_t find(int side, std::size_t k, std::uint64_t hash) const {
        const std::uint64_t tag = hash >> (positionBits + 1);
        for (std::size_t s = hash & mask_;; s = (s + 1) & mask_) {
            const std::uint64_t slot = slots_[s];
            if (slot == 0 || ((slot >> (positionBits + 1)) == tag && equal(slot, side, k))) {
                return slot;
            }
        }
    }

    // Whether a tuple equal to tuple k of a side is in the table; when there is none, that
    // tuple is added.
    bool findOrAdd(int side, std::size_t k, std::uint64_t hash) {
        assert(k < sides_[side]->size());
        const std::uint64_t tag = hash >> (positionBits + 1);
        for (std::size_t s = hash & mask_;; s = (s + 1) & mask_) {
            const std::uint64_t slot = slots_[s];
            if (slot == 0) {
                slots_[s] = (tag << (positionBits + 1)) |
                            (static_cast<std::uint64_t>(side) << positionBits) | (k + 1);
                return false;
            }
            if ((slot >> (positionBits + 1)) == tag && equal(slot, side, k)) {
                return true;
            }
        }
    }

    // The slot of the first tuple in the table whose hash may be `hash`, which the tuple with
    // that hash may equal; 0 when there is none, and then no tuple of the table equals it.
    std::uint64_t candidate(std::uint64_t hash) const {
        const std::uint64_t tag = hash >> (positionBits + 1);
        for (std::size_t s = hash & mask_;; s = (s + 1) & mask_) {
            const std::uint64_t slot = slots_[s];
            if (slot == 0 || (slot >> (positionBits + 1)) == tag) {
                return slot;
            }
        }
    }

    // The list of side 0 or 1.
    const TupleList& side(int side) const { return *sides_[side]; }
    // The tuple a slot holds: its side and its index in that side's list.
    static int sideOf(std::uint64_t slot) { return static_cast<int>((slot >> positionBits) & 1); }
    static std::size_t indexOf(std::uint64_t slot) {
        return (slot & ((std::uint64_t{1} << positionBits) - 1)) - 1;
    }
    // The position of that tuple in its relation.
    std::size_t rowOf(std::uint64_t slot) const { return sides_[sideOf(slot)]->row(indexOf(slot)); }

  private:
    // Whether the tuple a slot holds is equal to tuple k of a side.
    bool equal(std::uint64_t slot, int side, std::size_t k) const {
        return Relation::sameTuple(sides_[sideOf(slot)]->relation, rowOf(slot),
                                   sides_[side]->relation, sides_[side]->row(k));
    }

    const TupleList* sides_[2];
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

// How many tuples ahead the table's slot is asked for while tuples are added.
constexpr std::size_t slotsAhead = 16;

// Adds every tuple of the list to the table as side `side`, in order, with the table's slot
// for tuples a little ahead already on its way into the cache; `added(k, fresh)` is told for
// each whether it was added (no equal tuple was there).
template <typename Added>
void addAll(const TupleList& list, int side, TupleTable& table, Added&& added) {
    std::uint64_t hashes[blockTuples];
    const std::size_t n = list.size();
    for (std::size_t from = 0; from < n; from += blockTuples) {
        const std::size_t to = std::min(n, from + blockTuples);
        list.stop.check();
        blockHashes(list, from, to, hashes);
        for (std::size_t k = from; k < to; ++k) {
            if (k + slotsAhead < to) {
                table.prefetch(hashes[k + slotsAhead - from]);
            }
            added(k, !table.findOrAdd(side, k, hashes[k - from]));
        }
    }
}

// The candidates (TupleTable::candidate) of n tuples whose hashes are `hashes`, the slots
// being all asked for before the first is read: for each tuple that has one, in order, its
// slot in `slots` and its index in `which`. Gives their number.
std::size_t candidates(const TupleTable& table, const std::uint64_t* hashes, std::size_t n,
                       std::uint64_t* slots, std::uint32_t* which) {
    for (std::size_t k = 0; k < n; ++k) {
        table.prefetch(hashes[k]);
    }
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t slot = table.candidate(hashes[k]);
        slots[count] = slot;
        which[count] = static_cast<std::uint32_t>(k);
        count += slot != 0 ? 1 : 0;
    }
    return count;
}

// Compares attribute `c` of the `count` candidates (`slots`) with that of the tuples of the
// list they were found for (`from` + `which`), where `same` still says so, and clears `same`
// where they differ. The candidates' offsets are all asked for, then their texts, before the
// first is compared. `texts` and `lengths` are room for `count` texts.
void compareAttribute(const TupleList& list, const TupleTable& table, std::size_t c,
                      std::size_t from, const std::uint64_t* slots, const std::uint32_t* which,
                      std::size_t count, char* same, const char** texts, std::size_t* lengths) {
    const CellColumn& cells = list.relation.attributeList()[c].cells();
    const CellColumn* const stored[2] = {&table.side(0).relation.attributeList()[c].cells(),
                                         &table.side(1).relation.attributeList()[c].cells()};
    for (std::size_t j = 0; j < count; ++j) {
        if (same[j] != 0) {
            stored[TupleTable::sideOf(slots[j])]->prefetch(table.rowOf(slots[j]));
        }
    }
    for (std::size_t j = 0; j < count; ++j) {
        if (same[j] != 0) {
            const std::string_view text =
                (*stored[TupleTable::sideOf(slots[j])])[table.rowOf(slots[j])];
            __builtin_prefetch(text.data());
            __builtin_prefetch(text.data() + (text.empty() ? 0 : text.size() - 1));
            texts[j] = text.data();
            lengths[j] = text.size();
        }
    }
    for (std::size_t j = 0; j < count; ++j) {
        if (same[j] != 0) {
            same[j] =
                std::string_view(texts[j], lengths[j]) == cells[list.row(from + which[j])] ? 1 : 0;
        }
    }
}

// Looks up a block of tuples of the list, [from, to), whose hashes are `hashes`, and gives in
// `found[k - from]` the slot of the table's tuple equal to tuple k, or 0. The work goes in
// stages over the whole block: all candidates are found, then compared an attribute at a
// time, so that the cache misses of tuples that stand at random places in the table's
// relations overlap instead of following one another. A tuple whose candidate differs is
// looked for the whole way.
void lookUpBlock(const TupleList& list, int side, const TupleTable& table, std::size_t from,
                 std::size_t to, const std::uint64_t* hashes, std::uint64_t* found) {
    std::uint64_t slots[blockTuples];
    std::uint32_t which[blockTuples];
    const std::size_t count = candidates(table, hashes, to - from, slots, which);
    char same[blockTuples];
    std::fill(same, same + count, 1);
    // Left unset: only the first `count` of each are written and read.
    const char* texts[blockTuples];
    std::size_t lengths[blockTuples];
    for (std::size_t c = 0; c < list.relation.attributeCount(); ++c) {
        compareAttribute(list, table, c, from, slots, which, count, same, texts, lengths);
    }
    std::fill(found, found + (to - from), 0);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t k = which[j];
        found[k] = same[j] != 0 ? slots[j] : table.find(side, from + k, hashes[k]);
    }
}

// Looks up every tuple of the list in the table (which does not change meanwhile), as side
// `side`, and runs `step(k, slot)` for each in order with the slot of the table's tuple equal
// to tuple k, or 0.
template <typename Step>
void lookUpAll(const TupleList& list, int side, const TupleTable& table, Step&& step) {
    std::uint64_t hashes[blockTuples];
    std::uint64_t found[blockTuples];
    const std::size_t n = list.size();
    for (std::size_t from = 0; from < n; from += blockTuples) {
        const std::size_t to = std::min(n, from + blockTuples);
        list.stop.check();
        blockHashes(list, from, to, hashes);
        lookUpBlock(list, side, table, from, to, hashes, found);
        for (std::size_t k = from; k < to; ++k) {
            step(k, found[k - from]);
        }
    }
}

std::vector<char> occursIn(const TupleList& probe, const TupleList& build) {
    TupleTable table(probe, build, build.size());
    addAll(build, 1, table, [](std::size_t, bool) {});
    std::vector<char> found(probe.size(), 0);
    lookUpAll(probe, 0, table,
              [&](std::size_t k, std::uint64_t slot) { found[k] = slot != 0 ? 1 : 0; });
    return found;
}

std::vector<char> newTuples(const TupleList& first, const TupleList& second) {
    // The table holds the distinct tuples of second, each as its first occurrence, which is
    // new unless a tuple of first equals it.
    TupleTable table(first, second, second.size());
    std::vector<char> fresh(second.size(), 0);
    addAll(second, 1, table, [&](std::size_t k, bool added) { fresh[k] = added ? 1 : 0; });
    lookUpAll(first, 0, table, [&](std::size_t, std::uint64_t slot) {
        if (slot != 0) {
            fresh[TupleTable::indexOf(slot)] = 0;
        }
    });
    return fresh;
}

}  // namespace

std::vector<char> occursIn(const Relation& probe, const Relation& build, TupleHashing hashing,
                           const interrupt::Watch& stop) {
    return occursIn(TupleList{probe, nullptr, hashing, stop},
                    TupleList{build, nullptr, hashing, stop});
}

std::vector<char> newTuples(const Relation& first, const Relation& second, TupleHashing hashing,
                            const interrupt::Watch& stop) {
    return newTuples(TupleList{first, nullptr, hashing, stop},
                     TupleList{second, nullptr, hashing, stop});
}

std::vector<char> newTuples(const Relation& relation, const std::vector<std::size_t>& first,
                            const std::vector<std::size_t>& second, TupleHashing hashing,
                            const interrupt::Watch& stop) {
    std::vector<char> fresh(second.size(), 0);
    if (second.empty()) {
        return fresh;
    }
    // A tuple at a position that first holds is equal to a tuple of first. The others are
    // equal to none of first's: in a condition, first's tuples are those of an input that pass
    // a test of their values, second's are of the same input, and a tuple of second that
    // first lacks failed that test, so its values differ from those of every tuple that passed.
    // They are matched by value only among themselves, in the same table as union uses.
    std::vector<std::uint64_t> inFirst((relation.tupleCount() + 63) / 64, 0);
    for (const std::size_t row : first) {
        inFirst[row / 64] |= std::uint64_t{1} << (row % 64);
    }
    std::vector<std::size_t> others;  // second's positions that first does not hold
    std::vector<std::size_t> from;    // for each of them, its index in second
    for (std::size_t k = 0; k < second.size(); ++k) {
        if (((inFirst[second[k] / 64] >> (second[k] % 64)) & 1) == 0) {
            others.push_back(second[k]);
            from.push_back(k);
        }
    }
    if (others.empty()) {
        return fresh;
    }
    const std::vector<std::size_t> none;
    const std::vector<char> added = newTuples(TupleList{relation, &none, hashing, stop},
                                              TupleList{relation, &others, hashing, stop});
    for (std::size_t k = 0; k < others.size(); ++k) {
        fresh[from[k]] = added[k];
    }
    return fresh;
}
