#include "storage/CellColumn.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>

#include "storage/LeadingNumber.h"
#include "storage/Region.h"
#include "storage/ShortText.h"
#include "storage/TextHash.h"

namespace {

constexpr std::size_t textLimit = std::numeric_limits<std::uint32_t>::max();

// A column appended to itself is read from a copy, which keeps the chunks its cells stand in
// alive while the appends change the column.
CellColumn separateCopy(const CellColumn& column) {
    return column;
}

// Writes `times` copies of `text` one after another from `out`: one copy, then the copies
// written so far copied again, so that the copies take a few large copies instead of one each.
void fillRepeated(char* out, std::string_view text, std::size_t times) {
    const std::size_t total = text.size() * times;
    if (total == 0) {
        return;
    }
    std::memcpy(out, text.data(), text.size());
    std::size_t done = text.size();
    while (done < total) {
        const std::size_t next = std::min(done, total - done);
        std::memcpy(out + done, out, next);
        done += next;
    }
}

}  // namespace

// Positions of cells grouped by the hash of their texts: the cells [0, rows) of the column
// when it was built. Group g holds positions[start[g] .. start[g + 1]), in ascending order.
class CellColumn::Index {
  public:
    std::size_t rows = 0;
    int bits = 0;
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> positions;

    std::size_t groupOf(std::uint64_t hash) const {
        return bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits));
    }
};

CellColumn::Chunk* CellColumn::newChunk(std::size_t cells, std::size_t textBytes) {
    auto chunk = std::make_unique<Chunk>();
    auto ends = std::make_unique<std::uint32_t[]>(cells);
    chunk->text = textBytes == 0 ? nullptr : new char[textBytes];
    chunk->ends = ends.release();
    chunk->cellCapacity = static_cast<std::uint32_t>(cells);
    chunk->textCapacity = static_cast<std::uint32_t>(textBytes);
    return chunk.release();
}

std::size_t CellColumn::regionBytes(std::size_t cells, std::size_t textBytes) {
    return Region::roundUp(sizeof(Chunk) + cells * sizeof(std::uint32_t) + textBytes,
                           Region::alignment);
}

CellColumn::Chunk* CellColumn::newChunkIn(Region& region, std::size_t cells,
                                          std::size_t textBytes) noexcept {
    // The header, then the offsets, then the text.
    char* const piece = static_cast<char*>(region.take(regionBytes(cells, textBytes)));
    Chunk* const chunk = new (piece) Chunk;
    static_assert(alignof(Chunk) % alignof(std::uint32_t) == 0 &&
                  sizeof(Chunk) % alignof(std::uint32_t) == 0);
    chunk->ends = static_cast<std::uint32_t*>(static_cast<void*>(piece + sizeof(Chunk)));
    chunk->text = piece + sizeof(Chunk) + cells * sizeof(std::uint32_t);
    chunk->ownsEnds = false;
    chunk->ownsText = false;
    chunk->cellCapacity = static_cast<std::uint32_t>(cells);
    chunk->textCapacity = static_cast<std::uint32_t>(textBytes);
    region.hold();
    chunk->region = &region;
    return chunk;
}

void CellColumn::release(Chunk* c) noexcept {
    if (c != nullptr && --c->refs == 0) {
        if (c->ownsEnds) {
            delete[] c->ends;
        }
        if (c->ownsText) {
            delete[] c->text;
        }
        if (c->region != nullptr) {
            Region* const region = c->region;
            c->~Chunk();
            Region::drop(region);
        } else {
            delete c;
        }
    }
}

CellColumn::CellColumn() = default;

CellColumn::CellColumn(const CellColumn& other)
    : chunks_(other.chunks_),
      size_(other.size_),
      bytes_(other.bytes_),
      expectedCellBytes_(other.expectedCellBytes_) {
    for (Chunk* c : chunks_) {
        ++c->refs;
    }
}

