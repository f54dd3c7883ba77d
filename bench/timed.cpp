// dbms-timed: the shell exactly as the program runs it with no arguments and input that is not
// a terminal (runShell in app/Shell.cpp), which also writes down the time of every line it
// reads: from the moment the line was read until the next read begins (for the last line,
// until the run ends), on the monotonic clock. bench/run.py reads these times back as the
// time of a statement inside this program, which a subtraction of two whole runs cannot give
// for a statement of a few hundredths of a second. Built with the benchmarks only
// (-DDBMS_BENCH=ON, `make bench-build`): the program itself has no trace of it.
//
//   DBMS_STATEMENT_TIMES=times.txt build-bench/dbms-timed < script.txt > /dev/null
//
// The times go to the file that DBMS_STATEMENT_TIMES names, else to standard error: one line
// per line read, in the order read, each the whole number of nanoseconds. Standard output and
// the exit status are the program's own. Options are refused.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/Console.h"
#include "app/Shell.h"

namespace {

// The lines of standard input, as runShell reads them, each one's time written to `out`.
class TimedSource final : public StreamSource {
  public:
    TimedSource(std::istream& in, Output& output, std::FILE* out)
        : StreamSource(in, output), out_(out) {}
    TimedSource(const TimedSource&) = delete;
    TimedSource& operator=(const TimedSource&) = delete;
    ~TimedSource() override { finish(); }

    LineRead read(std::string& line, bool& promptShown) override {
        finish();
        const LineRead read = StreamSource::read(line, promptShown);
        if (read != LineRead::end) {
            running_ = true;
            readAt_ = Clock::now();
        }
        return read;
    }

    // Writes the time of the line being run, if any, and flushes the times.
    void finish() {
        if (running_) {
            const auto nanoseconds =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - readAt_)
                    .count();
            running_ = false;
            char digits[24];
            const auto [end, error] = std::to_chars(digits, digits + sizeof digits, nanoseconds);
            (void)error;
            *end = '\n';
            std::fwrite(digits, 1, static_cast<std::size_t>(end + 1 - digits), out_);
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    std::FILE* out_;
    bool running_ = false;
    Clock::time_point readAt_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s < script (DBMS_STATEMENT_TIMES=FILE: where the times go)\n",
                     argv[0]);
        return 2;
    }
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    console::prepareProcess();
    std::FILE* times = stderr;
    if (const char* path = std::getenv("DBMS_STATEMENT_TIMES"); path != nullptr && *path != 0) {
        times = std::fopen(path, "w");
        if (times == nullptr) {
            std::perror(path);
            return 2;
        }
    }
    // Written in large pieces, so that writing them costs little beside the lines' own work
    // (and none of it inside a line's time).
    static char buffer[1 << 16];
    std::setvbuf(times, buffer, _IOFBF, sizeof buffer);
    int status = 0;
    {
        // As runShell does it.
        Session session({}, std::cout);
        session.start();
        TimedSource source(std::cin, session.output(), times);
        LineSource* const sources[] = {&source};
        status = session.run(sources);
        source.finish();
    }
    if (std::fflush(times) != 0 || (times != stderr && std::fclose(times) != 0)) {
        std::perror("DBMS_STATEMENT_TIMES");
        return 2;
    }
    return status;
}
