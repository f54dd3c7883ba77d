#!/usr/bin/env python3
"""Checks the layering of the sources and the state of the libraries.

- Layers: storage < engine < language < app. A file includes only headers of its own layer
  and of the layers below it; no include points up.
- No loops between files: the units (a header and its source, by name) of one folder, with an
  edge where one includes the other's header, form no cycle.
- With --nm NM LIBRARY..., the libraries of storage, engine and language hold no writable data:
  no symbol that nm puts in a data or bss section (constant tables are const). Weak symbols of
  the compiler's exception tables (DW.ref.*) are not the program's state and are passed over.

Usage: check_layers.py SOURCE_DIR [--nm NM LIBRARY...]
"""
import re
import subprocess
import sys
from pathlib import Path

LAYERS = ["storage", "engine", "language", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def check_layers(root):
    faults = []
    units = {}  # (layer, unit) -> set of (layer, unit) it includes
    for rank, layer in enumerate(LAYERS):
        for path in sorted((root / layer).glob("*.[ch]*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            unit = (layer, path.stem)
            edges = units.setdefault(unit, set())
            for included in includes(path):
                parts = included.split("/")
                if len(parts) != 2 or parts[0] not in LAYERS:
                    continue
                if LAYERS.index(parts[0]) > rank:
                    faults.append(f"{layer}/{path.name} includes {included}, a layer above")
                target = (parts[0], Path(parts[1]).stem)
                if target != unit:
                    edges.add(target)
    # A cycle among units: depth-first search with colours.
    state = {}

    def visit(unit, trail):
        state[unit] = "open"
        for target in sorted(units.get(unit, ())):
            if state.get(target) == "open":
                cycle = trail[trail.index(target):] + [target]
                faults.append("loop: " + " -> ".join(f"{l}/{u}" for l, u in cycle))
            elif target not in state:
                visit(target, trail + [target])
        state[unit] = "done"

    for unit in sorted(units):
        if unit not in state:
            visit(unit, [unit])
    return faults


def check_symbols(nm, libraries):
    faults = []
    for library in libraries:
        listing = subprocess.run([nm, "-C", library], check=True, capture_output=True,
                                 text=True).stdout
        for line in listing.splitlines():
            fields = line.split(maxsplit=2)
            if len(fields) == 3 and fields[1] in "bBdDsS" and not fields[2].startswith("DW.ref"):
                faults.append(f"{Path(library).name}: writable {fields[1]} {fields[2]}")
    return faults


def main(argv):
    root = Path(argv[1])
    faults = check_layers(root)
    if len(argv) > 2 and argv[2] == "--nm":
        faults += check_symbols(argv[3], argv[4:])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
