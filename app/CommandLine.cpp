#include "app/CommandLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <istream>
#include <memory>
#include <streambuf>
#include <system_error>

#include "app/Console.h"
#include "app/Dump.h"
#include "app/ErrorLines.h"
#include "app/PlainTerminal.h"
#include "app/Signals.h"
#include "app/Terminal.h"
#include "storage/Confine.h"
#include "storage/Files.h"
#include "storage/Interrupt.h"

#ifndef DBMS_VERSION
// A build that sets this must include the quotes: versionText appends it to a string, so a bare
// 1.2 would not compile.
#define DBMS_VERSION "unknown"
#endif

namespace {

// What this build does at a terminal.
#ifdef DBMS_LINE_EDITING
#define KEYBOARD_HELP                                                                \
    "At a terminal: arrows, Home/End, Ctrl-A/E/K/U/W, Up/Down, Ctrl-R search, Tab\n" \
    "completion; Ctrl-C drops the line (the whole statement at ->), Ctrl-D on an\n"  \
    "empty line ends the run (guided: asks once first while relations are unsaved).\n"
#else
#define KEYBOARD_HELP                                                                  \
    "At a terminal: Ctrl-C drops the line (the whole statement at ->), Ctrl-D on an\n" \
    "empty line ends the run (guided: asks once first while relations are unsaved).\n" \
    "This build has no line editing (arrows, history, Tab completion); to turn it\n"   \
    "on: sudo apt-get install libedit-dev, then make run.\n"
#endif

constexpr std::string_view help = R"(Usage: dbms [OPTION]... [FILE]...
A relational database in memory. It reads one statement per line from each FILE
in turn, as if typed, or from standard input ("-", and when no FILE is given).

  -h, --help          print this help and exit
      --version       print the version and exit
      --guided        guided mode: as -k -t, hints, continuation lines, tables
                      that fit the terminal; a slip leaves the exit status at 0
      --exact         exact mode: nothing but what the options below ask for
      --replace       a name holds one relation, as in guided mode: assigning
                      to a name in use replaces it, and SAVE keeps what memory
                      holds
      --hints         hints on standard error after a surprising statement;
                      standard output and the exit status stay as without
  -k, --keep-going    a statement that would end the run prints its message and
                      is undone, and the run goes on (the exit status is then 1)
  -t, --table         print relations as aligned tables
  -e, --echo          print each line read after the prompt, as a terminal does
  -q, --quiet         do not print the demonstration product at start
      --init FILE     run FILE first, then standard input (or the FILEs given)
      --history FILE  at a terminal, keep the line history in FILE
      --dump FILE     write the catalog to FILE when the run ends
      --confine DIR   find the files of OPEN, SAVE and --dump beneath DIR only
)" KEYBOARD_HELP R"(
Statements: a blank on both sides of every token, ; ( ) , included; keywords in
upper case but select, project, rename; strings quoted and without blanks.
  CREATE TABLE Pets ( name VARCHAR(10) , age INTEGER ) PRIMARY KEY ( name ) ;
  INSERT INTO Pets VALUES FROM ( "Rex" , 3 ) ;
  INSERT INTO Pets VALUES FROM RELATION select ( age > "4" ) Others ;
  Old <- select ( age > "2" && name != "Tom" ) Pets ;
  Names <- project ( name ) Pets ;
  Renamed <- rename ( pet years ) ( project ( name age ) Pets ) ;
  Both <- Pets + Others ;   Rest <- Pets - Others ;   Pairs <- Pets * Food ;
  SHOW Pets ;   SHOW project ( name ) Pets ;   CLOSE Pets ;   EXIT ;
  SAVE mywork ;   OPEN mywork ;      (the file mywork.txt: the lines typed)
  UPDATE Pets SET ( age = 4 ) WHERE ( name == "Rex" ) ;   (changes nothing)
rename ( pet years ) Pets renames the attributes of Pets itself.
These end the run with exit status 1 (unless --keep-going): a line that is no
statement (a keyword in lower case, no "<-"); in INSERT a quoted value for an
INTEGER or a bare one for any other type, or too many values; project or rename
without "(" after it; rename with the wrong number of names; < > <= >= on an
attribute that is not INTEGER. Other mistakes print a message; the run goes on.

Modes: guided where standard input and output are both terminals, exact
otherwise (every byte and exit status as scripts and graders expect).
)";

