#include "app/Shell.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/Console.h"
#include "app/Hints.h"
#include "app/Signals.h"
#include "engine/DBEngine.h"
#include "language/Parser.h"
#include "storage/Blank.h"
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

// The last token of `line`, empty when it has none.
std::string_view lastToken(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && isBlank(line[end - 1])) {
        --end;
    }
    std::size_t start = end;
    while (start > 0 && !isBlank(line[start - 1])) {
        --start;
    }
    return line.substr(start, end - start);
}

void displayDemonstrationProduct(DBEngine& engine, DisplayStyle style, Output& output) {
    const Relation& food = engine.getTableFromName("Food");
    const Relation& moarFood = engine.getTableFromName("MoarFood");
    display(engine.crossProduct(food, moarFood), style, output);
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

void printNote(const Note& note, Output& output, bool visibleControls) {
    if (note.message == nullptr) {
        return;
    }
    // A number is written into a buffer of its own, so that nothing is allocated.
    char digits[24];
    std::string_view part = note.part;
    if (note.number != Note::none) {
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, note.number);
        (void)error;
        part = std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
    std::string scratch;
    part = shownText(part, visibleControls, scratch);
    const message::Printed printed = message::printed(*note.message, part);
    for (std::size_t i = 0; i < note.repeat; ++i) {
        output.write(printed.before);
        output.write(printed.part);
        output.write(printed.after);
        if (printed.lineEnd) {
            output.write("\n");
        }
    }
}

int runShell(std::istream& in, std::ostream& out) {
    Session session({}, out);
    session.start();
    StreamSource source(in, session.output());
    LineSource* const sources[] = {&source};
    return session.run(sources);
}

// ---------------------------------------------------------------------------------------------
// Sessions

LineRead StreamSource::read(std::string& line, bool& promptShown) {
    if (!promptShown) {
        output_.write(currentPrompt());
        promptShown = true;
    }
    // Output is flushed only when the next read would wait for more input.
    if (!lines_.atHand()) {
        output_.flush();
    }
    return lines_.next(line);
}

bool statementComplete(std::string_view text) {
    const std::vector<std::string_view> tokens = tokenize(text);
    return tokens.empty() || tokens.back().back() == ';' ||
           (tokens.size() == 1 && standsAlone(tokens.front()));
}

bool gatherLine(std::string& pending, bool waiting, std::string_view line) {
    if (!waiting) {
        pending = line;
        return !statementComplete(pending);
    }
    // A statement that waits has a token and is not complete, so with the line's tokens after
    // its own it has two at least: it is complete when the line's last token ends with ";".
    // The statement is not read again, and each line costs its own length.
    const std::string_view last = lastToken(line);
    if (last.empty()) {
        return true;
    }
    pending += ' ';
    pending += line;
    return last.back() != ';';
}

SessionOptions guidedOptions(SessionOptions options, bool keepGoingGiven) {
    options.keepGoing = true;
    options.forgiving = !keepGoingGiven;
    options.hints = true;
    options.continuation = true;
    options.table = true;
    options.fitTables = true;
    options.oneRelationPerName = true;
    options.asksBeforeLeaving = true;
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

// Reads the next line from the sources in turn, from sources[current] on (the next one when a
// source reaches its end, with one prompt between them), with the prompt of a statement that
// is `waiting` for more lines or of a new one. Gives LineRead::end once the last source ended,
// `current` left at that source.
LineRead readFromSources(std::span<LineSource* const> sources, std::size_t& current, bool waiting,
                         std::string& line) {
    bool promptShown = false;
    while (current < sources.size()) {
        sources[current]->setPrompt(waiting ? continuationPrompt : prompt);
        const LineRead read = sources[current]->read(line, promptShown);
        if (read != LineRead::end || current + 1 == sources.size()) {
            return read;
        }
        ++current;
    }
    return LineRead::end;
}

}  // namespace

Session::Session(SessionOptions options, std::ostream& out)
    : options_(options),
      output_(out),
      engine_(options.tupleHashing),
      run_{output_,
           DisplayStyle{.layout = options.table ? DisplayLayout::table : DisplayLayout::columns,
                        .fit = options.fitTables,
                        .columns = options.fitTables ? (options.columns != 0 ? options.columns
                                                                             : terminalColumns())
                                                     : 0,
                        .visibleControls = options.visibleControls},
           *this, options.oneRelationPerName},
      reader_(run_) {
    engine_.budget().set(options.memoryBudget);
    reader_.explain(options.hints);
    // The SIGINT handler's flag (app/Signals.h): set only where the handlers are installed.
    output_.watchStop(interrupt::processWatch());
    engine_.watchStop(interrupt::processWatch());
}

void Session::report(const Note& note) {
    troubled_ = troubled_ || note.fault == Fault::memory || note.message == &message::interrupted;
    printNote(note, output_, options_.visibleControls);
}

bool Session::goesOn(const Outcome& /*outcome*/) {
    if (!options_.keepGoing) {
        return false;
    }
    ++abandoned_;
    if (!output_.atLineStart()) {
        output_.write("\n");
    }
    printNote(Note{.message = &message::keptGoing}, output_);
    return true;
}

void Session::start() {
    loadDemonstration(engine_);
    if (options_.oneRelationPerName) {
        saved_.holdAll(engine_);
    }
    if (!options_.quiet) {
        displayDemonstrationProduct(engine_, run_.style, output_);
    }
}

bool Session::runLine(std::string_view line) {
    return runLine(line, false);
}

void Session::fitColumns(std::size_t columns) {
    if (!options_.fitTables) {
        return;
    }
    options_.columns = columns;
    run_.style.columns = columns != 0 ? columns : terminalColumns();
}

bool Session::runLine(std::string_view line, bool typed) {
    if (ended_) {
        return false;
    }
    typed_ = typed;
    lineMark_ = engine_.beginStatement();
    // A stop asked for (interrupt::request, by SIGINT) stops only a statement that is running
    // when it comes: the statement is stopped and undone in StatementReader::parse.
    interrupt::clear();
    // An OPEN led by blanks opens all the same.
    std::string_view first = line;
    while (!first.empty() && isBlank(first.front())) {
        first.remove_prefix(1);
    }
    const bool opens = options_.oneRelationPerName && CommandLog::startsWithWord(first, "OPEN");
    if (opens) {
        try {
            saved_.beforeOpen(engine_);
        } catch (const std::bad_alloc&) {
        }
    }
    if (options_.hints) {
        runWithHints(line, opens);
    } else {
        const Outcome& outcome = reader_.parse(line, engine_);
        settle(outcome);
        keepTrack(outcome, opens);
    }
    ask();
    interrupt::clear();
    return !ended_;
}

std::vector<std::string> Session::unsavedRelations() const {
    if (!options_.oneRelationPerName) {
        return {};
    }
    return saved_.unsaved(engine_);
}

std::string Session::keepTrack(const Outcome& outcome, bool opens) {
    if (!options_.oneRelationPerName) {
        return {};
    }
    std::string differs;
    try {
        if (opens) {
            saved_.afterOpen(engine_);
        }
        for (const Note& note : outcome.notes()) {
            if (note.fault != Fault::saved) {
                continue;
            }
            bool checked = false;
            differs = checkSaved(note.token, checked);
            if (checked && differs.empty()) {
                saved_.holdAll(engine_);
                counted_.clear();
            }
        }
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return differs;
}

std::string Session::checkSaved(std::string_view name, bool& checked) const {
    checked = false;
    std::ostream discard(nullptr);
    for (const bool guided : {false, true}) {
        SessionOptions options{.quiet = true,
                               .memoryBudget = options_.memoryBudget,
                               .tupleHashing = options_.tupleHashing};
        if (guided) {
            options.keepGoing = true;
            options.forgiving = true;
            options.oneRelationPerName = true;
        }
        Session scratch(options, discard);
        scratch.engine().files() = engine_.files();
        scratch.start();
        scratch.runLine("OPEN " + std::string(name) + " ;");
        if (scratch.troubled_) {
            return {};
        }
        std::string differs = firstDifference(engine_, scratch.engine());
        if (!differs.empty()) {
            checked = true;
            return differs;
        }
    }
    checked = true;
    return {};
}

void Session::settle(const Outcome& outcome) {
    if (!outcome.endsTheRun()) {
        return;
    }
    // Only an EXIT of the line itself: one that a file of OPEN ran is the file's.
    if (typed_ && outcome.ending() == Ending::exit && !outcome.settled() && asksFirst()) {
        // Not carried out, so nothing of it stays: SAVE must not write it.
        engine_.undoStatement(lineMark_, true);
        engine_.endStatement(lineMark_);
        return;
    }
    ended_ = true;
    endStatus_ = outcome.status();
}

bool Session::asksFirst() {
    if (!options_.asksBeforeLeaving) {
        return false;
    }
    // Without the memory to ask, the run ends as asked.
    try {
        std::vector<std::string> unsaved = unsavedRelations();
        const auto counted = [&](const std::string& name) {
            return std::binary_search(counted_.begin(), counted_.end(), name);
        };
        if (std::all_of(unsaved.begin(), unsaved.end(), counted)) {
            return false;
        }
        std::vector<std::string> question{leavingHint(unsaved, options_.visibleControls)};
        std::sort(unsaved.begin(), unsaved.end());
        counted_ = std::move(unsaved);
        question_ = std::move(question);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return false;
}

void Session::ask() {
    if (question_.empty()) {
        return;
    }
    printHints(question_, output_, options_.visibleControls);
    question_.clear();
}

bool Session::goesOnAtEnd(const LineSource& source, LineSource* from, std::string& pending,
                          bool& waiting) {
    if (!source.typedByPerson() || signals::endingSignal() != 0) {
        return false;
    }
    if (waiting) {
        waiting = false;
        from->remember(pending);
        runLine(pending, from->typedByPerson());
    }
    if (ended_ || !asksFirst()) {
        return false;
    }
    ask();
    return true;
}

void Session::runWithHints(std::string_view line, bool opens) {
    if (options_.fitTables && options_.columns == 0) {
        // The terminal may have been resized since the last statement.
        run_.style.columns = terminalColumns();
    }
    // Hints are extra: when memory runs short for them, the statement runs without.
    std::optional<HintFacts> facts;
    try {
        factsBefore(facts.emplace(), line, engine_);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    const Outcome& outcome = reader_.parse(line, engine_);
    settle(outcome);
    std::string differs = keepTrack(outcome, opens);
    if (!facts) {
        return;
    }
    try {
        facts->oneRelationPerName = options_.oneRelationPerName;
        facts->savedDiffers = std::move(differs);
        facts->showsSummary = options_.continuation && !options_.languageSummary.empty();
        addOutcome(*facts, outcome, engine_);
        printHints(hintsFor(*facts), output_, options_.visibleControls);
        if (facts->showsSummary && asksForHelp(*facts)) {
            std::cerr << options_.languageSummary << std::flush;
        }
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
    // The source of the last line read, told of the statement that the line completes.
    LineSource* from = nullptr;
    // A signal that ends the run (app/Signals.h) ends it before the next line.
    while (!ended_ && current < sources.size() && signals::endingSignal() == 0) {
        const LineRead read = readFromSources(sources, current, waiting, line);
        if (read == LineRead::end) {
            if (current < sources.size() &&
                goesOnAtEnd(*sources[current], from, pending, waiting)) {
                continue;
            }
            break;
        }
        if (read == LineRead::dropped) {
            // Ctrl-C at a terminal: the statement that the line went on goes with it.
            pending.clear();
            waiting = false;
            continue;
        }
        if (read == LineRead::tooLong) {
            pending.clear();
            waiting = false;
            reader_.reportLineTooLong();
            continue;
        }
        from = sources[current];
        if (options_.echo && !from->showsTypedText()) {
            std::string scratch;
            output_.line(shownText(line, options_.visibleControls, scratch));
        }
        if (!options_.continuation) {
            from->remember(line);
            runLine(line, from->typedByPerson());
            continue;
        }
        waiting = gatherLine(pending, waiting, line);
        if (!waiting) {
            from->remember(pending);
            runLine(pending, from->typedByPerson());
        }
    }
    if (waiting) {
        from->remember(pending);
        runLine(pending);
    }
    for (LineSource* source : sources) {
        source->setPrompt(prompt);
    }
    output_.flush();
    return console::finish(exitStatus());
}

int Session::exitStatus() const {
    if (endStatus_ != 0) {
        return endStatus_;
    }
    return abandoned_ > 0 && !options_.forgiving ? 1 : 0;
}
