#!/usr/bin/env python3
"""Drives the shell through pipes the way an interactive program does: it waits for each
prompt before it writes the next statement, so the shell must have flushed the prompt (and
everything before it) whenever it waits for input."""
import os
import select
import subprocess
import sys

PROMPT = b"Enter DBMS Commands: "
STATEMENTS = [
    b"SHOW MoarFood ;",
    b"CREATE TABLE t ( a INTEGER , b VARCHAR(8) ) ;",
    b"INSERT INTO t VALUES FROM ( 1 , \"x\" ) ;",
    b"X <- select ( a >= \"1\" ) t ;",
    b"SHOW X ;",
]


def read_until_prompt(stream, seen):
    """Reads until one more prompt has arrived and the output ends with it; fails after 10 s
    without one."""
    wanted = seen.count(PROMPT) + 1
    while not (seen.endswith(PROMPT) and seen.count(PROMPT) >= wanted):
        ready, _, _ = select.select([stream], [], [], 10)
        if not ready:
            sys.exit("no prompt within 10 s; output so far ends with: %r" % seen[-200:])
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            sys.exit("output ended before a prompt: %r" % seen[-200:])
        seen += chunk
    return seen


def main():
    shell = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    seen = read_until_prompt(shell.stdout, b"")
    for statement in STATEMENTS:
        shell.stdin.write(statement + b"\n")
        shell.stdin.flush()
        before = len(seen)
        seen = read_until_prompt(shell.stdout, seen)
        reply = seen[before:]
        if statement.startswith(b"SHOW X") and b"\nX\n" not in reply:
            sys.exit("SHOW X did not display X before the prompt: %r" % reply)
    shell.stdin.close()
    rest = shell.stdout.read()
    status = shell.wait(timeout=10)
    if rest or status != 0:
        sys.exit("after end of input: status %d, further output %r" % (status, rest))
    print("every prompt arrived before the shell waited for input")


if __name__ == "__main__":
    main()
