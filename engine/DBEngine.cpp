#include "engine/DBEngine.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include "engine/Condition.h"
#include "engine/TupleSet.h"
#include "storage/Console.h"
#include "storage/Files.h"
#include "storage/Memory.h"

void DBEngine::createTable(std::string name) {
    relations.emplace_back(std::move(name));
    ++relationCount;
}

void DBEngine::createTable(std::string name, std::vector<Attribute> attributes) {
    relations.emplace_back(std::move(name), std::move(attributes));
    ++relationCount;
}

void DBEngine::createTable(Relation relation) {
    relations.push_back(std::move(relation));
    ++relationCount;
}

namespace {

// Room is made in every relation that takes the tuple before any takes it, so that a failed
// allocation changes none of them.
template <typename Values>
void insertIntoEvery(std::vector<Relation>& relations, std::string_view name,
                     const Values& values) {
    for (Relation& r : relations) {
        if (r.getTableName() == name && r.getSize() == values.size()) {
            for (std::size_t k = 0; k < values.size(); ++k) {
                r.attributeAt(k).cells().makeRoom(1, std::string_view(values[k]).size());
            }
        }
    }
    for (Relation& r : relations) {
        if (r.getTableName() == name) {
            r.insertTuple(values);
        }
    }
}

}  // namespace

void DBEngine::insertValues(std::string_view name, const std::vector<std::string>& values) {
    insertIntoEvery(relations, name, values);
}

void DBEngine::insertValues(std::string_view name, const std::vector<std::string_view>& values) {
    insertIntoEvery(relations, name, values);
}

namespace {

// a * b, or the largest size when that does not fit.
std::size_t saturatingProduct(std::size_t a, std::size_t b) {
    std::size_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        return static_cast<std::size_t>(-1);
    }
    return result;
}

}  // namespace

std::size_t DBEngine::catalogFootprint() const {
    std::size_t total = 0;
    for (const Relation& r : relations) {
        total += r.footprint();
    }
    return total;
}

void DBEngine::insertTuples(std::string_view name, const Relation& tuples) {
    // Inserting tuple by tuple would have every relation of the wrong arity print the sizes
    // message once per tuple; nothing else prints in between, so the messages can come after.
    const std::size_t count = tuples.tupleCount();
    std::size_t takers = 0;
    for (const Relation& r : relations) {
        takers += r.getTableName() == name && r.getSize() == tuples.getSize() ? 1 : 0;
    }
    memory::reserve(catalogFootprint(), saturatingProduct(takers, tuples.footprint()));
    // Room is made in every taker first, so that a failed allocation changes no relation.
    for (Relation& r : relations) {
        if (r.getTableName() == name && r.getSize() == tuples.getSize()) {
            for (std::size_t k = 0; k < r.getSize(); ++k) {
                r.attributeAt(k).cells().makeRoom(count, tuples.attributeList()[k].cells().bytes());
            }
        }
    }
    std::size_t refusals = 0;
    for (Relation& r : relations) {
        if (r.getTableName() != name) {
            continue;
        }
        if (r.getSize() != tuples.getSize()) {
            ++refusals;
            continue;
        }
        for (std::size_t k = 0; k < r.getSize(); ++k) {
            r.attributeAt(k).cells().appendRange(tuples.attributeList()[k].cells(), 0, count);
        }
    }
    std::ostream& o = console::out();
    for (std::size_t i = 0; i < refusals * count; ++i) {
        o << "Failure to insert: the sizes do not match.";
    }
}

void DBEngine::deleteRelation(std::string_view name) {
    std::erase_if(relations, [&](const Relation& r) { return r.getTableName() == name; });
}

Relation* DBEngine::findRelation(std::string_view name) {
    for (Relation& r : relations) {
        if (r.getTableName() == name) {
            return &r;
        }
    }
    return nullptr;
}

const Relation* DBEngine::findRelation(std::string_view name) const {
    for (const Relation& r : relations) {
        if (r.getTableName() == name) {
            return &r;
        }
    }
    return nullptr;
}

