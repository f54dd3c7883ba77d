#include "engine/CommandLog.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "storage/Blank.h"
#include "storage/LengthPrefix.h"
#include "storage/ShortText.h"

// An entry begins with a prefix of (length << 1) | packed. A plain entry then holds the line.
// A packed entry holds the number of words, one bit per word (set: the same as the word at
// that place in the line before, low bit first), and each other word as a prefix and its bytes.

namespace {

constexpr std::size_t blockSize = std::size_t{1} << 20;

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
    ends_.clear();
    ends_.reserve(tokens.size() + 1);
    for (const std::string_view token : tokens) {
        const auto at = static_cast<std::size_t>(token.data() - line.data());
        if (at != 0) {
            ends_.push_back(at);
        }
    }
    if (!line.empty()) {
        ends_.push_back(line.size());
    }
    store(line);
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
    if (older_.capacity() < line.size()) {
        older_.reserve(line.size());
    }
    if (blocks_.capacity() == blocks_.size()) {
        blocks_.reserve(blocks_.size() * 2 + 1);
    }
    char* const start = scratch_.data();
    char* out = start;
    const std::size_t plain = lengthPrefix::size(line.size() << 1) + line.size();
    bool packed = false;
    if (words >= 4 && !previousEnds_.empty()) {
        out += lengthPrefix::write(out, (line.size() << 1) | 1);
        out += lengthPrefix::write(out, words);
        unsigned char* mask = reinterpret_cast<unsigned char*>(out);
        std::memset(mask, 0, (words + 7) / 8);
        out += (words + 7) / 8;
        const char* const before = previous_.data();
        const std::size_t beforeWords = previousEnds_.size();
        std::size_t begin = 0;
        std::size_t b = 0;
        for (std::size_t k = 0; k < words; ++k) {
            const std::size_t end = ends_[k];
            const std::size_t size = end - begin;
            if (k < beforeWords) {
                const std::size_t e = previousEnds_[k];
                if (e - b == size && shortText::equal(before + b, line.data() + begin, size)) {
                    mask[k / 8] = static_cast<unsigned char>(mask[k / 8] | (1U << (k % 8)));
                    begin = end;
                    b = e;
                    continue;
                }
                b = e;
            }
            out += lengthPrefix::write(out, size);
            std::memcpy(out, line.data() + begin, size);
            out += size;
            begin = end;
        }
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
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
        // The new block is complete before the log takes it, so a failed allocation leaves the
        // log as it was. When memory is short, a block just large enough for this entry will do.
        std::string block;
        try {
            block.reserve(size > blockSize ? size : blockSize);
        } catch (const std::bad_alloc&) {
            block.reserve(size);
        }
        blocks_.push_back(std::move(block));
    }
    lastStart_ = blocks_.back().size();
    blocks_.back().append(start, size);
    older_.swap(previous_);
    previous_.assign(line);
    olderEnds_.swap(previousEnds_);
    previousEnds_.swap(ends_);
    ++count_;
}

std::size_t CommandLog::footprint() const {
    std::size_t total = previous_.capacity() + older_.capacity() + scratch_.capacity();
    for (const std::string& block : blocks_) {
        total += block.capacity();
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
        split(previous_, previousEnds_);
        return previous_;
    }
    const std::size_t words = lengthPrefix::read(p);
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
    blocks_.back().resize(lastStart_);
    if (blocks_.back().empty()) {
        blocks_.pop_back();
    }
    // The next entry is written against the line before the one dropped.
    previous_.swap(older_);
    previousEnds_.swap(olderEnds_);
    lastStart_ = std::string::npos;
    --count_;
    return true;
}
