// The shell as the browser page runs it: the same start-up and statements as runShell, driven
// one line at a time by the page's script instead of by a read loop, since a page cannot wait
// for input. Everything the engine prints is kept in a buffer that the script takes after each
// call, byte for byte; a statement that ends the run unwinds back here and its exit status is
// the call's result. The script also reads the catalog through this file, as JSON.
//
// One module instance holds one run: the page starts a fresh instance for a new run, as the
// terminal starts a new process.

#include <emscripten/emscripten.h>
#include <emscripten/heap.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "app/Shell.h"
#include "engine/DBEngine.h"
#include "language/Parser.h"
#include "storage/Console.h"
#include "storage/Memory.h"

namespace {

// Thrown by the end-run handler; only this file catches it.
struct RunEnded {
    int status;
};

[[noreturn]] void endRunByThrowing(int status) {
    throw RunEnded{status};
}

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

constexpr std::string_view prompt = "Enter DBMS Commands: ";

// What a call gives back while the run goes on; any other result is the run's exit status.
constexpr int running = -1;
// The result when something escaped that the shell itself does not catch (the terminal's
// process would be ended by the C++ runtime).
constexpr int crashed = 134;

CaptureBuffer capture;
std::ostream captured(&capture);
std::unique_ptr<DBEngine> engine;
std::string json;

// Runs one step of the run, turning its end into a status.
template <typename Step>
int guarded(Step step) {
    if (!engine) {
        return crashed;
    }
    try {
        step();
        console::out() << prompt;
        return running;
    } catch (const RunEnded& ended) {
        engine.reset();
        return ended.status;
    } catch (...) {
        engine.reset();
        return crashed;
    }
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

// Starts the run: the demonstration relations, their product and the first prompt.
EMSCRIPTEN_KEEPALIVE int dbms_start() {
    console::setOutput(&captured);
    console::setEndRunHandler(endRunByThrowing);
    // The module's memory stands for the machine's: statements are refused past three
    // quarters of what it can grow to, as the terminal's are past three quarters of RAM.
    memory::setBudget(emscripten_get_heap_max() / 4 * 3);
    engine = std::make_unique<DBEngine>();
    return guarded([] {
        loadDemonstration(*engine);
        const Relation food = engine->getTableFromName("Food");
        const Relation moarFood = engine->getTableFromName("MoarFood");
        engine->crossProduct(food, moarFood).display();
    });
}

// Runs one line read from the input (without its line end), then prints the prompt.
EMSCRIPTEN_KEEPALIVE int dbms_line(const char* line, std::size_t size) {
    return guarded([&] { parse(std::string_view(line, size), *engine); });
}

// The end of input: the run ends as the terminal's does when no line can be read.
EMSCRIPTEN_KEEPALIVE int dbms_end_input() {
    if (!engine) {
        return crashed;
    }
    engine.reset();
    return 0;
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

// The catalog in order, as a JSON array of
// {"name":..., "attributes":[{"name":..., "type":..., "key":...}, ...], "tuples":N}.
// The text stays valid until the next call that gives JSON.
EMSCRIPTEN_KEEPALIVE const char* dbms_catalog() {
    json.clear();
    json.push_back('[');
    if (engine) {
        bool first = true;
        for (const Relation& relation : engine->catalog()) {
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
    if (!engine || index >= engine->catalog().size()) {
        json = "null";
        return json.c_str();
    }
    const Relation& relation = engine->catalog()[index];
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
