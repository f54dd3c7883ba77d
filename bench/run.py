#!/usr/bin/env python3
"""End-to-end benchmark of the dbms shell against `sqlite3 :memory:`.

For every size N it writes input scripts into a temporary directory, feeds
each one on stdin to a fresh process of each engine (stdout to /dev/null),
and records wall-clock time and the child's peak resident set size.

Every workload comes as a *full* script and a *base* script that is the same
minus the operator under test, so "alone" = full - base isolates the cost of
the operator itself (load, union, difference, select, product, SHOW, SAVE,
OPEN).  Scripts that are byte-for-byte the same across workloads (for example
the base of select, SHOW and SAVE is the full load script) are generated and
measured once.

Usage:
    python3 bench/run.py build/dbms                # sizes 1e4 1e5 1e6, 3 runs
    python3 bench/run.py build/dbms --quick        # small sizes, < 1 minute
    python3 bench/run.py build/dbms --sizes 1000 30000 --runs 5 \
        --workloads union,select --markdown out.md --json out.json
    python3 bench/run.py --engines sqlite          # sqlite side only
"""

from __future__ import annotations

import argparse
import datetime
import json
import math
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

RNG_START = 4242  # fixed start value of the data generator: same data every run

DEFAULT_SIZES = [10_000, 100_000, 1_000_000]
QUICK_SIZES = [1_000, 10_000, 100_000]

CITIES = [
    "paris", "london", "berlin", "madrid", "rome", "vienna", "prague", "oslo",
    "lisbon", "dublin", "warsaw", "athens", "sofia", "riga", "tallinn", "bern",
]
LETTERS = "abcdefghijklmnopqrstuvwxyz"

# name shown in tables, key of the full script, key of the base script
WORKLOADS = [
    ("load", "load1", "empty"),
    ("union", "union", "load2"),
    ("difference", "diff", "load2"),
    ("select", "select", "load1"),
    ("product", "product", "loadP"),
    ("show", "show", "load1"),
    ("save", "save", "load1"),
    ("open", "open", "empty"),
    ("save-native", "savenat", "load1"),
    ("open-native", "opennat", "empty"),
]
# The sqlite scripts whose operator statement runs under .timer (its time inside sqlite goes to
# stdout, which is kept for them): the operators that print nothing themselves.
SQLITE_TIMED = {"union", "diff", "select", "product"}
# The base script of every full one: the dbms statements a full script adds to its base are
# timed inside dbms by dbms-timed (bench/timed.cpp), in a run of their own.
BASE_OF = {full: base for _, full, base in WORKLOADS}
# The scripts that OPEN a file, and the script whose run writes that file.
OPEN_KEYS = {"open": "save", "opennat": "savenat"}
WORKLOAD_NAMES = [w[0] for w in WORKLOADS]
# Long-session workloads: many statements that each touch little, measured per statement.
SESSION_NAMES = ["relations", "inserts", "unions", "points"]
ALL_NAMES = WORKLOAD_NAMES + SESSION_NAMES
DESCRIPTIONS = {
    "load": "CREATE TABLE + N INSERTs (alone: minus an empty session)",
    "union": "two relations of N tuples, half shared; X <- A + B",
    "difference": "two relations of N tuples, half shared; X <- A - B",
    "select": "N tuples; select ( id >= lo && city == c || id < hi )",
    "product": "two relations of sqrt(N) tuples; X <- P * Q (N result tuples)",
    "show": "N tuples; SHOW t (sqlite: SELECT * FROM t)",
    "save": "N tuples; SAVE db (sqlite: .dump, its text dump, to a file)",
    "open": "OPEN db of N INSERT lines (sqlite: .read of the dump)",
    "save-native": "N tuples; SAVE db (sqlite: .backup to its own database file)",
    "open-native": "OPEN db of N INSERT lines (sqlite: .restore of its own database file)",
}

# Sizes of the long-session workloads (see bench/README.md).
SESSION_RELATIONS = [1_000, 10_000]     # relations of 10 tuples each
SESSION_CATALOGS = [0, 10_000]          # relations already in the catalog
SESSION_INSERTS = 100_000               # INSERTs into one small relation
SESSION_UNIONS = 20_000                 # unions of two relations of 10 tuples
SESSION_POINT_SIZES = [100_000, 1_000_000]
SESSION_POINTS = 100_000                # point queries on one relation


# --------------------------------------------------------------------------
# data and scripts
# --------------------------------------------------------------------------

class Data:
    """Deterministic tuples: id -> (name, city) for ids 0 .. count-1."""

    def __init__(self, count: int, rng: random.Random):
        pool = ["".join(rng.choices(LETTERS, k=rng.randint(3, 6))) for _ in range(1024)]
        bits = rng.getrandbits
        names = []
        cities = []
        for _ in range(count):
            v = bits(24)
            names.append(pool[v >> 14] + pool[(v >> 4) & 1023])  # <= 12 chars
            cities.append(CITIES[v & 15])
        self.names = names
        self.cities = cities


def dbms_inserts(rel: str, ids, data: Data) -> str:
    n, c = data.names, data.cities
    return "".join(
        f'INSERT INTO {rel} VALUES FROM ( {i} , "{n[i]}" , "{c[i]}" ) ;\n' for i in ids
    )


def sqlite_inserts(rel: str, ids, data: Data) -> str:
    n, c = data.names, data.cities
    return "".join(f"INSERT INTO {rel} VALUES({i},'{n[i]}','{c[i]}');\n" for i in ids)


def dbms_create(rel: str, cols) -> str:
    a, b, c = cols
    return f"CREATE TABLE {rel} ( {a} INTEGER , {b} VARCHAR(20) , {c} VARCHAR(20) ) ;\n"


def sqlite_create(rel: str, cols, key: bool = False) -> str:
    """No declared key, as on the dbms side (which checks none): a key would make sqlite
    check every insert and keep its tables in key order. `key` only for the point queries,
    which sqlite answers through the key as dbms does through the index it builds itself."""
    a, b, c = cols
    first = f"{a} INTEGER PRIMARY KEY" if key else f"{a} INTEGER"
    return f"CREATE TABLE {rel} ({first}, {b} VARCHAR(20), {c} VARCHAR(20));\n"


def product_side(n: int) -> int:
    return max(1, math.isqrt(n))


@dataclass
class ScriptSet:
    n: int
    paths: dict = field(default_factory=dict)   # (engine, key) -> path
    sizes: dict = field(default_factory=dict)   # (engine, key) -> bytes
    dbms_saved_lines: str = ""                  # what SAVE is expected to write
    parts: dict = field(default_factory=dict)   # (engine, key) -> list of texts
    expected: dict = field(default_factory=dict)  # key -> (relation, sorted first column)


@dataclass
class ScriptIds:
    """Which tuples go into which relation of the scripts of one size."""
    ids1: list    # t: ids 0 .. n-1
    ids_a: list   # A: ids 0 .. n-1
    ids_b: list   # B: shares ids n-half .. n-1 with A
    ids_p: list   # P and Q: k tuples each, k * k = about n
    ids_q: list
    k: int
    lo: int       # the bounds and the city of the select
    hi: int
    city: str


COLS = ("id", "name", "city")
PCOLS = ("pid", "pname", "pcity")
QCOLS = ("qid", "qname", "qcity")


