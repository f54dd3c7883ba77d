#include "engine/DBEngine.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <utility>

#include "engine/TupleMatch.h"
#include "storage/Files.h"
#include "storage/Interrupt.h"
#include "storage/Memory.h"
#include "storage/Messages.h"

void DBEngine::createTable(std::string name) {
    relations.emplace_back(std::move(name));
    added();
}

void DBEngine::createTable(std::string name, std::vector<Attribute> attributes) {
    relations.emplace_back(std::move(name), std::move(attributes));
    added();
}

void DBEngine::createTable(Relation relation) {
    relations.push_back(std::move(relation));
    added();
}

void DBEngine::replaceTable(Relation relation) {
    relations.reserve(relations.size() + 1);
    deleteRelation(relation.getTableName());
    createTable(std::move(relation));
}

void DBEngine::replaceLastCommand(std::string_view line, std::span<const std::string> lines) {
    if (!commands.dropLast() || lines.empty()) {
        return;
    }
    try {
        commands.append(lines.front());
    } catch (const std::bad_alloc&) {
        commands.append(line);
        throw;
    }
    // The log as it stood before the statement, to go back to should a later line not fit.
    CommandLog::Point before;
    try {
        before = commands.beforeLast();
    } catch (const std::bad_alloc&) {
        commands.dropLast();
        commands.append(line);
        throw;
    }
    try {
        for (const std::string& l : lines.subspan(1)) {
            commands.append(l);
        }
    } catch (const std::bad_alloc&) {
        commands.rewind(before);
        commands.append(line);
        throw;
    }
}

// Enters the relation just appended into the index and the running total. Room in every list
// is made before any of them changes, so that a failed allocation leaves the catalog as it was.
void DBEngine::added() {
    const std::size_t position = relations.size() - 1;
    try {
        if (nextOfName.capacity() < relations.size()) {
            const std::size_t capacity = std::max(relations.size(), 2 * nextOfName.capacity());
            nextOfName.reserve(capacity);
            counted.reserve(capacity);
            isLent.reserve(capacity);
            appendNoted.reserve(capacity);
        }
        if (keeping) {
            roomForChange();
        }
        const std::string& name = relations[position].getTableName();
        auto found = byName.find(std::string_view(name));
        if (found == byName.end()) {
            byName.emplace(name, NameEntry{position, position});
        } else {
            nextOfName[found->second.last] = position;
            found->second.last = position;
        }
    } catch (...) {
        relations.pop_back();
        throw;
    }
    ++version;
    nextOfName.push_back(none);
    counted.push_back(relations[position].footprint());
    isLent.push_back(0);
    footprintTotal += counted.back();
    // A relation that the replay creates goes whole when it is undone: its tuples need no note.
    appendNoted.push_back(keeping ? replayNumber : 0);
    if (keeping) {
        Change created;
        created.kind = Change::Kind::created;
        created.order = ++changeOrder;
        created.position = position;
        changes.push_back(std::move(created));
    }
}

void DBEngine::roomForChange() {
    if (changes.size() == changes.capacity()) {
        changes.reserve(2 * changes.capacity() + 4);
    }
}

void DBEngine::noteAppend(std::size_t position) {
    if (!keeping || appendNoted[position] == replayNumber) {
        return;
    }
    roomForChange();
    Change appended;
    appended.kind = Change::Kind::appended;
    appended.order = ++changeOrder;
    appended.position = position;
    appended.tuples = relations[position].tupleCount();
    changes.push_back(std::move(appended));
    appendNoted[position] = replayNumber;
}

std::size_t DBEngine::soleRelation(std::string_view name) const {
    const NameEntry* entry = entryOf(name);
    return entry == nullptr || entry->first != entry->last ? Relation::npos : entry->first;
}

const DBEngine::NameEntry* DBEngine::entryOf(std::string_view name) const {
    if (lastName != nullptr && *lastName == name) {
        return lastEntry;
    }
    const auto found = byName.find(name);
    if (found == byName.end()) {
        return nullptr;
    }
    // Entries stay where they are while others are added; a removal forgets the last name.
    lastName = &found->first;
    lastEntry = &found->second;
    return lastEntry;
}

template <typename F>
void DBEngine::forEachOfName(std::string_view name, F&& f) {
    const NameEntry* entry = entryOf(name);
    if (entry == nullptr) {
        return;
    }
    for (std::size_t p = entry->first; p != none; p = nextOfName[p]) {
        f(p);
    }
}

