#!/usr/bin/env python3
"""The grader's words, as a teaching assistant reads them, each case a table:

  visible   characters that cannot be seen (a non-breaking space, a zero-width space, a
            right-to-left mark, control characters, bytes that are not UTF-8) are escaped in
            reasons, diffs, the CSV and results.json, so that a line never looks exactly like
            the reference's while differing; curly quotes are named in reasons.
  reasons   every message that ends a run (the table "Every message" of docs/language.md)
            gives a reason in the student's terms, that names the line and what in it ended
            the run, with and without --forgive.
  open      a session that never runs an OPEN of the reference is told so before the fault
            that follows from it; one that runs it, or tries to, is not.

Usage: check_words.py GRADER DBMS CASE [GRADER OPTIONS...]
"""

import csv
import importlib.machinery
import importlib.util
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]


def load_grader(path):
    loader = importlib.machinery.SourceFileLoader("dbms_grade", str(path))
    found = importlib.util.spec_from_loader("dbms_grade", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def run_grader(grader, dbms, arguments, cwd):
    command = [sys.executable, grader, "-q", "--dbms", dbms, *arguments]
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode()


def rows_of(report):
    with open(report, newline="", encoding="utf-8") as stream:
        return {row["submission"]: row for row in csv.DictReader(stream)}


def write_class(top, sessions):
    """The sessions of a table as files of top/class (the reference as top/ref.in)."""
    (top / "class").mkdir()
    for name, text in sessions.items():
        path = top / name if name == "ref.in" else top / "class" / name
        path.write_bytes(text.encode("utf-8", "surrogateescape"))


# ---------------------------------------------------------------------------------------------
# Invisible characters

# A character and how every text of the report writes it.
ESCAPED = [
    ("\u00a0", "\\u00a0"),  # non-breaking space
    ("\u200b", "\\u200b"),  # zero-width space
    ("\u200f", "\\u200f"),  # right-to-left mark
    ("\u200e", "\\u200e"),  # left-to-right mark
    ("\u202e", "\\u202e"),  # right-to-left override
    ("\u2060", "\\u2060"),  # word joiner
    ("\ufeff", "\\ufeff"),  # byte-order mark
    ("\u3000", "\\u3000"),  # ideographic space
    ("\u2028", "\\u2028"),  # line separator
    ("\u0085", "\\u0085"),  # next line, a control character
    ("\U000e0001", "\\U000e0001"),  # language tag
    ("\x07", "\\x07"),
    ("\x7f", "\\x7f"),
    ("\t", "\\t"),
    ("\r", "\\r"),
    ("\n", "\\n"),
    ("\udce9", "\\xe9"),  # the byte 0xe9, not UTF-8
    ("\\", "\\\\"),  # so that no text passes for an escape
    # What can be seen stays as it is.
    (" ", " "),
    ("é", "é"),
    ("李", "李"),
    ("\u201c", "\u201c"),
]

VALUE_SETUP = (
    "CREATE TABLE Pets ( name VARCHAR(12) , age INTEGER ) PRIMARY KEY ( name ) ;\n"
    'INSERT INTO Pets VALUES FROM ( "Rex" , 3 ) ;\n'
    'INSERT INTO Pets VALUES FROM ( "Tom{}" , 4 ) ;\n'
    "SHOW Pets ;\n"
)
# A submission per character that cannot be seen, in a value (a line end would end the
# statement, and a carriage return and a tab are blanks to dbms).
IN_VALUES = [(ch, escape) for ch, escape in ESCAPED
             if ch not in "\n\r\t\\" and not ch.isprintable()]


def check_visible(grader, dbms, extra):
    problems = []
    module = load_grader(grader)
    for ch, escape in ESCAPED:
        got = module.visible("a" + ch + "b")
        if got != "a" + escape + "b":
            problems.append(f"visible({ch!r}): {got!r}, expected {'a' + escape + 'b'!r}")
        if ch != "\\":
            quoted = module.quote(("a" + ch + '"').encode("utf-8", "surrogateescape"))
            if quoted != '"a' + escape + '\\""':
                problems.append(f"quote({ch!r}): {quoted!r}")
    # Curly quotes stay as they are, and a reason names them.
    for text, named in (
        ("value “Rex” expected", "(“ and ” are curly quotes"),
        ("value ‘Rex’ expected", "(‘ and ’ are curly quotes"),
        ("value Rex’s expected", "(’ is a curly quote"),
        ('value "Rex" expected', None),
    ):
        got = module.curly_quotes_named(text)
        if (named is None and got != text) or (named is not None and named not in got):
            problems.append(f"curly quotes in {text!r}: {got!r}")

    with tempfile.TemporaryDirectory(prefix="dbms-words-") as temporary:
        top = pathlib.Path(temporary)
        sessions = {"ref.in": VALUE_SETUP.format("")}
        for number, (ch, _) in enumerate(IN_VALUES):
            sessions[f"s{number:02d}.in"] = VALUE_SETUP.format(ch)
        write_class(top, sessions)
        names = sorted(n for n in sessions if n != "ref.in")
        for mode in (["--shows"], ["--catalog", "Pets"], ["--exact"]):
            report, results, diffs = top / "report.csv", top / "results.json", top / "diffs"
            arguments = [*mode, "--report", str(report), "--results-json", str(results),
                         "--diffs", str(diffs), *extra, "ref.in", *[f"class/{n}" for n in names]]
            status, stdout, stderr = run_grader(grader, dbms, arguments, top)
            if status != 1:
                problems.append(f"visible {mode}: exit status {status}; {stderr}")
                continue
            rows = rows_of(report)
            data = {s["submission"]: s for s in json.loads(results.read_text())["submissions"]}
            for name, (ch, escape) in zip(names, IN_VALUES):
                where = f"visible {' '.join(mode)}, {ch!r}"
                reason = rows[name]["first_difference"]
                if "Tom" + escape not in reason or ch in reason:
                    problems.append(f"{where}: the CSV's reason is {reason!r}")
                table_line = next((l for l in stdout.splitlines() if l.startswith(name)), "")
                if "Tom" + escape not in table_line or ch in table_line:
                    problems.append(f"{where}: the table's line is {table_line!r}")
                output = data[name]["output"] + "".join(t["output"] for t in data[name]["tests"])
                if "Tom" + escape not in output or ch in output:
                    problems.append(f"{where}: results.json says {output!r}")
                diff = (diffs / (name + ".diff")).read_text(encoding="utf-8")
                if "Tom" + escape not in diff or ch in diff:
                    problems.append(f"{where}: the diff does not show it")
    return problems


# ---------------------------------------------------------------------------------------------
# Reasons from the messages that end a run

PETS = "CREATE TABLE Pets ( name VARCHAR(10) , age INTEGER ) PRIMARY KEY ( name ) ;\n"
PETS_REFERENCE = PETS + 'INSERT INTO Pets VALUES FROM ( "Rex" , 3 ) ;\nSHOW Pets ;\n'
# Line 2 of a submission (after PETS), the message it makes dbms print, and the reason of the
# report, "{}" standing for "ended the run" (or, under --forgive, "would have ended the run").
REASONS = [
    ('INSERT INTO Pets VALUES FROM ( "Rex" , "3" ) ;',
     "Incorrect type matching. Tried to insert string.",
     'line 2: INSERT INTO Pets: a quoted value for an INTEGER attribute {}: "3" for age (INTEGER)'),
    ("INSERT INTO Pets VALUES FROM ( Rex , 3 ) ;",
     "Incorrect type matching. Tried to insert integer.",
     "line 2: INSERT INTO Pets: an unquoted value for an attribute that is not INTEGER {}: "
     "Rex for name (VARCHAR(10))"),
    ("INSERT INTO Pets VALUES FROM ( \u201cRex\u201d , 3 ) ;",
     "Incorrect type matching. Tried to insert integer.",
     "line 2: INSERT INTO Pets: an unquoted value for an attribute that is not INTEGER {}: "
     "\u201cRex\u201d for name (VARCHAR(10)) (\u201c and \u201d are curly quotes, which dbms "
     'reads as a letter; it quotes with ")'),
    ('INSERT INTO Pets VALUES FROM ( "Rex" , 3 , 4 ) ;',
     "Too many values trying to be inserted. Only insert 2 values.",
     "line 2: INSERT INTO Pets: another number of values than the relation has attributes {}: "
     "3 values for 2 attributes"),
    ('INSERT INTO Pets VALUES FROM ( "Rex" ) ;',
     "Too many values trying to be inserted. Only insert 2 values.",
     "line 2: INSERT INTO Pets: another number of values than the relation has attributes {}: "
     "1 value for 2 attributes"),
    ("INSERT INTO Pets VALUES FROM ( ) ;",
     "Incorrect type matching. Tried to insert integer.",
     "line 2: INSERT INTO Pets: 0 values for 2 attributes {}"),
    ('Old <- select ( name > "3" ) Pets ;',
     "Attribute type is not an INTEGER.",
     "line 2: Old <- ...: an ordering comparison (<, >, <=, >=) with an attribute that is not "
     'INTEGER {}: name > "3"'),
    ("N <- project name Pets ;",
     "Projection syntax incorrect.",
     "line 2: N <- ...: project without ( and its attributes after it {}"),
    ("N <- rename name Pets ;",
     "Rename syntax incorrect.",
     "line 2: N <- ...: rename without ( and its new names after it {}"),
    ("N <- rename ( a ) Pets ;",
     "FAILURE TO RENAME: number of attributes do not match.",
     "line 2: N <- ...: rename with another number of names than the relation has attributes {}"),
    ("show Pets ;",
     "Not a valid command or query.",
     'line 2: "show Pets ;": the keyword show, not written SHOW, {}'),
    ("Show Pets ;",
     "Not a valid command or query.",
     'line 2: "Show Pets ;": the keyword Show, not written SHOW, {}'),
    ("\ufeffSHOW Pets ;",
     "Not a valid command or query.",
     'line 2: "\\ufeffSHOW Pets ;": an invisible \\ufeff (a byte-order mark) in the line\'s '
     "first words {}"),
    ("N\u00a0<- project ( name ) Pets ;",
     "Not a valid command or query.",
     'line 2: "N\\u00a0<- project ( name ) Pets ;": an invisible \\u00a0 (a non-breaking '
     "space) in the line's first words {}"),
    ("N = project ( name ) Pets ;",
     "Not a valid command or query.",
     'line 2: "N = project ( name ) Pets ;": a line that is neither a statement nor a query {}'),
]


def ending_messages_of_docs():
    """The messages of the table "Every message" of docs/language.md that end the run."""
    text = (ROOT / "docs" / "language.md").read_text()
    table = text.split("## Every message", 1)[1].split("\n## ", 1)[0]
    found = []
    for row in table.splitlines():
        cells = row.split(" | ")
        if row.startswith("| `") and "**ends the run**" in cells[-1]:
            found.append(re.findall(r"`([^`]+)`", cells[0])[0].encode())
    return found


def check_reasons(grader, dbms, extra):
    problems = []
    module = load_grader(grader)
    documented = ending_messages_of_docs()
    if not documented:
        problems.append("reasons: no message that ends the run found in docs/language.md")
    for message in documented:
        if message not in module.ENDING_MESSAGES:
            problems.append(f"reasons: the grader has no reason for {message!r}")
    for message in module.ENDING_MESSAGES:
        if message not in documented:
            problems.append(f"reasons: {message!r} ends no run in docs/language.md")
    covered = {m for m in documented
               if any(re.fullmatch(module.ENDING_PATTERNS[list(module.ENDING_MESSAGES).index(m)]
                                   [0], said.encode()) for _, said, _ in REASONS)}
    for message in set(documented) - covered:
        problems.append(f"reasons: no case of REASONS ends the run with {message!r}")

    with tempfile.TemporaryDirectory(prefix="dbms-reasons-") as temporary:
        top = pathlib.Path(temporary)
        sessions = {"ref.in": PETS_REFERENCE}
        for number, (line, _, _) in enumerate(REASONS):
            sessions[f"r{number:02d}.in"] = PETS + line + "\n" + PETS_REFERENCE
        write_class(top, sessions)
        names = sorted(n for n in sessions if n != "ref.in")
        for forgive, verb in (([], "ended the run"), (["--forgive"], "would have ended the run")):
            report = top / "report.csv"
            arguments = ["--shows", *forgive, "--report", str(report), *extra, "ref.in",
                         *[f"class/{n}" for n in names]]
            status, _, stderr = run_grader(grader, dbms, arguments, top)
            if status != 1:
                problems.append(f"reasons {forgive}: exit status {status}; {stderr}")
                continue
            rows = rows_of(report)
            for name, (line, said, reason) in zip(names, REASONS):
                # The case must be what it says: dbms ends the run with that message.
                done = subprocess.run([dbms], input=(PETS + line + "\n").encode(),
                                      capture_output=True, timeout=60)
                if done.returncode != 1 or said.encode() not in done.stdout:
                    problems.append(f"reasons: {line!r} does not end the run with {said!r}")
                row = rows[name]
                wanted = reason.format(verb)
                if (row["status"], row["ended_at_line"], row["first_difference"]) != (
                    "ended-early", "2", wanted
                ):
                    problems.append(f"reasons {forgive}: {line!r}: {row['status']} at line "
                                    f"{row['ended_at_line']}: {row['first_difference']!r}, "
                                    f"expected {wanted!r}")
    return problems


# ---------------------------------------------------------------------------------------------
# An OPEN of the reference that a session never runs

OPENED = ('CREATE TABLE Pupils ( id INTEGER , name VARCHAR(12) ) ;\n'
          'INSERT INTO Pupils VALUES FROM ( 1 , "Ada" ) ;\n')
OPEN_REFERENCE = "OPEN setup ;\nSHOW Pupils ;\nN <- project ( name ) Pupils ;\nSHOW N ;\n"
AFTER_OPEN = "SHOW Pupils ;\nN <- project ( name ) Pupils ;\nSHOW N ;\n"
NEVER = "the session never runs OPEN setup ; which the reference runs at line 1; then "
# A submission, its status and its reason.
OPENS = [
    # Forgot it: the displays that follow are told after it.
    (AFTER_OPEN, "differs", NEVER + '"Pupils" of reference line 2: not shown'),
    # Forgot it, and a statement then ends the run.
    ("N <- project ( name ) Pupils ;\nO <- rename ( a , b ) N ;\n", "ended-early",
     NEVER + "line 2: O <- ...: rename with another number of names than the relation has "
     "attributes ended the run"),
    # Runs it late, or tries to: the fault is the line's own.
    (AFTER_OPEN + "OPEN setup ;\n", "differs",
     '"Pupils" of reference line 2: not shown'),
    ("open setup ;\n" + AFTER_OPEN, "ended-early",
     'line 1: "open setup ;": the keyword open, not written OPEN, ended the run'),
    ("\ufeffOPEN setup ;\n" + AFTER_OPEN, "ended-early",
     'line 1: "\\ufeffOPEN setup ;": an invisible \\ufeff (a byte-order mark) in the line\'s '
     "first words ended the run"),
    # Runs it, or gets the same relations another way: nothing to tell.
    (OPEN_REFERENCE, "ok", ""),
    (OPENED + AFTER_OPEN, "ok", ""),
]


def check_open(grader, dbms, extra):
    problems = []
    with tempfile.TemporaryDirectory(prefix="dbms-open-") as temporary:
        top = pathlib.Path(temporary)
        (top / "files").mkdir()
        (top / "files" / "setup.txt").write_text(OPENED)
        sessions = {"ref.in": OPEN_REFERENCE}
        sessions.update({f"o{n:02d}.in": text for n, (text, _, _) in enumerate(OPENS)})
        write_class(top, sessions)
        names = sorted(n for n in sessions if n != "ref.in")
        report = top / "report.csv"
        arguments = ["--shows", "--files", str(top / "files"), "--report", str(report), *extra,
                     "ref.in", *[f"class/{n}" for n in names]]
        status, _, stderr = run_grader(grader, dbms, arguments, top)
        if status != 1:
            return [f"open: exit status {status}; {stderr}"]
        rows = rows_of(report)
        for name, (text, wanted_status, reason) in zip(names, OPENS):
            got = (rows[name]["status"], rows[name]["first_difference"])
            if got != (wanted_status, reason):
                problems.append(f"open: {text!r}: {got}, expected {(wanted_status, reason)}")
    return problems


def main():
    grader, dbms, case, *extra = sys.argv[1:]
    grader, dbms = os.path.abspath(grader), os.path.abspath(dbms)
    check = {"visible": check_visible, "reasons": check_reasons,
             "open": check_open}
    problems = check[case](grader, dbms, extra)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