// One option of the command line. The long name also identifies the option to Parser::set, so
// every row needs one, while the letter is optional.
struct Flag {
    char shortName;  // '\0' for none
    std::string_view longName;
    // True when a value must follow, either after "=" or as the next argument. It covers --confine
    // too, whose value is a directory.
    bool takesFile;
};

constexpr Flag flags[] = {
    {'h', "help", false},    {'\0', "version", false}, {'k', "keep-going", false},
    {'t', "table", false},   {'e', "echo", false},     {'q', "quiet", false},
    {'\0', "history", true}, {'\0', "dump", true},     {'\0', "init", true},
    {'\0', "guided", false}, {'\0', "exact", false},   {'\0', "hints", false},
    {'\0', "confine", true}, {'\0', "replace", false},
};

// Matches whole names only, so "--dum" does not stand for "--dump". The pointer refers to the
// constant table and stays valid; null means no such option.
const Flag* findLong(std::string_view name) {
    for (const Flag& flag : flags) {
        if (flag.longName == name) {
            return &flag;
        }
    }
    return nullptr;
}

const Flag* findShort(char name) {
    for (const Flag& flag : flags) {
        // Rows without a letter hold '\0' and are skipped, so they can never match.
        if (flag.shortName != '\0' && flag.shortName == name) {
            return &flag;
        }
    }
    return nullptr;
}

// Meant for messages: quotes within the text are copied as they are.
std::string inQuotes(std::string_view text) {
    std::string result = "'";
    result.append(text);
    result += '\'';
    return result;
}

// Takes the name without its dashes: "dump" becomes '--dump', quotes included.
std::string longName(std::string_view name) {
    std::string result = "'--";
    result.append(name);
    result += '\'';
    return result;
}

std::string shortName(char letter) {
    std::string result = "'-";
    result += letter;
    result += '\'';
    return result;
}

class Parser {
  public:
    explicit Parser(std::span<const char* const> arguments) : args(arguments) {}

    // For "-kt --dump out a.txt", shortOptions sets keepGoing and table, longOption takes "out" as
    // well and moves `next` past it, and "a.txt" lands in files.
    CommandLine parse() {
        bool optionsEnded = false;
        for (next = 0; next < args.size() && result.action == CommandLine::Action::run;) {
            const std::string_view arg = args[next++];
            // The empty check must come before front(), which is undefined on an empty view. An
            // empty argument therefore counts as a file name, as does anything after "--", even
            // "-k".
            if (optionsEnded || arg == "-" || arg.empty() || arg.front() != '-') {
                result.files.emplace_back(arg);
            } else if (arg == "--") {
                // Only the first "--" is swallowed; a second one is a file name.
                optionsEnded = true;
            } else if (arg.starts_with("--")) {
                longOption(arg.substr(2));
            } else {
                shortOptions(arg);
            }
        }
        return result;
    }

  private:
    // Keeps the first outcome. In "-hz" the h has already chosen help, so the unknown z is not
    // reported.
    void fail(std::string message) {
        if (result.action == CommandLine::Action::run) {
            result.action = CommandLine::Action::usageError;
            result.error = std::move(message);
        }
    }

    void longOption(std::string_view body) {
        // Splits at the first "=", so "--dump=a=b" has the value "a=b". Without one, find gives
        // npos and substr takes the whole body as the name.
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const Flag* flag = findLong(name);
        if (flag == nullptr) {
            fail("unknown option " + longName(name));
            return;
        }
        if (!flag->takesFile) {
            // Even an empty value is refused here: "--table=" is a mistake, not "--table".
            if (equals != std::string_view::npos) {
                fail("option " + longName(name) + " takes no value");
                return;
            }
            set(*flag, {});
            return;
        }
        // "--dump=" passes an empty value, which set refuses, rather than falling through to the
        // next argument. An argument taken from the next place is used whatever it looks like, so
        // "--dump -" gives "-".
        if (equals != std::string_view::npos) {
            set(*flag, body.substr(equals + 1));
        } else if (next < args.size()) {
            set(*flag, args[next++]);
        } else {
            fail("option " + longName(name) + " needs a file name");
        }
    }

