#!/usr/bin/env python3
"""Faults of memory, output, files and signals, met by the real program.

Usage: faults.py DBMS CASE [--sanitized]

Each CASE runs the program in a fresh temporary directory (removed afterwards) under the
fault it names: a limit on memory or file size, standard output on /dev/full, closed, or a
pipe whose reader goes away, a database file that is private, a symbolic link, read-only or
a device, a signal in the middle of a SAVE. The cases named session_* run the program with
an option (--keep-going, --echo), which reads its input through a session instead of the
plain loop, and must meet the faults the same way. It exits 0 when the program behaved, 1 when it
did not, and 77 (skipped) when the case cannot run here: memory limits do not mix with the
address sanitizer (--sanitized). Timeouts only catch a program that hangs.
"""

import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
MIB = 1 << 20
OUT_OF_MEMORY = b"Failure to execute: the statement needs more memory than is available.\n"
PROMPT = b"Enter DBMS Commands: "
OPEN_OUT_OF_MEMORY = (b"Failure to open: n.txt needs more memory than is available; "
                      b"nothing of it was kept.\n")
TIMEOUT = 120


class Failed(Exception):
    pass


class Skipped(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, content, mode=None):
    with open(path, "wb") as f:
        f.write(content)
    if mode is not None:
        os.chmod(path, mode)


def temporaries(directory):
    return sorted(name for name in os.listdir(directory) if name.startswith(".dbms-save-"))


def limits(**chosen):
    """A preexec_fn that sets the given resource limits (soft and hard) in the child."""

    def apply():
        for name, value in chosen.items():
            resource.setrlimit(getattr(resource, name), (value, value))

    return apply


