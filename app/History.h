#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The file of --history: the statements typed at a terminal, one per line (one typed over
// several lines as the one line it runs as), kept from one run to the next. Only a regular
// file is used (a device, a FIFO or a directory would give no end, or never let the prompt
// come); it is created readable and writable by its owner only, since it holds everything
// typed. Each line is added with one write, so two shells adding to the same file never
// interleave their lines. Only the last keptLines lines are read back.
class HistoryFile {
  public:
    // Lines read back from the file at most, the latest ones.
    static constexpr std::size_t keptLines = 1000;
    // Longer lines are neither kept nor read back.
    static constexpr std::size_t longestLine = std::size_t{64} * 1024;
    // Of lines pasted at once, only the first ones are kept.
    static constexpr std::size_t pastedLines = 100;

    HistoryFile() = default;
    ~HistoryFile();
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    // Opens the file for adding, creating it when missing. A file that is not regular, or that
    // cannot be opened, is named in one line on standard error and no history is kept (false).
    bool open(const std::string& path);
    // The last keptLines lines of the file as it was when opened, oldest first; empty lines
    // and lines over longestLine left out.
    std::vector<std::string> lastLines() const;
    // Adds the line and a line end in one write; nothing when the file is not open.
    void append(std::string_view line) const;
    // Keeps the file from growing without bound: once the lines before its last keptLines take
    // at least as many bytes as those (and the file is over trimFrom bytes), the file is
    // replaced whole, as SAVE replaces a file, by `kept` (what lastLines read back), and lines
    // are added to the new file from then on. A shell that has the old file open goes on adding
    // to it, so its later lines are not in the new one. Nothing changes when the file cannot be
    // replaced.
    void trim(const std::vector<std::string>& kept);
    static constexpr off_t trimFrom = off_t{1} << 20;
    bool isOpen() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::string path_;
};
