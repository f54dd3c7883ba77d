#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/History.h"

namespace {

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory =
            std::filesystem::temp_directory_path() / ("dbms-history-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::string path(const char* name) const { return (directory / name).string(); }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path directory;
};

}  // namespace

// A new file is its owner's alone, and each line goes in whole.
TEST_F(HistoryTest, CreatesTheFileForItsOwnerOnly) {
    HistoryFile history;
    ASSERT_TRUE(history.open(path("h")));
    history.append("SHOW Food ;");
    history.append(std::string(100000, 'x'));
    struct stat info {};
    ASSERT_EQ(::stat(path("h").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(contents(path("h")), "SHOW Food ;\n" + std::string(100000, 'x') + "\n");
}

// Only the last lines are read back, without the empty ones and those too long to keep.
TEST_F(HistoryTest, ReadsBackTheLastLinesOnly) {
    {
        std::ofstream out(path("h"), std::ios::binary);
        for (int i = 0; i < 1500; ++i) {
            out << "line " << i << "\n";
            if (i == 1200) {
                out << "\n" << std::string(HistoryFile::longestLine + 1, 'y') << "\n";
            }
        }
        out << "last, without a line end";
    }
    HistoryFile history;
    ASSERT_TRUE(history.open(path("h")));
    const std::vector<std::string> lines = history.lastLines();
    ASSERT_EQ(lines.size(), HistoryFile::keptLines - 2);
    EXPECT_EQ(lines.front(), "line 503");
    EXPECT_EQ(lines[lines.size() - 2], "line 1499");
    EXPECT_EQ(lines.back(), "last, without a line end");
}

// Anything but a regular file is refused at once (a FIFO would wait for a writer, a device
// would give lines without end, a file of /proc is a process's memory) and nothing is kept.
TEST_F(HistoryTest, RefusesWhatIsNotARegularFile) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    for (const std::string& name :
         {path("fifo"), std::string("/dev/zero"), std::string("/dev/null"), directory.string(),
          std::string("/proc/self/mem")}) {
        HistoryFile history;
        EXPECT_FALSE(history.open(name)) << name;
        EXPECT_TRUE(history.lastLines().empty()) << name;
        EXPECT_FALSE(history.isOpen()) << name;
    }
}

// A file that cannot be used is named with what went wrong, worded as the other messages are.
TEST_F(HistoryTest, SaysWhyTheFileCannotBeUsed) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const struct {
        std::string file;
        std::string said;
    } cases[] = {
        {path("x/y/h"), "dbms: cannot use '" + path("x/y/h") +
                            "' as the history file: No such file or directory\n"},
        {path("fifo"),
         "dbms: cannot use '" + path("fifo") + "' as the history file: it is not a regular file\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        HistoryFile history;
        EXPECT_FALSE(history.open(c.file));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    }
}

// A line that a full file system takes only part of is taken back whole: the next line starts
// a line of its own. A file-size limit cuts the write short, as a full disk does.
TEST_F(HistoryTest, LineCutShortIsTakenBack) {
    HistoryFile history;
    ASSERT_TRUE(history.open(path("h")));
    history.append("SHOW Food ;");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    history.append("SHOW MoarFood ; -- longer than the room left");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    history.append("SHOW Food ;");
    EXPECT_EQ(contents(path("h")), "SHOW Food ;\nSHOW Food ;\n");
}

// A file grown far past the lines read back is replaced by them, keeps its owner-only mode,
// and later lines go to the new file; a file not so grown is left alone.
TEST_F(HistoryTest, GrownFileIsTrimmedToTheLinesReadBack) {
    const struct {
        std::size_t lines;
        bool trimmed;
    } cases[] = {{HistoryFile::keptLines * 30, true}, {HistoryFile::keptLines + 10, false}};
    for (const auto& c : cases) {
        const std::string file = path("grown");
        std::filesystem::remove(file);
        {
            std::ofstream out(file, std::ios::binary);
            for (std::size_t i = 0; i < c.lines; ++i) {
                out << "INSERT INTO T VALUES FROM ( " << i << " , \"some text of a line\" ) ;\n";
            }
        }
        std::filesystem::permissions(
            file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const auto before = std::filesystem::file_size(file);
        HistoryFile history;
        ASSERT_TRUE(history.open(file));
        const std::vector<std::string> lines = history.lastLines();
        ASSERT_EQ(lines.size(), HistoryFile::keptLines);
        history.trim(lines);
        history.append("SHOW T ;");
        std::string expected;
        for (const std::string& line : lines) {
            expected += line + "\n";
        }
        expected += "SHOW T ;\n";
        const std::string now = contents(file);
        if (c.trimmed) {
            EXPECT_EQ(now, expected) << c.lines;
            EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        } else {
            EXPECT_EQ(now.size(), before + std::string("SHOW T ;\n").size()) << c.lines;
        }
    }
}
