#pragma once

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
};

// What one statement runs with beside its tokens and the engine: the run, the statement's
// outcome, and the reader running it (INSERT's buffer of values, and the run for the readers
// OPEN makes).
struct Statement {
    const Run& run;
    Outcome& outcome;
    StatementReader& reader;

    Output& output() const { return run.output; }
    void note(const Note& n) const { outcome.note(n); }
    void note(const message::Message& m) const { outcome.note(Note{.message = &m}); }
};