    // A group of short options, "-kt"; a "-" inside one ("-k-") is named with its group, since
    // "'--'" alone would name another option.
    void shortOptions(std::string_view group) {
        // parse handles a lone "-" itself, so at least one letter follows the dash.
        for (const char letter : group.substr(1)) {
            const Flag* flag = findShort(letter);
            if (flag == nullptr) {
                fail(letter == '-' ? "unknown option '-' in " + inQuotes(group)
                                   : "unknown option " + shortName(letter));
                return;
            }
            set(*flag, {});
        }
    }

    void set(const Flag& flag, std::string_view value) {
        const std::string_view name = flag.longName;
        if (result.action != CommandLine::Action::run) {
            return;
        }
        if (flag.takesFile && value.empty()) {
            fail("option " + longName(name) + " needs a file name");
        } else if (name == "help") {
            result.action = CommandLine::Action::help;
        } else if (name == "version") {
            result.action = CommandLine::Action::version;
        } else if (name == "guided") {
            result.mode = CommandLine::Mode::guided;
        } else if (name == "exact") {
            result.mode = CommandLine::Mode::exact;
        } else if (name == "hints") {
            result.session.hints = true;
        } else if (name == "replace") {
            result.session.oneRelationPerName = true;
        } else if (name == "keep-going") {
            result.session.keepGoing = true;
        } else if (name == "table") {
            result.session.table = true;
        } else if (name == "echo") {
            result.session.echo = true;
        } else if (name == "quiet") {
            result.session.quiet = true;
        } else if (name == "history") {
            result.historyFile = value;
        } else if (name == "dump") {
            result.dumpFile = value;
        } else if (name == "init") {
            result.initFile = value;
        } else if (name == "confine") {
            result.confineDirectory = value;
        }
    }

    std::span<const char* const> args;
    // Index of the first argument not yet consumed. It is a member because longOption advances it
    // too when it takes a value.
    std::size_t next = 0;
    CommandLine result;
};

int usageError(const std::string& message) {
    std::cerr << "dbms: " << message << "; see 'dbms --help'\n";
    return 2;
}

// A stream that fails to open need not set errno. Zero then gets a general phrase, where strerror
// would speak of success; for this to work the caller clears errno first.
std::string reason(int error) {
    return error != 0 ? std::strerror(error) : "cannot be read";
}

// A FILE argument or the --init file, read with the system's calls so that its reading is a
// stop point, as standard input's is: a signal that ends the run (SIGTERM, SIGHUP, SIGQUIT)
// ends the file's input at once, and so does Ctrl-C (where it stops statements) while the read
// waits, so that the run ends, or goes on with the next source, and writes its dump. A file
// stream would retry a read that a signal cut short, and /dev/zero never makes it wait. The
// file is opened without waiting for a FIFO's writer; what is not a regular file (a FIFO, a
// device) is waited on with poll, beside the descriptor that a signal wakes.
class InputBuffer final : public std::streambuf {
  public:
    InputBuffer() = default;
    ~InputBuffer() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    // False, with errno set, when the file cannot be read.
    bool open(const std::string& name) {
        fd_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            return false;
        }
        struct stat info {};
        regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
        return true;
    }

  private:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        while (signals::endingSignal() == 0 && (regular_ || waitForInput())) {
            const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
            if (got > 0) {
                setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
                return traits_type::to_int_type(*gptr());
            }
            if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
        return traits_type::eof();
    }

    // Waits until the file has input (or its end); false when a signal ends its reading.
    bool waitForInput() const {
        std::array<pollfd, 2> wait{};
        wait[0] = {.fd = fd_, .events = POLLIN, .revents = 0};
        wait[1] = {.fd = signals::wakeDescriptor(), .events = POLLIN, .revents = 0};
        const nfds_t count = wait[1].fd >= 0 ? 2 : 1;
        while (signals::endingSignal() == 0) {
            const int ready = ::poll(wait.data(), count, -1);
            if (ready < 0 && errno != EINTR) {
                return true;  // the read says what is wrong
            }
            if (ready > 0 && wait[0].revents != 0) {
                return true;
            }
            if (interrupt::requested()) {
                return false;
            }
            if (ready > 0 && wait[1].revents != 0) {
                signals::drainWakes();  // a window resized, say
            }
        }
        return false;
    }

    int fd_ = -1;
    bool regular_ = false;
    std::array<char, std::size_t{1} << 16> buffer_{};
};

