"""Comparing a run with the reference's: relations from displays and from the dump, the three
modes, the grade of a submission, its row, and the diffs written for it."""

import collections
import difflib
import re

from .common import DIFF_BYTES, DIFF_LINES, LONG_LINE, PROMPT, SHORT_LINE
from .reporting import (
    attributes_text, curly_quotes_named, decode, ended_text, exit_text, forgiven_line,
    last_output_line, number_text, quote, shown, tuple_text,
)
from .running import Run


class Shown:
    """One relation as compared: attributes (name, type, key or None) and tuples."""

    def __init__(self, name, attributes, tuples, line=0, output_line=0):
        self.name = name
        self.attributes = attributes
        self.tuples = tuples
        self.line = line  # typed line that displayed it
        self.output_line = output_line  # index of its first output line

    def same(self, other, how):
        return describe_difference(self, other, how) is None


def line_at(data, position):
    """The line that starts at `position`, and where the next one starts (None after the
    last line)."""
    end = data.find(b"\n", position)
    if end < 0:
        return data[position:], None
    return data[position:end], end + 1


class Displays:
    """The relations an output displays, in order (the start-up product included), found as
    they are asked for, so that a long output is read only as far as the grading needs. A
    display is 26 hyphens (which may close a line that a message without line end began), the
    name, then per attribute 13 hyphens, name, type, an empty line, the cells and 13 hyphens,
    and 26 hyphens again."""

    def __init__(self, run):
        self.run = run
        self.found = []
        self.position = 0
        self.counted = 0
        self.lines_before = 0
        self.ended = False

    def get(self, index):
        """Display `index` (from 0), or None when the output has fewer."""
        while len(self.found) <= index and not self.ended:
            self._find_next()
        return self.found[index] if index < len(self.found) else None

    def starting_at(self, index):
        """(index, display) of every display from `index` on."""
        while (shown := self.get(index)) is not None:
            yield index, shown
            index += 1

    def _find_next(self):
        out = self.run.stdout
        while True:
            start = out.find(LONG_LINE + b"\n", self.position)
            if start < 0:
                self.ended = True
                return
            parsed = parse_display(out, start + len(LONG_LINE) + 1)
            if parsed is None:
                self.position = start + 1
                continue
            shown, self.position = parsed
            line_start = out.rfind(b"\n", 0, start) + 1
            self.lines_before += out.count(b"\n", self.counted, line_start)
            self.counted = line_start
            shown.output_line = self.lines_before
            shown.line = self.run.line_of_offset(start)
            self.found.append(shown)
            return


def displays_of(run):
    """Every relation the output displays, in order."""
    return [shown for _, shown in Displays(run).starting_at(0)]


def full_line_at_or_after(out, line, position):
    """Where the first line equal to `line` starts at or after `position` (a line start), or
    -1."""
    if out.startswith(line, position) and (
        position + len(line) == len(out) or out[position + len(line)] == 10
    ):
        return position
    at = position
    while True:
        at = out.find(b"\n" + line, at)
        if at < 0:
            return -1
        end = at + 1 + len(line)
        if end == len(out) or out[end] == 10:
            return at + 1
        at += 1


def parse_display(out, position):
    """The display whose name is the line at `position`, and where the output after it starts;
    None when the lines there are not a display. A column's cells are cut out in one piece."""
    name, position = line_at(out, position)
    attributes, columns = [], []
    while position is not None:
        line, position = line_at(out, position)
        if line == LONG_LINE:
            counts = {len(c) for c in columns}
            if len(counts) > 1:
                return None
            tuples = list(zip(*columns)) if columns else []
            return Shown(name, attributes, tuples), len(out) if position is None else position
        if line != SHORT_LINE or position is None:
            return None
        attribute, position = line_at(out, position)
        if position is None:
            return None
        kind, position = line_at(out, position)
        if position is None:
            return None
        blank, position = line_at(out, position)
        if blank != b"" or position is None:
            return None
        closing = full_line_at_or_after(out, SHORT_LINE, position)
        if closing < 0:
            return None
        cells = out[position : closing - 1].split(b"\n") if closing > position else []
        position = closing + len(SHORT_LINE) + 1
        if position > len(out):
            return None
        attributes.append((attribute, kind, None))
        columns.append(cells)
    return None


