"""What the report shows: the words of a reason (what ended a run, exit statuses), texts made
visible (escapes, quotes), the progress line, the table, the class summary, the CSV's cells and
results.json."""

import collections
import re
import signal
import sys
import threading
import time

from .common import COLUMNS, CSV_COLUMNS, PROMPT, QUOTE_LIMIT


def layers_text(options):
    """The report's line on how the runs were confined."""
    layers = ["private copies without symbolic or hard links or special files"]
    if options.confine:
        layers.append("dbms --confine")
    limited = ["time", "memory" if options.memory_bytes else None, "CPU time", "file size"]
    if not options.bwrap:
        limited.append("processes")
    layers.append("limits on " + ", ".join(x for x in limited if x))
    if options.bwrap:
        layers.append("bubblewrap without network")
    else:
        layers.append("no bubblewrap" + (f" ({options.bwrap_problem})" if options.bwrap_problem else ""))
    return "confinement: " + "; ".join(layers) + "\n"


def quote(data, limit=QUOTE_LIMIT, focus=0):
    """Bytes as a short, visible, one-line text in double quotes (see visible; a double
    quote inside is written \\"); a long text is cut, keeping the bytes from a little before
    `focus` on."""
    if data is None:
        return "null"
    lead = ""
    if focus > limit - 25:
        start = focus - 20
        while start > 0 and 0x80 <= data[start] <= 0xBF:
            start -= 1
        data, lead = data[start:], "..."
    text = lead + visible(data.decode("utf-8", "surrogateescape"), '"')
    if len(text) > limit:
        text = text[: limit - 3] + "..."
    return '"' + text + '"'


def tuple_text(values):
    return "(" + ", ".join(quote(v, 30) for v in values) + ")"


def attributes_text(attributes):
    parts = []
    for name, kind, key in attributes:
        text = shown(name) + " " + shown(kind)
        if key:
            text += " key"
        parts.append(text)
    return "(" + ", ".join(parts) + ")"


SIGNAL_NAMES = {s.value: s.name for s in signal.Signals}


def exit_text(run):
    if run.timed_out or run.returncode is None:
        return ""
    if run.returncode < 0:
        return SIGNAL_NAMES.get(-run.returncode, f"signal {-run.returncode}")
    return str(run.returncode)


def last_output_line(run):
    for line in reversed(run.stdout.split(b"\n")):
        if line.strip():
            return line
    return b""


KEEP_GOING = b"Without --keep-going the run would have ended here; the statement was undone."


def forgiven_line(run):
    """Under --forgive: the typed line of the first statement that would have ended the run,
    and where the notice after its message starts, or (None, None)."""
    found = run.stdout.find(KEEP_GOING)
    if found < 0:
        return None, None
    return run.line_of_offset(found), found


# Every message that ends a run (those of the table "Every message" of docs/language.md whose
# statement ends the run), with what it means in a student's terms; N stands for a number.
ENDING_MESSAGES = {
    b"Not a valid command or query.": "a line that is neither a statement nor a query",
    b"Incorrect type matching. Tried to insert string.": "a quoted value for an INTEGER attribute",
    b"Incorrect type matching. Tried to insert integer.":
        "an unquoted value for an attribute that is not INTEGER",
    b"Too many values trying to be inserted. Only insert N values.":
        "another number of values than the relation has attributes",
    b"Attribute type is not an INTEGER.":
        "an ordering comparison (<, >, <=, >=) with an attribute that is not INTEGER",
    b"Projection syntax incorrect.": "project without ( and its attributes after it",
    b"Rename syntax incorrect.": "rename without ( and its new names after it",
    b"FAILURE TO RENAME: number of attributes do not match.":
        "rename with another number of names than the relation has attributes",
}
ENDING_PATTERNS = [
    (re.compile(rb" (\d+) ".join(re.escape(part) for part in text.split(b" N "))), text)
    for text in ENDING_MESSAGES
]
KEYWORDS = (b"INSERT", b"CREATE", b"DELETE", b"UPDATE", b"SHOW", b"EXIT", b"OPEN", b"SAVE",
            b"CLOSE")
TYPE_LIST = b"The values should be: "
# What the report calls the invisible characters students meet most.
INVISIBLE_NAMES = {
    "\ufeff": "a byte-order mark",
    "\u00a0": "a non-breaking space",
    "\u200b": "a zero-width space",
    "\u200e": "a left-to-right mark",
    "\u200f": "a right-to-left mark",
    "\r": "a carriage return",
}


