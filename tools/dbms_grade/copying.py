"""Submissions and their private copies: reading a session file or folder, copying its files
without links or special files, and the bubblewrap command that confines a run."""

import errno
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile

from .common import DUMP_NAME, UsageError
from .reporting import visible


class BadSubmission(Exception):
    """A submission that cannot be run: it is graded bad-submission with this reason."""


def shown_name(text):
    """A name for the report: its bytes as UTF-8, anything else escaped (\\xe9), and line
    ends and other invisible characters escaped too (see visible), so a row stays one line
    and a name never looks like another."""
    return visible(os.fsencode(text).decode("utf-8", "surrogateescape"))


# Every submission path is opened without following a symbolic link, and every folder is read
# through its descriptor, so a link given as a submission, or swapped in while it is copied,
# is never followed.
READ_FLAGS = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOFOLLOW
FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC | os.O_NOFOLLOW


def identity(info):
    return (info.st_dev, info.st_ino)


def too_large(limit):
    return OSError(errno.EFBIG, f"larger than the {limit >> 20} MiB limit (--max-output)")


def read_file(path, follow=True, limit=None, dir_fd=None):
    """The bytes of a regular file and its fstat; OSError for anything else (a FIFO is never
    waited on). Without `follow`, a symbolic link is refused (ELOOP). A file larger than
    `limit` is refused (EFBIG) without being read whole, even one that grows meanwhile."""
    flags = READ_FLAGS if not follow else READ_FLAGS & ~os.O_NOFOLLOW
    fd = os.open(path, flags, dir_fd=dir_fd)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise OSError(0, "not a regular file")
        if limit is not None and info.st_size > limit:
            raise too_large(limit)
        os.set_blocking(fd, True)
        with open(fd, "rb", closefd=False) as stream:
            data = stream.read() if limit is None else stream.read(limit + 1)
        if limit is not None and len(data) > limit:
            raise too_large(limit)
        return data, info
    finally:
        os.close(fd)


def read_regular(path, follow=True, limit=None):
    """The bytes of a regular file; OSError for anything else (a FIFO is never waited on)."""
    return read_file(path, follow, limit)[0]


def why_not_followed(error, what):
    """The reason for a path that could not be opened without following links."""
    if error.errno == errno.ELOOP:
        return f"{what}: a symbolic link (a submission is never followed through one)"
    return f"{what}: {error.strerror}"


def open_folder(path):
    """A descriptor of the folder `path`, opened without following a link; OSError else."""
    return os.open(os.fsencode(path).rstrip(b"/") or b"/", FOLDER_FLAGS)


