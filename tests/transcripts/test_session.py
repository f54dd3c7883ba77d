#!/usr/bin/env python3
"""Sessions give back the exact output in the hard cases, refuse what they cannot show, and the
runner passes NAME.args and shows a failure as a session diff."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import session  # noqa: E402
import to_session  # noqa: E402

P = b"Enter DBMS Commands: "
START = b"DEMO\n"
OK = b"\nCommand: SHOW\n"


class RoundTrip(unittest.TestCase):
    # (what, stdin, stdout, the session it is shown as)
    CASES = [
        ("two statements then the end of input",
         b"SHOW a ;\nSHOW b ;\n", START + P + OK + P + OK + P,
         b"[start-up display]\n" + P + b"SHOW a ;\n" + OK + P + b"SHOW b ;\n" + OK + P),
        ("carriage return, NUL and bytes that are not UTF-8 stay in their line",
         b"SHOW \xff\x00 ;\r\n", START + P + b"\xfe\r\n" + P,
         b"[start-up display]\n" + P + b"SHOW \xff\x00 ;\r\n" + b"\xfe\r\n" + P),
        ("a last input line without a line end",
         b"SHOW a ;\nSHOW b ;", START + P + OK + P + OK + P,
         b"[start-up display]\n" + P + b"SHOW a ;\n" + OK + P + b"SHOW b ;" + OK + P),
        ("a run that ends early leaves lines unread, an output without a last line end",
         b"EXIT ;\nSHOW a ;\n", START + P + b"\nCommand: EXIT",
         b"[start-up display]\n" + P + b"EXIT ;\n" + b"\nCommand: EXIT"),
        ("a typed line holding the prompt text",
         P + b"x ;\n", START + P + b"ERROR\n" + P,
         b"[start-up display]\n" + P + P + b"x ;\n" + b"ERROR\n" + P),
        ("an output that does not begin with the start-up display",
         b"SHOW a ;\n", b"DEM\n" + P + OK + P,
         b"DEM\n" + P + b"SHOW a ;\n" + OK + P),
        ("no input at all", b"", START + P, b"[start-up display]\n" + P),
    ]

    def test_output_session_output(self):
        for what, stdin, stdout, shown in self.CASES:
            with self.subTest(what):
                made = session.session_of(stdout, stdin, START)
                self.assertEqual(made, shown)
                self.assertEqual(session.stdout_of(made, stdin, START), stdout)
                self.assertIsNone(session.alignment_problem(stdout, stdin, START))

    def test_sessions_that_disagree_with_the_input_are_refused(self):
        stdin = b"SHOW a ;\nSHOW b ;\n"
        good = b"[start-up display]\n" + P + b"SHOW a ;\n" + OK + P + b"SHOW b ;\n" + OK + P
        for what, text, startup in [
            ("another statement typed", good.replace(b"SHOW b", b"SHOW c"), START),
            ("a typed line left out", good.replace(P + b"SHOW b ;\n", P), START),
            ("the marker without the start-up file", good, None),
        ]:
            with self.subTest(what):
                with self.assertRaises(session.SessionError):
                    session.stdout_of(text, stdin, startup)

    def test_prompts_that_cannot_be_reads_are_found(self):
        for what, stdin, stdout in [
            ("more prompts than lines", b"SHOW a ;\n", START + P + b"x\n" + P + b"y\n" + P),
            ("output after the end of input", b"SHOW a ;\n", START + P + OK + P + b"x\n"),
        ]:
            with self.subTest(what):
                self.assertIsNotNone(session.alignment_problem(stdout, stdin, START))


class Cases(unittest.TestCase):
    def test_every_expected_output_has_its_input(self):
        for path in sorted(HERE.glob("*.session")) + sorted(HERE.glob("*.out")):
            with self.subTest(path.name):
                self.assertTrue(path.with_suffix(".in").is_file(), "no test runs it")


class Converter(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.dir.name)
        (self.root / "startup.display").write_bytes(START)

    def tearDown(self):
        self.dir.cleanup()

    def case(self, name, stdin, stdout, args=None):
        (self.root / f"{name}.in").write_bytes(stdin)
        (self.root / f"{name}.out").write_bytes(stdout)
        if args is not None:
            (self.root / f"{name}.args").write_bytes(args)
        return self.root / name

    def test_converts_only_what_it_can_give_back(self):
        good = self.case("good", b"SHOW a ;\n", START + P + OK + P)
        data = self.case("data", b"SHOW a ;\n", START + P + P + b"x\n" + P)
        marker = self.case("marker", b"", b"[start-up display]\n" + P)
        args = self.case("args", b"SHOW a ;\n", START + P + OK + P, b"-x\n")
        self.assertIsNone(to_session.convert(good, START, dry_run=False))
        self.assertFalse((self.root / "good.out").exists())
        self.assertEqual(session.load(good)[1], START + P + OK + P)
        for kept in (data, marker, args):
            with self.subTest(kept.name):
                self.assertIsNotNone(to_session.convert(kept, START, dry_run=False))
                self.assertTrue(kept.with_name(kept.name + ".out").exists())
                self.assertFalse(kept.with_name(kept.name + ".session").exists())


class Runner(unittest.TestCase):
    """run_transcript.sh with a stand-in for the shell that prints its arguments, then echoes
    its input after a prompt."""

    PROGRAM = "#!/bin/sh\nprintf '%s|' \"$@\"\nprintf '\\n'\nprintf 'Enter DBMS Commands: '\ncat\n"

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.dir.name)
        self.program = self.root / "prog"
        self.program.write_text(self.PROGRAM)
        self.program.chmod(0o755)
        (self.root / "startup.display").write_bytes(b"a b|--x||\n")
        (self.root / "c.in").write_bytes(b"SHOW\r\n")
        (self.root / "c.args").write_bytes(b"a b\n--x\n\n")

    def tearDown(self):
        self.dir.cleanup()

    def run_case(self):
        runner = HERE.parent / "run_transcript.sh"
        return subprocess.run(
            ["bash", str(runner), str(self.program), str(self.root / "c")], capture_output=True
        )

    def test_arguments_are_passed_and_failures_shown_as_sessions(self):
        (self.root / "c.session").write_bytes(b"[start-up display]\n" + P + b"SHOW\r\nSHOW\r\n")
        result = self.run_case()
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        (self.root / "c.session").write_bytes(b"[start-up display]\n" + P + b"SHOW\r\nSHOW \r\n")
        result = self.run_case()
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"\n-SHOW ^M$\n+SHOW^M$\n", result.stdout)


if __name__ == "__main__":
    unittest.main()
