#!/usr/bin/env python3
"""Checks the build itself in scratch build directories, one case per run:

    check_build.py CASE SOURCE_DIR CMAKE GENERATOR

libedit_found_later
    Configures a build whose libedit search sees only a scratch root where libedit is not
    installed, so line editing is off; then "installs" it there (a header and a library file
    where the system's would be) and builds one small target in the same build directory. That
    build must configure itself again and find libedit, with no step of the user's.

run_builds_only_the_program
    Configures a build directory as the Makefile does and asks the build tool what the build
    that `make run` starts would run, without running it: dbms, and no test binary, while the
    whole build does build them.

Exits with 77 (skipped) when what the case needs is missing (make for the second)."""
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


# The make that runs the tests (make test) passes its flags and job server down through the
# environment; the makes started here are a user's own.
ENVIRONMENT = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, env=ENVIRONMENT, **options)
    if done.returncode != 0:
        fail("%s failed with status %d:\n%s%s" % (shlex.join(command), done.returncode,
                                                 done.stdout[-3000:], done.stderr[-3000:]))
    return done.stdout


def cached(build, name):
    """The value of a variable in the build directory's CMake cache."""
    text = (build / "CMakeCache.txt").read_text()
    found = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), text, re.M)
    return found.group(1) if found else None


def newest(build):
    """The latest modification time (ns) of the files that the build tool checks the
    configuration against."""
    files = [build / "CMakeCache.txt", build / "build.ninja", build / "Makefile"]
    files += (build / "CMakeFiles").glob("*")
    return max(f.stat().st_mtime_ns for f in files if f.exists())


def libedit_found_later(source, cmake, generator, scratch):
    root = scratch / "root"
    include, lib = root / "usr" / "include", root / "usr" / "lib"
    include.mkdir(parents=True)
    lib.mkdir(parents=True)
    build = scratch / "build"
    # Headers and libraries are searched for under the scratch root only, so a libedit of this
    # machine stays out of sight; nothing is compiled, so the stand-in files are never used.
    run([cmake, "-S", str(source), "-B", str(build), "-G", generator, "-DDBMS_TESTS=OFF",
         "-DCMAKE_FIND_ROOT_PATH=" + str(root), "-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY",
         "-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY"])
    if not cached(build, "LIBEDIT_INCLUDE_DIR").endswith("-NOTFOUND"):
        fail("libedit was found under an empty root: %s" % cached(build, "LIBEDIT_INCLUDE_DIR"))

    (include / "editline").mkdir()
    (include / "editline" / "readline.h").write_text("")
    (lib / "libedit.so").write_text("")
    # What an installation changes is the time of the directories it adds to; set it past
    # every file of the configuration, so that the check does not depend on the clock's grain.
    later = newest(build) + 2_000_000_000
    for directory in (include, lib):
        os.utime(directory, ns=(later, later))

    output = run([cmake, "--build", str(build), "--target", "dbms_grade"])
    if cached(build, "LIBEDIT_INCLUDE_DIR") != str(include):
        fail("the build did not find the libedit installed after it was configured "
             "(LIBEDIT_INCLUDE_DIR=%s):\n%s" % (cached(build, "LIBEDIT_INCLUDE_DIR"), output))
    if cached(build, "LIBEDIT_LIBRARY") != str(lib / "libedit.so"):
        fail("the build found the header but not the library: %s"
             % cached(build, "LIBEDIT_LIBRARY"))
    # Once found, it is not looked for on every build.
    again = run([cmake, "--build", str(build), "--target", "dbms_grade"])
    if "Configuring done" in again:
        fail("a build with libedit found configured itself again:\n" + again)


def planned_commands(build, targets):
    """The commands that building the targets (all by default) would run, asked of the build
    tool without running any: a dry run of Ninja would stop at its check of the configuration."""
    tool = cached(build, "CMAKE_MAKE_PROGRAM")
    if (build / "build.ninja").exists():
        return run([tool, "-C", str(build), "-t", "commands", *targets])
    return run([tool, "-n", "-C", str(build), *targets])


def run_builds_only_the_program(source, cmake, generator, scratch):
    make = shutil.which("make")
    if make is None:
        print("make is not installed")
        return SKIP
    build = scratch / "build"
    variables = ["BUILD=" + str(build), "JOBS=1"]
    # The configuration exactly as `make run` makes it in a fresh clone.
    run([make, "--no-print-directory", "-C", str(source), *variables, str(build / "CMakeCache.txt")])
    planned = run([make, "--no-print-directory", "-n", "-C", str(source), *variables, "run"])
    builds = [shlex.split(line) for line in planned.splitlines()
              if line.startswith("cmake --build ")]
    if len(builds) != 1:
        fail("make run would not build once:\n" + planned)
    targets = [word for before, word in zip(builds[0], builds[0][1:]) if before == "--target"]
    program = planned_commands(build, targets)
    whole = planned_commands(build, [])
    test_binaries = ("dbms_unit_tests", "dbms_fault_tests")
    if not any(name in whole for name in test_binaries):
        print("this build has no test binaries (no GoogleTest), so there is nothing to leave out")
        return SKIP
    if "dbms" not in program or "dbms_shell" not in program:
        fail("make run would not build the program:\n" + program[-3000:])
    for name in test_binaries:
        if name in program:
            fail("make run would build the test binary %s:\n%s" % (name, program[-3000:]))
    return 0


CASES = {
    "libedit_found_later": libedit_found_later,
    "run_builds_only_the_program": run_builds_only_the_program,
}


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in CASES:
        print(__doc__)
        return 2
    name, source, cmake, generator = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="dbms-build-") as scratch:
        status = CASES[name](pathlib.Path(source).resolve(), cmake, generator,
                             pathlib.Path(scratch))
    if status == SKIP:
        return SKIP
    print("ok: " + name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
