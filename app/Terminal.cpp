#include "app/Terminal.h"

#include <unistd.h>

#include <iostream>

#ifdef DBMS_LINE_EDITING

#include <editline/readline.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "app/Completion.h"
#include "app/History.h"
#include "app/Signals.h"
#include "engine/DBEngine.h"
#include "storage/Interrupt.h"

namespace {

// libedit's callbacks are plain functions that carry no pointer of their own (the completion
// function and the generator of its matches, the reading of a key), so what they work with is
// reached through these globals, set while a TerminalSource lives.
struct CompletionState {
    const DBEngine* engine = nullptr;
    std::vector<std::string> pending;  // the matches of the last Tab, handed out one by one
    std::size_t nextPending = 0;
};
CompletionState* completion = nullptr;  // NOLINT(*-avoid-non-const-global-variables)

// What the reading of keys keeps for one line being edited.
//
// libedit 3.1 crashes (a null row of its screen) when a line taller than the screen is typed
// on at its end after it was redrawn: its way of scrolling a line past the screen's bottom
// loses track of its rows. So libedit is told of a screen taller than any line it holds: the
// rows it is told of grow with an upper bound of the line's length (every key adds at most one
// character, a yank at most doubles the line, a completion adds at most its longest match, and
// a line from the history is at most the longest line seen), and it never scrolls. Only the
// picture of a line taller than the real terminal suffers; what is typed arrives whole.
struct EditorState {
    std::size_t longestSeen = 0;  // the longest line of the history or read in this run
    std::size_t bound = 0;        // at least the length of the line being edited
    int columns = 80;
    int realRows = 24;
    int rowsTold = 0;
    bool notUtf8 = false;  // a byte that is not UTF-8 was typed on this line
    int pushedBack = -1;   // a byte read past a broken sequence, the start of the next key
    // The terminal's settings while libedit edits the line, taken at its first key.
    termios editing{};
    bool editingTaken = false;
};
EditorState* editor = nullptr;  // NOLINT(*-avoid-non-const-global-variables)

// Set by the Ctrl-C key binding, when a line is dropped.
bool interrupted = false;  // NOLINT(*-avoid-non-const-global-variables)

constexpr int ctrlC = 3;
constexpr int ctrlY = 0x19;
constexpr int replacementCharacter = 0xFFFD;

void readWindowSize() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        editor->columns = size.ws_col;
        editor->realRows = size.ws_row;
    }
}

// Tells libedit of enough rows for `characters` (and the prompt) on the screen.
void makeRoomFor(std::size_t characters, bool always = false) {
    const std::size_t columns = static_cast<std::size_t>(editor->columns);
    const std::size_t needed = (characters + prompt.size()) / columns + 3;
    if (!always && needed <= static_cast<std::size_t>(editor->rowsTold)) {
        return;
    }
    // Doubled, so that a long paste tells it anew only a few times. libedit keeps two screens
    // of four bytes a character; they are held to 64 MB, which is about eight million
    // characters at 80 columns: a longer line is libedit's alone.
    const std::size_t most = (std::size_t{1} << 26U) / (8 * (columns + 1));
    const std::size_t rows =
        std::max<std::size_t>(static_cast<std::size_t>(editor->realRows),
                              std::min(most, needed <= static_cast<std::size_t>(editor->rowsTold)
                                                 ? static_cast<std::size_t>(editor->rowsTold)
                                                 : 2 * needed));
    if (!always && rows == static_cast<std::size_t>(editor->rowsTold)) {
        return;
    }
    editor->rowsTold = static_cast<int>(rows);
    rl_set_screen_size(editor->rowsTold, editor->columns);
}

// After Ctrl-Z and fg the shell that stopped the process has put its own settings on the
// terminal, which echo keys and hand over whole lines: libedit, which set its own once as the
// line began, would see nothing until Enter. Its settings are put back and the prompt and the
// line drawn again from the start of the row.
void editAgain() {
    if (editor == nullptr || !editor->editingTaken) {
        return;
    }
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &editor->editing);
    std::fputs("\r", stdout);
    std::fflush(stdout);
    rl_forced_update_display();
}

