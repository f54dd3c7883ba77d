// Guided sessions, generated: where a name holds one relation, what a run saves, hands on and
// typed gives back the catalog it holds in memory, in a new run of either face.
//
// Each session is made a line at a time against the catalog of the guided run that runs it, so
// that most statements name what is there: CREATE TABLE (of names in use too), INSERT INTO
// (good values, and the slips: a quoted INTEGER, bare text, a value too many, too few, a text
// too long, a missing relation), assignments with select, project, rename, union, difference
// and product over the relations held (replacing a held relation, reading their own name,
// naming a missing relation, a group whose first name is missing), the slips that end the run
// in the exact face (a keyword in lower case, project without "(", rename with the wrong
// count or without "(", an ordering on text), SHOW (of a rename of a stored relation too),
// CLOSE (held or not, Food and MoarFood too), lines that are not run, SAVE under a few names
// and OPEN of the files saved, of a missing one and of `nest`, a file the test writes that
// opens the others and itself; a few lines are led by a blank. After the last, SAVE final ;
// the session must give:
// (a) its catalog back from OPEN final ; in a new run of the exact face and of the guided one;
// (b) its catalog from its replayLines() run in a new exact run, and from its lines as typed
//     (a --history) run with keepGoing and oneRelationPerName (dbms --keep-going --replace),
//     which also logs the same lines;
// (c) no hint of a SAVE whose check found a difference.
//
// DBMS_GUIDED_SESSIONS=N runs N sessions instead of 10000, and DBMS_GUIDED_START=S starts the
// generator at S. A failure names the start value of the session that failed (so that
// DBMS_GUIDED_START=that DBMS_GUIDED_SESSIONS=1 runs it alone), its lines, and the fewest of
// them that still fail. CI (.ci/run) runs a longer pass, the slices side by side:
//   DBMS_GUIDED_SESSIONS=200000 ctest --test-dir build -R '^Slice/GuidedTruth\.' -j "$(nproc)"
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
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

// A small generator of random numbers (splitmix64): the same start value gives the same
// numbers on every machine.
class Random {
  public:
    explicit Random(std::uint64_t start) : state_(start) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool percent(unsigned p) { return below(100) < p; }
    template <typename List>
    const auto& pick(const List& items) {
        return items[below(std::size(items))];
    }

  private:
    std::uint64_t state_;
};

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0) {
        return otherwise;
    }
    return std::strtoull(text, nullptr, 0);
}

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