Relation& DBEngine::getTableFromName(std::string_view name) {
    if (Relation* r = findRelation(name)) {
        return *r;
    }
    console::out() << "FAILURE TO FIND: could not locate a Relation with this name.";
    if (!relations.empty()) {
        return relations.front();
    }
    detached = Relation("TEMP");
    return detached;
}

void DBEngine::undoStatement(StatementMark mark, bool dropLine) {
    // Latest first, so that a relation renamed twice gets its first names back. The names are
    // moved back, not copied, so that this works when memory has run out.
    while (renamings.size() > mark.renamings) {
        Renaming& last = renamings.back();
        if (last.position < relations.size()) {
            Relation& r = relations[last.position];
            for (std::size_t k = 0; k < r.getSize() && k < last.names.size(); ++k) {
                r.attributeAt(k).setName(std::move(last.names[k]));
            }
        }
        renamings.pop_back();
    }
    // Only the statement's own line, never one of a file that it replayed.
    if (dropLine && commands.size() == mark.commands + 1) {
        commands.dropLast();
    }
}

// ---------------------------------------------------------------------------------------------
// Database files

bool isSkippedBySave(std::string_view entry) {
    for (std::string_view word : {"SAVE", "SHOW", "OPEN", "CLOSE"}) {
        if (entry.substr(0, word.size()) != word) {
            continue;
        }
        if (entry.size() == word.size()) {
            return true;
        }
        switch (entry[word.size()]) {
            case ' ':
            case '\t':
            case '\v':
            case '\f':
            case '\r':
            case '\n':
                return true;
            default:
                break;
        }
    }
    return false;
}

bool DBEngine::save() const {
    ReplacementFile file("savefile.txt");
    bool ok = file.isOpen();
    commands.forEach([&](std::string_view entry) { ok = ok && file.writeLine(entry); });
    return ok && file.commit();
}

bool DBEngine::save(const std::string& name) const {
    // The last entry is the SAVE statement itself.
    const std::size_t last = commands.size() == 0 ? 0 : commands.size() - 1;
    ReplacementFile file(name + ".txt");
    bool ok = file.isOpen();
    std::size_t i = 0;
    commands.forEach([&](std::string_view entry) {
        if (i++ < last && ok && !isSkippedBySave(entry)) {
            ok = file.writeLine(entry);
        }
    });
    return ok && file.commit();
}

bool DBEngine::isReplaying(FileId file) const {
    return std::find(replaying.begin(), replaying.end(), file) != replaying.end();
}

// ---------------------------------------------------------------------------------------------
// Relational operators

namespace {

bool unionCompatible(const Relation& a, const Relation& b) {
    const auto& x = a.attributeList();
    const auto& y = b.attributeList();
    if (x.size() != y.size()) {
        return false;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].getName() != y[i].getName()) {
            return false;
        }
    }
    return true;
}

}  // namespace

Relation DBEngine::selection(std::string_view attributeName, std::string_view value,
                             const Relation& relation) const {
    return equality(attributeName, value, relation);
}

Relation DBEngine::projection(const std::vector<std::string>& names,
                              const Relation& relation) const {
    std::vector<const Attribute*> chosen;
    std::size_t bytes = 0;
    for (const std::string& name : names) {
        for (const Attribute& a : relation.attributeList()) {
            if (a.getName() == name) {
                chosen.push_back(&a);
                bytes += a.cells().footprint();
            }
        }
    }
    memory::reserve(catalogFootprint(), bytes);
    std::vector<Attribute> columns;
    columns.reserve(chosen.size());
    for (const Attribute* a : chosen) {
        columns.push_back(*a);
    }
    return Relation(relation.getTableName() + " Projection", std::move(columns));
}

