#pragma once

#include <csignal>

// A stop of the statement being run, asked for from outside it: SIGINT at a terminal (see
// app/Signals.h). The long operators look at it at safe points, places where they could as well
// run out of memory, so that throwing there leaves every stored relation as it was (their
// renames apart, which the statement reader takes back): the product per tuple of its left
// operand, selection per block of tuples, union and difference per block of tuples, every
// display per 64 KB of output, OPEN per line replayed. Looking costs one load and one branch.
// Nothing sets it unless a stop handler is installed, so elsewhere check() never throws.
namespace interrupt {

// Thrown by check(); StatementReader::parse catches it at the outermost statement.
struct Stopped {};

// Set by the signal handler and cleared by the statement reader. A handler may write nothing
// but such a variable, so it is a global of its own.
extern volatile std::sig_atomic_t pending;  // NOLINT(*-avoid-non-const-global-variables)

inline void request() noexcept {
    pending = 1;
}
inline void clear() noexcept {
    pending = 0;
}
inline bool requested() noexcept {
    return pending != 0;
}
// Throws Stopped when a stop has been asked for.
inline void check() {
    if (pending != 0) {
        throw Stopped{};
    }
}

}  // namespace interrupt
