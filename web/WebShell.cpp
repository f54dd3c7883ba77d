// The shell as the browser page runs it: a Session, as the terminal's program runs with its
// options, handed lines by the page's script (a batch at a time, each line run to its end
// before the next) instead of reading them in a loop, since a page cannot wait for input.
// Everything the engine prints is kept in a buffer that the script takes after each call,
// byte for byte. The script also reads the catalog, the completions of Tab and the catalog
// dump through this file.
//
// One module instance holds one run: the page starts a fresh instance for a new run, as the
// terminal starts a new process.

#include <emscripten/emscripten.h>
#include <emscripten/heap.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "app/Completion.h"
#include "app/Dump.h"
#include "app/Saved.h"
#include "app/Shell.h"
#include "engine/DBEngine.h"

namespace {

// Collects every byte printed until the script takes them.
class CaptureBuffer : public std::streambuf {
  public:
    std::string bytes;

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            bytes.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        bytes.append(text, static_cast<std::size_t>(count));
        return count;
    }
};

// What a call gives back while the run goes on; any other result is the run's exit status.
constexpr int running = -1;
// The result when something escaped that the shell itself does not catch (the terminal's
// process would be ended by the C++ runtime).
constexpr int crashed = 134;

// The state of the run. The page calls the plain C functions below, which carry no object, so
// the one run of this module instance lives here.
CaptureBuffer capture;
std::ostream captured(&capture);
std::unique_ptr<Session> session;
// dbms_visible_controls's choice, kept for the sessions started after it.
bool visibleControls = false;
// dbms_columns's width, kept for the sessions started after it: the page's console, in
// characters (a terminal's 80 until the page says).
std::size_t consoleColumns = 80;
bool over = false;
int finalStatus = 0;
std::string json;
std::string dump;
std::string replay;
std::vector<std::uint32_t> lineEnds;
std::vector<std::uint32_t> lineAbandoned;

// Runs one step of the run and prints the prompt after it, or gives the status it ended with.
template <typename Step>
int guarded(Step step) {
    if (!session || over) {
        return over ? finalStatus : crashed;
    }
    try {
        if (step()) {
            session->output().write(prompt);
            return running;
        }
        finalStatus = session->exitStatus();
    } catch (...) {
        finalStatus = crashed;
    }
    over = true;
    return finalStatus;
}

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out += "\\u00";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        } else {
            // Other bytes pass as they are; the script decodes the whole text as UTF-8.
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void appendAttributes(std::string& out, const Relation& relation) {
    out += "\"attributes\":[";
    bool first = true;
    for (const Attribute& attribute : relation.attributeList()) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        out += "{\"name\":";
        appendJsonString(out, attribute.getName());
        out += ",\"type\":";
        appendJsonString(out, attribute.typeLabel());
        out += attribute.isKey() ? ",\"key\":true}" : ",\"key\":false}";
    }
    out.push_back(']');
}

}  // namespace

