#include "storage/Memory.h"

#include <fcntl.h>
#include <unistd.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/heap.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>

namespace memory {
namespace {

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

// Reads a small file of /proc or /sys into `buffer`; the text read, empty when it cannot be.
std::string_view readSmallFile(const char* path, char* buffer, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::size_t length = 0;
    while (length < size) {
        const ssize_t got = ::read(fd, buffer + length, size - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return std::string_view(buffer, length);
}

// The number at the start of `text`, after any blanks; nothing when there is none.
std::optional<std::size_t> leadingNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

// The value of the line "key value" of a file made of such lines.
std::optional<std::size_t> keyedValue(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            (line[key.size()] == ' ' || line[key.size()] == '\t')) {
            return leadingNumber(line.substr(key.size()));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return std::nullopt;
}

std::size_t less(std::size_t limit, std::size_t used) {
    return limit > used ? limit - used : 0;
}

#ifndef __EMSCRIPTEN__

std::string_view machineFigures(char (&buffer)[4096]) {
    return readSmallFile("/proc/meminfo", buffer, sizeof buffer);
}

// What the process uses: its address space, its data and stack, and its resident memory.
struct Usage {
    std::size_t addressSpace = 0;
    std::size_t data = 0;
    std::size_t resident = 0;
};

Usage processUsage() {
    char buffer[256];
    std::string_view text = readSmallFile("/proc/self/statm", buffer, sizeof buffer);
    // Fields in pages: size resident shared text lib data dirty.
    std::size_t fields[7] = {};
    for (std::size_t& field : fields) {
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), field);
        if (error != std::errc()) {
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return Usage{fields[0] * page, fields[5] * page, fields[1] * page};
}

std::size_t limitRoom(int resource, std::size_t used) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return unlimited;
    }
    return less(static_cast<std::size_t>(limit.rlim_cur), used);
}

#endif

std::string_view field(std::string_view line, std::size_t index) {
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) {
            return {};
        }
        line.remove_prefix(blank + 1);
    }
    return line.substr(0, line.find(' '));
}

// Mount points and roots in mountinfo write blanks, tabs, newlines and backslashes as octal
// escapes.
std::string unescape(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            result.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                               (text[i + 3] - '0')));
            i += 3;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

bool listHolds(std::string_view list, std::string_view item) {
    while (true) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == item) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

// The path of the process's group in the hierarchy: of version 2 ("0::PATH"), or of version 1
// holding the memory controller ("N:...,memory,...:PATH").
std::optional<std::string_view> groupPath(std::string_view cgroups, bool version2) {
    while (!cgroups.empty()) {
        const std::size_t end = std::min(cgroups.find('\n'), cgroups.size());
        const std::string_view line = cgroups.substr(0, end);
        cgroups.remove_prefix(std::min(end + 1, cgroups.size()));
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool match = version2 ? line.substr(0, first) == "0" && controllers.empty()
                                    : listHolds(controllers, "memory");
        if (match) {
            return line.substr(second + 1);
        }
    }
    return std::nullopt;
}

// The group's limit; nothing for no file, "max", or a number too large to be one (version 1
// writes its "no limit" as the largest multiple of the page size).
std::optional<std::size_t> groupLimit(const ControlGroup& group) {
    const std::string file =
        group.directory + (group.version2 ? "/memory.max" : "/memory.limit_in_bytes");
    char buffer[64];
    const std::optional<std::size_t> limit =
        leadingNumber(readSmallFile(file.c_str(), buffer, sizeof buffer));
    if (!limit || std::uint64_t{*limit} >= (std::uint64_t{1} << 62)) {
        return std::nullopt;
    }
    return limit;
}

std::size_t groupRoom(const ControlGroup& group) {
    const std::optional<std::size_t> limit = groupLimit(group);
    if (!limit) {
        return unlimited;
    }
    const std::string base = group.directory + "/";
    char buffer[8192];
    const std::string usageFile =
        base + (group.version2 ? "memory.current" : "memory.usage_in_bytes");
    const std::optional<std::size_t> usage =
        leadingNumber(readSmallFile(usageFile.c_str(), buffer, sizeof buffer));
    const std::string statFile = base + "memory.stat";
    const std::optional<std::size_t> cache =
        keyedValue(readSmallFile(statFile.c_str(), buffer, sizeof buffer),
                   group.version2 ? "inactive_file" : "total_inactive_file");
    const std::size_t used = usage ? less(*usage, cache.value_or(0)) : 0;
    return less(*limit, used);
}

#ifndef __EMSCRIPTEN__

// The groups of the process that set a limit.
std::vector<ControlGroup> limitedGroups() {
    // Both files are short; a larger mount table is read in part, which only loses groups.
    std::string mountinfo(std::size_t{1} << 16, '\0');
    std::string cgroups(std::size_t{1} << 13, '\0');
    std::vector<ControlGroup> limited = detail::controlGroups(
        readSmallFile("/proc/self/mountinfo", mountinfo.data(), mountinfo.size()),
        readSmallFile("/proc/self/cgroup", cgroups.data(), cgroups.size()));
    std::erase_if(limited, [](const ControlGroup& g) { return !groupLimit(g); });
    return limited;
}

