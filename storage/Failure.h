#pragma once

#include <cstddef>

#include "storage/Messages.h"

// What an operation of storage or the engine gives back, beside its result, when it did not do
// all it was asked: the message of the table that names the failure, the fallback it took
// instead, and how many times the failure happened (INSERT ... RELATION refuses each tuple for
// each relation of another width). Operations never print it: the language layer turns it into
// a note of the statement's outcome (language/Outcome.h), and the shell prints the note. A
// default Failure is none.
enum class Fallback {
    none,
    // An empty relation named "TEMP" stands for the result.
    emptyTemp,
    // The first relation of the catalog stands for a name that none has.
    firstRelation,
    // The left operand stands for the result of union or difference.
    leftOperand,
    // The operation did nothing (a tuple not stored, an attribute not renamed).
    nothingDone,
};

struct Failure {
    const message::Message* message = nullptr;
    Fallback fallback = Fallback::none;
    std::size_t count = 0;

    explicit operator bool() const { return message != nullptr; }
    static Failure of(const message::Message& m, Fallback f, std::size_t times = 1) {
        return Failure{&m, f, times};
    }
};
