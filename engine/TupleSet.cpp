#include "engine/TupleSet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "storage/LengthPrefix.h"

namespace {

std::uint64_t load64(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

__extension__ typedef unsigned __int128 Wide;

// The 128-bit product of two words, folded to one word.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A fast hash of a text, good enough to spread texts over groups and slots.
std::uint64_t hashText(std::string_view text) {
    constexpr std::uint64_t k0 = 0xa0761d6478bd642fULL;
    constexpr std::uint64_t k1 = 0xe7037ed1a0b428dbULL;
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t h = k0 ^ (n * k1);
    while (n > 16) {
        h = mix(load64(p) ^ k1, load64(p + 8) ^ h);
        p += 16;
        n -= 16;
    }
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n >= 4) {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, p + n - 4, 4);
        a = x;
        b = y;
    } else if (n > 0) {
        a = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
            (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
            static_cast<unsigned char>(p[n - 1]);
    }
    return mix(a ^ k1, b ^ h);
}

// The tuples to match: all tuples of a relation, or those at the given positions, in order.
struct TupleList {
    const Relation& relation;
    const std::vector<std::size_t>* rows = nullptr;

    std::size_t size() const { return rows != nullptr ? rows->size() : relation.tupleCount(); }
    std::size_t row(std::size_t k) const { return rows != nullptr ? (*rows)[k] : k; }
};

std::vector<std::uint64_t> tupleHashes(const TupleList& list) {
    const std::size_t n = list.size();
    std::vector<std::uint64_t> result(n, 0x9e3779b97f4a7c15ULL);
    for (const Attribute& a : list.relation.attributeList()) {
        const CellColumn& cells = a.cells();
        for (std::size_t k = 0; k < n; ++k) {
            result[k] = mix(result[k] ^ hashText(cells[list.row(k)]), 0xff51afd7ed558ccdULL);
        }
    }
    return result;
}

// The tuples of one relation, copied and grouped by the top bits of their hash. Each tuple is
// stored as its cells, each cell as its length (7 bits a byte) and its text, so two stored
// tuples are equal exactly when their bytes are.
struct Entry {
    std::uint64_t hash;
    std::uint64_t offset;  // where the tuple's bytes begin
    std::uint32_t size;    // how many bytes they take, or 0xffffffff for a size of its own
    std::uint32_t row;     // the tuple's index in its relation
};

struct Groups {
    int bits = 0;
    std::vector<std::size_t> start;       // the first entry of each group, and the entry count
    std::unique_ptr<Entry[]> entries;     // in group order
    std::vector<std::size_t> largeSizes;  // sizes of 4 GiB and more, by entry, when there are any
    std::unique_ptr<char[]> bytes;

    std::string_view tuple(std::size_t e) const {
        const Entry& entry = entries[e];
        const std::size_t size = entry.size != 0xffffffffU ? entry.size : largeSizes[e];
        return std::string_view(bytes.get() + entry.offset, size);
    }
};

std::size_t groupOf(std::uint64_t hash, int bits) {
    return bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits));
}

// Enough groups that one group's table and tuples stay within a processor cache.
int groupBits(std::size_t tuples) {
    int bits = 0;
    while (bits < 12 && (tuples >> bits) > 8192) {
        ++bits;
    }
    return bits;
}

