/*
 * Turns the engine's catalog into JSON text and hands it to a stream in pieces. One string buffer
 * is passed by reference through the append functions, which only add to it, and `drain` empties
 * it into the stream once it passes a threshold. For a file, a small stream buffer forwards the
 * same output to a ReplacementFile, which is committed only after serialization and every write
 * succeeded. Memory failures come back as false, write failures through the stream's state.
 */
#include "app/Dump.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DBEngine.h"
#include "storage/Files.h"
#include "storage/Utf8.h"

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when the byte there starts
// none.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const utf8::Character c = utf8::characterAt(text.substr(at));
    return c.valid ? c.length : 0;
}

void appendEscape(std::string& buffer, unsigned high, unsigned char low) {
    buffer += "\\u";
    buffer += hexDigits[(high >> 4) & 0xF];
    buffer += hexDigits[high & 0xF];
    buffer += hexDigits[low >> 4];
    buffer += hexDigits[low & 0xF];
}

void appendString(std::string& buffer, std::string_view text) {
    buffer += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            // Advances by a single byte, so a valid sequence that starts right after a stray byte
            // is still recognised.
            appendEscape(buffer, 0xDC, byte);
            ++i;
            continue;
        }
        // Bytes of a multi-byte sequence are all 0x80 or above, so none can be a quote, backslash
        // or control character that needs escaping.
        if (length > 1) {
            buffer.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (byte) {
            case '"':
                buffer += "\\\"";
                break;
            case '\\':
                buffer += "\\\\";
                break;
            case '\b':
                buffer += "\\b";
                break;
            case '\f':
                buffer += "\\f";
                break;
            case '\n':
                buffer += "\\n";
                break;
            case '\r':
                buffer += "\\r";
                break;
            case '\t':
                buffer += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    appendEscape(buffer, 0x00, byte);
                } else {
                    buffer += static_cast<char>(byte);
                }
        }
        ++i;
    }
    buffer += '"';
}

// Writes the buffer out once it holds a large piece.
void drain(std::string& buffer, std::ostream& out, std::size_t atLeast) {
    // With `atLeast` 0 whatever is left goes out. The buffer is cleared even when the write fails;
    // the stream's state keeps the failure.
    if (buffer.size() >= atLeast) {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
    }
}

// May leave the end of the object in `buffer`, so the caller has to drain it afterwards.
void writeRelation(std::string& buffer, const Relation& relation, std::ostream& out) {
    const std::vector<Attribute>& attributes = relation.attributeList();
    buffer += "{\"name\": ";
    appendString(buffer, relation.getTableName());
    buffer += ", \"attributes\": [";
    for (std::size_t a = 0; a < attributes.size(); ++a) {
        buffer += a == 0 ? "{\"name\": " : ", {\"name\": ";
        appendString(buffer, attributes[a].getName());
        buffer += ", \"type\": ";
        appendString(buffer, attributes[a].typeLabel());
        buffer += attributes[a].isKey() ? ", \"key\": true}" : ", \"key\": false}";
    }
    buffer += "], \"tuples\": [";
    // Every attribute holds the same number of cells; should one ever hold fewer, its missing
    // cells are written as null rather than read past its end.
    std::size_t tuples = 0;
    // Takes the longest column: sizes 3 and 2 give three tuples, the last ending in null. Without
    // attributes the count stays 0 and the list is empty.
    for (const Attribute& attribute : attributes) {
        tuples = std::max(tuples, attribute.getSize());
    }
    for (std::size_t t = 0; t < tuples; ++t) {
        buffer += t == 0 ? "[" : ", [";
        for (std::size_t a = 0; a < attributes.size(); ++a) {
            if (a != 0) {
                buffer += ", ";
            }
            if (t < attributes[a].getSize()) {
                appendString(buffer, attributes[a].cell(t));
            } else {
                buffer += "null";
            }
        }
        buffer += ']';
        // Checked after each tuple, so a large relation leaves in pieces of about 64 KiB instead
        // of being held whole.
        drain(buffer, out, 1 << 16);
    }
    buffer += "]}\n";
}

// The stream that writeCatalogDump writes into a ReplacementFile.
class ReplacementStream : public std::streambuf {
  public:
    explicit ReplacementStream(ReplacementFile& file) : file_(file) {}

  protected:
    // No put area is ever set, so single characters arrive here one by one and nothing waits for a
    // flush.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return file_.writeText(std::string_view(&byte, 1)) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        // A count of 0 makes std::ostream::write set badbit, which writeDumpFile sees through
        // `out.good()`.
        return file_.writeText(std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
    }

  private:
    ReplacementFile& file_;
};

}  // namespace

bool writeCatalogDump(const DBEngine& engine, std::ostream& out) {
    try {
        std::string buffer;
        for (const Relation& relation : engine.catalog()) {
            writeRelation(buffer, relation, out);
            drain(buffer, out, 1 << 16);
        }
        drain(buffer, out, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    // True says only that memory sufficed; a failed write does not change it.
    return true;
}

bool writeDumpFile(const DBEngine& engine, ReplacementFile& file) {
    ReplacementStream buffer(file);
    std::ostream out(&buffer);
    // Both tests are needed: the first catches exhausted memory, the second a failed write. Either
    // one returns before the commit.
    if (!writeCatalogDump(engine, out) || !out.good()) {
        return false;
    }
    // Putting the file in place allocates the temporary name, before anything is linked: a
    // failure there leaves the old file, as a failed write does.
    try {
        return file.commit();
    } catch (const std::bad_alloc&) {
        return false;
    }
}
