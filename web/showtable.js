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
// the same number of cells, as every relation's attributes have.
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

  function readBlock(lines, first) {
    if (first + 1 >= lines.length) {
      return null;
    }
    const name = lines[first + 1].text;
    const attributes = [];
    const columns = [];
    let j = first + 2;
    while (j < lines.length) {
      const line = lines[j].text;
      if (line === RELATION_RULE) {
        break;
      }
      if (line !== ATTRIBUTE_RULE || j + 3 >= lines.length || lines[j + 3].text !== '') {
        return null;
      }
      attributes.push({name: lines[j + 1].text, type: lines[j + 2].text});
      const cells = [];
      j += 4;
      while (j < lines.length && lines[j].text !== ATTRIBUTE_RULE) {
        cells.push(lines[j].text);
        j++;
      }
      if (j >= lines.length) {
        return null;
      }
      columns.push(cells);
      j++;
    }
    if (j >= lines.length) {
      return null;
    }
    const count = columns.length > 0 ? columns[0].length : 0;
    if (columns.some((cells) => cells.length !== count)) {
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
