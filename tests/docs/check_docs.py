#!/usr/bin/env python3
"""Keeps the documentation and the examples in step with the program.

Usage: check_docs.py REPOSITORY_ROOT

It reads README.md, docs/*.md and examples/*.md. A line that is exactly one of

    <!-- input: NAME -->     the next fenced block equals tests/transcripts/NAME.in
    <!-- output: NAME -->    the next fenced block matches the output that NAME expects
    <!-- screen: NAME -->    the next fenced block matches the screen of NAME
    <!-- file: PATH -->      the next fenced block equals the file PATH of the repository
    <!-- error: NAME -->     the next fenced block matches tests/transcripts/NAME.err
    <!-- command: NAME -->   the next fenced block is the one line "dbms ARGUMENTS", the
                             arguments of tests/transcripts/NAME.args, quoted as a shell would

ties the fenced block that follows it (only blank lines may stand between) to a transcript
test or a file. The output a transcript expects is NAME.out, or the one NAME.session stands
for; its screen is what a terminal shows when NAME.in is typed at the prompt: NAME.session
with the start-up display in place of its first line, or NAME.out with each line that the
shell reads put back after its prompt (or NAME.out itself when NAME.args asks for --echo,
which prints those lines already; tests/transcripts/session.py has the details). "Matches"
means equal line for line, byte for byte, except that a line "[...]" in the block stands for
any number of lines left out; a block that does not begin (end) with "[...]" must match from
the first (to the last) line.

Besides the marked blocks, every statement written in the documents must run in some
transcript. A statement is a line of a fenced block, or an inline code span, that has two
tokens or more, the last ending in ";" (on a line holding prompts, only what follows the last
prompt counts). It must equal, leading and trailing blanks aside, a line of some
tests/transcripts/*.in or of a file under some tests/transcripts/*.files/ directory. Fenced
blocks whose info string is "form" show grammar and are skipped, and so are blocks tied by a
file: marker to a file under tests/, since the tests that own such a file run or check it.

The options that the help text lists (tests/transcripts/option_help.out, where it exists)
must be the options of the table of docs/language.md, the rows whose first cell begins with
an option in backquotes, names for names.

The messages of storage/Messages.h must be the messages of the table "Every message" of
docs/language.md, text for text: each backquoted text of a row's first cell is a message, and
texts joined by " / " are the lines of one message.

The hints of storage/Messages.h (its `inline constexpr Hint` entries) must be the hints of
the table "Every hint" of docs/language.md, text for text: each text of a row's first cell in
double backquotes (``like `this` ``, since hints hold backquotes) is a hint, and texts joined
by " / " are the lines of one hint. Such rows are not searched for statements.

Every examples/NAME.txt must be copied, unchanged, into at least one transcript directory
tests/transcripts/example_*.files/, and every file of that name anywhere under a doc_* or
example_* .files/ or .expect/ directory must equal it.
"""

import pathlib
import re
import shlex
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "transcripts"))
import session  # noqa: E402

PROMPT = "Enter DBMS Commands: "
ELISION = "[...]"
MARKER = re.compile(r"^<!-- (input|output|screen|file|error|command): (\S+) -->$")
HELP_OPTION = re.compile(r"^ {2,}((?:-\w, )?--[\w-]+)")
TABLE_OPTION = re.compile(r"^\| (`-[^|]*)\|")
FENCE = re.compile(r"^(```+)(.*)$")
SPAN = re.compile(r"`([^`]+)`")


def lines_of(text):
    parts = text.split("\n")
    if parts and parts[-1] == "":
        parts.pop()
    return parts


def find(segment, actual, start):
    for i in range(start, len(actual) - len(segment) + 1):
        if actual[i : i + len(segment)] == segment:
            return i
    return -1


def matches(block, actual):
    """Line-for-line equality where an ELISION line stands for any run of lines."""
    segments = [[]]
    for line in block:
        if line == ELISION:
            segments.append([])
        else:
            segments[-1].append(line)
    if len(segments) == 1:
        return block == actual
    first, last, middle = segments[0], segments[-1], segments[1:-1]
    if actual[: len(first)] != first:
        return False
    end = len(actual) - len(last)
    if end < len(first) or actual[end:] != last:
        return False
    position = len(first)
    for segment in middle:
        found = find(segment, actual[:end], position)
        if found < 0:
            return False
        position = found + len(segment)
    return True


def statement(text):
    text = text.split(PROMPT.strip())[-1].strip()
    tokens = text.split()
    if len(tokens) >= 2 and tokens[-1].endswith(";"):
        return text
    return None


