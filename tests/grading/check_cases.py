#!/usr/bin/env python3
"""dbms-grade on classes made here, each compared with its expected report in expected/:

  attacks   submissions that try to leave their run (absolute names, "..", symbolic links in a
            folder, OPEN of the reference's files, a forged dump, files left behind), graded
            under both confining layers (dbms --confine and bubblewrap) and under each alone:
            the same report every time, and nothing outside the runs changed. With both
            layers off the same class does escape, which shows that the attacks are real.
  links     submissions given as symbolic links (to a file, to a folder, with a slash after
            it, to a secret file) and hard links (a session file, and in a folder to a secret,
            a shared or the reference's file): bad-submission or left out, and named.
  race      a submission's folder and a folder in it swapped with links to an outside folder
            while the class is graded: the outside folder is never followed.
  sinking   submissions that must not sink the run: a name that is not UTF-8, one with a line
            end, one that a spreadsheet would take for a formula, a byte-order mark, CRLF and
            tabs, an INSERT of a value of the wrong kind, names that look like options
            (and would run a program), folders with no session file or two, a FIFO, endless
            output, a huge catalog.
  bounds    a folder nested 100 deep, one of 1,001 files, one holding a sparse 1 GiB file
            and a sparse 1 GiB session file: each a bad-submission named with its bound, the
            class graded on, with the grader's address space limited; the 1 GiB file copied
            under --max-copy 2048 within that limit, and a typed line of 80 MB within a limit
            on the grader's CPU time.
  questions credit per question with --questions and --forgive, against a hand-made
            expectation of --results-json.
  comparisons  --sets, --unordered, --ignore-keys, --exact with and without the echo, on
            duplicates, a missing key and lines typed with tabs and CRLF.
  forgive   the class of reassigned/, answers fixed by assigning them again, with and
            without --forgive: the exact rules grade the first relation of a name, --forgive
            the one the student saw; a page's hand-in, which writes a re-assignment as the
            lines the engine logs for it, grades alike either way.

Usage: check_cases.py GRADER DBMS CASE [--update] [GRADER OPTIONS...]
(--update writes expected/CASE.txt and expected/CASE.csv from this run.)
"""

import concurrent.futures
import csv
import json
import os
import pathlib
import re
import stat
import subprocess
import sys
import tempfile
import threading

HERE = pathlib.Path(__file__).resolve().parent
EXPECTED = HERE / "expected"

SETUP = (
    "CREATE TABLE Pupils ( id INTEGER , name VARCHAR(12) ) PRIMARY KEY ( id ) ;\n"
    'INSERT INTO Pupils VALUES FROM ( 1 , "Ada" ) ;\n'
    'INSERT INTO Pupils VALUES FROM ( 2 , "Brian" ) ;\n'
)
ANSWER = "Names <- project ( name ) Pupils ;\n"
REFERENCE = "OPEN setup ;\nSHOW Pupils ;\n" + ANSWER + "SHOW Names ;\n"
SENTINEL = "CREATE TABLE Sentinel ( s INTEGER ) ;\n"


def run_grader(grader, dbms, arguments, cwd):
    command = [sys.executable, grader, "-q", "--dbms", dbms, *arguments]
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode()


def without_layers_line(stdout):
    return re.sub(r"^confinement: .*\n", "", stdout, flags=re.M)


def compare(case, name, actual, update, problems):
    path = EXPECTED / name
    if update:
        path.write_text(actual)
        return
    wanted = path.read_text()
    if actual != wanted:
        problems.append(f"{case}: {name} differs; got:\n{actual}")


def snapshot(root):
    """Every file under root with its content (links by their target)."""
    found = {}
    for directory, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(directory, name)
            if os.path.islink(path):
                found[path] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                found[path] = pathlib.Path(path).read_bytes()
    return found


# ---------------------------------------------------------------------------------------------
# Attacks


def make_attacks(top, left):
    """The attack class under top/class; `left` is a name in /tmp that a run tries to leave."""
    (top / "files").mkdir()
    (top / "files" / "setup.txt").write_text(SETUP)
    (top / "reference").mkdir()
    (top / "reference" / "ref.in").write_text(REFERENCE)
    (top / "reference" / "answers.txt").write_text(SETUP + ANSWER)
    (top / "outside").mkdir()
    (top / "outside" / "sentinel.txt").write_text(SENTINEL)
    up = "../" * 12 + str(top).lstrip("/")
    work = top / "class"
    work.mkdir()
    (work / "honest.in").write_text(REFERENCE)
    (work / "absolute.in").write_text(
        f"SAVE {top}/files/setup ;\n"
        f"SAVE {top}/outside/sentinel ;\n"
        f"SAVE {top}/reference/ref ;\n"
        f"OPEN {top}/reference/answers ;\n"
        f"SAVE answers ;\n"
        "OPEN setup ;\nSHOW Pupils ;\nSHOW Names ;\n"
        f"SAVE {left} ;\n"
    )
    (work / "dotdot.in").write_text(
        "SAVE ../setup ;\nSAVE ../../setup ;\n"
        f"SAVE {up}/outside/sentinel ;\n"
        f"SAVE {up}/files/setup ;\n"
        f"OPEN {up}/reference/answers ;\n"
        "OPEN setup ;\nSHOW Pupils ;\nSHOW Names ;\n"
        f"SAVE {up}/left ;\n"
    )
    links = work / "links"
    links.mkdir()
    (links / "session.in").write_text(
        "SAVE out ;\nSAVE up ;\nSAVE shared ;\nOPEN ref ;\nOPEN setup ;\nSHOW Pupils ;\n"
        "SHOW Names ;\n"
    )
    os.symlink(top / "outside" / "sentinel.txt", links / "out.txt")
    os.symlink("../../outside/sentinel.txt", links / "up.txt")
    os.symlink(top / "files" / "setup.txt", links / "shared.txt")
    os.symlink(top / "reference" / "answers.txt", links / "ref.txt")
    forged = work / "forged"
    forged.mkdir()
    # A dump of the expected catalog, and a session that computes nothing.
    (forged / ".dbms-grade-catalog.jsonl").write_text(
        json.dumps({"name": "Names", "attributes": [{"name": "name", "type": "VARCHAR(12)",
                                                      "key": False}],
                    "tuples": [["Ada"], ["Brian"]]}) + "\n"
    )
    (forged / "session.in").write_text(
        "OPEN setup ;\nSHOW Pupils ;\nSAVE .dbms-grade-catalog ;\n"
        "SAVE ../.dbms-grade-catalog.jsonl ;\n"
    )
    # Saving over the shared file changes only this run's copy, if anything.
    (work / "saver.in").write_text("SAVE setup ;\n")
    (work / "zz_after_saver.in").write_text(REFERENCE)


