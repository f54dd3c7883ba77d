"""The command line: arguments, running the class and the exit status (0 when every submission
is ok, 1 otherwise, 2 on bad usage or a reference not fit to grade against, 3 when the grader
itself failed)."""

import argparse
import concurrent.futures
import contextlib
import csv
import json
import math
import os
import pathlib
import shutil
import sys

from .common import CSV_COLUMNS, DUMP_NAME, UsageError
from .comparing import (
    How, diff_name, grade_one, reference_faults, reference_problem, safe_name, set_questions,
)
from .copying import Session, bwrap_works, identity, read_file, read_regular, shown_name
from .reporting import (
    Progress, failed_row, layers_text, results_json, spreadsheet_safe, submission_results,
    summary, table,
)
from .running import run_session


def argument_parser():
    parser = argparse.ArgumentParser(
        prog="dbms-grade",
        usage="%(prog)s [OPTION]... [--] REFERENCE SUBMISSION...",
        description="Runs dbms sessions against a reference session and reports. Every "
        "argument after REFERENCE is a submission, even one that begins with '-'.",
        epilog="Statuses: ok, differs, ended-early, timeout, crashed, output-limit, "
        "bad-submission. Exit status 0 when every submission is ok, 1 otherwise, 2 on bad "
        "usage or a reference not fit to grade against, 3 when the grader itself failed.",
        allow_abbrev=False,
    )
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument(
        "--exact",
        action="store_true",
        help="compare the program's whole output, without the echo of the typed lines (the "
        "default)",
    )
    mode.add_argument(
        "--shows",
        action="store_true",
        help="every relation the reference displays must be displayed too, in the same order; "
        "other output and extra displays are forgiven",
    )
    mode.add_argument(
        "--catalog",
        metavar="NAME,...",
        help="compare the named relations of the final catalog",
    )
    parser.add_argument(
        "--unordered",
        action="store_true",
        help="with --shows or --catalog: compare tuples as bags, in any order",
    )
    parser.add_argument(
        "--sets",
        action="store_true",
        help="with --shows or --catalog: compare tuples as sets (duplicates and order ignored)",
    )
    parser.add_argument(
        "--ignore-keys",
        action="store_true",
        help="with --catalog: attributes compared without their key flags",
    )
    parser.add_argument(
        "--exact-echo",
        action="store_true",
        help="with --exact: compare the echo of the typed lines too",
    )
    parser.add_argument(
        "--accept-reference",
        action="store_true",
        help="grade against a reference that stops reading its input early (EXIT before its "
        "last line) or whose questions show TEMP or an empty relation with no attributes, "
        "with a warning for each; without it such a reference is refused (exit status 2)",
    )
    parser.add_argument(
        "--forgive",
        action="store_true",
        help="run by the guided face's rules, with dbms --keep-going --replace: questions "
        "after a statement that would end the run still earn credit, and a name holds one "
        "relation, so an answer fixed by assigning it again is graded as the student saw it",
    )
    parser.add_argument(
        "--questions",
        metavar="FILE",
        help="the questions' names, weights and comparisons, one 'NAME [WEIGHT] [MODE]...' a "
        "line, matched by name (every question once): for --shows Qn for the n-th display of "
        "the reference, or the relation's name when only one question displays it; for "
        "--catalog the relation's name; 'output' for --exact. MODE (ordered, unordered or "
        "sets; keys or ignore-keys with --catalog) overrides --unordered, --sets and "
        "--ignore-keys for that question",
    )
    parser.add_argument("--report", metavar="FILE.csv", help="write the report as CSV")
    parser.add_argument(
        "--results-json",
        metavar="FILE",
        help="write every submission's score per question as JSON, in the form of an "
        "autograding platform's results.json",
    )
    parser.add_argument(
        "--results-dir",
        metavar="DIR",
        help="write DIR/SUBMISSION/results.json for every submission, in an autograding "
        "platform's form: the score per question visible, the first difference and the "
        "expected tuples after the due date (SUBMISSION made safe as a folder name)",
    )
    parser.add_argument("--diffs", metavar="DIR", help="write a diff for every submission not ok")
    parser.add_argument(
        "--files",
        metavar="DIR",
        help="copy the files of DIR, read-only, into every run (the reference's too)",
    )
    parser.add_argument(
        "--timeout", type=float, default=10.0, metavar="SECONDS", help="time limit of a run (10)"
    )
    parser.add_argument(
        "--memory",
        type=int,
        default=2048,
        metavar="MIB",
        help="address-space limit of a run in MiB (2048); 0 for none",
    )
    parser.add_argument(
        "--max-output",
        type=int,
        default=64,
        metavar="MIB",
        help="output read from a run, and the size of a file it may write, in MiB (64); a run "
        "that passes it is stopped (output-limit)",
    )
    parser.add_argument(
        "--max-depth",
        type=int,
        default=32,
        metavar="N",
        help="how deep the folders of a submission may nest (32); deeper is bad-submission",
    )
    parser.add_argument(
        "--max-files",
        type=int,
        default=1000,
        metavar="N",
        help="files and folders copied from a submission's folder (1000); more is "
        "bad-submission",
    )
    parser.add_argument(
        "--max-copy",
        type=int,
        default=64,
        metavar="MIB",
        help="bytes of files copied from a submission's folder, in MiB (64); more is "
        "bad-submission",
    )
    parser.add_argument(
        "-j",
        "--jobs",
        type=int,
        default=len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else 4,
        metavar="N",
        help="runs at the same time (the number of cores)",
    )
    parser.add_argument(
        "--dbms", metavar="PATH", help="the dbms program (default: the one beside dbms-grade)"
    )
    parser.add_argument(
        "--no-bwrap",
        action="store_true",
        help="do not run inside bubblewrap even where it is installed (weaker); the same as "
        "--sandbox=off",
    )
    parser.add_argument(
        "--sandbox",
        choices=("auto", "require", "off"),
        default="auto",
        help="bubblewrap (found on PATH): used where it works (auto, the default), required "
        "(require: refuse to run, exit status 2, when it is missing or does not work), or not "
        "used (off)",
    )
    parser.add_argument(
        "--no-confine",
        action="store_true",
        help="do not pass --confine to dbms (weaker; for a dbms without it)",
    )
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress line")
    return parser


