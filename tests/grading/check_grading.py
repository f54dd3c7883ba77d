#!/usr/bin/env python3
"""Runs dbms-grade on the test class and compares what it writes with the expected files.

Usage: check_grading.py GRADER DBMS CASE [--update] [-- GRADER OPTIONS...]

CASE names the expected files under expected/: CASE.txt (standard output, the aligned table),
CASE.csv (the --report file) and CASE.diffs/ (files of --diffs: NAME.diff must be equal,
NAME.diff.head must be equal to the diff's lines up to its first empty line). Every
submission that is not ok must have a diff and no other may. The submissions are every entry
of class/ (or of failing/, for the case "failing", run with fake-dbms), in name order, named
relative to this directory. --update writes the expected files from this run instead (only
the diffs that expected/CASE.diffs/ already holds, or all of them when it does not exist).
"""

import csv
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def first_block(text):
    return text.split("\n\n", 1)[0] + "\n"


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1 :]
        args = args[: args.index("--")]
    update = "--update" in args
    args = [a for a in args if a != "--update"]
    grader, dbms, case = os.path.abspath(args[0]), os.path.abspath(args[1]), args[2]
    folder = "failing" if case == "failing" else "class"
    if case == "failing":
        dbms = str(HERE / "fake-dbms")
    submissions = sorted(f"{folder}/{p.name}" for p in (HERE / folder).iterdir())
    submissions = [s for s in submissions if not s.endswith("/reference.in")]
    reference = f"{folder}/reference.in" if case == "failing" else "reference.in"
    expected = HERE / "expected"
    problems = []
    with tempfile.TemporaryDirectory() as temporary:
        report = pathlib.Path(temporary) / "report.csv"
        diffs = pathlib.Path(temporary) / "diffs"
        command = [sys.executable, grader, "--dbms", dbms, *extra, "--report", str(report)]
        command += ["--diffs", str(diffs), reference, *submissions]
        done = subprocess.run(command, cwd=HERE, capture_output=True, timeout=300)
        stdout = done.stdout.decode()
        # The line on confinement depends on the machine (bubblewrap); it must be there.
        if not re.search(r"^confinement: private copies", stdout, re.M):
            problems.append(f"no confinement line in {stdout!r}")
        stdout = re.sub(r"^confinement: .*\n", "", stdout, flags=re.M)
        stderr = done.stderr.decode()
        if done.returncode != 1:
            problems.append(f"exit status {done.returncode}, expected 1; stderr: {stderr}")
        if not re.fullmatch(rf"dbms-grade: {len(submissions)}/{len(submissions)} submissions "
                            r"run in \d+\.\d s\n", stderr):
            problems.append(f"the progress line is {stderr!r}")
        written = {p.name: p.read_text() for p in diffs.iterdir()} if diffs.is_dir() else {}
        if update:
            (expected / f"{case}.txt").write_text(stdout)
            shutil.copy(report, expected / f"{case}.csv")
            # Only the diffs chosen before are rewritten (all of them the first time).
            target = expected / f"{case}.diffs"
            chosen = {p.name for p in target.iterdir()} if target.is_dir() else None
            shutil.rmtree(target, ignore_errors=True)
            target.mkdir(parents=True)
            for name, text in written.items():
                if chosen is None or name in chosen:
                    (target / name).write_text(text)
                elif name + ".head" in chosen:
                    (target / (name + ".head")).write_text(first_block(text))
            print(f"updated expected/{case}.*")
            return 0
        for name, actual in ((f"{case}.txt", stdout), (f"{case}.csv", report.read_text())):
            wanted = (expected / name).read_text()
            if actual != wanted:
                problems.append(f"{name} differs; got:\n{actual}")
        with open(report, newline="") as stream:
            rows = list(csv.DictReader(stream))
        not_ok = {row["submission"] for row in rows if row["status"] != "ok"}
        wanted_names = {re.sub(r"[^A-Za-z0-9._-]+", "_", s) + ".diff" for s in not_ok}
        if set(written) != wanted_names:
            problems.append(f"diffs written: {sorted(written)}; expected {sorted(wanted_names)}")
        for path in sorted((expected / f"{case}.diffs").iterdir()):
            if path.name.endswith(".head"):
                name, wanted = path.name[: -len(".head")], path.read_text()
                actual = first_block(written.get(name, ""))
            else:
                name, wanted = path.name, path.read_text()
                actual = written.get(name, "")
            if actual != wanted:
                problems.append(f"diffs/{name} differs from expected/{case}.diffs/{path.name}; "
                                f"got:\n{actual}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
