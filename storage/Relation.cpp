/*
 * Stores a table column by column: a tuple has no object of its own, it is the same index in each
 * attribute, so appending one means touching the attributes in turn. A throw halfway would leave
 * them at different lengths, which is why the single-tuple appends and appendTuplesOf catch it,
 * truncate back to the earlier tuple count and rethrow. Filtering runs from keepTuples, which
 * starts from an empty copy, through appendTuplesFrom, which turns flags into positions, to
 * appendRows, which copies those positions one attribute at a time.
 */
#include "storage/Relation.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>

Relation::Relation(std::string name) : tableName(std::move(name)) {}

Relation::Relation(std::string name, std::vector<Attribute> list)
    : tableName(std::move(name)), attributes(std::move(list)) {}

// Compares each attribute with the first one's length; a relation without attributes passes, as
// there is nothing to compare.
bool Relation::wholeTuples() const {
    return std::all_of(attributes.begin(), attributes.end(),
                       [&](const Attribute& a) { return a.getSize() == tupleCount(); });
}

std::vector<std::string> Relation::getTuple(std::size_t index) const {
    std::vector<std::string> tuple;
    tuple.reserve(attributes.size());
    for (const Attribute& a : attributes) {
        // Attributes may differ in length here, so each one is checked by itself and a short one
        // gives an empty text.
        tuple.emplace_back(index < a.getSize() ? a.cell(index) : std::string_view());
    }
    return tuple;
}

std::vector<std::string> Relation::getAttributeNames() const {
    std::vector<std::string> names;
    names.reserve(attributes.size());
    for (const Attribute& a : attributes) {
        names.push_back(a.getName());
    }
    return names;
}

std::size_t Relation::findAttribute(std::string_view name) const {
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].getName() == name) {
            return i;
        }
    }
    return npos;
}

bool Relation::renameAttribute(std::string_view oldName, std::string newName) {
    const std::size_t i = findAttribute(oldName);
    if (i == npos) {
        return false;
    }
    attributes[i].setName(std::move(newName));
    return true;
}

void Relation::takeAttributeNames(std::vector<std::string>& names) noexcept {
    assert(names.size() == attributes.size());
    // Both bounds are tested because the assertion is gone when NDEBUG is defined; a shorter list
    // then renames only the attributes it reaches.
    for (std::size_t k = 0; k < attributes.size() && k < names.size(); ++k) {
        attributes[k].setName(std::move(names[k]));
    }
}

std::size_t Relation::tupleCount() const {
    return attributes.empty() ? 0 : attributes.front().getSize();
}

template <typename Values>
bool Relation::appendValues(const Values& values) {
    assert(wholeTuples());
    if (values.size() != attributes.size()) {
        return false;
    }
    // A failed allocation takes back the cells already added, so that the relation is left as
    // it was instead of one attribute longer than the others.
    const std::size_t tuples = tupleCount();
    std::size_t i = 0;
    try {
        for (; i < values.size(); ++i) {
            attributes[i].addCell(values[i]);
        }
    } catch (...) {
        // Only the attributes before i have taken the new cell; the one whose addCell threw is not
        // truncated.
        for (std::size_t k = 0; k < i; ++k) {
            attributes[k].cells().truncate(tuples);
        }
        throw;
    }
    assert(wholeTuples());
    return true;
}

bool Relation::insertTuple(const std::vector<std::string>& values) {
    return appendValues(values);
}

bool Relation::insertTuple(const std::vector<std::string_view>& values) {
    return appendValues(values);
}

template <typename Values>
void Relation::makeRoomFor(const Values& values) {
    if (values.size() != attributes.size()) {
        return;
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
        // Room is asked for one more cell and for the bytes of its text.
        attributes[k].cells().makeRoom(1, std::string_view(values[k]).size());
    }
}

void Relation::makeRoomForTuple(const std::vector<std::string>& values) {
    makeRoomFor(values);
}

