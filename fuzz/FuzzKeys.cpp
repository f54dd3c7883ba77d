// libFuzzer entry: one input is one guided session as a person types it at a terminal, with
// control characters shown visibly. The first byte chooses the options (see sessionOptions),
// the rest is the keys typed, read by KeySource: lines end at a newline, Ctrl-C (byte 3) drops
// the line being typed, Ctrl-D (byte 4) on an empty line ends the input (a person may type on
// after it, so leaving with relations in no file asks first), and byte 28 (Ctrl-\) takes the
// next byte as the terminal's new width. Every other byte is typed as it is, control bytes
// among them, as a pasted text may hold them.
//
// What the session writes, standard output and the hints on standard error alike, is kept and
// looked at before each line is read and at the end: with visibleControls it must hold no
// control character but the line end and the tab (C0 bytes, DEL, and the C1 characters in
// UTF-8), since a control character of the data would drive the terminal. One that does is a
// finding: the target aborts with the text around it. Files are confined to the run's own
// working directory, as in dbms_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "app/Shell.h"
#include "fuzz/Allocation.h"
#include "fuzz/Run.h"

namespace {

constexpr char ctrlC = '\x03';
constexpr char ctrlD = '\x04';
constexpr char resize = '\x1c';

// The first byte: bit 1 an explicit --keep-going; bits 2, 4 and 8 turn continuation, hints and
// fitted tables off; bit 16 turns --echo on; the top three bits choose the terminal's width.
SessionOptions sessionOptions(unsigned char choice) {
    static constexpr std::size_t widths[] = {80, 1, 10, 24, 40, 60, 120, 250};
    SessionOptions options = guidedOptions({}, (choice & 1) != 0);
    options.continuation = (choice & 2) == 0;
    options.hints = (choice & 4) == 0;
    options.fitTables = (choice & 8) == 0;
    options.echo = (choice & 16) != 0;
    options.columns = widths[choice >> 5];
    options.visibleControls = true;
    return options;
}

// Describes a byte for the report of a finding.
std::string describe(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

// Aborts when `text` from `from` on holds a control character other than newline and tab.
void checkShown(const std::string& text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c0 = (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f;
        const bool c1 = byte == 0xc2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (c0 || c1) {
            const std::size_t start = i < 60 ? 0 : i - 60;
            std::fprintf(stderr,
                         "dbms_fuzz_keys: a raw control character (byte 0x%02x) was written at "
                         "offset %zu with visibleControls on; the output around it:\n%s\n",
                         byte, i, describe(std::string_view(text).substr(start, 120)).c_str());
            std::abort();
        }
    }
}

// The keys of the input as a terminal gives them to the session (see the head of the file).
class KeySource : public LineSource {
  public:
    KeySource(std::string_view keys, Session& session, const std::string& written)
        : keys_(keys), session_(session), written_(written) {}

    LineRead read(std::string& line, bool& promptShown) override {
        checkWritten();
        if (!promptShown) {
            session_.output().write(currentPrompt());
            promptShown = true;
        }
        line.clear();
        while (!keys_.empty()) {
            const char key = keys_.front();
            keys_.remove_prefix(1);
            if (key == '\n') {
                session_.output().write("\n");
                return LineRead::line;
            }
            if (key == ctrlC) {
                line.clear();
                session_.output().write("^C\n");
                promptShown = false;
                return LineRead::dropped;
            }
            if (key == ctrlD) {
                if (line.empty()) {
                    session_.output().write("\n");
                    promptShown = false;
                    return LineRead::end;
                }
                continue;
            }
            if (key == resize) {
                if (!keys_.empty()) {
                    session_.fitColumns(static_cast<unsigned char>(keys_.front()));
                    keys_.remove_prefix(1);
                }
                continue;
            }
            line += key;
        }
        if (!line.empty()) {
            return LineRead::line;
        }
        return LineRead::end;
    }

    bool typedByPerson() const override { return true; }

    // Checks what was written since the last check.
    void checkWritten() {
        checkShown(written_, checked_);
        checked_ = written_.size();
    }

  private:
    std::string_view keys_;
    Session& session_;
    const std::string& written_;
    std::size_t checked_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    enterWorkingDirectory(argc, argv, "dbms_fuzz_keys");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view keys(reinterpret_cast<const char*>(data), size);
    if (keys.empty()) {
        return -1;
    }
    const SessionOptions options = sessionOptions(static_cast<unsigned char>(keys.front()));
    keys.remove_prefix(1);

    // Made once: the runs of one process share the stream, each keeping its output anew.
    static RunBuffer buffer;
    static std::ostream sink(&buffer);
    static std::string written;
    written.clear();
    sink.clear();
    // Lets RunStopped pass out of the stream instead of only setting its error state.
    sink.exceptions(std::ios::badbit);
    // Hints go to standard error: kept and checked as well.
    std::streambuf* const standardError = std::cerr.rdbuf(&buffer);

    buffer.startRun(&written);
    setAllocationLimit(runAllocationLimit);
    int result = 0;
    try {
        Session session(options, sink);
        confineToWorkingDirectory(session.engine());
        KeySource source(keys, session, written);
        LineSource* const sources[] = {&source};
        session.start();
        session.run(sources);
        source.checkWritten();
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
