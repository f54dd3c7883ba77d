#!/usr/bin/env python3
"""`dbms --dump FILE` through a JSON parser: every relation of the final catalog, in catalog
order, with key flags, empty relations, relations without attributes and cells that are not
UTF-8 (each such byte written as the escape \\udcXX, which Python's "surrogateescape" turns
back into the byte). The dump is written however the run ends, and standard output is the
same as without --dump. Cells of random bytes come back whole. The example of the language reference, dump_example.in, gives exactly
expected/dump_example.jsonl.

Usage: check_dump.py DBMS
"""

import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile

SESSION = (
    b"CREATE TABLE Keys ( id INTEGER , name VARCHAR(8) , note CHAR(4) ) "
    b"PRIMARY KEY ( id , note ) ;\n"
    b'INSERT INTO Keys VALUES FROM ( 1 , "caf\xe9" , "\xff\xfe" ) ;\n'
    b'INSERT INTO Keys VALUES FROM ( 2 , "na\xc3\xafve" , "\x01\\"q" ) ;\n'
    b'INSERT INTO Keys VALUES FROM ( 3 , "\xed\xa0\x80" , "\xf0\x9f\x98\x80" ) ;\n'
    b"CREATE TABLE Empty ( a INTEGER ) ;\n"
    b"CREATE TABLE Bare ( ) ;\n"
    b"Half <- select ( id == \"1\" ) Keys ;\n"
    b"CLOSE Food ;\n"
    b"Empty <- project ( name ) Keys ;\n"
)

NOT_BLANK = [b for b in range(256) if bytes([b]) not in b" \t\n\v\f\r"]
MOAR_FOOD = (
    b"MoarFood",
    [(b"Dessert", b"VARCHAR(20)", True), (b"MidnightSnack", b"VARCHAR(20)", False)],
    [[b"IceCreamSundae", b"HummusandCarrots"], [b"ChocolateBar", b"PotatoChips"]],
)
KEYS_ATTRIBUTES = [(b"id", b"INTEGER", True), (b"name", b"VARCHAR(8)", False),
                   (b"note", b"CHAR", True)]
KEYS_TUPLES = [[b"1", b"caf\xe9", b"\xff\xfe"], [b"2", b"na\xc3\xafve", b'\x01\\"q'],
               [b"3", b"\xed\xa0\x80", b"\xf0\x9f\x98\x80"]]
CATALOG = [
    MOAR_FOOD,
    (b"Keys", KEYS_ATTRIBUTES, KEYS_TUPLES),
    (b"Empty", [(b"a", b"INTEGER", False)], []),
    (b"Bare", [], []),
    (b"Half", KEYS_ATTRIBUTES, KEYS_TUPLES[:1]),
    (b"Empty", [(b"name", b"VARCHAR(8)", False)], [t[1:2] for t in KEYS_TUPLES]),
]


def raw(text):
    return text.encode("utf-8", "surrogateescape")


def decoded(dump):
    """The dump as (name, [(attribute, type, key)], [[cell]]) with every text as bytes."""
    relations = []
    for line in dump.split(b"\n")[:-1]:
        relation = json.loads(line.decode("utf-8"))
        if list(relation) != ["name", "attributes", "tuples"]:
            raise ValueError(f"keys {list(relation)}")
        attributes = []
        for a in relation["attributes"]:
            if list(a) != ["name", "type", "key"] or not isinstance(a["key"], bool):
                raise ValueError(f"attribute {a}")
            attributes.append((raw(a["name"]), raw(a["type"]), a["key"]))
        tuples = [[raw(c) for c in t] for t in relation["tuples"]]
        relations.append((raw(relation["name"]), attributes, tuples))
    return relations


def run(dbms, directory, stdin, *options):
    done = subprocess.run([dbms, *options], input=stdin, cwd=directory, capture_output=True)
    return done.returncode, done.stdout


def main():
    dbms = os.path.abspath(sys.argv[1])
    problems = []
    with tempfile.TemporaryDirectory() as temporary:
        directory = pathlib.Path(temporary)
        dump = directory / "catalog.jsonl"
        endings = [
            ("end of input", SESSION, 0, CATALOG),
            ("EXIT", SESSION + b"EXIT ;\nCLOSE Keys ;\n", 0, CATALOG),
            ("an error that ends the run", SESSION + b"show Keys ;\nCLOSE Keys ;\n", 1, CATALOG),
            ("a start-up catalog", b"", 0, None),
        ]
        for ending, stdin, status, catalog in endings:
            dump.unlink(missing_ok=True)
            plain = run(dbms, directory, stdin)
            dumped = run(dbms, directory, stdin, "--dump", str(dump))
            if dumped != plain or plain[0] != status:
                problems.append(f"{ending}: status or output changed by --dump: {plain[0]}, "
                                f"{dumped[0]}")
            if not dump.is_file():
                problems.append(f"{ending}: no dump written")
                continue
            data = dump.read_bytes()
            try:
                relations = decoded(data)
            except (ValueError, UnicodeDecodeError) as error:
                problems.append(f"{ending}: not JSON Lines: {error}: {data!r}")
                continue
            if catalog is None:
                catalog = [(b"Food", [(b"Breakfast", b"VARCHAR(20)", True),
                                      (b"Lunch", b"VARCHAR(20)", False),
                                      (b"Dinner", b"VARCHAR(20)", False)],
                            [[b"Pancakes", b"Turkey Sandwich", b"Steak"],
                             [b"Waffles", b"Caesar Salad", b"Shrimp"],
                             [b"Biscuits", b"Pizza", b"Ribs"]]), MOAR_FOOD]
            if relations != catalog:
                problems.append(f"{ending}: the dump holds {relations!r}")
            if not data.endswith(b"}\n") or data.count(b"\n") != len(catalog):
                problems.append(f"{ending}: not one line per relation: {data!r}")
        # Cells of random bytes (all but whitespace, which splits tokens) come back whole.
        generator = random.Random(15)
        cells = [bytes(generator.choice(NOT_BLANK) for _ in range(generator.randrange(1, 12)))
                 for _ in range(300)]
        stdin = b"CREATE TABLE R ( c VARCHAR(12) ) ;\nCLOSE Food ;\nCLOSE MoarFood ;\n"
        stdin += b"".join(b'INSERT INTO R VALUES FROM ( "' + c + b'" ) ;\n' for c in cells)
        dump.unlink(missing_ok=True)
        run(dbms, directory, stdin, "--dump", str(dump))
        wanted = [(b"R", [(b"c", b"VARCHAR(12)", False)], [[c] for c in cells])]
        if decoded(dump.read_bytes()) != wanted:
            problems.append(f"random cells came back as {decoded(dump.read_bytes())!r}")

        here = pathlib.Path(__file__).resolve().parent
        dump.unlink(missing_ok=True)
        run(dbms, directory, (here / "dump_example.in").read_bytes(), "--dump", str(dump))
        if dump.read_bytes() != (here / "expected" / "dump_example.jsonl").read_bytes():
            problems.append(f"dump_example.in gives {dump.read_bytes()!r}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