// dbms --keep-going --replace: the lines as typed go on after a slip, and a name holds one
// relation.
SessionOptions forgiving() {
    SessionOptions options = exact();
    options.keepGoing = true;
    options.oneRelationPerName = true;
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

// ---------------------------------------------------------------------------------------------
// The lines of a session

constexpr const char* madeNames[] = {"A", "B", "C", "q", "T"};
constexpr const char* attributeNames[] = {"a", "b", "c"};
constexpr const char* integers[] = {"1", "2", "3", "10", "-4"};
constexpr const char* texts[] = {"\"1\"", "\"2\"", "\"x\"", "\"ab\"", "\"\""};
constexpr const char* savedNames[] = {"s1", "s2", "s3"};
// The lines that nest.txt may hold: OPEN of the files saved (one led by a blank), of itself,
// and statements that make, replace and close relations.
constexpr const char* nestedLines[] = {
    "OPEN s1 ;",
    "OPEN s2 ;",
    " OPEN s3 ;",
    "OPEN nest ;",
    "CREATE TABLE N ( a INTEGER , b VARCHAR(4) ) ;",
    "INSERT INTO N VALUES FROM ( 1 , \"x\" ) ;",
    "INSERT INTO N VALUES FROM ( \"2\" , \"y\" ) ;",
    "N <- select ( a == \"1\" ) N ;",
    "A <- N * MoarFood ;",
    "q <- project ( a ) q ;",
    " CLOSE B ;",
    "CLOSE C ;",
};

// Makes the lines of one session, each against the catalog as the lines before it left it.
class Generator {
  public:
    explicit Generator(std::uint64_t start) : random_(start), length_(8 + random_.below(30)) {
        const std::size_t count = 1 + random_.below(4);
        for (std::size_t i = 0; i < count; ++i) {
            nest_.emplace_back(random_.pick(nestedLines));
        }
    }
    const Lines& nest() const { return nest_; }

    // The next line, or nothing after SAVE final ;, which comes early once the catalog is large.
    std::optional<std::string> next(const DBEngine& engine) {
        if (made_ > length_) {
            return std::nullopt;
        }
        if (made_++ == length_ || cells(engine) > largeCatalog) {
            made_ = length_ + 1;
            return "SAVE final ;";
        }
        std::string line = statement(engine);
        if (random_.percent(6)) {
            line.insert(0, " ");
        }
        return line;
    }

  private:
    // Sessions are kept to what memory holds with ease: a file that squares a relation by a
    // product, opened twice, or an INSERT that adds a relation to itself, grows it fast. OPEN and
    // INSERT ... VALUES FROM RELATION come only while the catalog holds at most smallCatalog
    // cells, and the session ends once it holds more than largeCatalog.
    static constexpr std::size_t smallCatalog = 1000;
    static constexpr std::size_t largeCatalog = 4000;
    static std::size_t cells(const DBEngine& engine) {
        std::size_t count = 0;
        for (const Relation& r : engine.catalog()) {
            count += r.attributeCount() * r.tupleCount();
        }
        return count;
    }

    std::string statement(const DBEngine& engine) {
        const std::size_t kind = random_.below(100);
        if (kind < 12) {
            return create(engine);
        }
        if (kind < 36) {
            return insert(engine);
        }
        if (kind < 60) {
            return assignment(engine);
        }
        if (kind < 67) {
            return endingSlip(engine);
        }
        if (kind < 77) {
            return show(engine);
        }
        if (kind < 85) {
            return close(engine);
        }
        if (kind < 91) {
            saved_.emplace_back(random_.pick(savedNames));
            return "SAVE " + saved_.back() + (random_.percent(5) ? " extra ;" : " ;");
        }
        if (kind < 98 && opens_ < 4 && cells(engine) <= smallCatalog) {
            // Mostly a file saved before; else the file that opens others, or one not there.
            ++opens_;
            const char* const names[] = {"s1", "s2", "s3", "nest", "nest", "gone"};
            const std::string file =
                !saved_.empty() && random_.percent(70) ? random_.pick(saved_) : random_.pick(names);
            return "OPEN " + file + (random_.percent(5) ? " extra ;" : " ;");
        }
        // Lines that are not run: no ";" token.
        const std::string r = name(engine);
        const std::string lines[] = {"", "SHOW " + r + ";",
                                     "INSERT INTO " + r + " VALUES FROM ( 1 )"};
        return random_.pick(lines);
    }

    // A relation of the catalog, or nothing when it is empty.
    const Relation* held(const DBEngine& engine) {
        const std::vector<Relation>& catalog = engine.catalog();
        return catalog.empty() ? nullptr : &catalog[random_.below(catalog.size())];
    }
    // The name of a relation held, mostly; else one to make, or one no relation has.
    std::string name(const DBEngine& engine) {
        const Relation* r = held(engine);
        if (r != nullptr && random_.percent(75)) {
            return r->getTableName();
        }
        if (random_.percent(10)) {
            return "Nope";
        }
        return random_.percent(3) ? "q.new" : random_.pick(madeNames);
    }
    // The target of an assignment or CREATE TABLE: a name held, or one of the names to make.
    std::string target(const DBEngine& engine) {
        const Relation* r = held(engine);
        if (r != nullptr && random_.percent(45)) {
            return r->getTableName();
        }
        return random_.percent(2) ? "q.new" : random_.pick(madeNames);
    }
    static const Relation* find(const DBEngine& engine, std::string_view name) {
        return engine.findRelation(name);
    }
    static std::size_t width(const Relation* r) { return r == nullptr ? 0 : r->attributeCount(); }
    static std::size_t tuples(const Relation* r) { return r == nullptr ? 0 : r->tupleCount(); }

    std::string create(const DBEngine& engine) {
        std::string line = "CREATE TABLE " + target(engine) + " (";
        const std::size_t count = random_.below(4);
        const bool shuffled = random_.percent(20);
        const bool commas = !random_.percent(10);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            names.emplace_back(shuffled ? random_.pick(attributeNames) : attributeNames[i]);
            const char* const types[] = {"INTEGER", "INTEGER", "VARCHAR(2)", "VARCHAR(8)"};
            line += (i > 0 && commas ? " , " : " ") + names.back() + " " + random_.pick(types);
        }
        line += " )";
        if (count > 0 && random_.percent(40)) {
            line += " PRIMARY KEY ( " + random_.pick(names) + " )";
        }
        return line + " ;";
    }

    std::string value(const Attribute& attribute) {
        return attribute.isInteger() ? random_.pick(integers) : random_.pick(texts);
    }

    std::string insert(const DBEngine& engine) {
        std::string into = name(engine);
        const Relation* r = find(engine, into);
        const std::size_t kind = random_.below(100);
        if (kind < 8 && cells(engine) <= smallCatalog) {
            return "INSERT INTO " + into + " VALUES FROM RELATION " + expression(engine, "") + " ;";
        }
        if (kind < 12 || r == nullptr) {
            // A missing relation: the first one of the catalog takes the tuple, when it fits.
            return "INSERT INTO Nope VALUES FROM ( \"a\" , \"b\" , \"c\" ) ;";
        }
        Lines values;
        for (const Attribute& attribute : r->attributeList()) {
            values.push_back(value(attribute));
        }
        const std::size_t at = values.empty() ? 0 : random_.below(values.size());
        if (kind < 78 || values.empty()) {
            // Good values, the duplicates of a key among them.
        } else if (kind < 84) {
            // A quoted INTEGER, or bare text for any other type (both end the run).
            const Attribute& attribute = r->attributeList()[at];
            values[at] = attribute.isInteger() ? "\"" + values[at] + "\"" : "word";
        } else if (kind < 89) {
            values.emplace_back("1");  // a value too many ends the run
        } else if (kind < 94) {
            values.pop_back();  // too few: the statement ends before it is complete
        } else if (!r->attributeList()[at].isInteger()) {
            values[at] = "\"longer-than-eight\"";  // stored as given
        }
        std::string line = "INSERT INTO " + into + " VALUES FROM (";
        const bool commas = !random_.percent(10);
        for (std::size_t i = 0; i < values.size(); ++i) {
            line += (i > 0 && commas ? " , " : " ") + values[i];
        }
        return line + " ) ;";
    }

    // A condition over the attributes of `r` (a missing one now and then).
    std::string condition(const Relation* r) {
        std::string text;
        const std::size_t count = random_.percent(25) ? 2 : 1;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                text += random_.percent(50) ? " && " : " || ";
            }
            const Attribute* left = nullptr;
            if (width(r) > 0 && !random_.percent(10)) {
                left = &r->attributeList()[random_.below(width(r))];
            }
            text += left == nullptr ? std::string("zz") : left->getName();
            const char* const equality[] = {"==", "!="};
            const char* const ordering[] = {"==", "!=", "<", ">", "<=", ">="};
            const bool integer = left != nullptr && left->isInteger();
            text += std::string(" ") + (integer ? random_.pick(ordering) : random_.pick(equality));
            if (left != nullptr && random_.percent(20)) {
                text += " " + r->attributeList()[random_.below(width(r))].getName();
            } else {
                text += std::string(" \"") + random_.pick(integers) + "\"";
            }
        }
        return text;
    }
    std::string names(std::size_t count) {
        std::string text;
        const char* const pool[] = {"a", "b", "c", "x", "y"};
        for (std::size_t i = 0; i < count; ++i) {
            text += (i > 0 ? " , " : "") + std::string(random_.pick(pool));
        }
        return text;
    }
    // A relation of the same attribute names as `r` where there is one, mostly.
    std::string partner(const DBEngine& engine, const Relation* r) {
        if (r != nullptr && random_.percent(60)) {
            std::vector<std::string> alike;
            for (const Relation& other : engine.catalog()) {
                if (other.getAttributeNames() == r->getAttributeNames()) {
                    alike.push_back(other.getTableName());
                }
            }
            if (!alike.empty()) {
                return random_.pick(alike);
            }
        }
        return name(engine);
    }

    // An expression over the relations held; `own`, when given, is read now and then (the
    // target of an assignment that reads its own name).
    std::string expression(const DBEngine& engine, const std::string& own) {
        std::string x = !own.empty() && random_.percent(60) ? own : name(engine);
        const Relation* r = find(engine, x);
        const std::string y = partner(engine, r);
        const Relation* s = find(engine, y);
        // Products are kept small.
        const bool small = tuples(r) * tuples(s) <= 150 && width(r) + width(s) <= 6;
        const std::size_t form = random_.below(100);
        if (form < 20) {
            return "select ( " + condition(r) + " ) " + x;
        }
        if (form < 34) {
            return "project ( " + names(1 + random_.below(2)) + " ) " + x;
        }
        if (form < 42) {
            // A stored relation renamed itself.
            return "rename ( " + names(width(r)) + " ) " + x;
        }
        if (form < 52 || (form < 68 && !small)) {
            return x + " + " + y;
        }
        if (form < 62) {
            return x + " - " + y;
        }
        if (form < 68) {
            return x + " * " + y;
        }
        if (form < 73) {
            return x + " + ( " + y + " - " + name(engine) + " )";
        }
        if (form < 78 && small) {
            return "select ( " + condition(r) + " ) ( " + x + " * " + y + " )";
        }
        if (form < 82 && small) {
            return "rename ( " + names(width(r) + width(s)) + " ) ( " + x + " * " + y + " )";
        }
        if (form < 86) {
            return "project ( " + names(1) + " ) ( " + x + " + " + y + " )";
        }
        if (form < 92) {
            // The first relation of the catalog stands in for the missing name.
            return "( Nope + " + x + " )";
        }
        if (form < 96) {
            return x;  // a lone name: an empty relation with no attributes
        }
        return "select ( " + condition(r) + " ) ( Nope - " + x + " )";
    }

    std::string assignment(const DBEngine& engine) {
        const std::string to = target(engine);
        const bool own = engine.isRelation(to) && random_.percent(50);
        return to + " <- " + expression(engine, own ? to : "") + " ;";
    }

    // A slip that ends the run in the exact face (the guided one undoes it).
    std::string endingSlip(const DBEngine& engine) {
        const std::string x = name(engine);
        const Relation* r = find(engine, x);
        const std::string to = target(engine);
        switch (random_.below(7)) {
            case 0: {
                const char* const lower[] = {"show ", "Show ", "close "};
                return random_.pick(lower) + x + " ;";
            }
            case 1:
                return to + " <- project " + names(1) + " " + x + " ;";
            case 2:
                return to + " <- rename ( " + names(width(r) + 1) + " ) " + x + " ;";
            case 3:
                // The inner rename renames the stored relation before the outer one fails.
                return to + " <- rename ( " + names(width(r) + 1) + " ) ( rename ( " +
                       names(width(r)) + " ) " + x + " ) ;";
            case 4:
                return to + " <- rename x " + x + " ;";
            case 5:
                return "SHOW rename ( " + names(width(r) + 1) + " ) " + x + " ;";
            default:
                break;
        }
        // An ordering on text.
        const Attribute* text = nullptr;
        for (std::size_t i = 0; i < width(r) && text == nullptr; ++i) {
            text = r->attributeList()[i].isInteger() ? nullptr : &r->attributeList()[i];
        }
        if (text != nullptr) {
            return to + " <- select ( " + text->getName() + " > \"1\" ) " + x + " ;";
        }
        return "insert into " + x + " values from ( 1 ) ;";
    }

    std::string show(const DBEngine& engine) {
        const std::string x = name(engine);
        const Relation* r = find(engine, x);
        switch (random_.below(5)) {
            case 0:
                return "SHOW " + x + " ;";
            case 1:
                return "SHOW select ( " + condition(r) + " ) " + x + " ;";
            case 2:
            case 3:
                // Renames the stored relation itself.
                return "SHOW rename ( " + names(width(r)) + " ) " + x + " ;";
            default:
                return "SHOW ( " + x + " + " + partner(engine, r) + " ) ;";
        }
    }

    std::string close(const DBEngine& engine) {
        std::string x = name(engine);
        if (random_.percent(15)) {
            x = random_.percent(50) ? "Food" : "MoarFood";
        }
        return "CLOSE " + x + (random_.percent(10) ? " extra ;" : " ;");
    }

    Random random_;
    std::size_t length_;
    std::size_t made_ = 0;
    std::size_t opens_ = 0;
    Lines saved_;  // the names of the SAVE lines made so far
    Lines nest_;
};

