#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/LengthPrefix.h"

// Every statement line received, in arrival order, exactly as read. Lines are packed into
// large blocks. Statements typed one after another are mostly alike (a load is a long run of
// INSERT lines that differ in their values), so a line is kept as the words that differ from
// the words at the same places in the line before it, where that takes less room than the
// line itself; reading the log gives back every line byte for byte. Nothing here prints or
// ends the run.
class CommandLog {
  public:
    // Appends the line, or (when memory runs out) throws std::bad_alloc and leaves the log as
    // it was.
    void append(std::string_view line);
    // The same, for a line whose tokens (views into it, split at blanks, in order) are known
    // already.
    void append(std::string_view line, const std::vector<std::string_view>& tokens);
    // The same, for a line that is mostly the line before it (the next of a run of INSERT
    // lines into one relation): kept as the bytes between those it begins and ends with alike,
    // without looking for its words, where that takes less room than the line itself.
    void appendLike(std::string_view line);
    // Removes the entry appended last, when no other entry has been removed since it was
    // appended; gives false (and changes nothing) otherwise.
    bool dropLast();
    // Where the log stood before its last entry, so that it can be rewound there: the entry
    // count, where the entry starts, and the line before it, which later entries are written
    // against. Empty (nothing to rewind to) once the last entry has been dropped.
    // Bytes of the log's own: `size` used of `capacity`. A copy takes the bytes used.
    struct Bytes {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
        Bytes() = default;
        Bytes(const Bytes& other);
        Bytes(Bytes&& other) noexcept = default;
        Bytes& operator=(const Bytes& other);
        Bytes& operator=(Bytes&& other) noexcept = default;
        ~Bytes() = default;
    };
    // A line that entries are written against: its bytes, and its words (`split`) once found.
    struct Kept {
        Bytes bytes;
        std::vector<std::size_t> ends;
        bool split = true;
        std::string_view view() const { return std::string_view(bytes.data.get(), bytes.size); }
        bool empty() const { return bytes.size == 0; }
        // Room for a line of `n` bytes; throws std::bad_alloc and keeps the line otherwise.
        void reserve(std::size_t n);
        // Takes a copy of the line, for which there must be room; allocates nothing.
        void assign(std::string_view line) noexcept;
    };
    struct Point {
        bool valid = false;
        std::size_t count = 0;
        std::size_t block = 0;
        std::size_t start = 0;
        Kept previous;
    };
    // The point before the last entry. Copies the line before it: on a failed allocation it
    // throws std::bad_alloc, and the log is as it was.
    Point beforeLast() const;
    // Removes every entry appended since the point was taken (its last entry included),
    // leaving the log as dropLast leaves it after its last entry; another entry removed since
    // then makes the point stale (it is not checked). Takes the point's line, and allocates
    // nothing.
    void rewind(Point& point);
    // The number of entries.
    std::size_t size() const { return count_; }
    // Bytes the log holds, for its own lines and for the record of the line before.
    std::size_t footprint() const;

    // Calls f(entry) for every entry in order; an entry is valid only during its call.
    template <typename F>
    void forEach(F&& f) const {
        Reader reader;
        for (const Block& block : blocks_) {
            const char* p = block.data.get();
            const char* const end = p + block.size;
            while (p != end) {
                f(reader.next(p));
            }
        }
    }

    // Whether an entry begins with the word `word`: those letters, then a blank (one of the
    // characters statements are split at) or the end of the entry.
    static bool startsWithWord(std::string_view entry, std::string_view word);

  private:
    // Takes a line apart into words: each a run of other bytes and the blanks after it (the
    // blanks at which statements are split into tokens).
    static void split(std::string_view line, std::vector<std::size_t>& ends);
    void store(std::string_view line);
    // Appends the entry of `size` bytes at the start of scratch_, and records `line` as the
    // line before the next entry, with its words in ends_ (`split`) or not yet found.
    void storeEntry(std::string_view line, std::size_t size, bool split);
    // Makes the last block one with room for `size` more bytes, adding a block if it has not.
    void roomInBlock(std::size_t size);
    // Records `line`, whose entry has just been added, as the line before the next entry.
    void noteLine(std::string_view line, bool split) noexcept;

    // Decodes entries in order, keeping the line before for the words they share.
    class Reader {
      public:
        std::string_view next(const char*& p);

      private:
        std::string line_;
        std::string previous_;
        std::vector<std::size_t> ends_;
        std::vector<std::size_t> previousEnds_;
        // Whether previousEnds_ holds the words of previous_ (found only when an entry needs
        // them).
        bool previousSplit_ = true;
    };

    // A block of entries.
    using Block = Bytes;
    std::vector<Block> blocks_;
    std::size_t count_ = 0;
    // The line last appended (kept_[latest_]), which the next entry is written against, and
    // the line before it (the other one), which they go back to when the last entry is
    // dropped. A line kept by appendLike has its words found only when a packed entry is
    // written against it.
    Kept kept_[2];
    std::size_t latest_ = 0;
    std::string scratch_;
    std::vector<std::size_t> ends_;
    // Where the last entry starts in the last block, or npos once it has been dropped.
    std::size_t lastStart_ = std::string::npos;
};
