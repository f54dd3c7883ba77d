#!/usr/bin/env python3
"""Transcript cases written as sessions: the screen of a run rather than its bare output.

A case NAME is NAME.in, the standard input, and one of
    NAME.session  the screen: standard output with what was typed shown after each prompt
    NAME.out      the standard output itself, for a case a session cannot show faithfully

The screen of a run is its standard output with, right after each prompt
"Enter DBMS Commands: " that the shell answered by reading a line, the bytes it read: the next
line of NAME.in with its line end (the last line of NAME.in may have none). A prompt answered
by the end of input has nothing typed after it; after a run that ends early (EXIT, an error)
the lines never read are not shown. A session that begins with the line

    [start-up display]

has, in place of that line, the file startup.display of the same directory: the product of
the demonstration relations that the shell prints before its first prompt. Everything else is
byte for byte what the shell prints, blanks at line ends, carriage returns, bytes that are
not text and a last line without a line end included.

So the output a session expects is the start-up display, then the session without its first
line and without the typed bytes after each prompt. Those bytes must be exactly the lines of
NAME.in, in order, so a session cannot show a statement that was not run.

Usage (the transcript runner uses the first):
    session.py compare CASE ACTUAL   exit 0 when the file ACTUAL is the output CASE expects;
                                     otherwise show how they differ, as sessions, and exit 1
    session.py expected CASE         write the output CASE expects to standard output
    session.py screen CASE           write the screen of CASE (start-up display included)
CASE is the path of a case without a suffix, e.g. tests/transcripts/exit_plain; the last two
also take the name of a case of this directory, e.g. exit_plain.
"""

import difflib
import pathlib
import sys

PROMPT = b"Enter DBMS Commands: "
MARKER = b"[start-up display]\n"
STARTUP = "startup.display"
DIFF_LINES = 200


class SessionError(Exception):
    """A case whose files do not agree with each other."""


def startup_display(directory):
    """The start-up display shared by the cases of directory, or None without the file."""
    path = pathlib.Path(directory) / STARTUP
    return path.read_bytes() if path.is_file() else None


def typed_lines(stdin):
    """The pieces of stdin that the shell reads one at a time: each line with its "\\n" (a
    carriage return stays part of its line, as the shell reads it)."""
    pieces = stdin.split(b"\n")
    lines = [piece + b"\n" for piece in pieces[:-1]]
    if pieces[-1]:
        lines.append(pieces[-1])
    return lines


def screen_of(stdout, stdin):
    """stdout with the typed lines of stdin put back, one after each prompt in turn."""
    typed = typed_lines(stdin)
    parts = []
    position = 0
    read = 0
    while (found := stdout.find(PROMPT, position)) >= 0:
        end = found + len(PROMPT)
        parts.append(stdout[position:end])
        if read < len(typed):
            parts.append(typed[read])
            read += 1
        position = end
    parts.append(stdout[position:])
    return b"".join(parts)


def session_of(stdout, stdin, startup):
    """The session of a run: its screen, with the marker line in place of the start-up
    display when the output begins with that."""
    if startup and stdout.startswith(startup):
        return MARKER + screen_of(stdout[len(startup) :], stdin)
    return screen_of(stdout, stdin)


def full_screen(session, startup):
    """What the terminal shows: the session with the start-up display in place of its marker."""
    if startup is not None and session.startswith(MARKER):
        return startup + session[len(MARKER) :]
    return session


def stdout_of(session, stdin, startup):
    """The standard output that a session stands for. SessionError when the session shows
    typed text other than the lines of stdin, or has the marker and there is no start-up
    display."""
    offset = 0
    head = b""
    if session.startswith(MARKER):
        if startup is None:
            raise SessionError(f"line 1 stands for {STARTUP}, which is missing")
        head, offset = startup, len(MARKER)
    typed = typed_lines(stdin)
    parts = [head]
    position = offset
    read = 0
    while (found := session.find(PROMPT, position)) >= 0:
        end = found + len(PROMPT)
        parts.append(session[position:end])
        position = end
        if read == len(typed):
            continue
        line = typed[read]
        if not session.startswith(line, end):
            shown = visible(session[end:].split(b"\n", 1)[0])
            wanted = visible(line.removesuffix(b"\n"))
            at = session.count(b"\n", 0, end) + 1
            raise SessionError(
                f"line {at}: after the prompt it shows {shown!r}, but line {read + 1} of the "
                f"input is {wanted!r}"
                + ("" if line.endswith(b"\n") else " (with no line end)")
            )
        position = end + len(line)
        read += 1
    parts.append(session[position:])
    return b"".join(parts)


