#!/usr/bin/env python3
"""Puts the page together beside the module that Emscripten wrote.

Usage: assemble.py WEB_SOURCES EXAMPLES LANGUAGE_MD SITE FILE...

Copies each FILE of WEB_SOURCES into SITE (which already holds dbms-web.js and
dbms-web.wasm), writes language.html (the language reference LANGUAGE_MD, to read offline)
and two scripts that the page loads with a plain <script> tag, which works from file:// as
well as from a server:

  examples.js      the database files of EXAMPLES, by name, for the page's menu
  dbms-offline.js  the worker's whole source, the module's .wasm inside it in base64, as one
                   string: a page opened from file:// may neither start a worker from a file
                   nor fetch one, but it may start one from a string
"""

import base64
import json
import pathlib
import shutil
import sys

import markdown


def write_if_changed(path, text):
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def main(argv):
    if len(argv) < 5:
        sys.exit(__doc__)
    sources, examples, language, site = (pathlib.Path(a) for a in argv[1:5])
    files = argv[5:]
    site.mkdir(parents=True, exist_ok=True)

    write_if_changed(
        site / "language.html",
        markdown.page(language.read_text(encoding="utf-8"), "The dbms language"),
    )

    examples_list = [
        {"name": path.stem, "text": path.read_bytes().decode("utf-8")}
        for path in sorted(examples.glob("*.txt"))
    ]
    write_if_changed(
        site / "examples.js",
        "// The database files of examples/, for the page's menu.\n"
        f"self.dbmsExamples = {json.dumps(examples_list, indent=1)};\n",
    )

    wasm = base64.b64encode((site / "dbms-web.wasm").read_bytes()).decode("ascii")
    worker = "".join(
        [
            f'self.dbmsWasmBase64 = "{wasm}";\n',
            (site / "dbms-web.js").read_text(encoding="utf-8"),
            "\n",
            (sources / "session.js").read_text(encoding="utf-8"),
            "\n",
            (sources / "worker.js").read_text(encoding="utf-8"),
        ]
    )
    write_if_changed(
        site / "dbms-offline.js",
        "// The worker with its module, for a page opened from file:// (see page.js).\n"
        f"self.dbmsOfflineWorker = {json.dumps(worker)};\n",
    )

    # index.html last: the build takes it as the sign that the page is complete.
    for name in sorted(files, key=lambda n: n == "index.html"):
        shutil.copyfile(sources / name, site / name)


if __name__ == "__main__":
    main(sys.argv)
