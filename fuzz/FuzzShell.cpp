// libFuzzer entry: one input is one whole run of the shell through a Session, the code path of
// main with options. Its first byte chooses the options, a bit each (1 --keep-going, 2 --table,
// 4 --echo), so that undoing a failed statement and drawing tables are fuzzed too; with the bit
// 8 the run is the one of runShell instead, the path of main without arguments, and the other
// bits do nothing; with the bit 16 the session is guided (guidedOptions: hints, continuation
// lines, fitted tables, with bit 1 as an explicit --keep-going), its hints discarded too. The bytes
// after the first are the run's standard input. Output is read and discarded, and every run starts
// in an empty private working directory that its files are confined to (as by --confine), so
// that SAVE and OPEN only ever see the files of the same run, whatever names they are given.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/Shell.h"
#include "fuzz/Allocation.h"
#include "fuzz/Run.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    enterWorkingDirectory(argc, argv, "dbms_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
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
    if (plain) {
        // runShell's run, step for step, but with the files confined.
        options = SessionOptions{};
    }
    // Made once: the runs of one process share the sink.
    static RunBuffer discard;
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
        // The session ends at EXIT or a statement that ends the run, as the program does.
        Session session(options, sink);
        confineToWorkingDirectory(session.engine());
        StreamSource source(in, session.output());
        LineSource* const sources[] = {&source};
        session.start();
        session.run(sources);
    } catch (const RunStopped&) {
        countStoppedRun();
        result = -1;
    }
    setAllocationLimit(0);
    std::cerr.rdbuf(standardError);
    std::cerr.clear();
    clearWorkingDirectory();
    return result;
}
