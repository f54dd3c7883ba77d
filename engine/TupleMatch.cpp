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
        for (std::size_t k = from; k < to; ++k) {
            out[k - from] = mix(out[k - from] ^ textHash::of(cells[list.row(k)]), cellMultiplier);
        }
    }
}

// An open-addressing table of distinct tuples, each kept as its position in one of two
// relations of the same arity (side 0 and side 1): the tuples stay where they are stored.
// A slot holds the top bits of the tuple's hash, its side, and its position + 1; 0 is free.
class TupleTable {
  public:
    static constexpr int positionBits = 40;

    TupleTable(const Relation& side0, const Relation& side1, std::size_t tuples)
        : sides_{&side0, &side1} {
        if (side0.tupleCount() >= (std::uint64_t{1} << positionBits) - 1 ||
            side1.tupleCount() >= (std::uint64_t{1} << positionBits) - 1) {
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

    // Whether a tuple equal to the one at `row` of a side is in the table.
    bool contains(int side, std::size_t row, std::uint64_t hash) {
        return lookUp<false>(side, row, hash);
    }

    // The same, and when there is none, the tuple at `row` is added.
    bool findOrAdd(int side, std::size_t row, std::uint64_t hash) {
        return lookUp<true>(side, row, hash);
    }

  private:
    // Walks the run of slots from the tuple's hash to a tuple equal to it or to a free slot,
    // where it is added when `add` is set. A slot whose tag agrees is a match only when the
    // tuples' values are equal.
    template <bool add>
    bool lookUp(int side, std::size_t row, std::uint64_t hash) {
        assert(row < sides_[side]->tupleCount());
        const std::uint64_t tag = hash >> (positionBits + 1);
        const Relation& relation = *sides_[side];
        for (std::size_t s = hash & mask_;; s = (s + 1) & mask_) {
            const std::uint64_t slot = slots_[s];
            if (slot == 0) {
                if constexpr (add) {
                    slots_[s] = (tag << (positionBits + 1)) |
                                (static_cast<std::uint64_t>(side) << positionBits) | (row + 1);
                }
                return false;
            }
            if ((slot >> (positionBits + 1)) == tag) {
                const int otherSide = static_cast<int>((slot >> positionBits) & 1);
                const std::size_t other = (slot & ((std::uint64_t{1} << positionBits) - 1)) - 1;
                if (Relation::sameTuple(*sides_[otherSide], other, relation, row)) {
                    return true;
                }
            }
        }
    }

    const Relation* sides_[2];
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

// Runs `step(k, row, hash)` for every tuple of the list, in order, with the table's slot for
// tuples a little ahead already on its way into the cache.
template <typename Step>
void eachTuple(const TupleList& list, TupleTable& table, Step&& step) {
    std::uint64_t hashes[blockTuples];
    constexpr std::size_t ahead = 16;
    const std::size_t n = list.size();
    for (std::size_t from = 0; from < n; from += blockTuples) {
        const std::size_t to = std::min(n, from + blockTuples);
        list.stop.check();
        blockHashes(list, from, to, hashes);
        for (std::size_t k = from; k < to; ++k) {
            if (k + ahead < to) {
                table.prefetch(hashes[k + ahead - from]);
            }
            step(k, list.row(k), hashes[k - from]);
        }
    }
}

std::vector<char> occursIn(const TupleList& probe, const TupleList& build) {
    TupleTable table(probe.relation, build.relation, build.size());
    eachTuple(build, table, [&](std::size_t, std::size_t row, std::uint64_t hash) {
        table.findOrAdd(1, row, hash);
    });
    std::vector<char> found(probe.size(), 0);
    eachTuple(probe, table, [&](std::size_t k, std::size_t row, std::uint64_t hash) {
        found[k] = table.contains(0, row, hash) ? 1 : 0;
    });
    return found;
}

std::vector<char> newTuples(const TupleList& first, const TupleList& second) {
    TupleTable table(first.relation, second.relation, first.size() + second.size());
    eachTuple(first, table, [&](std::size_t, std::size_t row, std::uint64_t hash) {
        table.findOrAdd(0, row, hash);
    });
    std::vector<char> fresh(second.size(), 0);
    eachTuple(second, table, [&](std::size_t k, std::size_t row, std::uint64_t hash) {
        fresh[k] = table.findOrAdd(1, row, hash) ? 0 : 1;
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