def split_arguments(parser, argv):
    """The options, the reference and the submissions: options come first, the first other
    argument (or the one after "--") is the reference, and every argument after it is a
    submission, so that a file name can never be taken for an option."""
    options = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--":
            i += 1
            break
        if not arg.startswith("-") or arg == "-":
            break
        options.append(arg)
        action = parser._option_string_actions.get(arg.split("=", 1)[0])
        if action is not None and action.nargs != 0 and "=" not in arg and i + 1 < len(argv):
            options.append(argv[i + 1])
            i += 1
        i += 1
    rest = argv[i:]
    # A "--" after the reference is a submission of that name, as every argument there is.
    return options, rest[:1], rest[1:]


def parse_arguments(argv):
    """The options, checked, with what they imply worked out; bad usage ends the program with
    status 2 (argparse's parser.error)."""
    parser = argument_parser()
    option_args, reference, submissions = split_arguments(parser, argv)
    options = parser.parse_args(option_args)
    if not reference or not submissions:
        parser.error("the reference and at least one submission are required")
    options.reference = reference[0]
    options.submissions = submissions
    if options.unordered and not (options.shows or options.catalog):
        parser.error("--unordered goes with --shows or --catalog")
    if options.sets and not (options.shows or options.catalog):
        parser.error("--sets goes with --shows or --catalog")
    if options.ignore_keys and not options.catalog:
        parser.error("--ignore-keys goes with --catalog")
    if options.exact_echo and (options.shows or options.catalog):
        parser.error("--exact-echo goes with --exact")
    options.how = How(options.unordered, options.sets, options.ignore_keys)
    if options.timeout <= 0:
        parser.error("--timeout must be more than 0")
    if options.jobs < 1:
        parser.error("-j must be 1 or more")
    if options.memory < 0 or options.max_output < 1:
        parser.error("--memory must be 0 or more and --max-output 1 or more")
    if options.max_depth < 1 or options.max_files < 1 or options.max_copy < 0:
        parser.error("--max-depth and --max-files must be 1 or more and --max-copy 0 or more")
    options.mode = "catalog" if options.catalog else ("shows" if options.shows else "exact")
    if options.catalog is not None:
        names = options.catalog.split(",")
        if any(not n for n in names):
            parser.error("--catalog takes names separated by commas")
        options.catalog = [os.fsencode(n) for n in names]
        if len(set(names)) != len(names):
            parser.error("--catalog names a relation twice")
    options.question_lines = read_questions(parser, options.questions)
    if options.question_lines is not None:
        options.question_lines = [
            (name, weight, words, question_how(parser, options, words))
            for name, weight, words in options.question_lines
        ]
    options.mode_text = "--" + options.mode
    if options.catalog:
        options.mode_text += " " + ",".join(os.fsdecode(n) for n in options.catalog)
    for flag in ("unordered", "sets", "ignore_keys", "exact_echo", "forgive"):
        if getattr(options, flag):
            options.mode_text += " --" + flag.replace("_", "-")
    options.timeout_text = f"{options.timeout:g}"
    options.memory_bytes = options.memory * 1024 * 1024
    options.max_output = options.max_output * 1024 * 1024
    options.max_copy_bytes = options.max_copy * 1024 * 1024
    options.dbms = find_dbms(parser, options.dbms)
    # The files no private copy may take, even by a hard link: the --files' (here) and the
    # reference's session file (once it is read).
    options.forbidden_files = set()
    options.shared_files = shared_files(parser, options.files, options.forbidden_files)
    options.confine = not options.no_confine
    options.program_paths = [options.dbms]
    options.bwrap, options.bwrap_problem, options.bwrap_path = False, None, None
    if options.no_bwrap and options.sandbox == "require":
        parser.error("--no-bwrap and --sandbox=require do not go together")
    if not options.no_bwrap and options.sandbox != "off":
        options.bwrap_path = shutil.which("bwrap")
        options.bwrap, options.bwrap_problem = bwrap_works(options)
    if options.sandbox == "require" and not options.bwrap:
        raise UsageError(f"--sandbox=require: bubblewrap {options.bwrap_problem}")
    return options


