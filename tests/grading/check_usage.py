#!/usr/bin/env python3
"""dbms-grade's exit status: 0 when every submission is ok, 2 on bad usage (with one message
on standard error and nothing on standard output), also when the reference cannot be run, 3
when the grader itself fails (one line, no traceback), and a quiet end with the grading's
status when its standard output is closed early.

Usage: check_usage.py GRADER DBMS [GRADER OPTIONS...]
"""

import concurrent.futures
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def main():
    grader, dbms, *common = sys.argv[1:]
    grader, dbms = os.path.abspath(grader), os.path.abspath(dbms)
    problems = []
    with tempfile.TemporaryDirectory() as temporary:
        scratch = pathlib.Path(temporary)
        two = scratch / "two"
        two.mkdir()
        (two / "a.in").write_text("SHOW Food ;\n")
        (two / "b.in").write_text("SHOW Food ;\n")
        endless = HERE / "class" / "endless"
        bad = scratch / "bad-dbms"
        bad.write_bytes(b"\x7fELF not really a program\n")
        bad.chmod(0o755)
        # References not fit to grade against, and one made fit by --files.
        setup = scratch / "files"
        setup.mkdir()
        (setup / "setup.txt").write_text(
            "CREATE TABLE Pupils ( id INTEGER ) ;\nINSERT INTO Pupils VALUES FROM ( 1 ) ;\n")
        broken = {
            "early.in": "CREATE TABLE Pupils ( id INTEGER ) ;\nshow Pupils ;\nSHOW Pupils ;\n",
            "silent.in": "CREATE TABLE Pupils ( id INTEGER ) ;\n",
            "opens.in": "OPEN setup ;\nSHOW Pupils ;\n",
            "exit.in": "CREATE TABLE Pupils ( id INTEGER ) ;\nSHOW Pupils ;\nEXIT ;\n"
                       "SHOW Pupils ;\n",
            "typo.in": "CREATE TABLE Pupils ( id INTEGER ) ;\nA <- select ( id > 0 ) Pupil ;\n"
                       "SHOW A ;\n",
            "temp.in": "CREATE TABLE Pupils ( id INTEGER ) ;\nSHOW Q33 ;\n",
        }
        for name, text in broken.items():
            (scratch / name).write_text(text)
        cases = [
            ([str(scratch / "early.in"), "class/exact.in"], 2,
             'ended early at line 2 with exit status 1: "Not a valid command or query."'),
            ([str(scratch / "silent.in"), "class/exact.in"], 2, "shows nothing"),
            ([str(scratch / "opens.in"), "class/exact.in"], 2,
             "line 1: OPEN setup opened nothing (no setup.txt in its run, or an empty one)"),
            (["--files", str(setup), "--", str(scratch / "opens.in"), str(scratch / "opens.in")],
             0, None),
            (["--shows", str(scratch / "exit.in"), "class/exact.in"], 2,
             'line 3: "EXIT ;" ended the run before its last line (4)'),
            (["--shows", str(scratch / "typo.in"), "class/exact.in"], 2,
             'line 3: SHOW displays "A": an empty relation with no attributes'),
            (["--catalog", "A", str(scratch / "typo.in"), "class/exact.in"], 2,
             'relation "A": an empty relation with no attributes'),
            (["--shows", str(scratch / "temp.in"), "class/exact.in"], 2,
             'line 2: SHOW displays "TEMP": no relation of the name asked for exists'),
            (["--accept-reference", "--shows", str(scratch / "temp.in"),
              str(scratch / "temp.in")], 0, 'warning: the reference '),
            (["--files", str(scratch / "nowhere"), "reference.in", "class/exact.in"], 2,
             "--files"),
            (["--ignore-keys", "--shows", "reference.in", "class/exact.in"], 2, "--ignore-keys"),
            # (arguments, exit status, text the message must hold)
            (["--shows", "reference.in", "class/exact.in", "class/folder"], 0, None),
            (["--catalog", "Juniors", "reference.in", "class/extra_show.in"], 0, None),
            (["reference.in"], 2, "required"),
            (["--frobnicate", "reference.in", "class/exact.in"], 2, "--frobnicate"),
            (["class/missing.in", "class/exact.in"], 2, "class/missing.in: no such file"),
            ([str(two), "class/exact.in"], 2, "found a.in, b.in"),
            (["--unordered", "reference.in", "class/exact.in"], 2, "--unordered"),
            (["--exact", "--shows", "reference.in", "class/exact.in"], 2, "not allowed"),
            (["--timeout", "0", "reference.in", "class/exact.in"], 2, "--timeout"),
            (["--catalog", "Juniors,,Names", "reference.in", "class/exact.in"], 2, "commas"),
            (["--catalog", "Nowhere", "reference.in", "class/exact.in"], 2,
             'the reference reference.in has no relation "Nowhere"'),
            (["--timeout", "0.5", str(endless), "class/exact.in"], 2,
             f"the reference {endless} ran past the 0.5 s limit"),
            (["--dbms", str(scratch / "nothing"), "reference.in", "class/exact.in"], 2,
             "not an executable program"),
            (["--dbms", str(bad), "reference.in", "class/exact.in"], 2, "bad-dbms"),
            (["--report", str(scratch / "no" / "r.csv"), "reference.in", "class/exact.in"], 2,
             "no/r.csv: No such file or directory"),
            (["--dbms", str(HERE / "fake-dbms"), "failing/status.in", "failing/limit.in"], 2,
             "the reference failing/status.in ended with exit status 3"),
        ]
        def run(arguments):
            command = [sys.executable, grader, "-q", "--dbms", dbms, *common, *arguments]
            return subprocess.run(command, cwd=HERE, capture_output=True, text=True)

        # Four at a time: each case is mostly the start of an interpreter.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(run, [arguments for arguments, _, _ in cases]))
        for (arguments, status, message), done in zip(cases, results):
            what = " ".join(arguments)
            if done.returncode != status:
                problems.append(f"{what}: exit status {done.returncode}, expected {status}; "
                                f"stderr: {done.stderr}")
            if status == 2 and (done.stdout or message not in done.stderr):
                problems.append(f"{what}: stdout {done.stdout!r}, stderr {done.stderr!r}; "
                                f"expected a message with {message!r}")
            # A run that grades may warn, with the message expected, or say nothing.
            said = message not in done.stderr if message else done.stderr
            if status == 0 and (said or " ok " not in done.stdout):
                problems.append(f"{what}: stdout {done.stdout!r}, stderr {done.stderr!r}")
    problems += check_failures(grader, dbms, common)
    problems += check_smaller(grader, dbms, common)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


