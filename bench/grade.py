#!/usr/bin/env python3
"""dbms-grade on a large class: N ordinary submissions, then the same class with two runaway
ones (output that grows without end) and two that leave a huge catalog (970,299 tuples) in
place of four ordinary ones, then with five hostile ones (a folder nested 100 deep, one of
1,001 files, one holding a sparse 1 GiB file, a sparse 1 GiB session file and a typed line of
20 MB), each graded at -j JOBS under --shows and under --catalog. Prints
the wall-clock time of every grading and the peak memory of the grader itself (its own
resident set, not that of the dbms runs), as a Markdown table.

Usage: python3 bench/grade.py [--grader build/dbms-grade] [--dbms build/dbms] [--count 400]
                              [-j 4] [--json FILE]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
CLASS = ROOT / "tests" / "grading"
ORDINARY = ["exact.in", "extra_show.in", "lowercase.in", "no_names.in", "reordered.in", "wrong.in"]

# Runs the grader in this interpreter and prints its own peak resident set on stderr.
WRAPPER = """
import resource, runpy, sys
sys.argv = sys.argv[1:]
try:
    runpy.run_path(sys.argv[0], run_name="__main__")
finally:
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    sys.stderr.write(f"\\ngrader-peak-kib {peak}\\n")
"""


def make_hostile(work, reference):
    """Five submissions that test the grader's own bounds."""
    deep = work / "deep"
    (deep / ("d/" * 100)).mkdir(parents=True)
    (deep / "session.in").write_text(reference)
    many = work / "many"
    many.mkdir()
    (many / "session.in").write_text(reference)
    for n in range(1001):
        (many / f"f{n:04}.txt").write_text("")
    big = work / "big"
    big.mkdir()
    (big / "session.in").write_text(reference)
    with open(big / "data.txt", "wb") as stream:
        stream.truncate(1 << 30)
    with open(work / "huge-file.in", "wb") as stream:
        stream.truncate(1 << 30)
    (work / "long-line.in").write_bytes(reference.encode() + b"-- " + b"x" * 20_000_000 + b"\n")


def make_class(directory, count, bad, hostile=False):
    """count submissions in directory/class, the first `bad` of them runaway or huge, and five
    more in place of ordinary ones when `hostile`."""
    work = directory / "class"
    work.mkdir()
    sources = [(CLASS / "class" / name).read_text() for name in ORDINARY]
    reference = (CLASS / "reference.in").read_text()
    if hostile:
        make_hostile(work, reference)
        count -= 5
    for n in range(count - bad):
        (work / f"s{n:04}.in").write_text(sources[n % len(sources)])
    numbers = ["CREATE TABLE N ( v INTEGER ) ;"]
    numbers += [f"INSERT INTO N VALUES FROM ( {v} ) ;" for v in range(99)]
    numbers += ["A <- rename ( a ) N ;", "B <- rename ( b ) N ;", "C <- rename ( c ) N ;",
                "AB <- A * B ;"]
    for n in range(bad // 2):
        # Right answers, then a chain of OPENs that shows 9,801 tuples twice as often at every
        # level: output without end.
        folder = work / f"runaway{n}"
        folder.mkdir()
        (folder / "session.in").write_text(reference + "\n".join(numbers) + "\nOPEN l01 ;\n")
        for level in range(1, 41):
            (folder / f"l{level:02}.txt").write_text(
                "SHOW AB ;\n" + f"OPEN l{level + 1:02} ;\n" * 2
            )
    huge = numbers + ["Huge <- AB * C ;"]
    for n in range(bad - bad // 2):
        (work / f"huge{n}.in").write_text(reference + "\n".join(huge) + "\n")
    return sorted(str(p.relative_to(directory)) for p in work.iterdir())


def grade(grader, dbms, directory, submissions, mode, jobs):
    command = [sys.executable, "-c", WRAPPER, grader, "-q", "--dbms", dbms, "-j", str(jobs),
               *mode, "--", str(CLASS / "reference.in"), *submissions]
    started = time.monotonic()
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    seconds = time.monotonic() - started
    peak = int(done.stderr.rsplit("grader-peak-kib ", 1)[1])
    statuses = {}
    for line in done.stdout.splitlines()[1:]:
        if not line.strip():
            break
        status = line.split()[1]
        statuses[status] = statuses.get(status, 0) + 1
    return seconds, peak, statuses


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--grader", default=str(ROOT / "build" / "dbms-grade"))
    parser.add_argument("--dbms", default=str(ROOT / "build" / "dbms"))
    parser.add_argument("--count", type=int, default=400)
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("--json", metavar="FILE")
    options = parser.parse_args()
    results = []
    print("| class | mode | time (s) | grader peak (MiB) | statuses |")
    print("|---|---|---|---|---|")
    for label, bad, hostile in (("ordinary", 0, False), ("2 runaway + 2 huge", 4, False),
                                ("5 hostile", 0, True)):
        with tempfile.TemporaryDirectory(prefix="dbms-grade-bench-") as temporary:
            directory = pathlib.Path(temporary)
            submissions = make_class(directory, options.count, bad, hostile)
            for mode in (["--shows"], ["--catalog", "Juniors,Names"]):
                seconds, peak, statuses = grade(
                    options.grader, options.dbms, directory, submissions, mode, options.jobs
                )
                text = ", ".join(f"{k} {v}" for k, v in sorted(statuses.items()))
                print(f"| {options.count} {label} | {' '.join(mode)} | {seconds:.1f} | "
                      f"{peak / 1024:.0f} | {text} |", flush=True)
                results.append({"class": label, "mode": mode, "seconds": seconds,
                                "grader_peak_kib": peak, "statuses": statuses})
    if options.json:
        pathlib.Path(options.json).write_text(json.dumps(results, indent=1) + "\n")


if __name__ == "__main__":
    main()