def ending_message(run, number, end):
    """The message that ended the statement of typed line `number` (the last one printed for
    it before `end`), as (its text in ENDING_MESSAGES, the match, what follows it), or None."""
    if not 1 <= number <= len(run.prompts):
        return None
    start = run.prompts[number - 1] + len(PROMPT)
    segment = run.stdout[start:end]
    found = None
    for pattern, text in ENDING_PATTERNS:
        for match in pattern.finditer(segment):
            if found is None or match.start() > found[1].start():
                found = (text, match)
    if found is None:
        return None
    text, match = found
    return text, match, segment[match.end() :]


def statement_head(words):
    """What a statement is in a few words: INSERT INTO Pets, UPDATE Pets, S <- ..., SHOW."""
    if words[:1] == [b"INSERT"] and len(words) > 2:
        return shown(b" ".join(words[:3]))
    if words[:1] == [b"UPDATE"] and len(words) > 1:
        return shown(b" ".join(words[:2]))
    if len(words) > 1 and words[1] == b"<-":
        return shown(words[0]) + " <- ..."
    return shown(words[0]) if words else "the line"


def not_a_statement(line):
    """Why a line is neither a statement nor a query, as far as the line tells."""
    # Split at blanks as dbms splits, not at a non-breaking space.
    words = [w.decode("utf-8", "surrogateescape") for w in line.split()]
    invisible = [ch for ch in dict.fromkeys("".join(words[:2])) if not ch.isprintable()]
    if invisible:
        names = ", ".join(
            visible(ch) + (f" ({INVISIBLE_NAMES[ch]})" if ch in INVISIBLE_NAMES else "")
            for ch in invisible
        )
        return f"an invisible {names} in the line's first words"
    first = words[0].encode("utf-8", "surrogateescape") if words else b""
    if first.upper() in KEYWORDS:
        return f"the keyword {shown(first)}, not written {shown(first.upper())},"
    return None


def insert_values(words):
    """The values of INSERT INTO NAME VALUES FROM ( ... ) as dbms reads them, one token per
    attribute, commas left out; None for another form."""
    if words[3:6] != [b"VALUES", b"FROM", b"("]:
        return None
    values = [w for w in words[6:] if w != b","]
    if values[-1:] == [b";"]:
        values.pop()
    return values


def attribute_names(session, number, relation):
    """The attribute names of the last CREATE TABLE of `relation` before line `number`."""
    names = None
    for earlier in session.lines[: number - 1]:
        e = earlier.split()
        if e[:3] == [b"CREATE", b"TABLE", relation] and b"(" in e:
            inside = e[e.index(b"(") + 1 :]
            inside = inside[: inside.index(b")")] if b")" in inside else inside
            names = [w for w in inside if w != b","][0::2]
    return names or []


def insert_detail(session, number, words, text, after):
    """For an INSERT that ended a run by a value of the wrong kind: the value and its
    attribute, from the type list dbms printed after its message; or the number of values
    where the values ran out."""
    values = insert_values(words)
    if values is None:
        return None, None
    types = after.lstrip(b"\n").split(b"\n")
    if types and types[0].startswith(TYPE_LIST):
        types[0] = types[0][len(TYPE_LIST) :]
    types = [t for t in types if t and t != PROMPT]
    names = attribute_names(session, number, words[2])
    if values[-1:] == [b")"]:
        values.pop()
    count = len(values)
    if text.startswith(b"Too many"):
        return None, f"{count} value{'s' if count != 1 else ''}"
    for index, kind in enumerate(types):
        if index >= len(values):
            return (f"{count} value{'s' if count != 1 else ''} for {len(types)} attributes",
                    None)
        value = values[index]
        if (kind == b"INTEGER") == value.startswith(b'"'):
            name = shown(names[index]) if index < len(names) else f"attribute {index + 1}"
            return None, f"{shown(value)} for {name} ({shown(kind)})"
    return None, None


def ordering_detail(words):
    """The ordering comparison of a line, when it has one only."""
    found = [
        b" ".join(words[i - 1 : i + 2])
        for i in range(1, len(words) - 1)
        if words[i] in (b"<", b">", b"<=", b">=")
    ]
    return shown(found[0]) if len(found) == 1 else None