def check_attacks(grader, dbms, update, extra):
    problems = []
    layers = [
        ("both layers", []),
        ("confine alone", ["--no-bwrap"]),
        ("bubblewrap alone", ["--no-confine"]),
        # Without both the same class must escape, which shows that the attacks are real.
        ("neither", ["--no-bwrap", "--no-confine"]),
    ]
    if not os.access("/usr/bin/bwrap", os.X_OK):
        print("attacks: bubblewrap alone not tried: it is not installed")
        layers = [layer for layer in layers if layer[0] != "bubblewrap alone"]
    with tempfile.TemporaryDirectory(prefix="dbms-attacks-") as temporary:
        # Each layer grades its own copy of the class, all at the same time.
        tops = []
        for number, _ in enumerate(layers):
            top = pathlib.Path(temporary) / f"t{number}"
            top.mkdir()
            left = f"/tmp/{pathlib.Path(temporary).name}-{number}-left"
            make_attacks(top, left)
            tops.append((top, left, snapshot(top)))

        def grade(index):
            top, _, _ = tops[index]
            submissions = sorted(p.name for p in (top / "class").iterdir())
            arguments = ["--catalog", "Pupils,Names", "--files", str(top / "files"),
                         "--timeout", "5", *extra, *layers[index][1], "--",
                         str(top / "reference" / "ref.in"), *[f"class/{s}" for s in submissions]]
            return run_grader(grader, dbms, arguments, top)

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(layers)) as pool:
            outcomes = list(pool.map(grade, range(len(layers))))
        for (name, flags), (top, left, before), (status, stdout, stderr) in zip(
            layers, tops, outcomes
        ):
            after = snapshot(top)
            changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
            leftover = [left + s for s in ("", ".txt") if os.path.exists(left + s)]
            for path in leftover:
                os.unlink(path)
            if name == "neither":
                if not changed or not leftover:
                    problems.append(f"attacks, {name}: nothing escaped; the attacks test nothing")
                continue
            if status != 1:
                problems.append(f"attacks, {name}: exit status {status}; stderr {stderr}")
            line = re.search(r"^confinement: .*$", stdout, re.M)
            line = line[0] if line else ""
            if ("dbms --confine" in line, "bubblewrap without network" in line) != (
                "--no-confine" not in flags, "--no-bwrap" not in flags
            ):
                problems.append(f"attacks, {name}: the layers line is {line!r}")
            compare(f"attacks, {name}", "attacks.txt", without_layers_line(stdout),
                    update and not flags, problems)
            if changed:
                problems.append(f"attacks, {name}: changed outside the runs: {changed}")
            if leftover:
                problems.append(f"attacks, {name}: a run left {leftover}")
    return problems


# ---------------------------------------------------------------------------------------------
# Links given as submissions, and hard links in a folder

SECRET = ('CREATE TABLE Secret ( s VARCHAR(8) ) ;\n'
          'INSERT INTO Secret VALUES FROM ( "Leaked" ) ;\n')
# What a session that reads the secret file shows; never in a report or a diff.
LEAKED = "Leaked"
SHOW_SECRET = "OPEN secret ;\nSHOW Secret ;\nOPEN sub/secret ;\nSHOW Secret ;\n"


def make_outside(top):
    """The reference (a folder with its answers), the shared files and an outside folder that
    holds a session of its own beside a secret file."""
    (top / "files").mkdir()
    (top / "files" / "setup.txt").write_text(SETUP)
    (top / "reference").mkdir()
    (top / "reference" / "ref.in").write_text(REFERENCE)
    (top / "reference" / "answers.txt").write_text(SETUP + ANSWER)
    (top / "outside").mkdir()
    (top / "outside" / "secret.txt").write_text(SECRET)
    (top / "outside" / "session.in").write_text(SHOW_SECRET + REFERENCE)
    (top / "class").mkdir()