def run(dbms, work, stdin, preexec=None, stdout=subprocess.PIPE, args=()):
    """Runs the program in `work` with `stdin` and `args`; gives (status, stdout, stderr, the
    largest resident size of any child so far in KiB)."""
    process = subprocess.Popen([dbms, *args], cwd=work, stdin=subprocess.PIPE, stdout=stdout,
                               stderr=subprocess.PIPE, preexec_fn=preexec)
    try:
        out, err = process.communicate(stdin, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise Failed(f"still running after {TIMEOUT} s")
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return process.returncode, out or b"", err, usage.ru_maxrss


# ---------------------------------------------------------------------------------------------
# Memory


def long_line(dbms, work, address_space_kib, args=()):
    """A 150 MB line between statements, under an address-space limit."""
    if sanitized:
        raise Skipped("a memory limit does not mix with the address sanitizer")
    script = b"x" * (150 * MIB) + b" ;\nCREATE TABLE t ( a INTEGER ) ;\nSAVE after ;\n"
    status, out, err, _ = run(dbms, work, script, limits(RLIMIT_AS=address_space_kib * 1024),
                              args=args)
    check(status == 0, f"exit status {status}, stderr {err[:300]!r}")
    check(PROMPT + OUT_OF_MEMORY + PROMPT + b"\n" in out, "no memory message for the long line")
    check(out.endswith(b"Command: SAVE\n" + PROMPT), f"the run stopped early: {out[-300:]!r}")
    # The long line was neither run nor logged; the lines after it were.
    check(read(os.path.join(work, "after.txt")) == b"CREATE TABLE t ( a INTEGER ) ;\n",
          "after.txt does not hold the statement after the long line")


def memory_logging_a_long_line(dbms, work):
    # The line is read whole, but logging it does not fit.
    long_line(dbms, work, 400000)


def memory_reading_a_long_line(dbms, work):
    # Reading the line does not fit: it used to end the input without a word.
    long_line(dbms, work, 250000)


def session_reading_a_long_line(dbms, work):
    long_line(dbms, work, 250000, ["--keep-going"])


def session_logging_a_long_line(dbms, work):
    long_line(dbms, work, 400000, ["--keep-going"])


def memory_log_doubling(dbms, work):
    """Each SAVE n ; OPEN n ; pair doubles the log until it no longer fits."""
    if sanitized:
        raise Skipped("a memory limit does not mix with the address sanitizer")
    # One word, so that the log cannot keep the line in less room than the line itself.
    script = b"a-line-without-its-semicolon\n" + b"SAVE n ;\nOPEN n ;\n" * 22
    status, out, err, _ = run(dbms, work, script, limits(RLIMIT_AS=60000 * 1024))
    check(status == 0, f"exit status {status}, stderr {err[:300]!r}")
    # An OPEN that runs out stops at its first failing line, undone whole, and says so once:
    # never a message for each line it would have replayed.
    opens = out.count(b"Command: OPEN\n")
    failed = out.count(OPEN_OUT_OF_MEMORY)
    check(failed > 0, "no memory message")
    check(out.count(b"needs more memory") == failed, f"a message of a line: {out[-300:]!r}")
    check(failed <= opens, f"{failed} memory messages for {opens} OPEN statements")
    check(out.endswith(OPEN_OUT_OF_MEMORY + PROMPT),
          f"the run did not reach the end: {out[-300:]!r}")


# ---------------------------------------------------------------------------------------------
# SAVE

SESSION = b"CREATE TABLE t ( a INTEGER ) ;\n"


def save_keeps_permissions_and_owner(dbms, work):
    write(os.path.join(work, "private.txt"), b"old\n", 0o600)
    write(os.path.join(work, "shared.txt"), b"old\n", 0o664)
    owned = os.getuid() == 0
    if owned:
        os.chown(os.path.join(work, "shared.txt"), 65534, 65534)
    status, out, _, _ = run(dbms, work, SESSION + b"SAVE private ;\nSAVE shared ;\n")
    check(status == 0 and b"Failure" not in out, f"exit status {status}: {out[-200:]!r}")
    for name, mode in (("private.txt", 0o600), ("shared.txt", 0o664)):
        info = os.stat(os.path.join(work, name))
        check(read(os.path.join(work, name)) == SESSION, f"{name} was not written")
        check(stat.S_IMODE(info.st_mode) == mode,
              f"{name} has mode {stat.S_IMODE(info.st_mode):o}, not {mode:o}")
    if owned:
        info = os.stat(os.path.join(work, "shared.txt"))
        check((info.st_uid, info.st_gid) == (65534, 65534),
              f"shared.txt now belongs to {info.st_uid}:{info.st_gid}")


def save_follows_symbolic_links(dbms, work):
    os.mkdir(os.path.join(work, "store"))
    write(os.path.join(work, "store", "real.txt"), b"old\n", 0o640)
    # A relative link is read from its own directory; a link may lead to another link, and to
    # a file that does not exist yet.
    os.symlink("store/real.txt", os.path.join(work, "direct.txt"))
    os.symlink("real.txt", os.path.join(work, "store", "inner.txt"))
    os.symlink("store/inner.txt", os.path.join(work, "chain.txt"))
    os.symlink("store/new.txt", os.path.join(work, "dangling.txt"))
    script = SESSION + b"SAVE direct ;\nINSERT INTO t VALUES FROM ( 1 ) ;\nSAVE chain ;\nSAVE dangling ;\n"
    status, out, _, _ = run(dbms, work, script)
    check(status == 0 and b"Failure" not in out, f"exit status {status}: {out[-200:]!r}")
    for link in ("direct.txt", "chain.txt", "dangling.txt"):
        check(os.path.islink(os.path.join(work, link)), f"{link} is no longer a symbolic link")
    both = SESSION + b"INSERT INTO t VALUES FROM ( 1 ) ;\n"
    check(read(os.path.join(work, "store", "real.txt")) == both, "the target was not written")
    check(stat.S_IMODE(os.stat(os.path.join(work, "store", "real.txt")).st_mode) == 0o640,
          "the target lost its mode")
    check(read(os.path.join(work, "store", "new.txt")) == both, "the dangling link's target")
    check(temporaries(work) == [] and temporaries(os.path.join(work, "store")) == [],
          "temporary files were left")


def save_refuses_a_read_only_file(dbms, work):
    write(os.path.join(work, "locked.txt"), b"old\n", 0o444)
    write(os.path.join(work, "open.txt"), b"old\n", 0o644)
    preexec = None
    if os.getuid() == 0:
        # The superuser may write any file: the program runs as an ordinary user instead.
        os.chmod(work, 0o777)
        for name in ("locked.txt", "open.txt"):
            os.chown(os.path.join(work, name), 65534, 65534)

        def preexec():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        # The build may sit below a directory that only its owner can enter (a checkout in a
        # private temporary directory): the ordinary user runs a copy kept in the work directory.
        copy = os.path.join(work, "dbms")
        shutil.copy(dbms, copy)
        os.chmod(copy, 0o755)
        dbms = copy

    status, out, _, _ = run(dbms, work, SESSION + b"SAVE locked ;\nSAVE open ;\n", preexec)
    check(status == 0, f"exit status {status}")
    check(out.endswith(b"Command: SAVE\nFailure to save: could not write locked.txt.\n" + PROMPT
                       + b"\nPassing the following arguments to dbEngine: \nCommand: SAVE\n"
                       + PROMPT), f"unexpected output {out[-300:]!r}")
    check(read(os.path.join(work, "locked.txt")) == b"old\n", "the read-only file was replaced")
    check(read(os.path.join(work, "open.txt")) == SESSION, "the writable file was not written")
    check(temporaries(work) == [], "temporary files were left")


def save_under_a_file_size_limit(dbms, work):
    write(os.path.join(work, "big.txt"), b"old\n")
    lines = b"".join(b"INSERT INTO t VALUES FROM ( %d ) ;\n" % i for i in range(100000))
    script = SESSION + lines + b"SAVE big ;\nSAVE big ;\nCLOSE t ;\n"
    status, out, err, _ = run(dbms, work, script, limits(RLIMIT_FSIZE=MIB))
    check(status == 0, f"exit status {status} (a signal ends it with a negative one)")
    failure = b"Command: SAVE\nFailure to save: could not write big.txt.\n" + PROMPT
    check(out.count(failure) == 2, "SAVE did not report both failures")
    check(out.endswith(b"Command: CLOSE\n" + PROMPT), "the run did not go on")
    check(read(os.path.join(work, "big.txt")) == b"old\n", "the old file was not kept")
    check(sorted(os.listdir(work)) == ["big.txt"], f"left {sorted(os.listdir(work))}")


def open_descriptors_into(pid, directory):
    """The files under `directory` that the process has open (the directory itself aside)."""
    found = []
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith(directory + "/"):
                found.append(target)
    except OSError:
        pass
    return found


def save_interrupted_by_a_signal(dbms, work):
    """A signal while a large SAVE is writing leaves the old file or the new one, whole, and
    nothing else."""
    lines = b"".join(b"%08d" % i + b"x" * (MIB - 9) + b"\n" for i in range(48))
    new = lines
    for number in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT):
        directory = os.path.join(work, f"run-{number}")
        os.mkdir(directory)
        write(os.path.join(directory, "big.txt"), b"old\n")
        # The signals act as they do by default, even where the tests run with some ignored.
        process = subprocess.Popen(
            [dbms], cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL) for s in (signal.SIGINT,
                                                                           signal.SIGTERM)])

        def feed():
            # The input stays open, so the program waits after the SAVE instead of ending.
            try:
                process.stdin.write(lines + b"SAVE big ;\n")
                process.stdin.flush()
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed)
        feeder.start()
        deadline = time.monotonic() + TIMEOUT
        seen = []
        while not seen and time.monotonic() < deadline and process.poll() is None:
            seen = open_descriptors_into(process.pid, directory)
        process.send_signal(number)
        process.wait(timeout=TIMEOUT)
        feeder.join()
        try:
            process.stdin.close()
        except BrokenPipeError:
            pass
        check(seen, f"signal {number}: the SAVE was never seen writing")
        names = sorted(os.listdir(directory))
        check(names == ["big.txt"], f"signal {number} during SAVE left {names}")
        content = read(os.path.join(directory, "big.txt"))
        check(content in (b"old\n", new), f"signal {number}: big.txt is neither old nor new")


