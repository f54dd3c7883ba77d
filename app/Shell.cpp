#include "app/Shell.h"

#include <string>

#include "engine/DBEngine.h"
#include "language/Parser.h"
#include "storage/Console.h"

namespace {

Attribute column(const char* name, bool key, std::initializer_list<const char*> cells) {
    Attribute a(name, "VARCHAR(20)", key);
    for (const char* cell : cells) {
        a.addCell(cell);
    }
    return a;
}

void displayDemonstrationProduct(DBEngine& engine) {
    const Relation food = engine.getTableFromName("Food");
    const Relation moarFood = engine.getTableFromName("MoarFood");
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

bool readLine(std::istream& in, std::string& line) {
    // Output is flushed only when the next read would wait for more input.
    if (in.rdbuf() == nullptr || in.rdbuf()->in_avail() <= 0) {
        console::out().flush();
    }
    return static_cast<bool>(std::getline(in, line));
}

int runShell(std::istream& in) {
    DBEngine engine;
    loadDemonstration(engine);
    displayDemonstrationProduct(engine);

    std::ostream& out = console::out();
    std::string line;
    while (true) {
        out << prompt;
        if (!readLine(in, line)) {
            break;
        }
        parse(line, engine);
    }
    out.flush();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Sessions

bool StreamSource::read(std::string& line, bool& promptShown) {
    if (!promptShown) {
        console::out() << prompt;
        promptShown = true;
    }
    return readLine(in_, line);
}

namespace {

// The session that console::endRun reports to.
Session* active = nullptr;

// Thrown by the end-run handler when the run ends; Session::runLine catches it.
struct RunEnded {
    int status;
};

}  // namespace

Session::Session(SessionOptions options) : options_(options) {
    active = this;
    console::setEndRunHandler(&Session::endRun);
    setDisplayStyle(options_.table ? DisplayStyle::table : DisplayStyle::columns);
}

Session::~Session() {
    setDisplayStyle(DisplayStyle::columns);
    console::setEndRunHandler(nullptr);
    active = nullptr;
}

void Session::endRun(int status) {
    if (status != 0 && active != nullptr && active->options_.keepGoing) {
        ++active->abandoned_;
        console::line(keepGoingNote);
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
    try {
        parse(line, engine_);
    } catch (const RunEnded& end) {
        ended_ = true;
        endStatus_ = end.status;
    }
    return !ended_;
}

int Session::run(std::span<LineSource* const> sources) {
    std::ostream& out = console::out();
    std::string line;
    std::size_t current = 0;
    while (!ended_ && current < sources.size()) {
        bool promptShown = false;
        bool got = false;
        while (!got && current < sources.size()) {
            got = sources[current]->read(line, promptShown);
            if (!got) {
                ++current;
            }
        }
        if (!got) {
            break;
        }
        if (options_.echo && !sources[current]->showsTypedText()) {
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
            out.put('\n');
        }
        runLine(line);
    }
    out.flush();
    return exitStatus();
}

int Session::exitStatus() const {
    if (endStatus_ != 0) {
        return endStatus_;
    }
    return abandoned_ > 0 ? 1 : 0;
}
