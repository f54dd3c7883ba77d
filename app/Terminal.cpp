#include "app/Terminal.h"

#include <unistd.h>

#include <iostream>

#ifdef DBMS_LINE_EDITING

#include <editline/readline.h>
#include <langinfo.h>
#include <termios.h>

#include <cassert>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string_view>
#include <vector>

#include "app/Completion.h"
#include "engine/DBEngine.h"

namespace {

// libedit's callbacks are plain functions that carry no pointer of their own (the completion
// function and the generator of its matches), so what they work with is reached through this
// one global, set while a TerminalSource lives.
struct CompletionState {
    const DBEngine* engine = nullptr;
    std::vector<std::string> pending;  // the matches of the last Tab, handed out one by one
    std::size_t nextPending = 0;
};
CompletionState* completion = nullptr;

// Set by the Ctrl-C key binding, or by SIGINT while a line is read; a signal handler may only
// write such a variable, so it stays a global of its own.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void noteInterrupt(int /*signal*/) {
    interrupted = 1;
}

char* nextCompletion(const char* /*text*/, int state) {
    // Called only by rl_completion_matches in complete, which found the state set.
    assert(completion != nullptr);
    if (state == 0) {
        completion->nextPending = 0;
    }
    if (completion->nextPending >= completion->pending.size()) {
        return nullptr;
    }
    // libedit frees what it is given.
    const std::string& word = completion->pending[completion->nextPending++];
    char* copy = static_cast<char*>(std::malloc(word.size() + 1));
    if (copy != nullptr) {
        word.copy(copy, word.size());
        copy[word.size()] = '\0';
    }
    return copy;
}

char** complete(const char* text, int start, int /*end*/) {
    // Never fall back to file names.
    rl_attempted_completion_over = 1;
    if (completion == nullptr || completion->engine == nullptr || rl_line_buffer == nullptr) {
        return nullptr;
    }
    const std::string_view line(rl_line_buffer);
    completion->pending = completions(line, static_cast<std::size_t>(start < 0 ? 0 : start), text,
                                      *completion->engine);
    if (completion->pending.empty()) {
        return nullptr;
    }
    return rl_completion_matches(text, nextCompletion);
}

int dropLine(int /*count*/, int /*key*/) {
    interrupted = 1;
    rl_done = 1;
    return 0;
}

// While a line is edited, Ctrl-C is an ordinary key (bound to dropLine) instead of the
// terminal's interrupt, so that it reaches no process: not this one, nor a make that started
// it. A SIGINT that arrives all the same (sent by another program, or after Ctrl-Z and fg gave
// the terminal its own settings back) drops the line too. The terminal's setting and the
// signal's handling are back as soon as the line is read, so Ctrl-C still stops a long
// statement.
class InterruptKeyOff {
  public:
    InterruptKeyOff() {
        active = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (active) {
            termios changed = saved;
            changed.c_cc[VINTR] = _POSIX_VDISABLE;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &changed);
        }
        struct sigaction note {};
        note.sa_handler = noteInterrupt;
        sigemptyset(&note.sa_mask);
        ::sigaction(SIGINT, &note, &previous);
    }
    ~InterruptKeyOff() {
        ::sigaction(SIGINT, &previous, nullptr);
        if (active) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        }
    }
    InterruptKeyOff(const InterruptKeyOff&) = delete;
    InterruptKeyOff& operator=(const InterruptKeyOff&) = delete;

  private:
    termios saved{};
    struct sigaction previous {};
    bool active = false;
};

// libedit decodes what is typed by the character type of the locale; without a UTF-8 one it
// would drop every character beyond ASCII. The terminal's locale is taken when it is UTF-8,
// else C.UTF-8. Only the reading of the terminal depends on it: the C++ streams keep theirs.
void useUtf8Input() {
    const auto utf8 = [] { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; };
    if (std::setlocale(LC_CTYPE, "") != nullptr && utf8()) {
        return;
    }
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr || !utf8()) {
        std::setlocale(LC_CTYPE, "");
    }
}