# ---------------------------------------------------------------------------------------------
# OPEN


def open_device_reads_nothing(dbms, work):
    """OPEN of a device through a symbolic link reads nothing from it."""
    os.symlink("/dev/zero", os.path.join(work, "zero.txt"))
    script = b"OPEN zero ;\n" + SESSION + b"SAVE after ;\n"
    # Without the fix the read would go on until memory ran out; the limit keeps that small.
    preexec = None if sanitized else limits(RLIMIT_AS=1024 * MIB)
    status, out, _, peak = run(dbms, work, script, preexec)
    check(status == 0, f"exit status {status}")
    check(read(os.path.join(work, "after.txt")) == SESSION, "the statements after OPEN")
    check(peak < 256 * 1024, f"the run grew to {peak} KiB reading the device")


# ---------------------------------------------------------------------------------------------
# Standard output

LATER = SESSION + b"SHOW t ;\nSAVE later ;\n"


def check_output_failure(status, err, work, error):
    check(status == 1, f"exit status {status}, not 1")
    lines = err.decode(errors="replace").splitlines()
    check(lines == [f"dbms: could not write standard output: {error}"],
          f"standard error holds {err!r}")
    # Every statement still ran: the SAVE after the failed writes wrote its file, and nothing
    # meant for standard output went into it.
    check(read(os.path.join(work, "later.txt")) == SESSION, "later.txt is not the saved session")


