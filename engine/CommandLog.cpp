#include "engine/CommandLog.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "storage/Blank.h"
#include "storage/LengthPrefix.h"
#include "storage/ShortText.h"

// An entry begins with a prefix of (length << 1) | packed. A plain entry then holds the line.
// A packed entry holds the number of words, one bit per word (set: the same as the word at
// that place in the line before, low bit first), and each other word as a prefix and its bytes.
// A packed entry whose number of words is 0 (a packed entry of words has 4 or more) is an
// affix entry: the number of bytes that the line begins with alike with the line before, the
// number it ends with alike, and the bytes between.

namespace {

constexpr std::size_t blockSize = std::size_t{1} << 20;

// `n` bytes left as they are (their pages are touched only where written).
std::unique_ptr<char[]> uninitializedBytes(std::size_t n) {
    return std::unique_ptr<char[]>(new char[n]);
}

// The number of bytes at the start of `a` and `b` that are the same.
std::size_t commonPrefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
            }
            break;
        }
    }
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// The number of bytes at the end of `a` and `b` that are the same, up to `limit`.
std::size_t commonSuffix(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t n = std::min({a.size(), b.size(), limit});
    const char* const x = a.data() + a.size();
    const char* const y = b.data() + b.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t u = 0;
        std::uint64_t v = 0;
        std::memcpy(&u, x - i - 8, 8);
        std::memcpy(&v, y - i - 8, 8);
        if (u != v) {
            if constexpr (std::endian::native == std::endian::little) {
                return i + static_cast<std::size_t>(std::countl_zero(u ^ v)) / 8;
            }
            break;
        }
    }
    while (i < n &&
           x[-1 - static_cast<std::ptrdiff_t>(i)] == y[-1 - static_cast<std::ptrdiff_t>(i)]) {
        ++i;
    }
    return i;
}

// Writes the mask and the differing words of a packed entry for `line`, whose words end at
// ends[0 .. words), against `before`, whose words end at beforeEnds[0 .. beforeWords); gives
// where the entry ends. Works through locals only, so that the compiler need not reload
// anything after each byte it stores.
char* packWords(char* out, std::string_view line, const std::size_t* ends, std::size_t words,
                std::string_view before, const std::size_t* beforeEnds, std::size_t beforeWords) {
    auto* const mask = reinterpret_cast<unsigned char*>(out);
    out += (words + 7) / 8;
    const char* const text = line.data();
    const char* const old = before.data();
    // The words that end before the first byte at which the two lines differ are the same in
    // both (their ends are found from the same bytes), so they need no comparing.
    const std::size_t common = commonPrefix(line, before);
    const std::size_t shared = std::min(words, beforeWords);
    std::size_t k = 0;
    while (k < shared && ends[k] < common) {
        ++k;
    }
    std::memset(mask, 0xff, k / 8);
    unsigned bits = (1U << (k % 8)) - 1;
    std::size_t begin = k == 0 ? 0 : ends[k - 1];
    std::size_t b = begin;
    for (; k < words; ++k) {
        const std::size_t end = ends[k];
        const std::size_t size = end - begin;
        bool same = false;
        if (k < beforeWords) {
            const std::size_t e = beforeEnds[k];
            same = e - b == size && shortText::equal(old + b, text + begin, size);
            b = e;
        }
        if (same) {
            bits |= 1U << (k % 8);
        } else {
            out += lengthPrefix::write(out, size);
            shortText::copy(out, text + begin, size);
            out += size;
        }
        begin = end;
        if (k % 8 == 7) {
            mask[k / 8] = static_cast<unsigned char>(bits);
            bits = 0;
        }
    }
    if (words % 8 != 0) {
        mask[words / 8] = static_cast<unsigned char>(bits);
    }
    return out;
}

}  // namespace

bool CommandLog::startsWithWord(std::string_view entry, std::string_view word) {
    return entry.substr(0, word.size()) == word &&
           (entry.size() == word.size() || isBlank(entry[word.size()]));
}

void CommandLog::split(std::string_view line, std::vector<std::size_t>& ends) {
    ends.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && !isBlank(line[i])) {
            ++i;
        }
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        ends.push_back(i);
    }
}

void CommandLog::append(std::string_view line) {
    split(line, ends_);
    store(line);
}

void CommandLog::append(std::string_view line, const std::vector<std::string_view>& tokens) {
    // A word ends where the next token begins, and the last one at the end of the line.
    if (ends_.size() < tokens.size() + 1) {
        ends_.resize(tokens.size() + 1);
    }
    std::size_t* const ends = ends_.data();
    std::size_t words = 0;
    for (const std::string_view token : tokens) {
        const auto at = static_cast<std::size_t>(token.data() - line.data());
        ends[words] = at;
        words += at != 0 ? 1 : 0;
    }
    if (!line.empty()) {
        ends[words++] = line.size();
    }
    ends_.resize(words);
    store(line);
}

