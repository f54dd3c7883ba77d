// Where a name holds one relation (the guided face), the files SAVE writes give back the
// catalog in memory when they are opened in a new run of either face, and the check of a SAVE
// leaves the file it wrote as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/Saved.h"
#include "app/Shell.h"
#include "engine/DBEngine.h"
#include "storage/Messages.h"
#include "tests/unit/Capture.h"

namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// The folder of a session's files, made by the test and removed with it. Every SAVE flushes its
// file to the disk, so a folder in memory (/dev/shm) is taken where the machine has one.
class Folder {
  public:
    Folder() : path_(base() / ("dbms-guided-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const fs::path& path() const { return path_; }
    // Removes every file, then writes `nest.txt` with the lines.
    void reset(const Lines& nest) const {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
            files.push_back(entry.path());
        }
        for (const fs::path& file : files) {
            fs::remove_all(file);
        }
        std::ofstream out(path_ / "nest.txt");
        for (const std::string& line : nest) {
            out << line << '\n';
        }
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / (name + ".txt"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    static fs::path base() {
        if (::access("/dev/shm", W_OK | X_OK) == 0) {
            return "/dev/shm";
        }
        return fs::temp_directory_path();
    }

    fs::path path_;
};

// Standard error, where the hints go, gathered while it lives.
class Hints {
  public:
    Hints() : before_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~Hints() { std::cerr.rdbuf(before_); }
    Hints(const Hints&) = delete;
    Hints& operator=(const Hints&) = delete;
    // What was written since the last call.
    std::string take() {
        std::string text = text_.str();
        text_.str("");
        return text;
    }

  private:
    std::ostringstream text_;
    std::streambuf* before_;
};

// The hint of a SAVE whose check found that the file does not give back memory, as far as it
// is the same for every file.
std::string_view saveDiffersStart() {
    const std::string_view text = hint::saveDiffers.text;
    return text.substr(0, text.find("{1}"));
}

// Everything a session prints to standard output goes nowhere.
std::ostream& nowhere() {
    static std::ostream stream(nullptr);
    return stream;
}

// A budget of memory chosen, not measured from the process for every session (which reads a
// dozen files of the system each time); the sessions of the test hold little.
constexpr std::size_t budget = std::size_t{1} << 30;

SessionOptions exact() {
    return {.quiet = true, .memoryBudget = budget};
}

SessionOptions guided() {
    SessionOptions options = guidedOptions(exact(), false);
    options.fitTables = false;  // whatever the terminal running the test
    return options;
}

// A session of `options` whose files are those of the folder.
class FolderSession {
  public:
    FolderSession(const SessionOptions& options, const Folder& folder)
        : session_(options, nowhere()) {
        EXPECT_TRUE(session_.engine().files().set(folder.path().string()));
        session_.start();
    }
    Session& operator*() { return session_; }
    Session* operator->() { return &session_; }

  private:
    Session session_;
};

// A SAVE led by a blank was kept in the files saved after it, as the exact face keeps every
// line led by a blank; the check of the next SAVE replayed that line in its scratch runs, which
// wrote the file again, emptied, while it was being checked. A SAVE (and an OPEN) led by blanks
// or a tab is now left out of the file in the guided face, and kept by the exact one.
TEST(GuidedSave, TheCheckOfASaveLeavesTheFileItWrote) {
    const Folder folder;
    Hints hints;
    for (const std::string lead : {" ", "  ", "\t"}) {
        folder.reset({});
        FolderSession run(guided(), folder);
        for (const std::string& line :
             {lead + "SAVE s1 ;", std::string("CREATE TABLE A ( x INTEGER ) ;"),
              std::string("INSERT INTO A VALUES FROM ( 1 ) ;"), std::string("SAVE s1 ;")}) {
            run->runLine(line);
        }
        EXPECT_EQ(folder.read("s1"),
                  "CREATE TABLE A ( x INTEGER ) ;\nINSERT INTO A VALUES FROM ( 1 ) ;\n");
        EXPECT_EQ(hints.take().find(saveDiffersStart()), std::string::npos);
        FolderSession opened(exact(), folder);
        opened->runLine("OPEN s1 ;");
        EXPECT_EQ(firstDifference(run->engine(), opened->engine()), "");
    }
    // The exact face saves the line as typed, and so writes the file when it is opened.
    folder.reset({});
    FolderSession run(exact(), folder);
    run->runLine(" SAVE s1 ;");
    run->runLine("SAVE s2 ;");
    EXPECT_EQ(folder.read("s2"), " SAVE s1 ;\n");
}

// An OPEN led by a blank was kept in the file beside the lines it replayed, so an OPEN of that
// file replayed them twice (and the file it named as it stood then, if it was there at all).
TEST(GuidedSave, AnOpenLedByABlankIsSavedAsTheLinesItReplayedAlone) {
    const Folder folder;
    Hints hints;
    const Lines lines = {"CREATE TABLE A ( x INTEGER ) ;",
                         "INSERT INTO A VALUES FROM ( 1 ) ;",
                         "SAVE a ;",
                         "CLOSE A ;",
                         " OPEN a ;",
                         " OPEN gone ;",
                         "SAVE final ;"};
    folder.reset({});
    FolderSession run(guided(), folder);
    for (const std::string& line : lines) {
        run->runLine(line);
    }
    EXPECT_EQ(hints.take().find(saveDiffersStart()), std::string::npos);
    EXPECT_EQ(folder.read("final"),
              "CREATE TABLE A ( x INTEGER ) ;\nINSERT INTO A VALUES FROM ( 1 ) ;\n CLOSE A ;\n"
              "CREATE TABLE A ( x INTEGER ) ;\nINSERT INTO A VALUES FROM ( 1 ) ;\n");
    // Saved under the name OPEN looked for, a file would be replayed by an OPEN of final.
    run->runLine("SAVE gone ;");
    for (const bool guidedFace : {false, true}) {
        FolderSession opened(guidedFace ? guided() : exact(), folder);
        opened->runLine("OPEN final ;");
        EXPECT_EQ(firstDifference(run->engine(), opened->engine()), "") << guidedFace;
        const Relation* a = opened->engine().findRelation("A");
        ASSERT_NE(a, nullptr) << guidedFace;
        EXPECT_EQ(a->tupleCount(), 1u) << guidedFace;
    }
    hints.take();
}

// The relations that an OPEN gave back are held by its file, whether the OPEN is led by blanks
// or not; the session took an OPEN led by a blank for some other statement.
TEST(GuidedSave, AnOpenLedByABlankGivesBackRelationsThatItsFileHolds) {
    const Folder folder;
    const Hints hints;
    for (const char* line : {"OPEN s1 ;", " OPEN s1 ;", "\tOPEN s1 ;"}) {
        folder.reset({});
        std::ofstream(folder.path() / "s1.txt") << "CREATE TABLE A ( x INTEGER ) ;\n";
        FolderSession run(guided(), folder);
        run->runLine("CREATE TABLE B ( x INTEGER ) ;");
        run->runLine(line);
        EXPECT_EQ(run->unsavedRelations(), Lines{"B"}) << line;
    }
}

}  // namespace
