#include "engine/Condition.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include "engine/TupleMatch.h"
#include "storage/Blank.h"
#include "storage/Messages.h"

std::int32_t leadingNumber(std::string_view text) {
    // Most cells are plain digits of a few places.
    if (!text.empty() && text.size() <= 9) {
        std::int32_t value = 0;
        std::size_t i = 0;
        while (i < text.size() && static_cast<unsigned char>(text[i] - '0') < 10) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        if (i == text.size()) {
            return value;
        }
    }
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        if (value > limit) {
            value = limit;
        }
        ++i;
    }
    if (negative) {
        return static_cast<std::int32_t>(-value);
    }
    return value >= limit ? std::numeric_limits<std::int32_t>::max()
                          : static_cast<std::int32_t>(value);
}

namespace {

// Whether `left` stands to `right` as the ordering says.
bool inOrder(Comparison ordering, std::int32_t left, std::int32_t right) {
    assert(isOrdering(ordering));
    switch (ordering) {
        case Comparison::atLeast:
            return left >= right;
        case Comparison::atMost:
            return left <= right;
        case Comparison::greater:
            return left > right;
        case Comparison::less:
            return left < right;
        case Comparison::equal:
        case Comparison::notEqual:
            break;
    }
    return false;
}

// Positions are gathered a block at a time without branches, then appended to the result,
// so no scratch of the input's size is written and the result takes only what survives.
constexpr std::size_t blockRows = 2048;

template <typename Test>
void gather(std::size_t from, std::size_t to, const std::size_t* rows, Rows& out, Test& passes) {
    std::size_t block[blockRows];
    while (from < to) {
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
RowSet filter(RowSet& input, InputUse use, std::size_t tuples, Test&& passes) {
    if (input.all) {
        Rows kept;
        gather(0, tuples, nullptr, kept, passes);
        return RowSet::of(std::move(kept));
    }
    if (use == InputUse::keep) {
        Rows kept;
        gather(0, input.rows.size(), input.rows.data(), kept, passes);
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

RowSet compareAttributes(const Relation& relation, const CellTest& test, RowSet& input,
                         InputUse use) {
    const CellColumn& left = relation.attributeList()[test.left].cells();
    const CellColumn& right = relation.attributeList()[test.right].cells();
    const std::size_t tuples = relation.tupleCount();
    switch (test.comparison) {
        case Comparison::equal:
            return filter(input, use, tuples, [&](std::size_t k) { return left[k] == right[k]; });
        case Comparison::notEqual:
            return filter(input, use, tuples, [&](std::size_t k) { return left[k] != right[k]; });
        default:
            return filter(input, use, tuples, [&](std::size_t k) {
                return inOrder(test.comparison, leadingNumber(left[k]), leadingNumber(right[k]));
            });
    }
}

RowSet compareWithValue(const Relation& relation, const CellTest& test, RowSet& input,
                        InputUse use) {
    const CellColumn& cells = relation.attributeList()[test.left].cells();
    const std::size_t tuples = relation.tupleCount();
    const std::string_view value = test.value;
    switch (test.comparison) {
        case Comparison::equal:
            if (input.all) {
                Rows found;
                cells.findEqual(value, found);
                return RowSet::of(std::move(found));
            }
            return filter(input, use, tuples, [&](std::size_t k) { return cells[k] == value; });
        case Comparison::notEqual:
            return filter(input, use, tuples, [&](std::size_t k) { return cells[k] != value; });
        default: {
            // The value reads as the same number for every tuple.
            const std::int32_t number = leadingNumber(value);
            return filter(input, use, tuples, [&](std::size_t k) {
                return inOrder(test.comparison, leadingNumber(cells[k]), number);
            });
        }
    }
}

}  // namespace

RowSet passing(const Relation& relation, const CellTest& test, RowSet& input, InputUse use) {
    assert(test.left < relation.attributeList().size());
    if (test.right != Relation::npos) {
        assert(test.right < relation.attributeList().size());
        return compareAttributes(relation, test, input, use);
    }
    return compareWithValue(relation, test, input, use);
}

RowSet uniteRows(const Relation& relation, RowSet first, RowSet second) {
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
    const std::vector<char> fresh = newTuples(relation, first.rows, second.rows);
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

Relation equality(std::string_view attributeName, std::string_view value,
                  const Relation& relation) {
    const std::size_t column = relation.findAttribute(attributeName);
    Relation result = relation.emptyCopy();
    if (column == Relation::npos) {
        // No selecting column: nothing can match.
        message::print(message::attributeNotFound);
    } else {
        RowSet all = RowSet::everything();
        const CellTest test{column, Comparison::equal, Relation::npos, value};
        result = tuplesAt(relation, passing(relation, test, all, InputUse::consume));
    }
    result.setTableName("TEMP");
    return result;
}