// ---------------------------------------------------------------------------------------------
// The check of a session

std::string shown(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  |" + line + "\n";
    }
    return text;
}

// Runs a session in the guided face, its lines given by `next` (from the catalog so far) and
// kept in `typed`, then checks what the head comment promises. Gives what went wrong, "" when
// nothing did.
std::string checkSession(const Folder& folder, Hints& hints, const Lines& nest,
                         const std::function<std::optional<std::string>(const DBEngine&)>& next,
                         Lines& typed) {
    typed.clear();
    folder.reset(nest);
    std::string wrong;
    const auto differs = [&](const std::string& what, const DBEngine& expected,
                             const Session& actual) {
        std::string name = firstDifference(expected, actual.engine());
        if (!name.empty() || actual.ended()) {
            wrong += what + (name.empty() ? "" : " gives back `" + name + "` otherwise") +
                     (actual.ended() ? ", and the run ended" : "") + "\n";
        }
    };

    FolderSession original(guided(), folder);
    hints.take();
    while (std::optional<std::string> line = next(original->engine())) {
        typed.push_back(*line);
        original->runLine(*line);
        const std::string said = hints.take();
        const std::size_t at = said.find(saveDiffersStart());
        if (at != std::string::npos) {
            wrong +=
                "(c) after `" + *line + "`: " + said.substr(at, said.find('\n', at) - at) + "\n";
        }
    }
    const DBEngine& memory = original->engine();
    const std::string saved = folder.read("final");

    // (a)
    for (const bool guidedFace : {false, true}) {
        FolderSession opened(guidedFace ? guided() : exact(), folder);
        opened->runLine("OPEN final ;");
        differs(std::string("(a) OPEN final ; in a new run of the ") +
                    (guidedFace ? "guided" : "exact") + " face",
                memory, *opened);
    }
    hints.take();

    // (b)
    const Lines handedOn = replayLines(memory);
    {
        FolderSession replayed(exact(), folder);
        for (const std::string& line : handedOn) {
            replayed->runLine(line);
        }
        differs("(b) replayLines() run in a new run of the exact face", memory, *replayed);
    }
    folder.reset(nest);
    {
        FolderSession forgiven(forgiving(), folder);
        for (const std::string& line : typed) {
            forgiven->runLine(line);
        }
        differs("(b) the lines as typed, run with keepGoing and oneRelationPerName", memory,
                *forgiven);
        if (logLines(forgiven->engine().getCommands()) != logLines(memory.getCommands())) {
            wrong +=
                "(b) the lines as typed, run with keepGoing and oneRelationPerName, log "
                "otherwise\n";
        }
    }
    if (!wrong.empty()) {
        wrong += "nest.txt:\n" + shown(nest) + "final.txt:\n" + saved + "replayLines():\n" +
                 shown(handedOn);
    }
    return wrong;
}