Groups group(const TupleList& list, const std::vector<std::uint64_t>& hashes, int bits) {
    const std::size_t n = hashes.size();
    if (n >= (std::size_t{1} << 31)) {
        throw std::bad_alloc();
    }
    Groups g;
    g.bits = bits;
    const std::size_t groups = std::size_t{1} << bits;

    std::vector<std::size_t> size(n, 0);
    for (const Attribute& a : list.relation.attributeList()) {
        const CellColumn& cells = a.cells();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t length = cells[list.row(i)].size();
            size[i] += lengthPrefix::size(length) + length;
        }
    }
    std::vector<std::size_t> entryCursor(groups + 1, 0);
    std::vector<std::size_t> byteCursor(groups + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = groupOf(hashes[i], bits);
        ++entryCursor[p + 1];
        byteCursor[p + 1] += size[i];
    }
    for (std::size_t p = 0; p < groups; ++p) {
        entryCursor[p + 1] += entryCursor[p];
        byteCursor[p + 1] += byteCursor[p];
    }
    g.start = entryCursor;
    // Every entry and byte is written below, so neither is cleared first.
    g.entries.reset(new Entry[n]);
    g.bytes.reset(new char[byteCursor[groups] + 1]);

    const std::vector<Attribute>& attributes = list.relation.attributeList();
    char* out = g.bytes.get();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = groupOf(hashes[i], bits);
        const std::size_t e = entryCursor[p]++;
        std::size_t at = byteCursor[p];
        const bool large = size[i] >= 0xffffffffU;
        g.entries[e] =
            Entry{hashes[i], at, large ? 0xffffffffU : static_cast<std::uint32_t>(size[i]),
                  static_cast<std::uint32_t>(i)};
        if (large) {
            if (g.largeSizes.empty()) {
                g.largeSizes.resize(n, 0);
            }
            g.largeSizes[e] = size[i];
        }
        byteCursor[p] += size[i];
        for (const Attribute& a : attributes) {
            const std::string_view cell = a.cell(list.row(i));
            at += lengthPrefix::write(out + at, cell.size());
            std::memcpy(out + at, cell.data(), cell.size());
            at += cell.size();
        }
    }
    return g;
}

// An open-addressing table over the entries of one group of two Groups (side 0 and side 1),
// holding each distinct tuple once.
class GroupTable {
  public:
    GroupTable(const Groups& side0, const Groups& side1) : sides_{&side0, &side1} {}

    void reset(std::size_t entries) {
        std::size_t capacity = 16;
        while (capacity < entries * 2) {
            capacity *= 2;
        }
        if (slots_.size() < capacity) {
            slots_.resize(capacity);
        }
        std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(capacity), 0);
        mask_ = capacity - 1;
    }

    // Looks for the tuple of entry e of a side; adds it when `add` is set and it is not there.
    // Tells whether it was there.
    bool find(int side, std::size_t e, bool add) {
        const Groups& g = *sides_[side];
        const std::uint64_t hash = g.entries[e].hash;
        const std::string_view tuple = g.tuple(e);
        for (std::size_t s = hash & mask_;; s = (s + 1) & mask_) {
            const std::uint32_t slot = slots_[s];
            if (slot == 0) {
                if (add) {
                    slots_[s] =
                        static_cast<std::uint32_t>(((e << 1) | static_cast<std::size_t>(side)) + 1);
                }
                return false;
            }
            const Groups& other = *sides_[(slot - 1) & 1];
            const std::size_t entry = (slot - 1) >> 1;
            if (other.entries[entry].hash == hash && other.tuple(entry) == tuple) {
                return true;
            }
        }
    }

  private:
    const Groups* sides_[2];
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

namespace {

std::vector<char> occursIn(const TupleList& probe, const TupleList& build) {
    const std::vector<std::uint64_t> probeHashes = tupleHashes(probe);
    const std::vector<std::uint64_t> buildHashes = tupleHashes(build);
    const int bits = groupBits(probeHashes.size() + buildHashes.size());
    const Groups probed = group(probe, probeHashes, bits);
    const Groups built = group(build, buildHashes, bits);
    std::vector<char> found(probeHashes.size(), 0);
    GroupTable table(probed, built);
    for (std::size_t p = 0; p + 1 < built.start.size(); ++p) {
        table.reset(built.start[p + 1] - built.start[p]);
        for (std::size_t e = built.start[p]; e < built.start[p + 1]; ++e) {
            table.find(1, e, true);
        }
        for (std::size_t e = probed.start[p]; e < probed.start[p + 1]; ++e) {
            found[probed.entries[e].row] = table.find(0, e, false) ? 1 : 0;
        }
    }
    return found;
}

std::vector<char> newTuples(const TupleList& first, const TupleList& second) {
    const std::vector<std::uint64_t> firstHashes = tupleHashes(first);
    const std::vector<std::uint64_t> secondHashes = tupleHashes(second);
    const int bits = groupBits(firstHashes.size() + secondHashes.size());
    const Groups firsts = group(first, firstHashes, bits);
    const Groups seconds = group(second, secondHashes, bits);
    std::vector<char> fresh(secondHashes.size(), 0);
    GroupTable table(firsts, seconds);
    for (std::size_t p = 0; p + 1 < firsts.start.size(); ++p) {
        table.reset(firsts.start[p + 1] - firsts.start[p] + seconds.start[p + 1] -
                    seconds.start[p]);
        for (std::size_t e = firsts.start[p]; e < firsts.start[p + 1]; ++e) {
            table.find(0, e, true);
        }
        // Within a group, the tuples of second keep their order, so of equal ones the
        // earliest is the one found new.
        for (std::size_t e = seconds.start[p]; e < seconds.start[p + 1]; ++e) {
            fresh[seconds.entries[e].row] = table.find(1, e, true) ? 0 : 1;
        }
    }
    return fresh;
}

}  // namespace