void Relation::makeRoomForTuple(const std::vector<std::string_view>& values) {
    makeRoomFor(values);
}

void Relation::appendTuplesOf(const Relation& other) {
    assert(other.attributes.size() == attributes.size());
    // Both counts are read before the loop, because tupleCount looks at the first attribute, and
    // that is the first one to grow.
    const std::size_t before = tupleCount();
    const std::size_t count = other.tupleCount();
    try {
        for (std::size_t k = 0; k < attributes.size() && k < other.attributes.size(); ++k) {
            attributes[k].cells().appendRange(other.attributes[k].cells(), 0, count);
        }
    } catch (...) {
        dropTuplesFrom(before);
        throw;
    }
    assert(wholeTuples());
}

void Relation::dropTuplesFrom(std::size_t count) {
    for (Attribute& a : attributes) {
        a.cells().truncate(count);
    }
}

bool Relation::sameTuple(const Relation& a, std::size_t i, const Relation& b, std::size_t j) {
    assert(a.attributes.size() == b.attributes.size());
    assert(i < a.tupleCount() && j < b.tupleCount());
    for (std::size_t k = 0; k < a.attributes.size(); ++k) {
        if (a.attributes[k].cell(i) != b.attributes[k].cell(j)) {
            return false;
        }
    }
    return true;
}

std::size_t Relation::footprint() const {
    std::size_t total = 0;
    for (const Attribute& a : attributes) {
        total += a.cells().footprint();
    }
    return total;
}

Relation Relation::emptyCopy() const {
    Relation copy(tableName);
    copy.attributes.reserve(attributes.size());
    for (const Attribute& a : attributes) {
        Attribute empty(a.getName(), a.getType(), a.isKey(), a.getLength());
        copy.attributes.push_back(std::move(empty));
    }
    return copy;
}

Relation Relation::keepTuples(const std::vector<char>& keep) const {
    Relation result = emptyCopy();
    result.appendTuplesFrom(*this, keep);
    return result;
}

void Relation::appendTuplesFrom(const Relation& other, const std::vector<char>& flags) {
    // Tuples past the end of the flags are left out, and flags past the last tuple are ignored.
    const std::size_t n = std::min(other.tupleCount(), flags.size());
    // The positions are gathered once, without branches, so that each attribute's copy does not
    // have to guess at every flag.
    std::vector<std::size_t> rows(n);
    std::size_t chosen = 0;
    // Each position is written at rows[chosen] and stays only if its flag moves chosen on;
    // otherwise the next one overwrites it. Flags 1, 0, 1 write 0, 1 and 2 to slots 0, 1 and 1, so
    // chosen ends at 2 and rows at {0, 2}. As chosen never exceeds i, the write stays inside the n
    // slots.
    for (std::size_t i = 0; i < n; ++i) {
        rows[chosen] = i;
        chosen += flags[i] != 0 ? 1 : 0;
    }
    rows.resize(chosen);
    appendRows(other, rows);
}

void Relation::appendRows(const Relation& other, const std::vector<std::size_t>& rows) {
    assert(other.attributes.size() == attributes.size());
    for (std::size_t k = 0; k < attributes.size() && k < other.attributes.size(); ++k) {
        attributes[k].cells().appendRows(other.attributes[k].cells(), rows);
    }
    assert(wholeTuples());
}

void Relation::appendTuple(const std::string_view* values) {
    assert(wholeTuples());
    const std::size_t tuples = tupleCount();
    std::size_t i = 0;
    try {
        for (; i < attributes.size(); ++i) {
            // appendInRoom is tried first; when it returns false the value goes through addCell,
            // and the handler below undoes the earlier attributes if that throws.
            if (!attributes[i].cells().appendInRoom(values[i])) {
                attributes[i].addCell(values[i]);
            }
        }
    } catch (...) {
        for (std::size_t k = 0; k < i; ++k) {
            attributes[k].cells().truncate(tuples);
        }
        throw;
    }
}