def from_dump(relation):
    def raw(text):
        return text.encode("utf-8", "surrogateescape")

    attributes = [
        (raw(a["name"]), raw(a["type"]), bool(a["key"])) for a in relation["attributes"]
    ]
    tuples = [[None if c is None else raw(c) for c in t] for t in relation["tuples"]]
    return Shown(raw(relation["name"]), attributes, tuples)


def first_named(relations, name):
    for relation in relations:
        if relation["name"].encode("utf-8", "surrogateescape") == name:
            return from_dump(relation)
    return None


class How:
    """How two relations are compared: tuples in order, as bags (unordered) or as sets (sets:
    duplicates ignored), with or without the attributes' key flags."""

    def __init__(self, unordered=False, sets=False, ignore_keys=False):
        self.unordered = unordered or sets
        self.sets = sets
        self.ignore_keys = ignore_keys


def compared_attributes(relation, how):
    if how.ignore_keys:
        return [(name, kind, None) for name, kind, _ in relation.attributes]
    return relation.attributes


def describe_difference(expected, got, how):
    """None when the two relations are equal (as lists of tuples, as bags or as sets), else the
    first difference in a few words."""
    want_attributes = compared_attributes(expected, how)
    have_attributes = compared_attributes(got, how)
    if want_attributes != have_attributes:
        return (
            f"attributes {attributes_text(want_attributes)} expected, "
            f"got {attributes_text(have_attributes)}"
        )
    if how.unordered:
        want = collections.Counter(tuple(t) for t in expected.tuples)
        have = collections.Counter(tuple(t) for t in got.tuples)
        if how.sets:
            want, have = collections.Counter(set(want)), collections.Counter(set(have))
            counts = f"{len(want)} distinct tuples expected, got {len(have)}"
        else:
            counts = f"{len(expected.tuples)} tuples expected, got {len(got.tuples)}"
        if want == have:
            return None
        for t in expected.tuples:
            if have[tuple(t)] < want[tuple(t)]:
                return f"{counts}: tuple {tuple_text(t)} missing"
        for t in got.tuples:
            if want[tuple(t)] < have[tuple(t)]:
                return f"{counts}: tuple {tuple_text(t)} not expected"
        return None
    for i, (a, b) in enumerate(zip(expected.tuples, got.tuples), 1):
        if a != b:
            return f"tuple {i}: {tuple_text(a)} expected, got {tuple_text(b)}"
    counts = f"{len(expected.tuples)} tuples expected, got {len(got.tuples)}"
    if len(expected.tuples) > len(got.tuples):
        i = len(got.tuples) + 1
        return f"{counts}: tuple {i} {tuple_text(expected.tuples[i - 1])} missing"
    if len(expected.tuples) < len(got.tuples):
        i = len(expected.tuples) + 1
        return f"{counts}: tuple {i} {tuple_text(got.tuples[i - 1])} not expected"
    return None


def compare_exact(reference, run, session):
    a, b = reference.stdout, run.stdout
    if a == b:
        return None, None
    # The length of the common start, found by halves compared whole (never a byte at a
    # time in Python, which a long output would make slow).
    offset, limit = 0, min(len(a), len(b))
    view_a, view_b = memoryview(a), memoryview(b)
    while offset < limit:
        middle = (offset + limit + 1) // 2
        if view_a[offset:middle] == view_b[offset:middle]:
            offset = middle
        else:
            limit = middle - 1
    line_index = a.count(b"\n", 0, offset)
    line_start = a.rfind(b"\n", 0, offset) + 1
    column = offset - line_start
    typed = run.line_of_offset(offset)
    where = f"line {typed}" if typed <= len(session.lines) else "the end of input"
    where += f", output line {line_index + 1}"
    expected, got = line_at(a, line_start)[0], line_at(b, line_start)[0]
    if expected == got and offset == len(b):
        text = f"{where}: {quote(expected)} and more expected, got the end of the output"
    elif expected == got:
        text = f"{where}: {quote(got)} goes on after the end of the expected output"
    elif offset == len(a) and expected == b"":
        text = f"{where}: {quote(got)} after the end of the expected output"
    elif offset == len(b) and got == b"":
        text = f"{where}: {quote(expected, focus=column)} expected, got the end of the output"
    else:
        text = f"{where}: {quote(expected, focus=column)} expected, got {quote(got, focus=column)}"
    return text, ("line", line_index)


