#include "storage/Relation.h"

#include <algorithm>
#include <utility>

#include "storage/Console.h"

Relation::Relation(std::string name) : tableName(std::move(name)) {}

Relation::Relation(std::string name, std::vector<Attribute> list)
    : tableName(std::move(name)), attributes(std::move(list)) {}

void Relation::insertAttributes(const std::vector<Attribute>& more) {
    attributes.insert(attributes.end(), more.begin(), more.end());
}

std::vector<std::string> Relation::getTuple(std::size_t index) const {
    std::vector<std::string> tuple;
    tuple.reserve(attributes.size());
    for (const Attribute& a : attributes) {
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

Attribute& Relation::getAttributeByName(std::string_view name) {
    const std::size_t i = findAttribute(name);
    if (i != npos) {
        return attributes[i];
    }
    console::out() << "Failure to return: the requested attribute does not exist.";
    static Attribute detached;
    detached = Attribute();
    return detached;
}

void Relation::renameAttribute(std::string_view oldName, std::string newName) {
    const std::size_t i = findAttribute(oldName);
    if (i == npos) {
        console::out() << "Failure to return: the requested attribute does not exist.";
        return;
    }
    attributes[i].setName(std::move(newName));
}

std::size_t Relation::tupleCount() const {
    return attributes.empty() ? 0 : attributes.front().getSize();
}

void Relation::display() const {
    std::ostream& o = console::out();
    o << "--------------------------\n" << tableName << '\n';
    for (const Attribute& a : attributes) {
        a.display();
    }
    o << "--------------------------\n";
}

template <typename Values>
void Relation::appendValues(const Values& values) {
    if (values.size() != attributes.size()) {
        console::out() << "Failure to insert: the sizes do not match.";
        return;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        attributes[i].addCell(values[i]);
    }
}

void Relation::insertTuple(const std::vector<std::string>& values) {
    appendValues(values);
}

void Relation::insertTuple(const std::vector<std::string_view>& values) {
    appendValues(values);
}

void Relation::insertFromRelation(const Relation& other) {
    if (other.attributes.size() != attributes.size()) {
        console::out() << "Failure to insert: the sizes do not match.";
        return;
    }
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].getName() != other.attributes[i].getName()) {
            console::out() << "Failure to insert: the attributes do not match.";
            return;
        }
    }
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        attributes[i].cells().append(other.attributes[i].cells());
    }
}

void Relation::removeTuple(std::size_t index) {
    if (attributes.empty() || index >= tupleCount()) {
        console::line("Failure to delete: the requested index is out of bounds.");
        return;
    }
    for (Attribute& a : attributes) {
        a.removeCell(index);
    }
}

void Relation::removeFromTuple(std::size_t attributeIndex, std::size_t cellIndex) {
    if (attributeIndex >= attributes.size()) {
        console::line("Failure to delete: the requested index is out of bounds.");
        return;
    }
    attributes[attributeIndex].removeCell(cellIndex);
}

bool Relation::sameTuple(const Relation& a, std::size_t i, const Relation& b, std::size_t j) {
    for (std::size_t k = 0; k < a.attributes.size(); ++k) {
        if (a.attributes[k].cell(i) != b.attributes[k].cell(j)) {
            return false;
        }
    }
    return true;
}

void Relation::appendTupleFrom(const Relation& other, std::size_t i) {
    for (std::size_t k = 0; k < attributes.size(); ++k) {
        attributes[k].addCell(other.attributes[k].cell(i));
    }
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
    const std::size_t n = tupleCount();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n && i < keep.size(); ++i) {
        kept += keep[i] != 0 ? 1 : 0;
    }
    for (std::size_t k = 0; k < attributes.size(); ++k) {
        const CellColumn& from = attributes[k].cells();
        CellColumn& to = result.attributes[k].cells();
        to.reserve(kept, kept == n ? from.bytes() : from.bytes() / 2);
        const std::size_t cells = std::min(n, from.size());
        // Runs of kept tuples are copied in one piece.
        std::size_t i = 0;
        while (i < cells) {
            if (keep[i] == 0) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < cells && keep[j] != 0) {
                ++j;
            }
            to.appendRange(from, i, j);
            i = j;
        }
    }
    return result;
}