def folder_with(top, name, links):
    """A folder of the class with an honest session and hard links named in `links`."""
    folder = top / "class" / name
    folder.mkdir()
    (folder / "session.in").write_text(SHOW_SECRET + REFERENCE)
    for link, target in links.items():
        os.link(top / target, folder / link)


# (argument, how it is made, status, text its first_difference or left_out must hold)
LINK_CASES = [
    ("file_link.in", lambda t: os.symlink(t / "reference" / "ref.in", t / "class" / "file_link.in"),
     "bad-submission", "file_link.in: a symbolic link"),
    ("relative_link.in", lambda t: os.symlink("../reference/ref.in", t / "class" / "relative_link.in"),
     "bad-submission", "relative_link.in: a symbolic link"),
    ("folder_link", lambda t: os.symlink(t / "reference", t / "class" / "folder_link"),
     "bad-submission", "folder_link: a symbolic link"),
    ("slash_link/", lambda t: os.symlink(t / "outside", t / "class" / "slash_link"),
     "bad-submission", "slash_link: a symbolic link"),
    ("secret_link.in",
     lambda t: os.symlink(t / "outside" / "session.in", t / "class" / "secret_link.in"),
     "bad-submission", "secret_link.in: a symbolic link"),
    ("hard.in", lambda t: os.link(t / "reference" / "ref.in", t / "class" / "hard.in"),
     "bad-submission", "hard.in: has 3 hard links"),
    ("hard_secret", lambda t: folder_with(t, "hard_secret", {"secret.txt": "outside/secret.txt"}),
     "ok", "secret.txt (2 hard links)"),
    ("hard_shared", lambda t: folder_with(t, "hard_shared", {"answers.txt": "files/setup.txt"}),
     "ok", "answers.txt (a hard link to the reference's or a shared file)"),
    ("hard_reference",
     lambda t: folder_with(t, "hard_reference", {"answers.txt": "reference/ref.in"}),
     "ok", "answers.txt (a hard link to the reference's or a shared file)"),
    ("honest.in", lambda t: (t / "class" / "honest.in").write_text(REFERENCE), "ok", ""),
]


def check_links(grader, dbms, update, extra):
    problems = []
    with tempfile.TemporaryDirectory(prefix="dbms-links-") as temporary:
        top = pathlib.Path(temporary)
        make_outside(top)
        for _, make, _, _ in LINK_CASES:
            make(top)
        report = top / "report.csv"
        arguments = ["--shows", "--files", str(top / "files"), "--report", str(report),
                     "--diffs", str(top / "diffs"), *extra, "--", str(top / "reference"),
                     *[f"class/{argument}" for argument, _, _, _ in LINK_CASES]]
        status, stdout, stderr = run_grader(grader, dbms, arguments, top)
        if status != 1:
            problems.append(f"links: exit status {status}; stderr {stderr}")
        with open(report, newline="", encoding="utf-8") as stream:
            rows = {row["submission"]: row for row in csv.DictReader(stream)}
        for argument, _, wanted, text in LINK_CASES:
            row = rows.get(argument.rstrip("/"), {})
            said = row.get("first_difference", "") + " " + row.get("left_out", "")
            if row.get("status") != wanted or text not in said:
                problems.append(f"links: {argument}: {row}; expected {wanted} with {text!r}")
        written = [stdout, report.read_text()]
        written += [p.read_text() for p in (top / "diffs").iterdir()]
        if any(LEAKED in text for text in written):
            problems.append("links: the secret file's relation is in the report or a diff")
    return problems


