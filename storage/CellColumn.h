#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "storage/Interrupt.h"
#include "storage/ShortText.h"

class Region;

// The cells of one attribute, kept compactly in chunks of `chunkCells` cells. A chunk holds
// its cells' texts back to back and the end offset of each cell. A column grows by adding
// chunks, so growing never copies the cells already there and leaves room unused in the last
// chunk only. Copies of a column share its chunks; a chunk is copied before a column that
// shares it changes it, so a change to a copy never reaches the column it came from.
//
// Positions given to the reading calls must hold cells (checked in debug builds). A failed
// allocation throws std::bad_alloc (std::length_error for a chunk whose text would pass
// 4 GiB); the column then holds the cells it had, plus, for the appends of many cells, those
// appended before the failure (take them back with truncate). Nothing here prints.
class CellColumn {
  public:
    static constexpr std::size_t chunkShift = 10;
    static constexpr std::size_t chunkCells = std::size_t{1} << chunkShift;

    CellColumn();
    CellColumn(const CellColumn& other);
    CellColumn(CellColumn&& other) noexcept;
    CellColumn& operator=(const CellColumn& other);
    CellColumn& operator=(CellColumn&& other) noexcept;
    ~CellColumn();

    // The number of cells.
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Bytes of cell text.
    std::size_t bytes() const { return bytes_; }
    // Memory taken by the cells, texts and offsets.
    std::size_t footprint() const { return bytes_ + size_ * sizeof(std::uint32_t); }

    // The cell at position i, valid until the column changes.
    std::string_view operator[](std::size_t i) const {
        assert(i < size_);
        const Chunk& c = *chunks_[i >> chunkShift];
        const std::size_t s = i & (chunkCells - 1);
        const std::uint32_t begin = s == 0 ? 0 : c.ends[s - 1];
        return std::string_view(c.text + begin, c.ends[s] - begin);
    }

    // Calls f(i, cell) for every position i of [from, to), in order, reading each chunk's
    // offsets and text straight through.
    template <typename F>
    void forEachCell(std::size_t from, std::size_t to, F&& f) const {
        assert(from <= to && to <= size_);
        while (from < to) {
            const Chunk& c = *chunks_[from >> chunkShift];
            const std::size_t first = from & ~(chunkCells - 1);
            const std::size_t end = std::min<std::size_t>(to - first, c.count);
            std::uint32_t begin = from == first ? 0 : c.ends[from - first - 1];
            for (std::size_t s = from - first; s < end; ++s) {
                const std::uint32_t next = c.ends[s];
                f(first + s, std::string_view(c.text + begin, next - begin));
                begin = next;
            }
            from = first + end;
        }
    }

    // Starts bringing the offsets of the cell at position i into the cache; its text can be
    // asked for once they are there (operator[]).
    void prefetch(std::size_t i) const {
        assert(i < size_);
        __builtin_prefetch(chunks_[i >> chunkShift]->ends + (i & (chunkCells - 1)));
    }

    // Appends one cell.
    void push_back(std::string_view value);
    // Appends one cell where this column's own last chunk has room for it and does not fill
    // up with it (the common case of push_back, without a call); gives false, and changes
    // nothing, otherwise.
    bool appendInRoom(std::string_view value) {
        if (chunks_.empty()) {
            return false;
        }
        Chunk& c = *chunks_.back();
        const std::size_t length = value.size();
        if (c.refs != 1 || c.count + 1 >= c.cellCapacity || c.count + 1 >= chunkCells ||
            length > c.textCapacity - c.used) {
            return false;
        }
        shortText::copy(c.text + c.used, value.data(), length);
        c.used += static_cast<std::uint32_t>(length);
        c.ends[c.count++] = c.used;
        ++size_;
        bytes_ += length;
        return true;
    }

    // Prepares for `cells` more cells of `bytes` more bytes in all. Room for one cell is made
    // whole, so that the append that follows allocates nothing; for more cells it is a hint.
    // Callers that must change several columns together or not at all make room in all of them
    // first, or take the appends back with truncate.
    void makeRoom(std::size_t cells, std::size_t bytes);

    // Appends every cell of another column, in order.
    void append(const CellColumn& other) { appendRange(other, 0, other.size()); }
    // Appends cells [from, to) of another column. Whole chunks are shared, not copied, where
    // both columns are at a chunk boundary.
    void appendRange(const CellColumn& other, std::size_t from, std::size_t to);
    // Appends cell i of another column for every i of `rows`, in that order.
    void appendRows(const CellColumn& other, const std::vector<std::size_t>& rows);
    // Appends the whole other column `times` times. The cells repeat with the length of the
    // other column: chunks that begin at the same place of that period hold the same cells, and
    // are shared, as copies share them, instead of built again.
    void appendRepeated(const CellColumn& other, std::size_t times);
    // Appends every cell of another column `times` times, in order: its first cell `times`
    // times, then its second... The cells' sizes are known before they are written, so the
    // chunks are made at their final sizes, many to an allocation of about 2 MiB
    // (see storage/Region.h). Looks at `stop` before each chunk.
    void appendEachRepeated(const CellColumn& other, std::size_t times,
                            const interrupt::Watch& stop);
    // Appends cell i of another column `times` times.
    void appendCopies(const CellColumn& other, std::size_t i, std::size_t times);