CommandLog::Bytes::Bytes(const Bytes& other) : size(other.size), capacity(other.size) {
    if (size != 0) {
        data = uninitializedBytes(size);
        std::memcpy(data.get(), other.data.get(), size);
    }
}

CommandLog::Bytes& CommandLog::Bytes::operator=(const Bytes& other) {
    if (this != &other) {
        Bytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void CommandLog::Kept::reserve(std::size_t n) {
    if (n > bytes.capacity) {
        auto room = uninitializedBytes(n);
        if (bytes.size != 0) {
            std::memcpy(room.get(), bytes.data.get(), bytes.size);
        }
        bytes.data = std::move(room);
        bytes.capacity = n;
    }
}

void CommandLog::Kept::assign(std::string_view line) noexcept {
    if (!line.empty()) {
        std::memcpy(bytes.data.get(), line.data(), line.size());
    }
    bytes.size = line.size();
}

void CommandLog::store(std::string_view line) {
    // Everything that can fail comes before the log changes, so that a failed allocation
    // leaves it as it was.
    const std::size_t words = ends_.size();
    const std::size_t bound = (words + 3) * lengthPrefix::maxSize + (words + 7) / 8 + line.size();
    if (scratch_.size() < bound) {
        scratch_.resize(bound);
    }
    // The record of the line before takes the place of the older one, whose room then holds
    // this line.
    kept_[latest_ ^ 1].reserve(line.size());
    if (blocks_.capacity() == blocks_.size()) {
        blocks_.reserve(blocks_.size() * 2 + 1);
    }
    char* const start = scratch_.data();
    char* out = start;
    const std::size_t plain = lengthPrefix::size(line.size() << 1) + line.size();
    bool packed = false;
    Kept& previous = kept_[latest_];
    if (words >= 4 && !previous.empty()) {
        if (!previous.split) {
            split(previous.view(), previous.ends);
            previous.split = true;
        }
        out += lengthPrefix::write(out, (line.size() << 1) | 1);
        out += lengthPrefix::write(out, words);
        out = packWords(out, line, ends_.data(), words, previous.view(), previous.ends.data(),
                        previous.ends.size());
        packed = static_cast<std::size_t>(out - start) < plain;
    }
    if (!packed) {
        out = start + lengthPrefix::write(start, line.size() << 1);
        if (!line.empty()) {
            std::memcpy(out, line.data(), line.size());
        }
        out += line.size();
    }
    const auto size = static_cast<std::size_t>(out - start);
    storeEntry(line, size, true);
}

void CommandLog::roomInBlock(std::size_t size) {
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < size) {
        // The new block is complete before the log takes it, so a failed allocation leaves the
        // log as it was. When memory is short, a block just large enough for this entry will do.
        Block block;
        block.capacity = size > blockSize ? size : blockSize;
        try {
            block.data = uninitializedBytes(block.capacity);
        } catch (const std::bad_alloc&) {
            block.capacity = size;
            block.data = uninitializedBytes(block.capacity);
        }
        blocks_.push_back(std::move(block));
    }
}

void CommandLog::storeEntry(std::string_view line, std::size_t size, bool split) {
    roomInBlock(size);
    Block& block = blocks_.back();
    lastStart_ = block.size;
    std::memcpy(block.data.get() + block.size, scratch_.data(), size);
    block.size += size;
    noteLine(line, split);
}

void CommandLog::noteLine(std::string_view line, bool split) noexcept {
    // The line before becomes the older one, and the older one's room holds this line.
    latest_ ^= 1;
    Kept& kept = kept_[latest_];
    kept.assign(line);
    if (split) {
        kept.ends.swap(ends_);
    }
    kept.split = split;
    ++count_;
}

void CommandLog::appendLike(std::string_view line) {
    // Everything that can fail comes before the log changes (see store). The entry is written
    // straight into the last block where it has room for the largest entry of this line.
    const std::size_t bound = 3 * lengthPrefix::maxSize + 1 + line.size();
    kept_[latest_ ^ 1].reserve(line.size());
    if (blocks_.capacity() == blocks_.size()) {
        blocks_.reserve(blocks_.size() * 2 + 1);
    }
    const bool inPlace = !blocks_.empty() && blocks_.back().capacity - blocks_.back().size >= bound;
    if (!inPlace && scratch_.size() < bound) {
        scratch_.resize(bound);
    }
    std::size_t head = 0;
    std::size_t tail = 0;
    const std::string_view previous = kept_[latest_].view();
    if (!previous.empty()) {
        head = commonPrefix(line, previous);
        tail = commonSuffix(line, previous, std::min(line.size(), previous.size()) - head);
    }
    // Both kinds begin with a prefix of the same size; the affix entry is smaller where what
    // it leaves out is more than the numbers that say what.
    const bool affix = 1 + lengthPrefix::size(head) + lengthPrefix::size(tail) < head + tail;
    if (!affix) {
        head = 0;
        tail = 0;
    }
    char* const start = inPlace ? blocks_.back().data.get() + blocks_.back().size : scratch_.data();
    char* out = start;
    out += lengthPrefix::write(out, (line.size() << 1) | (affix ? 1 : 0));
    if (affix) {
        *out++ = 0;
        out += lengthPrefix::write(out, head);
        out += lengthPrefix::write(out, tail);
    }
    const std::size_t middle = line.size() - head - tail;
    if (middle != 0) {
        std::memcpy(out, line.data() + head, middle);
    }
    out += middle;
    const auto size = static_cast<std::size_t>(out - start);
    if (!inPlace) {
        storeEntry(line, size, false);
        return;
    }
    Block& block = blocks_.back();
    lastStart_ = block.size;
    block.size += size;
    noteLine(line, false);
}

std::size_t CommandLog::footprint() const {
    std::size_t total = kept_[0].bytes.capacity + kept_[1].bytes.capacity + scratch_.capacity();
    for (const Block& block : blocks_) {
        total += block.capacity;
    }
    return total;
}

std::string_view CommandLog::Reader::next(const char*& p) {
    const std::size_t header = lengthPrefix::read(p);
    const std::size_t length = header >> 1;
    if ((header & 1) == 0) {
        const std::string_view line(p, length);
        p += length;
        previous_.assign(line);
        previousSplit_ = false;
        return previous_;
    }
    const std::size_t words = lengthPrefix::read(p);
    if (words == 0) {
        const std::size_t head = lengthPrefix::read(p);
        const std::size_t tail = lengthPrefix::read(p);
        const std::size_t middle = length - head - tail;
        line_.assign(previous_, 0, head);
        line_.append(p, middle);
        line_.append(previous_, previous_.size() - tail, tail);
        p += middle;
        line_.swap(previous_);
        previousSplit_ = false;
        return previous_;
    }
    if (!previousSplit_) {
        split(previous_, previousEnds_);
        previousSplit_ = true;
    }
    const unsigned char* mask = reinterpret_cast<const unsigned char*>(p);
    p += (words + 7) / 8;
    line_.clear();
    for (std::size_t k = 0; k < words; ++k) {
        if (((mask[k / 8] >> (k % 8)) & 1) != 0) {
            const std::size_t b = k == 0 ? 0 : previousEnds_[k - 1];
            line_.append(previous_, b, previousEnds_[k] - b);
        } else {
            const std::size_t size = lengthPrefix::read(p);
            line_.append(p, size);
            p += size;
        }
        ends_.resize(k + 1);
        ends_[k] = line_.size();
    }
    ends_.resize(words);
    line_.swap(previous_);
    ends_.swap(previousEnds_);
    return previous_;
}

bool CommandLog::dropLast() {
    if (lastStart_ == std::string::npos || blocks_.empty()) {
        return false;
    }
    blocks_.back().size = lastStart_;
    if (blocks_.back().size == 0) {
        blocks_.pop_back();
    }
    // The next entry is written against the line before the one dropped.
    latest_ ^= 1;
    lastStart_ = std::string::npos;
    --count_;
    return true;
}

CommandLog::Point CommandLog::beforeLast() const {
    Point point;
    if (lastStart_ == std::string::npos || blocks_.empty()) {
        return point;
    }
    const Kept& older = kept_[latest_ ^ 1];
    point.previous.reserve(older.bytes.size);
    point.previous.assign(older.view());
    point.previous.ends = older.ends;
    point.previous.split = older.split;
    point.valid = true;
    point.count = count_ - 1;
    point.block = blocks_.size() - 1;
    point.start = lastStart_;
    return point;
}

void CommandLog::rewind(Point& point) {
    if (!point.valid || point.block >= blocks_.size()) {
        return;
    }
    while (blocks_.size() > point.block + 1) {
        blocks_.pop_back();
    }
    blocks_.back().size = point.start;
    if (blocks_.back().size == 0) {
        blocks_.pop_back();
    }
    std::swap(kept_[latest_], point.previous);
    lastStart_ = std::string::npos;
    count_ = point.count;
    point.valid = false;
}
