#!/usr/bin/env python3
"""Drives dbms in a pseudo-terminal as a person types at it, one case per run:

    pty_shell.py DBMS CASE

Each case starts the shell in an empty working directory with TERM=xterm and no locale
settings on an 80x24 terminal, waits for each prompt, sends keys (arrows as the escape sequences a terminal
sends), and checks what the shell printed. `pty_shell.py DBMS list` names the cases of a build
with line editing, `pty_shell.py DBMS list-plain` those of a build without it (the terminal's
own line mode reads the line there, so nothing waits for the line editor)."""
import os
import pty
import random
import re
import unicodedata
import select
import signal
import struct
import sys
import tempfile
import termios
import time
import fcntl

PROMPT = b"Enter DBMS Commands: "
LEFT, RIGHT, UP, HOME = b"\x1b[D", b"\x1b[C", b"\x1b[A", b"\x1b[H"
TAB, ENTER, CTRL_C, CTRL_D, CTRL_R = b"\t", b"\r", b"\x03", b"\x04", b"\x12"
CTRL_A, CTRL_E = b"\x01", b"\x05"
WAIT = 20  # seconds to wait for a prompt before the case fails


CONTINUATION = b"                  -> "
PLAIN = False  # a case of a build without line editing: no line editor to wait for


class Shell:
    def __init__(self, binary, args=(), cwd=None, columns=80, rows=24):
        self.cwd = cwd or tempfile.mkdtemp(prefix="dbms-pty-")
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.cwd)
            env = dict(os.environ, TERM="xterm")
            for name in ("INPUTRC", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE"):
                env.pop(name, None)
            env["EDITRC"] = os.devnull  # no editrc of the machine's user
            os.execve(binary, [binary, *args], env)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.output = b""

    def read_until(self, done, what):
        """Reads until done(output) holds; fails the case after WAIT seconds without it."""
        while not done(self.output):
            ready, _, _ = select.select([self.fd], [], [], WAIT)
            if not ready:
                fail("no %s within %d s; the screen ends with %r" % (what, WAIT, self.tail()))
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                fail("the shell ended before %s; the screen ends with %r" % (what, self.tail()))
            self.output += chunk

    def prompts(self):
        return self.output.count(PROMPT)

    def wait_prompt(self, count):
        self.read_until(lambda out: out.count(PROMPT) >= count, "prompt %d" % count)
        self.wait_editing()

    def wait_editing(self):
        """Waits until the line editor has the terminal. It draws the prompt a moment before it
        turns the terminal's line mode off; a key sent in that moment is taken by the terminal
        driver instead (Ctrl-D would end up as a NUL byte, Ctrl-R would reprint the line).
        Without line editing the line mode stays, and the shell turns the terminal's interrupt
        key off while it reads."""
        if PLAIN:
            reading = lambda attributes: attributes[6][termios.VINTR] == b"\0"
        else:
            reading = lambda attributes: not attributes[3] & termios.ICANON
        deadline = time.monotonic() + WAIT
        while not reading(termios.tcgetattr(self.fd)):
            if time.monotonic() > deadline:
                fail("the terminal was still in line mode %d s after the prompt" % WAIT)
            time.sleep(0.005)

    def type(self, keys):
        """Sends keys and waits until the shell has shown something of them."""
        for key in keys:
            before = len(self.output)
            os.write(self.fd, key)
            if key not in (ENTER, CTRL_D, CTRL_C):
                self.read_until(lambda out: len(out) > before, "echo of %r" % key)

    def statement(self, *keys):
        """Types the keys, then Enter, and waits for the next prompt; gives what was printed."""
        count = self.prompts()
        start = len(self.output)
        self.type(keys)
        os.write(self.fd, ENTER)
        self.wait_prompt(count + 1)
        return screen(self.output[start:])

    def end(self, keys=CTRL_D):
        """Ends the run with the keys, Ctrl-D on an empty line unless told otherwise; gives the
        exit status."""
        os.write(self.fd, keys)
        while True:
            ready, _, _ = select.select([self.fd], [], [], WAIT)
            if not ready:
                fail("the run did not end within %d s of Ctrl-D: %r" % (WAIT, self.tail()))
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            self.output += chunk
        _, status = os.waitpid(self.pid, 0)
        self.pid = None
        return os.waitstatus_to_exitcode(status)

    def kill(self):
        if self.pid is None:
            return
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    def tail(self):
        return self.output[-300:]


def screen(raw):
    """The printed text with the terminal's line ends made plain."""
    return raw.replace(b"\r\n", b"\n")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


FOOD = b"--------------------------\nFood\n"
MOAR = b"--------------------------\nMoarFood\n"


def case_left_right(shell):
    # "SHOW Fd ;": Left four times goes back before "F", Right once before "d".
    out = shell.statement(b"SHOW Fd ;", LEFT, LEFT, LEFT, LEFT, RIGHT, b"oo")
    expect(FOOD in out and b"Pancakes" in out, "SHOW Food did not show Food: %r" % out)
    expect(b"missing semicolon" not in out, "the edited line was not the one run: %r" % out)


def case_up_repeats(shell):
    first = shell.statement(b"SHOW MoarFood ;")
    expect(MOAR in first, "SHOW MoarFood did not show MoarFood: %r" % first)
    again = shell.statement(UP)
    expect(MOAR in again, "Up did not bring back SHOW MoarFood: %r" % again)


def case_tab_keyword(shell):
    # A keyword typed in lower case is put right as well.
    out = shell.statement(b"sh", TAB, b"MoarFood ;")
    expect(b"Command: SHOW" in out and MOAR in out, "sh<Tab> did not give SHOW: %r" % out)


def case_tab_relation(shell):
    out = shell.statement(b"SHOW Moa", TAB, b";")
    expect(MOAR in out, "SHOW Moa<Tab> did not complete MoarFood: %r" % out)


def case_tab_attribute(shell):
    # The relation stands after the cursor: its attributes complete inside the parentheses.
    keys = [b"SHOW project ( ) MoarFood ;", HOME] + [RIGHT] * len(b"SHOW project ( ")
    out = shell.statement(*keys, b"Des", TAB)
    expect(b"MoarFood Projection\n-------------\nDessert\n" in out,
           "Des<Tab> did not complete the attribute Dessert: %r" % out)


def case_ctrl_c(shell):
    count = shell.prompts()
    shell.type([b"this line is dropped"])
    os.write(shell.fd, CTRL_C)
    shell.wait_prompt(count + 1)
    expect(b"Not a valid command" not in shell.output, "the dropped line was run")
    out = shell.statement(b"SHOW MoarFood ;")
    expect(MOAR in out, "the shell did not go on after Ctrl-C: %r" % out)


def case_utf8_typed(shell):
    # Characters of more than one byte are typed whole, whatever the locale says.
    shell.statement(b"CREATE TABLE P ( n VARCHAR(9) ) ;")
    name = "Zoë日".encode()
    shell.statement(b'INSERT INTO P VALUES FROM ( "' + name + b'" ) ;')
    out = shell.statement(b"SHOW P ;")
    expect(b"\n" + name + b"\n" in out, "the typed name did not arrive whole: %r" % out)


def case_ctrl_d(shell):
    status = shell.end()
    expect(status == 0, "exit status %r after Ctrl-D, expected 0" % status)
    expect(shell.output.endswith(b"\r\n"), "no line end after Ctrl-D: %r" % shell.tail())


def case_long_line(shell):
    shell.statement(b"CREATE TABLE Long ( v VARCHAR(10000) ) ;")
    start = b'INSERT INTO Long VALUES FROM ( "'
    end = b'" ) ;'
    value = b"".join(b"%09d," % i for i in range(2000))[: 10000 - len(start) - len(end)]
    line = start + value + end
    expect(len(line) == 10000, "the line is %d bytes" % len(line))
    # Typed in pieces, as a paste arrives.
    pieces = [line[i : i + 500] for i in range(0, len(line), 500)]
    out = shell.statement(*pieces)
    expect(b"Command: INSERT" in out and b"Syntax error" not in out, "INSERT failed: %r" % out[-300:])
    out = shell.statement(b"SHOW Long ;")
    expect(b"\n" + value + b"\n" in out, "the 10,000-byte line did not arrive whole")


def case_history_file(shell):
    shell.statement(b"SHOW MoarFood ;")
    expect(shell.end() == 0, "the first run did not end with status 0")
    path = os.path.join(shell.cwd, "history")
    expect(os.path.isfile(path), "no history file was written")
    with open(path, "rb") as f:
        saved = f.read()
    expect(saved == b"SHOW MoarFood ;\n", "the history file holds %r" % saved)
    second = Shell(shell.binary, ["--exact", "--history", "history"], cwd=shell.cwd)
    try:
        second.wait_prompt(1)
        out = second.statement(UP)
        expect(MOAR in out, "Up in a new run did not bring back the saved line: %r" % out)
    finally:
        second.kill()


def case_search(shell):
    shell.statement(b"SHOW MoarFood ;")
    shell.statement(b"X <- project ( Lunch ) Food ;")
    out = shell.statement(CTRL_R, b"Moar")
    expect(MOAR in out, "Ctrl-R did not find SHOW MoarFood: %r" % out)


def case_no_note(shell):
    expect(b"line editing" not in shell.output, "a build with line editing says it has none: %r"
           % shell.output[:300])


NOTE = (b"dbms: this build has no line editing (arrows, history, Tab completion).\r\n"
        b"To turn it on: sudo apt-get install libedit-dev, then make run\r\n")


def case_plain_note(shell):
    # Said once, before the demonstration product.
    expect(shell.output.startswith(NOTE), "the start-up note is not first: %r" % shell.output[:300])
    shell.statement(b"SHOW MoarFood ;")
    expect(shell.output.count(b"line editing") == 1, "the note is said more than once")


def case_plain_ctrl_c(shell):
    case_ctrl_c(shell)
    # On an empty line, and as a SIGINT from another program instead of the key.
    count = shell.prompts()
    os.write(shell.fd, CTRL_C)
    shell.wait_prompt(count + 1)
    shell.type([b"this line is dropped too"])
    os.kill(shell.pid, signal.SIGINT)
    shell.wait_prompt(count + 2)
    out = shell.statement(b"SHOW MoarFood ;")
    expect(MOAR in out and b"Not a valid command" not in out,
           "the line typed before SIGINT was not dropped: %r" % out)
    expect(shell.end() == 0, "the run did not end with status 0 after Ctrl-C")


INIT_FILE = b'CREATE TABLE Pets ( name VARCHAR(10) ) ;\nINSERT INTO Pets VALUES FROM ( "Rex" ) ;\n'


def case_init_then_prompt(shell):
    # The file's lines run first; then the prompt waits for what is typed.
    shell.read_until(lambda out: b"Command: INSERT" in out, "the INSERT of the --init file")
    shell.wait_editing()
    start = len(shell.output)
    shell.type([b"SHOW Pets ;"])
    os.write(shell.fd, ENTER)
    shown = re.compile(rb"Pets\r\n.*Rex\r\n.*" + re.escape(PROMPT), re.S)
    shell.read_until(lambda out: shown.search(out, start), "SHOW Pets after the --init file")
    shell.wait_editing()  # Ctrl-D typed before the line editor has the terminal would be lost
    expect(shell.end() == 0, "the run after --init did not end with status 0")


# The guided shell, the default at a terminal.


def case_guided_slip(shell):
    # A statement that ends an exact run is undone, with its hint, and the run goes on.
    out = shell.statement(b"show Food ;")
    expect(b"Not a valid command or query." in out and b"hint: `show`" in out,
           "the slip was not answered with its message and hint: %r" % out)
    out = shell.statement(b"SHOW MoarFood ;")
    expect(b"| Dessert VARCHAR(20) KEY" in out, "the run did not go on after the slip: %r" % out)
    status = shell.end()
    expect(status == 0, "exit status %r after a forgiven slip, expected 0" % status)


def case_guided_two_lines(shell):
    count = shell.prompts()
    start = len(shell.output)
    shell.type([b"X <- project ( Dessert )"])
    os.write(shell.fd, ENTER)
    shell.read_until(lambda out: CONTINUATION in out[start:], "the continuation prompt")
    shell.wait_editing()
    expect(shell.prompts() == count, "the first line of the statement ran on its own")
    shell.statement(b"MoarFood ;")
    out = shell.statement(b"SHOW X ;")
    expect(b"| Dessert VARCHAR(20) KEY |" in out and b"(2 tuples)" in out,
           "the statement of two lines did not run as one: %r" % out)
    shell.statement(b"SAVE two ;")
    with open(os.path.join(shell.cwd, "two.txt"), "rb") as f:
        saved = f.read()
    expect(b"X <- project ( Dessert ) MoarFood ;\n" in saved,
           "the statement was not saved as one line: %r" % saved)


def pending_line(shell, keys):
    """Types a line that does not end the statement, then waits for the continuation prompt."""
    count = shell.output.count(CONTINUATION)
    shell.type([keys] if keys else [])
    os.write(shell.fd, ENTER)
    shell.read_until(lambda out: out.count(CONTINUATION) > count, "the continuation prompt")
    shell.wait_editing()


def case_guided_ctrl_c_drops_statement(shell):
    # Ctrl-C at a continuation prompt drops the whole statement, not only the line being typed:
    # a fresh first prompt follows, and the next statement runs alone. So does a SIGINT from
    # another program, with or without text on the continuation line.
    for typed, how in ((b"PRIMARY KEY", CTRL_C), (b"", CTRL_C), (b"PRIMARY", signal.SIGINT)):
        start = len(shell.output)
        count = shell.prompts()
        pending_line(shell, b"CREATE TABLE Dropped ( a INTEGER )")
        pending_line(shell, b"PRIMARY KEY ( a )")
        if typed:
            shell.type([typed])
            # The whole text on the screen first, so that the stop finds it typed.
            shell.read_until(lambda out: out.endswith(typed), "echo of %r" % typed)
        if how == CTRL_C:
            os.write(shell.fd, CTRL_C)
        else:
            os.kill(shell.pid, how)
        shell.wait_prompt(count + 1)
        after = screen(shell.output[start:]).rsplit(b"^C", 1)[-1]
        expect(after == b"\n" + PROMPT,
               "%r did not give a fresh first prompt: %r" % (how, screen(shell.output[start:])))
        out = shell.statement(b"SHOW MoarFood ;")
        expect(b"| Dessert VARCHAR(20) KEY" in out and b"Command: CREATE" not in out,
               "the dropped lines were run with the next one: %r" % out)
        expect(b"hint:" not in out, "the next statement was given a hint: %r" % out)
    out = shell.statement(b"SHOW Dropped ;")
    expect(b"TEMP" in out, "a dropped CREATE TABLE made its relation: %r" % out)
    shell.statement(b"SAVE after ;")
    with open(os.path.join(shell.cwd, "after.txt"), "rb") as f:
        saved = f.read()
    expect(b"Dropped" not in saved, "a dropped statement was logged: %r" % saved)


def case_guided_history_joined(shell):
    # The history keeps a statement typed over several lines as the one line it runs as, both
    # for Up and in the history file; a single-line one as typed, a dropped one not at all.
    shell.statement(b"SHOW Food ;")
    pending_line(shell, b"SHOW project ( Dessert )")
    pending_line(shell, b"")
    shell.statement(b"MoarFood ;")
    count = shell.prompts()
    pending_line(shell, b"SHOW project ( Lunch )")
    os.write(shell.fd, CTRL_C)
    shell.wait_prompt(count + 1)
    projection = b"MoarFood Projection\n+-"
    out = shell.statement(UP)
    expect(projection in out, "Up did not give back the statement of three lines: %r" % out)
    out = shell.statement(UP, UP)
    expect(b"Command: SHOW\nFood\n+-" in out, "the second Up was not SHOW Food ;: %r" % out)
    expect(shell.end() == 0, "the run did not end with status 0")
    with open(os.path.join(shell.cwd, "history"), "rb") as f:
        saved = f.read()
    expect(saved == b"SHOW Food ;\nSHOW project ( Dessert ) MoarFood ;\nSHOW Food ;\n",
           "the history file holds %r" % saved)
    second = Shell(shell.binary, ["--history", "history"], cwd=shell.cwd)
    try:
        second.wait_prompt(1)
        out = second.statement(UP, UP)
        expect(projection in out, "the joined statement did not come back in a new run: %r" % out)
    finally:
        second.kill()


EXIT = b"EXIT ;" + ENTER


def try_to_leave(shell, keys):
    """Sends the keys that leave, when leaving asks first; gives what was printed up to the next
    prompt."""
    count = shell.prompts()
    start = len(shell.output)
    os.write(shell.fd, keys)
    shell.wait_prompt(count + 1)
    return screen(shell.output[start:])


def question(count, names, it):
    """The question before leaving with relations not saved, as standard error shows it."""
    first = b"%s is not saved" % names if count == 1 else (
        b"%d relations are not saved (%s)" % (count, names))
    return (b"hint: " + first + b", so the run goes on.\n"
            b"hint: SAVE NAME ; keeps " + it + b"; to leave without " + it +
            b", EXIT ; or Ctrl-D again.\n")


def case_guided_leaving_asks_once(shell, keys):
    # The first try to leave with relations not saved asks, naming a few of them, and the run
    # goes on as it was; the next one leaves with status 0. A relation made after the question
    # is asked about again.
    for name in (b"q1", b"q2", b"q3", b"q4", b"q5"):
        shell.statement(name + b" <- project ( Dessert ) MoarFood ;")
    out = try_to_leave(shell, keys)
    asked = question(5, b"`q1`, `q2`, `q3` and 2 more", b"them")
    expect(out.endswith(asked + PROMPT), "%r did not ask before leaving: %r" % (keys, out))
    out = shell.statement(b"SHOW q5 ;")
    expect(b"| Dessert VARCHAR(20) KEY" in out, "the run did not go on as it was: %r" % out)
    shell.statement(b"q6 <- project ( Dessert ) MoarFood ;")
    out = try_to_leave(shell, keys)
    asked = question(6, b"`q1`, `q2`, `q3` and 3 more", b"them")
    expect(out.endswith(asked + PROMPT), "q6 made after the question was not asked about: %r" % out)
    start = len(shell.output)
    status = shell.end(keys)
    expect(status == 0, "exit status %r after leaving, expected 0" % status)
    expect(b"hint:" not in shell.output[start:], "asked a third time: %r" % shell.output[start:])


def case_guided_leaving_after_save(shell, keys):
    # A SAVE after the question keeps everything, and the file holds no line of the EXIT that
    # was not carried out; then the first try leaves at once.
    shell.statement(b"X <- project ( Dessert ) MoarFood ;")
    out = try_to_leave(shell, keys)
    expect(out.endswith(question(1, b"`X`", b"it") + PROMPT), "no question: %r" % out)
    shell.statement(b"SAVE kept ;")
    with open(os.path.join(shell.cwd, "kept.txt"), "rb") as f:
        saved = f.read()
    expect(saved == b"X <- project ( Dessert ) MoarFood ;\n", "the file holds %r" % saved)
    start = len(shell.output)
    status = shell.end(keys)
    expect(status == 0, "exit status %r after SAVE, expected 0" % status)
    expect(b"hint:" not in shell.output[start:], "asked after a SAVE: %r" % shell.output[start:])


def case_guided_records(shell):
    # Food's table is 70 columns wide: at 60 each tuple becomes a block of lines.
    out = shell.statement(b"SHOW Food ;")
    expect(b"-[ RECORD 1 ]" in out and b"-[ RECORD 3 ]" in out,
           "no records at 60 columns: %r" % out)
    expect(b"Lunch VARCHAR(20)         | Turkey Sandwich\n" in out,
           "the attribute and value lines are not aligned: %r" % out)
    expect(b"\n+---" not in out, "a table was printed as well: %r" % out)


def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def case_guided_cjk(shell):
    shell.statement(b"CREATE TABLE People ( name VARCHAR(9) , city VARCHAR(9) ) ;")
    shell.statement('INSERT INTO People VALUES FROM ( "李明" , "東京🏯" ) ;'.encode())
    shell.statement(b'INSERT INTO People VALUES FROM ( "Ann" , "Oslo" ) ;')
    out = shell.statement(b"SHOW People ;").decode()
    rows = [line for line in out.split("\n") if line.startswith(("|", "+"))]
    expect(len(rows) == 6, "the table has %d lines: %r" % (len(rows), out))
    widths = {width(line) for line in rows}
    expect(len(widths) == 1, "the rows of the table do not align: %r" % rows)


def case_long_line_edited(shell):
    # A line taller than the screen, edited at its start and then typed on at its end (which
    # made the line editor crash): the run goes on and the line is the one typed, at 24 rows
    # and at 10.
    for rows, length in ((24, 2000), (10, 1000), (24, 5000), (10, 5000)):
        edited = Shell(shell.binary, ["--exact"], rows=rows, cwd=shell.cwd)
        try:
            edited.wait_prompt(1)
            keys = [b"a" * 100] * (length // 100) + [CTRL_A] + [b"b"] * 50 + [CTRL_E]
            keys += [b"c"] * 10 + [CTRL_A, b"CREATE TABLE ", CTRL_E, b" ( v INTEGER ) ;"]
            # The line editor draws the prompt again as it redraws the line, so the run is
            # followed by what it prints rather than by prompts.
            edited.type(keys)
            os.write(edited.fd, ENTER)
            edited.read_until(lambda out: out.endswith(b"Command: CREATE\r\n" + PROMPT),
                              "the CREATE of %d characters at %d rows" % (length, rows))
            edited.wait_editing()
            name = b"b" * 50 + b"a" * length + b"c" * 10
            start = len(edited.output)
            edited.type([b"SHOW "] + [name[i : i + 500] for i in range(0, len(name), 500)] + [b" ;"])
            os.write(edited.fd, ENTER)
            shown = b"\r\n" + name + b"\r\n"
            edited.read_until(lambda out: shown in out[start:],
                              "the relation of %d characters at %d rows" % (length, rows))
        finally:
            edited.kill()


def screen_lines(text):
    """The text with the line ends a terminal shows."""
    return text.replace(b"\n", b"\r\n")


def resize(shell, columns, rows):
    """Sets the terminal's size, as a terminal window does, and tells the shell."""
    fcntl.ioctl(shell.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    os.kill(shell.pid, signal.SIGWINCH)


def case_resized_while_typing(shell):
    # The terminal resized again and again while statements are typed, key by key, from 2 to
    # 200 columns and 2 to 60 rows, lines taller than the screen among them (this freed memory
    # that the line editor still used): each statement runs as typed, and the run ends well.
    rng = random.Random(2)
    for step in range(12):
        name = rng.choice([b"Food", b"MoarFood"])
        line = b"SHOW" + b" " * rng.randint(1, 120) + name + b" ;"
        shown = shell.output.count(b"Command: SHOW")
        start = 0
        while start < len(line):
            piece = line[start : start + rng.randint(1, 12)]
            start += len(piece)
            resize(shell, rng.randint(2, 200), rng.randint(2, 60))
            shell.type([bytes([key]) for key in piece])
        os.write(shell.fd, ENTER)
        # The prompt is drawn at whatever width the terminal has: what follows the statement's
        # output is waited for instead.
        shown_all = re.compile(re.escape(screen_lines(FOOD if name == b"Food" else MOAR)) +
                               rb".*-{26}\r\nE", re.S)
        shell.read_until(lambda out: out.count(b"Command: SHOW") > shown and
                         shown_all.search(out.rsplit(b"Command: SHOW", 1)[1]),
                         "the output of statement %d, %r" % (step, line))
        shell.wait_editing()
    expect(shell.end() == 0, "the run did not end with status 0 after the resizes")


# The parent that must survive: a program that starts dbms in its own process group, as make
# or a shell script does, and says how dbms ended.
PARENT = """
import subprocess, sys
child = subprocess.Popen(sys.argv[1:])
print("dbms pid %d" % child.pid, flush=True)
print("parent survived, dbms status %d" % child.wait(), flush=True)
"""


def parent_of(shell, *args):
    """The shell under a parent; gives the parent (a Shell) and dbms's process id."""
    parent = Shell(sys.executable, ["-c", PARENT, shell.binary, "--exact", *args],
                   cwd=shell.cwd)
    parent.read_until(lambda out: re.search(rb"dbms pid (\d+)\r\n", out), "the pid of dbms")
    parent.wait_prompt(1)
    return parent, int(re.search(rb"dbms pid (\d+)", parent.output).group(1))


def case_signals_spare_the_parent(shell):
    # A signal to dbms is dbms's alone: it never reaches the process group, so the parent
    # lives on. SIGTERM and SIGHUP end dbms with their own status, after the dump and the
    # history are written; SIGINT at the prompt drops the line and dbms goes on.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        for name in ("dump.json", "history"):
            if os.path.exists(os.path.join(shell.cwd, name)):
                os.remove(os.path.join(shell.cwd, name))
        parent, pid = parent_of(shell, "--dump", "dump.json", "--history", "history")
        try:
            parent.statement(b"CREATE TABLE Kept ( a INTEGER ) ;")
            parent.type([b"half a line"])
            parent.read_until(lambda out: out.endswith(b"half a line"), "the half line")
            count = parent.prompts()
            os.kill(pid, sig)
            if sig == signal.SIGINT:
                parent.wait_prompt(count + 1)
                out = parent.statement(b"SHOW Kept ;")
                expect(b"Kept" in out, "dbms did not go on after SIGINT: %r" % out)
                os.write(parent.fd, CTRL_D)
                expected = 0
            else:
                expected = -sig
            survived = b"parent survived, dbms status %d" % expected
            parent.read_until(lambda out: survived in out, "the parent's word after %s" % sig.name)
            with open(os.path.join(shell.cwd, "dump.json"), "rb") as f:
                dump = f.read()
            expect(dump.endswith(b"\n") and b'"name": "Kept"' in dump,
                   "after %s the dump is %r" % (sig.name, dump[-200:]))
            with open(os.path.join(shell.cwd, "history"), "rb") as f:
                history = f.read()
            expect(history.startswith(b"CREATE TABLE Kept ( a INTEGER ) ;\n"),
                   "after %s the history is %r" % (sig.name, history))
        finally:
            parent.kill()


def case_ctrl_c_stops_a_statement(shell):
    # Ctrl-C while a long statement prints stops it: it is undone, one line says so, and the
    # prompt comes back.
    with open(os.path.join(shell.cwd, "many.txt"), "wb") as f:
        f.write(b"CREATE TABLE A ( x INTEGER ) ;\n")
        f.write(b"".join(b"INSERT INTO A VALUES FROM ( %d ) ;\n" % i for i in range(3000)))
    shell.statement(b"OPEN many ;")
    count = shell.prompts()
    start = len(shell.output)
    os.write(shell.fd, b"SHOW ( A * A ) ;" + ENTER)
    shell.read_until(lambda out: len(out) - start > 200000, "the output of the product")
    os.write(shell.fd, CTRL_C)
    said = b"Interrupted: the statement was stopped and undone.\r\n" + PROMPT
    shell.read_until(lambda out: said in out[start:], "the word that the statement stopped")
    shell.wait_editing()
    out = shell.statement(b"SHOW MoarFood ;")
    expect(MOAR in out, "the shell did not go on after the stop: %r" % out[-200:])
    # An OPEN stopped part way through its file is undone whole: the relation that its first
    # line created is gone again.
    with open(os.path.join(shell.cwd, "long.txt"), "wb") as f:
        f.write(b"CREATE TABLE B ( x INTEGER ) ;\n")
        f.write(b"SHOW A ;\n" * 2000)
    start = len(shell.output)
    os.write(shell.fd, b"OPEN long ;" + ENTER)
    shell.read_until(lambda out: len(out) - start > 200000, "the output of the file")
    os.write(shell.fd, CTRL_C)
    shell.read_until(lambda out: said in out[start:], "the word that the OPEN stopped")
    shell.wait_editing()
    out = shell.statement(b"SHOW B ;")
    # SHOW of a name not found shows an empty TEMP.
    expect(b"TEMP" in out, "the stopped OPEN kept the relation it created: %r" % out[-200:])


def case_stopped_and_continued(shell):
    # As Ctrl-Z and fg in a shell with job control: the process stops, the shell puts its own
    # line-mode settings on the terminal, and the process goes on. SIGSTOP stands for SIGTSTP,
    # which the kernel drops for a process without a job-control shell above it.
    shell.type([b"SHOW Fd ;"])
    editing = termios.tcgetattr(shell.fd)
    os.kill(shell.pid, signal.SIGSTOP)
    _, status = os.waitpid(shell.pid, os.WUNTRACED)
    expect(os.WIFSTOPPED(status), "the shell did not stop")
    cooked = list(editing)
    cooked[3] |= termios.ICANON | termios.ECHO | termios.ECHOCTL
    termios.tcsetattr(shell.fd, termios.TCSANOW, cooked)
    count = shell.prompts()
    os.kill(shell.pid, signal.SIGCONT)
    # The line is drawn again, the prompt with it.
    shell.wait_prompt(count + 1)
    start = len(shell.output)
    count = shell.prompts()
    shell.type([LEFT, LEFT, LEFT, LEFT, RIGHT, b"oo"])
    os.write(shell.fd, ENTER)
    shell.wait_prompt(count + 1)
    out = screen(shell.output[start:])
    expect(b"^[[D" not in out, "the terminal echoed an arrow key after the continue: %r" % out)
    expect(FOOD in out, "the edited line was not the one run after the continue: %r" % out)
    out = shell.statement(b"SHOW Moa", TAB, b";")
    expect(MOAR in out, "Tab did not complete after the continue: %r" % out)


def case_not_utf8_typed(shell):
    # A byte that is not UTF-8 refuses the line, with a word on standard error; nothing of it
    # is run (it used to be dropped, making "T\xe9\xff" the name "T").
    for line in (b"CREATE TABLE T\xe9\xff ( a INTEGER ) ;", b"CREATE TABLE U\xe9 ( a INTEGER ) ;"):
        out = shell.statement(line)
        expect(b"not UTF-8" in out, "no word of the refused line: %r" % out)
        expect(b"Command: CREATE" not in out, "the line was run: %r" % out)
    out = shell.statement("CREATE TABLE Zoë ( a INTEGER ) ;".encode())
    expect(b"Command: CREATE" in out and b"not UTF-8" not in out, "UTF-8 was refused: %r" % out)


def case_control_bytes_shown(shell):
    # Control characters that a database file holds are shown, not sent to the terminal, in
    # both display styles; typed names of plain characters are not changed.
    with open(os.path.join(shell.cwd, "escapes.txt"), "wb") as f:
        f.write(b"CREATE TABLE E\x1b]0;x\x07 ( v\x01 VARCHAR(20) ) ;\n")
        f.write(b'INSERT INTO E\x1b]0;x\x07 VALUES FROM ( "a\x1b[31mb\x7f\xc2\x9b" ) ;\n')
        f.write(b"SHOW E\x1b]0;x\x07 ;\n")
    for args in (["--exact"], ["--exact", "--table"]):
        other = Shell(shell.binary, args, cwd=shell.cwd)
        try:
            other.wait_prompt(1)
            out = other.statement(b"OPEN escapes ;")
            expect(b"a^[[31mb^?\\u009b" in out, "%s: the cell was not shown visibly: %r" % (args, out))
            expect(b"E^[]0;x^G" in out and b"v^A" in out,
                   "%s: the names were not shown visibly: %r" % (args, out))
            expect(b"\x1b[31m" not in out and b"\x07" not in out and b"\x01" not in out,
                   "%s: a control byte reached the terminal: %r" % (args, out))
        finally:
            other.kill()
    # So are the literals of a condition's trace, of select and of UPDATE's WHERE alike.
    with open(os.path.join(shell.cwd, "trace.txt"), "wb") as f:
        f.write(b'SHOW select ( v\x01 == "\x1b[2J \x1b]0;PWNED\x07 \x1b[6n" ) E\x1b]0;x\x07 ;\n')
        f.write(b'UPDATE E\x1b]0;x\x07 SET ( v\x01 = "x" ) WHERE ( v\x01 == "\x1b[2J" ) ;\n')
    traced = Shell(shell.binary, ["--exact"], cwd=shell.cwd)
    try:
        traced.wait_prompt(1)
        traced.statement(b"OPEN escapes ;")
        out = traced.statement(b"OPEN trace ;")
        expect(b'"^[[2J\n^[]0;PWNED^G\n^[[6n"\n' in out and b'"^[[2J"\n' in out,
               "the trace was not shown visibly: %r" % out)
        expect(b"\x1b" not in out and b"\x07" not in out, "a control byte reached the terminal: %r" % out)
    finally:
        traced.kill()
    # The lines of a file printed by --echo are shown the same way.
    echoed = Shell(shell.binary, ["-q", "-e", "escapes.txt"], cwd=shell.cwd)
    try:
        echoed.read_until(lambda out: b"SHOW E^[]0;x^G ;\r\n" in out, "the echo of the SHOW line")
        echoed.read_until(lambda out: out.count(PROMPT) >= 4, "the last prompt")
        expect(b"\x07" not in echoed.output, "a control byte was echoed: %r" % echoed.output)
    finally:
        echoed.kill()


def case_history_not_a_file(shell):
    # A history file that is a FIFO would never let the prompt come: it is refused in one line
    # and the shell goes on without history.
    fifo = os.path.join(shell.cwd, "fifo")
    os.mkfifo(fifo)
    other = Shell(shell.binary, ["--exact", "--history", fifo], cwd=shell.cwd)
    try:
        other.wait_prompt(1)
        expect(b"is not a regular file" in other.output, "no refusal: %r" % other.output[-300:])
        out = other.statement(b"SHOW MoarFood ;")
        expect(MOAR in out, "the shell did not go on: %r" % out)
    finally:
        other.kill()


CASES = {
    "left_right": (case_left_right, ["--exact"]),
    "up_repeats": (case_up_repeats, ["--exact"]),
    "tab_keyword": (case_tab_keyword, ["--exact"]),
    "tab_relation": (case_tab_relation, ["--exact"]),
    "tab_attribute": (case_tab_attribute, ["--exact"]),
    "ctrl_c": (case_ctrl_c, ["--exact"]),
    "utf8_typed": (case_utf8_typed, ["--exact"]),
    "ctrl_d": (case_ctrl_d, ["--exact"]),
    "long_line": (case_long_line, ["--exact"]),
    "history_file": (case_history_file, ["--exact", "--history", "history"]),
    "search": (case_search, ["--exact"]),
    "no_note": (case_no_note, ["--exact"]),
    "init_then_prompt": (case_init_then_prompt, ["--exact", "--init", "init.txt"],
                         {"files": {"init.txt": INIT_FILE}}),
    "guided_slip": (case_guided_slip, []),
    "guided_two_lines": (case_guided_two_lines, []),
    "guided_ctrl_c_drops_statement": (case_guided_ctrl_c_drops_statement, []),
    "guided_history_joined": (case_guided_history_joined, ["--history", "history"]),
    "guided_exit_asks_once": (lambda shell: case_guided_leaving_asks_once(shell, EXIT), []),
    "guided_ctrl_d_asks_once": (lambda shell: case_guided_leaving_asks_once(shell, CTRL_D), []),
    "guided_exit_after_save": (lambda shell: case_guided_leaving_after_save(shell, EXIT), []),
    "guided_ctrl_d_after_save": (lambda shell: case_guided_leaving_after_save(shell, CTRL_D), []),
    "guided_records": (case_guided_records, [], {"columns": 60}),
    "guided_cjk": (case_guided_cjk, []),
    "long_line_edited": (case_long_line_edited, ["--exact"]),
    "resized_while_typing": (case_resized_while_typing, ["--exact"]),
    "signals_spare_the_parent": (case_signals_spare_the_parent, ["--exact"]),
    "ctrl_c_stops_a_statement": (case_ctrl_c_stops_a_statement, ["--exact"]),
    "stopped_and_continued": (case_stopped_and_continued, ["--exact"]),
    "not_utf8_typed": (case_not_utf8_typed, ["--exact"]),
    "control_bytes_shown": (case_control_bytes_shown, ["--exact"]),
    "history_not_a_file": (case_history_not_a_file, ["--exact"]),
}

# A build without line editing reads the terminal's own lines; the guided shell runs there too.
PLAIN_CASES = {
    "plain_note": (case_plain_note, ["--exact"]),
    "plain_ctrl_c": (case_plain_ctrl_c, ["--exact"]),
    "plain_ctrl_d": (case_ctrl_d, ["--exact"]),
    "plain_init_then_prompt": CASES["init_then_prompt"],
    "plain_guided_slip": CASES["guided_slip"],
    "plain_guided_two_lines": CASES["guided_two_lines"],
    "plain_guided_ctrl_c_drops_statement": CASES["guided_ctrl_c_drops_statement"],
    "plain_guided_exit_asks_once": CASES["guided_exit_asks_once"],
    "plain_guided_ctrl_d_asks_once": CASES["guided_ctrl_d_asks_once"],
    "plain_guided_exit_after_save": CASES["guided_exit_after_save"],
    "plain_guided_ctrl_d_after_save": CASES["guided_ctrl_d_after_save"],
    "plain_guided_records": CASES["guided_records"],
    "plain_guided_cjk": CASES["guided_cjk"],
}


def main():
    global PLAIN
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    binary, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    if name in ("list", "list-plain"):
        print(";".join(PLAIN_CASES if name == "list-plain" else CASES))
        return 0
    PLAIN = name in PLAIN_CASES
    run, args, *extra = (PLAIN_CASES if PLAIN else CASES)[name]
    options = extra[0] if extra else {}
    cwd = tempfile.mkdtemp(prefix="dbms-pty-")
    for file_name, content in options.get("files", {}).items():
        with open(os.path.join(cwd, file_name), "wb") as f:
            f.write(content)
    shell = Shell(binary, args, cwd=cwd, columns=options.get("columns", 80))
    shell.binary = binary
    try:
        shell.wait_prompt(1)
        run(shell)
    finally:
        shell.kill()
    print("ok: " + name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