class Session:
    """A session to run: its name in the report, its typed lines and the folder to copy. A
    submission that cannot be read keeps the reason in `problem`; a reference raises it."""

    def __init__(self, argument, strict=False, limit=None):
        self.argument = argument
        self.limit = limit  # the largest session file read, in bytes
        self.name = shown_name(argument.rstrip("/") or argument)
        self.lines = []
        self.last_line_ended = True
        self.folder = None
        self.folder_identity = None
        self.file = None
        self.file_identity = None
        self.problem = None
        try:
            self._read(argument, strict)
        except BadSubmission as error:
            if strict:
                raise UsageError(str(error)) from None
            self.problem = str(error)

    def _read(self, argument, strict):
        # A trailing slash would make the kernel follow a link: it is taken off first.
        path = os.fsencode(argument).rstrip(b"/") or b"/"
        try:
            info = os.lstat(path)
        except OSError:
            raise BadSubmission(f"{self.name}: no such file or folder") from None
        if stat.S_ISLNK(info.st_mode):
            raise BadSubmission(
                f"{self.name}: a symbolic link (a submission is never followed through one)"
            )
        if stat.S_ISDIR(info.st_mode):
            try:
                fd = open_folder(path)
            except OSError as error:
                raise BadSubmission(why_not_followed(error, self.name)) from None
            try:
                self.folder_identity = identity(os.fstat(fd))
                with os.scandir(fd) as scan:
                    candidates = sorted(
                        os.fsencode(e.name) for e in scan
                        if e.is_file(follow_symlinks=False) and not e.name.startswith(".")
                        and not e.name.endswith(".txt")
                    )
                if len(candidates) != 1:
                    found = ", ".join(shown_name(os.fsdecode(c)) for c in candidates) or "none"
                    raise BadSubmission(
                        f"{self.name}: a folder must hold exactly one session file (a file "
                        f"whose name does not end in .txt); found {found}"
                    )
                self.file = pathlib.Path(os.fsdecode(path)) / os.fsdecode(candidates[0])
                self.folder = pathlib.Path(os.fsdecode(path))
                data = self._read_session(candidates[0], fd, strict)
            except OSError as error:
                raise BadSubmission(why_not_followed(error, self.name)) from None
            finally:
                os.close(fd)
        elif stat.S_ISREG(info.st_mode):
            self.file = pathlib.Path(os.fsdecode(path))
            data = self._read_session(path, None, strict)
        else:
            raise BadSubmission(f"{self.name}: not a file or folder")
        # Lines as the shell reads them: up to each newline; a last line without one counts.
        self.lines = data.split(b"\n")
        if self.lines[-1] == b"":
            self.lines.pop()
            self.last_line_ended = True
        else:
            self.last_line_ended = False

    def _read_session(self, name, dir_fd, strict):
        """The session file's bytes, read without following a link; a submission's file with
        another hard link (which may be anyone's, the reference's too) is refused."""
        try:
            data, info = read_file(name, follow=False, limit=self.limit, dir_fd=dir_fd)
        except OSError as error:
            raise BadSubmission(why_not_followed(error, shown_name(str(self.file)))) from None
        if info.st_nlink > 1 and not strict:
            raise BadSubmission(
                f"{shown_name(str(self.file))}: has {info.st_nlink} hard links (a session "
                "file must be its own)"
            )
        self.file_identity = identity(info)
        return data

    def statement(self, number):
        """Typed line `number` (from 1), for showing beside the output."""
        if 1 <= number <= len(self.lines):
            return self.lines[number - 1]
        return None


def bwrap_prefix(options, base, read_only):
    """The bubblewrap command that shows a run only the system's libraries, the program and
    its own directory (mounted at /run/dbms), with nothing shared but what it is given."""
    command = [options.bwrap_path, "--unshare-all", "--die-with-parent", "--new-session", "--cap-drop", "ALL"]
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


def left_out_link(info, forbidden):
    """Why a regular file is left out of a copy for its hard links, or None: it is the
    reference's session file or a --files file, or it has another name somewhere."""
    if identity(info) in forbidden:
        return "a hard link to the reference's or a shared file"
    if info.st_nlink > 1:
        return f"{info.st_nlink} hard links"
    return None


class CopyBounds:
    """What one private copy may take: folders nested `depth` deep at most, `files` files and
    folders, `size` bytes of files; past one, the submission is a BadSubmission."""

    def __init__(self, name, depth, files, size):
        self.name = name
        self.depth, self.files, self.size = depth, files, size
        self.copied_files = 0
        self.copied_size = 0

    def count(self):
        self.copied_files += 1
        if self.copied_files > self.files:
            raise BadSubmission(
                f"{self.name}: more than {self.files} files and folders to copy (--max-files)"
            )

    def take(self, size):
        self.copied_size += size
        self.fits(0)

    def fits(self, size):
        """Refuses, before it is read, a file of `size` bytes that the copy cannot take."""
        if self.copied_size + size > self.size:
            raise BadSubmission(
                f"{self.name}: more than {self.size >> 20} MiB of files to copy (--max-copy)"
            )


CHUNK = 1 << 20
ZEROS = bytes(CHUNK)


def copy_file(source_fd, target, bounds):
    """Copies the open file `source_fd` into `target` a chunk at a time, never holding it
    whole; a hole (a chunk of zeros) stays a hole."""
    out = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o644)
    try:
        length = 0
        while chunk := os.read(source_fd, CHUNK):
            bounds.take(len(chunk))
            length += len(chunk)
            if chunk == ZEROS[: len(chunk)]:
                os.lseek(out, len(chunk), os.SEEK_CUR)
                continue
            view = memoryview(chunk)
            while view:
                view = view[os.write(out, view) :]
        os.ftruncate(out, length)
    finally:
        os.close(out)


