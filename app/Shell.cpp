#include "app/Shell.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "app/Hints.h"
#include "app/Signals.h"
#include "engine/DBEngine.h"
#include "language/Parser.h"
#include "storage/Console.h"
#include "storage/Interrupt.h"
#include "storage/Messages.h"
#include "storage/TableDisplay.h"
#include "storage/Visible.h"

namespace {

Attribute column(const char* name, bool key, std::initializer_list<const char*> cells) {
    Attribute a(name, "VARCHAR(20)", key);
    for (const char* cell : cells) {
        a.addCell(cell);
    }
    return a;
}

void displayDemonstrationProduct(DBEngine& engine) {
    const Relation& food = engine.getTableFromName("Food");
    const Relation& moarFood = engine.getTableFromName("MoarFood");
    engine.crossProduct(food, moarFood).display();
}

}  // namespace

void loadDemonstration(DBEngine& engine) {
    engine.createTable("Food",
                       {
                           column("Breakfast", true, {"Pancakes", "Waffles", "Biscuits"}),
                           column("Lunch", false, {"Turkey Sandwich", "Caesar Salad", "Pizza"}),
                           column("Dinner", false, {"Steak", "Shrimp", "Ribs"}),
                       });
    engine.createTable("MoarFood",
                       {
                           column("Dessert", true, {"IceCreamSundae", "ChocolateBar"}),
                           column("MidnightSnack", false, {"HummusandCarrots", "PotatoChips"}),
                       });
}

LineRead readLine(std::istream& in, std::string& line) {
    // Output is flushed only when the next read would wait for more input.
    if (in.rdbuf() == nullptr || in.rdbuf()->in_avail() <= 0) {
        console::out().flush();
    }
    return readWholeLine(in, line);
}

int runShell(std::istream& in) {
    DBEngine engine;
    loadDemonstration(engine);
    displayDemonstrationProduct(engine);

    StatementReader reader;
    std::string line;
    while (true) {
        console::write(prompt);
        const LineRead read = readLine(in, line);
        if (read == LineRead::end) {
            break;
        }
        if (read == LineRead::tooLong) {
            reportLineTooLong();
        } else {
            reader.parse(line, engine);
        }
    }
    return console::finish(0);
}

// ---------------------------------------------------------------------------------------------
// Sessions

LineRead StreamSource::read(std::string& line, bool& promptShown) {
    if (!promptShown) {
        console::write(currentPrompt());
        promptShown = true;
    }
    return readLine(in_, line);
}

Session* Session::active_ = nullptr;

SessionOptions guidedOptions(SessionOptions options, bool keepGoingGiven) {
    options.keepGoing = true;
    options.forgiving = !keepGoingGiven;
    options.hints = true;
    options.continuation = true;
    options.table = true;
    options.fitTables = true;
    return options;
}

namespace {

// The width of the terminal that standard output goes to, else that of COLUMNS, else 0 (no
// limit).
std::size_t terminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        const long value = std::strtol(columns, nullptr, 10);
        if (value > 0 && value < 100000) {
            return static_cast<std::size_t>(value);
        }
    }
    return 0;
}

// Whether the lines gathered so far make a statement: the last token is ";" or ends with one
// (a ";" joined to its word, which is run to say so), or the first line is empty or a word
// such as quit or help alone (run at once, so that its hint says what to type).
bool statementComplete(std::string_view text) {
    const std::vector<std::string_view> tokens = tokenize(text);
    return tokens.empty() || tokens.back().back() == ';' ||
           (tokens.size() == 1 && standsAlone(tokens.front()));
}

// Adds a line to the statement being gathered in `pending` (a new one unless `waiting`): joined
// by one blank, an empty line left out. Gives whether the statement still waits for more.
bool gather(std::string& pending, bool waiting, const std::string& line) {
    if (!waiting) {
        pending = line;
    } else if (!tokenize(line).empty()) {
        pending += ' ';
        pending += line;
    }
    return !statementComplete(pending);
}

// Thrown by the end-run handler when the run ends; Session::runLine catches it.
struct RunEnded {
    int status;
};

}  // namespace

// Passes the output on to where it went before, remembering whether the last byte was a line
// end: a few messages that end the run have none (the type list of a relation without
// attributes), and the keep-going note must start a line of its own.
class Session::LineEndTracker : public std::streambuf {
  public:
    explicit LineEndTracker(std::ostream& target) : target_(target), stream_(this) {
        stream_.exceptions(target.exceptions());
    }
    std::ostream& target() { return target_; }
    std::ostream& stream() { return stream_; }
    bool atLineStart() const { return atLineStart_; }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const int_type put = target_.rdbuf()->sputc(traits_type::to_char_type(c));
        if (!traits_type::eq_int_type(put, traits_type::eof())) {
            atLineStart_ = traits_type::to_char_type(c) == '\n';
        }
        return put;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::streamsize written = target_.rdbuf()->sputn(text, count);
        if (written > 0) {
            atLineStart_ = text[written - 1] == '\n';
        }
        return written;
    }
    int sync() override { return target_.rdbuf()->pubsync(); }

  private:
    std::ostream& target_;
    std::ostream stream_;
    bool atLineStart_ = true;
};