extern "C" {

// Starts the run: the demonstration relations, their product and the first prompt. With
// `keepGoing`, statements that would end the run are undone instead (as --keep-going); with
// `guided` (the page's own face), hints also follow surprising statements on standard error,
// a forgiven slip leaves the exit status at 0 and a name holds one relation (as --guided,
// without its tables and continuation lines, which the page draws itself or does not need);
// with `quiet`, the product is not printed (as --quiet). The guided face prints relations as
// the terminal's does: tables fitted to the console's width (dbms_columns), each tuple a record
// when a table is wider.
EMSCRIPTEN_KEEPALIVE int dbms_start(int keepGoing, int quiet, int guided) {
    SessionOptions options;
    options.keepGoing = keepGoing != 0;
    options.hints = guided != 0;
    options.forgiving = guided != 0;
    options.oneRelationPerName = guided != 0;
    options.table = guided != 0;
    options.fitTables = guided != 0;
    options.columns = consoleColumns;
    options.quiet = quiet != 0;
    // The module's memory stands for the machine's: statements are refused past three
    // quarters of what it can grow to, as the terminal's are past three quarters of RAM.
    options.memoryBudget = emscripten_get_heap_max() / 4 * 3;
    // A run started again ends the last one first.
    session.reset();
    over = false;
    options.visibleControls = visibleControls;
    session = std::make_unique<Session>(options, captured);
    return guarded([] {
        session->start();
        return true;
    });
}

// Shows control characters of cells, names and messages visibly (storage/Visible.h), as the
// terminal's program does, when `visible`; the page's own script decides. Off at start.
EMSCRIPTEN_KEEPALIVE void dbms_visible_controls(int visible) {
    visibleControls = visible != 0;
    if (session) {
        session->showControlsVisibly(visibleControls);
    }
}

// The console's width in characters, which the guided face's tables fit from the next
// statement on (and the start-up product of a run started after it); the page tells it at the
// start and whenever the console is resized. The exact face prints no tables and ignores it.
EMSCRIPTEN_KEEPALIVE void dbms_columns(int columns) {
    consoleColumns = columns > 0 ? static_cast<std::size_t>(columns) : 80;
    if (session) {
        session->fitColumns(consoleColumns);
    }
}

// Runs lines as read from the input, each followed by the prompt, until the last or until the
// run ends: `size` bytes of lines, each ended by a line end but for the last, which may have
// none. How many ran is dbms_lines_run(); where the output of each ends is in
// dbms_line_ends(). One call for many lines keeps the page's cost per statement down to the
// engine's own.
EMSCRIPTEN_KEEPALIVE int dbms_lines(const char* lines, std::size_t size) {
    lineEnds.clear();
    lineAbandoned.clear();
    std::size_t at = 0;
    int status = running;
    while (at < size && status == running) {
        const void* found = std::memchr(lines + at, '\n', size - at);
        const std::size_t end =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - lines)
                             : size;
        status = guarded([&] { return session->runLine(std::string_view(lines + at, end - at)); });
        lineEnds.push_back(static_cast<std::uint32_t>(capture.bytes.size()));
        lineAbandoned.push_back(static_cast<std::uint32_t>(session->abandonedStatements()));
        at = end + 1;
    }
    return status;
}

EMSCRIPTEN_KEEPALIVE std::size_t dbms_lines_run() {
    return lineEnds.size();
}

EMSCRIPTEN_KEEPALIVE const std::uint32_t* dbms_line_ends() {
    return lineEnds.data();
}

// After each line that ran, how many statements had been undone so far (keep going): the page
// knows by it which lines changed nothing.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* dbms_line_abandoned() {
    return lineAbandoned.data();
}

// The end of input: the run ends as the terminal's does when no line can be read.
EMSCRIPTEN_KEEPALIVE int dbms_end_input() {
    return guarded([] { return false; });
}

// How many statements would have ended the run but were undone (keep going).
EMSCRIPTEN_KEEPALIVE int dbms_abandoned() {
    return session ? session->abandonedStatements() : 0;
}