class TerminalSource : public LineSource {
  public:
    TerminalSource(const DBEngine& engine, const std::string& historyFile) {
        useUtf8Input();
        assert(completion == nullptr && "only one TerminalSource may live at a time");
        completionState.engine = &engine;
        completion = &completionState;
        rl_readline_name = "dbms";
        rl_initialize();
        using_history();
        // Tokens are split at blanks only, and a completed word gets the blank after it. libedit
        // keeps the pointer (and wants it writable), so the characters live as long as the run.
        static char wordBreaks[] = " \t\n";
        rl_basic_word_break_characters = wordBreaks;
        rl_completer_word_break_characters = wordBreaks;
        rl_completion_append_character = ' ';
        rl_attempted_completion_function = complete;
        rl_add_defun("dbms-drop-line", dropLine, 3);
        if (!historyFile.empty()) {
            loadHistory(historyFile);
            history.open(historyFile, std::ios::app | std::ios::binary);
            if (!history.is_open()) {
                std::fprintf(stderr, "dbms: cannot add to the history file '%s'\n",
                             historyFile.c_str());
            }
        }
    }

    ~TerminalSource() override { completion = nullptr; }
    TerminalSource(const TerminalSource&) = delete;
    TerminalSource& operator=(const TerminalSource&) = delete;

    LineRead read(std::string& line, bool& promptShown) override {
        const std::string text(currentPrompt());
        while (true) {
            std::cout.flush();
            if (promptShown) {
                // Another source printed the prompt; libedit draws it again in its place.
                std::fputs("\r", stdout);
            }
            interrupted = 0;
            char* typed = nullptr;
            {
                InterruptKeyOff interruptKeyOff;
                typed = readline(text.c_str());
            }
            promptShown = true;
            if (interrupted != 0) {
                std::free(typed);
                std::fputs("^C\n", stdout);
                std::fflush(stdout);
                promptShown = false;
                continue;
            }
            if (typed == nullptr) {
                // End of input: the user's own shell prompt starts on a line of its own.
                std::fputs("\n", stdout);
                std::fflush(stdout);
                promptShown = false;
                return LineRead::end;
            }
            // A line that memory cannot hold twice is dropped as a stream's is; one that only
            // the history cannot take is still run.
            try {
                line.assign(typed);
            } catch (const std::bad_alloc&) {
                std::free(typed);
                std::string().swap(line);
                return LineRead::tooLong;
            }
            std::free(typed);
            try {
                remember(line);
            } catch (const std::bad_alloc&) {
                last.clear();
            }
            return LineRead::line;
        }
    }

    bool showsTypedText() const override { return true; }

  private:
    void remember(const std::string& line) {
        if (line.find_first_not_of(" \t") == std::string::npos || line == last) {
            return;
        }
        add_history(line.c_str());
        last = line;
        if (history.is_open()) {
            history << line << '\n';
            history.flush();
        }
    }

    // One line of the file is one entry, as remember writes it.
    void loadHistory(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::string entry;
        while (std::getline(in, entry)) {
            if (!entry.empty()) {
                add_history(entry.c_str());
                last = entry;
            }
        }
    }

    CompletionState completionState;
    std::ofstream history;
    std::string last;
};

}  // namespace

bool lineEditingBuiltIn() {
    return true;
}

std::unique_ptr<LineSource> makeTerminalSource(const DBEngine& engine,
                                               const std::string& historyFile) {
    return std::make_unique<TerminalSource>(engine, historyFile);
}

#else

bool lineEditingBuiltIn() {
    return false;
}

std::unique_ptr<LineSource> makeTerminalSource(const DBEngine& /*engine*/,
                                               const std::string& /*historyFile*/) {
    return nullptr;
}

#endif

bool atTerminal() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}