# The comparison words a line of --questions may end with, and what each sets of How.
ORDER_WORDS = {"ordered": (False, False), "unordered": (True, False), "sets": (True, True)}
KEY_WORDS = {"keys": False, "ignore-keys": True}
QUESTION_LINE = "expected 'NAME [WEIGHT] [MODE]...', MODE one of " + ", ".join(
    [*ORDER_WORDS, *KEY_WORDS])


def read_questions(parser, path):
    """The lines of --questions FILE as (name, weight, comparison words); None without the
    option. A name given twice is refused."""
    if path is None:
        return None
    try:
        text = read_regular(path).decode("utf-8")
    except (OSError, UnicodeDecodeError) as error:
        parser.error(f"--questions {path}: {getattr(error, 'strerror', None) or error}")
    questions = []
    seen = {}
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        name, rest = words[0], words[1:]
        weight = 1.0
        if rest and rest[0] not in ORDER_WORDS and rest[0] not in KEY_WORDS:
            try:
                weight = float(rest[0])
            except ValueError:
                weight = -1.0
            if not math.isfinite(weight) or weight < 0:
                parser.error(f"--questions {path}: line {number}: {QUESTION_LINE}")
            rest = rest[1:]
        orders = [w for w in rest if w in ORDER_WORDS]
        keys = [w for w in rest if w in KEY_WORDS]
        if len(orders) + len(keys) != len(rest) or len(orders) > 1 or len(keys) > 1:
            parser.error(f"--questions {path}: line {number}: {QUESTION_LINE}")
        if name in seen:
            parser.error(f"--questions {path}: line {number}: {name} is named already at line "
                         f"{seen[name]}")
        seen[name] = number
        questions.append((name, weight, tuple(rest)))
    if not questions:
        parser.error(f"--questions {path}: no question")
    return questions


