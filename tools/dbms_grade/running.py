"""Running one session: starting dbms under its limits, feeding it one typed line per prompt,
reading its output and its catalog dump."""

import bisect
import contextlib
import json
import os
import pathlib
import re
import resource
import selectors
import signal
import stat
import subprocess
import tempfile
import threading
import time

from .common import DUMP_CUT, DUMP_NAME, PROMPT
from .copying import BadSubmission, bwrap_prefix, prepare


class Run:
    """What one run of the shell left: its output, how it ended and its final catalog."""

    def __init__(self):
        self.stdout = b""
        self.prompts = []  # offset of every prompt in stdout, in order
        self.returncode = None
        self.timed_out = False
        self.sent = 0  # typed lines written to the shell
        self.read_all = False  # the shell asked for a line after the last one
        self.dump = None  # list of relations, or None when no dump was written
        self.dump_problem = None
        self.output_capped = False
        self.file_capped = False  # a file written passed the file-size limit
        self.left_out = []  # what the private copy left out, with why
        self.problem = None  # why the submission could not be run (bad-submission)
        self.stderr = b""  # the start of what the shell wrote on standard error
        self._prompt_ends = None

    @property
    def crashed(self):
        return not self.timed_out and self.returncode not in (0, 1)

    def ended_at_line(self):
        """The typed line that ended the run, or None when the run read its whole input."""
        if self.read_all and not self.timed_out:
            return None
        return self.sent if self.sent > 0 else None

    def line_of_offset(self, offset):
        """The typed line whose statement printed the byte at `offset` (0 before the first)."""
        if self._prompt_ends is None:
            self._prompt_ends = [start + len(PROMPT) for start in self.prompts]
        return bisect.bisect_right(self._prompt_ends, offset)

    def line_index_of_offset(self, offset):
        """The output line that holds the byte at `offset`."""
        return self.stdout.count(b"\n", 0, offset)


_spawn_lock = threading.Lock()

# Under --catalog a file a run writes may reach this many times --max-output, so that a dump
# swollen by relations no question names is still written whole; only the named relations'
# lines of it are kept, at most --max-output of them.
DUMP_FACTOR = 4
# How long a run stopped at a limit is given, after SIGTERM, to write its dump.
DUMP_GRACE = 2.0


def dump_allowance(options):
    """The file-size limit of a run."""
    return options.max_output * (DUMP_FACTOR if options.mode == "catalog" else 1)


def limits(options):
    """The resource limits of a run, set in the child between fork and exec."""
    memory = options.memory_bytes
    cpu = int(options.timeout) + 2
    size = dump_allowance(options)
    processes = not options.bwrap

    def apply():
        if memory:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu))
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        if processes:
            # dbms starts no process; bubblewrap must, and keeps its own namespace instead.
            resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))

    return apply


def spawn(options, work, errors, base, read_only):
    """Starts the shell in its own directory and process group, under the limits."""
    environment = {
        "PATH": "/usr/bin:/bin",
        "HOME": str(work),
        "TMPDIR": str(work),
        "LC_ALL": "C",
    }
    command = [options.dbms, "--echo"]
    if options.forgive:
        # The guided face's rules, so that what a student saw is what is graded.
        command += ["--keep-going", "--replace"]
    if options.confine:
        command += ["--confine", "."]
    if options.mode == "catalog":
        command += ["--dump", DUMP_NAME]
    if options.bwrap:
        command = bwrap_prefix(options, base, read_only) + command
        environment.update(HOME="/run/dbms", TMPDIR="/run/dbms")
    # One start at a time: the limits are set between fork and exec.
    with _spawn_lock:
        return subprocess.Popen(
            command,
            cwd=work,
            env=environment,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=errors,
            preexec_fn=limits(options),
            start_new_session=True,
        )


