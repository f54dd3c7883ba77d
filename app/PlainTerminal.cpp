#include "app/PlainTerminal.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "storage/Output.h"

namespace {

// Ctrl-C, a line end of its own while a line is read.
constexpr char interruptKey = '\x03';
constexpr std::string_view lineEnds = "\n\x03";

// Set by SIGINT while a line is read; a signal handler may only write such a variable.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void notePlainInterrupt(int /*signal*/) {
    interrupted = 1;
}

// While a line is read, Ctrl-C is an extra line end of the terminal instead of its interrupt
// key: the read returns with it at the end of what was typed (the terminal shows it as ^C) and
// no process gets a signal, not this one nor a make that started it. A SIGINT that arrives
// all the same (sent by another program, or after Ctrl-Z and fg gave the terminal its own
// settings back) breaks off the read, since the handler is set without SA_RESTART. The
// terminal's settings and the signal's handling are back once the line is read, so Ctrl-C
// still stops a long statement.
class InterruptKeyAsLineEnd {
  public:
    InterruptKeyAsLineEnd() {
        active_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (active_) {
            termios changed = saved_;
            changed.c_cc[VINTR] = _POSIX_VDISABLE;
            changed.c_cc[VEOL] = interruptKey;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &changed);
        }
        interrupted = 0;
        struct sigaction note {};
        note.sa_handler = notePlainInterrupt;
        sigemptyset(&note.sa_mask);
        ::sigaction(SIGINT, &note, &previous_);
    }
    ~InterruptKeyAsLineEnd() {
        ::sigaction(SIGINT, &previous_, nullptr);
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }
    InterruptKeyAsLineEnd(const InterruptKeyAsLineEnd&) = delete;
    InterruptKeyAsLineEnd& operator=(const InterruptKeyAsLineEnd&) = delete;

    // Whether the terminal shows a control character typed as ^C itself.
    bool echoesControl() const { return active_ && (saved_.c_lflag & ECHOCTL) != 0; }

  private:
    termios saved_{};
    struct sigaction previous_ {};
    bool active_ = false;
};

class PlainTerminalSource : public LineSource {
  public:
    explicit PlainTerminalSource(Output& output) : output_(output) {
        std::cerr << noLineEditingNote << std::flush;
    }

    LineRead read(std::string& line, bool& promptShown) override {
        const InterruptKeyAsLineEnd keyAsLineEnd;
        while (true) {
            if (!promptShown) {
                output_.write(currentPrompt());
                promptShown = true;
            }
            output_.flush();
            const Typed typed = endsNext_ ? Typed::end : nextLine(line);
            if (typed == Typed::dropped) {
                const bool bySignal = interrupted != 0;
                interrupted = 0;
                output_.write(!bySignal && keyAsLineEnd.echoesControl() ? "\n" : "^C\n");
                promptShown = false;
                return LineRead::dropped;
            }
            if (typed == Typed::end) {
                // The user's own shell prompt starts on a line of its own, and so does the
                // next prompt where the source is read again.
                endsNext_ = false;
                output_.write("\n");
                output_.flush();
                promptShown = false;
                return LineRead::end;
            }
            return typed == Typed::tooLong ? LineRead::tooLong : LineRead::line;
        }
    }

    bool showsTypedText() const override { return true; }
    // After the end of the input the next read reads the terminal again.
    bool typedByPerson() const override { return true; }

  private:
    enum class Typed { line, dropped, tooLong, end };

    // The next line typed, without its line end: one that Ctrl-C (or SIGINT) ended is dropped,
    // one that memory cannot hold is skipped to its end, and a last line without a line end
    // (Ctrl-D after some text, twice) is a line too.
    Typed nextLine(std::string& line) {
        while (true) {
            const std::size_t end = pending_.find_first_of(lineEnds);
            if (end != std::string::npos) {
                return firstLine(line, end);
            }
            if (interrupted != 0) {
                return dropBySignal();
            }
            std::array<char, 4096> buffer{};
            const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR && interrupted == 0) {
                continue;
            }
            if (count < 0 && interrupted != 0) {
                return dropBySignal();
            }
            if (count <= 0) {
                // The end of the input, or a terminal that went away.
                return pending_.empty() && !skipping_ ? Typed::end : lastLine(line);
            }
            append({buffer.data(), static_cast<std::size_t>(count)});
        }
    }

    // The line of what was read that ends at `end`, a line end or Ctrl-C.
    Typed firstLine(std::string& line, std::size_t end) {
        const bool dropped = pending_[end] == interruptKey;
        const bool skipped = skipping_;
        skipping_ = false;
        const bool taken = dropped || skipped || take(line, end);
        pending_.erase(0, end + 1);
        if (dropped) {
            return Typed::dropped;
        }
        return skipped || !taken ? Typed::tooLong : Typed::line;
    }

    // A SIGINT, not the key, ended the line: what was typed of it is still the terminal's.
    Typed dropBySignal() {
        ::tcflush(STDIN_FILENO, TCIFLUSH);
        pending_.clear();
        skipping_ = false;
        return Typed::dropped;
    }

    // Moves the first `length` bytes of what was read into `line`; false when memory cannot
    // hold them.
    bool take(std::string& line, std::size_t length) {
        try {
            line.assign(pending_, 0, length);
        } catch (const std::bad_alloc&) {
            std::string().swap(line);
            return false;
        } catch (const std::length_error&) {
            std::string().swap(line);
            return false;
        }
        return true;
    }

    void append(std::string_view bytes) {
        if (skipping_) {
            const std::size_t end = bytes.find_first_of(lineEnds);
            if (end == std::string_view::npos) {
                return;
            }
            bytes.remove_prefix(end);
        }
        try {
            pending_.append(bytes);
        } catch (const std::bad_alloc&) {
            std::string().swap(pending_);
            skipping_ = true;
        } catch (const std::length_error&) {
            std::string().swap(pending_);
            skipping_ = true;
        }
    }

    // What was typed before the end of the input, with no line end after it.
    Typed lastLine(std::string& line) {
        endsNext_ = true;
        const bool skipped = skipping_;
        skipping_ = false;
        if (skipped || !take(line, pending_.size())) {
            pending_.clear();
            return Typed::tooLong;
        }
        pending_.clear();
        return Typed::line;
    }

    Output& output_;
    std::string pending_;    // read from the terminal, not yet given out
    bool skipping_ = false;  // dropping the rest of a line that memory could not hold
    bool endsNext_ = false;  // the input ended after a last line without a line end
};

}  // namespace

std::unique_ptr<LineSource> makePlainTerminalSource(Output& output) {
    return std::make_unique<PlainTerminalSource>(output);
}