void DBEngine::lend(std::size_t position) {
    if (isLent[position] == 0) {
        lent.push_back(position);
        isLent[position] = 1;
    }
}

void DBEngine::settleLent() const {
    for (const std::size_t p : lent) {
        const std::size_t now = relations[p].footprint();
        footprintTotal = footprintTotal - counted[p] + now;
        counted[p] = now;
        isLent[p] = 0;
    }
    lent.clear();
}

template <typename Values>
Failure DBEngine::insertIntoEvery(std::string_view name, const Values& values) {
    // Room is made in every relation that takes the tuple before any takes it, so that a
    // failed allocation changes none of them. A relation alone under its name needs no such
    // pass: it takes back a tuple that fails part way itself.
    if (keeping) {
        forEachOfName(name, [&](std::size_t p) { noteAppend(p); });
    }
    const NameEntry* entry = entryOf(name);
    if (entry != nullptr && entry->first != entry->last) {
        forEachOfName(name, [&](std::size_t p) { relations[p].makeRoomForTuple(values); });
    }
    std::size_t refusals = 0;
    forEachOfName(name, [&](std::size_t p) {
        Relation& r = relations[p];
        const std::size_t before = r.footprint();
        if (!r.insertTuple(values)) {
            ++refusals;
            return;
        }
        const std::size_t after = r.footprint();
        footprintTotal += after - before;
        counted[p] += after - before;
    });
    return refusals == 0 ? Failure{}
                         : Failure::of(message::insertSizes, Fallback::nothingDone, refusals);
}

Failure DBEngine::insertValues(std::string_view name, const std::vector<std::string>& values) {
    return insertIntoEvery(name, values);
}

Failure DBEngine::insertValues(std::string_view name, const std::vector<std::string_view>& values) {
    return insertIntoEvery(name, values);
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
    settleLent();
    return footprintTotal + keptFootprint;
}

Failure DBEngine::insertTuples(std::string_view name, const Relation& tuples) {
    // Inserting tuple by tuple would have every relation of the wrong arity refuse each tuple
    // in turn; nothing else happens in between, so the refusals can be told after.
    const std::size_t count = tuples.tupleCount();
    std::size_t takers = 0;
    std::size_t refusals = 0;
    forEachOfName(name, [&](std::size_t p) {
        (relations[p].attributeCount() == tuples.attributeCount() ? takers : refusals) += 1;
    });
    memoryBudget.requireRoom(catalogFootprint(), saturatingProduct(takers, tuples.footprint()));
    if (keeping) {
        forEachOfName(name, [&](std::size_t p) { noteAppend(p); });
    }
    // A failed allocation takes back what every taker got, so that it changes no relation.
    std::vector<std::pair<std::size_t, std::size_t>> done;  // taker, its tuples before
    try {
        forEachOfName(name, [&](std::size_t p) {
            Relation& r = relations[p];
            if (r.attributeCount() != tuples.attributeCount()) {
                return;
            }
            done.reserve(takers);
            const std::size_t before = r.tupleCount();
            // All of the tuples or none: a taker that fails takes back its own part.
            r.appendTuplesOf(tuples);
            done.emplace_back(p, before);
        });
    } catch (...) {
        for (const auto& [p, before] : done) {
            relations[p].dropTuplesFrom(before);
        }
        throw;
    }
    for (const auto& [p, before] : done) {
        const std::size_t now = relations[p].footprint();
        footprintTotal = footprintTotal - counted[p] + now;
        counted[p] = now;
    }
    return refusals * count == 0
               ? Failure{}
               : Failure::of(message::insertSizes, Fallback::nothingDone, refusals * count);
}