def ended_text(session, number, run, end, verb):
    """The reason a statement ended the run (verb "ended the run"), or would have under
    --forgive: the line, what its statement is and what in it ended the run, read from the
    message dbms printed for it; a message not known is quoted as it is."""
    found = ending_message(run, number, end)
    line = session.statement(number) or b""
    words = line.split()
    if found is None:
        message = run.stdout[:end].rstrip(b"\n").rsplit(b"\n", 1)[-1]
        text = f"line {number} {verb}: {quote(message)}"
        if any(not ch.isprintable() for ch in line.decode("utf-8", "surrogateescape")):
            text += f"; the line typed was {quote(line)}"
        return text
    text, match, after = found
    reason, detail = ENDING_MESSAGES[text], None
    what = statement_head(words)
    if text == b"Not a valid command or query.":
        what = quote(line)
        why = not_a_statement(line)
        if why is not None:
            reason = why
    elif text.startswith(b"Incorrect type matching.") or text.startswith(b"Too many"):
        instead, detail = insert_detail(session, number, words, text, after)
        if text.startswith(b"Too many"):
            allowed = int(match[1])
            detail = f"{detail} for {allowed} attribute{'s' if allowed != 1 else ''}"
        reason = instead or reason
    elif text == b"Attribute type is not an INTEGER.":
        detail = ordering_detail(words)
    return f"line {number}: {what}: {reason} {verb}" + (f": {detail}" if detail else "")


def decode(line):
    return line.decode("utf-8", "backslashreplace")


def shown(data):
    """Bytes from a run or a session as the report shows them (see visible)."""
    return visible(data.decode("utf-8", "surrogateescape"))


ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t", "\\": "\\\\"}


def visible_character(ch):
    """One character as the report shows it: itself when it can be seen, else an escape."""
    if ch in ESCAPES:
        return ESCAPES[ch]
    code = ord(ch)
    if 0xDC80 <= code <= 0xDCFF:
        # A byte that is not UTF-8, kept by surrogateescape.
        return f"\\x{code - 0xDC00:02x}"
    if ch == " " or ch.isprintable():
        return ch
    # Control and format characters (a zero-width space, a right-to-left mark, a byte-order
    # mark), blanks other than the space (a non-breaking space) and line separators.
    if code < 0x20 or code == 0x7F:
        return f"\\x{code:02x}"
    if code <= 0xFFFF:
        return f"\\u{code:04x}"
    return f"\\U{code:08x}"


def visible(text, also=""):
    """A text from a run or a session (a diff line, a value, a typed line, a name) with what
    would not be seen made visible, so that a line never looks like another it differs from:
    a line end, carriage return and tab as \\n, \\r, \\t, other control characters as
    \\xNN, a byte that is not UTF-8 (decoded by surrogateescape) as \\xNN, format characters
    and blanks other than the space (\\ufeff, \\u200b, \\u00a0) as \\uXXXX, and a backslash
    as \\\\, so that no text can pass for an escape. The characters of `also` get a backslash
    before them."""
    if text.isprintable() and "\\" not in text and not any(c in text for c in also):
        return text
    return "".join(
        "\\" + ch if ch in also else visible_character(ch) for ch in text
    )


CURLY_QUOTES = "\u201c\u201d\u2018\u2019"


def curly_quotes_named(text):
    """A reason with the curly quotes it holds named: they look like quotes, but dbms reads
    them as letters of a word, so a value typed with them is not quoted."""
    found = [q for q in CURLY_QUOTES if q in text]
    if not found:
        return text
    listed = ", ".join(found[:-1]) + " and " + found[-1] if len(found) > 1 else found[0]
    what = "are curly quotes" if len(found) > 1 else "is a curly quote"
    return f'{text} ({listed} {what}, which dbms reads as a letter; it quotes with ")'


class Progress:
    def __init__(self, total, quiet):
        self.total = total
        self.done = 0
        self.quiet = quiet
        self.live = sys.stderr.isatty()
        self.started = time.monotonic()
        self.lock = threading.Lock()

    def step(self):
        with self.lock:
            self.done += 1
            if self.quiet:
                return
            text = f"dbms-grade: {self.done}/{self.total} submissions run"
            if self.live:
                sys.stderr.write("\r" + text + "\033[K")
                sys.stderr.flush()
            elif self.done == self.total:
                sys.stderr.write(text)

    def finish(self):
        if self.quiet:
            return
        seconds = time.monotonic() - self.started
        sys.stderr.write(f" in {seconds:.1f} s\n")
        sys.stderr.flush()