Relation DBEngine::rename(const std::vector<std::string>& names, Relation& relation) {
    if (relation.getSize() != names.size()) {
        console::out() << "FAILURE TO RENAME: number of attributes do not match.\n";
        console::endRun(1);
    }
    // The renaming is done on the copy that is given back, and only then are its names moved
    // into the relation itself, which cannot fail; so a failed allocation renames nothing.
    std::vector<std::string> oldNames = relation.getAttributeNames();
    Relation copy = relation;
    for (std::size_t i = 0; i < names.size(); ++i) {
        copy.renameAttribute(oldNames[i], names[i]);
    }
    std::vector<std::string> newNames = copy.getAttributeNames();
    // A relation of the catalog keeps its names for undoStatement; a result being built needs
    // none kept.
    const std::less<const Relation*> before;
    if (!relations.empty() && !before(&relation, relations.data()) &&
        before(&relation, relations.data() + relations.size())) {
        renamings.push_back(
            Renaming{static_cast<std::size_t>(&relation - relations.data()), std::move(oldNames)});
    }
    for (std::size_t k = 0; k < newNames.size(); ++k) {
        relation.attributeAt(k).setName(std::move(newNames[k]));
    }
    return copy;
}

Relation DBEngine::setUnion(const Relation& first, const Relation& second) const {
    if (!unionCompatible(first, second)) {
        console::out() << "Failure to union: the relations are not union-compatible.\n"
                          "returning the first relation.\n";
        return first;
    }
    // The result, and the copies that matching makes, each take about the room of both operands.
    memory::reserve(catalogFootprint(), 2 * (first.footprint() + second.footprint()));
    Relation result = first;
    result.setTableName("TEMP");
    if (result.getSize() == 0) {
        return result;
    }
    // The result holds first's tuples, repetitions included, then each tuple of second that
    // it does not hold yet.
    result.appendTuplesFrom(second, newTuples(first, second));
    return result;
}

Relation DBEngine::setDiff(const Relation& first, const Relation& second) const {
    if (!unionCompatible(first, second)) {
        console::out() << "Failure to diff: the relations are not union-compatible.\n"
                          "returning the first relation.\n";
        return first;
    }
    if (first.getSize() == 0 || second.tupleCount() == 0) {
        Relation result = first;
        result.setTableName("TEMP");
        return result;
    }
    memory::reserve(catalogFootprint(), 2 * (first.footprint() + second.footprint()));
    // Every tuple of first that second holds goes, with all its repetitions.
    std::vector<char> keep = occursIn(first, second);
    for (char& k : keep) {
        k = k != 0 ? 0 : 1;
    }
    Relation result = first.keepTuples(keep);
    result.setTableName("TEMP");
    return result;
}

Relation DBEngine::crossProduct(const Relation& first, const Relation& second) const {
    Relation left = first.emptyCopy();
    Relation right = second.emptyCopy();
    std::vector<Attribute> columns = left.getAttributes();
    for (const Attribute& a : right.attributeList()) {
        columns.push_back(a);
    }
    Relation result("TEMP", std::move(columns));
    const std::size_t n1 = first.tupleCount();
    const std::size_t n2 = second.tupleCount();
    if (n1 == 0 || n2 == 0) {
        return result;
    }
    const std::size_t bytes =
        saturatingProduct(n2, first.footprint()) + saturatingProduct(n1, second.footprint());
    memory::reserve(catalogFootprint(), bytes < saturatingProduct(n2, first.footprint())
                                            ? static_cast<std::size_t>(-1)
                                            : bytes);
    const std::size_t leftCount = first.getSize();
    for (std::size_t k = 0; k < leftCount; ++k) {
        const CellColumn& from = first.attributeList()[k].cells();
        CellColumn& to = result.attributeAt(k).cells();
        to.reserve(n1 * n2, from.bytes() * n2);
        for (std::size_t i = 0; i < n1; ++i) {
            const std::string_view cell = from[i];
            for (std::size_t j = 0; j < n2; ++j) {
                to.push_back(cell);
            }
        }
    }
    for (std::size_t k = 0; k < second.getSize(); ++k) {
        const CellColumn& from = second.attributeList()[k].cells();
        CellColumn& to = result.attributeAt(leftCount + k).cells();
        to.reserve(n1 * n2, from.bytes() * n1);
        to.appendRepeated(from, n1);
    }
    return result;
}
