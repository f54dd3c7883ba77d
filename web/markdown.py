"""The little Markdown the docs are written in, as HTML: for the page's offline language
reference (assemble.py). Headings (with the anchors links to them use), paragraphs, fenced
code, tables, lists, quotes, `code`, **bold**, *emphasis* and links. HTML comments (the docs'
check marks) are left out; links to other documents become plain text, since the page
carries only this one."""

import html
import re


def anchor(title):
    """The anchor of a heading, as links inside the docs spell it."""
    text = re.sub(r"[`*]", "", title).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def inline(text):
    pieces = re.split(r"(`+)(.+?)\1", text)
    out = []
    # re.split with two groups gives text, ticks, code, text, ...
    for i in range(0, len(pieces), 3):
        out.append(spans(pieces[i]))
        if i + 2 < len(pieces):
            out.append(f"<code>{html.escape(pieces[i + 2])}</code>")
    return "".join(out)


def spans(text):
    text = html.escape(text, quote=False)

    def link(match):
        label, target = match.group(1), match.group(2)
        if target.startswith("#"):
            return f'<a href="{html.escape(target)}">{label}</a>'
        return label

    text = re.sub(r"\[([^\]]+)\]\(([^)\s]+)\)", link, text)
    text = re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", text)
    text = re.sub(r"(?<![\w*])\*(?!\s)(.+?)(?<!\s)\*(?![\w*])", r"<em>\1</em>", text)
    return text


def table(rows):
    def cells(row):
        row = row.strip()
        row = row[1:] if row.startswith("|") else row
        row = row[:-1] if row.endswith("|") and not row.endswith("\\|") else row
        return [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", row)]

    head = cells(rows[0])
    out = ["<table><thead><tr>"]
    out += [f"<th>{inline(c)}</th>" for c in head]
    out.append("</tr></thead><tbody>")
    for row in rows[2:]:
        out.append("<tr>" + "".join(f"<td>{inline(c)}</td>" for c in cells(row)) + "</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def to_html(markdown):
    text = re.sub(r"<!--.*?-->\n?", "", markdown, flags=re.S)
    lines = text.split("\n")
    out = []
    paragraph = []
    lists = []  # the indents of the lists open, innermost last

    def flush():
        if paragraph:
            out.append(f"<p>{inline(' '.join(paragraph))}</p>")
            paragraph.clear()

    def close_lists(indent=-1):
        while lists and lists[-1][0] > indent:
            out.append(f"</li></{lists.pop()[1]}>")

    i = 0
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if stripped.startswith("```"):
            flush()
            close_lists()
            code = []
            i += 1
            while i < len(lines) and not lines[i].strip().startswith("```"):
                code.append(lines[i])
                i += 1
            # A block wider than the page scrolls: it takes the focus, so that the keyboard
            # scrolls it too, and says what it is.
            out.append(
                '<pre tabindex="0" role="group" aria-label="Example">'
                f"<code>{html.escape(chr(10).join(code))}</code></pre>"
            )
        elif re.match(r"#{1,6} ", line):
            flush()
            close_lists()
            level = len(line) - len(line.lstrip("#"))
            title = line[level:].strip()
            out.append(f'<h{level} id="{anchor(title)}">{inline(title)}</h{level}>')
        elif stripped.startswith("|") and i + 1 < len(lines) and re.match(r"\s*\|[\s:|-]+\|?\s*$", lines[i + 1]):
            flush()
            close_lists()
            rows = []
            while i < len(lines) and lines[i].strip().startswith("|"):
                rows.append(lines[i])
                i += 1
            out.append(table(rows))
            continue
        elif re.match(r"\s*([-*]|\d+\.) ", line):
            flush()
            indent = len(line) - len(line.lstrip())
            kind = "ol" if re.match(r"\s*\d+\. ", line) else "ul"
            item = re.sub(r"^\s*([-*]|\d+\.) ", "", line)
            if lists and lists[-1][0] == indent:
                out.append("</li><li>")
            elif lists and lists[-1][0] > indent:
                close_lists(indent)
                out.append("</li><li>")
            else:
                lists.append((indent, kind))
                out.append(f"<{kind}><li>")
            out.append(inline(item))
        elif stripped.startswith(">"):
            flush()
            close_lists()
            out.append(f"<blockquote>{inline(stripped.lstrip('> '))}</blockquote>")
        elif stripped == "":
            flush()
            # A list goes on past a blank line when the next line belongs to it.
            nxt = lines[i + 1] if i + 1 < len(lines) else ""
            if lists and not (nxt.startswith(" ") or re.match(r"\s*([-*]|\d+\.) ", nxt)):
                close_lists()
        elif lists:
            out.append(" " + inline(stripped))
        else:
            paragraph.append(stripped)
        i += 1
    flush()
    close_lists()
    return "\n".join(out)


# The reference describes the terminal's program; the page has no command line, no --dump
# files and no exit statuses to read.
PAGE_NOTE = (
    '<aside class="in-page" aria-label="In the page">'
    "<p><strong>In the page:</strong> this reference is that of the program at a terminal. "
    "The page is its guided face (<em>exact</em> in the header for the exact one), and has no "
    "command line: its options (<code>--table</code>, <code>--dump</code>, <code>--init</code> "
    "and the others), the test files under <code>tests/</code> and the exit statuses a script "
    "reads are the terminal's. In the page the catalog's <strong>Download as JSON Lines</strong> "
    "gives what <code>--dump</code> writes, and the end of a run says its exit status.</p>"
    "</aside>\n"
)


def page(markdown, title):
    return (
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; style-src 'self'\">\n"
        f"<title>{html.escape(title)}</title>\n"
        "<link rel=\"stylesheet\" href=\"style.css\">\n<link rel=\"icon\" href=\"data:,\">\n"
        "</head>\n<body class=\"document\">\n"
        "<nav><a id=\"back\" href=\"index.html\">← back to the shell</a></nav>\n<main>\n"
        f"{PAGE_NOTE}<article>\n{to_html(markdown)}\n</article>\n</main>\n"
        "<script src=\"language.js\"></script>\n</body>\n</html>\n"
    )