// The session of `lines` checked again.
std::string checkLines(const Folder& folder, Hints& hints, const Lines& nest, const Lines& lines) {
    std::size_t i = 0;
    Lines typed;
    return checkSession(
        folder, hints, nest,
        [&](const DBEngine& /*engine*/) -> std::optional<std::string> {
            if (i == lines.size()) {
                return std::nullopt;
            }
            return lines[i++];
        },
        typed);
}

// The fewest lines of a failing session (and of its nest.txt) that still fail: one line left
// out at a time, as long as some can be (SAVE final ; stays).
std::pair<Lines, Lines> fewest(const Folder& folder, Hints& hints, Lines lines, Lines nest) {
    for (bool shorter = true; shorter;) {
        shorter = false;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            Lines fewer = lines;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
            if (!checkLines(folder, hints, nest, fewer).empty()) {
                lines = std::move(fewer);
                shorter = true;
                --i;
            }
        }
        for (std::size_t i = 0; i < nest.size(); ++i) {
            Lines fewer = nest;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
            if (!checkLines(folder, hints, fewer, lines).empty()) {
                nest = std::move(fewer);
                shorter = true;
                --i;
            }
        }
    }
    return {lines, nest};
}

// The sessions are dealt out to slices that CTest runs side by side: slice k runs the sessions
// k, k + slices, k + 2 slices, ...
constexpr int slices = 4;

