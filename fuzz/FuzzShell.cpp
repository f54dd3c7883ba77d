// libFuzzer entry: one input is one whole run of the shell through a Session, the code path of
// main with options. Its first byte chooses the options, a bit each (1 --keep-going, 2 --table,
// 4 --echo), so that undoing a failed statement and drawing tables are fuzzed too; with the bit
// 8 the run goes through runShell instead, the path of main without arguments, and the other
// bits do nothing; with the bit 16 the session is guided (guidedOptions: hints, continuation
// lines, fitted tables, with bit 1 as an explicit --keep-going), its hints discarded too. The bytes
// after the first are the run's standard input. Output is read and discarded, and every run starts
// in an empty private working directory so that SAVE and OPEN only ever see the files of the same
// run.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/Shell.h"
#include "fuzz/Allocation.h"

namespace {

namespace fs = std::filesystem;

// Thrown by the output stream once a run has printed more or worked longer than it may; only
// this file catches it.
struct RunStopped {};

// How much one run may print, and how long it may go on. A statement's work is driven by its
// input and some inputs ask for a great deal: a replayed database file holds every line of the
// log, replayed lines among them, so each OPEN can double the log, and every SAVE among the
// replayed lines writes it whole again; a product's size is the product of its operands'.
// Every replayed statement prints at least its echo, so such a run is stopped at its next
// output once either limit is passed and its input is kept out of the corpus, instead of
// counting as a hang or filling the corpus with slow inputs. A statement that hangs without
// printing still meets libFuzzer's -timeout.
constexpr std::uint64_t runOutputBudget = 1 << 20;
constexpr std::chrono::milliseconds runTimeBudget{250};
// The largest single allocation a run may make, as on a small machine: beyond it the shell gets
// std::bad_alloc and answers with its own message.
constexpr std::size_t runAllocationLimit = std::size_t{16} << 20;

// Accepts every byte and copies it into a small scratch area, so that the sanitizers see each
// byte printed being read (printing freed or unset memory is a finding too). Ends the run by
// throwing once it is over budget.
class DiscardingBuffer : public std::streambuf {
  public:
    void startRun() {
        deadline = std::chrono::steady_clock::now() + runTimeBudget;
        writes = 0;
        printed = 0;
    }

  protected:
    int_type overflow(int_type c) override {
        checkBudget(1);
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            scratch[0] = traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        checkBudget(static_cast<std::uint64_t>(count));
        std::streamsize done = 0;
        while (done < count) {
            const std::streamsize chunk = std::min<std::streamsize>(
                count - done, static_cast<std::streamsize>(sizeof scratch));
            std::memcpy(scratch, text + done, static_cast<std::size_t>(chunk));
            done += chunk;
        }
        return count;
    }

  private:
    void checkBudget(std::uint64_t count) {
        printed += count;
        if (printed > runOutputBudget ||
            (++writes % 64 == 0 && std::chrono::steady_clock::now() > deadline)) {
            throw RunStopped{};
        }
    }

