#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// The cells of one attribute, kept compactly: all texts back to back in one buffer, and the
// end offset of each cell. Offsets are 32-bit until the buffer outgrows that, then 64-bit.
class CellColumn {
  public:
    std::size_t size() const { return wide_ ? ends64_.size() : ends32_.size(); }
    bool empty() const { return size() == 0; }
    std::size_t bytes() const { return data_.size(); }
    // Memory taken by the cells, texts and offsets.
    std::size_t footprint() const {
        return data_.size() + (wide_ ? ends64_.size() * 8 : ends32_.size() * 4);
    }

    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : end(i - 1);
        return std::string_view(data_).substr(begin, end(i) - begin);
    }

    void push_back(std::string_view value) {
        data_.append(value);
        pushEnd(data_.size());
    }

    void reserve(std::size_t cells, std::size_t bytes) {
        data_.reserve(bytes);
        if (wide_) {
            ends64_.reserve(cells);
        } else {
            ends32_.reserve(cells);
        }
    }

    // Makes sure that `cells` more cells of `bytes` more bytes in all can be appended without
    // allocating, growing by at least half each time. Callers that must change several columns
    // together or not at all make room in all of them first.
    void makeRoom(std::size_t cells, std::size_t bytes) {
        const std::size_t needed = data_.size() + bytes;
        if (!wide_ && needed > std::numeric_limits<std::uint32_t>::max()) {
            widen();
        }
        if (data_.capacity() < needed) {
            data_.reserve(std::max(needed, data_.capacity() + data_.capacity() / 2));
        }
        if (wide_) {
            grow(ends64_, cells);
        } else {
            grow(ends32_, cells);
        }
    }

    // Appends every cell of another column, in order.
    void append(const CellColumn& other) {
        const std::size_t base = data_.size();
        data_.append(other.data_);
        const std::size_t n = other.size();
        for (std::size_t i = 0; i < n; ++i) {
            pushEnd(base + other.end(i));
        }
    }

    // Appends cells [from, to) of another column.
    void appendRange(const CellColumn& other, std::size_t from, std::size_t to) {
        if (from >= to) {
            return;
        }
        const std::size_t begin = from == 0 ? 0 : other.end(from - 1);
        const std::size_t base = data_.size();
        data_.append(other.data_, begin, other.end(to - 1) - begin);
        for (std::size_t i = from; i < to; ++i) {
            pushEnd(base + other.end(i) - begin);
        }
    }

    // Appends cell i of another column for every i of `rows`, in that order.
    void appendRows(const CellColumn& other, const std::vector<std::size_t>& rows) {
        std::size_t bytes = 0;
        for (const std::size_t i : rows) {
            bytes += other.end(i) - (i == 0 ? 0 : other.end(i - 1));
        }
        const std::size_t base = data_.size();
        data_.resize(base + bytes);
        if (wide_) {
            ends64_.reserve(ends64_.size() + rows.size());
        } else {
            ends32_.reserve(ends32_.size() + rows.size());
        }
        char* out = data_.data();
        const char* in = other.data_.data();
        std::size_t at = base;
        for (const std::size_t i : rows) {
            const std::size_t begin = i == 0 ? 0 : other.end(i - 1);
            const std::size_t length = other.end(i) - begin;
            std::memcpy(out + at, in + begin, length);
            at += length;
            pushEnd(at);
        }
    }

    // Appends the whole other column `times` times.
    void appendRepeated(const CellColumn& other, std::size_t times) {
        for (std::size_t t = 0; t < times; ++t) {
            append(other);
        }
    }

    void erase(std::size_t i) {
        const std::size_t begin = i == 0 ? 0 : end(i - 1);
        const std::size_t len = end(i) - begin;
        data_.erase(begin, len);
        if (wide_) {
            ends64_.erase(ends64_.begin() + static_cast<std::ptrdiff_t>(i));
            for (std::size_t k = i; k < ends64_.size(); ++k) {
                ends64_[k] -= len;
            }
        } else {
            ends32_.erase(ends32_.begin() + static_cast<std::ptrdiff_t>(i));
            for (std::size_t k = i; k < ends32_.size(); ++k) {
                ends32_[k] -= static_cast<std::uint32_t>(len);
            }
        }
    }

    void set(std::size_t i, std::string_view value) {
        CellColumn rebuilt;
        rebuilt.appendRange(*this, 0, i);
        rebuilt.push_back(value);
        rebuilt.appendRange(*this, i + 1, size());
        *this = std::move(rebuilt);
    }

    void clear() {
        data_.clear();
        ends32_.clear();
        ends64_.clear();
        wide_ = false;
    }

    friend bool operator==(const CellColumn& a, const CellColumn& b) {
        if (a.size() != b.size() || a.data_ != b.data_) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a.end(i) != b.end(i)) {
                return false;
            }
        }
        return true;
    }

  private:
    std::size_t end(std::size_t i) const { return wide_ ? ends64_[i] : ends32_[i]; }

    template <typename Ends>
    static void grow(Ends& ends, std::size_t more) {
        const std::size_t needed = ends.size() + more;
        if (ends.capacity() < needed) {
            ends.reserve(std::max(needed, ends.capacity() + ends.capacity() / 2));
        }
    }

    void widen() {
        std::vector<std::uint64_t> wide(ends32_.begin(), ends32_.end());
        ends64_ = std::move(wide);
        ends32_ = std::vector<std::uint32_t>();
        wide_ = true;
    }

    void pushEnd(std::size_t offset) {
        if (!wide_ && offset > std::numeric_limits<std::uint32_t>::max()) {
            widen();
        }
        if (wide_) {
            ends64_.push_back(offset);
        } else {
            ends32_.push_back(static_cast<std::uint32_t>(offset));
        }
    }

    std::string data_;
    std::vector<std::uint32_t> ends32_;
    std::vector<std::uint64_t> ends64_;
    bool wide_ = false;
};