void DBEngine::deleteRelation(std::string_view name) {
    const auto found = byName.find(name);
    if (found == byName.end()) {
        return;
    }
    lastName = nullptr;
    lastEntry = nullptr;
    ++version;
    settleLent();
    // The positions that go, in order; every later relation moves up by the number of them
    // before it.
    std::vector<std::size_t> gone;
    for (std::size_t p = found->second.first; p != none; p = nextOfName[p]) {
        gone.push_back(p);
    }
    // In a replay the relations are moved aside with their index entry, for undoWholeStatement.
    Change closed;
    if (keeping) {
        roomForChange();
        closed.closed.reserve(gone.size());
        closed.kind = Change::Kind::closed;
        closed.order = ++changeOrder;
        closed.entry.node = byName.extract(found);
    } else {
        byName.erase(found);
    }
    auto moved = [&](std::size_t p) {
        if (p == none) {
            return none;
        }
        const auto before = std::lower_bound(gone.begin(), gone.end(), p) - gone.begin();
        return p - static_cast<std::size_t>(before);
    };
    for (std::size_t p = 0; p < gone.front(); ++p) {
        nextOfName[p] = moved(nextOfName[p]);
    }
    std::size_t to = gone.front();
    std::size_t g = 0;
    for (std::size_t from = gone.front(); from < relations.size(); ++from) {
        if (g < gone.size() && gone[g] == from) {
            footprintTotal -= counted[from];
            if (keeping) {
                keptFootprint += counted[from];
                closed.closed.push_back(std::move(relations[from]));
            }
            ++g;
            continue;
        }
        if (to != from) {
            relations[to] = std::move(relations[from]);
        }
        nextOfName[to] = moved(nextOfName[from]);
        counted[to] = counted[from];
        isLent[to] = 0;
        appendNoted[to] = appendNoted[from];
        ++to;
    }
    // Shorter lists keep their room, which undoing the close takes again.
    relations.resize(to);
    nextOfName.resize(to);
    counted.resize(to);
    isLent.resize(to);
    appendNoted.resize(to);
    for (auto& [key, entry] : byName) {
        entry.first = moved(entry.first);
        entry.last = moved(entry.last);
    }
    if (keeping) {
        closed.gone = std::move(gone);
        changes.push_back(std::move(closed));
    }
}

Relation* DBEngine::findRelation(std::string_view name) {
    const NameEntry* entry = entryOf(name);
    if (entry == nullptr) {
        return nullptr;
    }
    lend(entry->first);
    return &relations[entry->first];
}

const Relation* DBEngine::findRelation(std::string_view name) const {
    const NameEntry* entry = entryOf(name);
    return entry == nullptr ? nullptr : &relations[entry->first];
}

const Relation& DBEngine::getTableFromName(std::string_view name, Failure* failure) const {
    if (const Relation* r = findRelation(name)) {
        return *r;
    }
    if (failure != nullptr) {
        *failure = Failure::of(message::relationNotFound,
                               relations.empty() ? Fallback::emptyTemp : Fallback::firstRelation);
    }
    return relations.empty() ? missing : relations.front();
}

