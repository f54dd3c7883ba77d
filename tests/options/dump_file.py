#!/usr/bin/env python3
"""`dbms --dump FILE` written as SAVE writes a file, one case per run:

    dump_file.py DBMS CASE      (`dump_file.py DBMS list` names the cases)

The dump goes to a file beside its target and takes the target's place only when the run
ends, so the old dump stays until a whole new one replaces it (also when a write fails, or a
signal ends the run). A FILE that the run reads, the history file, a FIFO or a device is
refused before anything runs (status 2). `--dump -` writes the dump to standard output after
the run's own output."""
import json
import os
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OLD = b"the old dump\n"
STATEMENT = b"CREATE TABLE Kept ( a INTEGER ) ;\n"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def run(dbms, work, args, stdin=b"", preexec=None):
    done = subprocess.run([dbms, *args], cwd=work, input=stdin, capture_output=True,
                          timeout=20, preexec_fn=preexec)
    return done.returncode, done.stdout, done.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def names(dump):
    return [json.loads(line)["name"] for line in dump.decode().splitlines()]


def case_refuses_what_the_run_reads(dbms, work):
    # Each would be emptied or lost: an input file, standard input, the history file, with the
    # history file new or old.
    school = os.path.join(work, "school.txt")
    with open(school, "wb") as f:
        f.write(STATEMENT)
    for args, stdin in ((["--dump", "school.txt", "school.txt"], None),
                        (["--dump", "school.txt", "-"], school),
                        (["--history", "h", "--dump", "h"], None),
                        (["--history", "./h", "--dump", "h"], None)):
        with open(stdin or os.devnull, "rb") as source:
            done = subprocess.run([dbms, "-q", *args], cwd=work, stdin=source,
                                  capture_output=True, timeout=20)
        expect(done.returncode == 2, "%s: status %d" % (args, done.returncode))
        expect(done.stdout == b"", "%s ran something: %r" % (args, done.stdout))
        expect(b"cannot write the dump" in done.stderr, "%s: %r" % (args, done.stderr))
        expect(read(school) == STATEMENT, "%s changed the input file" % args)
        expect(not os.path.exists(os.path.join(work, "h")), "%s made the history file" % args)
    with open(os.path.join(work, "h"), "wb") as f:
        f.write(b"SHOW Food ;\n")
    status, _, _ = run(dbms, work, ["-q", "--history", "h", "--dump", "h"])
    expect(status == 2 and read(os.path.join(work, "h")) == b"SHOW Food ;\n",
           "an old history file was not kept from the dump")


def case_refuses_what_the_run_reads_where_it_is_opened(dbms, work):
    # The dump is found as it will be written: beneath DIR under --confine, through links, a
    # dangling link to the name it leads to; the inputs and the history file as they are read.
    box, other = os.path.join(work, "box"), os.path.join(work, "other")
    cases = (
        # (arguments, run in, files made first: name -> content or "->target")
        (["--confine", "../box", "--dump", "in.txt", "../box/in.txt"], other,
         {"box/in.txt": STATEMENT}),
        (["--confine", "../box", "--dump", "hist", "--history", "../box/hist"], other,
         {"box/hist": b"SHOW Food ;\n"}),
        (["--confine", "../box", "--dump", "new", "--history", "../box/new"], other, {}),
        (["--dump", "hl", "--history", "hist3"], other, {"other/hl": "->hist3"}),
        (["--dump", "hist3", "--history", "hl"], other, {"other/hl": "->hist3"}),
        (["--dump", "dl", "--history", "hist3"], other, {"other/dl": "->../other/hl",
                                                          "other/hl": "->hist3"}),
        (["--dump", "link.txt", "in.txt"], other, {"other/in.txt": STATEMENT,
                                                   "other/link.txt": "->in.txt"}),
    )
    for args, where, files in cases:
        shutil.rmtree(box, ignore_errors=True)
        shutil.rmtree(other, ignore_errors=True)
        os.mkdir(box)
        os.mkdir(other)
        for name, content in files.items():
            if isinstance(content, str):
                os.symlink(content[2:], os.path.join(work, name))
            else:
                with open(os.path.join(work, name), "wb") as f:
                    f.write(content)
        before = {d: sorted(os.listdir(os.path.join(work, d))) for d in ("box", "other")}
        status, out, err = run(dbms, where, ["-q", *args])
        expect(status == 2 and out == b"", "%s: status %d, %r" % (args, status, err))
        expect(b"cannot write the dump" in err, "%s: %r" % (args, err))
        for name, content in files.items():
            if not isinstance(content, str):
                expect(read(os.path.join(work, name)) == content, "%s replaced %s" % (args, name))
        after = {d: sorted(os.listdir(os.path.join(work, d))) for d in ("box", "other")}
        expect(after == before, "%s made files: %r" % (args, after))


def case_refuses_fifos_and_devices(dbms, work):
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    for target in (fifo, "/dev/null", work, "/proc/self/status"):
        status, out, err = run(dbms, work, ["-q", "--dump", target], STATEMENT)
        expect(status == 2 and out == b"", "--dump %s: status %d, %r" % (target, status, out))
        expect(b"not a regular file" in err, "--dump %s: %r" % (target, err))


