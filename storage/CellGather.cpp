// Appending the cells of another column at given positions (CellColumn::appendRows): the cells
// of one chunk are looked up first, their places and lengths kept, and then copied into a
// chunk allocated for exactly their text, so that each cell's offsets are read once and a
// result chunk takes one allocation of the right size.

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "storage/CellColumn.h"
#include "storage/ShortText.h"

namespace {

constexpr std::size_t textLimit = std::numeric_limits<std::uint32_t>::max();

// How many cells ahead the offsets of a cell to be looked up, and the text of one to be
// copied, are asked for: the positions are known in advance, the memory they name is not
// in the caches.
constexpr std::size_t offsetsAhead = 64;
constexpr std::size_t textAhead = 32;

// The widest cell copied as one piece.
constexpr std::size_t wideCopy = 16;

// The cells of one block: where each is read from and its length, and whether wideCopy bytes
// may be read from there.
struct Pieces {
    const char* from[CellColumn::chunkCells];
    std::uint32_t length[CellColumn::chunkCells];
    bool wide[CellColumn::chunkCells];
};

// Copies wideCopy bytes: a cell of at most that many, with what follows it (which the next
// cells overwrite), without a branch on its length.
inline void copyWide(char* to, const char* from) {
    char piece[wideCopy];
    std::memcpy(piece, from, wideCopy);
    std::memcpy(to, piece, wideCopy);
}

}  // namespace

void CellColumn::appendGatheredBlock(const CellColumn& other, const std::size_t* rows,
                                     std::size_t take) {
    assert(take != 0 && take <= chunkCells - (size_ & (chunkCells - 1)));
    Pieces pieces;
    Chunk* const* const sources = other.chunks_.data();
    std::size_t total = 0;
    for (std::size_t j = 0; j < take; ++j) {
        if (j + offsetsAhead < take) {
            const std::size_t next = rows[j + offsetsAhead];
            __builtin_prefetch(sources[next >> chunkShift]->ends + (next & (chunkCells - 1)));
        }
        const std::size_t i = rows[j];
        const Chunk& source = *sources[i >> chunkShift];
        const std::size_t s = i & (chunkCells - 1);
        const std::uint32_t begin = s == 0 ? 0 : source.ends[s - 1];
        const std::uint32_t length = source.ends[s] - begin;
        pieces.from[j] = source.text + begin;
        // The text is copied once the block's offsets are all read: asked for now.
        __builtin_prefetch(source.text + begin, 0, 1);
        pieces.length[j] = length;
        pieces.wide[j] = length <= wideCopy && std::size_t{begin} + wideCopy <= source.textCapacity;
        total += length;
    }
    Chunk* c = nullptr;
    if ((size_ & (chunkCells - 1)) == 0) {
        if (total > textLimit) {
            throw std::length_error("a chunk of cells would pass 4 GiB");
        }
        roomForChunk();
        chunks_.push_back(newChunk(take, total));
        c = chunks_.back();
    } else {
        // The last chunk holds some cells already: made this column's own, and grown.
        char* old = nullptr;
        c = &writable(pieces.length[0], old);
        delete[] old;
        if (c->count + take > c->cellCapacity) {
            growCells(*c, c->count + take);
        }
        if (std::size_t{c->used} + total > c->textCapacity) {
            growText(*c, std::size_t{c->used} + total, old);
            delete[] old;
        }
    }
    char* const text = c->text;
    const std::size_t capacity = c->textCapacity;
    std::uint32_t* const ends = c->ends + c->count;
    std::uint32_t used = c->used;
    for (std::size_t j = 0; j < take; ++j) {
        if (j + textAhead < take) {
            __builtin_prefetch(pieces.from[j + textAhead]);
        }
        const std::uint32_t length = pieces.length[j];
        if (pieces.wide[j] && std::size_t{used} + wideCopy <= capacity) {
            copyWide(text + used, pieces.from[j]);
        } else {
            shortText::copy(text + used, pieces.from[j], length);
        }
        used += length;
        ends[j] = used;
    }
    c->count += static_cast<std::uint32_t>(take);
    c->used = used;
    size_ += take;
    bytes_ += total;
}

void CellColumn::appendGathered(const CellColumn& other, const std::size_t* rows, std::size_t n) {
    if (n != 0 && !chunks_.empty() && chunks_.back()->count == 0) {
        // An empty last chunk (room made for one cell) would stand where the next chunk must.
        release(chunks_.back());
        chunks_.pop_back();
    }
    std::size_t k = 0;
    while (k < n) {
        const std::size_t take = std::min(chunkCells - (size_ & (chunkCells - 1)), n - k);
        appendGatheredBlock(other, rows + k, take);
        k += take;
    }
}