def run_session(session, options):
    run = Run()
    if session.problem is not None:
        run.problem = session.problem
        return run
    with tempfile.TemporaryDirectory(prefix="dbms-grade-") as temporary:
        base = pathlib.Path(temporary)
        work = base / "work"
        try:
            read_only = prepare(session, options, work, run)
        except BadSubmission as error:
            run.problem = str(error)
            return run
        with open(base / "stderr", "w+b") as errors:
            process = spawn(options, work, errors, base, read_only)
            deadline = time.monotonic() + options.timeout
            try:
                drive(process, session, run, deadline, options)
                if not run.timed_out and not run.output_capped:
                    # The output has ended; the shell is finishing its dump and exiting.
                    try:
                        process.wait(timeout=max(0.0, deadline - time.monotonic()))
                    except subprocess.TimeoutExpired:
                        run.timed_out = True
                if options.mode == "catalog" and (run.timed_out or run.output_capped):
                    # Stopped at a limit: dbms writes its dump at SIGTERM, so that the answers
                    # given before the limit keep their credit.
                    stop_for_dump(process)
            finally:
                if process.poll() is None:
                    try:
                        os.killpg(process.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                process.wait()
                for stream in (process.stdin, process.stdout):
                    try:
                        stream.close()
                    except OSError:
                        pass
            errors.seek(0)
            run.stderr = errors.read(4096)
        stopped = run.timed_out or run.output_capped
        if run.output_capped:
            run.timed_out = False
        elif not run.timed_out:
            run.returncode = process.returncode
            if options.bwrap and 128 < run.returncode < 128 + 65:
                # bubblewrap tells a program ended by a signal as 128 and the signal.
                run.returncode = 128 - run.returncode
            if run.returncode in (-signal.SIGXFSZ, -signal.SIGXCPU):
                run.file_capped = run.returncode == -signal.SIGXFSZ
                run.timed_out = run.returncode == -signal.SIGXCPU
        if options.mode == "catalog":
            dump = work / DUMP_NAME
            # dbms writes its dump as SAVE writes a file: one that the file-size limit cuts
            # is not put in place, and dbms says so and ends with status 1.
            if not stopped and not dump.exists() and DUMP_CUT in run.stderr:
                run.file_capped = True
            read_dump(dump, run, options.max_output, set(options.catalog))
        # Make sure nothing is left behind that the clean-up cannot remove.
        for directory, folders, _ in os.walk(base):
            for folder in folders:
                with contextlib.suppress(OSError):
                    os.chmod(os.path.join(directory, folder), 0o700)
    return run


class LineFeeder:
    """What drive works with: the output read so far, where the next prompt is looked for, and
    the typed lines not yet written."""

    def __init__(self, process, session, run):
        self.process = process
        self.session = session
        self.run = run
        self.out = process.stdout.fileno()
        self.inp = process.stdin.fileno()
        self.selector = selectors.DefaultSelector()
        self.output = bytearray()
        self.cursor = 0  # where the next prompt is looked for
        self.searched = 0  # the output before this holds no prompt after the cursor
        # The echo expected at the cursor, skipped since a typed line may hold a prompt.
        self.echo = None
        self.echoed = 0  # how much of the echo has arrived, matched
        # Bytes of typed lines not yet written; what is written is taken off its front, which
        # costs no copy of the rest, so a line of any length is written in linear time.
        self.pending = bytearray()
        self.writing = False
        self.stdin_open = True

    def answer_prompts(self):
        """Answers every complete prompt that has arrived after the cursor."""
        while True:
            if self.echo is not None:
                # Only what arrived since the last look is compared: a long echo costs its
                # length once, not once a chunk.
                end = min(len(self.output), self.cursor + len(self.echo))
                start = self.cursor + self.echoed
                expected = memoryview(self.echo)[self.echoed : end - self.cursor]
                if expected != self.output[start:end]:
                    self.echo = None
                elif end - self.cursor < len(self.echo):
                    self.echoed = end - self.cursor
                    return
                else:
                    self.cursor += len(self.echo)
                    self.echo = None
            found = self.output.find(PROMPT, max(self.cursor, self.searched))
            if found < 0:
                # What was searched is not searched again: a run that prints without end
                # costs its reading only.
                self.searched = max(self.cursor, len(self.output) - len(PROMPT) + 1)
                return
            # A complete prompt asks for the next line.
            self.run.prompts.append(found)
            self.cursor = found + len(PROMPT)
            self.send_next_line()

    def send_next_line(self):
        """Queues the next typed line, or closes the input when none is left."""
        run, session = self.run, self.session
        if run.sent < len(session.lines):
            line = session.lines[run.sent]
            run.sent += 1
            last = run.sent == len(session.lines)
            self.pending += line + (b"\n" if not last or session.last_line_ended else b"")
            self.echo = line + b"\n"
            self.echoed = 0
        else:
            run.read_all = True
            if self.stdin_open:
                close_input(self.process, self.selector, self.writing)
                self.writing = self.stdin_open = False

    def start_writing(self):
        if self.pending and self.stdin_open and not self.writing:
            self.selector.register(self.inp, selectors.EVENT_WRITE)
            self.writing = True

    def read_output(self, max_output):
        """Reads what the shell printed; False once its output has ended."""
        if len(self.output) >= max_output:
            # Nothing more is read: the run ends here, as output-limit.
            self.run.output_capped = True
            return False
        try:
            chunk = os.read(self.out, 1 << 16)
        except BlockingIOError:
            return True
        if not chunk:
            return False
        self.output += chunk
        return True

    def write_input(self):
        """Writes what the shell's input takes of the queued lines."""
        try:
            del self.pending[: os.write(self.inp, self.pending)]
        except BlockingIOError:
            return
        except (BrokenPipeError, ConnectionResetError):
            self.pending.clear()
        if not self.pending:
            self.selector.unregister(self.inp)
            self.writing = False
            if self.run.sent == len(self.session.lines) and not self.session.last_line_ended:
                # A last line without a line end is read once the input ends.
                close_input(self.process, self.selector, False)
                self.stdin_open = False


def drive(process, session, run, deadline, options):
    """Feeds the session one line at a time, each once the shell has asked for it (by its
    prompt), so that the line that ended the run, or that was running when time was up, is
    known. Returns when the output ends or at the deadline."""
    feeder = LineFeeder(process, session, run)
    os.set_blocking(feeder.out, False)
    os.set_blocking(feeder.inp, False)
    feeder.selector.register(feeder.out, selectors.EVENT_READ)
    try:
        while True:
            feeder.answer_prompts()
            feeder.start_writing()
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                run.timed_out = True
                return
            for key, _ in feeder.selector.select(remaining):
                if key.fd == feeder.out:
                    if not feeder.read_output(options.max_output):
                        return
                elif key.fd == feeder.inp:
                    feeder.write_input()
    finally:
        feeder.selector.close()
        run.stdout = bytes(feeder.output)


def leaves(pid):
    """The processes beneath `pid` (itself included) that have no children, as /proc lists
    them; [pid] where it cannot be read."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as stream:
            children = [int(c) for c in stream.read().split()]
    except (OSError, ValueError):
        return [pid]
    if not children:
        return [pid]
    return [leaf for child in children for leaf in leaves(child)]


def stop_for_dump(process):
    """Sends SIGTERM and reads (and drops) the output until the run ends or DUMP_GRACE has
    passed, so that a run blocked on a full pipe can still end and write its dump."""
    # Under bubblewrap, dbms runs in a session of its own beneath it, and bubblewrap would
    # end the whole namespace at SIGTERM: the signal goes to the runs without children.
    for pid in leaves(process.pid):
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGTERM)
    with contextlib.suppress(OSError):
        process.stdin.close()
    out = process.stdout.fileno()
    end = time.monotonic() + DUMP_GRACE
    with selectors.DefaultSelector() as selector:
        selector.register(out, selectors.EVENT_READ)
        while (remaining := end - time.monotonic()) > 0:
            if not selector.select(remaining):
                continue
            try:
                if not os.read(out, 1 << 16):
                    break
            except BlockingIOError:
                continue
            except OSError:
                break
    try:
        process.wait(timeout=max(0.0, end - time.monotonic()))
    except subprocess.TimeoutExpired:
        pass


def close_input(process, selector, registered):
    if registered:
        selector.unregister(process.stdin.fileno())
    try:
        process.stdin.close()
    except OSError:
        pass


DUMP_NAME_FIELD = re.compile(rb'\{"name": ("(?:[^"\\]|\\.)*")')


def read_dump(path, run, limit, wanted):
    """The relations of the dump named in `wanted` (bytes), the first of each name (under
    --forgive, dbms --replace, the only one). The dump is read line by line and the other
    lines are neither kept nor parsed, so a huge relation nobody asked for costs only its
    reading; a dump cut short still gives the named relations whose lines are whole. At most
    `limit` bytes of named lines are kept; a named relation past it is left out, as cut."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        run.dump_problem = "no catalog dump was written"
        return
    relations = []
    seen = set()
    kept = 0
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            run.dump_problem = "no catalog dump was written"
            return
        os.set_blocking(fd, True)
        with open(fd, "rb", closefd=False) as stream:
            number = 0
            while True:
                # A line is read in pieces, so that an unnamed one is never held whole.
                piece = stream.readline(1 << 16)
                if not piece:
                    break
                number += 1
                if piece == b"\n":
                    continue
                field = DUMP_NAME_FIELD.match(piece)
                name = None
                if field is not None:
                    try:
                        name = json.loads(field[1]).encode("utf-8", "surrogateescape")
                    except (UnicodeDecodeError, json.JSONDecodeError):
                        name = None
                if field is not None and (name not in wanted or name in seen):
                    while not piece.endswith(b"\n"):
                        piece = stream.readline(1 << 16)
                        if not piece:
                            break
                    continue
                line = bytearray(piece)
                while not line.endswith(b"\n") and kept + len(line) <= limit:
                    more = stream.readline(1 << 16)
                    if not more:
                        break
                    line += more
                if not line.endswith(b"\n"):
                    # Cut short (by the end of the file or the limit): not whole, not read.
                    if kept + len(line) > limit:
                        run.file_capped = True
                    break
                kept += len(line)
                try:
                    relations.append(json.loads(bytes(line).decode("utf-8")))
                except (UnicodeDecodeError, json.JSONDecodeError) as error:
                    run.dump_problem = f"line {number} of the catalog dump is not JSON: {error}"
                    return
                if name is not None:
                    seen.add(name)
    except OSError as error:
        run.dump_problem = f"the catalog dump cannot be read: {error.strerror}"
        return
    finally:
        os.close(fd)
    run.dump = relations
