#pragma once

#include <memory>
#include <string>

#include "app/Shell.h"

class DBEngine;

// Whether this build edits lines at a terminal (it does when libedit was found).
bool lineEditingBuiltIn();

// Whether standard input and standard output are both terminals.
bool atTerminal();

// Standard input read at a terminal with line editing: the arrows, Home/End, Ctrl-A/E/K/U/W,
// Up and Down through the statements typed in this run (LineSource::remember: one typed over
// several lines is one entry), Ctrl-R search, Tab completion from the engine's catalog (see
// completions), no limit on a line's length. Ctrl-C drops the line being typed
// (LineRead::dropped, so that the session drops the statement it goes on too); Ctrl-D on an
// empty line ends the input, after a line end (a read after that edits a new line), and so
// does a signal that ends the run (signals::endingSignal). A line holding a byte that is not UTF-8
// is refused with a line on standard error. With a history file (see HistoryFile), its last lines
// are read into the history first and every statement kept is added to it as one line (a file
// refused is named on standard error, and the run goes on). Expects the handlers of app/Signals.h
// to be installed. Null when the build has no line editing. Only one may live at a time: the
// callbacks of libedit reach it through globals. It keeps a reference to `engine`, which must
// outlive it, and sets the C library's LC_CTYPE to a UTF-8 locale.
std::unique_ptr<LineSource> makeTerminalSource(const DBEngine& engine,
                                               const std::string& historyFile);
