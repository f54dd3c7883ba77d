/*
 * Decides which relations of a catalog a file already holds by comparing 64-bit fingerprints, not
 * by tracking changes. SavedRelations keeps a set of fingerprints taken at a save or around an
 * OPEN, and a relation whose current fingerprint is missing from it counts as unsaved. Two
 * catalogs are compared cell by cell instead, so a hash collision cannot hide a difference there.
 */
#include "app/Saved.h"

#include <algorithm>
#include <string_view>

#include "engine/DBEngine.h"
#include "storage/Blank.h"

namespace {

// FNV-1a over the bytes, each text preceded by its length so that texts cannot run together.
class Hasher {
  public:
    // Without the length, "ab" then "c" would hash like "a" then "bc"; with it the byte streams
    // start with 2 and 1.
    void add(std::string_view text) {
        addNumber(text.size());
        for (const char c : text) {
            addByte(static_cast<unsigned char>(c));
        }
    }
    void addNumber(std::uint64_t n) {
        // Lowest byte first, whatever the machine's byte order: 258 goes in as 2, 1 and six zeros.
        for (int i = 0; i < 8; ++i) {
            addByte(static_cast<unsigned char>(n >> (8 * i)));
        }
    }
    std::uint64_t value() const { return hash_; }

  private:
    void addByte(unsigned char byte) {
        hash_ ^= byte;
        hash_ *= 0x100000001b3ULL;
    }
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace

std::uint64_t fingerprint(const Relation& relation) {
    Hasher hasher;
    hasher.add(relation.getTableName());
    const std::vector<Attribute>& attributes = relation.attributeList();
    hasher.addNumber(attributes.size());
    for (const Attribute& a : attributes) {
        hasher.add(a.getName());
        hasher.add(a.typeLabel());
        hasher.addNumber(a.isKey() ? 1 : 0);
        hasher.addNumber(a.getSize());
        for (std::size_t i = 0; i < a.getSize(); ++i) {
            hasher.add(a.cell(i));
        }
    }
    return hasher.value();
}

bool sameRelation(const Relation& a, const Relation& b) {
    const std::vector<Attribute>& left = a.attributeList();
    const std::vector<Attribute>& right = b.attributeList();
    if (a.getTableName() != b.getTableName() || left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        const Attribute& x = left[i];
        const Attribute& y = right[i];
        // Equal sizes are settled here, so the loop below can index y by x's count.
        if (x.getName() != y.getName() || x.typeLabel() != y.typeLabel() ||
            x.isKey() != y.isKey() || x.getSize() != y.getSize()) {
            return false;
        }
        for (std::size_t t = 0; t < x.getSize(); ++t) {
            if (x.cell(t) != y.cell(t)) {
                return false;
            }
        }
    }
    return true;
}

std::string firstDifference(const DBEngine& expected, const DBEngine& actual) {
    const std::vector<Relation>& e = expected.catalog();
    const std::vector<Relation>& a = actual.catalog();
    for (std::size_t i = 0; i < e.size(); ++i) {
        // The bound is tested first, so a shorter `a` ends at the first relation it lacks and a[i]
        // is not read past its end.
        if (i >= a.size() || !sameRelation(e[i], a[i])) {
            return e[i].getTableName();
        }
    }
    // Reached only when all of `e` matched, so a[e.size()] is the first extra relation.
    return a.size() > e.size() ? a[e.size()].getTableName() : std::string();
}

std::vector<std::string> replayLines(const DBEngine& engine) {
    std::vector<std::string> lines;
    engine.getCommands().forEach([&](std::string_view entry) {
        std::string_view word = entry;
        // Blanks are skipped for the test alone; the entry is kept as logged.
        while (!word.empty() && isBlank(word.front())) {
            word.remove_prefix(1);
        }
        if (!CommandLog::startsWithWord(word, "OPEN")) {
            lines.emplace_back(entry);
        }
    });
    return lines;
}

void SavedRelations::holdAll(const DBEngine& engine) {
    held_.clear();
    for (const Relation& relation : engine.catalog()) {
        held_.insert(fingerprint(relation));
    }
}

void SavedRelations::beforeOpen(const DBEngine& engine) {
    beforeOpen_.clear();
    for (const Relation& relation : engine.catalog()) {
        beforeOpen_.insert(fingerprint(relation));
    }
}

void SavedRelations::afterOpen(const DBEngine& engine) {
    for (const Relation& relation : engine.catalog()) {
        const std::uint64_t f = fingerprint(relation);
        // A fingerprint seen before the OPEN is left as it was: an unsaved relation stays unsaved,
        // and a held one is still in held_, which is not cleared here.
        if (!beforeOpen_.contains(f)) {
            held_.insert(f);
        }
    }
    beforeOpen_.clear();
}

std::vector<std::string> SavedRelations::unsaved(const DBEngine& engine) const {
    std::vector<std::string> names;
    for (const Relation& relation : engine.catalog()) {
        // Each call hashes every cell again, so the cost grows with the data.
        if (!held_.contains(fingerprint(relation))) {
            names.push_back(relation.getTableName());
        }
    }
    return names;
}