def script_ids(n: int, rng: random.Random) -> ScriptIds:
    """The shuffled ids of every relation (after the Data that rng made first)."""
    half = n // 2
    ids1 = list(range(n))
    rng.shuffle(ids1)
    ids_a = list(range(n))
    ids_b = list(range(n - half, 2 * n - half))
    rng.shuffle(ids_a)
    rng.shuffle(ids_b)
    k = product_side(n)
    ids_p = list(range(k))
    ids_q = list(range(k, 2 * k))
    rng.shuffle(ids_p)
    rng.shuffle(ids_q)
    return ScriptIds(ids1, ids_a, ids_b, ids_p, ids_q, k, n // 2, (3 * n) // 4, CITIES[0])


def expected_results(ids: ScriptIds, data: Data) -> dict:
    """What each script leaves behind: the relation to look at and its first column, sorted."""
    in_a = set(ids.ids_a)
    all_t = sorted(ids.ids1)
    return {
        "load1": ("t", all_t),
        "show": ("t", all_t),
        "save": ("t", all_t),
        "open": ("t", all_t),
        "savenat": ("t", all_t),
        "opennat": ("t", all_t),
        "union": ("X", sorted(in_a | set(ids.ids_b))),
        "diff": ("X", sorted(in_a - set(ids.ids_b))),
        "select": ("X", [i for i in all_t
                         if i >= ids.lo and (data.cities[i] == ids.city or i < ids.hi)]),
        "product": ("X", sorted(ids.ids_p * ids.k)),
    }


def dbms_scripts(ids: ScriptIds, data: Data) -> dict:
    """key -> the texts of that dbms script."""
    body1 = dbms_create("t", COLS) + dbms_inserts("t", ids.ids1, data)
    body2 = (dbms_create("A", COLS) + dbms_create("B", COLS)
             + dbms_inserts("A", ids.ids_a, data) + dbms_inserts("B", ids.ids_b, data))
    bodyp = (dbms_create("P", PCOLS) + dbms_create("Q", QCOLS)
             + dbms_inserts("P", ids.ids_p, data) + dbms_inserts("Q", ids.ids_q, data))
    end = "EXIT ;\n"
    return {
        "empty": [end],
        "load1": [body1, end],
        "load2": [body2, end],
        "union": [body2, "X <- A + B ;\n", end],
        "diff": [body2, "X <- A - B ;\n", end],
        "select": [body1, f'X <- select ( id >= "{ids.lo}" && city == "{ids.city}" '
                          f'|| id < "{ids.hi}" ) t ;\n', end],
        "loadP": [bodyp, end],
        "product": [bodyp, "X <- P * Q ;\n", end],
        "show": [body1, "SHOW t ;\n", end],
        "save": [body1, "SAVE db ;\n", end],
        "open": ["OPEN db ;\n", end],
        # A database file is this program's own file and its text alike.
        "savenat": [body1, "SAVE db ;\n", end],
        "opennat": ["OPEN db ;\n", end],
    }


def sqlite_scripts(ids: ScriptIds, data: Data) -> dict:
    """key -> the texts of the sqlite script that does what the dbms one does."""
    body1 = (sqlite_create("t", COLS) + "BEGIN;\n" + sqlite_inserts("t", ids.ids1, data)
             + "COMMIT;\n")
    body2 = (sqlite_create("A", COLS) + sqlite_create("B", COLS) + "BEGIN;\n"
             + sqlite_inserts("A", ids.ids_a, data) + sqlite_inserts("B", ids.ids_b, data)
             + "COMMIT;\n")
    bodyp = (sqlite_create("P", PCOLS) + sqlite_create("Q", QCOLS) + "BEGIN;\n"
             + sqlite_inserts("P", ids.ids_p, data) + sqlite_inserts("Q", ids.ids_q, data)
             + "COMMIT;\n")
    return {
        "empty": [""],
        "load1": [body1],
        "load2": [body2],
        # .timer times the operator inside sqlite too (see SQLITE_TIMED).
        "union": [body2, ".timer on\n",
                  "CREATE TABLE X AS SELECT * FROM A UNION SELECT * FROM B;\n"],
        "diff": [body2, ".timer on\n",
                 "CREATE TABLE X AS SELECT * FROM A EXCEPT SELECT * FROM B;\n"],
        "select": [body1, ".timer on\n", f"CREATE TABLE X AS SELECT * FROM t WHERE id >= {ids.lo} "
                          f"AND (city = '{ids.city}' OR id < {ids.hi});\n"],
        "loadP": [bodyp],
        "product": [bodyp, ".timer on\n", "CREATE TABLE X AS SELECT * FROM P, Q;\n"],
        "show": [body1, "SELECT * FROM t;\n"],
        "save": [body1, ".output db.sql\n.dump\n.output stdout\n"],
        "open": [".read db.sql\n"],
        "savenat": [body1, ".backup db.sqlite\n"],
        "opennat": [".restore db.sqlite\n"],
    }


DUCK_COLUMNS = "{'%s':'INTEGER','%s':'VARCHAR','%s':'VARCHAR'}"


def duckdb_scripts(ids: ScriptIds, data: Data, directory: str) -> dict:
    """key -> the texts of the DuckDB script that does what the dbms one does. Its relations
    are read from CSV files (written into directory, in the same shuffled order as the other
    engines' INSERTs): DuckDB's own bulk path, as one INSERT statement a tuple would take it
    minutes at N = 1,000,000."""
    n, c = data.names, data.cities

    def table(rel, ids_, cols):
        path = os.path.join(os.path.abspath(directory), f"{rel}.csv")
        with open(path, "w", encoding="ascii", newline="\n") as f:
            f.write("".join(f"{i},{n[i]},{c[i]}\n" for i in ids_))
        return (f"CREATE TABLE {rel} AS SELECT * FROM read_csv('{path}', header=false, "
                f"columns={DUCK_COLUMNS % cols});\n")

    os.makedirs(directory, exist_ok=True)
    body1 = table("t", ids.ids1, COLS)
    body2 = table("A", ids.ids_a, COLS) + table("B", ids.ids_b, COLS)
    bodyp = table("P", ids.ids_p, PCOLS) + table("Q", ids.ids_q, QCOLS)
    return {
        "empty": [""],
        "load1": [body1],
        "load2": [body2],
        "union": [body2, "CREATE TABLE X AS SELECT * FROM A UNION SELECT * FROM B;\n"],
        "diff": [body2, "CREATE TABLE X AS SELECT * FROM A EXCEPT SELECT * FROM B;\n"],
        "select": [body1, f"CREATE TABLE X AS SELECT * FROM t WHERE id >= {ids.lo} "
                          f"AND (city = '{ids.city}' OR id < {ids.hi});\n"],
        "loadP": [bodyp],
        "product": [bodyp, "CREATE TABLE X AS SELECT * FROM P, Q;\n"],
        "show": [body1, "SELECT * FROM t;\n"],
        # Its text dump (CSV files and the statements that read them back) and its own file.
        "save": [body1, "EXPORT DATABASE 'dbdump' (FORMAT csv);\n"],
        "open": ["IMPORT DATABASE 'dbdump';\n"],
        "savenat": [body1, "ATTACH 'db.duckdb' AS f;\n",
                    "CREATE OR REPLACE TABLE f.t AS SELECT * FROM memory.t;\n", "DETACH f;\n"],
        "opennat": ["ATTACH 'db.duckdb' AS f (READ_ONLY);\n",
                    "CREATE TABLE t AS SELECT * FROM f.t;\n", "DETACH f;\n"],
    }


def emit_script(sset: ScriptSet, directory: str, engine: str, key: str, parts) -> None:
    """Writes one script into directory and records its path and size in sset."""
    path = os.path.join(directory, f"{key}.{engine}.txt")
    size = 0
    with open(path, "w", encoding="ascii", newline="\n") as f:
        for p in parts:
            f.write(p)
            size += len(p)
    sset.paths[(engine, key)] = path
    sset.sizes[(engine, key)] = size


def build_scripts(n: int, directory: str, engines, keys_needed) -> ScriptSet:
    """Write every script needed for size n; returns their paths."""
    rng = random.Random(RNG_START * 1_000_003 + n)
    # B's ids run up to 2n - n//2 - 1 (n + n//2 for an even n, one more for an odd one).
    data = Data(2 * n - n // 2, rng)
    ids = script_ids(n, rng)
    sset = ScriptSet(n)
    sset.expected = expected_results(ids, data)
    os.makedirs(directory, exist_ok=True)
    makers = (("dbms", dbms_scripts), ("sqlite", sqlite_scripts),
              ("duckdb", lambda i, d: duckdb_scripts(i, d, os.path.join(directory, "duckdb"))))
    for engine, make in makers:
        if engine not in engines:
            continue
        scripts = make(ids, data)
        if engine == "dbms":
            sset.dbms_saved_lines = scripts["load1"][0]
        for key, texts in scripts.items():
            sset.parts[(engine, key)] = texts
        for key in keys_needed:
            emit_script(sset, directory, engine, key, scripts[key])
    return sset


# --------------------------------------------------------------------------
# running
# --------------------------------------------------------------------------

@dataclass
class Sample:
    seconds: float
    maxrss_kib: int


@dataclass
class Measurement:
    status: str = "ok"            # ok | error | timeout | skipped | missing
    note: str = ""
    samples: list = field(default_factory=list)
    inner: list = field(default_factory=list)   # per run: each statement's time in the engine

    @property
    def seconds(self):
        return statistics.median(s.seconds for s in self.samples) if self.samples else None

    @property
    def mib(self):
        if not self.samples:
            return None
        return statistics.median(s.maxrss_kib for s in self.samples) / 1024.0


LAUNCHER = None   # path of the compiled measure.c, set by build_launcher()


def build_launcher(directory: str) -> str | None:
    """Compile measure.c (next to this file) into directory; None without a C compiler."""
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "measure.c")
    exe = os.path.join(directory, "measure")
    for cc in (os.environ.get("CC"), "cc", "gcc", "clang"):
        if cc and shutil.which(cc):
            r = subprocess.run([cc, "-O2", "-o", exe, src], capture_output=True, text=True)
            if r.returncode == 0:
                return exe
            print(f"{cc} could not build {src}:\n{r.stderr}", file=sys.stderr)
    return None


def run_once(cmd, stdin_path, cwd, timeout, err_path, out_path=os.devnull):
    """Run one child; returns (seconds, maxrss KiB, exit code, timed_out)."""
    if LAUNCHER:
        r = subprocess.run([LAUNCHER, f"{timeout:g}", stdin_path, out_path, err_path, cwd]
                           + cmd, capture_output=True, text=True)
        fields = r.stdout.split()
        if r.returncode != 0 or len(fields) != 4:
            raise RuntimeError(f"launcher failed: {r.stderr.strip()}")
        return float(fields[0]), int(fields[1]), int(fields[2]), fields[3] == "1"
    # Fallback without the launcher: the reported peak also counts this driver's
    # own memory (Linux keeps the peak across exec), so it is only an upper bound.
    with open(stdin_path, "rb") as fin, open(out_path, "wb") as fout, \
            open(err_path, "wb") as ferr:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdin=fin, stdout=fout, stderr=ferr, cwd=cwd)
        timed_out = threading.Event()

        def kill():
            timed_out.set()
            try:
                proc.kill()
            except OSError:
                pass

        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss, proc.returncode, timed_out.is_set()


