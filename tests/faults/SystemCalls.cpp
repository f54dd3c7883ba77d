// Definitions of write, fsync, fchmod, linkat, renameat and openat in the test executable take
// the place of the C library's for every call made through them, the program's included.

#include "SystemCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

// Each replacement that counts asks fails whether this call is the one to fail; if not, it enters
// the kernel through syscall, since calling the library function by name would come back to the
// replacement itself. The globals here are shared by them all: failNth resets them before the
// calls under test, stop ends the counting, and counted needs an earlier failNth, which makes the
// list. openat is not counted and looks at refuseAnonymous alone.
bool counting = false;
std::uint64_t failing = 0;
bool failedOne = false;
bool refuseAnonymous = false;
std::vector<std::string>* calls = nullptr;

// Counts the call; true when it is the one to fail, with errno set to `error`.
bool fails(const char* name, int error) {
    if (!counting) {
        return false;
    }
    // Growing the list may allocate and so change errno, which a call that passes must find as it
    // was.
    const int saved = errno;
    calls->push_back(name);
    errno = saved;
    // The size grows by one per call, so it meets failing once: with 2, the second call fails and
    // the third passes. 0 is never met.
    if (calls->size() == failing) {
        failedOne = true;
        errno = error;
        return true;
    }
    return false;
}

}  // namespace

namespace systemCalls {

void failNth(std::uint64_t n) {
    if (calls == nullptr) {
        calls = new std::vector<std::string>;
    }
    calls->clear();
    failing = n;
    failedOne = false;
    counting = true;
}

void stop() {
    counting = false;
}

const std::vector<std::string>& counted() {
    return *calls;
}

bool failed() {
    return failedOne;
}

void refuseAnonymousFiles(bool refuse) {
    refuseAnonymous = refuse;
}

}  // namespace systemCalls

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    // Standard output and error pass uncounted, so what a test prints does not shift the
    // numbering.
    if (fd > STDERR_FILENO && fails("write", ENOSPC)) {
        return -1;
    }
    return ::syscall(SYS_write, fd, data, size);
}

extern "C" int fsync(int fd) {
    if (fails("fsync", EIO)) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    if (fails("fchmod", EIO)) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
                      int flags) noexcept {
    if (fails("linkat", EIO)) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, fromDirectory, from, toDirectory, to, flags));
}

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory,
                        const char* to) noexcept {
    if (fails("renameat", EIO)) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, 0));
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
    mode_t mode = 0;
    // O_TMPFILE is made of several bits, O_DIRECTORY among them, so the whole mask must match.
    // Without either flag no mode is passed, and reading one would be undefined.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (refuseAnonymous && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, directory, path, flags, mode));
}
