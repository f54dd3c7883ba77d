#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/LengthPrefix.h"

// Every statement line received, in arrival order, exactly as read. Lines are packed into
// large blocks, each entry prefixed with its length, so a million lines cost little more than
// their own bytes.
class CommandLog {
  public:
    // Appends the line, or (when memory runs out) throws std::bad_alloc and leaves the log as
    // it was.
    void append(std::string_view line);
    // Removes the entry appended last, when no other entry has been removed since it was
    // appended; gives false (and changes nothing) otherwise.
    bool dropLast();
    std::size_t size() const { return count_; }

    // Calls f(entry) for every entry in order.
    template <typename F>
    void forEach(F&& f) const {
        for (const std::string& block : blocks_) {
            const char* p = block.data();
            const char* const end = p + block.size();
            while (p != end) {
                const std::size_t length = lengthPrefix::read(p);
                f(std::string_view(p, length));
                p += length;
            }
        }
    }

    std::vector<std::string> lines() const;

  private:
    std::vector<std::string> blocks_;
    std::size_t count_ = 0;
    // Where the last entry starts in the last block, or npos once it has been dropped.
    std::size_t lastStart_ = std::string::npos;
};
