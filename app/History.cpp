#include "app/History.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/ErrorLines.h"
#include "storage/Files.h"

namespace {

void refuse(const std::string& path, const char* why) {
    std::fputs(errorLines::historyUnusable(path, why).c_str(), stderr);
}

// Where the last `lines` lines of the file begin: its blocks are read from the end back.
off_t startOfLastLines(int fd, off_t size, std::size_t lines) {
    constexpr off_t block = 65536;
    std::vector<char> bytes(static_cast<std::size_t>(block));
    std::size_t found = 0;
    off_t end = size;
    while (end > 0) {
        const off_t begin = std::max<off_t>(0, end - block);
        const auto length = static_cast<std::size_t>(end - begin);
        if (::pread(fd, bytes.data(), length, begin) != static_cast<ssize_t>(length)) {
            return end;
        }
        for (std::size_t i = length; i > 0; --i) {
            // The line end of the file's last line does not begin a line.
            if (bytes[i - 1] == '\n' && begin + static_cast<off_t>(i) != size && ++found == lines) {
                return begin + static_cast<off_t>(i);
            }
        }
        end = begin;
    }
    return 0;
}

// Gathers the lines read back, byte by byte, into `lines`; when memory runs out, the oldest
// half of the lines is let go to make room.
struct LineCollector {
    explicit LineCollector(std::vector<std::string>& into) : lines(into) {}

    void add(char c) {
        if (c == '\n') {
            if (!entry.empty() && !tooLong) {
                lines.push_back(std::move(entry));
            }
            entry.clear();
            tooLong = false;
        } else if (entry.size() >= HistoryFile::longestLine || tooLong) {
            tooLong = true;
        } else {
            try {
                entry += c;
            } catch (const std::bad_alloc&) {
                // A line that cannot be held once its elders are let go is left out, as a line
                // too long to keep is.
                tooLong = !letOldLinesGo();
                if (!tooLong) {
                    entry += c;
                }
            }
        }
    }

    // Lets the oldest half of the lines go; false when there were none.
    bool letOldLinesGo() {
        inPart = true;
        const std::size_t half = (lines.size() + 1) / 2;
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(half));
        return half != 0;
    }

    std::vector<std::string>& lines;
    std::string entry;
    bool tooLong = false;
    bool inPart = false;
};

}  // namespace

HistoryFile::~HistoryFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool HistoryFile::open(const std::string& path) {
    // Opening never waits: a FIFO without a reader fails at once (ENXIO).
    errno = 0;
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd < 0) {
        const int error = errno;
        struct stat there {};
        const bool other = ::stat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode);
        refuse(path, other ? "it is not a regular file" : std::strerror(error));
        return false;
    }
    // A file of /proc or /sys says it is regular, but is a window onto the kernel.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || kernelFile(fd)) {
        ::close(fd);
        refuse(path, "it is not a regular file");
        return false;
    }
    // Reading and writing are done with plain calls from here on.
    ::fcntl(fd, F_SETFL, O_APPEND);
    fd_ = fd;
    path_ = path;
    return true;
}

std::vector<std::string> HistoryFile::lastLines() const {
    std::vector<std::string> lines;
    struct stat info {};
    if (fd_ < 0) {
        return lines;
    }
    // The descriptor is open for adding only; the file is read through another one, checked
    // to be the same regular file.
    const int in = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat read {};
    if (in < 0 || ::fstat(fd_, &info) != 0 || ::fstat(in, &read) != 0 ||
        read.st_ino != info.st_ino || read.st_dev != info.st_dev || !S_ISREG(read.st_mode)) {
        if (in >= 0) {
            ::close(in);
        }
        return lines;
    }
    // Memory may not hold every line (up to keptLines of longestLine bytes each): the oldest
    // lines read are then let go to make room for the later ones, so what is read back is the
    // last lines that fit, and the loss is told once.
    LineCollector collector(lines);
    try {
        lines.reserve(keptLines);
        std::vector<char> bytes(65536);
        off_t at = startOfLastLines(in, read.st_size, keptLines);
        while (at < read.st_size) {
            const ssize_t got = ::pread(in, bytes.data(), bytes.size(), at);
            if (got <= 0) {
                break;
            }
            at += got;
            for (ssize_t i = 0; i < got; ++i) {
                collector.add(bytes[static_cast<std::size_t>(i)]);
            }
        }
        collector.add('\n');
    } catch (const std::bad_alloc&) {
        // Not even one line fits.
        collector.inPart = true;
    }
    const bool inPart = collector.inPart;
    ::close(in);
    if (lines.size() > keptLines) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keptLines));
    }
    if (inPart) {
        try {
            std::fputs(errorLines::historyReadInPart(path_, lines.size()).c_str(), stderr);
        } catch (const std::bad_alloc&) {
            std::fputs(errorLines::historyReadInPartShort, stderr);
        }
    }
    return lines;
}

void HistoryFile::append(std::string_view line) const {
    if (fd_ < 0) {
        return;
    }
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    // One write, so that two shells never mix their lines. A full disk or a file-size limit
    // may take only part of it: the file is then cut back to its old end, so that the next
    // line is not glued to the part.
    struct stat before {};
    const bool sized = ::fstat(fd_, &before) == 0;
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written > 0 && static_cast<std::size_t>(written) < text.size() && sized) {
        [[maybe_unused]] const int cut = ::ftruncate(fd_, before.st_size);
    }
}

void HistoryFile::trim(const std::vector<std::string>& kept) {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size <= trimFrom) {
        return;
    }
    const int in = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    const off_t start = startOfLastLines(in, info.st_size, keptLines);
    ::close(in);
    if (start < info.st_size - start) {
        return;
    }
    try {
        ReplacementFile file(path_);
        bool written = file.isOpen();
        for (const std::string& line : kept) {
            written = written && file.writeLine(line);
        }
        if (!written || !file.commit()) {
            return;
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd_);
        fd_ = fd;
    }
}
