#pragma once

// The signals of a run of the program with options, handled by the shell alone: nothing here
// ever sends a signal to another process, nor to the process group (the line editor's own
// handling, which did, is off; see app/Terminal.cpp).
//
// - SIGINT, when statements may be stopped (at a terminal): asks the statement being run to
//   stop at its next safe point (interrupt::request); the statement reader undoes it and the
//   run goes on. At the prompt the line editor takes it as Ctrl-C: the line is dropped.
// - SIGTERM, SIGHUP and SIGQUIT: ask the run to end. The statement being run is stopped as
//   for SIGINT, the line being typed is dropped, standard input reads as ended from then on,
//   and Session::run returns; the caller writes what must be written (the dump) and ends the
//   process with endBySignal, so its status is that of the signal.
// - SIGWINCH: noted for the line editor (windowChanged).
// - SIGCONT: noted for the line editor (continuedSinceStop), whose terminal settings the shell
//   that stopped the process (Ctrl-Z, then fg) replaced with its own.
//
// The line editor waits on wakeDescriptor() beside the terminal, so that a signal that comes
// while it waits for a key is seen at once.
#include "storage/Interrupt.h"

namespace signals {

// Installs the handlers for the life of the object (only one may live at a time) and puts the
// earlier handling back when it goes.
class Handlers {
  public:
    explicit Handlers(bool stopStatements);
    ~Handlers();
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;
};

// The signal that asked the run to end, or 0.
int endingSignal();

// Tells the handlers whether the line editor reads standard input (it sees an ending signal
// itself); otherwise a handler of an ending signal puts /dev/null in place of standard input so
// that a read waiting on it ends.
void setLineEditorReads(bool reads);

// A descriptor that is readable after a signal came, -1 without handlers; drainWakes empties it.
int wakeDescriptor();
void drainWakes();

// Whether SIGWINCH came since the last call.
bool windowChanged();

// Whether SIGCONT came since the last call.
bool continuedSinceStop();

// Ends the process with the usual status of `signal`: its default action, raised in this
// process only.
[[noreturn]] void endBySignal(int signal);

}  // namespace signals

// The process's stop flag, which the SIGINT handler sets. A Session watches it (its Output and
// its engine get processWatch()); the run clears it before and after each statement, so that a
// stop asked for between statements stops none.
namespace interrupt {

void request() noexcept;
void clear() noexcept;
bool requested() noexcept;
Watch processWatch();

}  // namespace interrupt