def alignment_problem(stdout, stdin, startup):
    """Why the prompts of stdout cannot be the reads of the lines of stdin, or None.

    The shell prints nothing after the prompt that meets the end of input, so that prompt ends
    the output, and it prints no prompt once it has met the end of input."""
    if startup and stdout.startswith(startup):
        stdout = stdout[len(startup) :]
    lines = len(typed_lines(stdin))
    prompts = stdout.count(PROMPT)
    if prompts > lines + 1:
        return f"{prompts} prompts for {lines} lines of input"
    if prompts == lines + 1 and not stdout.endswith(PROMPT):
        return "the output goes on after the prompt that met the end of input"
    return None


def visible(data):
    """data as text in which nothing differs unseen: a carriage return is ^M, another control
    byte ^X, and a byte that is not UTF-8 \\xNN."""
    out = []
    for ch in data.decode("utf-8", errors="backslashreplace"):
        code = ord(ch)
        if (code < 32 and ch != "\t") or code == 127:
            out.append("^" + chr(code ^ 64))
        else:
            out.append(ch)
    return "".join(out)


def diff(expected, actual, expected_name, actual_name):
    """A unified diff of two sessions, at most DIFF_LINES lines; changed lines end in "$" so
    that blanks at their ends show."""

    def lines(data):
        result = [visible(piece) for piece in data.split(b"\n")]
        if result[-1] == "":
            result.pop()
        else:
            result[-1] += "[no line end]"
        return result

    text = []
    for line in difflib.unified_diff(
        lines(expected), lines(actual), expected_name, actual_name, lineterm=""
    ):
        if line[:1] in "-+" and not line.startswith(("--- ", "+++ ")):
            line += "$"
        text.append(line)
    if len(text) > DIFF_LINES:
        text = text[:DIFF_LINES] + [f"[{len(text) - DIFF_LINES} more lines of diff]"]
    return "\n".join(text)


def case_path(argument):
    """The case an argument names: a path with or without a suffix, or a bare case name of
    this directory."""
    path = pathlib.Path(argument)
    if path.suffix in (".in", ".out", ".session", ".code", ".args", ".ls"):
        path = path.with_suffix("")
    if len(path.parts) == 1 and not path.with_name(path.name + ".in").exists():
        path = pathlib.Path(__file__).resolve().parent / path
    return path


def load(case):
    """(stdin, expected stdout, its session, the file it came from) of CASE, a path without
    suffix."""
    case = pathlib.Path(case)
    stdin_path = case.with_name(case.name + ".in")
    if not stdin_path.is_file():
        raise SessionError(f"no {stdin_path.name}")
    stdin = stdin_path.read_bytes()
    session_path = case.with_name(case.name + ".session")
    out_path = case.with_name(case.name + ".out")
    startup = startup_display(case.parent)
    if session_path.is_file() and out_path.is_file():
        raise SessionError(f"both {session_path.name} and {out_path.name}; keep one")
    if session_path.is_file():
        session = session_path.read_bytes()
        try:
            stdout = stdout_of(session, stdin, startup)
        except SessionError as error:
            raise SessionError(f"{session_path.name}: {error}") from None
        return stdin, stdout, session, session_path
    if out_path.is_file():
        stdout = out_path.read_bytes()
        return stdin, stdout, session_of(stdout, stdin, startup), out_path
    raise SessionError(f"neither {session_path.name} nor {out_path.name}")


def compare(case, actual_path):
    actual = pathlib.Path(actual_path).read_bytes()
    try:
        stdin, expected, session, source = load(case)
    except SessionError as error:
        print(f"transcript {pathlib.Path(case).name}: {error}")
        return 1
    if actual == expected:
        return 0
    print(f"standard output differs from {source.name}; as sessions (prompt, typed line, what")
    print("the shell printed), with ^M for a carriage return and $ at the end of changed lines:")
    actual_session = session_of(actual, stdin, startup_display(source.parent))
    print(diff(session, actual_session, source.name, "actual"))
    return 1


def main(argv):
    if len(argv) == 4 and argv[1] == "compare":
        return compare(argv[2], argv[3])
    if len(argv) == 3 and argv[1] in ("expected", "screen"):
        try:
            _, stdout, session, source = load(case_path(argv[2]))
        except SessionError as error:
            print(error, file=sys.stderr)
            return 1
        screen = full_screen(session, startup_display(source.parent))
        sys.stdout.buffer.write(stdout if argv[1] == "expected" else screen)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
