#include "engine/CommandLog.h"

namespace {

constexpr std::size_t blockSize = std::size_t{1} << 20;

}  // namespace

void CommandLog::append(std::string_view line) {
    char prefix[10];
    std::size_t prefixLength = 0;
    std::size_t length = line.size();
    do {
        unsigned char byte = static_cast<unsigned char>(length & 0x7f);
        length >>= 7;
        if (length != 0) {
            byte |= 0x80;
        }
        prefix[prefixLength++] = static_cast<char>(byte);
    } while (length != 0);

    const std::size_t needed = prefixLength + line.size();
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < needed) {
        blocks_.emplace_back();
        blocks_.back().reserve(needed > blockSize ? needed : blockSize);
    }
    blocks_.back().append(prefix, prefixLength);
    blocks_.back().append(line);
    ++count_;
}

std::vector<std::string> CommandLog::lines() const {
    std::vector<std::string> result;
    result.reserve(count_);
    forEach([&](std::string_view entry) { result.emplace_back(entry); });
    return result;
}
