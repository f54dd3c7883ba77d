#include "engine/Condition.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

#include "engine/TupleMatch.h"
#include "storage/Interrupt.h"
#include "storage/TextHash.h"

namespace {

// Positions are gathered a block at a time without branches, then appended to the result,
// so no scratch of the input's size is written and the result takes only what survives.
constexpr std::size_t blockRows = 2048;

// The tuples a filter reads, and the stop it looks at per block of them.
struct Extent {
    std::size_t tuples;
    const interrupt::Watch& stop;
};

template <typename Test>
void gather(std::size_t from, std::size_t to, const std::size_t* rows, Rows& out, Test& passes,
            const interrupt::Watch& stopWatch) {
    std::size_t block[blockRows];
    while (from < to) {
        stopWatch.check();
        const std::size_t stop = std::min(to, from + blockRows);
        std::size_t count = 0;
        for (std::size_t k = from; k < stop; ++k) {
            const std::size_t row = rows != nullptr ? rows[k] : k;
            block[count] = row;
            count += passes(row) ? 1 : 0;
        }
        out.insert(out.end(), block, block + count);
        from = stop;
    }
}

// The tuples of the input that pass, in their order. A consumed input is thinned out where it
// stands.
template <typename Test>
RowSet filter(RowSet& input, InputUse use, Extent extent, Test&& passes) {
    if (input.all) {
        Rows kept;
        gather(0, extent.tuples, nullptr, kept, passes, extent.stop);
        return RowSet::of(std::move(kept));
    }
    if (use == InputUse::keep) {
        Rows kept;
        gather(0, input.rows.size(), input.rows.data(), kept, passes, extent.stop);
        return RowSet::of(std::move(kept));
    }
    Rows& rows = input.rows;
    std::size_t count = 0;
    for (const std::size_t row : rows) {
        rows[count] = row;
        count += passes(row) ? 1 : 0;
    }
    rows.resize(count);
    return RowSet::of(std::move(rows));
}

// The tuples of the input whose numbers `left(k)` and `right(k)` stand as the ordering says.
template <typename Left, typename Right>
RowSet filterOrdered(RowSet& input, InputUse use, Extent tuples, Comparison ordering,
                     const Left& left, const Right& right) {
    assert(isOrdering(ordering));
    switch (ordering) {
        case Comparison::atLeast:
            return filter(input, use, tuples, [&](std::size_t k) { return left(k) >= right(k); });
        case Comparison::atMost:
            return filter(input, use, tuples, [&](std::size_t k) { return left(k) <= right(k); });
        case Comparison::greater:
            return filter(input, use, tuples, [&](std::size_t k) { return left(k) > right(k); });
        case Comparison::less:
        case Comparison::equal:
        case Comparison::notEqual:
            break;
    }
    return filter(input, use, tuples, [&](std::size_t k) { return left(k) < right(k); });
}

// The number of tuple k in a column: kept by the column where it keeps them for `reads` reads,
// else read from the cell.
template <typename Then>
RowSet withNumbers(const CellColumn& cells, std::size_t reads, const Then& then) {
    if (const std::int32_t* numbers = cells.numbers(reads)) {
        return then([numbers](std::size_t k) { return numbers[k]; });
    }
    return then([&cells](std::size_t k) { return leadingNumber(cells[k]); });
}

std::size_t readsOf(const RowSet& input, std::size_t tuples) {
    return input.all ? tuples : input.rows.size();
}

RowSet compareAttributes(const Relation& relation, const CellTest& test, RowSet& input,
                         InputUse use, const interrupt::Watch& stop) {
    const CellColumn& left = relation.attributeList()[test.left].cells();
    const CellColumn& right = relation.attributeList()[test.right].cells();
    const std::size_t tuples = relation.tupleCount();
    const Extent extent{tuples, stop};
    switch (test.comparison) {
        case Comparison::equal:
            return filter(input, use, extent, [&](std::size_t k) { return left[k] == right[k]; });
        case Comparison::notEqual:
            return filter(input, use, extent, [&](std::size_t k) { return left[k] != right[k]; });
        default:
            return withNumbers(left, readsOf(input, tuples), [&](const auto& leftNumber) {
                return withNumbers(right, readsOf(input, tuples), [&](const auto& rightNumber) {
                    return filterOrdered(input, use, extent, test.comparison, leftNumber,
                                         rightNumber);
                });
            });
    }
}

RowSet compareWithValue(const Relation& relation, const CellTest& test, RowSet& input, InputUse use,
                        const interrupt::Watch& stop) {
    const CellColumn& cells = relation.attributeList()[test.left].cells();
    const std::size_t tuples = relation.tupleCount();
    const Extent extent{tuples, stop};
    const std::string_view value = test.value;
    switch (test.comparison) {
        case Comparison::equal:
            if (input.all) {
                Rows found;
                cells.findEqual(value, found);
                return RowSet::of(std::move(found));
            }
            return filter(input, use, extent, [&](std::size_t k) { return cells[k] == value; });
        case Comparison::notEqual:
            return filter(input, use, extent, [&](std::size_t k) { return cells[k] != value; });
        default: {
            // The value reads as the same number for every tuple.
            const std::int32_t number = leadingNumber(value);
            return withNumbers(cells, readsOf(input, tuples), [&](const auto& cellNumber) {
                return filterOrdered(input, use, extent, test.comparison, cellNumber,
                                     [number](std::size_t) { return number; });
            });
        }
    }
}

// Whether the cells of `column` at `rows` are texts that differ from one another. Then so do
// the tuples at `rows`.
bool cellsDiffer(const CellColumn& column, const Rows& rows) {
    std::size_t slots = 16;
    while (slots < 2 * rows.size()) {
        slots *= 2;
    }
    // A slot holds the hash of a cell, with its lowest bit set so that no hash reads as an
    // empty slot, and the cell's position.
    std::vector<std::uint64_t> hashes(slots, 0);
    std::vector<std::size_t> positions(slots);
    const std::size_t mask = slots - 1;
    for (const std::size_t row : rows) {
        const std::string_view cell = column[row];
        const std::uint64_t hash = textHash::of(cell) | 1;
        // The slot comes from bits above the one set.
        std::size_t slot = static_cast<std::size_t>(hash >> 20) & mask;
        while (hashes[slot] != 0) {
            if (hashes[slot] == hash && column[positions[slot]] == cell) {
                return false;
            }
            slot = (slot + 1) & mask;
        }
        hashes[slot] = hash;
        positions[slot] = row;
    }
    return true;
}

// Whether the numbers of `column` at `rows` differ from one another, and so their texts; nothing
// where the column keeps no numbers for them or they span too wide a range for a bit each.
std::optional<bool> numbersDiffer(const CellColumn& column, const Rows& rows) {
    const std::int32_t* numbers = rows.empty() ? nullptr : column.numbers(rows.size());
    if (numbers == nullptr) {
        return std::nullopt;
    }
    std::int32_t low = numbers[rows.front()];
    std::int32_t high = low;
    for (const std::size_t row : rows) {
        low = std::min(low, numbers[row]);
        high = std::max(high, numbers[row]);
    }
    const auto span = static_cast<std::uint64_t>(std::int64_t{high} - low) + 1;
    if (span / 32 > rows.size()) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> seen(static_cast<std::size_t>((span + 63) / 64), 0);
    for (const std::size_t row : rows) {
        const auto bit = static_cast<std::uint64_t>(std::int64_t{numbers[row]} - low);
        std::uint64_t& word = seen[static_cast<std::size_t>(bit / 64)];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        if ((word & mask) != 0) {
            return false;
        }
        word |= mask;
    }
    return true;
}

// The positions of `second` that `first` does not hold.
Rows missingFrom(const Rows& first, const Rows& second, std::size_t tuples) {
    std::vector<bool> held(tuples, false);
    for (const std::size_t row : first) {
        held[row] = true;
    }
    Rows missing;
    for (const std::size_t row : second) {
        if (!held[row]) {
            missing.push_back(row);
        }
    }
    return missing;
}

}  // namespace