def copy_tree(source_fd, target, skip, left_out, forbidden, bounds, prefix=""):
    """Copies the regular files and folders of the folder open as `source_fd` into `target`
    (made here), leaving out symbolic links, special files, files with other hard links or
    those of `forbidden` (each named in `left_out`) and the names in `skip`. Every name is
    opened beneath its folder's descriptor without following a link, so a link swapped in
    meanwhile is refused (ELOOP). OSError, with the name, when something cannot be read or
    written. Past one of `bounds`, BadSubmission, before the folder is read whole."""
    target.mkdir()
    entries = []
    with os.scandir(source_fd) as scan:
        for entry in scan:
            bounds.count()
            entries.append(entry)
    entries.sort(key=lambda e: os.fsencode(e.name))
    for entry in entries:
        if entry.name in skip:
            if entry.name == DUMP_NAME:
                left_out.append(f"{shown_name(prefix + entry.name)} (the dump's name)")
            continue
        name = prefix + entry.name
        try:
            info = entry.stat(follow_symlinks=False)
            mode = info.st_mode
            if stat.S_ISLNK(mode):
                left_out.append(f"{shown_name(name)} (symbolic link)")
            elif stat.S_ISDIR(mode):
                if name.count("/") + 1 > bounds.depth:
                    raise BadSubmission(
                        f"{shown_name(name)}: folders nested more than {bounds.depth} deep "
                        "(--max-depth)"
                    )
                fd = os.open(entry.name, FOLDER_FLAGS, dir_fd=source_fd)
                try:
                    copy_tree(fd, target / entry.name, {DUMP_NAME}, left_out, forbidden,
                              bounds, name + "/")
                finally:
                    os.close(fd)
            elif stat.S_ISREG(mode):
                why = left_out_link(info, forbidden)
                if why is None:
                    bounds.fits(info.st_size)
                    copy_regular(entry.name, source_fd, target / entry.name, forbidden, bounds,
                                 left_out, name)
                else:
                    left_out.append(f"{shown_name(name)} ({why})")
            else:
                kind = "FIFO" if stat.S_ISFIFO(mode) else "special file"
                left_out.append(f"{shown_name(name)} ({kind})")
        except OSError as error:
            if error.filename is None or error.filename == entry.name:
                error.filename = name
            raise


def copy_regular(name, source_fd, target, forbidden, bounds, left_out, shown):
    """Copies the regular file `name` of the folder open as `source_fd`, opened without
    following a link, unless it turns out to have other hard links (then it is left out)."""
    fd = os.open(name, READ_FLAGS, dir_fd=source_fd)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise OSError(0, "not a regular file")
        why = left_out_link(info, forbidden)
        if why is not None:
            left_out.append(f"{shown_name(shown)} ({why})")
            return
        os.set_blocking(fd, True)
        copy_file(fd, target, bounds)
    finally:
        os.close(fd)


def prepare(session, options, work, run):
    """Makes the run's private directory; gives the names of the shared files (read-only)."""
    if session.folder is not None:
        skip = {session.file.name, DUMP_NAME}
        try:
            fd = open_folder(session.folder)
        except OSError as error:
            raise BadSubmission(why_not_followed(error, session.name)) from None
        try:
            if identity(os.fstat(fd)) != session.folder_identity:
                raise BadSubmission(f"{session.name}: replaced by another folder while graded")
            bounds = CopyBounds(session.name, options.max_depth, options.max_files,
                                options.max_copy_bytes)
            copy_tree(fd, work, skip, run.left_out, options.forbidden_files, bounds)
        except OSError as error:
            what = shown_name(error.filename) if error.filename else session.name
            if error.errno == errno.ELOOP:
                reason = "a symbolic link swapped in while it was copied"
            else:
                reason = error.strerror
            raise BadSubmission(f"{what}: cannot be copied: {reason}") from None
        finally:
            os.close(fd)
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
    if options.bwrap_path is None:
        return False, "not installed (no bwrap on PATH)"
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
