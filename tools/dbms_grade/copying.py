"""Submissions and their private copies: reading a session file or folder, copying its files
without links or special files, and the bubblewrap command that confines a run."""

import errno
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile

from .common import BWRAP, DUMP_NAME, UsageError
from .reporting import visible


class BadSubmission(Exception):
    """A submission that cannot be run: it is graded bad-submission with this reason."""


def shown_name(text):
    """A name for the report: its bytes as UTF-8, anything else escaped (\\xe9), and line
    ends and other invisible characters escaped too (see visible), so a row stays one line
    and a name never looks like another."""
    return visible(os.fsencode(text).decode("utf-8", "surrogateescape"))


def is_session_file(path):
    try:
        info = path.lstat()
    except OSError:
        return False
    return stat.S_ISREG(info.st_mode) and not path.name.startswith(".") and not (
        path.name.endswith(".txt")
    )


def read_regular(path, follow=True, limit=None):
    """The bytes of a regular file; OSError for anything else (a FIFO is never waited on)."""
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | (0 if follow else os.O_NOFOLLOW)
    fd = os.open(path, flags)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise OSError(0, "not a regular file")
        if limit is not None and info.st_size > limit:
            raise OSError(errno.EFBIG, f"larger than {limit >> 20} MiB")
        os.set_blocking(fd, True)
        with open(fd, "rb", closefd=False) as stream:
            return stream.read()
    finally:
        os.close(fd)


class Session:
    """A session to run: its name in the report, its typed lines and the folder to copy. A
    submission that cannot be read keeps the reason in `problem`; a reference raises it."""

    def __init__(self, argument, strict=False):
        self.argument = argument
        self.name = shown_name(argument.rstrip("/") or argument)
        self.lines = []
        self.last_line_ended = True
        self.folder = None
        self.file = None
        self.problem = None
        try:
            self._read(argument)
        except BadSubmission as error:
            if strict:
                raise UsageError(str(error)) from None
            self.problem = str(error)

    def _read(self, argument):
        path = pathlib.Path(argument)
        try:
            info = path.stat()
        except OSError:
            raise BadSubmission(f"{self.name}: no such file or folder") from None
        if stat.S_ISDIR(info.st_mode):
            try:
                candidates = sorted(p for p in path.iterdir() if is_session_file(p))
            except OSError as error:
                raise BadSubmission(f"{self.name}: {error.strerror}") from None
            if len(candidates) != 1:
                found = ", ".join(shown_name(p.name) for p in candidates) or "none"
                raise BadSubmission(
                    f"{self.name}: a folder must hold exactly one session file (a file whose "
                    f"name does not end in .txt); found {found}"
                )
            self.file = candidates[0]
            self.folder = path
        elif stat.S_ISREG(info.st_mode):
            self.file = path
        else:
            raise BadSubmission(f"{self.name}: not a file or folder")
        try:
            data = read_regular(self.file)
        except OSError as error:
            raise BadSubmission(f"{shown_name(str(self.file))}: {error.strerror}") from None
        # Lines as the shell reads them: up to each newline; a last line without one counts.
        self.lines = data.split(b"\n")
        if self.lines[-1] == b"":
            self.lines.pop()
            self.last_line_ended = True
        else:
            self.last_line_ended = False

    def statement(self, number):
        """Typed line `number` (from 1), for showing beside the output."""
        if 1 <= number <= len(self.lines):
            return self.lines[number - 1]
        return None


def bwrap_prefix(options, base, read_only):
    """The bubblewrap command that shows a run only the system's libraries, the program and
    its own directory (mounted at /run/dbms), with nothing shared but what it is given."""
    command = [BWRAP, "--unshare-all", "--die-with-parent", "--new-session", "--cap-drop", "ALL"]
    for system in ("/usr", "/lib", "/lib64", "/lib32", "/bin", "/sbin", "/etc/ld.so.cache"):
        if os.path.exists(system):
            command += ["--ro-bind", system, system]
    command += ["--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"]
    for path in options.program_paths:
        command += ["--ro-bind", path, path]
    command += ["--bind", str(base / "work"), "/run/dbms", "--chdir", "/run/dbms"]
    for name in read_only:
        command += ["--ro-bind", str(base / "work" / name), "/run/dbms/" + name]
    command.append("--")
    return command


def copy_tree(source, target, skip, left_out, prefix=""):
    """Copies the regular files and folders of `source` into `target` (made here), leaving out
    symbolic links and special files (each named in `left_out`) and the names in `skip`.
    OSError when something cannot be read or written."""
    target.mkdir()
    with os.scandir(source) as scan:
        entries = sorted(scan, key=lambda e: os.fsencode(e.name))
    for entry in entries:
        if entry.name in skip:
            if entry.name == DUMP_NAME:
                left_out.append(f"{shown_name(prefix + entry.name)} (the dump's name)")
            continue
        name = prefix + entry.name
        mode = entry.stat(follow_symlinks=False).st_mode
        if stat.S_ISLNK(mode):
            left_out.append(f"{shown_name(name)} (symbolic link)")
        elif stat.S_ISDIR(mode):
            copy_tree(pathlib.Path(entry.path), target / entry.name, {DUMP_NAME}, left_out,
                      name + "/")
        elif stat.S_ISREG(mode):
            data = read_regular(entry.path, follow=False)
            (target / entry.name).write_bytes(data)
        else:
            kind = "FIFO" if stat.S_ISFIFO(mode) else "special file"
            left_out.append(f"{shown_name(name)} ({kind})")


def prepare(session, options, work, run):
    """Makes the run's private directory; gives the names of the shared files (read-only)."""
    if session.folder is not None:
        skip = {session.file.name, DUMP_NAME}
        try:
            copy_tree(session.folder, work, skip, run.left_out)
        except OSError as error:
            what = shown_name(error.filename) if error.filename else session.name
            raise BadSubmission(f"{what}: cannot be copied: {error.strerror}") from None
    else:
        work.mkdir()
    read_only = []
    for name, data in options.shared_files:
        path = work / name
        if path.exists() or path.is_symlink():
            if path.is_dir() and not path.is_symlink():
                shutil.rmtree(path)
            else:
                path.unlink()
        path.write_bytes(data)
        path.chmod(0o444)
        read_only.append(name)
    return read_only


def bwrap_works(options):
    """Whether the runs can go inside bubblewrap here, and if not, why."""
    if not os.access(BWRAP, os.X_OK):
        return False, "not installed"
    with tempfile.TemporaryDirectory(prefix="dbms-grade-") as temporary:
        base = pathlib.Path(temporary)
        (base / "work").mkdir()
        command = bwrap_prefix(options, base, []) + ["/usr/bin/true"]
        try:
            done = subprocess.run(command, capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired) as error:
            return False, f"cannot run: {error}"
        if done.returncode != 0:
            said = done.stderr.decode("utf-8", "backslashreplace").strip().split("\n")[0]
            return False, f"cannot run here: {said}"
    return True, None