RowSet passing(const Relation& relation, const CellTest& test, RowSet& input, InputUse use,
               const interrupt::Watch& stop) {
    assert(test.left < relation.attributeList().size());
    // A safe point of a stop, once per comparison (and once per block of tuples in gather).
    stop.check();
    if (test.right != Relation::npos) {
        assert(test.right < relation.attributeList().size());
        return compareAttributes(relation, test, input, use, stop);
    }
    return compareWithValue(relation, test, input, use, stop);
}

RowSet uniteRows(const Relation& relation, RowSet first, RowSet second, TupleHashing hashing,
                 const interrupt::Watch& stop) {
    if (first.all) {
        // Every tuple of the second stands among these already.
        return first;
    }
    const std::size_t tuples = relation.tupleCount();
    if (second.all) {
        second.rows.resize(tuples);
        for (std::size_t k = 0; k < tuples; ++k) {
            second.rows[k] = k;
        }
    }
    // A tuple of the second equal in value to one of the first stands in the first itself, so
    // only the tuples that the first lacks can be new, and they are new unless they repeat one
    // another. Where their first attribute tells them all apart, that is all; else every tuple
    // is matched by value.
    if (!relation.attributeList().empty()) {
        Rows missing = missingFrom(first.rows, second.rows, tuples);
        const CellColumn& cells = relation.attributeList()[0].cells();
        const std::optional<bool> byNumber = numbersDiffer(cells, missing);
        if (byNumber.value_or(false) || (!byNumber && cellsDiffer(cells, missing))) {
            first.rows.insert(first.rows.end(), missing.begin(), missing.end());
            return first;
        }
    }
    const std::vector<char> fresh = newTuples(relation, first.rows, second.rows, hashing, stop);
    for (std::size_t k = 0; k < second.rows.size(); ++k) {
        if (fresh[k] != 0) {
            first.rows.push_back(second.rows[k]);
        }
    }
    return first;
}

Relation tuplesAt(const Relation& relation, const RowSet& rows) {
    if (rows.all) {
        return relation;
    }
    Relation result = relation.emptyCopy();
    result.appendRows(relation, rows.rows);
    return result;
}