def case_old_dump_stays_until_the_end(dbms, work):
    dump = os.path.join(work, "dump.json")
    with open(dump, "wb") as f:
        f.write(OLD)
    child = subprocess.Popen([dbms, "-q", "--dump", "dump.json"], cwd=work,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    child.stdin.write(STATEMENT + b"SAVE dump.json ;\n")
    child.stdin.flush()
    time.sleep(0.3)
    expect(read(dump) == OLD, "the old dump was touched while the run went on")
    child.stdin.close()
    child.stdout.read()
    expect(child.wait(timeout=20) == 0, "the run failed")
    expect(names(read(dump)) == ["Food", "MoarFood", "Kept"], "the new dump: %r" % read(dump))
    leftovers = [n for n in os.listdir(work) if n.startswith(".dbms-")]
    expect(leftovers == [], "temporary files left: %r" % leftovers)


def case_failed_write_keeps_the_old_dump(dbms, work):
    # A limit on the size of files makes every write of the dump fail, as a full disk does.
    dump = os.path.join(work, "dump.json")
    with open(dump, "wb") as f:
        f.write(OLD)
    rows = b"".join(b'INSERT INTO Kept VALUES FROM ( %d ) ;\n' % i for i in range(3000))

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

    status, _, err = run(dbms, work, ["-q", "--dump", "dump.json"], STATEMENT + rows, limit)
    expect(status == 1, "status %d after a failed dump, expected 1" % status)
    expect(b"could not write the dump" in err, "no word of the failed dump: %r" % err)
    expect(read(dump) == OLD, "the old dump was lost")


def case_signal_writes_the_dump(dbms, work):
    # SIGTERM and SIGHUP end the run with their own status, after the dump is written whole,
    # even while standard input waits for more.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        dump = os.path.join(work, "dump.json")
        with open(dump, "wb") as f:
            f.write(OLD)
        child = subprocess.Popen([dbms, "-q", "--dump", "dump.json"], cwd=work,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        child.stdin.write(STATEMENT)
        child.stdin.flush()
        time.sleep(0.3)
        child.send_signal(sig)
        child.stdout.read()
        status = child.wait(timeout=20)
        child.stdin.close()
        expect(status == -sig, "%s: status %d" % (sig.name, status))
        expect(names(read(dump)) == ["Food", "MoarFood", "Kept"], "%s: %r" % (sig.name, read(dump)))


def case_signal_ends_the_reading_of_a_file(dbms, work):
    # A FILE or the --init file that never ends a line (/dev/zero), a FIFO that no one opens
    # for writing and one whose writer never writes: SIGTERM and SIGHUP end their reading as
    # they end that of standard input, and the run ends with the dump written. The signal is
    # sent once the prompt is out, while the file is being read; the timeout of wait only
    # catches a run that does not end.
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    inputs = [
        ("/dev/zero", ["/dev/zero"], False),
        ("--init /dev/zero", ["--init", "/dev/zero"], False),
        ("a FIFO without a writer", ["fifo"], False),
        ("--init, a FIFO without a writer", ["--init", "fifo"], False),
        ("a FIFO whose writer never writes", ["fifo"], True),
    ]
    for what, args, writer in inputs:
        for sig in (signal.SIGTERM, signal.SIGHUP):
            label = "%s, %s" % (what, sig.name)
            dump = os.path.join(work, "dump.json")
            with open(dump, "wb") as f:
                f.write(OLD)
            child = subprocess.Popen([dbms, "-q", "--dump", "dump.json", *args], cwd=work,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            held = None
            try:
                if writer:
                    # Opening blocks until the run opens the FIFO for reading.
                    held = os.open(fifo, os.O_WRONLY)
                seen = b""
                while not seen.endswith(b"Enter DBMS Commands: "):
                    ready, _, _ = select.select([child.stdout], [], [], 20)
                    expect(ready, "%s: no prompt" % label)
                    piece = child.stdout.read1(4096)
                    expect(piece != b"", "%s: the output ended before the prompt" % label)
                    seen += piece
                child.send_signal(sig)
                child.communicate(timeout=20)
                status = child.returncode
            except subprocess.TimeoutExpired:
                fail("%s: the run did not end" % label)
            finally:
                if child.poll() is None:
                    child.kill()
                    child.wait()
                if held is not None:
                    os.close(held)
            expect(status == -sig, "%s: status %d" % (label, status))
            expect(names(read(dump)) == ["Food", "MoarFood"], "%s: %r" % (label, read(dump)))


def case_dash_is_standard_output(dbms, work):
    status, out, _ = run(dbms, work, ["-q", "--dump", "-"], STATEMENT)
    expect(status == 0, "status %d" % status)
    expect(not os.path.exists(os.path.join(work, "-")), "a file named '-' was made")
    head, _, dump = out.partition(b"Command: CREATE\nEnter DBMS Commands: ")
    expect(names(dump) == ["Food", "MoarFood", "Kept"], "standard output: %r" % out)


CASES = {name[5:]: f for name, f in list(globals().items()) if name.startswith("case_")}


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    dbms, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    if name == "list":
        print(";".join(CASES))
        return 0
    with tempfile.TemporaryDirectory(prefix="dbms-dump-") as work:
        CASES[name](dbms, work)
    print("ok: " + name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
