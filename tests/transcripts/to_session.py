#!/usr/bin/env python3
"""Rewrites transcript cases from NAME.out (the bare output) to NAME.session (the screen).

Usage: to_session.py [--dry-run] [--replace] [CASE ...]

CASE is a case name (exit_plain), its path, or one of its files (tests/transcripts/exit_plain.in);
with none, every case of tests/transcripts that has a NAME.out is taken. For each, the session
is made from NAME.out and NAME.in (see session.py for the format) and written as NAME.session,
and NAME.out is removed, but only once the session is proven to give back NAME.out byte for
byte. A case keeps its NAME.out, and the reason is printed, when
  - it has NAME.args: with arguments the shell need not read its input one line per prompt;
  - its prompts cannot be the reads of its input lines (more prompts than lines, or output
    after the prompt that met the end of input): some prompt is text the shell printed;
  - the session would not give back NAME.out (its output begins with the marker line
    "[start-up display]" itself).
--dry-run only reports what would be done. A case that has both files is left alone unless
--replace is given; then NAME.out is taken as the newer (say, after a merge that brought a
changed NAME.out) and the session is made again from it. The exit status is 1 when a case
named on the command line was kept, 0 otherwise.
"""

import pathlib
import sys

import session

HERE = pathlib.Path(__file__).resolve().parent


def convert(case, startup, dry_run, replace=False):
    """None when CASE is (or would be) converted, else the reason it keeps its .out."""
    stdin_path = case.with_name(case.name + ".in")
    out_path = case.with_name(case.name + ".out")
    session_path = case.with_name(case.name + ".session")
    if not stdin_path.is_file():
        return f"no {stdin_path.name}"
    if not out_path.is_file():
        return f"no {out_path.name}"
    if session_path.exists() and not replace:
        return f"{session_path.name} exists already (--replace makes it again from the .out)"
    if case.with_name(case.name + ".args").exists():
        return "it has program arguments"
    stdin, stdout = stdin_path.read_bytes(), out_path.read_bytes()
    problem = session.alignment_problem(stdout, stdin, startup)
    if problem:
        return problem
    text = session.session_of(stdout, stdin, startup)
    try:
        back = session.stdout_of(text, stdin, startup)
    except session.SessionError as error:
        return f"the session does not read back: {error}"
    if back != stdout:
        return "the session does not give back the output byte for byte"
    if not dry_run:
        session_path.write_bytes(text)
        if session.stdout_of(session_path.read_bytes(), stdin, startup) != stdout:
            session_path.unlink()
            return "the session written does not read back"
        out_path.unlink()
    return None


def main(argv):
    dry_run = "--dry-run" in argv
    replace = "--replace" in argv
    names = [a for a in argv[1:] if a not in ("--dry-run", "--replace")]
    if any(a.startswith("-") for a in names):
        print(__doc__, file=sys.stderr)
        return 2
    cases = [session.case_path(n) for n in names]
    cases = cases or sorted(p.with_suffix("") for p in HERE.glob("*.out"))
    kept = 0
    for case in cases:
        startup = session.startup_display(case.parent)
        if startup is None:
            print(f"{case.parent / session.STARTUP} is missing", file=sys.stderr)
            return 2
        reason = convert(case, startup, dry_run, replace)
        if reason:
            kept += 1
            print(f"{case.name}: keeps {case.name}.out: {reason}")
        else:
            verb = "would become" if dry_run else "now"
            print(f"{case.name}: {verb} {case.name}.session")
    return 1 if kept and names else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
