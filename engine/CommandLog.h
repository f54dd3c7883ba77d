#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Every statement line received, in arrival order, exactly as read. Lines are packed into
// large blocks, each entry prefixed with its length, so a million lines cost little more than
// their own bytes.
class CommandLog {
  public:
    void append(std::string_view line);
    std::size_t size() const { return count_; }

    // Calls f(entry) for every entry in order.
    template <typename F>
    void forEach(F&& f) const {
        for (const std::string& block : blocks_) {
            std::size_t pos = 0;
            while (pos < block.size()) {
                std::size_t length = 0;
                int shift = 0;
                unsigned char byte = 0;
                do {
                    byte = static_cast<unsigned char>(block[pos++]);
                    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
                    shift += 7;
                } while ((byte & 0x80) != 0);
                f(std::string_view(block).substr(pos, length));
                pos += length;
            }
        }
    }

    std::vector<std::string> lines() const;

  private:
    std::vector<std::string> blocks_;
    std::size_t count_ = 0;
};