// A stream over an InputBuffer.
class InputStream final : public std::istream {
  public:
    InputStream() : std::istream(nullptr) { rdbuf(&buffer_); }
    ~InputStream() override = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    bool open(const std::string& name) { return buffer_.open(name); }

  private:
    InputBuffer buffer_;
};

using InputFiles = std::vector<std::unique_ptr<InputStream>>;

// Opens every file named, in order, before anything runs, so that a mistake in a name runs
// nothing; "-" (standard input) stands as null. Gives the usage error's line, "" when every
// file is open.
std::string openInputs(const std::vector<std::string>& names, InputFiles& files) {
    for (const std::string& name : names) {
        if (name == "-") {
            files.emplace_back();
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_directory(name, error)) {
            return "cannot read " + inQuotes(name) + ": it is a directory";
        }
        errno = 0;
        auto file = std::make_unique<InputStream>();
        if (!file->open(name)) {
            return "cannot read " + inQuotes(name) + ": " + reason(errno);
        }
        files.push_back(std::move(file));
    }
    return {};
}

// Why --dump FILE may not be written, "" when it may: it is not a regular file (a FIFO would
// wait for a reader, a device or a file of /proc would take the dump away), or it is a file
// the run reads (an input file, standard input, the history file), which the dump would
// replace. Each name is found as it will be opened: the dump beneath the root under
// --confine, the others from the working directory, all through their links; a history file
// not made yet is the dump when both lead to one name in one directory.
std::string dumpRefusal(const CommandLine& command, const std::vector<std::string>& inputs,
                        const confine::Root& root) {
    const std::string& name = command.dumpFile;
    const std::string refused = "cannot write the dump to " + inQuotes(name) + ": ";
    const FilePlace dump = placeOf(name, &root);
    if (!dump.found) {
        // Not to be written at all: the file's own failure tells why.
        return {};
    }
    if (dump.exists && (!S_ISREG(dump.mode) || dump.kernel)) {
        return refused + "it is not a regular file";
    }
    if (dump.exists) {
        for (const std::string& input : inputs) {
            struct stat in {};
            const bool isDump = input == "-" ? ::fstat(STDIN_FILENO, &in) == 0 &&
                                                   FileId{in.st_dev, in.st_ino} == dump.id
                                             : samePlace(placeOf(input), dump);
            if (isDump) {
                return refused + "it is also an input file";
            }
        }
    }
    if (!command.historyFile.empty() && samePlace(placeOf(command.historyFile), dump)) {
        return refused + "it is the history file";
    }
    return {};
}

// Writes the dump when the run ends, to standard output without a file; the run's status, or 1
// when the dump failed.
int finishDump(Session& session, ReplacementFile* file, const std::string& name, int status) {
    if (file == nullptr) {
        if (!writeCatalogDump(session.engine(), session.output().stream())) {
            std::cerr << errorLines::dumpCutShort;
            status = 1;
        }
        return console::finish(status);
    }
    if (!writeDumpFile(session.engine(), *file)) {
        std::cerr << errorLines::dumpNotWritten(name);
        return 1;
    }
    return status;
}

// The sources to read in turn, one per file; standard input, however often it is named, is
// one source (read with line editing at a terminal). `owned` keeps them.
std::vector<LineSource*> makeSources(const InputFiles& files, Session& session,
                                     const std::string& historyFile,
                                     std::vector<std::unique_ptr<LineSource>>& owned) {
    // For "- a.txt -" this holds three pointers, the first and last equal, while `owned` gains
    // only two sources.
    std::vector<LineSource*> sources;
    LineSource* standardInput = nullptr;
    for (const auto& file : files) {
        if (file != nullptr) {
            // The source reads from the stream in `files`, so `files` must outlive `owned`.
            owned.push_back(std::make_unique<StreamSource>(*file, session.output()));
            // The pointer stays valid as `owned` grows: growing moves the unique_ptrs, not the
            // sources they own.
            sources.push_back(owned.back().get());
            continue;
        }
        if (standardInput == nullptr) {
            if (atTerminal()) {
                // Only the source with line editing is given the history file.
                owned.push_back(lineEditingBuiltIn()
                                    ? makeTerminalSource(session.engine(), historyFile)
                                    : makePlainTerminalSource(session.output()));
            } else {
                owned.push_back(std::make_unique<StreamSource>(std::cin, session.output()));
            }
            standardInput = owned.back().get();
        }
        sources.push_back(standardInput);
    }
    return sources;
}

}  // namespace