def shows_results(expected, got, how, hows=None):
    """For every display of the reference, in order: (credited, first difference, mark). A
    display is credited when the submission displays (got, a Displays) an equal relation after
    the one that matched the display before; display i is compared by hows[i] when given,
    else by `how`."""
    results = []
    cursor = 0
    default_how = how
    for index, shown in enumerate(expected):
        how = (hows or {}).get(index, default_how)
        match = next((j for j, g in got.starting_at(cursor) if shown.same(g, how)), None)
        if match is not None:
            cursor = match + 1
            results.append((True, None, None))
            continue
        where = f"{quote(shown.name)} of reference line {shown.line}"
        candidate = next((g for _, g in got.starting_at(cursor) if g.name == shown.name), None)
        if candidate is None:
            names = [a[0] for a in shown.attributes]
            candidate = next(
                (g for _, g in got.starting_at(cursor) if [a[0] for a in g.attributes] == names),
                None,
            )
        if candidate is None:
            results.append((False, f"{where}: not shown", ("show", shown, None, how)))
            continue
        detail = describe_difference(shown, candidate, how)
        results.append(
            (False, f"{where}, shown at line {candidate.line}: {detail}",
             ("show", shown, candidate, how))
        )
    return results


def catalog_results(reference, run, names, hows):
    """For every named relation, compared by its How: (credited, first difference, mark)."""
    results = []
    for name, how in zip(names, hows):
        expected = first_named(reference.dump, name)
        if run.dump is None:
            results.append((False, run.dump_problem or "no catalog dump was written", None))
            continue
        got = first_named(run.dump, name)
        if got is None:
            results.append(
                (False, f"relation {quote(name)}: not in the catalog",
                 ("relation", expected, None, how))
            )
            continue
        detail = describe_difference(expected, got, how)
        if detail is not None:
            results.append(
                (False, f"relation {quote(name)}: {detail}", ("relation", expected, got, how)))
        else:
            results.append((True, None, None))
    return results


def question_results(reference, run, session, options):
    """What every comparison of the mode gives, (credited, first difference, mark) each, in
    order; those that are questions are options.question_indexes of them."""
    if options.mode == "exact":
        ours, theirs = run, reference
        if not options.exact_echo:
            ours, theirs = without_echo(run, session), options.reference_without_echo
        text, mark = compare_exact(theirs, ours, session)
        return [(text is None, text, mark)]
    if options.mode == "shows":
        return shows_results(options.reference_displays, Displays(run), options.how,
                             options.display_hows)
    return catalog_results(reference, run, options.catalog, options.question_hows)


def without_echo(run, session):
    """The run with the echo of every typed line taken out of its output: what the program
    itself printed, its prompts where they were."""
    out = bytearray()
    prompts = []
    position = 0
    for number, prompt in enumerate(run.prompts):
        start = prompt + len(PROMPT)
        out += run.stdout[position:start]
        prompts.append(len(out) - len(PROMPT))
        position = start
        if number < len(session.lines):
            echo = session.lines[number] + b"\n"
            if run.stdout.startswith(echo, start):
                position = start + len(echo)
    out += run.stdout[position:]
    stripped = Run()
    stripped.stdout = bytes(out)
    stripped.prompts = prompts
    return stripped


