#pragma once

#include <memory>
#include <string_view>

#include "app/Shell.h"

// What the shell says on standard error at start when it reads a terminal without line
// editing: that this build has none, and the commands that give it.
inline constexpr std::string_view noLineEditingNote =
    "dbms: this build has no line editing (arrows, history, Tab completion).\n"
    "To turn it on: sudo apt-get install libedit-dev, then make run\n";

// Standard input read at a terminal by a build without line editing: the terminal's own line
// mode (its erase and kill keys, nothing more), the typed text on the screen by the terminal's
// echo. As with line editing, Ctrl-C drops the line being typed (LineRead::dropped, so that the
// session drops the statement it goes on too), and reaches no other process (while a line is
// read it is a line end that the source drops, not the terminal's interrupt key; a SIGINT that
// arrives all the same drops the line too); Ctrl-D on an empty line ends the input after a
// line end, and a read after that reads the terminal again. Making one writes noLineEditingNote on
// standard error. The prompt goes to `output`, which is flushed before a read waits.
std::unique_ptr<LineSource> makePlainTerminalSource(Output& output);