def output_on_a_full_device(dbms, work):
    with open("/dev/full", "wb") as full:
        status, _, err, _ = run(dbms, work, LATER, stdout=full)
    check_output_failure(status, err, work, os.strerror(28))


def output_closed(dbms, work, args=()):
    status, _, err, _ = run(dbms, work, LATER, preexec=lambda: os.close(1), args=args)
    check_output_failure(status, err, work, os.strerror(9))


def output_reader_goes_away(dbms, work, args=()):
    """A reader that stops early: far more output than a pipe holds comes after it left."""
    script = SESSION + b"SHOW Food ;\n" * 20000 + b"SAVE later ;\n"
    process = subprocess.Popen([dbms, *args], cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    feeder = threading.Thread(target=lambda: (process.stdin.write(script), process.stdin.close()))
    feeder.start()
    first = process.stdout.read(100)
    process.stdout.close()
    err = process.stderr.read()
    status = process.wait(timeout=TIMEOUT)
    feeder.join()
    check(first.startswith(b"---"), f"unexpected start of output {first!r}")
    check_output_failure(status, err, work, os.strerror(32))


def session_output_on_a_full_device(dbms, work):
    with open("/dev/full", "wb") as full:
        status, _, err, _ = run(dbms, work, LATER, stdout=full, args=["--keep-going"])
    check_output_failure(status, err, work, os.strerror(28))


def session_output_closed(dbms, work):
    output_closed(dbms, work, ["--echo"])


def session_output_reader_goes_away(dbms, work):
    output_reader_goes_away(dbms, work, ["--keep-going"])


CASES = {f.__name__: f for f in [
    memory_logging_a_long_line,
    memory_reading_a_long_line,
    memory_log_doubling,
    save_keeps_permissions_and_owner,
    save_follows_symbolic_links,
    save_refuses_a_read_only_file,
    save_under_a_file_size_limit,
    save_interrupted_by_a_signal,
    open_device_reads_nothing,
    output_on_a_full_device,
    output_closed,
    output_reader_goes_away,
    session_reading_a_long_line,
    session_logging_a_long_line,
    session_output_on_a_full_device,
    session_output_closed,
    session_output_reader_goes_away,
]}

sanitized = False


def main():
    global sanitized
    arguments = [a for a in sys.argv[1:] if a != "--sanitized"]
    sanitized = len(arguments) != len(sys.argv) - 1
    if len(arguments) != 2 or arguments[1] not in CASES:
        print(__doc__.strip(), file=sys.stderr)
        print("cases: " + " ".join(CASES), file=sys.stderr)
        return 2
    dbms = os.path.abspath(arguments[0])
    work = tempfile.mkdtemp(prefix="dbms-fault-")
    try:
        CASES[arguments[1]](dbms, work)
    except Skipped as skipped:
        print(f"skipped: {skipped}")
        return SKIP
    except Failed as failure:
        print(f"{arguments[1]}: {failure}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