Session::Session(SessionOptions options) : options_(options) {
    assert(active_ == nullptr && "only one Session may live at a time");
    active_ = this;
    console::setEndRunHandler(&Session::endRun);
    setDisplayStyle(options_.table ? DisplayStyle::table : DisplayStyle::columns);
    setTableFitting(options_.fitTables, options_.fitTables ? terminalColumns() : 0);
    if (options_.keepGoing) {
        tracker_ = std::make_unique<LineEndTracker>(console::out());
        console::setOutput(&tracker_->stream());
    }
}

Session::~Session() {
    if (tracker_ != nullptr) {
        // The tracker keeps nothing back, so there is nothing to flush.
        console::setOutput(&tracker_->target());
    }
    setDisplayStyle(DisplayStyle::columns);
    setTableFitting(false, 0);
    console::setEndRunHandler(nullptr);
    active_ = nullptr;
}

void Session::endRun(int status) {
    if (status != 0 && active_ != nullptr && active_->options_.keepGoing) {
        ++active_->abandoned_;
        if (!active_->tracker_->atLineStart()) {
            console::write("\n");
        }
        message::print(message::keptGoing);
        throw StatementAbandoned{};
    }
    throw RunEnded{status};
}

void Session::start() {
    loadDemonstration(engine_);
    if (!options_.quiet) {
        displayDemonstrationProduct(engine_);
    }
}

bool Session::runLine(std::string_view line) {
    if (ended_) {
        return false;
    }
    // A stop asked for (interrupt::request, by SIGINT) stops only a statement that is running
    // when it comes: the statement is stopped and undone in StatementReader::parse.
    interrupt::clear();
    if (options_.hints) {
        runWithHints(line);
    } else {
        try {
            reader_.parse(line, engine_);
        } catch (const RunEnded& end) {
            ended_ = true;
            endStatus_ = end.status;
        }
    }
    interrupt::clear();
    return !ended_;
}

void Session::runWithHints(std::string_view line) {
    if (options_.fitTables) {
        // The terminal may have been resized since the last statement.
        setTableFitting(true, terminalColumns());
    }
    // Hints are extra: when memory runs short for them, the statement runs without.
    std::optional<HintWatch> watch;
    try {
        watch.emplace(line, engine_);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    try {
        reader_.parse(line, engine_);
    } catch (const RunEnded& end) {
        ended_ = true;
        endStatus_ = end.status;
    }
    if (!watch) {
        return;
    }
    try {
        HintFacts& facts = watch->facts();
        facts.after = catalogShapes(engine_);
        const std::vector<std::string> hints = hintsFor(facts);
        watch.reset();
        printHints(hints, tracker_ == nullptr || tracker_->atLineStart());
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

int Session::run(std::span<LineSource* const> sources) {
    std::string line;
    // With continuation: the lines of a statement that waits for its ";", joined by blanks.
    std::string pending;
    bool waiting = false;
    std::size_t current = 0;
    // A signal that ends the run (app/Signals.h) ends it before the next line.
    while (!ended_ && current < sources.size() && signals::endingSignal() == 0) {
        bool promptShown = false;
        LineRead read = LineRead::end;
        while (read == LineRead::end && current < sources.size()) {
            sources[current]->setPrompt(waiting ? continuationPrompt : prompt);
            read = sources[current]->read(line, promptShown);
            if (read == LineRead::end) {
                ++current;
            }
        }
        if (read == LineRead::end) {
            break;
        }
        if (read == LineRead::tooLong) {
            pending.clear();
            waiting = false;
            reportLineTooLong();
            continue;
        }
        if (options_.echo && !sources[current]->showsTypedText()) {
            std::string scratch;
            console::line(shownText(line, scratch));
        }
        if (!options_.continuation) {
            runLine(line);
            continue;
        }
        waiting = gather(pending, waiting, line);
        if (!waiting) {
            runLine(pending);
        }
    }
    if (waiting) {
        runLine(pending);
    }
    for (LineSource* source : sources) {
        source->setPrompt(prompt);
    }
    return console::finish(exitStatus());
}

int Session::exitStatus() const {
    if (endStatus_ != 0) {
        return endStatus_;
    }
    return abandoned_ > 0 && !options_.forgiving ? 1 : 0;
}