// The bytes printed since the last dbms_take_output.
EMSCRIPTEN_KEEPALIVE const char* dbms_output() {
    return capture.bytes.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t dbms_output_size() {
    return capture.bytes.size();
}

EMSCRIPTEN_KEEPALIVE void dbms_take_output() {
    capture.bytes.clear();
    if (capture.bytes.capacity() > (std::size_t{1} << 24)) {
        capture.bytes.shrink_to_fit();
    }
}

// What Tab offers for the word from `start` to `end` of the line, as at the terminal: a JSON
// array of strings. The text stays valid until the next call that gives JSON.
EMSCRIPTEN_KEEPALIVE const char* dbms_complete(const char* line, std::size_t size,
                                               std::size_t start, std::size_t end) {
    json = "[";
    if (session && !over && start <= end && end <= size) {
        const std::string_view text(line, size);
        bool first = true;
        for (const std::string& candidate :
             completions(text, start, text.substr(start, end - start), session->engine())) {
            if (!first) {
                json.push_back(',');
            }
            first = false;
            appendJsonString(json, candidate);
        }
    }
    json.push_back(']');
    return json.c_str();
}

// The catalog as `dbms --dump` writes it (JSON Lines, one relation a line); its size is
// dbms_dump_size(). Valid until the next dbms_dump.
EMSCRIPTEN_KEEPALIVE const char* dbms_dump() {
    std::ostringstream out;
    if (session && !over) {
        writeCatalogDump(session->engine(), out);
    }
    dump = std::move(out).str();
    return dump.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t dbms_dump_size() {
    return dump.size();
}

// The lines that replay the run in a new run of the exact face to the catalog it holds
// (replayLines: the command log without its OPEN lines), each ended by a line end; its size
// is dbms_replay_size(). Also once the run has ended, as the log stood then. Null when memory
// cannot hold them. Valid until the next dbms_replay.
EMSCRIPTEN_KEEPALIVE const char* dbms_replay() {
    replay.clear();
    if (!session) {
        return replay.data();
    }
    try {
        for (const std::string& line : replayLines(session->engine())) {
            replay += line;
            replay.push_back('\n');
        }
    } catch (const std::bad_alloc&) {
        std::string().swap(replay);
        return nullptr;
    } catch (const std::length_error&) {
        std::string().swap(replay);
        return nullptr;
    }
    return replay.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t dbms_replay_size() {
    return replay.size();
}

// The names of the relations of the catalog that no database file holds, in catalog order,
// as a JSON array of strings (Session::unsavedRelations): empty in the exact face, where a
// name does not hold one relation, and once the run has ended. The text stays valid until
// the next call that gives JSON.
EMSCRIPTEN_KEEPALIVE const char* dbms_unsaved() {
    json = "[";
    if (session && !over) {
        bool first = true;
        for (const std::string& name : session->unsavedRelations()) {
            if (!first) {
                json.push_back(',');
            }
            first = false;
            appendJsonString(json, name);
        }
    }
    json.push_back(']');
    return json.c_str();
}
// The catalog in order, as a JSON array of
// {"name":..., "attributes":[{"name":..., "type":..., "key":...}, ...], "tuples":N}.
// The text stays valid until the next call that gives JSON.
EMSCRIPTEN_KEEPALIVE const char* dbms_catalog() {
    json.clear();
    json.push_back('[');
    if (session && !over) {
        bool first = true;
        for (const Relation& relation : session->engine().catalog()) {
            if (!first) {
                json.push_back(',');
            }
            first = false;
            json += "{\"name\":";
            appendJsonString(json, relation.getTableName());
            json.push_back(',');
            appendAttributes(json, relation);
            json += ",\"tuples\":";
            json += std::to_string(relation.tupleCount());
            json.push_back('}');
        }
    }
    json.push_back(']');
    return json.c_str();
}

// Relation `index` of the catalog with at most `count` of its tuples from tuple `first` on:
// {"name":..., "attributes":[...], "tuples":N, "first":F, "rows":[[cell, ...], ...]}, or null
// when there is no such relation.
EMSCRIPTEN_KEEPALIVE const char* dbms_relation(std::size_t index, std::size_t first,
                                               std::size_t count) {
    json.clear();
    if (!session || over || index >= session->engine().catalog().size()) {
        json = "null";
        return json.c_str();
    }
    const Relation& relation = session->engine().catalog()[index];
    const std::size_t tuples = relation.tupleCount();
    const std::size_t begin = first < tuples ? first : tuples;
    const std::size_t end = count < tuples - begin ? begin + count : tuples;
    json += "{\"name\":";
    appendJsonString(json, relation.getTableName());
    json.push_back(',');
    appendAttributes(json, relation);
    json += ",\"tuples\":" + std::to_string(tuples) + ",\"first\":" + std::to_string(begin);
    json += ",\"rows\":[";
    for (std::size_t row = begin; row < end; ++row) {
        json += row == begin ? "[" : ",[";
        bool firstCell = true;
        for (const Attribute& attribute : relation.attributeList()) {
            if (!firstCell) {
                json.push_back(',');
            }
            firstCell = false;
            // An attribute shorter than the first has no cell here; it shows as null.
            if (row < attribute.getSize()) {
                appendJsonString(json, attribute.cell(row));
            } else {
                json += "null";
            }
        }
        json.push_back(']');
    }
    json += "]}";
    return json.c_str();
}

}  // extern "C"