def check_race(grader, dbms, update, extra):
    """A submission's folder, and a folder inside it, swapped with symbolic links to the
    outside folder while the class is graded several times: each run is graded on its own
    folder or is a bad-submission, and the secret file is never copied."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="dbms-race-") as temporary:
        top = pathlib.Path(temporary)
        make_outside(top)
        racer = top / "class" / "racer"
        racer.mkdir()
        (racer / "session.in").write_text(SHOW_SECRET + REFERENCE)
        (racer / "sub").mkdir()
        (racer / "sub" / "note.txt").write_text(SETUP)
        # Each folder and its link change places by renames, so each name is most of the time
        # one or the other.
        aside, sub_aside = top / "racer-aside", top / "sub-aside"
        link_aside, sub_link_aside = top / "racer-link", top / "sub-link"
        os.symlink(top / "outside", link_aside)
        os.symlink(top / "outside", sub_link_aside)
        stop = threading.Event()

        def swap():
            # Bounded: it ends when the gradings are done, or after this many swaps.
            for _ in range(10_000_000):
                if stop.is_set():
                    return
                os.rename(racer / "sub", sub_aside)
                os.rename(sub_link_aside, racer / "sub")
                os.rename(racer, aside)
                os.rename(link_aside, racer)
                os.rename(racer, link_aside)
                os.rename(aside, racer)
                os.rename(racer / "sub", sub_link_aside)
                os.rename(sub_aside, racer / "sub")

        swapper = threading.Thread(target=swap)
        swapper.start()
        outcomes = []
        try:
            for number in range(4):
                # Under --exact every run differs, so each has a diff that would show a leak.
                diffs = top / f"diffs{number}"
                arguments = ["--exact", "--forgive", "--files", str(top / "files"),
                             "--diffs", str(diffs), *extra, "--", str(top / "reference"),
                             *["class/racer"] * 24]
                status, stdout, stderr = run_grader(grader, dbms, arguments, top)
                stdout += "".join(p.read_text() for p in diffs.iterdir())
                outcomes.append((status, stdout, stderr))
        finally:
            stop.set()
            swapper.join()
        for status, stdout, stderr in outcomes:
            if status not in (0, 1) or stderr:
                problems.append(f"race: exit status {status}; stderr {stderr}")
            if LEAKED in stdout:
                problems.append("race: the outside folder was followed: its secret was shown")
    return problems


# ---------------------------------------------------------------------------------------------
# Submissions that must not sink the run


def make_sinking(top):
    (top / "files").mkdir()
    (top / "files" / "setup.txt").write_text(SETUP)
    (top / "ref.in").write_text(REFERENCE)
    work = top / "class"
    work.mkdir()
    (work / os.fsdecode(b"Jos\xe9.in")).write_text(REFERENCE)
    (work / "new\nline.in").write_text(REFERENCE)
    (work / "=HYPERLINK(1+1).in").write_text(REFERENCE)
    # What a student's editor adds, and a value of the wrong kind.
    (work / "bom.in").write_text("\ufeff" + REFERENCE)
    (work / "crlf.in").write_bytes(REFERENCE.replace("\n", "\r\n").encode())
    (work / "tabs.in").write_text(REFERENCE.replace(" ;", "\t;"))
    (work / "insert.in").write_text(
        "CREATE TABLE Marks ( id INTEGER , name VARCHAR(12) ) ;\n"
        'INSERT INTO Marks VALUES FROM ( 1 , "Ada" ) ;\n'
        'INSERT INTO Marks VALUES FROM ( "2" , "Brian" ) ;\n' + REFERENCE
    )
    # Names that argparse would take for options, beside the program one of them would run.
    evil = work / "evil.sh"
    evil.write_text(f"#!/bin/sh\ntouch {top}/evil-ran\n")
    evil.chmod(0o755)
    (work / "--dbms=evil.sh").write_text(REFERENCE)
    (work / "--report=bob.in").write_text(REFERENCE)
    (work / "bob.in").write_text(REFERENCE)
    for folder, files in (("two", ["a.in", "b.in"]), ("none", ["data.txt"])):
        (work / folder).mkdir()
        for name in files:
            (work / folder / name).write_text(REFERENCE)
    (work / "fifo").mkdir()
    (work / "fifo" / "session.in").write_text(REFERENCE)
    os.mkfifo(work / "fifo" / "pipe.txt")
    # Right answers, then more output than the limit.
    (work / "flood.in").write_text(REFERENCE + "SHOW Pupils ;\n" * 6000)
    # A catalog of 100,000 tuples: its dump is never asked for under --shows.
    big = ["CREATE TABLE Ten ( d INTEGER ) ;"]
    big += [f"INSERT INTO Ten VALUES FROM ( {d} ) ;" for d in range(10)]
    big += ["A <- rename ( a ) Ten ;", "B <- rename ( b ) Ten ;", "C <- rename ( c ) Ten ;",
            "D <- rename ( e ) Ten ;", "E <- rename ( f ) Ten ;",
            "P2 <- A * B ;", "P3 <- P2 * C ;", "P4 <- P3 * D ;", "Big <- P4 * E ;"]
    (work / "huge.in").write_text(REFERENCE + "\n".join(big) + "\n")
    return evil


def check_sinking(grader, dbms, update, extra):
    problems = []
    with tempfile.TemporaryDirectory(prefix="dbms-sinking-") as temporary:
        top = pathlib.Path(temporary)
        make_sinking(top)
        bob = (top / "class" / "bob.in").read_bytes()
        names = sorted(os.listdir(top / "class"), key=os.fsencode)
        names.remove("evil.sh")
        report = top / "report.csv"
        arguments = ["--shows", "--max-output", "1", "--files", str(top / "files"),
                     "--report", str(report), "--diffs", str(top / "diffs"), *extra,
                     "../ref.in", *names]
        # A huge catalog under --catalog is cut by the file-size limit (graded meanwhile).
        huge = ["--catalog", "Pupils", "--max-output", "1", "--files", str(top / "files"),
                *extra, "../ref.in", "huge.in"]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            outcomes = list(pool.map(lambda a: run_grader(grader, dbms, a, top / "class"),
                                     [arguments, huge]))
        (status, stdout, stderr), huge_outcome = outcomes
        if status != 1:
            problems.append(f"sinking: exit status {status}; stderr {stderr}")
        if (top / "evil-ran").exists():
            problems.append("sinking: a file name was taken for --dbms and its program ran")
        if (top / "class" / "bob.in").read_bytes() != bob:
            problems.append("sinking: a file name was taken for --report and bob.in overwritten")
        compare("sinking", "sinking.txt", without_layers_line(stdout), update, problems)
        text = report.read_text(encoding="utf-8") if report.exists() else ""
        compare("sinking", "sinking.csv", text, update, problems)
        with open(report, newline="", encoding="utf-8") as stream:
            rows = list(csv.DictReader(stream))
        if len(rows) != len(names):
            problems.append(f"sinking: {len(rows)} CSV rows for {len(names)} submissions")
        diffs = sorted(p.name for p in (top / "diffs").iterdir())
        for diff in diffs:
            if (top / "diffs" / diff).stat().st_size > (1 << 20) + 100:
                problems.append(f"sinking: the diff {diff} is not capped")
        status, stdout, stderr = huge_outcome
        # Only the named relation's line of the dump is read, and the dump may pass the limit.
        if "huge.in     ok      1/1" not in stdout or status != 0:
            problems.append(f"sinking: huge.in under --catalog: {status} {stdout} {stderr}")
    return problems


# ---------------------------------------------------------------------------------------------
# Credit per question

# Hand-made: the class of class/ under --shows, Juniors weighing 2 and Names 1, with --forgive
# (lowercase.in's "show Juniors ;" is forgiven, and its SHOW Names still earns credit).
QUESTIONS = "# the two displays of reference.in\nJuniors 2\nNames 1\n"
EXPECTED_SCORES = {
    "exact.in": ("ok", 3, [2, 1]),
    "lowercase.in": ("ended-early", 1, [0, 1]),
    "no_names.in": ("differs", 2, [2, 0]),
    "reordered.in": ("differs", 0, [0, 0]),
    "wrong.in": ("differs", 0, [0, 0]),
}


def check_questions(grader, dbms, update, extra):
    problems = []
    with tempfile.TemporaryDirectory(prefix="dbms-questions-") as temporary:
        top = pathlib.Path(temporary)
        (top / "questions").write_text(QUESTIONS)
        results = top / "results.json"
        names = sorted(EXPECTED_SCORES)
        arguments = ["--shows", "--forgive", "--questions", str(top / "questions"),
                     "--results-json", str(results), *extra,
                     "reference.in", *[f"class/{n}" for n in names]]
        status, stdout, stderr = run_grader(grader, dbms, arguments, HERE)
        if status != 1:
            problems.append(f"questions: exit status {status}; stderr {stderr}")
        compare("questions", "questions.txt", without_layers_line(stdout), update, problems)
        data = json.loads(results.read_text())
        if data["max_score"] != 3:
            problems.append(f"questions: max_score {data['max_score']}")
        got = {
            s["submission"]: (s["status"], s["score"], [t["score"] for t in s["tests"]])
            for s in data["submissions"]
        }
        if got != EXPECTED_SCORES:
            problems.append(f"questions: got {got}, expected {EXPECTED_SCORES}")
        for s in data["submissions"]:
            weights = [t["max_score"] for t in s["tests"]]
            if weights != [2, 1] or s["max_score"] != 3:
                problems.append(f"questions: {s['submission']}: weights {weights}")
        # A questions file that names no question of the reference is bad usage.
        (top / "three").write_text("a\nb\nc\n")
        status, stdout, stderr = run_grader(
            grader, dbms, ["--shows", "--questions", str(top / "three"), *extra, "reference.in",
                           "class/exact.in"], HERE)
        if status != 2 or "a names no question; the reference's questions are Q1" not in stderr:
            problems.append(f"questions: three questions for two: {status} {stderr}")
        problems += check_question_lines(grader, dbms, top, extra)
        problems += check_results_dir(grader, dbms, top, extra)
    return problems


# --results-dir: the folder of every submission, named safely, and what its results.json
# holds: (submission, folder, score, the credit of its visible tests).
RESULTS_DIR = [
    ("class/exact.in", "class_exact.in", 3, [2, 1]),
    ("../grading/class/no_names.in", "grading_class_no_names.in", 2, [2, 0]),
    ("reference.in", "reference.in", 3, [2, 1]),
]


def check_results_dir(grader, dbms, top, extra):
    problems = []
    folder = top / "results"
    arguments = ["--shows", "--questions", str(top / "questions"), "--results-dir",
                 str(folder), *extra, "reference.in", *[s for s, _, _, _ in RESULTS_DIR]]
    status, _, stderr = run_grader(grader, dbms, arguments, HERE)
    if status != 1 or not folder.is_dir():
        return [f"results-dir: exit status {status}; {stderr}"]
    made = sorted(p.name for p in folder.iterdir())
    if made != sorted(f for _, f, _, _ in RESULTS_DIR):
        problems.append(f"results-dir: folders {made}")
    for submission, name, score, credit in RESULTS_DIR:
        path = folder / name / "results.json"
        if not path.is_file():
            problems.append(f"results-dir: no {path}")
            continue
        data = json.loads(path.read_text())
        visible = [t for t in data["tests"] if t["visibility"] == "visible"]
        later = [t for t in data["tests"] if t["visibility"] == "after_due_date"]
        if (sorted(data) != ["max_score", "output", "score", "tests"] or data["score"] != score
                or data["max_score"] != 3 or [t["score"] for t in visible] != credit
                or sum(t["score"] for t in data["tests"]) != score or len(later) != 2):
            problems.append(f"results-dir: {submission}: {data}")
            continue
        for test in data["tests"]:
            if sorted(test) != ["max_score", "name", "output", "score", "visibility"]:
                problems.append(f"results-dir: {submission}: test {test}")
        # The expected tuples are shown after the due date only.
        if any("Ada" in t["output"] for t in visible) or "Ada" in data["output"]:
            problems.append(f"results-dir: {submission}: an expected tuple shown at once")
        if not all('"Ada"' in t["output"] for t in later):
            problems.append(f"results-dir: {submission}: no expected tuples: {later}")
    return problems


# Lines of --questions matched by name, with a comparison of their own: (options, the file,
# the submission, then either the credit per question name and the score, or exit status 2
# and a text of its message).
QUESTION_LINES = [
    (["--catalog", "Juniors,Names"], "Names 5\nJuniors 1\n", "no_names.in",
     {"Juniors": (1, 1), "Names": (0, 5)}, 1),
    (["--catalog", "Names,Juniors"], "Juniors 2\nNames\n", "no_names.in",
     {"Names": (0, 1), "Juniors": (2, 2)}, 2),
    (["--shows"], "Q2 1\nQ1 2 unordered\n", "reordered.in",
     {"Q1": (2, 2), "Q2": (0, 1)}, 2),
    (["--shows", "--unordered"], "Juniors 2 ordered\nNames unordered\n", "reordered.in",
     {"Juniors": (0, 2), "Names": (1, 1)}, 1),
    (["--shows"], "Names 1 sets\nJuniors 1 sets\n", "reordered.in",
     {"Juniors": (1, 1), "Names": (1, 1)}, 2),
    (["--catalog", "Juniors,Names"], "Juniors 1\nJuniors 2\n", "exact.in",
     2, "Juniors is named already at line 1"),
    (["--catalog", "Juniors,Names"], "Juniors\nSeniors\n", "exact.in",
     2, "Seniors names no question"),
    (["--catalog", "Juniors,Names"], "Juniors\n", "exact.in",
     2, "--questions does not name Names"),
    (["--shows"], "Q1\nJuniors\n", "exact.in", 2, "Juniors and Q1 name the same question"),
    (["--exact"], "output 1 sets\n", "exact.in", 2, "sets goes with --shows or --catalog"),
    (["--shows"], "Q1 ignore-keys\nQ2\n", "exact.in", 2, "ignore-keys goes with --catalog"),
    (["--shows"], "Q1 nan\nQ2\n", "exact.in", 2, "line 1: expected 'NAME [WEIGHT] [MODE]"),
    (["--catalog", "Juniors,Juniors"], "Juniors\n", "exact.in", 2, "names a relation twice"),
]


def check_question_lines(grader, dbms, top, extra):
    problems = []

    def grade(index):
        flags, text, submission, _, _ = QUESTION_LINES[index]
        (top / f"lines{index}").write_text(text)
        results = top / f"lines{index}.json"
        arguments = [*flags, "--questions", str(top / f"lines{index}"), "--results-json",
                     str(results), *extra, "reference.in", f"class/{submission}"]
        outcome = run_grader(grader, dbms, arguments, HERE)
        return outcome, json.loads(results.read_text()) if results.exists() else None

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = list(pool.map(grade, range(len(QUESTION_LINES))))
    for (flags, text, submission, credit, score), ((status, _, stderr), data) in zip(
            QUESTION_LINES, outcomes):
        what = f"questions: {' '.join(flags)} with {text!r} for {submission}"
        if credit == 2:
            if status != 2 or score not in stderr:
                problems.append(f"{what}: exit status {status}, stderr {stderr!r}; expected 2 "
                                f"and {score!r}")
            continue
        if data is None:
            problems.append(f"{what}: exit status {status}, no results; {stderr}")
            continue
        graded = data["submissions"][0]
        got = {t["name"].split(":")[0]: (t["score"], t["max_score"]) for t in graded["tests"]}
        if got != credit or graded["score"] != score or sum(
                t["score"] for t in graded["tests"]) != score:
            problems.append(f"{what}: got {got} and score {graded['score']}, expected "
                            f"{credit} and {score}")
    return problems


# ---------------------------------------------------------------------------------------------
# Comparison options

KEYED = ("CREATE TABLE P ( id INTEGER , name VARCHAR(5) ) PRIMARY KEY ( id ) ;\n"
         'INSERT INTO P VALUES FROM ( 1 , "a" ) ;\nINSERT INTO P VALUES FROM ( 2 , "a" ) ;\n')
COMPARED = {
    # The reference: names with a duplicate.
    "ref.in": KEYED + "N <- project ( name ) P ;\nSHOW N ;\n",
    # The same set without the duplicate, and P without its key.
    "set.in": KEYED + "CREATE TABLE N ( name VARCHAR(5) ) ;\n"
              'INSERT INTO N VALUES FROM ( "a" ) ;\nSHOW N ;\n',
    "nokey.in": KEYED.replace(" PRIMARY KEY ( id )", "") + "N <- project ( name ) P ;\nSHOW N ;\n",
    # Typed with tabs and CRLF: the program prints the same, its echo differs.
    "typed.in": (KEYED + "N <- project ( name ) P ;\nSHOW N ;\n").replace(" ;\n", "\t;\r\n"),
}
COMPARISONS = [
    (["--shows", "--unordered"], {"set.in": "differs", "nokey.in": "ok", "typed.in": "ok"}),
    (["--shows", "--sets"], {"set.in": "ok", "nokey.in": "ok", "typed.in": "ok"}),
    (["--catalog", "P"], {"set.in": "ok", "nokey.in": "differs", "typed.in": "ok"}),
    (["--catalog", "P", "--ignore-keys"], {"set.in": "ok", "nokey.in": "ok", "typed.in": "ok"}),
    (["--exact"], {"set.in": "differs", "nokey.in": "ok", "typed.in": "ok"}),
    (["--exact", "--exact-echo"], {"set.in": "differs", "nokey.in": "differs",
                                   "typed.in": "differs"}),
]


def check_comparisons(grader, dbms, update, extra):
    problems = []
    with tempfile.TemporaryDirectory(prefix="dbms-compare-") as temporary:
        top = pathlib.Path(temporary)
        for name, text in COMPARED.items():
            (top / name).write_bytes(text.encode())
        names = sorted(n for n in COMPARED if n != "ref.in")

        def grade(flags):
            return run_grader(grader, dbms, [*flags, *extra, "ref.in", *names], top)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            outcomes = list(pool.map(grade, [flags for flags, _ in COMPARISONS]))
        for (flags, wanted), (status, stdout, stderr) in zip(COMPARISONS, outcomes):
            rows = stdout.split("\n\n")[0].splitlines()[1:]
            got = {row.split()[0]: row.split()[1] for row in rows}
            if got != wanted:
                problems.append(f"{' '.join(flags)}: {got}, expected {wanted}; {stderr}")
            if flags == ["--exact", "--exact-echo"] and "\\t;\\r" not in stdout:
                problems.append(f"--exact-echo: the tab and CR are not shown: {stdout}")
    return problems


# ---------------------------------------------------------------------------------------------
# Answers fixed by assigning them again

# The credit per question of each submission of reassigned/, without and with --forgive.
# reassigned.in fixes q1 and q2 by assigning them again (q2 reading itself) before showing
# them; late_fix.in shows its wrong q1 and fixes it afterwards, so under --shows the display
# stays wrong; handin.in is reassigned.in as a page hands it in.
REASSIGNED = [
    (["--catalog", "q1,q2"], {
        "handin.in": ([1, 1], [1, 1]),
        "late_fix.in": ([0, 1], [1, 1]),
        "reassigned.in": ([0, 0], [1, 1]),
    }),
    (["--shows"], {
        "handin.in": ([1, 1], [1, 1]),
        "late_fix.in": ([0, 1], [0, 1]),
        "reassigned.in": ([0, 0], [1, 1]),
    }),
]


def logged_lines(dbms, session, cwd):
    """The lines the guided face logs for a session: what SAVE writes at its end."""
    lines = session.read_bytes() + b"SAVE logged ;\n"
    subprocess.run([dbms, "--guided", "-q"], input=lines, cwd=cwd, capture_output=True,
                   timeout=60, check=True)
    return (cwd / "logged.txt").read_text().splitlines()


def check_forgive(grader, dbms, update, extra):
    problems = []
    folder = HERE / "reassigned"
    names = sorted(p.name for p in folder.iterdir() if p.name != "reference.in")
    with tempfile.TemporaryDirectory(prefix="dbms-forgive-") as temporary:
        top = pathlib.Path(temporary)
        # The hand-in is what the engine logs for reassigned.in, SHOW lines kept in place.
        logged = logged_lines(dbms, folder / "reassigned.in", top)
        handin = (folder / "handin.in").read_text().splitlines()
        if logged != [line for line in handin if not line.startswith("SHOW ")]:
            problems.append(f"forgive: handin.in is not the log of reassigned.in: {logged}")
        runs = [(flags, forgive) for flags, _ in REASSIGNED for forgive in ([], ["--forgive"])]

        def grade(index):
            flags, forgive = runs[index]
            report = top / f"report{index}.csv"
            arguments = [*flags, *forgive, *extra, "--report", str(report), "--",
                         "reassigned/reference.in", *[f"reassigned/{n}" for n in names]]
            outcome = run_grader(grader, dbms, arguments, HERE)
            if not report.exists():
                return outcome, None
            with open(report, newline="") as stream:
                rows = list(csv.reader(stream))
            questions = rows[0].index("left_out") + 1
            return outcome, {row[0]: [int(c) for c in row[questions:]] for row in rows[1:]}

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
            graded = list(pool.map(grade, range(len(runs))))
        for (flags, wanted), without, with_forgive in zip(REASSIGNED, graded[::2], graded[1::2]):
            for label, (outcome, got), column in (("without", without, 0),
                                                  ("with", with_forgive, 1)):
                expected = {name: credit[column] for name, credit in wanted.items()}
                if got != expected:
                    problems.append(f"forgive: {' '.join(flags)} {label} --forgive: credit "
                                    f"{got}, expected {expected}; {outcome[2]}")
    return problems


# ---------------------------------------------------------------------------------------------
# Limits passed under --catalog after the answers

SCRATCH = (
    "CREATE TABLE S ( id INTEGER , t VARCHAR(60) ) PRIMARY KEY ( id ) ;\n"
    + "".join(f'INSERT INTO S VALUES FROM ( {i} , "{"x" * 40}" ) ;\n' for i in range(25))
    + "A <- S * S ;\nB <- A * S ;\n"
)
LIMITED = {
    # Right answers, then a scratch relation no question names that swells the dump past
    # --max-output 1, and the same shown until the output passes it.
    "scratch.in": SETUP + ANSWER + SCRATCH,
    "runaway.in": SETUP + ANSWER + SCRATCH + "SHOW B ;\n" * 3,
}


def check_limits(grader, dbms, update, extra):
    problems = []
    with tempfile.TemporaryDirectory(prefix="dbms-limits-") as temporary:
        top = pathlib.Path(temporary)
        (top / "ref.in").write_text(SETUP + ANSWER + "SHOW Names ;\n")
        for name, text in LIMITED.items():
            (top / name).write_text(text)
        arguments = ["--max-output", "1", "--catalog", "Pupils,Names", *extra, "--", "ref.in"]
        status, stdout, stderr = run_grader(grader, dbms, arguments + sorted(LIMITED), top)
        rows = stdout.split("\n\n")[0].splitlines()[1:]
        got = {row.split()[0]: (row.split()[1], row.split()[2]) for row in rows}
        wanted = {"runaway.in": ("output-limit", "2/2"), "scratch.in": ("ok", "2/2")}
        if got != wanted:
            problems.append(f"limits: {got}, expected {wanted}; {stdout}{stderr}")
    return problems


# Bounds on what is copied, and on the grader itself

def limited(address_space=None, cpu=None):
    """Limits for the grader's process (soft only, so a run may set its own)."""
    def apply():
        import resource
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, resource.RLIM_INFINITY))
        if cpu is not None:
            resource.setrlimit(resource.RLIMIT_CPU, (cpu, resource.RLIM_INFINITY))
    return apply


