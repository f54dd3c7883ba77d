// Tab completion of the console's line, as at the terminal: the statement keywords at the start
// of a line, "<-" after a query's target name, and elsewhere the relation names of the catalog,
// the attribute names of the relations already named on the line, and select, project and
// rename.
(function (root) {
  'use strict';

  const KEYWORDS = ['CREATE', 'INSERT', 'DELETE', 'UPDATE', 'SHOW', 'EXIT', 'OPEN', 'SAVE', 'CLOSE'];
  const OPERATORS = ['select', 'project', 'rename'];
  const BLANKS = /[ \t\v\f\r\n]/;

  // The words that may complete the word that ends at `cursor`, given the catalog
  // ([{name, attributes: [{name}]}]). Gives {start, end, prefix, candidates}: the word is
  // line.slice(start, end), and the candidates are sorted and without repeats.
  function candidates(line, cursor, catalog) {
    let start = cursor;
    while (start > 0 && !BLANKS.test(line[start - 1])) {
      start--;
    }
    const prefix = line.slice(start, cursor);
    const before = line.slice(0, start).split(BLANKS).filter((t) => t !== '');
    let words;
    if (before.length === 0) {
      words = KEYWORDS;
    } else if (before.length === 1 && !KEYWORDS.includes(before[0])) {
      words = ['<-'];
    } else {
      const named = new Set(line.split(BLANKS).filter((t) => t !== ''));
      words = [...OPERATORS];
      for (const relation of catalog) {
        words.push(relation.name);
        if (named.has(relation.name)) {
          for (const attribute of relation.attributes) {
            words.push(attribute.name);
          }
        }
      }
    }
    const matching = [...new Set(words.filter((w) => w.startsWith(prefix) && w !== ''))].sort();
    return {start, end: cursor, prefix, candidates: matching};
  }

  function commonPrefix(words) {
    if (words.length === 0) {
      return '';
    }
    let prefix = words[0];
    for (const w of words) {
      let n = 0;
      while (n < prefix.length && n < w.length && prefix[n] === w[n]) {
        n++;
      }
      prefix = prefix.slice(0, n);
    }
    return prefix;
  }

  // One press of Tab: the new line and cursor, and the candidates to list when the word could
  // not be extended (several candidates that share nothing more).
  function complete(line, cursor, catalog) {
    const found = candidates(line, cursor, catalog);
    const words = found.candidates;
    if (words.length === 0) {
      return {line, cursor, list: []};
    }
    let insert;
    if (words.length === 1) {
      insert = words[0] + ' ';
    } else {
      insert = commonPrefix(words);
    }
    const after = line.slice(found.end);
    const replaced = insert.length > found.prefix.length;
    // A word completed in full gets its blank, unless one follows already.
    if (words.length === 1 && after.startsWith(' ')) {
      insert = words[0];
    }
    return {
      line: line.slice(0, found.start) + insert + after,
      cursor: found.start + insert.length + (words.length === 1 && after.startsWith(' ') ? 1 : 0),
      list: words.length > 1 && !replaced ? words : [],
    };
  }

  const api = {candidates, complete, KEYWORDS};
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.dbmsComplete = api;
  }
})(typeof self !== 'undefined' ? self : this);
