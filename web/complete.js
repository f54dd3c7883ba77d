// Tab in the console's line, as at the terminal. The words Tab may offer come from the shell's
// own completion (app/Completion.cpp, in the worker); this file finds the word being typed
// and puts the offer in, as the terminal's line editor does: one candidate replaces the word
// and gets a blank after it, several put in what they share, and when that adds nothing a
// second Tab lists them.
(function (root) {
  'use strict';

  const BLANKS = /[ \t\v\f\r\n]/;

  // Where the word that ends at `cursor` starts: tokens are split at blanks only.
  function wordStart(line, cursor) {
    let start = cursor;
    while (start > 0 && !BLANKS.test(line[start - 1])) {
      start--;
    }
    return start;
  }

  function commonPrefix(words) {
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

  // Puts the candidates for the word from `start` to `cursor` in. Gives the new line and
  // cursor, and whether the line stayed as it was with several candidates to list.
  function apply(line, start, cursor, candidates) {
    if (candidates.length === 0) {
      return {line, cursor, ambiguous: false};
    }
    const after = line.slice(cursor);
    let insert;
    let skip = 0;
    if (candidates.length === 1) {
      insert = candidates[0];
      // The blank after a completed word, unless one is there already.
      if (after.startsWith(' ')) {
        skip = 1;
      } else {
        insert += ' ';
      }
    } else {
      insert = commonPrefix(candidates);
      // A keyword typed in lower case may share nothing with its capitals: keep what was typed.
      if (insert.length < cursor - start) {
        insert = line.slice(start, cursor);
      }
    }
    const next = line.slice(0, start) + insert + after;
    return {
      line: next,
      cursor: start + insert.length + skip,
      ambiguous: candidates.length > 1 && next === line,
    };
  }

  const api = {wordStart, apply};
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.dbmsComplete = api;
  }
})(typeof self !== 'undefined' ? self : this);
