// The shared parts of the fuzz targets (see Run.h).

#include "fuzz/Run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// libFuzzer calls plain functions, and std::atexit takes plain functions too, so what lasts
// from one run to the next lives here.
fs::path workingDirectory;
std::string targetName;
std::uint64_t stoppedRuns = 0;

// Runs at process exit, registered by enterWorkingDirectory, and prints nothing when no run was
// stopped.
void reportStoppedRuns() {
    if (stoppedRuns > 0) {
        std::fprintf(stderr,
                     "%s: %llu runs printed over %llu bytes or went on past %d ms; they were "
                     "stopped and kept out of the corpus\n",
                     targetName.c_str(), static_cast<unsigned long long>(stoppedRuns),
                     static_cast<unsigned long long>(runOutputBudget),
                     static_cast<int>(runTimeBudget.count()));
    }
}

// Steps out of the directory before deleting it. The error_code overloads matter because an
// exception leaving an atexit handler would end in std::terminate.
void removeWorkingDirectory() {
    std::error_code error;
    fs::current_path(fs::temp_directory_path(error), error);
    fs::remove_all(workingDirectory, error);
}

// The run moves into its working directory before libFuzzer reads its arguments, so every path
// given on the command line (inputs, corpus directories, the dictionary, where artifacts go) is
// made absolute first.
void makePathArgumentsAbsolute(const int* argc, char*** argv) {
    // libFuzzer keeps the array it is given for the whole process.
    static std::vector<std::string> rewritten;
    // Points into the strings of `rewritten`, so both vectors are static and outlive this call.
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
    // Starts at 1 because argument 0 is the program's name, not a path to rewrite.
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
            // A flag with no value stays as it is. Started in /w, "-dict=a.txt" becomes
            // "-dict=/w/a.txt".
            if (argument.size() > flag.size() && argument.starts_with(flag)) {
                argument = std::string(flag) + fs::absolute(argument.substr(flag.size())).string();
            }
        }
    }
    // Pointers are collected only once every string has its final value, since assigning to a
    // string may move its buffer.
    pointers.clear();
    for (std::string& argument : rewritten) {
        pointers.push_back(argument.data());
    }
    // Keeps the convention that argv[argc] is null; the number of arguments does not change.
    pointers.push_back(nullptr);
    *argv = pointers.data();
}

}  // namespace

// Must come before each run's first output: without it the byte count and the deadline of the
// previous run would still apply.
void RunBuffer::startRun(std::string* kept) {
    kept_ = kept;
    deadline_ = std::chrono::steady_clock::now() + runTimeBudget;
    writes_ = 0;
    printed_ = 0;
}

// No put area is ever set, so single characters arrive here one by one. Passing eof stores
// nothing, and not_eof turns it into a value that reports success.
RunBuffer::int_type RunBuffer::overflow(int_type c) {
    checkBudget(1);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        scratch_[0] = traits_type::to_char_type(c);
        if (kept_ != nullptr) {
            kept_->push_back(scratch_[0]);
        }
    }
    return traits_type::not_eof(c);
}

// The budget is checked first, so a write that exceeds it is not kept at all. Without a kept
// string, 10000 bytes pass through the scratch area as 4096, 4096 and 1808.
std::streamsize RunBuffer::xsputn(const char* text, std::streamsize count) {
    checkBudget(static_cast<std::uint64_t>(count));
    if (kept_ != nullptr) {
        kept_->append(text, static_cast<std::size_t>(count));
        return count;
    }
    std::streamsize done = 0;
    while (done < count) {
        const std::streamsize chunk =
            std::min<std::streamsize>(count - done, static_cast<std::streamsize>(sizeof scratch_));
        std::memcpy(scratch_, text + done, static_cast<std::size_t>(chunk));
        done += chunk;
    }
    return count;
}

// Exactly 1048576 bytes are allowed and the next one throws. The clock is read only on every 64th
// call, counting writes rather than bytes, so a late run may go on for up to 63 more writes before
// it is stopped.
void RunBuffer::checkBudget(std::uint64_t count) {
    printed_ += count;
    if (printed_ > runOutputBudget ||
        (++writes_ % 64 == 0 && std::chrono::steady_clock::now() > deadline_)) {
        throw RunStopped{};
    }
}

// Call once, before the other working directory functions, which rely on the path stored here.
// Paths must be made absolute before current_path changes what relative ones mean.
void enterWorkingDirectory(int* argc, char*** argv, std::string_view target) {
    makePathArgumentsAbsolute(argc, argv);
    targetName = target;
    workingDirectory =
        fs::temp_directory_path() / (std::string(target) + "-" + std::to_string(::getpid()));
    // A directory of the same name may remain from an earlier process that had this process id.
    fs::remove_all(workingDirectory);
    fs::create_directories(workingDirectory);
    fs::current_path(workingDirectory);
    // Handlers run in reverse order of registration, so the report is printed before the directory
    // is removed.
    std::atexit(removeWorkingDirectory);
    std::atexit(reportStoppedRuns);
}

void confineToWorkingDirectory(DBEngine& engine) {
    if (!engine.files().set(workingDirectory.string())) {
        std::fprintf(stderr, "%s: cannot confine the files to %s: %s\n", targetName.c_str(),
                     workingDirectory.c_str(), std::strerror(errno));
        std::abort();
    }
}

// Removes the entries but keeps the directory itself, which is still the process's current
// directory and the next run's root.
void clearWorkingDirectory() {
    std::error_code error;
    for (fs::directory_iterator it(workingDirectory, error), end; !error && it != end;
         it.increment(error)) {
        // Kept apart from `error`, so that an entry that cannot be removed does not end the loop.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

void countStoppedRun() {
    ++stoppedRuns;
}
