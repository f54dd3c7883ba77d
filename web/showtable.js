// Finds the relations that a piece of output displays, so that the page can show each as a
// table. A relation is printed column by column:
//
//   --------------------------      26 dashes
//   NAME
//   -------------                   13 dashes, then for each attribute:
//   ATTRIBUTE
//   TYPE
//                                   an empty line
//   CELL ...                        one line per tuple
//   -------------
//   --------------------------
//
// A cell may itself be 13 dashes, so a block is only taken when every attribute ends up with
// the same number of cells, as every relation's attributes have; a display that cannot be read
// so is left as text.
//
// The guided face prints a relation as a table fitted to the console instead (docs/language.md,
// "How relations are printed"), or, when the table is wider, each tuple as a record:
//
//   NAME                            NAME
//   +------------+-----------+      -[ RECORD 1 ]----+------
//   | n TYPE KEY | a INTEGER |      n TYPE KEY       | CELL
//   +------------+-----------+      a INTEGER        | CELL
//   | CELL       |      CELL |      (1 tuple)
//   +------------+-----------+
//   (1 tuple)
//
// Both are read too, up to the count of tuples, which must match. A table's cells are read by
// the widths of its border, in the columns of a terminal (wide characters two, combining marks
// none), without their padding.
(function (root) {
  'use strict';

  const RELATION_RULE = '-'.repeat(26);
  const ATTRIBUTE_RULE = '-'.repeat(13);

  // The displays in `text`: [{start, end, name, attributes: [{name, type}], rows}], where
  // start and end are offsets in `text` (end just past the display's last line end).
  function findRelations(text) {
    const lines = [];
    for (let at = 0; at < text.length;) {
      const next = text.indexOf('\n', at);
      if (next < 0) {
        break;  // a partial last line is no part of any display
      }
      lines.push({text: text.slice(at, next), start: at, end: next + 1});
      at = next + 1;
    }
    const found = [];
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i].text;
      const block = line === RELATION_RULE ? readBlock(lines, i) :
        i > 0 && TABLE_BORDER.test(line) ? readTable(lines, i - 1) :
        i > 0 && line.startsWith('-[ RECORD 1 ]') ? readRecords(lines, i - 1) :
        i > 0 && line === '(no attributes)' && i + 1 < lines.length &&
            lines[i + 1].text === '(0 tuples)' ?
          {start: lines[i - 1].start, end: lines[i + 1].end, lastLine: i + 1,
           name: lines[i - 1].text, attributes: [], rows: []} : null;
      if (block) {
        found.push(block);
        i = block.lastLine;
      }
    }
    return found.map(({start, end, name, attributes, rows}) => ({start, end, name, attributes, rows}));
  }

  // The display that starts at line `first`, or null. Where the first attribute's cells hold a
  // line of 13 dashes, each place where they could end is tried in turn: the first attribute's
  // cell count then fixes where every other attribute ends.
  function readBlock(lines, first) {
    const text = (i) => (i < lines.length ? lines[i].text : null);
    const header = (j) => text(j) === ATTRIBUTE_RULE && text(j + 3) === '';
    const name = text(first + 1);
    if (name === null) {
      return null;
    }
    const start = first + 2;
    if (text(start) === RELATION_RULE) {
      return {start: lines[first].start, end: lines[start].end, lastLine: start, name,
              attributes: [], rows: []};
    }
    if (!header(start)) {
      return null;
    }
    for (let end = start + 4; end < lines.length; end++) {
      if (text(end) === ATTRIBUTE_RULE) {
        const block = readWithCount(lines, first, name, end - (start + 4));
        if (block) {
          return block;
        }
      }
    }
    return null;
  }

  function readWithCount(lines, first, name, count) {
    const text = (i) => (i < lines.length ? lines[i].text : null);
    const attributes = [];
    const columns = [];
    let j = first + 2;
    while (text(j) === ATTRIBUTE_RULE && text(j + 3) === '') {
      const cellsAt = j + 4;
      if (text(cellsAt + count) !== ATTRIBUTE_RULE) {
        return null;
      }
      attributes.push({name: text(j + 1), type: text(j + 2)});
      columns.push(lines.slice(cellsAt, cellsAt + count).map((l) => l.text));
      j = cellsAt + count + 1;
    }
    if (text(j) !== RELATION_RULE) {
      return null;
    }
    const rows = [];
    for (let r = 0; r < count; r++) {
      rows.push(columns.map((cells) => cells[r]));
    }
    return {start: lines[first].start, end: lines[j].end, lastLine: j, name, attributes, rows};
  }

  const TABLE_BORDER = /^(\+-{3,})+\+$/;
  const COUNT = /^\((\d+) tuples?\)$/;

  // The columns of a terminal that a character takes: two for East Asian wide and fullwidth
  // characters and emoji, none for combining marks and zero-width characters, else one (as the
  // engine's terminalWidth counts them).
  function charColumns(code) {
    if (code === 0x200b || code === 0x200c || code === 0x200d || code === 0x2060 ||
        code === 0xfeff || /\p{M}/u.test(String.fromCodePoint(code))) {
      return 0;
    }
    const wide = [[0x1100, 0x115f], [0x231a, 0x231b], [0x2329, 0x232a], [0x23e9, 0x23ec],
      [0x23f0, 0x23f0], [0x23f3, 0x23f3], [0x25fd, 0x25fe], [0x2614, 0x2615], [0x2648, 0x2653],
      [0x267f, 0x267f], [0x2693, 0x2693], [0x26a1, 0x26a1], [0x26aa, 0x26ab], [0x26bd, 0x26be],
      [0x26c4, 0x26c5], [0x26ce, 0x26ce], [0x26d4, 0x26d4], [0x26ea, 0x26ea], [0x26f2, 0x26f3],
      [0x26f5, 0x26f5], [0x26fa, 0x26fa], [0x26fd, 0x26fd], [0x2705, 0x2705], [0x270a, 0x270b],
      [0x2728, 0x2728], [0x274c, 0x274c], [0x274e, 0x274e], [0x2753, 0x2755], [0x2757, 0x2757],
      [0x2795, 0x2797], [0x27b0, 0x27b0], [0x27bf, 0x27bf], [0x2b1b, 0x2b1c], [0x2b50, 0x2b50],
      [0x2b55, 0x2b55], [0x2e80, 0x303e], [0x3041, 0x33ff], [0x3400, 0x4dbf], [0x4e00, 0x9fff],
      [0xa000, 0xa4cf], [0xa960, 0xa97f], [0xac00, 0xd7a3], [0xf900, 0xfaff], [0xfe10, 0xfe19],
      [0xfe30, 0xfe6f], [0xff00, 0xff60], [0xffe0, 0xffe6], [0x16fe0, 0x18cff],
      [0x1b000, 0x1b2ff], [0x1f004, 0x1f004], [0x1f0cf, 0x1f0cf], [0x1f18e, 0x1f18e],
      [0x1f191, 0x1f19a], [0x1f200, 0x1f251], [0x1f300, 0x1f64f], [0x1f680, 0x1f6ff],
      [0x1f7e0, 0x1f7eb], [0x1f90c, 0x1f9ff], [0x1fa70, 0x1faff], [0x20000, 0x3fffd]];
    return wide.some(([low, high]) => code >= low && code <= high) ? 2 : 1;
  }

  // The header of an attribute as a display prints it: "name TYPE", " KEY" after a key's.
  function attributeOf(header) {
    const parts = header.split(' ');
    if (parts.length === 2 || (parts.length === 3 && parts[2] === 'KEY')) {
      return {name: parts[0], type: parts[1]};
    }
    return null;
  }

  // A row "| CELL | CELL |" cut by the widths of the border; null when it does not fit them.
  function cutRow(text, widths) {
    const cells = [];
    const chars = [...text];
    let at = 0;
    for (const width of widths) {
      if (chars[at] !== '|' || chars[at + 1] !== ' ') {
        return null;
      }
      at += 2;
      let cell = '';
      let used = 0;
      while (used < width && at < chars.length) {
        used += charColumns(chars[at].codePointAt(0));
        cell += chars[at++];
      }
      // Zero-width characters after the last column still belong to the cell.
      while (at < chars.length && charColumns(chars[at].codePointAt(0)) === 0) {
        cell += chars[at++];
      }
      if (used !== width || chars[at] !== ' ') {
        return null;
      }
      at += 1;
      cells.push(cell);
    }
    return chars[at] === '|' && at === chars.length - 1 ? cells : null;
  }

  // A table display whose name is line `first`, or null.
  function readTable(lines, first) {
    const text = (i) => (i < lines.length ? lines[i].text : null);
    const border = text(first + 1);
    const widths = border.slice(1, -1).split('+').map((dashes) => dashes.length - 2);
    const header = cutRow(text(first + 2) || '', widths);
    if (!header || text(first + 3) !== border) {
      return null;
    }
    const attributes = header.map((cell) => attributeOf(cell.trimEnd()));
    if (attributes.some((a) => a === null)) {
      return null;
    }
    const rows = [];
    let j = first + 4;
    for (; text(j) !== null && text(j) !== border && !COUNT.test(text(j)); j++) {
      const cells = cutRow(text(j), widths);
      if (!cells) {
        return null;
      }
      rows.push(cells.map((cell, k) =>
        (attributes[k].type === 'INTEGER' ? cell.trimStart() : cell.trimEnd())));
    }
    if (rows.length > 0) {
      j++;  // the border below the rows
    } else if (text(j) === border) {
      return null;
    }
    const count = COUNT.exec(text(j) || '');
    if (!count || Number(count[1]) !== rows.length) {
      return null;
    }
    return {start: lines[first].start, end: lines[j].end, lastLine: j, name: text(first),
            attributes, rows};
  }

  // A display of records whose name is line `first`, or null.
  function readRecords(lines, first) {
    const text = (i) => (i < lines.length ? lines[i].text : null);
    const field = /^(\S+ \S+(?: KEY)?) +\| (.*)$/;
    let attributes = null;
    const rows = [];
    let j = first + 1;
    while (text(j) !== null && text(j).startsWith(`-[ RECORD ${rows.length + 1} ]`)) {
      j++;
      const labels = [];
      const cells = [];
      for (let read; text(j) !== null && (read = field.exec(text(j))); j++) {
        labels.push(read[1]);
        cells.push(read[2]);
      }
      if (attributes === null) {
        attributes = labels.map(attributeOf);
        if (attributes.length === 0 || attributes.some((a) => a === null)) {
          return null;
        }
      }
      if (labels.length !== attributes.length ||
          labels.some((label, k) => attributeOf(label).name !== attributes[k].name)) {
        return null;
      }
      rows.push(cells);
    }
    const count = COUNT.exec(text(j) || '');
    if (!count || Number(count[1]) !== rows.length || rows.length === 0) {
      return null;
    }
    return {start: lines[first].start, end: lines[j].end, lastLine: j, name: text(first),
            attributes, rows};
  }

  const api = {findRelations};
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.dbmsShowTable = api;
  }
})(typeof self !== 'undefined' ? self : this);