class Credit:
    """What a submission earned per question, and the first difference of each one missed."""

    def __init__(self, earned, details):
        self.earned = earned
        self.details = details


def grade(reference, run, session, options):
    """Gives (status, first difference, what to mark in the diff, credit per question)."""
    ended = run.ended_at_line()
    none = Credit([0.0] * len(options.questions), [None] * len(options.questions))
    if run.problem is not None:
        return "bad-submission", run.problem, None, none
    # Questions answered before a run ended, however it ended, keep their credit.
    results = question_results(reference, run, session, options)
    credit = Credit(
        [weight if results and results[index][0] else 0.0
         for index, (_, weight, _) in zip(options.question_indexes, options.questions)],
        [results[index][1] if results else None for index in options.question_indexes],
    )
    if run.output_capped:
        at = f"line {run.sent}" if run.sent else "the start-up"
        limit = options.max_output >> 20
        return "output-limit", f"{at} printed more than {limit} MiB", None, credit
    if run.file_capped:
        at = f"line {ended}" if ended else "the end of input"
        limit = options.max_output >> 20
        return "output-limit", f"{at}: a file written passed {limit} MiB", None, credit
    if run.timed_out:
        at = f"line {run.sent}" if run.sent else "the start-up"
        return "timeout", f"{at} ran past the {options.timeout_text} s limit", None, credit
    if run.crashed:
        how = (
            f"killed by {exit_text(run)}" if run.returncode < 0 else f"exit status {run.returncode}"
        )
        at = f"line {ended}" if ended else "the end of input"
        return "crashed", f"{at}: {how}", None, credit
    if run.returncode == 1 and reference.returncode == 0:
        if options.forgive:
            line, notice = forgiven_line(run)
            if line is not None:
                text = ended_text(session, line, run, notice, "would have ended the run")
                return "ended-early", text, None, credit
        text = ended_text(session, ended, run, len(run.stdout), "ended the run")
        return "ended-early", text, None, credit
    if options.mode == "catalog" and run.dump is None:
        return "crashed", run.dump_problem or "no catalog dump was written", None, credit
    failed = next((r for r in results if not r[0]), None)
    text, mark = (None, None) if failed is None else (failed[1], failed[2])
    if text is None and run.returncode != reference.returncode:
        text = f"exit status {run.returncode}, the reference's {reference.returncode}"
    return ("ok" if text is None else "differs"), text, mark, credit


def line_numbers(run, lines):
    """The typed line of every output line."""
    numbers = []
    offset = 0
    for line in lines:
        numbers.append(run.line_of_offset(offset + len(line)))
        offset += len(line) + 1
    return numbers


def diff_rows(a, b):
    """The lines of both sides in diff order: (tag, index in a or None, index in b or None),
    tag "=" for a line of both, "-" for one of a only, "+" for one of b only."""
    rows = []
    matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            rows += [("=", i1 + k, j1 + k) for k in range(i2 - i1)]
        else:
            rows += [("-", i, None) for i in range(i1, i2)]
            rows += [("+", None, j) for j in range(j1, j2)]
    return rows


def mark_row(rows, marked):
    """The row that "!!! first difference" goes before (see unified), or None."""
    if marked == "first":
        return next((r for r, row in enumerate(rows) if row[0] != "="), None)
    if marked is None:
        return None
    side, index = marked
    column = 1 if side == "a" else 2
    row = next((r for r, row in enumerate(rows) if row[column] == index), None)
    # The mark goes before the whole change that holds the marked line.
    while row and rows[row][0] != "=" and rows[row - 1][0] != "=":
        row -= 1
    return row


def hunk_name(rows, r, end, marked_row, name_hunk):
    """The text for the header of the hunk of rows r to end: named after its first change (or
    the marked row), by the change's added line when it adds one."""
    k = next((k for k in range(r, end + 1) if rows[k][0] != "=" or k == marked_row), r)
    added = k
    while added <= end and rows[added][0] == "-":
        added += 1
    if k < added <= end and rows[added][0] == "+":
        k = added
    return name_hunk(rows[k][1], rows[k][2])


