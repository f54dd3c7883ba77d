#!/usr/bin/env python3
"""The documentation checker catches each kind of drift, on a tiny made-up repository."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_docs  # noqa: E402

PROMPT = "Enter DBMS Commands: "
STDIN = "SHOW T ;\nEXIT ;\n"
STDOUT = (
    "DEMO\n" + PROMPT + "\nCommand: SHOW\nT\nrow 1\nrow 2\n" + PROMPT + "\nCommand: EXIT\n"
)
# The same case as a session, with "DEMO\n" as the start-up display.
SESSION = (
    "[start-up display]\n" + PROMPT + "SHOW T ;\n\nCommand: SHOW\nT\nrow 1\nrow 2\n"
    + PROMPT + "EXIT ;\n\nCommand: EXIT\n"
)
GOOD_README = f"""# Tool

<!-- input: doc_a -->
```
SHOW T ;
EXIT ;
```

<!-- screen: doc_a -->
```
[...]
{PROMPT}SHOW T ;

Command: SHOW
T
[...]
Command: EXIT
```

<!-- output: doc_a -->
```
DEMO
[...]
```

Type `SHOW T ;` to see it.
"""


class CheckDocs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.dir.name)
        transcripts = self.root / "tests" / "transcripts"
        (transcripts / "example_t.files").mkdir(parents=True)
        (transcripts / "doc_a.in").write_text(STDIN)
        (transcripts / "doc_a.out").write_text(STDOUT)
        (self.root / "docs").mkdir()
        (self.root / "examples").mkdir()
        (self.root / "examples" / "t.txt").write_text("SHOW T ;\n")
        (transcripts / "example_t.files" / "t.txt").write_text("SHOW T ;\n")
        (self.root / "README.md").write_text(GOOD_README)

    def tearDown(self):
        self.dir.cleanup()

    def problems_with(self, readme):
        (self.root / "README.md").write_text(readme)
        return check_docs.check(self.root)

    def test_documents_in_step_pass(self):
        self.assertEqual(check_docs.check(self.root), [])

    def test_each_kind_of_drift_is_reported(self):
        cases = {
            "changed output line": GOOD_README.replace("\nT\n", "\nU\n"),
            "skipped lines not marked": GOOD_README.replace("T\n[...]\nCommand: EXIT", "T\nCommand: EXIT"),
            "unanchored start": GOOD_README.replace("[...]\n" + PROMPT, PROMPT),
            "input differs": GOOD_README.replace("SHOW T ;\nEXIT ;", "SHOW T ;"),
            "unknown transcript": GOOD_README.replace("screen: doc_a", "screen: doc_b"),
            "marker without block": GOOD_README.replace("<!-- output: doc_a -->\n", "<!-- output: doc_a -->\ntext\n"),
            "malformed marker": GOOD_README + "\n<!-- screen:doc_a -->\n",
            "statement never run": GOOD_README + "\nThen `SHOW V ;` too.\n",
            "statement in a block never run": GOOD_README + "\n```\nCLOSE T ;\n```\n",
        }
        for what, readme in cases.items():
            with self.subTest(what):
                self.assertNotEqual(self.problems_with(readme), [])

    def test_session_cases_give_the_same_output_and_screen(self):
        transcripts = self.root / "tests" / "transcripts"
        (transcripts / "doc_a.out").unlink()
        (transcripts / "doc_a.session").write_text(SESSION)
        (transcripts / "startup.display").write_text("DEMO\n")
        self.assertEqual(check_docs.check(self.root), [])
        (transcripts / "startup.display").write_text("DEMO 2\n")
        self.assertNotEqual(check_docs.check(self.root), [])
        (transcripts / "startup.display").write_text("DEMO\n")
        (transcripts / "doc_a.session").write_text(SESSION.replace("\nT\n", "\nU\n"))
        self.assertNotEqual(check_docs.check(self.root), [])
        (transcripts / "doc_a.session").write_text(SESSION.replace("SHOW T ;\n\n", "SHOW U ;\n\n"))
        self.assertTrue(any("line 1 of the input" in p for p in check_docs.check(self.root)))

    def test_grammar_blocks_are_not_statements(self):
        self.assertEqual(self.problems_with(GOOD_README + "\n```form\nSHOW name ;\n```\n"), [])

    def test_blocks_of_test_files_are_not_statements(self):
        tests = self.root / "tests" / "grading"
        tests.mkdir(parents=True)
        (tests / "session.in").write_text("CLOSE T ;\n")
        (self.root / "other.txt").write_text("CLOSE T ;\n")
        tied = "\n<!-- file: {} -->\n```\nCLOSE T ;\n```\n"
        self.assertEqual(self.problems_with(GOOD_README + tied.format("tests/grading/session.in")), [])
        self.assertNotEqual(self.problems_with(GOOD_README + tied.format("other.txt")), [])

    def test_example_copies_must_stay_equal(self):
        (self.root / "examples" / "t.txt").write_text("SHOW T ;\nCLOSE T ;\n")
        self.assertNotEqual(check_docs.check(self.root), [])
        (self.root / "examples" / "u.txt").write_text("SHOW T ;\n")
        problems = check_docs.check(self.root)
        self.assertTrue(any("u.txt" in p for p in problems), problems)

    def test_command_and_error_blocks_follow_the_transcript(self):
        transcripts = self.root / "tests" / "transcripts"
        (transcripts / "opt_x.in").write_text("")
        (transcripts / "opt_x.out").write_text("")
        (transcripts / "opt_x.args").write_text("--colour\nmy file\n")
        (transcripts / "opt_x.err").write_text("dbms: unknown option '--colour'\n")
        good = GOOD_README + (
            "\n<!-- command: opt_x -->\n```\ndbms --colour 'my file'\n```\n"
            "\n<!-- error: opt_x -->\n```\ndbms: unknown option '--colour'\n```\n"
        )
        self.assertEqual(self.problems_with(good), [])
        for what, readme in {
            "other arguments": good.replace("dbms --colour 'my", "dbms --color 'my"),
            "unquoted argument": good.replace("'my file'", "my file"),
            "other error": good.replace("option '--colour'\n```", "option '--color'\n```"),
        }.items():
            with self.subTest(what):
                self.assertNotEqual(self.problems_with(readme), [])

    def test_screen_of_an_echoed_run_is_its_output(self):
        transcripts = self.root / "tests" / "transcripts"
        (transcripts / "doc_e.in").write_text(STDIN)
        (transcripts / "doc_e.args").write_text("-qe\n")
        (transcripts / "doc_e.out").write_text(PROMPT + "SHOW T ;\nT\n" + PROMPT)
        block = "\n<!-- screen: doc_e -->\n```\n" + PROMPT + "SHOW T ;\nT\n" + PROMPT + "\n```\n"
        self.assertEqual(self.problems_with(GOOD_README + block), [])

    def test_options_table_lists_the_options_of_the_help(self):
        (self.root / "tests" / "transcripts" / "option_help.out").write_text(
            "Usage: dbms [OPTION]...\n  -k, --keep-going   go on\n      --dump FILE    write\n"
        )
        table = "| option | what |\n|---|---|\n| `-k`, `--keep-going` | go on |\n"
        reference = self.root / "docs" / "language.md"
        reference.write_text(table + "| `--dump FILE` | write |\n| `FILE`, `-` | files |\n")
        self.assertEqual(check_docs.check(self.root), [])
        reference.write_text(table)
        self.assertNotEqual(check_docs.check(self.root), [])
        reference.write_text(table + "| `--dump FILE` | write |\n| `-t`, `--table` | tables |\n")
        self.assertNotEqual(check_docs.check(self.root), [])

    def test_messages_of_the_code_are_the_messages_of_the_table(self):
        (self.root / "storage").mkdir()
        header = self.root / "storage" / "Messages.h"
        header.write_text(
            'inline constexpr Message stop{"Stopped.", End::line};\n'
            "inline constexpr Message twoLines{\n"
            '    "First line "\n    "goes on.\\nsecond line.", End::line};\n'
        )
        table = "## Every message\n\n| message | then |\n|---|---|\n"
        rows = "| `Stopped.` | ends |\n| `First line goes on.` / `second line.` | goes on |\n"
        reference = self.root / "docs" / "language.md"
        reference.write_text(table + rows + "\n## After\n\n| `Elsewhere.` | not a message |\n")
        self.assertEqual(check_docs.check(self.root), [])
        for drifted in (
            table + "| `Stopped!` | ends |\n| `First line goes on.` / `second line.` | on |\n",
            table + "| `Stopped.` | ends |\n| `First line goes on.`, `second line.` | on |\n",
            table + rows + "| `Never printed.` | nothing |\n",
        ):
            reference.write_text(drifted)
            self.assertNotEqual(check_docs.check(self.root), [], drifted)
        reference.write_text(table + rows)
        header.write_text(header.read_text() + 'inline constexpr Message more{"More.", End::open};\n')
        self.assertNotEqual(check_docs.check(self.root), [])

    def test_hints_of_the_code_are_the_hints_of_the_table(self):
        (self.root / "storage").mkdir()
        header = self.root / "storage" / "Messages.h"
        header.write_text(
            'inline constexpr Message stop{"Stopped.", End::line};\n'
            'inline constexpr Hint one{"`{1}` is no keyword; write {2} ;"};\n'
            "inline constexpr Hint two{\n"
            '    "first line "\n    "goes on.\\nsecond `line`."};\n'
        )
        table = (
            "## Every message\n\n| `Stopped.` | ends |\n\n"
            "## Every hint\n\n| hint | after |\n|---|---|\n"
        )
        rows = (
            "| `` `{1}` is no keyword; write {2} ; `` | a keyword |\n"
            "| `` first line goes on. `` / `` second `line`. `` | two lines |\n"
        )
        reference = self.root / "docs" / "language.md"
        reference.write_text(table + rows)
        # The texts with slots in the table are no statements to run.
        self.assertEqual(check_docs.check(self.root), [])
        for drifted in (
            table + "| `` `{1}` is no keyword; write {2}. `` | keyword |\n" + rows.split("\n")[1],
            table + rows + "| `` never given. `` | nothing |\n",
            table + rows.split("\n")[0] + "\n",
        ):
            reference.write_text(drifted)
            self.assertNotEqual(check_docs.check(self.root), [], drifted)


if __name__ == "__main__":
    unittest.main()
