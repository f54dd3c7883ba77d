#include "app/Shell.h"

#include <charconv>
#include <string>

#include "app/Console.h"
#include "engine/DBEngine.h"
#include "language/Parser.h"
#include "storage/Messages.h"
#include "storage/TableDisplay.h"

namespace {

Attribute column(const char* name, bool key, std::initializer_list<const char*> cells) {
    Attribute a(name, "VARCHAR(20)", key);
    for (const char* cell : cells) {
        a.addCell(cell);
    }
    return a;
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

LineRead readLine(std::istream& in, std::string& line, Output& output) {
    // Output is flushed only when the next read would wait for more input.
    if (in.rdbuf() == nullptr || in.rdbuf()->in_avail() <= 0) {
        output.flush();
    }
    return readWholeLine(in, line);
}

void printNote(const Note& note, Output& output) {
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
        output_.write(prompt);
        promptShown = true;
    }
    return readLine(in_, line, output_);
}

Session::Session(SessionOptions options, std::ostream& out)
    : options_(options),
      output_(out),
      engine_(options.tupleHashing),
      run_{output_, options.table ? DisplayStyle::table : DisplayStyle::columns, *this},
      reader_(run_) {
    engine_.budget().set(options.memoryBudget);
}

void Session::report(const Note& note) {
    printNote(note, output_);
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
    if (!options_.quiet) {
        displayDemonstrationProduct(engine_, run_.style, output_);
    }
}

bool Session::runLine(std::string_view line) {
    if (ended_) {
        return false;
    }
    const Outcome& outcome = reader_.parse(line, engine_);
    if (outcome.endsTheRun()) {
        ended_ = true;
        endStatus_ = outcome.status();
    }
    return !ended_;
}
int Session::run(std::span<LineSource* const> sources) {
    std::string line;
    std::size_t current = 0;
    while (!ended_ && current < sources.size()) {
        bool promptShown = false;
        LineRead read = LineRead::end;
        while (read == LineRead::end && current < sources.size()) {
            read = sources[current]->read(line, promptShown);
            if (read == LineRead::end) {
                ++current;
            }
        }
        if (read == LineRead::end) {
            break;
        }
        if (read == LineRead::tooLong) {
            reader_.reportLineTooLong();
            continue;
        }
        if (options_.echo && !sources[current]->showsTypedText()) {
            output_.line(line);
        }
        runLine(line);
    }
    output_.flush();
    return console::finish(exitStatus());
}

int Session::exitStatus() const {
    if (endStatus_ != 0) {
        return endStatus_;
    }
    return abandoned_ > 0 ? 1 : 0;
}