def parse_markdown(text):
    """Yields (line number, marker or None, info string, block lines) for every fenced block,
    and (line number, None, None, span) for every inline code span outside blocks."""
    problems = []
    items = []
    pending = None
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = FENCE.match(line)
        marker = MARKER.match(line)
        if marker:
            if pending:
                problems.append((pending[0], "marker not followed by a fenced block"))
            pending = (i + 1, marker.group(1), marker.group(2))
        elif fence:
            ticks, info = fence.group(1), fence.group(2).strip()
            body = []
            i += 1
            while i < len(lines) and lines[i] != ticks:
                body.append(lines[i])
                i += 1
            if i == len(lines):
                problems.append((i, "fenced block not closed"))
            items.append((i + 1 - len(body), pending, info, body))
            pending = None
        else:
            if line.startswith("<!--") and re.search(
                r"\b(input|output|screen|file|error|command)\s*:", line
            ):
                problems.append((i + 1, "malformed marker: " + line))
            if line.strip() and pending:
                problems.append((pending[0], "marker not followed by a fenced block"))
                pending = None
            # The rows of Every hint hold texts with slots, in double backquotes: no statements.
            for span in [] if line.startswith("| ``") else SPAN.findall(line):
                items.append((i + 1, None, None, span))
        i += 1
    if pending:
        problems.append((pending[0], "marker not followed by a fenced block"))
    return items, problems


def check(root):
    root = pathlib.Path(root)
    transcripts = root / "tests" / "transcripts"
    problems = []

    known = set()
    for path in sorted(transcripts.glob("*.in")):
        known.update(line.strip() for line in lines_of(path.read_text(errors="replace")))
    for path in sorted(transcripts.glob("*.files/**/*")):
        if path.is_file():
            known.update(line.strip() for line in lines_of(path.read_text(errors="replace")))

    documents = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    documents += sorted((root / "examples").glob("*.md"))
    for document in documents:
        if not document.is_file():
            problems.append(f"{document.relative_to(root)}: missing")
            continue
        name = document.relative_to(root)
        items, found = parse_markdown(document.read_text())
        problems += [f"{name}:{line}: {what}" for line, what in found]
        for line, marker, info, body in items:
            tested_file = False
            if marker:
                _, kind, target = marker
                problem = check_block(root, transcripts, kind, target, body)
                if problem:
                    problems.append(f"{name}:{line}: {kind} {target}: {problem}")
                tested_file = kind == "file" and target.startswith("tests/")
            texts = [body] if info is None else ([] if info == "form" or tested_file else body)
            for text in texts:
                wanted = statement(text)
                if wanted and wanted not in known:
                    problems.append(f"{name}:{line}: statement runs in no transcript: {wanted}")

    problems += check_options(root, transcripts)
    problems += check_messages(root)
    problems += check_hints(root)

    for example in sorted((root / "examples").glob("*.txt")):
        content = example.read_bytes()
        copies = [p for p in transcripts.glob("example_*.files/**/" + example.name) if p.is_file()]
        if not copies:
            problems.append(f"examples/{example.name}: no example_*.files/ copy replays it")
        for pattern in ("doc_*.files", "doc_*.expect", "example_*.files", "example_*.expect"):
            for path in transcripts.glob(pattern + "/**/" + example.name):
                if path.is_file() and path.read_bytes() != content:
                    problems.append(f"{path.relative_to(root)} differs from examples/{example.name}")
    return problems


def option_names(text):
    """The option names in a piece of text, as a tuple: "-k, --keep-going" gives both."""
    return tuple(re.findall(r"(?<![\w-])(--?[\w][\w-]*)", text))


def check_options(root, transcripts):
    help_path = transcripts / "option_help.out"
    reference = root / "docs" / "language.md"
    if not help_path.is_file() or not reference.is_file():
        return []
    listed = set()
    for line in lines_of(help_path.read_text()):
        found = HELP_OPTION.match(line)
        if found:
            listed.add(option_names(found.group(1)))
    documented = set()
    for line in lines_of(reference.read_text()):
        found = TABLE_OPTION.match(line)
        if found:
            documented.add(option_names(found.group(1).replace("`", " ")))
    problems = []
    for names in sorted(listed - documented):
        problems.append(f"docs/language.md: the options table lacks {', '.join(names)} of --help")
    for names in sorted(documented - listed):
        problems.append(f"docs/language.md: the options table has {', '.join(names)}, not in --help")
    return problems


MESSAGE = re.compile(r'inline constexpr Message (\w+)\{((?:\s*"(?:[^"\\]|\\.)*")+)')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def code_messages(text):
    """The texts of the messages of Messages.h, by name, adjacent literals joined."""
    found = {}
    for match in MESSAGE.finditer(text):
        parts = LITERAL.findall(match.group(2))
        found[match.group(1)] = "".join(parts).replace("\\n", "\n").replace('\\"', '"')
    return found


