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
      if (lines[i].text !== RELATION_RULE) {
        continue;
      }
      const block = readBlock(lines, i);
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

  const api = {findRelations};
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.dbmsShowTable = api;
  }
})(typeof self !== 'undefined' ? self : this);
