#include "storage/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "storage/Confine.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace {

constexpr std::size_t inputBufferSize = std::size_t{1} << 16;
constexpr std::size_t outputBufferSize = std::size_t{1} << 20;
// As many symbolic links as the system itself follows in one path.
constexpr int maxLinks = 40;

// Follows symbolic links from `path` until it names something that is not a link. Gives false
// when that cannot be done (a loop, an unreadable link, a directory on the way that is not one).
// `exists` tells whether the final name exists; `info` then describes it.
bool followLinks(std::string& path, struct stat& info, bool& exists) {
    for (int hop = 0; hop <= maxLinks; ++hop) {
        if (::lstat(path.c_str(), &info) != 0) {
            exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return true;
        }
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1,
                           '\0');
        while (true) {
            const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
            if (length < 0) {
                return false;
            }
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (target.empty()) {
            return false;
        }
        if (target.front() == '/') {
            path = std::move(target);
        } else {
            // A relative link is read from the directory that holds it.
            const std::size_t slash = path.rfind('/');
            path.resize(slash == std::string::npos ? 0 : slash + 1);
            path += target;
        }
    }
    return false;
}

// A name for the temporary file of one attempt of a replacement: the process, the time, and
// the attempt and the address of the replacement, so that two replacements at one instant, or
// two attempts of one, differ.
std::string temporaryName(const void* replacement, int attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto place = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(replacement));
    const std::uint64_t mixed = (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                                static_cast<std::uint64_t>(now.tv_nsec) ^
                                (static_cast<std::uint64_t>(attempt) << 48) ^ (place << 20);
    char text[64];
    std::snprintf(text, sizeof text, "%ld-%016llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(mixed));
    return std::string(temporaryPrefix) + text;
}

// Removes the temporary files of replacements that are no longer going on: a file in use is
// locked by the process writing it, so any that can be locked was left by a run that ended
// before it could remove it.
void removeStaleTemporaries(int directory) {
    const int scan = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0) {
        return;
    }
    DIR* entries = ::fdopendir(scan);
    if (entries == nullptr) {
        ::close(scan);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strncmp(entry->d_name, temporaryPrefix.data(), temporaryPrefix.size()) != 0) {
            continue;
        }
        int fd = ::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            fd = ::openat(directory, entry->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(directory, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            ::unlinkat(directory, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(entries);
}

// Holds back every signal that can be held back while it lives, so that a signal arriving
// between two steps that must go together takes effect after both.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        held_ = ::sigprocmask(SIG_BLOCK, &all, &previous_) == 0;
    }
    ~SignalsHeld() {
        if (held_) {
            ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
        }
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t previous_;
    bool held_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

InputFile::InputFile(const std::string& path, const confine::Root* root)
    : buffer_(new char[inputBufferSize]) {
    if (path.find('\0') != std::string::npos) {
        return;
    }
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    constexpr int openFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd =
        root != nullptr ? root->openFile(path, openFlags) : ::open(path.c_str(), openFlags);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    fd_ = fd;
    id_ = FileId{info.st_dev, info.st_ino};
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

InputFile::int_type InputFile::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (fd_ < 0) {
        return traits_type::eof();
    }
    while (true) {
        const ssize_t got = ::read(fd_, buffer_.get(), inputBufferSize);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // The end of the file, or a read error, which ends the reading the same way.
            return traits_type::eof();
        }
        setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
        return traits_type::to_int_type(*gptr());
    }
}

// ---------------------------------------------------------------------------------------------
// Where files go

bool kernelFile(int fd) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    struct statfs system {};
    return ::fstatfs(fd, &system) == 0 &&
           (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC);
#else
    (void)fd;
    return false;
#endif
}

namespace {

// The place of a file `name` in the open directory `directory`, not following a link there.
FilePlace placeIn(int directory, const std::string& name) {
    FilePlace place;
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        place.exists = true;
        place.mode = info.st_mode;
        place.kernel = kernelFile(directory);
    } else if (errno != ENOENT || ::fstat(directory, &info) != 0) {
        return place;
    } else {
        place.name = name;
    }
    place.found = true;
    place.id = FileId{info.st_dev, info.st_ino};
    return place;
}

}  // namespace

FilePlace placeOf(const std::string& path, const confine::Root* root) {
    int directory = -1;
    std::string name;
    if (path.empty() || path.find('\0') != std::string::npos) {
        return {};
    }
    if (root != nullptr && root->active()) {
        if (!root->place(path, directory, name)) {
            return {};
        }
    } else {
        std::string target = path;
        struct stat info {};
        bool exists = false;
        if (!followLinks(target, info, exists)) {
            return {};
        }
        const std::size_t slash = target.rfind('/');
        std::string folder = ".";
        if (slash != std::string::npos) {
            folder.assign(target, 0, slash + 1);
            name.assign(target, slash + 1);
        } else {
            name.swap(target);
        }
        directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) {
            return {};
        }
    }
    // A name that ends in a slash is its directory itself.
    FilePlace place = placeIn(directory, name.empty() ? std::string(".") : name);
    ::close(directory);
    return place;
}

bool samePlace(const FilePlace& a, const FilePlace& b) {
    return a.found && b.found && a.exists == b.exists && a.id == b.id && a.name == b.name;
}

// ---------------------------------------------------------------------------------------------
// Replacing

ReplacementFile::ReplacementFile(const std::string& path, const confine::Root* root) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return;
    }
    if (root != nullptr && root->active()) {
        openConfined(path, *root);
        return;
    }
    std::string target = path;
    struct stat info {};
    if (!followLinks(target, info, exists_)) {
        return;
    }
    if (exists_ && !keepOld(info, AT_FDCWD, target.c_str())) {
        return;
    }
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name_.empty()) {
        return;
    }
    directory_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0) {
        return;
    }
    startWriting();
}