def unified(a, b, marked, context=3, name_hunk=None):
    """A unified diff of two lists of texts with `context` lines around every change, and the
    line "!!! first difference" before the marked change: "first" (the first change), or
    ("a", i) or ("b", j) for a line of either side, which is then shown even when unchanged.
    `name_hunk(i, j)` may give a text for the hunk header from the first change's line."""
    rows = diff_rows(a, b)
    marked_row = mark_row(rows, marked)
    wanted = set()
    for r, (tag, _, _) in enumerate(rows):
        if tag != "=" or r == marked_row:
            wanted.update(range(max(0, r - context), min(len(rows), r + context + 1)))
    out = []
    r = 0
    while r < len(rows):
        if r not in wanted:
            r += 1
            continue
        end = r
        while end + 1 < len(rows) and end + 1 in wanted:
            end += 1
        hunk = rows[r : end + 1]
        a_idx = [i for _, i, _ in hunk if i is not None]
        b_idx = [j for _, _, j in hunk if j is not None]
        a_start = (a_idx[0] + 1) if a_idx else 0
        b_start = (b_idx[0] + 1) if b_idx else 0
        header = f"@@ -{a_start},{len(a_idx)} +{b_start},{len(b_idx)} @@"
        name = hunk_name(rows, r, end, marked_row, name_hunk) if name_hunk is not None else None
        if name:
            header += " " + name
        out.append(header)
        for k in range(r, end + 1):
            tag, i, j = rows[k]
            if k == marked_row:
                out.append("!!! first difference")
            if tag == "=":
                out.append(" " + a[i])
            elif tag == "-":
                out.append("-" + a[i])
            else:
                out.append("+" + b[j])
        r = end + 1
    return out


def transcript_diff(reference, run, ref_session, session, marked):
    # A runaway transcript is compared by its start only.
    a = reference.stdout.split(b"\n", DIFF_LINES)
    b = run.stdout.split(b"\n", DIFF_LINES)
    cut = [len(lines) > DIFF_LINES for lines in (a, b)]
    a, b = a[:DIFF_LINES], b[:DIFF_LINES]
    # A line end that closes the output starts no line of its own.
    for lines, was_cut in zip((a, b), cut):
        if lines and lines[-1] == b"" and not was_cut:
            lines.pop()
    a_typed, b_typed = line_numbers(reference, a), line_numbers(run, b)

    def name_hunk(i, j):
        if j is not None:
            typed, statement, label = b_typed[j], session.statement(b_typed[j]), "line"
        else:
            typed, label = a_typed[i], "reference line"
            statement = ref_session.statement(typed)
        return None if statement is None else f"{label} {typed}: {shown(statement)}"

    out = unified(
        [shown(x) for x in a], [shown(x) for x in b], marked, name_hunk=name_hunk
    )
    for side, was_cut in zip(("reference", "submission"), cut):
        if was_cut:
            out.append(f"(the {side}'s transcript is compared by its first {DIFF_LINES} lines)")
    return out


def relation_lines(relation, how):
    lines = [shown(relation.name), attributes_text(compared_attributes(relation, how))]
    tuples = relation.tuples
    if how.unordered:
        tuples = sorted(tuples, key=lambda t: [b"" if v is None else v for v in t])
    if how.sets:
        tuples = [t for i, t in enumerate(tuples) if i == 0 or t != tuples[i - 1]]
    lines += [tuple_text(t) for t in tuples]
    return lines


def relation_diff(expected, got, how):
    a = relation_lines(expected, how)
    b = relation_lines(got, how) if got is not None else []
    return unified(a, b, "first")