#endif

// The part of a group's path below the root of a mount, without slashes at its end; nothing
// when the group lies outside the mount.
std::optional<std::string_view> pathBelowRoot(std::string_view path, const std::string& root) {
    if (root != "/") {
        if (path.substr(0, root.size()) != root ||
            (path.size() > root.size() && path[root.size()] != '/')) {
            return std::nullopt;
        }
        path.remove_prefix(root.size());
    }
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// Adds the group of the process that one line of mountinfo mounts, then each group above it
// up to the root of the mount; a line of any other mount adds nothing.
void addMountedGroups(std::string_view line, std::string_view cgroups,
                      std::vector<ControlGroup>& result) {
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) {
        return;
    }
    const std::string_view tail = line.substr(separator + 3);
    const std::string_view type = field(tail, 0);
    const bool version2 = type == "cgroup2";
    if (!version2 && !(type == "cgroup" && listHolds(field(tail, 2), "memory"))) {
        return;
    }
    const std::optional<std::string_view> path = groupPath(cgroups, version2);
    if (!path) {
        return;
    }
    std::string mountPoint = unescape(field(line, 4));
    while (mountPoint.size() > 1 && mountPoint.back() == '/') {
        mountPoint.pop_back();
    }
    const std::optional<std::string_view> below = pathBelowRoot(*path, unescape(field(line, 3)));
    if (!below) {
        return;
    }
    std::string directory;
    if (mountPoint != "/") {
        directory = mountPoint;
    }
    directory.append(*below);
    if (directory.empty()) {
        directory.push_back('/');
    }
    while (true) {
        result.push_back(ControlGroup{directory, version2});
        if (directory.size() <= mountPoint.size()) {
            break;
        }
        directory.erase(directory.rfind('/'));
        if (directory.size() < mountPoint.size()) {
            directory = mountPoint;
        }
    }
}

}  // namespace

namespace detail {

std::vector<ControlGroup> controlGroups(std::string_view mountinfo, std::string_view cgroups) {
    std::vector<ControlGroup> result;
    while (!mountinfo.empty()) {
        const std::size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
        addMountedGroups(mountinfo.substr(0, end), cgroups, result);
        mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
    }
    return result;
}

std::size_t machineBudget(std::string_view meminfo, std::size_t resident) {
    const std::optional<std::size_t> total = keyedValue(meminfo, "MemTotal:");
    if (!total) {
        return unlimited;
    }
    std::size_t budget = *total * 1024 / 4 * 3;
    if (const std::optional<std::size_t> available = keyedValue(meminfo, "MemAvailable:")) {
        budget = std::min(budget, *available * 1024 / 2 + resident);
    }
    return budget;
}

std::size_t controlGroupRoom(const std::vector<ControlGroup>& groups) {
    std::size_t room = unlimited;
    for (const ControlGroup& group : groups) {
        room = std::min(room, groupRoom(group));
    }
    return room;
}

}  // namespace detail

std::size_t Budget::measure() {
#ifdef __EMSCRIPTEN__
    // A WebAssembly module has no /proc, no resource limits and no control groups: its memory
    // is its heap, which may grow to emscripten_get_heap_max(). The page chooses its budget
    // with set; without one, three quarters of that.
    if (!known_) {
        machine_ = emscripten_get_heap_max() / 4 * 3;
        known_ = true;
    }
    return machine_;
#else
    if (!known_) {
        groups_ = limitedGroups();
        char buffer[4096];
        machine_ = detail::machineBudget(machineFigures(buffer), processUsage().resident);
        known_ = true;
    }
    const Usage usage = processUsage();
    std::size_t room = less(machine_, usage.resident);
    room = std::min(room, limitRoom(RLIMIT_AS, usage.addressSpace));
    room = std::min(room, limitRoom(RLIMIT_DATA, usage.data));
    room = std::min(room, detail::controlGroupRoom(groups_));
    return room;
#endif
}

std::size_t Budget::bytes() {
    return chosen_ != 0 ? chosen_ : measure();
}

void Budget::requireRoom(std::size_t inUse, std::size_t more) {
    if (chosen_ != 0) {
        if (inUse > chosen_ || more > chosen_ - inUse) {
            throw std::bad_alloc();
        }
        return;
    }
    // Measuring reads files of /proc and /sys, which costs more than many small statements do;
    // so what is granted is counted against the last measure, and the process is measured again
    // only once the grants since then would pass a sixteenth of what it measured.
    const std::size_t share = measured_ / 16;
    if (more <= share && granted_ <= share - more) {
        granted_ += more;
        return;
    }
    measured_ = measure();
    granted_ = 0;
    if (more > measured_) {
        throw std::bad_alloc();
    }
    granted_ = more;
}

}  // namespace memory
