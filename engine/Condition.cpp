#include "engine/Condition.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <functional>
#include <limits>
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

// The tuples of the input positions that pass, in their order. A consumed input is thinned out
// where it stands.
template <typename Test>
RowSet filter(RowSet& input, InputUse use, Extent extent, Test&& passes) {
    assert(!input.all && !input.marked);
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
    return input.size(tuples);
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

// Marking: a comparison over all tuples, or over marked ones, reads its columns a word of 64
// tuples at a time and marks those that pass in a word of bits. Where a word holds more than a
// few tuples to test, all 64 are tested without a branch and the bits masked; else those few are
// tested one by one, so that a sparse input costs little more than its tuples.

constexpr std::size_t wordBits = 64;
// Positions of marked tuples copied out together: eight chunks of cells.
constexpr std::size_t copyBlock = 8 * CellColumn::chunkCells;
// Words between two looks at a stop: blockRows tuples.
constexpr std::size_t blockWords = blockRows / wordBits;

// Whether more than four bits of `word` are set (without a count of them, which takes a call
// where the processor is not known to count bits itself).
bool moreThanFew(std::uint64_t word) {
    for (int k = 0; k < 4; ++k) {
        word &= word - 1;
    }
    return word != 0;
}

std::size_t wordsFor(std::size_t tuples) {
    return (tuples + wordBits - 1) / wordBits;
}

// The sum of the set bits of `words`.
std::size_t bitsSet(const std::vector<std::uint64_t>& words) {
    std::size_t count = 0;
    for (const std::uint64_t word : words) {
        count += static_cast<std::size_t>(std::popcount(word));
    }
    return count;
}

std::uint64_t lowBits(std::size_t n) {
    return n >= wordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Marks in `out` the tuples of the input (all tuples where `in` is null, else those marked in
// `in`, which may be `out` itself) that pass: `dense(base, n)` gives the bits of the tuples
// [base, base + n) that pass, `one(k)` whether tuple k does.
template <typename Dense, typename One>
void markWords(std::size_t tuples, const std::uint64_t* in, std::uint64_t* out,
               const interrupt::Watch& stop, const Dense& dense, const One& one) {
    const std::size_t words = wordsFor(tuples);
    for (std::size_t w = 0; w < words; ++w) {
        if (w % blockWords == 0) {
            stop.check();
        }
        const std::size_t base = w * wordBits;
        const std::size_t n = std::min(wordBits, tuples - base);
        const std::uint64_t tested = in == nullptr ? lowBits(n) : in[w];
        std::uint64_t passed = 0;
        if (moreThanFew(tested)) {
            passed = dense(base, n) & tested;
        } else {
            for (std::uint64_t rest = tested; rest != 0; rest &= rest - 1) {
                const int j = std::countr_zero(rest);
                passed |= std::uint64_t{one(base + static_cast<std::size_t>(j))} << j;
            }
        }
        out[w] = passed;
    }
}

// The bits of `n` tests: bit j is holds(j).
template <typename Holds>
std::uint64_t bitsOf(std::size_t n, const Holds& holds) {
    std::uint64_t bits = 0;
    for (std::size_t j = 0; j < n; ++j) {
        bits |= std::uint64_t{holds(j)} << j;
    }
    return bits;
}

// Marks the tuples whose cells pass `test(k)`, tested cell by cell.
template <typename Test>
void markEach(std::size_t tuples, const std::uint64_t* in, std::uint64_t* out,
              const interrupt::Watch& stop, const Test& test) {
    markWords(
        tuples, in, out, stop,
        [&](std::size_t base, std::size_t n) {
            return bitsOf(n, [&](std::size_t j) { return test(base + j); });
        },
        test);
}

// Marks the tuples whose numbers `left(k)` and `right(k)` stand as `Order` says.
template <typename Order, typename Left, typename Right>
void markOrder(std::size_t tuples, const std::uint64_t* in, std::uint64_t* out,
               const interrupt::Watch& stop, const Left& left, const Right& right) {
    const Order order;
    markEach(tuples, in, out, stop, [&](std::size_t k) { return order(left(k), right(k)); });
}

template <typename Left, typename Right>
void markOrdered(Comparison ordering, std::size_t tuples, const std::uint64_t* in,
                 std::uint64_t* out, const interrupt::Watch& stop, const Left& left,
                 const Right& right) {
    assert(isOrdering(ordering));
    switch (ordering) {
        case Comparison::atLeast:
            markOrder<std::greater_equal<>>(tuples, in, out, stop, left, right);
            return;
        case Comparison::atMost:
            markOrder<std::less_equal<>>(tuples, in, out, stop, left, right);
            return;
        case Comparison::greater:
            markOrder<std::greater<>>(tuples, in, out, stop, left, right);
            return;
        case Comparison::less:
        case Comparison::equal:
        case Comparison::notEqual:
            break;
    }
    markOrder<std::less<>>(tuples, in, out, stop, left, right);
}

// A text to compare cells with, as words of 8 bytes where it has no more than 16: the cells
// are then compared a word or two at a time, without a call.
struct TextKey {
    std::string_view text;
    bool byWords = false;
    std::uint64_t first = 0;      // bytes 0-7 of the text, 0 past its end
    std::uint64_t second = 0;     // bytes 8-15
    std::uint64_t firstMask = 0;  // the bytes of the words that belong to the text
    std::uint64_t secondMask = 0;
};

std::uint64_t byteMask(std::size_t bytes) {
    return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
}

TextKey keyOf(std::string_view text) {
    TextKey key{text};
    key.byWords = std::endian::native == std::endian::little && text.size() <= 16;
    if (key.byWords) {
        const std::size_t head = std::min<std::size_t>(text.size(), 8);
        if (head != 0) {
            std::memcpy(&key.first, text.data(), head);
        }
        if (text.size() > 8) {
            std::memcpy(&key.second, text.data() + 8, text.size() - 8);
        }
        key.firstMask = byteMask(head);
        key.secondMask = text.size() > 8 ? byteMask(text.size() - 8) : 0;
    }
    return key;
}

// The bits of the cells [base, base + n) of `cells`, which stand in one chunk, that equal the
// key's text.
template <bool twoWords>
std::uint64_t equalBits(const CellColumn& cells, std::size_t base, std::size_t n,
                        const TextKey& key) {
    const CellColumn::ChunkView chunk = cells.chunk(base >> CellColumn::chunkShift);
    const std::size_t slot = base & (CellColumn::chunkCells - 1);
    const std::uint32_t* const ends = chunk.ends + slot;
    const std::size_t length = key.text.size();
    constexpr std::size_t wordBytes = twoWords ? 16 : 8;
    std::uint32_t begin = slot == 0 ? 0 : chunk.ends[slot - 1];
    std::uint64_t bits = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t end = ends[j];
        const char* const text = chunk.text + begin;
        bool same = false;
        if (std::size_t{begin} + wordBytes <= chunk.readable) {
            std::uint64_t a = 0;
            std::memcpy(&a, text, 8);
            std::uint64_t differ = (a ^ key.first) & key.firstMask;
            if constexpr (twoWords) {
                std::uint64_t b = 0;
                std::memcpy(&b, text + 8, 8);
                differ |= (b ^ key.second) & key.secondMask;
            }
            same = (end - begin == length) & (differ == 0);
        } else {
            same = end - begin == length &&
                   (length == 0 || std::memcmp(text, key.text.data(), length) == 0);
        }
        bits |= std::uint64_t{same} << j;
        begin = end;
    }
    return bits;
}

// Marks the tuples whose cells equal `value`, or with `differ` those whose cells do not.
void markEqualText(const CellColumn& cells, std::string_view value, bool differ, std::size_t tuples,
                   const std::uint64_t* in, std::uint64_t* out, const interrupt::Watch& stop) {
    const TextKey key = keyOf(value);
    const std::uint64_t flip = differ ? ~std::uint64_t{0} : 0;
    const auto one = [&](std::size_t k) { return (cells[k] == value) != differ; };
    if (!key.byWords) {
        markEach(tuples, in, out, stop, one);
    } else if (value.size() > 8) {
        const auto dense = [&](std::size_t base, std::size_t n) {
            return equalBits<true>(cells, base, n, key) ^ flip;
        };
        markWords(tuples, in, out, stop, dense, one);
    } else {
        const auto dense = [&](std::size_t base, std::size_t n) {
            return equalBits<false>(cells, base, n, key) ^ flip;
        };
        markWords(tuples, in, out, stop, dense, one);
    }
}

// The number of tuple k in a column, for marking: kept by the column where it keeps them for
// `reads` reads, else read from the cell.
template <typename Then>
void markWithNumbers(const CellColumn& cells, std::size_t reads, const Then& then) {
    if (const std::int32_t* numbers = cells.numbers(reads)) {
        then([numbers](std::size_t k) { return numbers[k]; });
    } else {
        then([&cells](std::size_t k) { return leadingNumber(cells[k]); });
    }
}

void markTest(const Relation& relation, const CellTest& test, std::size_t reads,
              const std::uint64_t* in, std::uint64_t* out, const interrupt::Watch& stop) {
    const CellColumn& left = relation.attributeList()[test.left].cells();
    const std::size_t tuples = relation.tupleCount();
    if (test.right == Relation::npos && !isOrdering(test.comparison)) {
        markEqualText(left, test.value, test.comparison == Comparison::notEqual, tuples, in, out,
                      stop);
    } else if (test.right == Relation::npos) {
        // The value reads as the same number for every tuple.
        const std::int32_t number = leadingNumber(test.value);
        markWithNumbers(left, reads, [&](const auto& leftNumber) {
            markOrdered(test.comparison, tuples, in, out, stop, leftNumber,
                        [number](std::size_t) { return number; });
        });
    } else if (!isOrdering(test.comparison)) {
        const CellColumn& right = relation.attributeList()[test.right].cells();
        const bool differ = test.comparison == Comparison::notEqual;
        markEach(tuples, in, out, stop,
                 [&](std::size_t k) { return (left[k] == right[k]) != differ; });
    } else {
        const CellColumn& right = relation.attributeList()[test.right].cells();
        markWithNumbers(left, reads, [&](const auto& leftNumber) {
            markWithNumbers(right, reads, [&](const auto& rightNumber) {
                markOrdered(test.comparison, tuples, in, out, stop, leftNumber, rightNumber);
            });
        });
    }
}

// The tuples of all tuples or of marked ones that pass `test`, marked; or their positions where
// they are so few that the positions take less room than the marks.
RowSet markPassing(const Relation& relation, const CellTest& test, RowSet& input, InputUse use,
                   const interrupt::Watch& stop) {
    const std::size_t tuples = relation.tupleCount();
    const std::size_t reads = input.size(tuples);
    RowSet passed;
    passed.marked = true;
    const std::uint64_t* in = input.all ? nullptr : input.marks.data();
    if (use == InputUse::consume && input.marked) {
        // Marked over the input's own marks.
        passed.marks = std::move(input.marks);
    } else {
        passed.marks.resize(wordsFor(tuples));
    }
    markTest(relation, test, reads, in, passed.marks.data(), stop);
    passed.count = bitsSet(passed.marks);
    if (passed.count < tuples / wordBits) {
        return RowSet::of(passed.positions(tuples));
    }
    return passed;
}

// The marks of the tuples at `rows`.
std::vector<std::uint64_t> marksOf(const Rows& rows, std::size_t tuples) {
    std::vector<std::uint64_t> marks(wordsFor(tuples), 0);
    for (const std::size_t row : rows) {
        marks[row / wordBits] |= std::uint64_t{1} << (row % wordBits);
    }
    return marks;
}

// The tuples of the second side of a union that the first lacks: marked where the second side
// marks its tuples (then in ascending order), else at positions in the second side's order.
struct Missing {
    bool marked = false;
    std::vector<std::uint64_t> marks;
    Rows rows;
    std::size_t count = 0;

    // Calls visit(row) for every tuple, in order.
    template <typename Visit>
    void forEach(const Visit& visit) const {
        if (!marked) {
            for (const std::size_t row : rows) {
                visit(row);
            }
            return;
        }
        for (std::size_t w = 0; w < marks.size(); ++w) {
            for (std::uint64_t rest = marks[w]; rest != 0; rest &= rest - 1) {
                visit(w * wordBits + static_cast<std::size_t>(std::countr_zero(rest)));
            }
        }
    }
};

// Whether the cells of `column` at the missing tuples are texts that differ from one another.
// Then so do those tuples.
bool cellsDiffer(const CellColumn& column, const Missing& missing) {
    std::size_t slots = 16;
    while (slots < 2 * missing.count) {
        slots *= 2;
    }
    // A slot holds the hash of a cell, with its lowest bit set so that no hash reads as an
    // empty slot, and the cell's position.
    std::vector<std::uint64_t> hashes(slots, 0);
    std::vector<std::size_t> positions(slots);
    const std::size_t mask = slots - 1;
    bool differ = true;
    missing.forEach([&](std::size_t row) {
        if (!differ) {
            return;
        }
        const std::string_view cell = column[row];
        const std::uint64_t hash = textHash::of(cell) | 1;
        // The slot comes from bits above the one set.
        std::size_t slot = static_cast<std::size_t>(hash >> 20) & mask;
        while (hashes[slot] != 0) {
            if (hashes[slot] == hash && column[positions[slot]] == cell) {
                differ = false;
                return;
            }
            slot = (slot + 1) & mask;
        }
        hashes[slot] = hash;
        positions[slot] = row;
    });
    return differ;
}

// Whether the numbers of `column` at the missing tuples differ from one another, and so their
// texts; nothing where the column keeps no numbers for them or they span too wide a range for a
// bit each.
std::optional<bool> numbersDiffer(const CellColumn& column, const Missing& missing) {
    const std::int32_t* numbers = missing.count == 0 ? nullptr : column.numbers(missing.count);
    if (numbers == nullptr) {
        return std::nullopt;
    }
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    missing.forEach([&](std::size_t row) {
        low = std::min(low, numbers[row]);
        high = std::max(high, numbers[row]);
    });
    const auto span = static_cast<std::uint64_t>(std::int64_t{high} - low) + 1;
    if (span / 32 > missing.count) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> seen(static_cast<std::size_t>((span + 63) / 64), 0);
    bool differ = true;
    missing.forEach([&](std::size_t row) {
        const auto bit = static_cast<std::uint64_t>(std::int64_t{numbers[row]} - low);
        std::uint64_t& word = seen[static_cast<std::size_t>(bit / 64)];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        differ = differ && (word & mask) == 0;
        word |= mask;
    });
    return differ;
}

// The tuples of `second` that `held` does not mark, in their order.
Missing missingFrom(const std::vector<std::uint64_t>& held, const RowSet& second,
                    std::size_t tuples) {
    Missing missing;
    if (second.all || (second.marked && second.then.empty())) {
        missing.marked = true;
        missing.marks.resize(held.size());
        for (std::size_t w = 0; w < held.size(); ++w) {
            const std::uint64_t marked =
                second.all ? lowBits(tuples - w * wordBits) : second.marks[w];
            missing.marks[w] = marked & ~held[w];
        }
        missing.count = bitsSet(missing.marks);
        return missing;
    }
    const Rows listed = second.marked ? second.positions(tuples) : Rows{};
    for (const std::size_t row : second.marked ? listed : second.rows) {
        if (((held[row / wordBits] >> (row % wordBits)) & 1) == 0) {
            missing.rows.push_back(row);
        }
    }
    missing.count = missing.rows.size();
    return missing;
}

// Appends the positions marked in `marks` to `out`, in ascending order.
void appendMarked(const std::vector<std::uint64_t>& marks, Rows& out) {
    for (std::size_t w = 0; w < marks.size(); ++w) {
        for (std::uint64_t rest = marks[w]; rest != 0; rest &= rest - 1) {
            out.push_back(w * wordBits + static_cast<std::size_t>(std::countr_zero(rest)));
        }
    }
}

// Appends the positions of `set` to `out`, in order.
void appendPositions(const RowSet& set, std::size_t tuples, Rows& out) {
    if (set.all) {
        for (std::size_t k = 0; k < tuples; ++k) {
            out.push_back(k);
        }
    } else if (!set.marked) {
        out.insert(out.end(), set.rows.begin(), set.rows.end());
    } else {
        appendMarked(set.marks, out);
        appendMarked(set.then, out);
    }
}

}  // namespace

Rows RowSet::positions(std::size_t tuples) const {
    Rows held;
    held.reserve(size(tuples));
    appendPositions(*this, tuples, held);
    return held;
}

RowSet passing(const Relation& relation, const CellTest& test, RowSet& input, InputUse use,
               const interrupt::Watch& stop) {
    assert(test.left < relation.attributeList().size());
    assert(test.right == Relation::npos || test.right < relation.attributeList().size());
    // A safe point of a stop, once per comparison (and once per block of tuples after it).
    stop.check();
    if (input.all && test.right == Relation::npos && test.comparison == Comparison::equal) {
        // A column searched again and again for a value keeps an index for it.
        Rows found;
        relation.attributeList()[test.left].cells().findEqual(test.value, found);
        return RowSet::of(std::move(found));
    }
    // A union is evaluated last: a comparison never reads one.
    assert(input.then.empty());
    if (input.all || input.marked) {
        return markPassing(relation, test, input, use, stop);
    }
    if (test.right != Relation::npos) {
        return compareAttributes(relation, test, input, use, stop);
    }
    return compareWithValue(relation, test, input, use, stop);
}

RowSet uniteRows(const Relation& relation, RowSet first, const RowSet& second, TupleHashing hashing,
                 const interrupt::Watch& stop) {
    if (first.all) {
        // Every tuple of the second stands among these already.
        return first;
    }
    const std::size_t tuples = relation.tupleCount();
    if (!first.then.empty()) {
        // A union as the first side is read as its positions (a condition's first side is one
        // comparison's, never a union).
        first = RowSet::of(first.positions(tuples));
    }
    // A tuple of the second equal in value to one of the first stands in the first itself, so
    // only the tuples that the first lacks can be new, and they are new unless they repeat one
    // another. Where their first attribute tells them all apart, that is all; else every tuple
    // is matched by value.
    if (!relation.attributeList().empty()) {
        const std::vector<std::uint64_t> listed =
            first.marked ? std::vector<std::uint64_t>{} : marksOf(first.rows, tuples);
        Missing missing = missingFrom(first.marked ? first.marks : listed, second, tuples);
        const CellColumn& cells = relation.attributeList()[0].cells();
        const std::optional<bool> byNumber = numbersDiffer(cells, missing);
        const bool fresh = byNumber.value_or(false) || (!byNumber && cellsDiffer(cells, missing));
        if (fresh && first.marked && missing.marked) {
            // The marks of what the second side adds follow the first side's.
            first.then = std::move(missing.marks);
            first.thenCount = missing.count;
            return first;
        }
        if (fresh) {
            Rows united;
            united.reserve(first.size(tuples) + missing.count);
            appendPositions(first, tuples, united);
            missing.forEach([&united](std::size_t row) { united.push_back(row); });
            return RowSet::of(std::move(united));
        }
    }
    Rows united = first.positions(tuples);
    const Rows others = second.positions(tuples);
    const std::vector<char> fresh = newTuples(relation, united, others, hashing, stop);
    for (std::size_t k = 0; k < others.size(); ++k) {
        if (fresh[k] != 0) {
            united.push_back(others[k]);
        }
    }
    return RowSet::of(std::move(united));
}

Relation tuplesAt(const Relation& relation, const RowSet& rows) {
    if (rows.all) {
        return relation;
    }
    Relation result = relation.emptyCopy();
    if (!rows.marked) {
        result.appendRows(relation, rows.rows);
        return result;
    }
    // Marked tuples are copied a block of positions at a time, so that no list of all of them
    // is made; a block fills whole chunks of the result.
    Rows block;
    block.reserve(copyBlock);
    const auto copyMarked = [&](const std::vector<std::uint64_t>& marks) {
        for (std::size_t w = 0; w < marks.size(); ++w) {
            for (std::uint64_t rest = marks[w]; rest != 0; rest &= rest - 1) {
                block.push_back(w * wordBits + static_cast<std::size_t>(std::countr_zero(rest)));
                if (block.size() == copyBlock) {
                    result.appendRows(relation, block);
                    block.clear();
                }
            }
        }
    };
    copyMarked(rows.marks);
    copyMarked(rows.then);
    result.appendRows(relation, block);
    return result;
}
