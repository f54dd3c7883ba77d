#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>

#include "engine/DBEngine.h"

// What the fuzz targets share: the budget of one run, the stream its output goes to, and the
// private working directory that every run's files live in, confined so that no name of an
// input reaches a file elsewhere on the machine.

// Thrown by RunBuffer once a run has printed more or worked longer than it may; only the
// targets catch it.
struct RunStopped {};

// How much one run may print, and how long it may go on. A statement's work is driven by its
// input and some inputs ask for a great deal: a replayed database file holds every line of the
// log, replayed lines among them, so each OPEN can double the log, and every SAVE among the
// replayed lines writes it whole again; a product's size is the product of its operands'.
// Every replayed statement prints at least its echo, so such a run is stopped at its next
// output once either limit is passed and its input is kept out of the corpus, instead of
// counting as a hang or filling the corpus with slow inputs. A statement that hangs without
// printing still meets libFuzzer's -timeout.
inline constexpr std::uint64_t runOutputBudget = 1 << 20;
inline constexpr std::chrono::milliseconds runTimeBudget{250};
// The largest single allocation a run may make, as on a small machine: beyond it the shell gets
// std::bad_alloc and answers with its own message.
inline constexpr std::size_t runAllocationLimit = std::size_t{16} << 20;

// Accepts every byte and copies it into a small scratch area, so that the sanitizers see each
// byte printed being read (printing freed or unset memory is a finding too), or into the
// string that startRun names, for a target that looks at what was printed. Ends the run by
// throwing once it is over budget.
class RunBuffer : public std::streambuf {
  public:
    // Starts the budget of a run; its output is kept in `kept` when given.
    void startRun(std::string* kept = nullptr);

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

  private:
    void checkBudget(std::uint64_t count);

    char scratch_[4096];
    std::string* kept_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    std::uint64_t writes_ = 0;
    std::uint64_t printed_ = 0;
};

// For LLVMFuzzerInitialize: makes every path among the arguments absolute (the process moves
// before libFuzzer reads them), then moves into a new empty working directory under the
// system's temporary directory, removed when the process ends. `target` names the target in
// what it prints at the end.
void enterWorkingDirectory(int* argc, char*** argv, std::string_view target);

// Confines the files of OPEN and SAVE of `engine` to the working directory (as --confine
// does): an absolute name, or one whose ".." leaves the directory, is refused as a file that
// cannot be opened. Aborts when the directory cannot be made the root.
void confineToWorkingDirectory(DBEngine& engine);

// After every run: empties the working directory of whatever the run left there.
void clearWorkingDirectory();

// Counts a run that was stopped (RunStopped); the count is printed when the process ends.
void countStoppedRun();