def write_diff(path, reference, run, ref_session, session, row, mark, options):
    lines = [
        f"submission: {session.name}",
        f"reference: {ref_session.name}",
        f"mode: {options.mode_text}",
        f"status: {row['status']}",
    ]
    if row["exit_status"]:
        lines.append(f"exit status: {row['exit_status']}")
    if row["ended_at_line"]:
        statement = session.statement(int(row["ended_at_line"]))
        lines.append(f"ended at line {row['ended_at_line']}: {shown(statement or b'')}")
    lines.append(f"first difference: {row['first_difference']}")
    lines.append("")
    marked_line = None
    if mark is not None and mark[0] in ("show", "relation"):
        _, expected, got, how = mark
        lines.append("The compared relation, reference (-) and submission (+), one tuple a line:")
        lines += relation_diff(expected, got, how)
        lines.append("")
        if mark[0] == "show":
            marked_line = ("a", expected.output_line)
    elif mark is not None:
        marked_line = "first"
    elif row["status"] in ("ended-early", "timeout", "crashed") and run.sent:
        # The prompt after which the line that ended the run was typed.
        marked_line = ("b", run.line_index_of_offset(run.prompts[run.sent - 1]))
    lines.append(
        "The two transcripts, reference (-) and submission (+), each line typed after its prompt:"
    )
    lines.append(f"--- {ref_session.name}")
    lines.append(f"+++ {session.name}")
    lines += transcript_diff(reference, run, ref_session, session, marked_line)
    text = "\n".join(lines) + "\n"
    if len(text) > DIFF_BYTES:
        text = text[:DIFF_BYTES] + f"\n(the diff is cut at {DIFF_BYTES >> 20} MiB)\n"
    path.write_text(text, encoding="utf-8", errors="backslashreplace")


def diff_name(name, taken):
    return safe_name(name, taken) + ".diff"


def opened_nothing(reference, session):
    """The first OPEN of the reference's run that read no statement, as (line, name), or None."""
    for number, line in enumerate(session.lines[: reference.sent], 1):
        words = line.split()
        if words[:1] != [b"OPEN"] or len(words) < 2 or number > len(reference.prompts):
            continue
        start = reference.prompts[number - 1] + len(PROMPT)
        end = reference.prompts[number] if number < len(reference.prompts) else None
        if reference.stdout[start:end].count(b"Command: ") <= 1:
            return number, words[1]
    return None


def reference_problem(reference, session, options):
    """Why the reference's run cannot be graded against, or None when it can."""
    if reference.problem is not None:
        return reference.problem
    if reference.output_capped or reference.file_capped:
        return f"passed the {options.max_output >> 20} MiB output limit"
    if reference.timed_out:
        return f"ran past the {options.timeout_text} s limit"
    if reference.returncode == 1:
        at = reference.ended_at_line()
        where = f" at line {at}" if at else ""
        return (
            f"ended early{where} with exit status 1: {quote(last_output_line(reference))}; "
            "a reference must run to its end"
        )
    if reference.returncode != 0:
        if reference.returncode < 0:
            problem = f"was killed by {exit_text(reference)}"
        else:
            problem = f"ended with exit status {reference.returncode}"
        said = reference.stderr.decode("utf-8", "backslashreplace").strip().split("\n")[0]
        if said:
            problem += f"; dbms said: {said}"
        return problem
    nothing = opened_nothing(reference, session)
    if nothing is not None:
        line, name = nothing
        text = (
            f"line {line}: OPEN {shown(name)} opened nothing (no {shown(name)}.txt in its "
            "run, or an empty one); give shared files with --files DIR"
        )
        if reference.left_out:
            text += "; left out of its copy: " + ", ".join(reference.left_out)
        return text
    if options.mode == "catalog":
        if reference.dump is None:
            return reference.dump_problem
        missing = [n for n in options.catalog if first_named(reference.dump, n) is None]
        if missing:
            return "has no relation " + ", ".join(quote(n) for n in missing)
    elif not any(shown.line > 0 for shown in displays_of(reference)):
        return "shows nothing: no SHOW displays a relation, so there is nothing to compare"
    return None