CellColumn::CellColumn(CellColumn&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      size_(other.size_),
      bytes_(other.bytes_),
      expectedCellBytes_(other.expectedCellBytes_),
      index_(std::move(other.index_)),
      searches_(other.searches_),
      numbers_(std::move(other.numbers_)) {
    other.chunks_.clear();
    other.size_ = 0;
    other.bytes_ = 0;
    other.changed();
}

CellColumn& CellColumn::operator=(const CellColumn& other) {
    if (this != &other) {
        CellColumn copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CellColumn& CellColumn::operator=(CellColumn&& other) noexcept {
    if (this != &other) {
        releaseAll();
        chunks_ = std::move(other.chunks_);
        size_ = other.size_;
        bytes_ = other.bytes_;
        expectedCellBytes_ = other.expectedCellBytes_;
        index_ = std::move(other.index_);
        searches_ = other.searches_;
        numbers_ = std::move(other.numbers_);
        other.chunks_.clear();
        other.size_ = 0;
        other.bytes_ = 0;
        other.changed();
    }
    return *this;
}

CellColumn::~CellColumn() {
    releaseAll();
}

void CellColumn::releaseAll() noexcept {
    for (Chunk* c : chunks_) {
        release(c);
    }
    chunks_.clear();
    size_ = 0;
    bytes_ = 0;
    changed();
}

void CellColumn::changed() noexcept {
    index_.reset();
    searches_ = 0;
    std::vector<std::int32_t>().swap(numbers_);
}

void CellColumn::roomForChunk() {
    if (chunks_.size() == chunks_.capacity()) {
        chunks_.reserve(2 * chunks_.size() + 4);
    }
}

void CellColumn::growText(Chunk& c, std::size_t needed, char*& old) {
    if (needed > textLimit) {
        throw std::length_error("a chunk of cells would pass 4 GiB");
    }
    std::size_t capacity = std::max<std::size_t>(needed, c.textCapacity + c.textCapacity / 2);
    capacity = std::min(std::max<std::size_t>(capacity, 32), textLimit);
    char* text = new char[capacity];
    if (c.used != 0) {
        std::memcpy(text, c.text, c.used);
    }
    // Text in a region stays there until the chunk goes.
    old = c.ownsText ? c.text : nullptr;
    c.text = text;
    c.ownsText = true;
    c.textCapacity = static_cast<std::uint32_t>(capacity);
}

void CellColumn::growCells(Chunk& c, std::size_t needed) {
    const std::size_t capacity =
        std::min(chunkCells, std::max<std::size_t>(needed, 2 * std::size_t{c.cellCapacity}));
    auto ends = std::make_unique<std::uint32_t[]>(capacity);
    std::memcpy(ends.get(), c.ends, c.count * sizeof(std::uint32_t));
    if (c.ownsEnds) {
        delete[] c.ends;
    }
    c.ends = ends.release();
    c.ownsEnds = true;
    c.cellCapacity = static_cast<std::uint32_t>(capacity);
}

CellColumn::Chunk& CellColumn::writable(std::size_t length, char*& old, std::size_t wanted) {
    if (chunks_.empty() || chunks_.back()->count == chunkCells) {
        // The text of a new chunk is what the caller knows it will take, or else sized by the
        // chunk before it, which holds cells of the same kind, so that it seldom grows and
        // ends nearly full.
        std::size_t text = 0;
        std::size_t cells = chunkCells;
        if (chunks_.empty()) {
            cells = 4;
            text = std::max<std::size_t>(length, 32);
        } else if (wanted != 0) {
            text = wanted;
        } else {
            const Chunk& previous = *chunks_.back();
            text = previous.used + previous.used / 32 + 16;
            if (expectedCellBytes_ != 0) {
                text = std::max(text, std::min(textLimit, expectedCellBytes_ * chunkCells));
            }
        }
        text = std::min(std::max(text, length), textLimit);
        roomForChunk();
        chunks_.push_back(newChunk(cells, text));
    }
    Chunk* c = chunks_.back();
    if (c->refs > 1) {
        // Shared with another column: this column takes a copy of its own.
        Chunk* copy = newChunk(c->cellCapacity, std::max<std::size_t>(c->used + length, 32));
        std::memcpy(copy->ends, c->ends, c->count * sizeof(std::uint32_t));
        if (c->used != 0) {
            std::memcpy(copy->text, c->text, c->used);
        }
        copy->count = c->count;
        copy->used = c->used;
        release(c);
        chunks_.back() = copy;
        c = copy;
    }
    if (c->count == c->cellCapacity) {
        growCells(*c, c->count + 1);
    }
    if (std::size_t{c->used} + length > c->textCapacity) {
        growText(*c, std::size_t{c->used} + length, old);
    }
    return *c;
}

void CellColumn::shrinkFull(Chunk& c) noexcept {
    if (c.count == chunkCells && c.ownsText && c.textCapacity - c.used > c.textCapacity / 16) {
        // A full chunk never grows again: room it will not use goes back.
        char* exact = new (std::nothrow) char[c.used == 0 ? 1 : c.used];
        if (exact != nullptr) {
            if (c.used != 0) {
                std::memcpy(exact, c.text, c.used);
            }
            delete[] c.text;
            c.text = exact;
            c.textCapacity = c.used;
        }
    }
}

void CellColumn::appendCell(const char* text, std::size_t length) {
    Chunk* last = chunks_.empty() ? nullptr : chunks_.back();
    if (last != nullptr && last->refs == 1 && last->count < last->cellCapacity &&
        length <= last->textCapacity - last->used) {
        // The common case: room in a chunk of this column's own.
        shortText::copy(last->text + last->used, text, length);
        last->used += static_cast<std::uint32_t>(length);
        last->ends[last->count++] = last->used;
        ++size_;
        bytes_ += length;
        if (last->count == chunkCells) {
            shrinkFull(*last);
        }
        return;
    }
    // The text may lie in this column's own last chunk, whose old buffer is freed only after
    // the copy.
    char* old = nullptr;
    Chunk& c = writable(length, old);
    if (length != 0) {
        std::memcpy(c.text + c.used, text, length);
    }
    delete[] old;
    c.used += static_cast<std::uint32_t>(length);
    c.ends[c.count++] = c.used;
    ++size_;
    bytes_ += length;
    shrinkFull(c);
}

void CellColumn::appendRun(const Chunk& source, std::size_t s, std::size_t count) {
    while (count > 0) {
        const std::uint32_t base = s == 0 ? 0 : source.ends[s - 1];
        // `source` is never this column's own last chunk (a column appending from itself
        // reads from a copy, which shares the chunk), so no buffer it reads is replaced.
        char* old = nullptr;
        const std::size_t run = std::min(count, chunkCells);
        Chunk& c = writable(source.ends[s] - base, old, source.ends[s + run - 1] - base);
        delete[] old;
        const std::size_t take = std::min<std::size_t>(count, chunkCells - c.count);
        const std::size_t bytes = source.ends[s + take - 1] - base;
        if (c.count + take > c.cellCapacity) {
            growCells(c, c.count + take);
        }
        if (std::size_t{c.used} + bytes > c.textCapacity) {
            growText(c, std::size_t{c.used} + bytes, old);
            delete[] old;
        }
        if (bytes != 0) {
            std::memcpy(c.text + c.used, source.text + base, bytes);
        }
        // Offsets move by the same amount; 32-bit arithmetic wraps back into range.
        const std::uint32_t shift = c.used - base;
        for (std::size_t t = 0; t < take; ++t) {
            c.ends[c.count + t] = source.ends[s + t] + shift;
        }
        c.count += static_cast<std::uint32_t>(take);
        c.used += static_cast<std::uint32_t>(bytes);
        size_ += take;
        bytes_ += bytes;
        shrinkFull(c);
        s += take;
        count -= take;
    }
}

void CellColumn::push_back(std::string_view value) {
    appendCell(value.data(), value.size());
}

void CellColumn::makeRoom(std::size_t cells, std::size_t bytes) {
    if (cells == 0) {
        return;
    }
    if (cells == 1) {
        char* old = nullptr;
        writable(bytes, old);
        delete[] old;
        return;
    }
    expectedCellBytes_ = bytes / cells + (bytes % cells != 0 ? 1 : 0);
    const std::size_t chunks = (size_ + cells + chunkCells - 1) >> chunkShift;
    if (chunks_.capacity() < chunks) {
        chunks_.reserve(chunks);
    }
}

void CellColumn::appendRange(const CellColumn& other, std::size_t from, std::size_t to) {
    if (this == &other) {
        const CellColumn copy = separateCopy(other);
        appendRange(copy, from, to);
        return;
    }
    to = std::min(to, other.size_);
    while (from < to) {
        const std::size_t s = from & (chunkCells - 1);
        Chunk* source = other.chunks_[from >> chunkShift];
        const std::size_t stop = std::min(to, (from | (chunkCells - 1)) + 1);
        if (s == 0 && stop - from == chunkCells && (size_ & (chunkCells - 1)) == 0) {
            // A whole chunk onto a chunk boundary: shared, not copied.
            roomForChunk();
            if (!chunks_.empty() && chunks_.back()->count == 0) {
                release(chunks_.back());
                chunks_.pop_back();
            }
            ++source->refs;
            chunks_.push_back(source);
            size_ += chunkCells;
            bytes_ += source->used;
            from = stop;
            continue;
        }
        appendRun(*source, s, stop - from);
        from = stop;
    }
}

void CellColumn::appendRows(const CellColumn& other, const std::vector<std::size_t>& rows) {
    assert(std::all_of(rows.begin(), rows.end(), [&](std::size_t i) { return i < other.size_; }));
    if (this == &other) {
        const CellColumn copy = separateCopy(other);
        appendRows(copy, rows);
        return;
    }
    appendGathered(other, rows.data(), rows.size());
}

void CellColumn::appendRepeated(const CellColumn& other, std::size_t times) {
    if (this == &other) {
        const CellColumn copy = separateCopy(other);
        appendRepeated(copy, times);
        return;
    }
    const std::size_t n = other.size();
    if (n == 0) {
        return;
    }
    // From a chunk boundary, `period` repetitions end on a chunk boundary again: the chunks made
    // for them come again, the same, for each further `period` repetitions.
    const std::size_t period = chunkCells / std::gcd(n, chunkCells);
    std::size_t t = 0;
    if ((size_ & (chunkCells - 1)) == 0 && times >= 2 * period) {
        const std::size_t first = size_ >> chunkShift;
        const std::size_t bytesBefore = bytes_;
        for (; t < period; ++t) {
            appendRange(other, 0, n);
        }
        const std::size_t made = chunks_.size() - first;
        if (chunks_.size() == (size_ >> chunkShift) && made * chunkCells == period * n) {
            std::uint32_t refs = 0;
            for (std::size_t k = first; k < chunks_.size(); ++k) {
                refs = std::max(refs, chunks_[k]->refs);
            }
            const std::size_t rounds =
                std::min((times - t) / period,
                         std::size_t{std::numeric_limits<std::uint32_t>::max() - refs});
            const std::size_t bytes = bytes_ - bytesBefore;
            chunks_.reserve(chunks_.size() + rounds * made + 1);
            for (std::size_t r = 0; r < rounds; ++r) {
                for (std::size_t k = first; k < first + made; ++k) {
                    Chunk* const c = chunks_[k];
                    ++c->refs;
                    chunks_.push_back(c);
                }
            }
            size_ += rounds * period * n;
            bytes_ += rounds * bytes;
            t += rounds * period;
        }
    }
    for (; t < times; ++t) {
        appendRange(other, 0, n);
    }
}

namespace {

// Where appendEachRepeated stands: at cell `row` of the other column, of which `left` copies are
// still to be appended, of `times` each.
struct EachCursor {
    std::size_t row = 0;
    std::size_t left = 0;
    std::size_t times = 0;

    void advance(std::size_t take) {
        left -= take;
        if (left == 0) {
            ++row;
            left = times;
        }
    }
};

// The bytes of text of the next `cells` cells from `at`, which moves past them.
std::size_t textOfNext(const CellColumn& other, EachCursor& at, std::size_t cells) {
    std::size_t text = 0;
    for (std::size_t done = 0; done < cells;) {
        const std::size_t take = std::min(at.left, cells - done);
        text += take * other[at.row].size();
        done += take;
        at.advance(take);
    }
    return text;
}

// Writes the next `cells` cells from `at`, which moves past them, to `text` and their end
// offsets to `ends`; gives the bytes written.
std::uint32_t writeNext(const CellColumn& other, EachCursor& at, std::size_t cells, char* text,
                        std::uint32_t* ends) {
    std::uint32_t used = 0;
    for (std::size_t done = 0; done < cells;) {
        const std::size_t take = std::min(at.left, cells - done);
        const std::string_view cell = other[at.row];
        fillRepeated(text + used, cell, take);
        const auto length = static_cast<std::uint32_t>(cell.size());
        for (std::size_t k = 0; k < take; ++k) {
            used += length;
            *ends++ = used;
        }
        done += take;
        at.advance(take);
    }
    return used;
}

// Regions for appendEachRepeated hold about this many bytes of chunks (or one chunk, when it
// is larger): few allocations, and a part of the cells that is kept after the rest has gone
// keeps little more memory than it needs.
constexpr std::size_t regionLimit = std::size_t{2} << 20;

}  // namespace

void CellColumn::appendEachRepeated(const CellColumn& other, std::size_t times,
                                    const interrupt::Watch& stop) {
    if (this == &other) {
        const CellColumn copy = separateCopy(other);
        appendEachRepeated(copy, times, stop);
        return;
    }
    const std::size_t n = other.size_;
    if (n == 0 || times == 0) {
        return;
    }
    if (times > (std::numeric_limits<std::size_t>::max() - size_) / n) {
        throw std::bad_alloc();
    }
    EachCursor at{0, times, times};
    // Up to a chunk boundary the ordinary way.
    while (at.row < n && (size_ & (chunkCells - 1)) != 0) {
        const std::size_t take = std::min(at.left, chunkCells - (size_ & (chunkCells - 1)));
        appendCopies(other, at.row, take);
        at.advance(take);
    }
    if (at.row == n) {
        return;
    }
    std::size_t remaining = (n - at.row - 1) * times + at.left;
    chunks_.reserve(chunks_.size() + ((remaining + chunkCells - 1) >> chunkShift));
    // The text of each chunk of the next region, worked out before the region is obtained.
    std::vector<std::uint32_t> texts;
    const auto deleter = [](Region* r) { Region::drop(r); };
    while (remaining > 0) {
        texts.clear();
        std::size_t bytes = 0;
        EachCursor scan = at;
        for (std::size_t left = remaining; left > 0;) {
            const std::size_t cells = std::min(left, chunkCells);
            EachCursor next = scan;
            const std::size_t text = textOfNext(other, next, cells);
            if (text > textLimit) {
                throw std::length_error("a chunk of cells would pass 4 GiB");
            }
            const std::size_t piece = regionBytes(cells, text);
            if (!texts.empty() && bytes + piece > regionLimit) {
                break;
            }
            texts.push_back(static_cast<std::uint32_t>(text));
            bytes += piece;
            left -= cells;
            scan = next;
        }
        const std::unique_ptr<Region, decltype(deleter)> region(Region::obtain(bytes), deleter);
        for (const std::uint32_t text : texts) {
            stop.check();
            const std::size_t cells = std::min(remaining, chunkCells);
            Chunk* const c = newChunkIn(*region, cells, text);
            c->used = writeNext(other, at, cells, c->text, c->ends);
            c->count = static_cast<std::uint32_t>(cells);
            chunks_.push_back(c);
            size_ += cells;
            bytes_ += c->used;
            remaining -= cells;
        }
    }
}

void CellColumn::appendCopies(const CellColumn& other, std::size_t i, std::size_t times) {
    assert(i < other.size_);
    if (this == &other) {
        const CellColumn copy = separateCopy(other);
        appendCopies(copy, i, times);
        return;
    }
    const std::string_view cell = other[i];
    const std::size_t length = cell.size();
    while (times > 0) {
        char* old = nullptr;
        Chunk& c = writable(length, old, std::min(times, chunkCells) * length);
        delete[] old;
        const std::size_t take = std::min<std::size_t>(times, chunkCells - c.count);
        if (length != 0 && take > (textLimit - c.used) / length) {
            throw std::length_error("a chunk of cells would pass 4 GiB");
        }
        if (c.count + take > c.cellCapacity) {
            growCells(c, c.count + take);
        }
        if (std::size_t{c.used} + take * length > c.textCapacity) {
            growText(c, std::size_t{c.used} + take * length, old);
            delete[] old;
        }
        fillRepeated(c.text + c.used, cell, take);
        std::uint32_t used = c.used;
        std::uint32_t* const ends = c.ends + c.count;
        for (std::size_t t = 0; t < take; ++t) {
            used += static_cast<std::uint32_t>(length);
            ends[t] = used;
        }
        c.used = used;
        c.count += static_cast<std::uint32_t>(take);
        size_ += take;
        bytes_ += take * length;
        shrinkFull(c);
        times -= take;
    }
}

void CellColumn::erase(std::size_t i) {
    assert(i < size_);
    CellColumn rebuilt;
    rebuilt.appendRange(*this, 0, i);
    rebuilt.appendRange(*this, i + 1, size_);
    *this = std::move(rebuilt);
}

void CellColumn::set(std::size_t i, std::string_view value) {
    assert(i < size_);
    CellColumn rebuilt;
    rebuilt.appendRange(*this, 0, i);
    rebuilt.push_back(value);
    rebuilt.appendRange(*this, i + 1, size_);
    *this = std::move(rebuilt);
}

void CellColumn::clear() {
    releaseAll();
    expectedCellBytes_ = 0;
}

void CellColumn::truncate(std::size_t count) {
    if (count >= size_) {
        return;
    }
    changed();
    const std::size_t keep = (count + chunkCells - 1) >> chunkShift;
    while (chunks_.size() > keep) {
        Chunk* c = chunks_.back();
        bytes_ -= c->used;
        size_ -= c->count;
        release(c);
        chunks_.pop_back();
    }
    if (size_ > count) {
        if (chunks_.back()->refs > 1) {
            // Another column shares the chunk; this one takes what it keeps of it.
            CellColumn rebuilt;
            rebuilt.appendRange(*this, 0, count);
            *this = std::move(rebuilt);
            return;
        }
        Chunk& c = *chunks_.back();
        const std::size_t cells = count & (chunkCells - 1);
        const std::uint32_t used = cells == 0 ? 0 : c.ends[cells - 1];
        bytes_ -= c.used - used;
        size_ -= c.count - cells;
        c.used = used;
        c.count = static_cast<std::uint32_t>(cells);
    }
}

void CellColumn::buildIndex() const {
    try {
        auto index = std::make_unique<Index>();
        index->rows = size_;
        while (index->bits < 31 && (std::size_t{1} << index->bits) < size_) {
            ++index->bits;
        }
        const std::size_t groups = std::size_t{1} << index->bits;
        std::vector<std::uint32_t> groupOfRow(size_);
        index->start.assign(groups + 1, 0);
        for (std::size_t i = 0; i < size_; ++i) {
            const std::size_t g = index->groupOf(textHash::of((*this)[i]));
            groupOfRow[i] = static_cast<std::uint32_t>(g);
            ++index->start[g + 1];
        }
        for (std::size_t g = 0; g < groups; ++g) {
            index->start[g + 1] += index->start[g];
        }
        index->positions.resize(size_);
        std::vector<std::uint32_t> cursor(index->start.begin(), index->start.end() - 1);
        for (std::size_t i = 0; i < size_; ++i) {
            index->positions[cursor[groupOfRow[i]]++] = static_cast<std::uint32_t>(i);
        }
        index_ = std::move(index);
    } catch (const std::bad_alloc&) {
        // Searched without an index, as before.
        index_.reset();
    }
}

void CellColumn::findEqualFrom(std::size_t from, std::string_view value,
                               std::vector<std::size_t>& out) const {
    while (from < size_) {
        const Chunk& c = *chunks_[from >> chunkShift];
        const std::size_t first = from & ~(chunkCells - 1);
        for (std::size_t k = from - first; k < c.count; ++k) {
            const std::uint32_t begin = k == 0 ? 0 : c.ends[k - 1];
            if (c.ends[k] - begin == value.size() &&
                (value.empty() || std::memcmp(c.text + begin, value.data(), value.size()) == 0)) {
                out.push_back(first + k);
            }
        }
        from = first + c.count;
        if (c.count == 0) {
            break;
        }
    }
}

void CellColumn::findEqual(std::string_view value, std::vector<std::size_t>& out) const {
    // Each search reads every cell unless an index is kept. One is built for a column that has
    // been searched before, and kept while the cells appended since make up a small part.
    const bool stale = index_ != nullptr && size_ - index_->rows > index_->rows / 8;
    if ((index_ == nullptr || stale) && searches_ > 0 && size_ >= 256 &&
        size_ < std::numeric_limits<std::uint32_t>::max()) {
        buildIndex();
    }
    if (searches_ < std::numeric_limits<std::uint32_t>::max()) {
        ++searches_;
    }
    std::size_t from = 0;
    if (index_ != nullptr && size_ - index_->rows <= index_->rows / 8) {
        // A group holds the cells whose hashes share their top bits: each is compared.
        const std::size_t g = index_->groupOf(textHash::of(value));
        for (std::uint32_t e = index_->start[g]; e < index_->start[g + 1]; ++e) {
            const std::size_t row = index_->positions[e];
            if ((*this)[row] == value) {
                out.push_back(row);
            }
        }
        from = index_->rows;
    }
    // The rest is read chunk by chunk.
    findEqualFrom(from, value, out);
}

namespace {

// The number of a text of 1 to 8 bytes that are all decimal digits, when it is one: `value`
// is then set and true given. The 8 bytes at `text` must be readable; those past `length` are
// not looked at. All eight digits are worked out together, a few multiplications in all.
bool shortDigits(const char* text, std::size_t length, std::int32_t& value) {
    if constexpr (std::endian::native != std::endian::little) {
        return false;
    }
    constexpr std::uint64_t zeros = 0x3030303030303030U;
    if (length - 1 >= 8) {
        return false;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, text, 8);
    // The digits moved to the end of the eight places, '0's put before them.
    const std::size_t pad = 8 * (8 - length);
    if (pad != 0) {
        w = (w << pad) | (zeros >> (64 - pad));
    }
    const std::uint64_t d = w - zeros;
    // A byte below '0' or above '9' sets its top bit in d or in d + 0x76 (the bytes below
    // one below '0' can borrow from, but that one is caught itself).
    if ((((d + 0x7676767676767676U) | d) & 0x8080808080808080U) != 0) {
        return false;
    }
    std::uint64_t v = (d * 10) + (d >> 8);
    v = ((v & 0x000000FF000000FFU) * 0x000F424000000064U +
         ((v >> 16) & 0x000000FF000000FFU) * 0x0000271000000001U) >>
        32;
    value = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

void CellColumn::readNumbers(const Chunk& c, std::size_t from, std::int32_t* out) {
    // Through locals: the stores of numbers could otherwise change the chunk's counts, as far
    // as the compiler knows, and every cell would load them again.
    const std::uint32_t* const ends = c.ends;
    const char* const text = c.text;
    const std::size_t count = c.count;
    const std::size_t readable = c.textCapacity;
    std::uint32_t begin = from == 0 ? 0 : ends[from - 1];
    // Eight bytes are read where the chunk's text has room for them: at all cells but perhaps
    // the last few, those that begin within eight bytes of its end.
    std::size_t wide = count;
    while (wide > from && std::size_t{wide == 1 ? 0 : ends[wide - 2]} + 8 > readable) {
        --wide;
    }
    std::size_t s = from;
    for (; s < wide; ++s) {
        const std::uint32_t end = ends[s];
        std::int32_t value = 0;
        if (!shortDigits(text + begin, end - begin, value)) {
            value = leadingNumber(std::string_view(text + begin, end - begin));
        }
        out[s - from] = value;
        begin = end;
    }
    for (; s < count; ++s) {
        const std::uint32_t end = ends[s];
        out[s - from] = leadingNumber(std::string_view(text + begin, end - begin));
        begin = end;
    }
}

bool operator==(const CellColumn& a, const CellColumn& b) {
    if (a.size_ != b.size_ || a.bytes_ != b.bytes_) {
        return false;
    }
    for (std::size_t i = 0; i < a.size_; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

const std::int32_t* CellColumn::numbers(std::size_t reads) const {
    std::size_t done = numbers_.size();
    if (done == size_) {
        return numbers_.data();
    }
    if (size_ - done > 2 * reads) {
        return nullptr;
    }
    try {
        if (numbers_.capacity() < size_) {
            numbers_.reserve(std::max(size_, numbers_.capacity() + numbers_.capacity() / 2));
        }
    } catch (const std::bad_alloc&) {
        std::vector<std::int32_t>().swap(numbers_);
        return nullptr;
    }
    // Chunk by chunk, from the first cell without its number.
    while (done < size_) {
        const Chunk& c = *chunks_[done >> chunkShift];
        const std::size_t from = done & (chunkCells - 1);
        // Within the room reserved: nothing is allocated.
        numbers_.resize(done + (c.count - from));
        readNumbers(c, from, numbers_.data() + done);
        done = numbers_.size();
    }
    return numbers_.data();
}