def read_tail(path, limit=300):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return ""
    text = data.decode("utf-8", "replace").strip()
    return text[-limit:]


def inner_times(err_path):
    """The statement times an engine printed to its standard error ("Run Time: real S")."""
    try:
        with open(err_path, "r", errors="replace") as f:
            return [float(line.split()[3]) for line in f if line.startswith("Run Time: real ")]
    except (OSError, ValueError, IndexError):
        return []


def run_into(m: Measurement, cmd, stdin_path, cwd, timeout, err_path, last: bool,
             out_path=os.devnull):
    """Run the script once more and add the sample to m (or mark m failed). The statement
    times an engine prints ("Run Time: real S", to stderr or, given out_path, to stdout) are
    kept in m.inner."""
    secs, rss, code, timed_out = run_once(cmd, stdin_path, cwd, timeout, err_path, out_path)
    if timed_out:
        m.status, m.note = "timeout", f"> {timeout:g} s"
        m.samples.clear()
    elif code != 0:
        m.status = "error"
        m.note = f"exit code {code}: {read_tail(err_path)}"
        m.samples.clear()
    else:
        m.samples.append(Sample(secs, rss))
        timed = inner_times(err_path) + (inner_times(out_path) if out_path != os.devnull else [])
        if timed:
            m.inner.append(timed)
        if last:
            err = "\n".join(line for line in read_tail(err_path).split("\n")
                            if not line.startswith("Run Time: "))
            if err.strip():
                m.note = f"stderr: {err}"


TIMED = None   # the dbms-timed command (bench/timed.cpp), set by find_engines(), or None
TIMED_WHY = ""  # why dbms's own statement times are not measured


def script_lines(parts) -> int:
    return sum(p.count("\n") for p in parts)


def timed_statements(sset: ScriptSet, key: str):
    """The lines [first, end) of the dbms script `key` that it adds to its base script (which
    ends with the same EXIT line), and the number of lines of the whole script."""
    total = script_lines(sset.parts[("dbms", key)])
    first = script_lines(sset.parts[("dbms", BASE_OF[key])]) - 1
    return first, total - 1, total


def run_timed(m: Measurement, sset: ScriptSet, key: str, cwd, timeout, ndir):
    """Runs the dbms script `key` once through dbms-timed and adds the time inside dbms of the
    statements the full script adds to its base (the sum of their lines' times, each from the
    moment it was read until the next read) to m.inner. Gives a note when that failed."""
    times_path = os.path.join(ndir, f"{key}.dbms.times")
    err_path = os.path.join(ndir, f"{key}.dbms-timed.stderr")
    cmd = [shutil.which("env") or "/usr/bin/env", f"DBMS_STATEMENT_TIMES={times_path}"] + TIMED
    _, _, code, timed_out = run_once(cmd, sset.paths[("dbms", key)], cwd, timeout, err_path)
    first, end, total = timed_statements(sset, key)
    try:
        with open(times_path) as f:
            times = f.read().split()
        os.remove(times_path)
    except OSError as e:
        return f"dbms-timed wrote no times: {e}"
    if timed_out or code != 0 or len(times) != total:
        return (f"dbms-timed: exit code {code}, {'timed out, ' if timed_out else ''}"
                f"{len(times)} line times for {total} lines")
    m.inner.append([sum(int(t) for t in times[first:end]) / 1e9])
    return ""


# --------------------------------------------------------------------------
# result check
# --------------------------------------------------------------------------

CHECK_N = 1000


def is_rule(line: str) -> bool:
    return len(line) >= 3 and set(line) == {"-"}


def columns_shown(text: str, relation: str):
    """The attributes of the last SHOW of `relation`, each as its list of cells; or None."""
    lines = text.split("\n")
    start = None
    for i in range(1, len(lines)):
        if lines[i].strip() == relation and is_rule(lines[i - 1].strip()):
            start = i
    if start is None:
        return None
    columns = []
    i = start + 1
    # Each attribute: a rule, its name, its type, a blank line, its cells, a rule
    # (the relation's own rule, the longer one, ends it).
    end_rule = lines[start - 1].strip()
    while i + 3 < len(lines) and is_rule(lines[i].strip()) and lines[i].strip() != end_rule:
        i += 4
        cells = []
        while i < len(lines) and not is_rule(lines[i].strip()):
            cells.append(lines[i].strip())
            i += 1
        if i == len(lines):
            return None
        columns.append(cells)
        i += 1
    return columns


def expected_tuples(key: str, ids: ScriptIds, data: Data):
    """Every tuple, every attribute, of the relation the script leaves, sorted."""
    n, c = data.names, data.cities
    if key == "product":
        rows = [(str(p), n[p], c[p], str(q), n[q], c[q]) for p in ids.ids_p for q in ids.ids_q]
    else:
        _, first = expected_results(ids, data)[key]
        rows = [(str(i), n[i], c[i]) for i in first]
    return sorted(rows)