// The next byte of standard input, -1 at its end or once a signal asks the run to end. A
// SIGINT (a Ctrl-C that reached the process as a signal) reads as the Ctrl-C key.
int nextByte() {
    while (true) {
        if (signals::endingSignal() != 0) {
            return -1;
        }
        if (interrupt::requested()) {
            interrupt::clear();
            return ctrlC;
        }
        std::array<pollfd, 2> wait{};
        wait[0].fd = STDIN_FILENO;
        wait[0].events = POLLIN;
        wait[1].fd = signals::wakeDescriptor();
        wait[1].events = POLLIN;
        if (::poll(wait.data(), wait[1].fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if ((wait[1].revents & POLLIN) != 0) {
            signals::drainWakes();
            if (signals::continuedSinceStop()) {
                editAgain();
            }
            continue;
        }
        unsigned char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            return byte;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return -1;
    }
}

bool isContinuation(int byte) {
    return byte >= 0 && (byte & 0xC0) == 0x80;
}

// One character of UTF-8, decoded here rather than by libedit, which drops bytes that are not
// UTF-8 without a word. Such a byte reads as U+FFFD and marks the line, which is then refused.
int readCharacter() {
    int lead = editor->pushedBack;
    editor->pushedBack = -1;
    if (lead < 0) {
        lead = nextByte();
    }
    if (lead < 0x80) {
        return lead;
    }
    int count = 0;
    int code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        code = lead & 0x07;
    } else {
        editor->notUtf8 = true;
        return replacementCharacter;
    }
    for (int i = 0; i < count; ++i) {
        const int next = nextByte();
        if (!isContinuation(next)) {
            editor->pushedBack = next;
            editor->notUtf8 = true;
            return replacementCharacter;
        }
        code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (count == 2 && code < 0x800) || (count == 3 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        editor->notUtf8 = true;
        return replacementCharacter;
    }
    return code;
}

// libedit's reading of one key.
int readKey(FILE* /*stream*/) {
    assert(editor != nullptr);
    if (!editor->editingTaken) {
        editor->editingTaken = ::tcgetattr(STDIN_FILENO, &editor->editing) == 0;
    }
    const int key = readCharacter();
    if (key < 0) {
        return -1;
    }
    editor->bound += key == ctrlY ? editor->bound + 1 : 1;
    makeRoomFor(editor->bound);
    return key;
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
    std::size_t longest = 0;
    for (const std::string& word : completion->pending) {
        longest = std::max(longest, word.size());
    }
    editor->bound += longest + 1;
    makeRoomFor(editor->bound);
    return rl_completion_matches(text, nextCompletion);
}

int dropLine(int /*count*/, int /*key*/) {
    interrupted = true;
    rl_done = 1;
    return 0;
}

// While a line is edited, Ctrl-C is an ordinary key (bound to dropLine) instead of the
// terminal's interrupt, so that it reaches no process: not this one, nor a make that started
// it. A SIGINT that arrives all the same (sent by another program, or after Ctrl-Z and fg gave
// the terminal its own settings back) reads as that key (see nextByte). The terminal's setting
// is back as soon as the line is read, so Ctrl-C still stops a long statement.
class InterruptKeyOff {
  public:
    InterruptKeyOff() {
        active = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (active) {
            termios changed = saved;
            changed.c_cc[VINTR] = _POSIX_VDISABLE;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &changed);
        }
    }
    ~InterruptKeyOff() {
        if (active) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        }
    }
    InterruptKeyOff(const InterruptKeyOff&) = delete;
    InterruptKeyOff& operator=(const InterruptKeyOff&) = delete;

  private:
    termios saved{};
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
        editor = &editorState;
        signals::setLineEditorReads(true);
        rl_readline_name = "dbms";
        // The shell handles every signal itself (app/Signals.h): libedit's handling would send
        // the signal on to the whole process group, the shell's parent included.
        rl_catch_signals = 0;
        rl_getc_function = readKey;
        rl_initialize();
        using_history();
        // Tokens are split at blanks only, and a completed word gets the blank after it. libedit
        // keeps the pointer (and wants it writable), so the characters live as long as the run.
        static char wordBreaks[] = " \t\n";
        rl_basic_word_break_characters = wordBreaks;
        rl_completer_word_break_characters = wordBreaks;
        rl_completion_append_character = ' ';
        rl_attempted_completion_function = complete;
        rl_add_defun("dbms-drop-line", dropLine, ctrlC);
        if (!historyFile.empty() && history.open(historyFile)) {
            const std::vector<std::string> lines = history.lastLines();
            for (const std::string& entry : lines) {
                add_history(entry.c_str());
                editorState.longestSeen = std::max(editorState.longestSeen, entry.size());
                last = entry;
            }
            history.trim(lines);
        }
        readWindowSize();
    }

    ~TerminalSource() override {
        signals::setLineEditorReads(false);
        completion = nullptr;
        editor = nullptr;
    }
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
            char* typed = readOneLine(text);
            promptShown = true;
            if (signals::endingSignal() != 0) {
                // A signal ends the run: what was typed is not run.
                std::free(typed);
                std::fputs("\n", stdout);
                std::fflush(stdout);
                promptShown = false;
                return LineRead::end;
            }
            if (interrupted) {
                // Ctrl-C: the session drops the statement that the line went on, if any.
                std::free(typed);
                std::fputs("^C\n", stdout);
                std::fflush(stdout);
                promptShown = false;
                return LineRead::dropped;
            }
            if (typed != nullptr && editorState.notUtf8) {
                // The line shows U+FFFD where the byte was.
                std::fputs(
                    "dbms: a byte typed is not UTF-8; the line was not run (a file or "
                    "a pipe keeps such bytes as they are)\n",
                    stderr);
                std::free(typed);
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
            editorState.longestSeen = std::max(editorState.longestSeen, line.size());
            return LineRead::line;
        }
    }

    bool showsTypedText() const override { return true; }
    // After Ctrl-D the next read edits a new line.
    bool typedByPerson() const override { return true; }

    // The history holds statements as they run: Up gives back a statement typed over several
    // lines whole, and the history file has it as one line.
    void remember(std::string_view statement) override {
        try {
            addToHistory(statement);
        } catch (const std::bad_alloc&) {
            last.clear();
        }
    }

  private:
    char* readOneLine(const std::string& text) {
        interrupted = false;
        editorState.notUtf8 = false;
        editorState.pushedBack = -1;
        editorState.editingTaken = false;
        // A continue that came while no line was edited changed nothing that libedit keeps.
        static_cast<void>(signals::continuedSinceStop());
        editorState.bound = editorState.longestSeen + 1;
        // Whether the line was waiting before the prompt: a line of a paste after its first.
        pollfd waiting{STDIN_FILENO, POLLIN, 0};
        const bool queued = ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
        batch = queued ? batch + 1 : 0;
        // A resize is applied here, between lines: libedit frees memory it still uses when its
        // screen changes width while it reads a key (a SIGWINCH while a line is typed). The
        // line being typed keeps the width it began with; the rows grow in readKey, at that
        // width, which libedit takes at any time.
        if (signals::windowChanged()) {
            readWindowSize();
        }
        makeRoomFor(editorState.bound, true);
        const InterruptKeyOff interruptKeyOff;
        return readline(text.c_str());
    }

    void addToHistory(std::string_view statement) {
        if (statement.find_first_not_of(" \t") == std::string_view::npos || statement == last) {
            return;
        }
        // A very long statement, and one ended by a line of a long paste after its first ones,
        // is run but not kept: the history stays small enough to read and search at once.
        if (statement.size() > HistoryFile::longestLine || batch >= HistoryFile::pastedLines) {
            return;
        }
        last.assign(statement);
        add_history(last.c_str());
        // A line brought back from the history is as long as the longest statement kept.
        editorState.longestSeen = std::max(editorState.longestSeen, last.size());
        history.append(last);
    }

    CompletionState completionState;
    EditorState editorState;
    HistoryFile history;
    std::string last;
    std::size_t batch = 0;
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