def table_texts(text, heading, row_start, cell_of, spans):
    """The texts of the first cells of a table's rows under `heading`: one per span that `spans`
    finds in the cell (which `cell_of` takes out of a row beginning with `row_start`), where
    texts joined by " / " are the lines of one text."""
    texts = []
    inside = False
    for line in lines_of(text):
        if line.startswith("## "):
            inside = line == heading
            continue
        if not inside or not line.startswith(row_start):
            continue
        joined = False
        for span, separator in spans.findall(cell_of(line)):
            if separator:
                joined = True
            elif joined and texts:
                texts[-1] += "\n" + span
                joined = False
            else:
                texts.append(span)
    return texts


SINGLE_SPAN = re.compile(r"`([^`]+)`|( / )")


def documented_messages(text):
    """The messages of the table "Every message": one per backquoted text of a row's first
    cell, where texts joined by " / " are the lines of one message."""
    return table_texts(text, "## Every message", "| `", lambda line: line.split("|")[1],
                       SINGLE_SPAN)


def check_messages(root):
    header = root / "storage" / "Messages.h"
    reference = root / "docs" / "language.md"
    if not header.is_file() or not reference.is_file():
        return []
    in_code = code_messages(header.read_text())
    in_docs = documented_messages(reference.read_text())
    problems = []
    if not in_code:
        problems.append("storage/Messages.h: no message found")
    for name, text in sorted(in_code.items()):
        if text not in in_docs:
            problems.append(f"docs/language.md: Every message lacks {name}: {text!r}")
    for text in in_docs:
        if text not in in_code.values():
            problems.append(f"storage/Messages.h: no message {text!r} of docs/language.md")
    return problems


HINT = re.compile(r'inline constexpr Hint (\w+)\{((?:\s*"(?:[^"\\]|\\.)*")+)')
DOUBLE_SPAN = re.compile(r"``\s?(.+?)\s?``|( / )")


def documented_hints(text):
    """The hints of the table "Every hint": one per double-backquoted text of a row's first
    cell, where texts joined by " / " are the lines of one hint."""
    return table_texts(text, "## Every hint", "| ``", lambda line: line[1:].split(" | ")[0],
                       DOUBLE_SPAN)


def check_hints(root):
    header = root / "storage" / "Messages.h"
    reference = root / "docs" / "language.md"
    if not header.is_file() or not reference.is_file():
        return []
    in_code = {}
    for match in HINT.finditer(header.read_text()):
        parts = LITERAL.findall(match.group(2))
        in_code[match.group(1)] = (
            "".join(parts).replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")
        )
    in_docs = documented_hints(reference.read_text())
    problems = []
    for name, text in sorted(in_code.items()):
        if text not in in_docs:
            problems.append(f"docs/language.md: Every hint lacks {name}: {text!r}")
    for text in in_docs:
        if text not in in_code.values():
            problems.append(f"storage/Messages.h: no hint {text!r} of docs/language.md")
    return problems


def asks_for_echo(args):
    return any(a == "--echo" or (re.match(r"^-[a-z]+$", a) and "e" in a) for a in args)


def check_block(root, transcripts, kind, target, body):
    if kind == "file":
        path = root / target
        if not path.is_file():
            return "no such file"
        return None if lines_of(path.read_text()) == body else "block differs from the file"
    base = transcripts / target
    args_path = base.with_suffix(".args")
    args = lines_of(args_path.read_text()) if args_path.is_file() else []
    if kind == "command":
        if not base.with_suffix(".in").is_file():
            return "no such transcript"
        wanted = " ".join(["dbms"] + [shlex.quote(a) for a in args])
        return None if body == [wanted] else f"block is not the one line: {wanted}"
    if kind == "error":
        err_path = base.with_suffix(".err")
        if not err_path.is_file():
            return f"no {target}.err"
        return None if matches(body, lines_of(err_path.read_text())) else f"block does not match {target}.err"
    try:
        stdin, stdout, screen, _ = session.load(base)
    except session.SessionError as error:
        return str(error)
    if kind == "input":
        return None if lines_of(decoded(stdin)) == body else f"block differs from {target}.in"
    if kind == "screen":
        if asks_for_echo(args):
            screen = stdout
        else:
            screen = session.full_screen(screen, session.startup_display(transcripts))
    actual = lines_of(decoded(stdout if kind == "output" else screen))
    return None if matches(body, actual) else f"block does not match the {kind} of {target}"


def decoded(data):
    return data.decode("utf-8", errors="surrogateescape")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
