#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/TupleMatch.h"
#include "storage/LeadingNumber.h"
#include "storage/Relation.h"

// Comparisons of a relation's cells, tuple by tuple: the part of evaluating a condition that
// needs no statement. language/Condition reads a condition's tokens and calls these; none of
// them prints, ends the run, or changes a relation it is given, except `equality`'s message.

// The comparisons of a condition. `equal` and `notEqual` compare cells as texts; the four
// orderings compare the numbers the cells begin with (see leadingNumber).
enum class Comparison { equal, notEqual, atLeast, atMost, greater, less };

constexpr bool isOrdering(Comparison comparison) {
    return comparison != Comparison::equal && comparison != Comparison::notEqual;
}

// Tuple positions in one relation.
using Rows = std::vector<std::size_t>;

// The tuples that a comparison works on: all tuples of the relation, some of them marked in a
// bitmap, or the positions of some of them, in the order in which they stand in the relation
// being built. Nested evaluations pass these instead of copies of tuples; the result is copied
// out once (tuplesAt). A comparison over all tuples or marked ones marks those that pass (it
// reads its columns a word of 64 tuples at a time), unless few pass; the union of "||" puts the
// second side's tuples after the first side's, as marks that follow marks or as positions.
struct RowSet {
    bool all = false;
    Rows rows;  // when neither all nor marked
    // When marked: tuple k is held when bit k % 64 of marks[k / 64] is set, and the tuples
    // stand in ascending order; `count` of them. No bit is set past the relation's tuples.
    bool marked = false;
    std::vector<std::uint64_t> marks;
    std::size_t count = 0;
    // When marked, and only for a union: the tuples marked in `then`, none of them marked in
    // `marks`, follow those, in ascending order too; `thenCount` of them.
    std::vector<std::uint64_t> then;
    std::size_t thenCount = 0;

    static RowSet everything() {
        RowSet set;
        set.all = true;
        return set;
    }
    static RowSet of(Rows rows) {
        RowSet set;
        set.rows = std::move(rows);
        return set;
    }

    // The number of tuples held, of a relation of `tuples` tuples.
    std::size_t size(std::size_t tuples) const {
        return all ? tuples : marked ? count + thenCount : rows.size();
    }
    // The positions held, in their order, of a relation of `tuples` tuples.
    Rows positions(std::size_t tuples) const;
};

// One comparison: attribute `left` against attribute `right` of the same tuple, or, when
// `right` is Relation::npos, against `value` (for an ordering, the number `value` begins with).
// Both attributes are attributes of the relation compared.
struct CellTest {
    std::size_t left = 0;
    Comparison comparison = Comparison::equal;
    std::size_t right = Relation::npos;
    std::string_view value;
};

// Whether the input of `passing` is read again afterwards: a kept input is left as it was, a
// consumed one may be thinned out where it stands and is then left in no useful state.
enum class InputUse { keep, consume };

// The tuples of `input` that pass `test`, in their order.
// Looks at `stop` once, and per block of tuples (storage/Interrupt.h).
RowSet passing(const Relation& relation, const CellTest& test, RowSet& input, InputUse use,
               const interrupt::Watch& stop = {});

// The union of two sets of tuples of `relation`, as a condition's "||" makes it: the tuples of
// `first`, then those of `second` that are equal in value to none before them. Requires what a
// condition makes sure of: `first` holds every tuple of `second` that is equal in value to one
// of `first`'s (they passed the same test), so a tuple of `second` meets `first` by position
// only. When the tuples that only `second` holds differ in their first attribute, nothing more
// is compared; else tuples are compared with the engine's tuple matching (engine/TupleMatch).
RowSet uniteRows(const Relation& relation, RowSet first, const RowSet& second,
                 TupleHashing hashing = TupleHashing::byValue, const interrupt::Watch& stop = {});

// The tuples of `rows` copied out of `relation`, with its name and attributes: `relation`
// itself when all.
Relation tuplesAt(const Relation& relation, const RowSet& rows);