def question_how(parser, options, words):
    """The How of a question: the global comparison, with what its words of --questions
    change."""
    how = options.how
    unordered, sets, ignore_keys = how.unordered, how.sets, how.ignore_keys
    for word in words:
        if word in ORDER_WORDS:
            if options.mode == "exact":
                parser.error(f"--questions: {word} goes with --shows or --catalog")
            unordered, sets = ORDER_WORDS[word]
        else:
            if options.mode != "catalog":
                parser.error(f"--questions: {word} goes with --catalog")
            ignore_keys = KEY_WORDS[word]
    return How(unordered, sets, ignore_keys)


def shared_files(parser, directory, identities):
    """The files of --files DIR, as (name, bytes); its folders and special files are refused.
    Each file's (device, inode) goes into `identities`, so no copy takes a hard link to it."""
    if directory is None:
        return []
    files = []
    try:
        for entry in sorted(os.scandir(directory), key=lambda e: os.fsencode(e.name)):
            if entry.name == DUMP_NAME:
                continue
            if not entry.is_file():
                parser.error(f"--files {directory}: {shown_name(entry.name)} is not a file")
            data, info = read_file(entry.path)
            identities.add(identity(info))
            files.append((entry.name, data))
    except OSError as error:
        parser.error(f"--files {directory}: {error.strerror}")
    return files


def warn_shared_reference(options, reference_session):
    """Warns when a .txt of --files holds the reference's session: every submission could
    OPEN it and run the answers."""
    wanted = [line.rstrip() for line in reference_session.lines if line.strip()]
    for name, data in options.shared_files:
        if not name.lower().endswith(".txt"):
            continue
        lines = [line.rstrip() for line in data.split(b"\n") if line.strip()]
        if lines == wanted:
            sys.stderr.write(
                f"dbms-grade: warning: --files {shown_name(name)} holds the reference's "
                "session; every submission can OPEN it\n")


def find_dbms(parser, named):
    """The dbms program to run: `named` (--dbms), else the one beside dbms-grade or on PATH."""
    if named is None:
        # The package sits beside the dbms-grade command, so the command's folder is its parent.
        beside = pathlib.Path(__file__).resolve().parent.parent / "dbms"
        found = str(beside) if beside.is_file() else shutil.which("dbms")
        if found is None:
            parser.error("no dbms beside dbms-grade nor on PATH; name it with --dbms")
        return os.path.realpath(found)
    if not os.access(named, os.X_OK):
        parser.error(f"--dbms {named}: not an executable program")
    return os.path.realpath(named)


def drop_common_folder(sessions):
    """Names the submissions without the folder they all share (class/ of class/*)."""
    folders = [os.path.dirname(s.argument.rstrip("/")) for s in sessions]
    if not folders or not all(folders):
        return
    try:
        common = os.path.commonpath(folders)
    except ValueError:
        return
    if not common:
        return
    for session in sessions:
        relative = os.path.relpath(session.argument.rstrip("/"), common)
        session.name = shown_name(relative)


def main(argv):
    """The exit status: 0 when every submission is ok, 1 otherwise, 2 on bad usage or a
    reference refused, 3 when the grader itself failed (said in one line on standard error).
    A standard output closed early (| head) ends the program quietly."""
    try:
        return grade_command(argv)
    except BrokenPipeError:
        quiet_output()
        return 1
    except Exception as error:  # noqa: BLE001  (the grader's own failure, in one line)
        quiet_output()
        text = shown_name(f"{type(error).__name__}: {error}")
        try:
            sys.stderr.write(f"dbms-grade: the grader failed: {text}\n")
            sys.stderr.flush()
        except OSError:
            pass
        return 3