def check_results(cmds, engines, keys, root, n=None):
    """Run the scripts at size n (CHECK_N by default) and compare every tuple, every attribute,
    of the relation each leaves with the tuples it must hold. Returns (all agree, notes)."""
    n = CHECK_N if n is None else n
    cdir = os.path.join(root, f"check{n}")
    rng = random.Random(RNG_START * 1_000_003 + n)
    data = Data(2 * n - n // 2, rng)
    ids = script_ids(n, rng)
    sset = build_scripts(n, os.path.join(cdir, "scripts"), engines, list(OPEN_KEYS.values()))
    keys = [k for k in keys if k in sset.expected]
    good, bad = [], []
    for eng in engines:
        cwd = os.path.join(cdir, eng)
        os.makedirs(cwd, exist_ok=True)
        for open_key, save_key in OPEN_KEYS.items():
            if open_key in keys:
                run_once(cmds[eng], sset.paths[(eng, save_key)], cwd, 600,
                         os.path.join(cdir, f"{save_key}.{eng}.stderr"))
        for key in keys:
            rel = sset.expected[key][0]
            texts = sset.parts[(eng, key)]
            if eng == "dbms":
                texts = texts[:-1] + [f"SHOW {rel} ;\n", "EXIT ;\n"]
            else:
                texts = texts + ["SELECT 'check-marker';\n", f"SELECT * FROM {rel};\n"]
            path = os.path.join(cdir, f"check-{key}.{eng}.txt")
            with open(path, "w") as f:
                f.write("".join(texts))
            try:
                with open(path, "rb") as fin:
                    r = subprocess.run(cmds[eng], stdin=fin, capture_output=True, cwd=cwd,
                                       timeout=600)
                out = r.stdout.decode("utf-8", "replace")
                if eng == "dbms" and TIMED and n == CHECK_N:
                    # dbms-timed must be the same program: the same bytes, the same status.
                    with open(path, "rb") as fin:
                        t = subprocess.run(TIMED, stdin=fin, capture_output=True, cwd=cwd,
                                           timeout=600)
                    if (t.stdout, t.returncode) != (r.stdout, r.returncode):
                        bad.append(f"dbms-timed {key}: its output or exit status differs from "
                                   "dbms's")
            except subprocess.TimeoutExpired:
                bad.append(f"{eng} {key}: timed out")
                continue
            if eng == "dbms":
                columns = columns_shown(out, rel)
                got = (sorted(zip(*columns)) if columns and
                       len({len(col) for col in columns}) == 1 else None)
            else:
                lines = out.split("\n")
                got = (sorted(tuple(line.split("|"))
                              for line in lines[lines.index("check-marker") + 1:]
                              if line and not line.startswith("Run Time: "))
                       if "check-marker" in lines else None)
            if got is None:
                bad.append(f"{eng} {key}: relation {rel} not found in the output")
                continue
            expected = expected_tuples(key, ids, data)
            if got == expected:
                good.append(f"{eng} {key}")
            else:
                bad.append(f"{eng} {key} at N={n:,}: {len(got)} tuples in {rel}, "
                           f"{len(expected)} expected" +
                           ("" if len(got) != len(expected) else " (values differ)"))
    shutil.rmtree(cdir, ignore_errors=True)
    notes = []
    if good:
        notes.append(f"results checked at N={n:,} (every tuple and attribute of the relation "
                     f"each script leaves, against the tuples it must hold): {len(good)} agree")
    notes.extend(f"CHECK FAILED: {b}" for b in bad)
    return not bad, notes


# --------------------------------------------------------------------------
# set-up
# --------------------------------------------------------------------------

def ensure_sqlite(path_hint: str, allow_install: bool) -> str | None:
    found = shutil.which(path_hint)
    if found:
        return found
    if not allow_install:
        return None
    if os.geteuid() != 0:
        print("sqlite3 not found and not root: cannot install it; sqlite side skipped",
              file=sys.stderr)
        return None
    print("sqlite3 not found: installing the Debian package sqlite3 ...", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    if subprocess.call(["apt-get", "install", "-y", "sqlite3"], **quiet) != 0:
        subprocess.call(["apt-get", "update"], **quiet)
        subprocess.call(["apt-get", "install", "-y", "sqlite3"], **quiet)
    return shutil.which(path_hint)


def resolve_executable(path: str) -> str | None:
    if os.sep in path:
        full = os.path.abspath(path)
        return full if os.access(full, os.X_OK) else None
    return shutil.which(path)


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


# --------------------------------------------------------------------------
# reporting
# --------------------------------------------------------------------------

def certain(x) -> bool:
    return isinstance(x, float) and not isinstance(x, Uncertain)


def fmt_s(x):
    if x is None:
        return "n/a"
    if x == NOISE:
        return "< noise"
    if isinstance(x, Uncertain):
        return "~" + fmt_s(float(x))
    if abs(x) >= 100:
        return f"{x:.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    if abs(x) >= 1:
        return f"{x:.2f}"
    if abs(x) >= 0.01:
        return f"{x:.3f}"
    if abs(x) >= 0.001 or x == 0:
        return f"{x:.4f}"
    return f"{x:.6f}"


def fmt_mib(x):
    return "n/a" if x is None else f"{x:.1f}"


def fmt_ratio(a, b):
    if not certain(a) or not certain(b) or b <= 0 or a <= 0:
        return "n/a"
    r = a / b
    return f"{r:.1f}x" if r >= 10 else f"{r:.2f}x"


def slope(points):
    """Least-squares log-log slope of time against N over every size with a positive, certain
    value (at least two)."""
    pts = [(math.log(n), math.log(v)) for n, v in points if certain(v) and v > 0]
    if len(pts) < 2:
        return None
    mx = sum(x for x, _ in pts) / len(pts)
    my = sum(y for _, y in pts) / len(pts)
    sxx = sum((x - mx) ** 2 for x, _ in pts)
    if sxx == 0:
        return None
    return sum((x - mx) * (y - my) for x, y in pts) / sxx


def fmt_slope(x):
    return "n/a" if x is None else f"{x:.2f}"


# A difference below this fraction of the full time, or below the summed run-to-run
# spreads of the two scripts, is uncertain: shown with "~" and left out of ratios and
# exponents. A difference <= 0 is shown as "< noise".
NOISE_FRACTION = 0.02
NOISE = "noise"


class Uncertain(float):
    """An operator time within the noise of its two measurements."""


def spread(m: Measurement) -> float:
    """Median absolute deviation of the run times (0 for a single run)."""
    secs = [s.seconds for s in m.samples]
    if len(secs) < 2:
        return 0.0
    med = statistics.median(secs)
    return statistics.median(abs(x - med) for x in secs)


def alone(full: Measurement, base: Measurement):
    """(seconds or NOISE, delta peak MiB) of full minus base; None where not measured."""
    if full is None or base is None or full.seconds is None or base.seconds is None:
        return None, None
    d = full.seconds - base.seconds
    limit = max(NOISE_FRACTION * full.seconds, spread(full) + spread(base))
    if d <= 0:
        return NOISE, full.mib - base.mib
    return (d if d > limit else Uncertain(d)), full.mib - base.mib


def cell(m: Measurement | None, attr: str):
    if m is None:
        return "n/a"
    if m.status != "ok":
        return m.status
    return fmt_s(m.seconds) if attr == "s" else fmt_mib(m.mib)


def workload_rows(results, sizes, name, full_key, base_key, engines):
    """The table rows of one workload at every size (full and alone), and its time series
    {(part, engine): [(N, seconds)]} for the exponents."""
    rows = []
    series = {(part, eng): [] for part in PARTS for eng in ("dbms", "sqlite")}
    for n in sizes:
        eff = product_side(n) ** 2 if name == "product" else n
        f_d = results.get(("dbms", full_key, n))
        f_s = results.get(("sqlite", full_key, n))
        b_d = results.get(("dbms", base_key, n))
        b_s = results.get(("sqlite", base_key, n))
        if "dbms" not in engines:
            f_d = b_d = None
        if "sqlite" not in engines:
            f_s = b_s = None
        fd_s = f_d.seconds if f_d else None
        fs_s = f_s.seconds if f_s else None
        nlabel = f"{n:,}" if name != "product" else f"{n:,} ({product_side(n)}²)"
        rows.append(f"| {name} | {nlabel} | full | {cell(f_d, 's')} | {cell(f_s, 's')} | "
                    f"{fmt_ratio(fd_s, fs_s)} | {cell(f_d, 'm')} | {cell(f_s, 'm')} |")
        ad_s, ad_m = alone(f_d, b_d)
        as_s, as_m = alone(f_s, b_s)
        rows.append(f"| {name} | {nlabel} | alone | {fmt_s(ad_s)} | {fmt_s(as_s)} | "
                    f"{fmt_ratio(ad_s, as_s)} | {fmt_delta(ad_m)} | {fmt_delta(as_m)} |")
        in_d = inner_seconds(f_d, None)
        in_s = inner_seconds(f_s, None) if full_key in SQLITE_TIMED else None
        if in_d is not None or in_s is not None:
            rows.append(f"| {name} | {nlabel} | in engine | {fmt_s(in_d)} | {fmt_s(in_s)} | "
                        f"{fmt_ratio(in_d, in_s)} | | |")
        for part, d, s_ in (("full", fd_s, fs_s), ("alone", ad_s, as_s),
                            ("in engine", in_d, in_s)):
            series[(part, "dbms")].append((eff, d))
            series[(part, "sqlite")].append((eff, s_))
    return rows, series


# The parts of a workload's rows: the full script, full minus base, and the statements that the
# full script adds timed inside each engine.
PARTS = ("full", "alone", "in engine")


def inner_seconds(full: Measurement | None, base: Measurement | None):
    """The median time, inside the engine, of the statements the full script adds to its base."""
    if full is None or full.status != "ok" or not full.inner:
        return None
    skip = len(base.inner[0]) if base is not None and base.inner else 0
    return statistics.median(sum(times[skip:]) for times in full.inner)


def duckdb_table(results, sizes, workloads):
    """dbms against DuckDB (one thread): full, alone, and DuckDB's own time for the statement
    that the full script adds (measured inside it, without start-up and loading)."""
    out = ["Against DuckDB in memory with one thread; \"in engine\" is the time, inside "
           "each engine, of the statements that the full script adds to its base (median of "
           "the runs): for DuckDB without node's start-up, for dbms between the reads of its "
           "lines. DuckDB reads its "
           "relations from CSV files, its bulk path, where dbms and sqlite get INSERT lines.",
           "",
           "| workload | N | part | dbms s | DuckDB s | dbms/DuckDB | dbms MiB | DuckDB MiB |",
           "|---|---:|---|---:|---:|---:|---:|---:|"]
    for name, full_key, base_key in workloads:
        for n in sizes:
            f_d, b_d = results.get(("dbms", full_key, n)), results.get(("dbms", base_key, n))
            f_k, b_k = results.get(("duckdb", full_key, n)), results.get(("duckdb", base_key, n))
            nlabel = f"{n:,}" if name != "product" else f"{n:,} ({product_side(n)}²)"
            in_k = inner_seconds(f_k, b_k)
            in_d = inner_seconds(f_d, None)
            fd_s = f_d.seconds if f_d else None
            fk_s = f_k.seconds if f_k else None
            out.append(f"| {name} | {nlabel} | full | {cell(f_d, 's')} | {cell(f_k, 's')} | "
                       f"{fmt_ratio(fd_s, fk_s)} | {cell(f_d, 'm')} | {cell(f_k, 'm')} |")
            ad_s, ad_m = alone(f_d, b_d)
            ak_s, ak_m = alone(f_k, b_k)
            out.append(f"| {name} | {nlabel} | alone | {fmt_s(ad_s)} | {fmt_s(ak_s)} | "
                       f"{fmt_ratio(ad_s, ak_s)} | {fmt_delta(ad_m)} | {fmt_delta(ak_m)} |")
            out.append(f"| {name} | {nlabel} | in engine | {fmt_s(in_d)} | {fmt_s(in_k)} | "
                       f"{fmt_ratio(in_d, in_k)} | | |")
    out.append("")
    return out


def exponent_table(sizes, exps):
    """The scaling exponents of every workload and part: (name, part, dbms, sqlite)."""
    out = [f"Scaling exponent: least-squares log-log slope of time against N over every size "
           f"measured ({', '.join(f'{n:,}' for n in sizes)}, those that succeeded and came out "
           "of the noise; 1 = linear, 2 = quadratic).",
           "",
           "| workload | part | dbms exponent | sqlite exponent |",
           "|---|---|---:|---:|"]
    for name, part, ed, es in exps:
        out.append(f"| {name} | {part} | {fmt_slope(ed)} | {fmt_slope(es)} |")
    out.append("")
    return out


def load_memory_table(results, sizes, engines, sset_sizes):
    """The load script's size against the peak memory of loading it, and against cat."""
    out = ["Input size of the load script against the peak memory of the process "
           "that loads it:",
           "",
           "| N | dbms script MiB | dbms peak MiB | dbms peak/script | "
           "sqlite script MiB | sqlite peak MiB | sqlite peak/script | cat s | "
           "dbms load / cat |",
           "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for n in sizes:
        row = [f"{n:,}"]
        c = results.get(("cat", "load1", n))
        d = results.get(("dbms", "load1", n))
        cat_s = c.seconds if c and c.status == "ok" else None
        load_s = d.seconds if d and d.status == "ok" and "dbms" in engines else None
        for eng in ("dbms", "sqlite"):
            sz = sset_sizes.get((eng, "load1", n))
            m = results.get((eng, "load1", n)) if eng in engines else None
            mib = m.mib if m else None
            row.append(fmt_mib(sz / 2**20) if sz else "n/a")
            row.append(fmt_mib(mib))
            row.append(f"{mib / (sz / 2**20):.2f}" if sz and mib else "n/a")
        row.append(fmt_s(cat_s))
        row.append(fmt_ratio(load_s, cat_s))
        out.append("| " + " | ".join(row) + " |")
    out.append("")
    return out


def report_notes(results, dbms_notes):
    """A line for every measurement that failed or carries a note, then the other notes."""
    notes = []
    for (eng, key, n), m in sorted(results.items(), key=lambda kv: (kv[0][2], kv[0][0], kv[0][1])):
        if m.status != "ok" or m.note:
            notes.append(f"- {eng} `{key}` N={n:,}: {m.status}" + (f" ({m.note})" if m.note else ""))
    notes.extend(f"- {s}" for s in dbms_notes)
    return ["Notes:"] + notes + [""] if notes else []


def report(results, sizes, workloads, engines, sset_sizes, header, dbms_notes):
    out = []
    out.append(header)
    out.append("")
    out.append("Times are wall-clock seconds (median of the runs), memory is the child's peak "
               "RSS in MiB (median). \"alone\" = full minus base script: the operator's own "
               "time and the extra peak memory it needs. \"in engine\": the time inside the "
               "engine of the statements that the full script adds (median of the runs): for "
               "dbms the time from the moment each of their lines was read until the next "
               "read (dbms-timed, in runs of its own), for sqlite its `.timer`. "
               "n/a: not measured or failed; "
               "\"~\": uncertain, the difference is below "
               f"{NOISE_FRACTION:.0%} of the full time or below the summed median absolute "
               "deviations of the two scripts' runs (left out of ratios and exponents); "
               "\"< noise\": the difference is <= 0.")
    out.append("")
    out.append("| workload | N | part | dbms s | sqlite s | dbms/sqlite | dbms MiB | sqlite MiB |")
    out.append("|---|---:|---|---:|---:|---:|---:|---:|")
    exps = []
    for name, full_key, base_key in workloads:
        rows, series = workload_rows(results, sizes, name, full_key, base_key, engines)
        out += rows
        for part in PARTS:
            exps.append((name, part, slope(series[(part, "dbms")]),
                         slope(series[(part, "sqlite")])))
    out.append("")
    if "duckdb" in engines:
        out += duckdb_table(results, sizes, workloads)
    if len(sizes) >= 2:
        out += exponent_table(sizes, exps)
    if any(w[0] == "load" for w in workloads):
        out += load_memory_table(results, sizes, engines, sset_sizes)
    out += report_notes(results, dbms_notes)
    return "\n".join(out)


def fmt_delta(x):
    if x is None:
        return "n/a"
    return f"{x:+.1f}"


# --------------------------------------------------------------------------
# long-session workloads
# --------------------------------------------------------------------------

def session_catalog(engine: str, count: int, data: Data) -> str:
    """`count` relations c0, c1, ... of 10 tuples each."""
    out = []
    for c in range(count):
        rel = f"c{c}"
        ids = range(10)
        if engine == "dbms":
            out.append(dbms_create(rel, ("id", "name", "city")) + dbms_inserts(rel, ids, data))
        else:
            out.append(sqlite_create(rel, ("id", "name", "city")) + sqlite_inserts(rel, ids, data))
    text = "".join(out)
    return text if engine == "dbms" else "BEGIN;\n" + text + "COMMIT;\n"


def session_scripts(engine: str, rng: random.Random, points: int):
    """(name, size label, statements per run, full parts, base parts) of every session script."""
    data = Data(max(SESSION_POINT_SIZES) + 10, rng)
    cols = ("id", "name", "city")
    end = "EXIT ;\n" if engine == "dbms" else ""
    scripts = []
    for count in SESSION_RELATIONS:
        scripts.append(("relations", f"{count:,}", count,
                        [session_catalog(engine, count, data), end], [end]))
    for count in SESSION_CATALOGS:
        catalog = session_catalog(engine, count, data)
        ids = list(range(SESSION_INSERTS))
        rng.shuffle(ids)
        if engine == "dbms":
            setup = catalog + dbms_create("S", cols)
            body = dbms_inserts("S", ids, data)
        else:
            setup = catalog + sqlite_create("S", cols)
            body = "BEGIN;\n" + sqlite_inserts("S", ids, data) + "COMMIT;\n"
        scripts.append(("inserts", f"catalog {count:,}", SESSION_INSERTS,
                        [setup, body, end], [setup, end]))
    for count in SESSION_CATALOGS:
        catalog = session_catalog(engine, count, data)
        a_ids, b_ids = range(10), range(5, 15)
        if engine == "dbms":
            setup = (catalog + dbms_create("A", cols) + dbms_create("B", cols)
                     + dbms_inserts("A", a_ids, data) + dbms_inserts("B", b_ids, data))
            body = "SHOW ( A + B ) ;\n" * SESSION_UNIONS
        else:
            setup = (catalog + sqlite_create("A", cols) + sqlite_create("B", cols)
                     + sqlite_inserts("A", a_ids, data) + sqlite_inserts("B", b_ids, data))
            body = "SELECT * FROM A UNION SELECT * FROM B;\n" * SESSION_UNIONS
        scripts.append(("unions", f"catalog {count:,}", SESSION_UNIONS,
                        [setup, body, end], [setup, end]))
    for n in SESSION_POINT_SIZES:
        ids = list(range(n))
        rng.shuffle(ids)
        keys = [rng.randrange(n) for _ in range(points)]
        if engine == "dbms":
            setup = dbms_create("T", cols) + dbms_inserts("T", ids, data)
            body = "".join(f'SHOW select ( id == "{k}" ) T ;\n' for k in keys)
        else:
            setup = (sqlite_create("T", cols, key=True) + "BEGIN;\n"
                     + sqlite_inserts("T", ids, data)
                     + "COMMIT;\n")
            body = "".join(f"SELECT * FROM T WHERE id = {k};\n" for k in keys)
        scripts.append(("points", f"{n:,} tuples", points, [setup, body, end], [setup, end]))
    return scripts


def run_sessions(cmds, engines, names, runs, timeout, root, points):
    """Runs the long-session scripts; gives {(engine, name, label): (per statement s, full
    Measurement, base Measurement, statements)}."""
    results = {}
    work = os.path.join(root, "sessions")
    os.makedirs(work, exist_ok=True)
    jobs = []
    for eng in engines:
        rng = random.Random(RNG_START * 7_919 + 1)
        for name, label, count, full, base in session_scripts(eng, rng, points):
            if name not in names:
                continue
            paths = []
            for kind, parts in (("full", full), ("base", base)):
                path = os.path.join(work, f"{name}-{label.replace(' ', '_')}-{kind}.{eng}.txt")
                with open(path, "w", encoding="ascii", newline="\n") as f:
                    f.write("".join(parts))
                paths.append(path)
            jobs.append((eng, name, label, count, paths, Measurement(), Measurement()))
    print(f"[sessions] {len(jobs)} scripts written", file=sys.stderr, flush=True)
    for r in range(runs):
        t1 = time.perf_counter()
        for eng, name, label, count, paths, full, base in jobs:
            for m, path in ((full, paths[0]), (base, paths[1])):
                if m.status == "ok":
                    run_into(m, cmds[eng], path, work, timeout,
                             os.path.join(work, f"{eng}.stderr"), last=(r == runs - 1))
        print(f"[sessions] round {r + 1}/{runs}: {time.perf_counter() - t1:.1f} s",
              file=sys.stderr, flush=True)
    for eng, name, label, count, paths, full, base in jobs:
        per = None
        if full.status == "ok" and base.status == "ok" and full.samples and base.samples:
            d, _ = alone(full, base)
            if certain(d):
                per = d / count
            elif isinstance(d, Uncertain):
                per = Uncertain(d / count)
        results[(eng, name, label)] = (per, full, base, count)
    return results


def fmt_us(x):
    if x is None or x == NOISE:
        return "n/a" if x is None else "< noise"
    text = f"{x * 1e6:.2f}" if x * 1e6 < 100 else f"{x * 1e6:.0f}"
    return ("~" + text) if isinstance(x, Uncertain) else text


def session_report(results, engines, names, points):
    out = ["### Long sessions", "",
           "Per-statement cost: (full script - the same script without the statements) / "
           "their number, in microseconds; the relations workload reports the whole run.",
           ""]

    def get(eng, name, label):
        return results.get((eng, name, label)) if eng in engines else None

    if "relations" in names:
        out += ["| relations | dbms s | sqlite s | dbms/sqlite | dbms MiB | sqlite MiB |",
                "|---:|---:|---:|---:|---:|---:|"]
        series = {"dbms": [], "sqlite": []}
        for count in SESSION_RELATIONS:
            label = f"{count:,}"
            d, s_ = get("dbms", "relations", label), get("sqlite", "relations", label)
            ds = d[1].seconds if d and d[1].status == "ok" else None
            ss = s_[1].seconds if s_ and s_[1].status == "ok" else None
            out.append(f"| {label} | {fmt_s(ds)} | {fmt_s(ss)} | {fmt_ratio(ds, ss)} | "
                       f"{cell(d[1], 'm') if d else 'n/a'} | {cell(s_[1], 'm') if s_ else 'n/a'} |")
            series["dbms"].append((count, ds))
            series["sqlite"].append((count, ss))
        out += ["", f"Scaling exponent of the relations workload: dbms "
                    f"{fmt_slope(slope(series['dbms']))}, sqlite {fmt_slope(slope(series['sqlite']))}.",
                ""]
    rows = []
    for name, what, labels in (
            ("inserts", f"INSERT into a small relation ({SESSION_INSERTS:,} statements)",
             [f"catalog {c:,}" for c in SESSION_CATALOGS]),
            ("unions", f"SHOW ( A + B ) of two 10-tuple relations ({SESSION_UNIONS:,} statements)",
             [f"catalog {c:,}" for c in SESSION_CATALOGS]),
            ("points", f'SHOW select ( id == "k" ) T ({points:,} statements)',
             [f"{n:,} tuples" for n in SESSION_POINT_SIZES])):
        if name not in names:
            continue
        first = {}
        for label in labels:
            d, s_ = get("dbms", name, label), get("sqlite", name, label)
            dp = d[0] if d else None
            sp = s_[0] if s_ else None
            for eng, v in (("dbms", dp), ("sqlite", sp)):
                first.setdefault(eng, v)
            growth = [fmt_ratio(v, first.get(eng)) for eng, v in (("dbms", dp), ("sqlite", sp))]
            rows.append(f"| {what} | {label} | {fmt_us(dp)} | {fmt_us(sp)} | "
                        f"{fmt_ratio(dp, sp)} | {growth[0]} | {growth[1]} |")
    if rows:
        out += ["| statement | setting | dbms us | sqlite us | dbms/sqlite | dbms vs first row "
                "| sqlite vs first row |",
                "|---|---|---:|---:|---:|---:|---:|"] + rows + [""]
    notes = []
    for (eng, name, label), (_, full, base, _) in sorted(results.items()):
        for kind, m in (("full", full), ("base", base)):
            if m.status != "ok":
                notes.append(f"- {eng} {name} {label} {kind}: {m.status} {m.note}")
    if notes:
        out += ["Notes:"] + notes + [""]
    return "\n".join(out)


# --------------------------------------------------------------------------
# main
# --------------------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Benchmark dbms against sqlite3 :memory: (wall time and peak RSS).")
    p.add_argument("dbms", nargs="?", default="build/dbms",
                   help="path of the dbms executable (default: build/dbms)")
    p.add_argument("--quick", action="store_true",
                   help=f"sizes {QUICK_SIZES} unless --sizes is given")
    p.add_argument("--sizes", type=int, nargs="+", metavar="N",
                   help=f"tuple counts to run (default {DEFAULT_SIZES})")
    p.add_argument("--runs", type=int, help="runs per script, the median is reported (default 3)")
    p.add_argument("--workloads", default="all",
                   help="comma-separated subset of: " + ",".join(ALL_NAMES))
    p.add_argument("--engines", default="dbms,sqlite,duckdb",
                   help="dbms,sqlite,duckdb or some of them (duckdb: installed with npm into "
                        "the build tree when missing; skipped when that fails)")
    p.add_argument("--timed", metavar="PATH",
                   help="the dbms-timed executable that times dbms's statements inside it "
                        "(default: dbms-timed beside the dbms executable, or "
                        "build-bench/dbms-timed for build/dbms; '' for none)")
    p.add_argument("--sqlite", default="sqlite3", help="sqlite3 executable (default: sqlite3)")
    p.add_argument("--no-install", action="store_true",
                   help="do not apt-get install sqlite3 when it is missing")
    p.add_argument("--timeout", type=float, default=600.0,
                   help="seconds per run before it is killed (default 600); larger sizes of a "
                        "script that timed out, or whose predicted time exceeds this, are skipped")
    p.add_argument("--no-check", action="store_true",
                   help=f"skip checking the results of every script (at N={CHECK_N:,} and at every size)")
    p.add_argument("--tmpdir", help="where to create the work directory (default: system temp)")
    p.add_argument("--keep", action="store_true", help="keep the generated scripts")
    p.add_argument("--markdown", metavar="FILE", help="also write the report to FILE")
    p.add_argument("--json", metavar="FILE", help="write raw per-run results to FILE")
    p.add_argument("--rng-start", type=int, default=RNG_START,
                   help=f"start value of the data generator (default {RNG_START}); another "
                        "value gives other random data")
    p.add_argument("--points", type=int, default=SESSION_POINTS,
                   help=f"point queries of the points workload (default {SESSION_POINTS:,})")
    args = p.parse_args(argv)
    args.engines = [e.strip() for e in args.engines.split(",") if e.strip()]
    for e in args.engines:
        if e not in ("dbms", "sqlite", "duckdb"):
            p.error(f"unknown engine {e!r}")
    if args.workloads == "all":
        args.workloads = list(ALL_NAMES)
    else:
        args.workloads = [w.strip() for w in args.workloads.split(",") if w.strip()]
        for w in args.workloads:
            if w not in ALL_NAMES:
                p.error(f"unknown workload {w!r}; choose from {','.join(ALL_NAMES)}")
    if args.sizes is None:
        args.sizes = QUICK_SIZES if args.quick else DEFAULT_SIZES
    args.sizes = sorted(set(args.sizes))
    if any(n < 2 for n in args.sizes):
        p.error("sizes must be >= 2")
    if args.runs is None:
        args.runs = 3
    if args.runs < 1:
        p.error("--runs must be >= 1")
    return args


def predicted(results, eng, key, sizes_done, n):
    """Extrapolated seconds for (eng, key) at n from earlier sizes, or None."""
    pts = [(m, results[(eng, key, m)].seconds) for m in sizes_done
           if (eng, key, m) in results and results[(eng, key, m)].seconds]
    if not pts:
        return None
    e = slope(pts) if len(pts) >= 2 else 1.0
    e = max(1.0, e or 1.0)
    m, s = pts[-1]
    return s * (n / m) ** e


def find_engines(args):
    """(the engines to run, {engine: its command}); ends the program when none can run."""
    engines = list(args.engines)
    cmds = {}
    if "dbms" in engines:
        exe = resolve_executable(args.dbms)
        if exe is None:
            sys.exit(f"dbms executable not found: {args.dbms} (build it first, or pass "
                     "--engines sqlite)")
        cmds["dbms"] = [exe]
        find_timed(exe, args.timed)
    if "sqlite" in engines:
        exe = ensure_sqlite(args.sqlite, not args.no_install)
        if exe is None:
            print("sqlite3 is not available: measuring dbms only", file=sys.stderr)
            engines.remove("sqlite")
        else:
            cmds["sqlite"] = [exe, "-batch", ":memory:"]
    if "duckdb" in engines:
        cmd, why = ensure_duckdb(cmds.get("dbms", [args.dbms])[0])
        if cmd is None:
            print(f"DuckDB skipped: {why}", file=sys.stderr)
            engines.remove("duckdb")
            DUCKDB_SKIPPED.append(why)
        else:
            cmds["duckdb"] = cmd
    if not engines:
        sys.exit("nothing to run")
    return engines, cmds


DUCKDB_SKIPPED = []   # why DuckDB was not measured, for the report


def find_timed(dbms_exe: str, given: str | None):
    """Sets TIMED to the dbms-timed command of the same build as dbms_exe: `given`, else
    dbms-timed beside it, else, for <checkout>/build/dbms, <checkout>/build-bench/dbms-timed
    (`make bench-build` builds it); or TIMED_WHY to why there is none."""
    global TIMED, TIMED_WHY
    if given == "":
        TIMED_WHY = "not asked for (--timed '')"
        return
    here = os.path.dirname(dbms_exe)
    candidates = [given] if given else [os.path.join(here, "dbms-timed")]
    checkout = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not given and os.path.abspath(here) == os.path.join(checkout, "build"):
        candidates.append(os.path.join(checkout, "build-bench", "dbms-timed"))
    for path in candidates:
        exe = resolve_executable(path)
        if exe:
            TIMED = [exe]
            return
    TIMED_WHY = (f"{given} not found" if given else
                 "no dbms-timed beside the dbms executable (`make bench-build` builds "
                 "build-bench/dbms-timed)")
    print(f"dbms's own statement times skipped: {TIMED_WHY}", file=sys.stderr)


def ensure_duckdb(dbms_path: str):
    """(the command that runs a script through DuckDB, None) or (None, why not). The package
    @duckdb/node-api is installed with npm into the build tree (beside the dbms executable,
    in duckdb/) when it is not there yet."""
    node, npm = shutil.which("node"), shutil.which("npm")
    if node is None:
        return None, "node is not installed"
    prefix = os.path.join(os.path.dirname(os.path.abspath(dbms_path)), "duckdb")
    modules = os.path.join(prefix, "node_modules")
    if not os.path.isdir(os.path.join(modules, "@duckdb", "node-api")):
        if npm is None:
            return None, "npm is not installed"
        os.makedirs(prefix, exist_ok=True)
        print(f"installing @duckdb/node-api into {prefix} ...", file=sys.stderr)
        try:
            r = subprocess.run([npm, "install", "--prefix", prefix, "--no-audit", "--no-fund",
                                "@duckdb/node-api"], capture_output=True, text=True, timeout=300)
        except subprocess.TimeoutExpired:
            return None, "npm install @duckdb/node-api timed out"
        if r.returncode != 0:
            return None, f"npm install @duckdb/node-api failed: {r.stderr.strip()[-200:]}"
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "duckdb-run.mjs")
    return [shutil.which("env") or "/usr/bin/env", f"DUCKDB_MODULES={modules}", "DUCKDB_TIMER=1",
            node, runner], ""


def script_keys(workloads):
    """(the scripts to write, the scripts to measure): the full and base script of every
    workload, each once, in order; OPEN also needs the script whose SAVE writes its file."""
    keys = []
    for _, full_key, base_key in workloads:
        for k in (full_key, base_key):
            if k not in keys:
                keys.append(k)
    measured = list(keys)
    for open_key, save_key in OPEN_KEYS.items():
        if open_key in keys and save_key not in keys:
            keys.append(save_key)  # OPEN replays the file that SAVE writes
    return keys, measured


def report_header(args, cmds) -> str:
    sqlite_version = ""
    if "sqlite" in cmds:
        sqlite_version = subprocess.run([cmds["sqlite"][0], "-version"], capture_output=True,
                                        text=True).stdout.split(" ")[0]
    return "\n".join([
        "## dbms benchmark",
        "",
        f"- date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M:%S')}",
        f"- machine: {cpu_model()}, {os.cpu_count()} cores, Linux {platform.release()}",
        f"- dbms: {cmds.get('dbms', ['not run'])[0]}",
        (f"- dbms in-engine times: {TIMED[0]} (each line's time between reads, in runs of its "
         "own)" if TIMED else f"- dbms in-engine times: skipped ({TIMED_WHY or 'dbms not run'})"),
        f"- sqlite3: {sqlite_version or 'not run'} (`sqlite3 -batch :memory:`)",
        f"- sizes: {', '.join(f'{n:,}' for n in args.sizes)}; runs per script: {args.runs}",
        f"- data generator start value: {RNG_START}",
        (f"- DuckDB: `@duckdb/node-api` in memory, one thread, run by bench/duckdb-run.mjs "
         "(its peak memory includes node's own)" if "duckdb" in cmds else
         f"- DuckDB: skipped ({DUCKDB_SKIPPED[0] if DUCKDB_SKIPPED else 'not asked for'})"),
    ])


@dataclass
class Gathered:
    """What the runs of the sizes done so far have gathered."""
    results: dict = field(default_factory=dict)     # (engine, key, n) -> Measurement
    sset_sizes: dict = field(default_factory=dict)  # (engine, key, n) -> bytes of the script
    dead: dict = field(default_factory=dict)        # (engine, key) -> why larger sizes skip it
    raw: list = field(default_factory=list)         # every measured script, for --json
    notes: list = field(default_factory=list)       # notes for the report
    done_sizes: list = field(default_factory=list)


def plan_size(gathered: Gathered, engines, measured, n, timeout):
    """The (key, engine) scripts to measure at size n, "save" before "open" (OPEN needs the
    saved file in the working directory); those that failed at a smaller size or are predicted
    to exceed the timeout are recorded as skipped instead."""
    results, dead = gathered.results, gathered.dead
    order = ([k for k in measured if k not in OPEN_KEYS]
             + [k for k in measured if k in OPEN_KEYS])
    active = []
    for key in order:
        for eng in engines:
            if (eng, key) in dead:
                results[(eng, key, n)] = Measurement("skipped", dead[(eng, key)])
                continue
            guess = predicted(results, eng, key, gathered.done_sizes, n)
            if guess is not None and guess > timeout:
                reason = f"predicted {guess:.0f} s > timeout"
                results[(eng, key, n)] = Measurement("skipped", reason)
                dead[(eng, key)] = reason
                continue
            results[(eng, key, n)] = Measurement()
            active.append((key, eng))
    return active


def run_rounds(gathered: Gathered, active, cmds, sset: ScriptSet, cwd, ndir, n, args):
    """Runs every active script args.runs times, round-robin, so that slow drift of the
    machine's speed affects a full script and its base alike."""
    for r in range(args.runs):
        t1 = time.perf_counter()
        for key, eng in active:
            m = gathered.results[(eng, key, n)]
            if m.status != "ok":
                continue
            if key in OPEN_KEYS and r == 0:
                note = prepare_open(eng, cmds[eng], sset, cwd[eng], args.timeout, key)
                if note:
                    gathered.notes.append(f"{eng} N={n:,}: {note}")
            err_path = os.path.join(ndir, f"{key}.{eng}.stderr")
            # sqlite's .timer writes to stdout: kept where a script times its statements.
            out_path = (os.path.join(ndir, f"{key}.{eng}.stdout")
                        if eng == "sqlite" and key in SQLITE_TIMED else os.devnull)
            run_into(m, cmds[eng], sset.paths[(eng, key)], cwd[eng], args.timeout,
                     err_path, last=(r == args.runs - 1), out_path=out_path)
            if m.status != "ok":
                gathered.dead[(eng, key)] = f"{m.status} at N={n:,}"
                print(f"[N={n:,}] {eng} {key}: {m.status} {m.note}", file=sys.stderr)
            elif eng == "dbms" and TIMED and key in BASE_OF:
                note = run_timed(m, sset, key, cwd[eng], args.timeout, ndir)
                if note:
                    gathered.notes.append(f"dbms `{key}` N={n:,}: {note}")
        print(f"[N={n:,}] round {r + 1}/{args.runs} of {len(active)} scripts: "
              f"{time.perf_counter() - t1:.1f} s", file=sys.stderr, flush=True)


def measure_cat(gathered: Gathered, sset: ScriptSet, ndir, n, args):
    """Only reading the load script: the floor that parsing it is measured against."""
    m = Measurement()
    for _ in range(args.runs):
        run_into(m, ["/bin/cat"], sset.paths[("dbms", "load1")], ndir, args.timeout,
                 os.path.join(ndir, "cat.stderr"), last=False)
    gathered.results[("cat", "load1", n)] = m


def measure_size(gathered: Gathered, n, root, engines, cmds, keys, measured, args):
    """Writes the scripts of size n, measures them and records what they gave."""
    ndir = os.path.join(root, f"n{n}")
    t0 = time.perf_counter()
    sset = build_scripts(n, os.path.join(ndir, "scripts"), engines, keys)
    print(f"[N={n:,}] scripts written in {time.perf_counter() - t0:.1f} s",
          file=sys.stderr, flush=True)
    for (eng, key), sz in sset.sizes.items():
        gathered.sset_sizes[(eng, key, n)] = sz
    cwd = {}
    for eng in engines:
        cwd[eng] = os.path.join(ndir, eng)
        os.makedirs(cwd[eng], exist_ok=True)
    active = plan_size(gathered, engines, measured, n, args.timeout)
    run_rounds(gathered, active, cmds, sset, cwd, ndir, n, args)
    if "load1" in measured and ("dbms", "load1") in sset.paths:
        measure_cat(gathered, sset, ndir, n, args)
    for key, eng in active:
        m = gathered.results[(eng, key, n)]
        gathered.raw.append({"engine": eng, "script": key, "n": n, "status": m.status,
                             "note": m.note, "bytes": sset.sizes[(eng, key)],
                             "seconds": [s.seconds for s in m.samples],
                             "maxrss_kib": [s.maxrss_kib for s in m.samples],
                             "in_engine_seconds": m.inner})
    gathered.done_sizes.append(n)
    if not args.keep:
        shutil.rmtree(ndir, ignore_errors=True)


def write_outputs(text, args, raw):
    """Prints the report, and writes it and the raw results where the options ask."""
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"sizes": args.sizes, "runs": args.runs, "results": raw}, f, indent=1)


