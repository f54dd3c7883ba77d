#include "engine/CommandLog.h"

#include <new>

#include "storage/LengthPrefix.h"

namespace {

constexpr std::size_t blockSize = std::size_t{1} << 20;

}  // namespace

void CommandLog::append(std::string_view line) {
    char prefix[lengthPrefix::maxSize];
    const std::size_t prefixLength = lengthPrefix::write(prefix, line.size());

    const std::size_t needed = prefixLength + line.size();
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < needed) {
        // The new block is complete before the log takes it, so a failed allocation leaves the
        // log as it was. When memory is short, a block just large enough for this entry will do.
        std::string block;
        try {
            block.reserve(needed > blockSize ? needed : blockSize);
        } catch (const std::bad_alloc&) {
            block.reserve(needed);
        }
        blocks_.push_back(std::move(block));
    }
    lastStart_ = blocks_.back().size();
    blocks_.back().append(prefix, prefixLength);
    blocks_.back().append(line);
    ++count_;
}

bool CommandLog::dropLast() {
    if (lastStart_ == std::string::npos || blocks_.empty()) {
        return false;
    }
    blocks_.back().resize(lastStart_);
    if (blocks_.back().empty()) {
        blocks_.pop_back();
    }
    lastStart_ = std::string::npos;
    --count_;
    return true;
}

std::vector<std::string> CommandLog::lines() const {
    std::vector<std::string> result;
    result.reserve(count_);
    forEach([&](std::string_view entry) { result.emplace_back(entry); });
    return result;
}