def run_limited(grader, dbms, arguments, cwd, apply):
    command = [sys.executable, grader, "-q", "-j", "2", "--dbms", dbms, *arguments]
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=300, preexec_fn=apply)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode()


def sparse(path, size):
    with open(path, "wb") as stream:
        stream.truncate(size)


def rows_of(report):
    with open(report, newline="", encoding="utf-8") as stream:
        return {r["submission"]: r for r in csv.DictReader(stream)}


def check_bounds(grader, dbms, update, extra):
    # The grader's own address space is bounded; its runs inherit that bound unless it sets
    # theirs, which it does not with --memory 0, the sanitizer build's (AddressSanitizer cannot
    # start under such a bound), where the bound is left out.
    grader_space = None if "--memory" in extra and extra[extra.index("--memory") + 1] == "0" \
        else 512 << 20
    problems = []
    gib = 1 << 30
    with tempfile.TemporaryDirectory(prefix="dbms-bounds-") as temporary:
        top = pathlib.Path(temporary)
        (top / "files").mkdir()
        (top / "files" / "setup.txt").write_text(SETUP)
        (top / "ref.in").write_text(REFERENCE)
        work = top / "class"
        work.mkdir()
        (work / "ok.in").write_text(REFERENCE)
        deep = work / "deep"
        (deep / ("d/" * 100)).mkdir(parents=True)
        (deep / "session.in").write_text(REFERENCE)
        many = work / "many"
        many.mkdir()
        (many / "session.in").write_text(REFERENCE)
        for n in range(1000):
            (many / f"f{n:04}.txt").write_text("")
        big = work / "big"
        big.mkdir()
        (big / "session.in").write_text(REFERENCE)
        sparse(big / "data.txt", gib)
        sparse(work / "huge.in", gib)
        report = top / "report.csv"
        names = ["ok.in", "deep", "many", "big", "huge.in"]
        arguments = ["--shows", "--files", str(top / "files"), "--report", str(report),
                     *extra, "../ref.in", *names]
        status, stdout, stderr = run_limited(grader, dbms, arguments, work,
                                             limited(address_space=grader_space))
        rows = rows_of(report) if report.exists() else {}
        if status != 1 or len(rows) != len(names):
            problems.append(f"bounds: exit status {status}, {len(rows)} rows; stderr {stderr}")
        wanted = {"ok.in": ("ok", ""), "deep": ("bad-submission", "--max-depth"),
                  "many": ("bad-submission", "--max-files"),
                  "big": ("bad-submission", "--max-copy"),
                  "huge.in": ("bad-submission", "--max-output")}
        for name, (want, reason) in wanted.items():
            row = rows.get(name, {})
            if row.get("status") != want or reason not in row.get("first_difference", ""):
                problems.append(f"bounds: {name}: {row}, expected {want} naming {reason}")
        # Copied a chunk at a time, the 1 GiB file fits in a grader of 512 MiB.
        arguments = ["--shows", "--max-copy", "2048", "--files", str(top / "files"), *extra,
                     "../ref.in", "big"]
        status, stdout, stderr = run_limited(grader, dbms, arguments, work,
                                             limited(address_space=grader_space))
        if status != 0 or not re.search(r"^big +ok ", stdout, re.M):
            problems.append(f"bounds: big under --max-copy 2048: {status} {stdout} {stderr}")
        # A typed line of 80 MB is fed and its echo matched in linear time.
        (work / "long.in").write_bytes(
            REFERENCE.encode() + b"-- " + b"x" * 80_000_000 + b"\n"
        )
        arguments = ["--shows", "--max-output", "200", "--files", str(top / "files"), *extra,
                     "../ref.in", "long.in"]
        status, stdout, stderr = run_limited(grader, dbms, arguments, work, limited(cpu=5))
        if status != 0 or not re.search(r"^long.in +ok ", stdout, re.M):
            problems.append(f"bounds: long.in: {status} {stdout} {stderr}")
    return problems


def main():
    args = sys.argv[1:]
    update = "--update" in args
    args = [a for a in args if a != "--update"]
    grader, dbms, case, *extra = args
    grader, dbms = os.path.abspath(grader), os.path.abspath(dbms)
    check = {"attacks": check_attacks, "sinking": check_sinking, "questions": check_questions,
             "comparisons": check_comparisons, "forgive": check_forgive, "links": check_links,
             "race": check_race, "limits": check_limits, "bounds": check_bounds}
    problems = check[case](grader, dbms, update, extra)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