bool ReplacementFile::keepOld(const struct stat& info, int at, const char* name) {
    // Only a regular file this process may write is replaced, and the new one takes its
    // permissions and owner.
    if (!S_ISREG(info.st_mode) || ::faccessat(at, name, W_OK, AT_EACCESS) != 0) {
        return false;
    }
    mode_ = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
    return true;
}

void ReplacementFile::startWriting() {
    removeStaleTemporaries(directory_);
    buffer_.reset(new (std::nothrow) char[outputBufferSize]);
    capacity_ = buffer_ ? outputBufferSize : sizeof smallBuffer_;
    openTemporary();
}

void ReplacementFile::openConfined(const std::string& path, const confine::Root& root) {
    if (!root.place(path, directory_, name_)) {
        return;
    }
    struct stat info {};
    exists_ = ::fstatat(directory_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists_ ? !keepOld(info, directory_, name_.c_str()) : errno != ENOENT) {
        return;
    }
    startWriting();
}

ReplacementFile::~ReplacementFile() {
    if (!temporary_.empty()) {
        ::unlinkat(directory_, temporary_.c_str(), 0);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (directory_ >= 0) {
        ::close(directory_);
    }
}

bool ReplacementFile::openTemporary() {
    // The file is made with the permissions it will keep, so that it is never more open than
    // the file it replaces.
    const mode_t createMode = exists_ ? (mode_ & 0777) : 0666;
#ifndef __EMSCRIPTEN__
    // A file without a name can be given one through /proc, or by a process allowed to find
    // any file (AT_EMPTY_PATH). (The in-memory file system of a WebAssembly module has no
    // files without a name, so there the temporary file always has one.)
    if (::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0) {
        fd_ = ::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
        if (fd_ >= 0) {
            anonymous_ = true;
            ::flock(fd_, LOCK_EX);
            return true;
        }
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(this, attempt);
        const int fd =
            ::openat(directory_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        temporary_ = std::move(name);
        // Another replacement in this directory may have taken the new file for a stale one
        // before it was locked; it then has no name any more, and another one is made.
        struct stat info {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
        temporary_.clear();
    }
    return false;
}

bool ReplacementFile::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            failed_ = true;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplacementFile::drain() {
    char* const buffer = buffer_ ? buffer_.get() : smallBuffer_;
    const std::size_t size = used_;
    used_ = 0;
    return writeAll(buffer, size);
}

bool ReplacementFile::writeLine(std::string_view text) {
    if (fd_ < 0 || failed_) {
        return false;
    }
    if (text.size() + 1 > capacity_ - used_ && !drain()) {
        return false;
    }
    char* const buffer = buffer_ ? buffer_.get() : smallBuffer_;
    if (text.size() + 1 > capacity_) {
        if (!writeAll(text.data(), text.size())) {
            return false;
        }
    } else {
        std::memcpy(buffer + used_, text.data(), text.size());
        used_ += text.size();
    }
    buffer[used_++] = '\n';
    return true;
}

bool ReplacementFile::writeText(std::string_view text) {
    if (fd_ < 0 || failed_) {
        return false;
    }
    if (text.size() > capacity_ - used_ && !drain()) {
        return false;
    }
    if (text.size() > capacity_) {
        return writeAll(text.data(), text.size());
    }
    char* const buffer = buffer_ ? buffer_.get() : smallBuffer_;
    std::memcpy(buffer + used_, text.data(), text.size());
    used_ += text.size();
    return true;
}

int ReplacementFile::linkAnonymous(const std::string& name) const {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, self, directory_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    // Without /proc, a process allowed to find any file names it directly.
    if (errno != ENOENT) {
        return errno;
    }
    if (::linkat(fd_, "", directory_, name.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    return errno;
}

bool ReplacementFile::keepOwnerAndMode() const {
    // The owner first: changing it may clear the set-user-ID and set-group-ID bits.
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && (info.st_uid != owner_ || info.st_gid != group_)) {
        // Where the process may not give the file away, it stays the process's own.
        (void)::fchown(fd_, owner_, group_);
    }
    return ::fchmod(fd_, mode_) == 0;
}

bool ReplacementFile::putAnonymousInPlace() {
    int error = exists_ ? EEXIST : linkAnonymous(name_);
    if (error != EEXIST) {
        return error == 0;
    }
    // A file of that name is replaced: the new one gets a temporary name first. No signal
    // that can be held back may come between the two steps and leave it there.
    const SignalsHeld held;
    std::string name;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        name = temporaryName(this, attempt);
        error = linkAnonymous(name);
    }
    if (error != 0) {
        return false;
    }
    temporary_ = std::move(name);
    const bool renamed = ::renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) == 0;
    if (!renamed) {
        ::unlinkat(directory_, temporary_.c_str(), 0);
    }
    temporary_.clear();
    return renamed;
}

bool ReplacementFile::putNamedInPlace() {
    if (::renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) != 0) {
        return false;
    }
    temporary_.clear();
    return true;
}

bool ReplacementFile::commit() {
    if (fd_ < 0 || failed_ || !drain()) {
        return false;
    }
    if (exists_ && !keepOwnerAndMode()) {
        return false;
    }
    if (::fsync(fd_) != 0) {
        return false;
    }
    if (!(anonymous_ ? putAnonymousInPlace() : putNamedInPlace())) {
        return false;
    }
    // The new name lasts only once the directory is on the disk too; some file systems cannot
    // flush a directory and say so with EINVAL.
    return ::fsync(directory_) == 0 || errno == EINVAL;
}
