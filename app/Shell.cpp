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

int runShell(std::istream& in) {
    DBEngine engine;
    loadDemonstration(engine);
    const Relation food = engine.getTableFromName("Food");
    const Relation moarFood = engine.getTableFromName("MoarFood");
    engine.crossProduct(food, moarFood).display();

    std::ostream& out = console::out();
    std::string line;
    while (true) {
        console::write("Enter DBMS Commands: ");
        // Output is flushed only when the next read would wait for more input.
        if (in.rdbuf() == nullptr || in.rdbuf()->in_avail() <= 0) {
            out.flush();
        }
        if (!std::getline(in, line)) {
            break;
        }
        parse(line, engine);
    }
    out.flush();
    return 0;
}