class GuidedTruth : public ::testing::TestWithParam<int> {};

TEST_P(GuidedTruth, WhatAGuidedRunSavesHandsOnAndTypedGivesBackItsCatalog) {
    const std::uint64_t start = fromEnvironment("DBMS_GUIDED_START", 20270104);
    const std::uint64_t sessions = fromEnvironment("DBMS_GUIDED_SESSIONS", 10000);
    const Folder folder;
    Hints hints;
    for (auto i = static_cast<std::uint64_t>(GetParam()); i < sessions; i += slices) {
        Generator generator(start + i);
        Lines typed;
        const std::string wrong = checkSession(
            folder, hints, generator.nest(),
            [&](const DBEngine& engine) { return generator.next(engine); }, typed);
        if (wrong.empty()) {
            continue;
        }
        const auto [lines, nest] = fewest(folder, hints, typed, generator.nest());
        ADD_FAILURE() << "the session of start value " << start + i << " (session " << i << " from "
                      << start << "; DBMS_GUIDED_START=" << start + i
                      << " DBMS_GUIDED_SESSIONS=1 runs it alone):\n"
                      << shown(typed) << wrong << "\nThe fewest of its lines that still fail:\n"
                      << shown(lines) << checkLines(folder, hints, nest, lines);
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Slice, GuidedTruth, ::testing::Range(0, slices));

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

// A statement that ran out of memory changed nothing, but its line stayed in the log, so the
// file of a later SAVE made its relation in a run with more memory (and the SAVE's check, short
// of memory alike, said nothing). Where a name holds one relation the line now goes.
TEST(GuidedSave, AStatementShortOfMemoryIsNotSaved) {
    const Folder folder;
    const Hints hints;
    folder.reset({});
    SessionOptions small = guided();
    small.memoryBudget = std::size_t{32} << 10;
    FolderSession run(small, folder);
    std::string typed = "CREATE TABLE A ( x INTEGER ) ;\n";
    for (int i = 0; i < 100; ++i) {
        typed += "INSERT INTO A VALUES FROM ( " + std::to_string(i) + " ) ;\n";
    }
    std::istringstream lines(typed + "B <- A * A ;\nSAVE f ;\n");
    for (std::string line; std::getline(lines, line);) {
        run->runLine(line);
    }
    ASSERT_EQ(run->engine().findRelation("B"), nullptr);  // the product did not fit
    EXPECT_EQ(folder.read("f"), typed);
    FolderSession opened(exact(), folder);
    opened->runLine("OPEN f ;");
    EXPECT_EQ(firstDifference(run->engine(), opened->engine()), "");
}

}  // namespace