def main(argv=None):
    global RNG_START, LAUNCHER
    args = parse_args(sys.argv[1:] if argv is None else argv)
    RNG_START = args.rng_start
    engines, cmds = find_engines(args)
    workloads = [w for w in WORKLOADS if w[0] in args.workloads]
    keys, measured = script_keys(workloads)
    header = report_header(args, cmds)

    root = tempfile.mkdtemp(prefix="dbms-bench-", dir=args.tmpdir)
    LAUNCHER = build_launcher(root)
    if LAUNCHER is None:
        warning = ("no C compiler for bench/measure.c: peak memory figures include the "
                   "benchmark driver's own memory and are upper bounds only")
        print(warning, file=sys.stderr)
        header += f"\n- WARNING: {warning}"
    gathered = Gathered()
    checks_ok = True
    sessions = [w for w in args.workloads if w in SESSION_NAMES]
    if not args.no_check and workloads:
        checks_ok, check_notes = check_results(cmds, engines, measured, root)
        gathered.notes.extend(check_notes)
        for note in check_notes:
            print(note, file=sys.stderr)
    t_start = time.perf_counter()
    session_results = {}
    try:
        for n in (args.sizes if workloads else []):
            if not args.no_check:
                ok, check_notes = check_results(cmds, engines, measured, root, n)
                checks_ok = checks_ok and ok
                gathered.notes.extend(check_notes)
                for note in check_notes:
                    print(note, file=sys.stderr)
            measure_size(gathered, n, root, engines, cmds, keys, measured, args)
        if sessions:
            session_results = run_sessions(cmds, [e for e in engines if e != "duckdb"],
                                           sessions, args.runs, args.timeout,
                                           root, args.points)
    finally:
        if args.keep:
            print(f"work directory kept: {root}", file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)

    header += f"\n- total benchmark time: {time.perf_counter() - t_start:.0f} s"
    if not checks_ok:
        header += "\n- WARNING: some scripts left wrong results (CHECK FAILED in the notes)"
    text = header
    if workloads:
        text = report(gathered.results, args.sizes, workloads, engines, gathered.sset_sizes,
                      header, gathered.notes)
    if sessions:
        text += "\n" + session_report(session_results, engines, sessions, args.points)
    write_outputs(text, args, gathered.raw)
    failed = (any(m.status == "error" for m in gathered.results.values()) or not checks_ok
              or any(f.status == "error" or b.status == "error"
                     for _, f, b, _ in session_results.values()))
    return 1 if failed else 0