CommandLine parseCommandLine(std::span<const char* const> arguments) {
    return Parser(arguments).parse();
}

std::string_view helpText() {
    return help;
}

std::string_view languageSummary() {
    const std::string_view text = help;
    const std::size_t start = text.find("\nStatements:");
    const std::size_t end = text.find("\n\n", start + 1);
    if (start == std::string_view::npos || end == std::string_view::npos) {
        return {};
    }
    return text.substr(start + 1, end - start);
}

// `terminal` matters only when neither --guided nor --exact was given. The choice must agree with
// the one runCommandLine makes for `guided`.
std::string modeLine(const CommandLine& command, bool terminal) {
    switch (command.mode) {
        case CommandLine::Mode::guided:
            return "This run is guided (--guided); --exact for the exact face.\n";
        case CommandLine::Mode::exact:
            return "This run is exact (--exact); --guided for guidance.\n";
        case CommandLine::Mode::automatic:
            break;
    }
    return terminal ? "This run is guided (at a terminal); --exact for the exact face.\n"
                    : "This run is exact (not at a terminal); --guided for guidance.\n";
}

std::string versionText() {
    return std::string("dbms ") + DBMS_VERSION + "\n";
}

int runCommandLine(int argc, const char* const* argv) {
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                                 static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    const CommandLine command = parseCommandLine(arguments);
    switch (command.action) {
        case CommandLine::Action::help:
            std::cout << helpText() << modeLine(command, atTerminal());
            return console::finish(0);
        case CommandLine::Action::version:
            std::cout << versionText();
            return console::finish(0);
        case CommandLine::Action::usageError:
            return usageError(command.error);
        case CommandLine::Action::run:
            break;
    }

    std::vector<std::string> names = command.files;
    if (names.empty()) {
        names.emplace_back("-");
    }
    if (!command.initFile.empty()) {
        names.insert(names.begin(), command.initFile);
    }
    InputFiles files;
    if (const std::string error = openInputs(names, files); !error.empty()) {
        return usageError(error);
    }
    const bool terminal = atTerminal();
    const bool guided = command.mode == CommandLine::Mode::guided ||
                        (command.mode == CommandLine::Mode::automatic && terminal);
    SessionOptions options =
        guided ? guidedOptions(command.session, command.session.keepGoing) : command.session;
    options.languageSummary = languageSummary();
    options.visibleControls = ::isatty(STDOUT_FILENO) == 1;
    Session session(options);
    confine::Root& root = session.engine().files();
    if (!command.confineDirectory.empty() && !root.set(command.confineDirectory)) {
        return usageError("cannot confine to " + inQuotes(command.confineDirectory) + ": " +
                          reason(errno));
    }
    // The dump is written to a file beside its target from the start, and put in its place
    // only when the run ends, so the old dump stays until a whole new one replaces it. Under
    // --confine, the file is found beneath the directory, as SAVE's are.
    const bool dumpToOutput = command.dumpFile == "-";
    std::unique_ptr<ReplacementFile> dump;
    if (!command.dumpFile.empty() && !dumpToOutput) {
        if (const std::string error = dumpRefusal(command, names, root); !error.empty()) {
            return usageError(error);
        }
        errno = 0;
        dump = std::make_unique<ReplacementFile>(command.dumpFile, &root);
        if (!dump->isOpen()) {
            return usageError("cannot write " + inQuotes(command.dumpFile) + ": " +
                              (errno != 0 ? std::strerror(errno) : "it cannot be written"));
        }
    }

    const signals::Handlers handlers(terminal);
    std::vector<std::unique_ptr<LineSource>> owned;
    const std::vector<LineSource*> sources =
        makeSources(files, session, command.historyFile, owned);
    session.start();
    int status = session.run(sources);
    owned.clear();
    if (dumpToOutput || dump != nullptr) {
        status = finishDump(session, dump.get(), command.dumpFile, status);
    }
    if (const int signal = signals::endingSignal(); signal != 0) {
        signals::endBySignal(signal);
    }
    return status;
}