def reference_faults(reference, session, options):
    """What makes a reference that ran to its end still unfit to grade against: (problems,
    warnings), one line each. It must read all its input, and every question's relation must
    exist, not be TEMP (a SHOW of a name that holds no relation) and not be empty with no
    attributes (made from a relation that does not exist); an empty one with attributes is
    only warned of."""
    problems, warnings = [], []
    at = reference.ended_at_line()
    if at is not None and any(line.strip() for line in session.lines[at:]):
        problems.append(
            f"line {at}: {quote(session.statement(at))} ended the run before its last line "
            f"({len(session.lines)}); a reference must read all its input"
        )
    if options.mode == "shows":
        relations = [
            (f"line {d.line}: SHOW displays {quote(d.name)}", d)
            for d in displays_of(reference) if d.line > 0
        ]
    elif options.mode == "catalog" and reference.dump is not None:
        relations = [
            (f"relation {quote(n)}", first_named(reference.dump, n)) for n in options.catalog
        ]
    else:
        relations = []
    for what, relation in relations:
        if relation is None:
            continue
        if relation.name == b"TEMP":
            problems.append(f"{what}: no relation of the name asked for exists")
        elif not relation.attributes:
            problems.append(
                f"{what}: an empty relation with no attributes (made from a relation that "
                "does not exist?)"
            )
        elif not relation.tuples:
            warnings.append(f"{what}: empty, so any empty answer gets its question")
    return problems, warnings


def without_invisible(word):
    """A typed word without the characters that cannot be seen in it."""
    text = word.decode("utf-8", "surrogateescape")
    return "".join(ch for ch in text if ch.isprintable()).encode("utf-8", "surrogateescape")


def missing_open(reference_session, session):
    """The first OPEN NAME ; of the reference that the session never runs, nor tries to (an
    OPEN of that name in any case, or with invisible characters, is its own fault), as (line,
    name); or None."""
    tried = set()
    for line in session.lines:
        words = [without_invisible(w) for w in line.split()]
        if len(words) >= 2 and words[0].upper() == b"OPEN":
            tried.add(words[1])
    for number, line in enumerate(reference_session.lines, 1):
        words = line.split()
        if len(words) == 3 and words[0] == b"OPEN" and words[2] == b";" and words[1] not in tried:
            return number, words[1]
    return None


def grade_one(reference, reference_session, session, run, options, diff_path):
    """The report's row of one submission; its diff is written here, in the worker."""
    status, difference, mark, credit = grade(reference, run, session, options)
    if status in ("differs", "ended-early"):
        # What follows from a database file never opened is told after it.
        missing = missing_open(reference_session, session)
        if missing is not None:
            line, name = missing
            difference = (
                f"the session never runs OPEN {shown(name)} ; which the reference runs at line "
                f"{line}; then {difference}"
            )
    difference = None if difference is None else curly_quotes_named(difference)
    credit.details = [None if d is None else curly_quotes_named(d) for d in credit.details]
    ended = run.ended_at_line()
    if options.forgive and status == "ended-early":
        ended = forgiven_line(run)[0] or ended
    row = {
        "submission": session.name,
        "status": status,
        "score": number_text(sum(credit.earned)),
        "max": number_text(options.max_score),
        "exit_status": exit_text(run),
        "ended_at_line": "" if ended is None else str(ended),
        "first_difference": difference or "",
        "left_out": ", ".join(run.left_out),
    }
    for (label, _, _), earned in zip(options.questions, credit.earned):
        row["q:" + label] = number_text(earned)
    row["details"] = credit.details
    if diff_path is not None and status != "ok":
        try:
            write_diff(diff_path, reference, run, reference_session, session, row, mark, options)
        except (OSError, MemoryError) as error:
            row["first_difference"] += f" (no diff: {error})"
    return row