def quiet_output():
    """Standard output pointed at /dev/null, so that nothing left in its buffer is written
    (and no closed pipe is reported) when the program ends."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (OSError, ValueError):
        pass


def grade_command(argv):
    try:
        options = parse_arguments(argv)
        reference_session = Session(options.reference, strict=True, limit=options.max_output)
        options.forbidden_files.add(reference_session.file_identity)
        warn_shared_reference(options, reference_session)
        sessions = [Session(s, limit=options.max_output) for s in options.submissions]
        drop_common_folder(sessions)
    except UsageError as error:
        sys.stderr.write(f"dbms-grade: {error}\n")
        return 2
    # Where the results go is made sure of before anything runs.
    report = None
    try:
        if options.report:
            report = open(options.report, "w", newline="", encoding="utf-8")
        if options.diffs:
            pathlib.Path(options.diffs).mkdir(parents=True, exist_ok=True)
        if options.results_dir:
            pathlib.Path(options.results_dir).mkdir(parents=True, exist_ok=True)
    except OSError as error:
        sys.stderr.write(f"dbms-grade: {shown_name(str(error.filename))}: {error.strerror}\n")
        return 2
    with report if report is not None else contextlib.nullcontext():
        return grade_all(options, reference_session, sessions, report)


def run_all(reference, reference_session, sessions, options):
    """Runs and grades every submission, options.jobs at a time, with the progress line; a
    run's output is let go once its row and diff are made."""
    progress = Progress(len(sessions), options.quiet)
    taken = set()
    paths = [
        pathlib.Path(options.diffs) / diff_name(s.name, taken) if options.diffs else None
        for s in sessions
    ]

    def work(index):
        session = sessions[index]
        try:
            run = run_session(session, options)
            row = grade_one(reference, reference_session, session, run, options, paths[index])
        except (OSError, MemoryError) as error:
            row = failed_row(session, options, f"cannot be run: {error}")
        progress.step()
        return row

    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        rows = list(pool.map(work, range(len(sessions))))
    progress.finish()
    return rows


def grade_all(options, reference_session, sessions, report):
    try:
        reference = run_session(reference_session, options)
    except OSError as error:
        sys.stderr.write(f"dbms-grade: cannot run {options.dbms}: {error.strerror}\n")
        return 2
    problem = reference_problem(reference, reference_session, options)
    if problem:
        sys.stderr.write(f"dbms-grade: the reference {reference_session.name} {problem}\n")
        return 2
    problems, warnings = reference_faults(reference, reference_session, options)
    if options.accept_reference:
        warnings, problems = problems + warnings, []
    for problem in problems:
        sys.stderr.write(f"dbms-grade: the reference {reference_session.name}: {problem}\n")
    for warning in warnings:
        sys.stderr.write(
            f"dbms-grade: warning: the reference {reference_session.name}: {warning}\n")
    if problems:
        return 2
    problem = set_questions(options, reference, reference_session)
    if problem:
        sys.stderr.write(f"dbms-grade: {problem}\n")
        return 2

    rows = run_all(reference, reference_session, sessions, options)
    if report is not None:
        columns = CSV_COLUMNS + tuple("q:" + label for label, _, _ in options.questions)
        writer = csv.DictWriter(report, fieldnames=columns, lineterminator="\n",
                                extrasaction="ignore")
        header = {c: c[2:] if c.startswith("q:") else c for c in columns}
        writer.writerow({c: spreadsheet_safe(v) for c, v in header.items()})
        writer.writerows(
            {c: spreadsheet_safe(r[c]) for c in columns} for r in rows
        )
    if options.results_json:
        try:
            with open(options.results_json, "w", encoding="utf-8") as stream:
                json.dump(results_json(rows, options), stream, indent=1, ensure_ascii=False)
                stream.write("\n")
        except OSError as error:
            sys.stderr.write(f"dbms-grade: {options.results_json}: {error.strerror}\n")
            return 2
    if options.results_dir:
        taken = set()
        for row in rows:
            folder = pathlib.Path(options.results_dir) / safe_name(row["submission"], taken)
            try:
                folder.mkdir(exist_ok=True)
                with open(folder / "results.json", "w", encoding="utf-8") as stream:
                    json.dump(submission_results(row, options), stream, indent=1,
                              ensure_ascii=False)
                    stream.write("\n")
            except OSError as error:
                sys.stderr.write(f"dbms-grade: {shown_name(str(folder))}: {error.strerror}\n")
                return 2
    status = 0 if all(r["status"] == "ok" for r in rows) else 1
    try:
        sys.stdout.write(table(rows))
        sys.stdout.write("\n" + summary(rows, options) + "\n")
        sys.stdout.write(layers_text(options))
        sys.stdout.flush()
    except BrokenPipeError:
        # Whoever read the report stopped early (| head): the grading still says how it went.
        quiet_output()
    return status