def table(rows):
    shown = []
    for row in rows:
        row = dict(row)
        if row["left_out"]:
            row["first_difference"] = (
                row["first_difference"] + "  " if row["first_difference"] else ""
            ) + f"(left out: {row['left_out']})"
        shown.append(row)
    for row in shown:
        row["score"] = f"{row['score']}/{row['max']}"
    widths = [max(len(c), *(len(r[c]) for r in shown)) for c in COLUMNS[:-1]]
    lines = []
    for values in [dict(zip(COLUMNS, COLUMNS))] + shown:
        cells = [values[c].ljust(w) for c, w in zip(COLUMNS[:-1], widths)]
        lines.append("  ".join(cells + [values[COLUMNS[-1]]]).rstrip())
    return "\n".join(lines) + "\n"


def spreadsheet_safe(text):
    """A CSV cell that a spreadsheet cannot take for a formula."""
    if text and text[0] in "=+-@\t\r":
        return "'" + text
    return text


def number_text(value):
    return f"{value:g}"


def failed_row(session, options, reason):
    row = {c: "" for c in CSV_COLUMNS}
    row.update(submission=session.name, status="bad-submission", score="0",
               max=number_text(options.max_score), first_difference=reason)
    for label, _, _ in options.questions:
        row["q:" + label] = "0"
    row["details"] = [None] * len(options.questions)
    return row


def summary(rows, options):
    """The class summary: per question, how many got it and the commonest first difference."""
    lines = [("question", "weight", "got it", "what it is; the commonest first difference")]
    for index, (label, weight, described) in enumerate(options.questions):
        got = sum(1 for r in rows if r["q:" + label] == number_text(weight) and weight > 0)
        if weight == 0:
            got = sum(1 for r in rows if r["details"][index] is None and r["status"] == "ok")
        misses = collections.Counter(
            re.sub(r", shown at line \d+", "", r["details"][index])
            for r in rows
            if r["details"][index]
        )
        text = described
        if misses:
            common, count = misses.most_common(1)[0]
            if common.startswith(described):
                common = common[len(described) :].lstrip(",: ")
            text += f"; {common} ({count})"
        lines.append((label, number_text(weight), f"{got}/{len(rows)}", text))
    widths = [max(len(line[c]) for line in lines) for c in range(3)]
    return "".join(
        "  ".join(line[c].ljust(widths[c]) for c in range(3)) + "  " + line[3] + "\n"
        for line in lines
    )


def results_json(rows, options):
    """Every submission's result in the form of an autograding platform's results.json."""
    submissions = []
    for row in rows:
        tests = []
        for index, (label, weight, described) in enumerate(options.questions):
            detail = row["details"][index]
            tests.append(
                {
                    "name": f"{label}: {described}",
                    "score": float(row["q:" + label]),
                    "max_score": weight,
                    "output": detail or ("" if row["q:" + label] != "0" else row["status"]),
                }
            )
        submissions.append(
            {
                "submission": row["submission"],
                "status": row["status"],
                "score": float(row["score"]),
                "max_score": options.max_score,
                "output": row["first_difference"],
                "tests": tests,
            }
        )
    return {"max_score": options.max_score, "mode": options.mode_text, "submissions": submissions}


def submission_results(row, options):
    """One submission's results.json for an autograding platform: per question a test with
    its score, seen at once, and one with its first difference and the expected tuples, seen
    after the due date (worth nothing, so that the scores add up)."""
    tests = []
    for index, (label, weight, described) in enumerate(options.questions):
        earned = float(row["q:" + label])
        detail = row["details"][index]
        credited = "credited" if detail is None and earned == weight else "not credited"
        tests.append({
            "name": f"{label}: {described}",
            "score": earned,
            "max_score": weight,
            "output": f"{number_text(earned)}/{number_text(weight)}: {credited}",
            "visibility": "visible",
        })
        shown = [f"first difference: {detail}"] if detail else []
        if options.expected_texts[index]:
            shown += ["expected:", options.expected_texts[index]]
        tests.append({
            "name": f"{label}: expected",
            "score": 0.0,
            "max_score": 0.0,
            "output": "\n".join(shown) or "as expected",
            "visibility": "after_due_date",
        })
    output = [f"status: {row['status']}", f"score: {row['score']}/{row['max']}"]
    if row["ended_at_line"]:
        output.append(f"the run ended at line {row['ended_at_line']}")
    if row["exit_status"] and row["exit_status"] != "0":
        output.append(f"exit status: {row['exit_status']}")
    if row["left_out"]:
        output.append(f"left out of the copy: {row['left_out']}")
    return {
        "score": float(row["score"]),
        "max_score": options.max_score,
        "output": "\n".join(output),
        "tests": tests,
    }
