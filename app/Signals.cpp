#include "app/Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "storage/Interrupt.h"

namespace {

// What the handlers write: a handler may touch nothing but such variables and a few calls.
// NOLINTBEGIN(*-avoid-non-const-global-variables)
volatile std::sig_atomic_t ending = 0;
// A stop of the running statement asked for (interrupt::request).
volatile std::sig_atomic_t stopAsked = 0;
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t continued = 0;
volatile std::sig_atomic_t editorReads = 0;
int wakeRead = -1;
int wakeWrite = -1;
int nullInput = -1;
bool installed = false;
// NOLINTEND(*-avoid-non-const-global-variables)

constexpr std::array<int, 3> endingSignals = {SIGTERM, SIGHUP, SIGQUIT};

void wake() {
    // A handler can run between a failed system call and the interrupted code's look at errno, so
    // the value is put back after the write.
    const int saved = errno;
    const char byte = 0;
    // A full pipe already wakes the reader.
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    errno = saved;
}

extern "C" void onInterrupt(int /*signal*/) {
    interrupt::request();
    wake();
}

extern "C" void onEnd(int signal) {
    // The first ending signal is kept: SIGTERM followed by SIGHUP still reports SIGTERM.
    if (ending == 0) {
        ending = signal;
    }
    interrupt::request();
    if (editorReads == 0 && nullInput >= 0) {
        const int saved = errno;
        ::dup2(nullInput, STDIN_FILENO);
        errno = saved;
    }
    wake();
}

extern "C" void onResize(int /*signal*/) {
    resized = 1;
    wake();
}

extern "C" void onContinue(int /*signal*/) {
    continued = 1;
    wake();
}

struct Saved {
    int signal;
    struct sigaction action;
};
std::array<Saved, 6> saved{};  // NOLINT(*-avoid-non-const-global-variables)
std::size_t savedCount = 0;    // NOLINT(*-avoid-non-const-global-variables)

// Not restarted unless `restart`: a read that waits is woken (the line editor polls the wake
// pipe anyway).
void install(int signal, void (*handler)(int), bool restart = false) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    Saved& slot = saved.at(savedCount++);
    slot.signal = signal;
    ::sigaction(signal, &action, &slot.action);
}

}  // namespace

namespace signals {

Handlers::Handlers(bool stopStatements) {
    assert(!installed && "only one signals::Handlers may live at a time");
    installed = true;
    ending = 0;
    resized = 0;
    continued = 0;
    std::array<int, 2> pipe{-1, -1};
    if (::pipe2(pipe.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = pipe[0];
        wakeWrite = pipe[1];
    }
    nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    savedCount = 0;
    if (stopStatements) {
        install(SIGINT, onInterrupt);
    }
    for (const int signal : endingSignals) {
        install(signal, onEnd);
    }
    install(SIGWINCH, onResize);
    // Restarted: a continue breaks off no read of a file, a pipe or the terminal's own lines.
    install(SIGCONT, onContinue, true);
}

Handlers::~Handlers() {
    // The earlier actions go back before the descriptors are closed, so that no handler writes to
    // a closed or reused number.
    while (savedCount > 0) {
        const Saved& slot = saved.at(--savedCount);
        ::sigaction(slot.signal, &slot.action, nullptr);
    }
    for (int* fd : {&wakeRead, &wakeWrite, &nullInput}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    interrupt::clear();
    installed = false;
}

int endingSignal() {
    return ending;
}

void setLineEditorReads(bool reads) {
    editorReads = reads ? 1 : 0;
}

int wakeDescriptor() {
    return wakeRead;
}

void drainWakes() {
    std::array<char, 64> bytes{};
    while (wakeRead >= 0 && ::read(wakeRead, bytes.data(), bytes.size()) > 0) {
    }
}

bool windowChanged() {
    const bool changed = resized != 0;
    resized = 0;
    return changed;
}

bool continuedSinceStop() {
    const bool came = continued != 0;
    continued = 0;
    return came;
}

void endBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // A blocked signal would only stay pending after raise, and the process would leave through
    // _Exit with an ordinary exit code.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    // Only a signal that is ignored by force comes back here.
    std::_Exit(128 + signal);
}

}  // namespace signals

namespace interrupt {

void request() noexcept {
    stopAsked = 1;
}

void clear() noexcept {
    stopAsked = 0;
}

bool requested() noexcept {
    return stopAsked != 0;
}

Watch processWatch() {
    return Watch(&stopAsked);
}

}  // namespace interrupt