void DBEngine::undoStatement(StatementMark mark, bool dropLine) {
    assert(mark.renamings <= renamings.size() && mark.commands <= commands.size());
    // Latest first, so that a relation renamed twice gets its first names back. The names are
    // moved back, not copied, so that this works when memory has run out. The renames kept
    // after a replay are those of its lines, which the outermost statement leaves (it has none
    // of its own once its replay has ended).
    while (renamings.size() > mark.renamings && !(keeping && replaying.empty())) {
        Renaming& last = renamings.back();
        assert(last.position < relations.size());
        if (last.position < relations.size()) {
            relations[last.position].takeAttributeNames(last.names);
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

namespace {

// The lines of the command log that SAVE leaves out of a database file: those of SAVE, SHOW,
// OPEN and CLOSE statements.
bool isSkippedBySave(std::string_view entry) {
    constexpr std::string_view words[] = {"SAVE", "SHOW", "OPEN", "CLOSE"};
    return std::any_of(std::begin(words), std::end(words), [&](std::string_view word) {
        return CommandLog::startsWithWord(entry, word);
    });
}

}  // namespace

bool DBEngine::save(const std::string& name) const {
    // The last entry is the SAVE statement itself, logged before it runs.
    const std::size_t last = commands.size() == 0 ? 0 : commands.size() - 1;
    ReplacementFile file(name + ".txt", &fileRoot);
    bool ok = file.isOpen();
    std::size_t i = 0;
    commands.forEach([&](std::string_view entry) {
        if (i++ < last && ok && !isSkippedBySave(entry)) {
            ok = file.writeLine(entry);
        }
    });
    return ok && file.commit();
}

void DBEngine::endStatement(StatementMark mark) {
    // Inside a replay the renames of a line are kept for undoWholeStatement of the outermost
    // statement, which forgets them with the rest.
    if (!replaying.empty()) {
        return;
    }
    renamings.resize(mark.renamings);
    if (keeping) {
        endKeeping();
    }
}

void DBEngine::endKeeping() {
    // The relations closed go now, with the room that their notes took.
    std::vector<Change>().swap(changes);
    logBefore = CommandLog::Point{};
    keptFootprint = 0;
    keeping = false;
}

void DBEngine::undoWholeStatement(StatementMark mark) {
    if (!keeping) {
        undoStatement(mark, true);
        return;
    }
    settleLent();
    lastName = nullptr;
    lastEntry = nullptr;
    // Latest first across the renames and the other changes, so that each is undone with the
    // catalog as it was right after it.
    while (renamings.size() > mark.renamings || !changes.empty()) {
        if (changes.empty() ||
            (renamings.size() > mark.renamings && renamings.back().order > changes.back().order)) {
            Renaming& last = renamings.back();
            assert(last.position < relations.size());
            if (last.position < relations.size()) {
                relations[last.position].takeAttributeNames(last.names);
            }
            renamings.pop_back();
        } else {
            undoChange(changes.back());
            changes.pop_back();
        }
    }
    footprintTotal = 0;
    for (std::size_t p = 0; p < relations.size(); ++p) {
        counted[p] = relations[p].footprint();
        footprintTotal += counted[p];
        isLent[p] = 0;
    }
    keptFootprint = 0;
    // The statement's own line goes with every line it replayed.
    commands.rewind(logBefore);
    endKeeping();
}

void DBEngine::undoChange(Change& change) {
    switch (change.kind) {
        case Change::Kind::appended:
            assert(change.position < relations.size());
            if (change.position < relations.size()) {
                relations[change.position].dropTuplesFrom(change.tuples);
            }
            return;
        case Change::Kind::created:
            undoCreate(change.position);
            return;
        case Change::Kind::closed:
            undoClose(change);
            return;
    }
}

void DBEngine::undoCreate([[maybe_unused]] std::size_t position) {
    // The last relation of the catalog, and the last of its name.
    assert(position + 1 == relations.size());
    const std::size_t last = relations.size() - 1;
    const auto found = byName.find(std::string_view(relations.back().getTableName()));
    if (found != byName.end()) {
        if (found->second.first == last) {
            byName.erase(found);
        } else {
            std::size_t p = found->second.first;
            while (nextOfName[p] != last) {
                p = nextOfName[p];
            }
            nextOfName[p] = none;
            found->second.last = p;
        }
    }
    ++version;
    relations.pop_back();
    nextOfName.pop_back();
    counted.pop_back();
    isLent.pop_back();
    appendNoted.pop_back();
}

void DBEngine::undoClose(Change& change) {
    // The relations go back to their places, every other one moving down past those before
    // it, which the lists have room for (they were that long when the relations went).
    const std::vector<std::size_t>& gone = change.gone;
    const auto widened = [&](std::size_t p) {
        if (p == none) {
            return none;
        }
        for (const std::size_t g : gone) {
            if (g > p) {
                break;
            }
            ++p;
        }
        return p;
    };
    ++version;
    const std::size_t remaining = relations.size();
    const std::size_t total = remaining + gone.size();
    relations.resize(total);
    nextOfName.resize(total);
    counted.resize(total);
    isLent.resize(total);
    appendNoted.resize(total);
    std::size_t g = gone.size();
    std::size_t from = remaining;
    for (std::size_t to = total; to-- > 0;) {
        if (g > 0 && gone[g - 1] == to) {
            relations[to] = std::move(change.closed[g - 1]);
            nextOfName[to] = g < gone.size() ? gone[g] : none;
            appendNoted[to] = 0;
            --g;
            continue;
        }
        --from;
        if (from != to) {
            relations[to] = std::move(relations[from]);
        }
        nextOfName[to] = widened(nextOfName[from]);
        appendNoted[to] = appendNoted[from];
    }
    for (auto& [key, entry] : byName) {
        entry.first = widened(entry.first);
        entry.last = widened(entry.last);
    }
    // The entry keeps the positions the relations had.
    byName.insert(std::move(change.entry.node));
}

void DBEngine::beginReplay(FileId file) {
    if (replaying.empty() && !keeping) {
        logBefore = commands.beforeLast();
        keeping = true;
        ++replayNumber;
    }
    replaying.push_back(file);
}

void DBEngine::endReplay() {
    assert(!replaying.empty());
    replaying.pop_back();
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
    memoryBudget.requireRoom(catalogFootprint(), bytes);
    std::vector<Attribute> columns;
    columns.reserve(chosen.size());
    for (const Attribute* a : chosen) {
        columns.push_back(*a);
    }
    return Relation(relation.getTableName() + " Projection", std::move(columns));
}

Relation DBEngine::rename(const std::vector<std::string>& names, Relation& relation,
                          Failure* failure) {
    if (relation.attributeCount() != names.size()) {
        if (failure != nullptr) {
            *failure = Failure::of(message::renameCount, Fallback::emptyTemp);
        }
        return Relation("TEMP");
    }
    // The renaming is done on the copy that is given back, and only then are its names moved
    // into the relation itself, which cannot fail; so a failed allocation renames nothing.
    std::vector<std::string> oldNames = relation.getAttributeNames();
    Relation copy = relation;
    // Intended: each step renames the first attribute that still holds the old name of its
    // position, so rename ( b c ) of attributes a b gives c b. Some attribute still holds it at
    // every step, so renameAttribute never fails here.
    for (std::size_t i = 0; i < names.size(); ++i) {
        copy.renameAttribute(oldNames[i], names[i]);
    }
    std::vector<std::string> newNames = copy.getAttributeNames();
    // A relation of the catalog keeps its names for undoStatement; a result being built needs
    // none kept.
    const std::less<const Relation*> before;
    if (!relations.empty() && !before(&relation, relations.data()) &&
        before(&relation, relations.data() + relations.size())) {
        renamings.push_back(Renaming{static_cast<std::size_t>(&relation - relations.data()),
                                     std::move(oldNames), ++changeOrder});
    }
    relation.takeAttributeNames(newNames);
    return copy;
}

Relation DBEngine::setUnion(const Relation& first, const Relation& second, Failure* failure) const {
    if (!unionCompatible(first, second)) {
        if (failure != nullptr) {
            *failure = Failure::of(message::unionIncompatible, Fallback::leftOperand);
        }
        return first;
    }
    // The result shares the cells of first and adds at most those of second; matching takes
    // a slot of 8 bytes, and half as many again, for each tuple of second (counted for both).
    memoryBudget.requireRoom(catalogFootprint(),
                             second.footprint() + 12 * (first.tupleCount() + second.tupleCount()));
    Relation result = first;
    result.setTableName("TEMP");
    if (result.attributeCount() == 0) {
        return result;
    }
    // The result holds first's tuples, repetitions included, then each tuple of second that
    // it does not hold yet.
    result.appendTuplesFrom(second, newTuples(first, second, hashing, stop));
    return result;
}

Relation DBEngine::setDiff(const Relation& first, const Relation& second, Failure* failure) const {
    if (!unionCompatible(first, second)) {
        if (failure != nullptr) {
            *failure = Failure::of(message::diffIncompatible, Fallback::leftOperand);
        }
        return first;
    }
    if (first.attributeCount() == 0 || second.tupleCount() == 0) {
        Relation result = first;
        result.setTableName("TEMP");
        return result;
    }
    memoryBudget.requireRoom(catalogFootprint(),
                             first.footprint() + 12 * second.tupleCount() + first.tupleCount());
    // Every tuple of first that second holds goes, with all its repetitions.
    std::vector<char> keep = occursIn(first, second, hashing, stop);
    for (char& k : keep) {
        k = k != 0 ? 0 : 1;
    }
    Relation result = first.keepTuples(keep);
    result.setTableName("TEMP");
    return result;
}

Relation DBEngine::crossProduct(const Relation& first, const Relation& second) const {
    std::vector<Attribute> columns = first.emptyCopy().getAttributes();
    const std::size_t leftCount = columns.size();
    const Relation right = second.emptyCopy();
    columns.insert(columns.end(), right.attributeList().begin(), right.attributeList().end());
    const std::size_t n1 = first.tupleCount();
    const std::size_t n2 = second.tupleCount();
    if (n1 == 0 || n2 == 0) {
        return Relation("TEMP", std::move(columns));
    }
    const std::size_t bytes =
        saturatingProduct(n2, first.footprint()) + saturatingProduct(n1, second.footprint());
    memoryBudget.requireRoom(catalogFootprint(), bytes < saturatingProduct(n2, first.footprint())
                                                     ? static_cast<std::size_t>(-1)
                                                     : bytes);
    // The budget has room for n1 * n2 tuples, so the count fits in a size.
    assert(saturatingProduct(n1, n2) != static_cast<std::size_t>(-1));
    // The columns are filled before they make up the result, each with n1 * n2 cells.
    for (std::size_t k = 0; k < leftCount; ++k) {
        columns[k].cells().appendEachRepeated(first.attributeList()[k].cells(), n2, stop);
    }
    for (std::size_t k = 0; k < second.attributeCount(); ++k) {
        const CellColumn& from = second.attributeList()[k].cells();
        CellColumn& to = columns[leftCount + k].cells();
        to.makeRoom(n1 * n2, from.bytes() * n1);
        stop.check();
        to.appendRepeated(from, n1);
    }
    return Relation("TEMP", std::move(columns));
}