    char scratch[4096];
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t writes = 0;
    std::uint64_t printed = 0;
};

// libFuzzer calls the plain functions at the end of this file, and std::atexit takes plain
// functions too, so what lasts from one run to the next lives here.
fs::path workingDirectory;
std::uint64_t stoppedRuns = 0;

void reportStoppedRuns() {
    if (stoppedRuns > 0) {
        std::fprintf(stderr,
                     "dbms_fuzz: %llu runs printed over %llu bytes or went on past %d ms; they "
                     "were stopped and kept out of the corpus\n",
                     static_cast<unsigned long long>(stoppedRuns),
                     static_cast<unsigned long long>(runOutputBudget),
                     static_cast<int>(runTimeBudget.count()));
    }
}

void removeWorkingDirectory() {
    std::error_code error;
    fs::current_path(fs::temp_directory_path(error), error);
    fs::remove_all(workingDirectory, error);
}

// Empties the working directory of whatever the last run left there.
void clearWorkingDirectory() {
    std::error_code error;
    for (fs::directory_iterator it(workingDirectory, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

void enterWorkingDirectory() {
    workingDirectory = fs::temp_directory_path() / ("dbms-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(workingDirectory);
    fs::create_directories(workingDirectory);
    fs::current_path(workingDirectory);
    std::atexit(removeWorkingDirectory);
    std::atexit(reportStoppedRuns);
}

// A name that SAVE or OPEN would take outside the working directory: a token that starts with
// "/" (an absolute path) or anything climbing with "../". Such inputs are not run, so that the
// fuzzer never writes files elsewhere on the machine.
bool leavesWorkingDirectory(std::string_view input) {
    if (input.find("../") != std::string_view::npos) {
        return true;
    }
    for (std::size_t i = input.find('/'); i != std::string_view::npos; i = input.find('/', i + 1)) {
        if (i == 0 ||
            std::string_view(" \t\n\v\f\r").find(input[i - 1]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// The run moves into its working directory before libFuzzer reads its arguments, so every path
// given on the command line (inputs, corpus directories, the dictionary, where artifacts go) is
// made absolute first.
void makePathArgumentsAbsolute(const int* argc, char*** argv) {
    // libFuzzer keeps the array it is given for the whole process.
    static std::vector<std::string> rewritten;
    static std::vector<char*> pointers;
    static constexpr std::string_view pathFlags[] = {"-artifact_prefix=",
                                                     "-exact_artifact_path=",
                                                     "-dict=",
                                                     "-features_dir=",
                                                     "-merge_control_file=",
                                                     "-mutation_graph_file=",
                                                     "-data_flow_trace=",
                                                     "-stop_file="};
    rewritten.assign(*argv, *argv + *argc);
    for (std::size_t i = 1; i < rewritten.size(); ++i) {
        std::string& argument = rewritten[i];
        if (argument.empty()) {
            continue;
        }
        if (argument.front() != '-') {
            argument = fs::absolute(argument).string();
            continue;
        }
        for (std::string_view flag : pathFlags) {
            if (argument.size() > flag.size() && argument.starts_with(flag)) {
                argument = std::string(flag) + fs::absolute(argument.substr(flag.size())).string();
            }
        }
    }
    pointers.clear();
    for (std::string& argument : rewritten) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    *argv = pointers.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    makePathArgumentsAbsolute(argc, argv);
    enterWorkingDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (leavesWorkingDirectory(bytes)) {
        return -1;
    }
    SessionOptions options;
    bool plain = false;
    if (!bytes.empty()) {
        const auto choice = static_cast<unsigned char>(bytes.front());
        plain = (choice & 8) != 0;
        options.keepGoing = (choice & 1) != 0;
        options.table = (choice & 2) != 0;
        options.echo = (choice & 4) != 0;
        if ((choice & 16) != 0) {
            options = guidedOptions(options, options.keepGoing);
        }
        bytes.remove_prefix(1);
    }
    // Made once: the runs of one process share the sink.
    static DiscardingBuffer discard;
    static std::ostream sink(&discard);
    sink.clear();
    // Lets RunStopped pass out of the stream instead of only setting its error state.
    sink.exceptions(std::ios::badbit);
    // Hints go to standard error: discarded as well.
    std::streambuf* const standardError = std::cerr.rdbuf(&discard);

    std::istringstream in{std::string(bytes)};
    discard.startRun();
    setAllocationLimit(runAllocationLimit);
    int result = 0;
    try {
        if (plain) {
            runShell(in, sink);
        } else {
            // The session ends at EXIT or a statement that ends the run, as the program does.
            Session session(options, sink);
            StreamSource source(in, session.output());
            LineSource* const sources[] = {&source};
            session.start();
            session.run(sources);
        }
    } catch (const RunStopped&) {
        ++stoppedRuns;
        result = -1;
    }
    setAllocationLimit(0);
    std::cerr.rdbuf(standardError);
    std::cerr.clear();
    clearWorkingDirectory();
    return result;
}
