#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Shell.h"

// The command line of dbms: dbms [OPTION]... [FILE]...
struct CommandLine {
    // run: a session over the files; help, version: print that text; usageError: see error.
    enum class Action { run, help, version, usageError };
    Action action = Action::run;
    // For usageError: the one line that names the problem (without the program's name).
    std::string error;

    SessionOptions session;
    // --exact and --guided (the last one given wins); neither: guided where standard input and
    // output are both terminals, else exact.
    enum class Mode { automatic, exact, guided };
    Mode mode = Mode::automatic;
    std::string historyFile;  // --history FILE, "" for none
    std::string dumpFile;     // --dump FILE, "" for none
    std::string initFile;     // --init FILE, read before the files (or standard input)
    // --confine DIR, "" for none: OPEN, SAVE and --dump find their files beneath DIR only.
    std::string confineDirectory;
    // The files to read in turn, "-" for standard input; none means standard input.
    std::vector<std::string> files;
};

// Reads the arguments after the program's name, GNU style: short options may be grouped
// (-kt), a long option's value may follow it or an "=", "--" ends the options, "-" is a file,
// and options and files may come in any order. The first of --help, --version and a mistake
// decides the action. Prints nothing and opens no file.
CommandLine parseCommandLine(std::span<const char* const> arguments);

// What --help prints: the options and a one-screen summary of the language.
std::string_view helpText();
// That summary of the language alone, from "Statements:" to its last line end: what the guided
// shell prints on standard error for help and its kin.
std::string_view languageSummary();
// The line after it that says which mode a run with these options would be in.
std::string modeLine(const CommandLine& command, bool terminal);
// What --version prints: "dbms " and the version, with a line end.
std::string versionText();

// The program with arguments, or with a terminal for standard input: parses the command line,
// then runs a Session over the files or standard input (with line editing at a terminal), and
// writes the catalog dump when the run ends (it replaces the old file only then, whole). Gives
// the exit status: 2 for a usage mistake (its line goes to standard error and nothing runs; a
// dump FILE that is not a regular file or that the run reads is one), otherwise that of the
// session (Session::run), 1 when the dump could not be written. A statement that ends the run
// ends the session, not the process, so the dump is written after it too. The signals are the
// shell's (app/Signals.h) while it runs; one that ends the run ends the process with that
// signal's status after the dump is written, so this does not return then.
int runCommandLine(int argc, const char* const* argv);