std::vector<char> occursIn(const Relation& probe, const Relation& build) {
    return occursIn(TupleList{probe}, TupleList{build});
}

std::vector<char> newTuples(const Relation& first, const Relation& second) {
    return newTuples(TupleList{first}, TupleList{second});
}

std::vector<char> newTuples(const Relation& relation, const std::vector<std::size_t>& first,
                            const std::vector<std::size_t>& second) {
    std::vector<char> fresh(second.size(), 0);
    if (second.empty()) {
        return fresh;
    }
    // A tuple at a position that first holds is equal to a tuple of first; only the others are
    // compared by value. The lists are mostly in ascending order, so the cells are read nearly
    // in order and need no copies.
    std::vector<char> inFirst(relation.tupleCount(), 0);
    for (const std::size_t row : first) {
        inFirst[row] = 1;
    }
    auto hashOf = [&](std::size_t row) {
        std::uint64_t hash = 0x9e3779b97f4a7c15ULL;
        for (const Attribute& a : relation.attributeList()) {
            hash = mix(hash ^ hashText(a.cell(row)), 0xff51afd7ed558ccdULL);
        }
        return hash;
    };
    // The tuples to look up: first's, then second's that first does not hold by position.
    std::vector<std::size_t> rows;
    std::vector<std::size_t> from;  // for each of second's, its index in second
    rows.reserve(first.size() + second.size());
    rows.insert(rows.end(), first.begin(), first.end());
    for (std::size_t k = 0; k < second.size(); ++k) {
        if (inFirst[second[k]] == 0) {
            rows.push_back(second[k]);
            from.push_back(k);
        }
    }
    std::vector<std::uint64_t> hashes(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        hashes[k] = hashOf(rows[k]);
    }
    // A slot holds the top 24 bits of a hash and the position + 1 below them; 0 marks a free
    // slot. Small slots keep the table within the caches for as long as possible.
    constexpr int positionBits = 40;
    if (relation.tupleCount() >= (std::uint64_t{1} << positionBits) - 1) {
        throw std::bad_alloc();
    }
    std::size_t capacity = 16;
    while (capacity < rows.size() + rows.size() / 2) {
        capacity *= 2;
    }
    std::vector<std::uint64_t> slots(capacity, 0);
    const std::size_t mask = capacity - 1;
    constexpr std::size_t ahead = 16;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (k + ahead < rows.size()) {
            __builtin_prefetch(&slots[hashes[k + ahead] & mask]);
        }
        const std::uint64_t hash = hashes[k];
        const std::uint64_t tag = hash >> positionBits;
        const std::size_t row = rows[k];
        bool added = false;
        for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
            const std::uint64_t slot = slots[s];
            if (slot == 0) {
                slots[s] = (tag << positionBits) | (row + 1);
                added = true;
                break;
            }
            const std::size_t other = (slot & ((std::uint64_t{1} << positionBits) - 1)) - 1;
            if ((slot >> positionBits) == tag &&
                Relation::sameTuple(relation, other, relation, row)) {
                break;
            }
        }
        if (added && k >= first.size()) {
            fresh[from[k - first.size()]] = 1;
        }
    }
    return fresh;
}
