#pragma once

#include <csignal>

// A stop of the statement being run, asked for from outside it: SIGINT at a terminal (see
// app/Signals.h). The long operators look at it at safe points, places where they could as well
// run out of memory, so that throwing there leaves every stored relation as it was (their
// renames apart, which the statement reader takes back): the product per chunk of the columns
// it repeats cell by cell, selection per block of tuples, union and difference per block of tuples,
// every display per 64 KB of output, OPEN per line replayed. Looking costs one load and one branch.
//
// The flag itself is the shell's (a signal handler may write nothing but such a variable, so it
// is a global of app/Signals.cpp); storage, the engine and the language layer only watch it,
// through the Watch that the run's Session gives its Output and its engine. A default Watch
// watches nothing, so check() never throws there.
namespace interrupt {

// Thrown by check(); StatementReader::parse catches it at the outermost statement.
struct Stopped {};

class Watch {
  public:
    Watch() = default;
    explicit Watch(const volatile std::sig_atomic_t* flag) : flag_(flag) {}

    // Whether a stop has been asked for.
    bool requested() const noexcept { return flag_ != nullptr && *flag_ != 0; }
    // Throws Stopped when a stop has been asked for.
    void check() const {
        if (requested()) {
            throw Stopped{};
        }
    }

  private:
    const volatile std::sig_atomic_t* flag_ = nullptr;
};

}  // namespace interrupt