def prepare_open(eng, cmd, sset: ScriptSet, cwd, timeout, key="open") -> str:
    """Make sure the file that OPEN (or .read, .restore) replays exists in cwd."""
    native = key == "opennat"
    target = os.path.join(cwd, {"dbms": ("db.txt", "db.txt"), "sqlite": ("db.sql", "db.sqlite"),
                                "duckdb": ("dbdump", "db.duckdb")}[eng][native])
    if os.path.exists(target):
        return ""
    err_path = os.path.join(cwd, "prepare.stderr")
    run_once(cmd, sset.paths[(eng, OPEN_KEYS[key])], cwd, timeout, err_path)
    if os.path.exists(target):
        return ""
    if eng == "dbms":
        # SAVE did not write db.txt: write the lines it should contain ourselves so
        # OPEN still replays N statements, and say so in the report.
        with open(target, "w") as f:
            f.write(sset.dbms_saved_lines)
        others = sorted(set(os.listdir(cwd)) - {"db.txt", "prepare.stderr"})
        return ("SAVE db did not write db.txt; OPEN replayed a db.txt written by the "
                "benchmark instead" + (f" (files present: {', '.join(others)})" if others else ""))
    return f"the file of {OPEN_KEYS[key]} was not written"


if __name__ == "__main__":
    sys.exit(main())