    // Removes cell i, which must exist; the cells after it move up. The column is rebuilt.
    void erase(std::size_t i);
    // Replaces cell i, which must exist. The column is rebuilt.
    void set(std::size_t i, std::string_view value);
    // Removes every cell.
    void clear();
    // Drops every cell from position `count` on. Taking back cells appended since the column
    // was last copied never allocates.
    void truncate(std::size_t count);

    // Appends to `out`, in ascending order, the positions of the cells equal to `value`. A
    // column that is searched again and again keeps an index for it.
    void findEqual(std::string_view value, std::vector<std::size_t>& out) const;

    // The number each cell begins with (see leadingNumber), for every cell; or null. The column
    // keeps them for later calls. Numbers it does not keep yet are worked out only where they
    // are no more than twice `reads`, the cells the caller is about to read anyway, so that a
    // look at a few cells of a long column never pays for all of it; without memory for them
    // the column keeps none. Valid until the column changes.
    const std::int32_t* numbers(std::size_t reads) const;

    // The cells a chunk at a time, for scans that read every cell: chunk c (c < chunkCount())
    // holds the cells from position c * chunkCells on, every chunk but the last chunkCells of
    // them. Cell s of a chunk is text[begin, ends[s]), where begin is ends[s - 1], or 0 for the
    // first cell; `readable` bytes from `text` may be read, the cells' own and perhaps more.
    // Valid until the column changes.
    struct ChunkView {
        const std::uint32_t* ends;
        const char* text;
        std::size_t count;
        std::size_t readable;
    };
    std::size_t chunkCount() const { return chunks_.size(); }
    ChunkView chunk(std::size_t c) const {
        assert(c < chunks_.size());
        const Chunk& k = *chunks_[c];
        return ChunkView{k.ends, k.text, k.count, k.textCapacity};
    }

    // The same cells in the same order.
    friend bool operator==(const CellColumn& a, const CellColumn& b);

  private:
    struct Chunk {
        std::uint32_t refs = 1;
        std::uint32_t count = 0;         // cells held
        std::uint32_t cellCapacity = 0;  // cells that `ends` has room for
        std::uint32_t used = 0;          // bytes of text
        std::uint32_t textCapacity = 0;  // bytes that `text` has room for
        // Whether `ends` and `text` are allocations of their own (new[]); else they lie in
        // `region`, after the header.
        bool ownsEnds = true;
        bool ownsText = true;
        std::uint32_t* ends = nullptr;
        char* text = nullptr;
        // The region the header lies in, of which the chunk holds a reference; null for a
        // header allocated on its own.
        Region* region = nullptr;
    };
    class Index;

    static Chunk* newChunk(std::size_t cells, std::size_t textBytes);
    // Bytes that a chunk of `cells` cells and `textBytes` bytes of text takes in a region.
    static std::size_t regionBytes(std::size_t cells, std::size_t textBytes);
    // A chunk of `cells` cells and `textBytes` bytes of text, made in a region with room for it.
    static Chunk* newChunkIn(Region& region, std::size_t cells, std::size_t textBytes) noexcept;
    static void release(Chunk* c) noexcept;
    // The last chunk, owned by this column alone, with room for a cell of `length` bytes;
    // a new chunk when the last one is full.
    // A text buffer that had to be replaced is handed back in `old`, for the caller to free.
    // `wanted`, when known, is the text a new chunk will take.
    Chunk& writable(std::size_t length, char*& old, std::size_t wanted = 0);
    void roomForChunk();
    void growText(Chunk& c, std::size_t needed, char*& old);
    void growCells(Chunk& c, std::size_t needed);
    void appendCell(const char* text, std::size_t length);
    // appendRows of the n positions at `rows` (storage/CellGather.cpp): the cells of a chunk are
    // gathered first, then copied into a chunk allocated for exactly their text.
    void appendGathered(const CellColumn& other, const std::size_t* rows, std::size_t n);
    // Appends the `take` cells of another column at `rows` (no more than fit in the last chunk
    // when it is not full, at most chunkCells).
    void appendGatheredBlock(const CellColumn& other, const std::size_t* rows, std::size_t take);
    // Appends cells s .. s + count - 1 of a chunk of another column.
    void appendRun(const Chunk& source, std::size_t s, std::size_t count);
    static void shrinkFull(Chunk& c) noexcept;
    // The numbers of cells from..count - 1 of a chunk, into out[0], out[1], ...
    static void readNumbers(const Chunk& c, std::size_t from, std::int32_t* out);
    // Indexes the cells for findEqual; without memory for it, the column keeps none.
    void buildIndex() const;
    // findEqual over the cells from position `from` on, read one after another.
    void findEqualFrom(std::size_t from, std::string_view value,
                       std::vector<std::size_t>& out) const;
    void changed() noexcept;
    void releaseAll() noexcept;

    std::vector<Chunk*> chunks_;
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;
    // Bytes per cell expected in new chunks, from a reserve, when there is no chunk to go by.
    std::size_t expectedCellBytes_ = 0;
    mutable std::unique_ptr<Index> index_;
    mutable std::uint32_t searches_ = 0;
    // The numbers of the cells [0, numbers_.size()).
    mutable std::vector<std::int32_t> numbers_;
};
