#include "storage/Confine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace {

// As many symbolic links as the system itself follows in one name.
constexpr int maxLinks = 40;

#ifdef O_PATH
constexpr int lookupFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int lookupFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Puts the components of `path` on `pending`, the first one last (taken first).
void pushComponents(std::vector<std::string>& pending, std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        pending.push_back(std::move(*part));
    }
}

bool readLink(int directory, const std::string& name, std::string& target) {
    target.assign(256, '\0');
    while (true) {
        const ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return true;
        }
        target.resize(target.size() * 2);
    }
}

// A name resolved one component at a time beneath a root descriptor: every directory on the
// way is opened from the one before without following a link, a link is replaced by its
// target (which must be relative), and ".." goes back one opened directory, never past the root.
class Walk {
  public:
    explicit Walk(int rootFd) : root_(rootFd) {}
    ~Walk() {
        for (const int fd : directories_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Resolves `path`, following a link in its last component too; false (errno set) when the
    // name is absolute, leaves the root or holds too many links.
    bool resolve(const std::string& path) {
        if (path.empty()) {
            errno = ENOENT;
            return false;
        }
        if (path.front() == '/') {
            errno = EACCES;
            return false;
        }
        std::vector<std::string> pending;
        pushComponents(pending, path);
        int links = 0;
        while (!pending.empty()) {
            std::string part = std::move(pending.back());
            pending.pop_back();
            const bool last = pending.empty();
            if (part.empty() || part == ".") {
                continue;
            }
            if (part == "..") {
                if (!up()) {
                    return false;
                }
                continue;
            }
            std::string target;
            if (isLink(part, target)) {
                if (++links > maxLinks) {
                    errno = ELOOP;
                    return false;
                }
                if (target.empty() || target.front() == '/') {
                    errno = EACCES;
                    return false;
                }
                pushComponents(pending, target);
                continue;
            }
            if (last) {
                name_ = std::move(part);
            } else {
                down(std::move(part));
            }
        }
        return true;
    }

    // The directory that holds the last component (the root itself for a name without one
    // before it), -1 when one on the way does not exist or is not a directory.
    int directory() const { return directories_.empty() ? root_ : directories_.back(); }
    // The last component; "" when the name ends with a directory ("." or "..").
    const std::string& name() const { return name_; }
    // The directories from the root to directory(), by name.
    const std::vector<std::string>& names() const { return names_; }

  private:
    bool isLink(const std::string& part, std::string& target) const {
        struct stat info {};
        const int at = directory();
        if (at < 0 || ::fstatat(at, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(info.st_mode)) {
            return false;
        }
        return readLink(at, part, target);
    }

    void down(std::string part) {
        const int at = directory();
        const int fd = at < 0 ? -1 : ::openat(at, part.c_str(), lookupFlags);
        if (fd < 0 && missing_ == 0) {
            missing_ = at < 0 || errno == 0 ? ENOENT : errno;
        }
        directories_.push_back(fd);
        names_.push_back(std::move(part));
        name_.clear();
    }

    // As the kernel's own lookup does, ".." goes back only from a directory that exists: after
    // a component that does not exist, or is not a directory, the name fails however many
    // ".." follow, whether it is opened or a new file is placed under it.
    bool up() {
        name_.clear();
        if (directories_.empty()) {
            errno = EACCES;
            return false;
        }
        if (directories_.back() < 0) {
            errno = missing_;
            return false;
        }
        if (directories_.back() >= 0) {
            ::close(directories_.back());
        }
        directories_.pop_back();
        names_.pop_back();
        return true;
    }

    int root_;
    std::vector<int> directories_;
    std::vector<std::string> names_;
    std::string name_;
    int missing_ = 0;  // why the first directory on the way could not be opened
};

#if defined(SYS_openat2) && !defined(__EMSCRIPTEN__)
// How often openat2 is asked again when it answers EAGAIN.
constexpr int kernelTries = 8;

// openat2 with RESOLVE_BENEATH; -2 when the kernel has no openat2 (or a filter forbids it),
// or when it keeps answering EAGAIN: the kernel gives up on a name with ".." whenever a rename
// anywhere on the machine happened during the lookup, so on a busy machine the name is asked
// again a few times and then left to the step-by-step resolver, which has no such limit.
int openByKernel(int rootFd, const std::string& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    for (int tries = 0; tries < kernelTries; ++tries) {
        fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) {
            break;
        }
    }
    if (fd >= 0) {
        return static_cast<int>(fd);
    }
    if (errno == ENOSYS || errno == EPERM || errno == EAGAIN) {
        return -2;
    }
    if (errno == EXDEV) {
        // A name that leaves the root.
        errno = EACCES;
    }
    return -1;
}
#else
int openByKernel(int /*rootFd*/, const std::string& /*path*/, int /*flags*/, mode_t /*mode*/) {
    return -2;
}
#endif

}  // namespace

namespace confine {

Root::~Root() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Root::Root(const Root& other)
    : fd_(other.fd_ >= 0 ? ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0) : -1),
      path_(fd_ >= 0 ? other.path_ : std::string()) {}

Root& Root::operator=(const Root& other) {
    if (this != &other) {
        Root copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Root::Root(Root&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Root& Root::operator=(Root&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool Root::set(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char real[PATH_MAX];
    if (::realpath(directory.c_str(), real) == nullptr) {
        ::close(fd);
        return false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    path_ = real;
    return true;
}

int openBeneath(int rootFd, const std::string& path, int flags, mode_t mode, Resolver resolver) {
    if (resolver == Resolver::kernel) {
        if (!path.empty() && path.front() == '/') {
            errno = EACCES;
            return -1;
        }
        const int fd = openByKernel(rootFd, path, flags, mode);
        if (fd != -2) {
            return fd;
        }
    }
    Walk walk(rootFd);
    if (!walk.resolve(path)) {
        return -1;
    }
    if (walk.directory() < 0) {
        errno = ENOENT;
        return -1;
    }
    const std::string& name = walk.name().empty() ? std::string(".") : walk.name();
    return ::openat(walk.directory(), name.c_str(), flags | O_NOFOLLOW, mode);
}

bool placeBeneath(int rootFd, const std::string& path, int& directory, std::string& name) {
    Walk walk(rootFd);
    if (!walk.resolve(path)) {
        return false;
    }
    if (walk.name().empty()) {
        errno = EISDIR;
        return false;
    }
    if (walk.directory() < 0) {
        errno = ENOENT;
        return false;
    }
    directory = ::openat(walk.directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return false;
    }
    name = walk.name();
    return true;
}

int Root::openFile(const std::string& path, int flags, mode_t mode) const {
    if (!active()) {
        return ::open(path.c_str(), flags, mode);
    }
    return openBeneath(fd_, path, flags, mode, Resolver::kernel);
}

bool Root::place(const std::string& path, int& directory, std::string& name) const {
    directory = -1;
    if (!active()) {
        name = path;
        return true;
    }
    return placeBeneath(fd_, path, directory, name);
}

std::string Root::resolvedPath(const std::string& path) const {
    if (!active()) {
        return path;
    }
    Walk walk(fd_);
    if (!walk.resolve(path)) {
        return {};
    }
    if (walk.name().empty()) {
        errno = EISDIR;
        return {};
    }
    std::string result = path_;
    for (const std::string& name : walk.names()) {
        result += '/';
        result += name;
    }
    result += '/';
    result += walk.name();
    return result;
}

}  // namespace confine
