#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "storage/LineReader.h"
#include "storage/StreamLines.h"

namespace {

using Reads = std::vector<std::pair<LineRead, std::string>>;

// A stream that hands out its text in pieces of a few bytes and, like a pipe, has nothing at
// hand beyond the piece it is in; counts the pieces asked for.
class Trickle : public std::streambuf {
  public:
    Trickle(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
    std::size_t pieces() const { return pieces_; }

  protected:
    int_type underflow() override {
        if (at_ == text_.size()) {
            return traits_type::eof();
        }
        const std::size_t n = std::min(piece_, text_.size() - at_);
        char* const begin = text_.data() + at_;
        setg(begin, begin, begin + n);
        at_ += n;
        ++pieces_;
        return traits_type::to_int_type(*begin);
    }

  private:
    std::string text_;
    std::size_t piece_;
    std::size_t at_ = 0;
    std::size_t pieces_ = 0;
};

Reads byWholeLines(const std::string& text) {
    std::istringstream in(text);
    Reads reads;
    std::string line;
    for (LineRead read = readWholeLine(in, line); read != LineRead::end;
         read = readWholeLine(in, line)) {
        reads.emplace_back(read, line);
    }
    return reads;
}

Reads byStreamLines(std::istream& in) {
    StreamLines lines(in);
    Reads reads;
    std::string line;
    for (LineRead read = lines.next(line); read != LineRead::end; read = lines.next(line)) {
        reads.emplace_back(read, line);
    }
    // The end stays the end.
    EXPECT_EQ(lines.next(line), LineRead::end);
    return reads;
}

}  // namespace

TEST(StreamLines, GivesTheLinesThatReadingLineByLineGives) {
    const std::string longLine(200000, 'x');
    const std::vector<std::string> texts = {
        "",
        "\n",
        "a",
        "a\n",
        "a\nb",
        "\n\nINSERT INTO t VALUES FROM ( 1 ) ;\n\n",
        "carriage\r\nreturn \t \r\n",
        std::string("nul\0byte\n", 9),
        longLine + "\nshort\n" + longLine,
        std::string(65535, 'y') + "\n" + std::string(65536, 'z') + "\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        const Reads expected = byWholeLines(text);
        std::istringstream whole(text);
        EXPECT_EQ(byStreamLines(whole), expected);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{70000}}) {
            Trickle source(text, piece);
            std::istream in(&source);
            EXPECT_EQ(byStreamLines(in), expected) << "pieces of " << piece;
        }
    }
}

TEST(StreamLines, TakesNoMoreOfAPipeThanTheLineItGives) {
    // A caller that sends a line and waits for the answer before sending the next must get
    // the line without the reader waiting for more.
    Trickle source("first\nsecond\nthird", 4);
    std::istream in(&source);
    StreamLines lines(in);
    std::string line;
    EXPECT_FALSE(lines.atHand());
    ASSERT_EQ(lines.next(line), LineRead::line);
    EXPECT_EQ(line, "first");
    EXPECT_EQ(source.pieces(), 2U);  // "firs", "t\nse"
    EXPECT_TRUE(lines.atHand());     // "se" is held
    ASSERT_EQ(lines.next(line), LineRead::line);
    EXPECT_EQ(line, "second");
    ASSERT_EQ(lines.next(line), LineRead::line);
    EXPECT_EQ(line, "third");
    EXPECT_EQ(lines.next(line), LineRead::end);
}