# The grader's own failure: main() around a grading that raises, in one line and status 3.
FAILING_GRADER = """
import sys
sys.path.insert(0, sys.argv[1])
from dbms_grade import cli
def broken(argv):
    raise ValueError("made to fail")
cli.grade_command = broken
sys.exit(cli.main([]))
"""


def check_failures(grader, dbms, common):
    problems = []
    done = subprocess.run([sys.executable, "-c", FAILING_GRADER, os.path.dirname(grader)],
                          capture_output=True, text=True)
    if (done.returncode != 3 or done.stdout or "Traceback" in done.stderr
            or done.stderr.count("\n") != 1 or "made to fail" not in done.stderr):
        problems.append(f"a failing grader: status {done.returncode}, stderr {done.stderr!r}")
    # A standard output closed before the report is written: quiet, with the grading's status.
    for submission, status in (("class/exact.in", 0), ("class/wrong.in", 1)):
        command = [sys.executable, grader, "-q", "--dbms", dbms, *common, "reference.in",
                   submission]
        process = subprocess.Popen(command, cwd=HERE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.close()
        stderr = process.stderr.read().decode()
        process.wait()
        if process.returncode != status or stderr:
            problems.append(f"{submission} with its output closed: status "
                            f"{process.returncode}, expected {status}; stderr {stderr!r}")
    return problems


# A submission named "--", bubblewrap found on PATH and required, and a reference shared with
# --files: (arguments, PATH or None for the usual one, exit status, a text of standard output,
# a text of standard error). Run in a folder holding reference.in, "--" (a copy of
# class/exact.in), bin/bwrap (a stand-in that fails) and shared/ref.txt (the reference).
SMALLER = [
    (["reference.in", "--", "other.in"], None, 0, "\n--  ", ""),
    (["--", "reference.in", "--"], None, 0, "\n--  ", ""),
    (["--sandbox=require", "reference.in", "other.in"], "empty", 2, "",
     "--sandbox=require: bubblewrap not installed"),
    (["--sandbox=require", "reference.in", "other.in"], "bin", 2, "",
     "--sandbox=require: bubblewrap cannot run here: a stand-in bwrap"),
    (["reference.in", "other.in"], "bin", 0, "no bubblewrap (cannot run here: a stand-in", ""),
    (["--no-bwrap", "--sandbox=require", "reference.in", "other.in"], None, 2, "",
     "do not go together"),
    (["--files", "shared", "reference.in", "other.in"], None, 0, " ok ",
     "warning: --files ref.txt holds the reference's session; every submission can OPEN it"),
]


def check_smaller(grader, dbms, common):
    problems = []
    with tempfile.TemporaryDirectory() as temporary:
        top = pathlib.Path(temporary)
        reference = (HERE / "reference.in").read_bytes()
        (top / "reference.in").write_bytes(reference)
        (top / "other.in").write_bytes(reference)
        (top / "--").write_bytes((HERE / "class" / "exact.in").read_bytes())
        (top / "empty").mkdir()
        (top / "bin").mkdir()
        (top / "bin" / "bwrap").write_text("#!/bin/sh\necho 'a stand-in bwrap' >&2\nexit 1\n")
        (top / "bin" / "bwrap").chmod(0o755)
        (top / "shared").mkdir()
        (top / "shared" / "ref.txt").write_bytes(reference.replace(b"\n", b"\r\n"))
        for arguments, path, status, out, err in SMALLER:
            env = dict(os.environ)
            if path is not None:
                env["PATH"] = str(top / path)
            command = [sys.executable, grader, "-q", "--dbms", dbms, *common, *arguments]
            done = subprocess.run(command, cwd=top, env=env, capture_output=True, text=True)
            if done.returncode != status or out not in done.stdout or err not in done.stderr:
                problems.append(f"{' '.join(arguments)} (PATH {path}): exit status "
                                f"{done.returncode}, expected {status}; stdout {done.stdout!r}; "
                                f"stderr {done.stderr!r}")
    return problems


if __name__ == "__main__":
    sys.exit(main())
