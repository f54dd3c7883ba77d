#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/Shell.h"
#include "engine/CommandLog.h"
#include "engine/DBEngine.h"
#include "language/Condition.h"
#include "language/Outcome.h"
#include "language/Parser.h"
#include "storage/Output.h"

// An end of the run, as a test expects it: thrown by parse when a statement's outcome ends
// the run (EXIT, or an error that ends it).
struct RunEnded {
    int status;
};

// A run for tests over a stream: the notes printed as the shell prints them, the display style
// chosen, and the end of a run made into an exception that a test can expect. The latest one
// made serves the free parse and parseNextLine below.
class TestRun : private Reporter {
  public:
    explicit TestRun(std::ostream& stream, DisplayStyle style = {})
        : output_(stream),
          run_{output_, style, *this},
          reader_(run_),
          outcome_(*this),
          previous_(latest()) {
        latest() = this;
    }
    ~TestRun() { latest() = previous_; }
    TestRun(const TestRun&) = delete;
    TestRun& operator=(const TestRun&) = delete;

    Output& output() { return output_; }
    const Run& run() const { return run_; }
    // With keepGoing, a statement that would end the run is undone instead, as with -k.
    void keepGoing(bool on) { keepGoing_ = on; }
    // Whether the reader's statements are explained (Outcome::explain).
    void explain(bool on) { reader_.explain(on); }

    // Runs the line as the shell does; throws RunEnded when its outcome ends the run.
    const Outcome& parse(std::string_view line, DBEngine& engine) {
        const Outcome& outcome = reader_.parse(line, engine);
        if (outcome.endsTheRun()) {
            throw RunEnded{outcome.status()};
        }
        return outcome;
    }
    bool parseNextLine(std::istream& in, std::string& line, DBEngine& engine) {
        const bool more = reader_.parseNextLine(in, line, engine);
        if (reader_.outcome().endsTheRun()) {
            throw RunEnded{reader_.outcome().status()};
        }
        return more;
    }

    // A statement of this run, with an outcome of its own begun afresh, for calling the
    // evaluators directly.
    Statement statement() {
        outcome_.begin();
        return Statement{run_, outcome_, reader_};
    }
    const Outcome& outcome() const { return outcome_; }
    // The outcome of the last line that parse or parseNextLine ran.
    const Outcome& lastOutcome() const { return reader_.outcome(); }

    static TestRun*& latest() {
        static TestRun* run = nullptr;
        return run;
    }

  private:
    void report(const Note& note) override { printNote(note, output_); }
    bool goesOn(const Outcome& /*outcome*/) override { return keepGoing_; }

    Output output_;
    Run run_;
    StatementReader reader_;
    Outcome outcome_;
    TestRun* previous_;
    bool keepGoing_ = false;
};

// Collects everything the system prints while it is alive.
class Capture {
  public:
    explicit Capture(DisplayStyle style = {}) : run_(stream_, style) {}

    // What was printed since the last call.
    std::string take() {
        std::string text = stream_.str();
        stream_.str("");
        return text;
    }
    Output& output() { return run_.output(); }
    TestRun& run() { return run_; }

  private:
    std::ostringstream stream_;
    TestRun run_;
};

// The statement reader of the latest TestRun (output dropped when none lives).
inline TestRun& testRun() {
    if (TestRun* run = TestRun::latest()) {
        return *run;
    }
    static std::ostringstream dropped;
    static TestRun fallback(dropped);
    dropped.str("");
    return fallback;
}

inline const Outcome& parse(std::string_view line, DBEngine& engine) {
    return testRun().parse(line, engine);
}

inline bool parseNextLine(std::istream& in, std::string& line, DBEngine& engine) {
    return testRun().parseNextLine(in, line, engine);
}

// The condition evaluated over the relation as a statement of the latest TestRun evaluates it.
inline std::optional<Relation> condition(TokenList tokens, const Relation& relation) {
    return condition(tokens, relation, testRun().statement());
}

// Copies of every entry of a command log, in order.
inline std::vector<std::string> logLines(const CommandLog& log) {
    std::vector<std::string> lines;
    log.forEach([&](std::string_view entry) { lines.emplace_back(entry); });
    return lines;
}