def set_questions(options, reference, session):
    """The questions, worked out from the reference's run: (label, weight, what it is) each;
    a problem with --questions, or None."""
    if options.mode == "exact":
        options.reference_without_echo = without_echo(reference, session)
        described = ["the whole output" + ("" if options.exact_echo else ", without the echo")]
        options.question_indexes = [0]
        default = ["output"]
        aliases = {}
    elif options.mode == "shows":
        options.reference_displays = displays_of(reference)
        options.question_indexes = [
            i for i, d in enumerate(options.reference_displays) if d.line > 0
        ]
        described = [
            f"{quote(options.reference_displays[i].name)} of reference line "
            f"{options.reference_displays[i].line}"
            for i in options.question_indexes
        ]
        default = [f"Q{n}" for n in range(1, len(described) + 1)]
        # A question may also be named after the relation it displays, when no other
        # question displays one of that name.
        shown_names = collections.Counter(
            decode(options.reference_displays[i].name) for i in options.question_indexes)
        aliases = {
            n: decode(options.reference_displays[i].name)
            for n, i in enumerate(options.question_indexes)
            if shown_names[decode(options.reference_displays[i].name)] == 1
        }
    else:
        options.question_indexes = list(range(len(options.catalog)))
        described = [f"relation {quote(n)}" for n in options.catalog]
        default = [decode(n) for n in options.catalog]
        aliases = {}
    options.question_hows = [options.how] * len(described)
    given = options.question_lines
    if given is None:
        options.questions = [(label, 1.0, d) for label, d in zip(default, described)]
    else:
        problem = match_questions(options, given, default, described, aliases)
        if problem:
            return problem
    options.max_score = sum(weight for _, weight, _ in options.questions)
    options.expected_texts = expected_texts(options, reference)
    options.display_hows = {}
    for index, how in zip(options.question_indexes, options.question_hows):
        options.display_hows[index] = how
    return None


def expected_texts(options, reference):
    """What every question expects, one line per tuple, as its own comparison orders it; ""
    under --exact."""
    if options.mode == "exact":
        return [""]
    if options.mode == "shows":
        relations = [options.reference_displays[i] for i in options.question_indexes]
    else:
        relations = [first_named(reference.dump, name) for name in options.catalog]
    return ["\n".join(relation_lines(r, how)) for r, how in zip(relations, options.question_hows)]


def safe_name(name, taken):
    """A name for a submission's file or folder: letters, digits, '.', '_' and '-' only, never
    '.' or '..', and not one of `taken` (to which it is added)."""
    base = re.sub(r"[^A-Za-z0-9._-]+", "_", name.strip("/")).strip("._") or "submission"
    candidate, n = base, 2
    while candidate in taken:
        candidate, n = f"{base}-{n}", n + 1
    taken.add(candidate)
    return candidate


def how_text(how):
    """A question's comparison in words, for its description."""
    words = ["sets" if how.sets else "unordered" if how.unordered else "ordered"]
    if how.ignore_keys:
        words.append("keys ignored")
    return ", ".join(words)


def match_questions(options, given, default, described, aliases):
    """Sets options.questions from the lines of --questions, matched by name: every question
    named once, each by its default name or an alias; a problem, or None."""
    names = {}
    for index, label in enumerate(default):
        names.setdefault(label, set()).add(index)
    for index, alias in aliases.items():
        names.setdefault(alias, set()).add(index)
    chosen = [None] * len(described)
    for label, weight, words, how in given:
        found = names.get(label, set())
        if len(found) != 1:
            known = "; ".join(f"{n}: {d}" for n, d in zip(default, described))
            why = "names no question" if not found else "names more than one question"
            return f"--questions: {label} {why}; the reference's questions are {known}"
        index = next(iter(found))
        if chosen[index] is not None:
            return (f"--questions: {label} and {chosen[index][0]} name the same question, "
                    f"{described[index]}")
        text = described[index]
        if words:
            text += f" ({how_text(how)})"
            options.question_hows[index] = how
        chosen[index] = (label, weight, text)
    missing = [f"{n}: {d}" for n, d, c in zip(default, described, chosen) if c is None]
    if missing:
        return "--questions does not name " + "; ".join(missing)
    options.questions = chosen
    return None
