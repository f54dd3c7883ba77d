#include "app/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace console {
namespace {

// Standard output through one buffer. The first write that fails is remembered; from then on
// everything is dropped, and the stream that uses the buffer goes into its failed state so that
// printing costs next to nothing while the statements go on.
class StandardOutput : public std::streambuf {
  public:
    StandardOutput() { setp(buffer_, buffer_ + sizeof buffer_); }

    int error() const { return error_; }
    // Whether the error has been named on standard error yet; the first call says yes.
    bool reportNow() {
        const bool first = !reported_;
        reported_ = true;
        return first;
    }
    void fail(int error) {
        if (error_ == 0) {
            error_ = error;
        }
    }

  protected:
    int_type overflow(int_type c) override {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::size_t n = static_cast<std::size_t>(count);
        if (n > static_cast<std::size_t>(epptr() - pptr())) {
            if (!drain()) {
                return 0;
            }
            if (n >= sizeof buffer_) {
                return writeAll(text, n) ? count : 0;
            }
        }
        std::memcpy(pptr(), text, n);
        pbump(static_cast<int>(n));
        return count;
    }

    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_, buffer_ + sizeof buffer_);
        return n == 0 ? error_ == 0 : writeAll(buffer_, n);
    }

    bool writeAll(const char* text, std::size_t n) {
        while (n > 0 && error_ == 0) {
            const ssize_t written = ::write(STDOUT_FILENO, text, n);
            if (written < 0) {
                if (errno != EINTR) {
                    fail(errno);
                }
                continue;
            }
            text += written;
            n -= static_cast<std::size_t>(written);
        }
        return error_ == 0;
    }

    char buffer_[1 << 16];
    int error_ = 0;
    bool reported_ = false;
};

// Made once and never destroyed, so that the flush of std::cout at process exit still finds it.
StandardOutput* standardOutput = nullptr;

void writeError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void prepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (standardOutput == nullptr) {
        standardOutput = new StandardOutput;
    }
    // Each closed descriptor is the lowest free one, so /dev/null opens in its place.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            ::open("/dev/null", O_RDWR);
            if (fd == STDOUT_FILENO) {
                standardOutput->fail(EBADF);
            }
        }
    }
    std::cout.rdbuf(standardOutput);
}

int finish(int status) {
    if (standardOutput == nullptr) {
        return status;
    }
    std::cout.flush();
    if (standardOutput->error() == 0) {
        return status;
    }
    // Said once, even where a run that was to end goes on (and finishes again later).
    if (standardOutput->reportNow()) {
        writeError("dbms: could not write standard output: ");
        writeError(std::strerror(standardOutput->error()));
        writeError("\n");
    }
    return 1;
}

}  // namespace console
