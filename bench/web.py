#!/usr/bin/env python3
"""The page's engine against the terminal's program, on the workloads of bench/run.py.

Usage: python3 bench/web.py DBMS SITE [--sizes N ...] [--runs R] [--workloads load,union,select]

DBMS is the native program (build/dbms), SITE the built page (build-web). Each script of
bench/run.py runs through both: the program with the script on standard input, the page's
WebAssembly engine under node with the script's lines handed over as the page's worker hands
over a paste (bench/web-run.mjs). Both outputs must be the same bytes. Times are medians of R
runs: for the program the wall-clock time of its process, for the page's engine the time from
the start of the run to its end measured inside node, and beside it the wall-clock time of the
whole node process (starting node and compiling the module included).
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as bench  # noqa: E402  (bench/run.py)

HERE = pathlib.Path(__file__).resolve().parent
KEYS = {"load": "load1", "union": "union", "select": "select"}


def timed(cmd, stdin_path, cwd):
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        done = subprocess.run(cmd, stdin=stdin, cwd=cwd, capture_output=True, check=False)
        seconds = time.perf_counter() - start
    return seconds, done


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dbms")
    parser.add_argument("site")
    parser.add_argument("--sizes", type=int, nargs="+", default=[100_000])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workloads", default="load,union,select")
    args = parser.parse_args(argv)
    dbms = os.path.abspath(args.dbms)
    site = os.path.abspath(args.site)
    workloads = args.workloads.split(",")
    print("| workload | N | native s | page's engine s | ratio | page's engine, whole process s |")
    print("|---|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as directory:
        for n in args.sizes:
            keys = [KEYS[w] for w in workloads]
            sset = bench.build_scripts(n, directory, ["dbms"], keys)
            for workload in workloads:
                script = sset.paths[("dbms", KEYS[workload])]
                native, page, page_engine = [], [], []
                for _ in range(args.runs):
                    seconds, done = timed([dbms], script, directory)
                    native.append(seconds)
                    expected = done.stdout
                    seconds, done = timed(
                        ["node", "--no-experimental-fetch", str(HERE / "web-run.mjs"), site, script],
                        os.devnull, directory)
                    if done.returncode != 0 or done.stdout != expected:
                        sys.exit(f"{workload} at N = {n}: the page's engine printed other bytes "
                                 f"or failed: {done.stderr.decode(errors='replace')[-500:]}")
                    page.append(seconds)
                    page_engine.append(float(done.stderr.decode().strip().splitlines()[-1]))
                a = statistics.median(native)
                b = statistics.median(page_engine)
                print(f"| {workload} | {n:,} | {a:.3f} | {b:.3f} | {b / a:.2f}x "
                      f"| {statistics.median(page):.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
