#pragma once

#include <string_view>

#include "language/Outcome.h"
#include "storage/Output.h"
#include "storage/TableDisplay.h"

class StatementReader;

// What a run gives every statement it reads: where output goes, how relations are displayed,
// and the shell that is told of every note and decides whether the run goes on. The run's
// Session owns all three; a reader only refers to them.
struct Run {
    Output& output;
    DisplayStyle style;
    Reporter& reporter;
    // A name holds one relation (the guided face): an assignment to a name in use replaces
    // its relation, CREATE TABLE of a name in use is refused, and the command log keeps what a
    // replay needs to give back the catalog (see query, createCMD and closeCMD).
    bool oneRelationPerName = false;
};

// What one statement runs with beside its tokens and the engine: the run, the statement's
// outcome, and the reader running it (INSERT's buffer of values, and the run for the readers
// OPEN makes).
struct Statement {
    const Run& run;
    Outcome& outcome;
    StatementReader& reader;
    // The line as logged, which its tokens point into.
    std::string_view line = {};

    Output& output() const { return run.output; }
    void note(const Note& n) const { outcome.note(n); }
    void note(const message::Message& m) const { outcome.note(Note{.message = &m}); }
};
