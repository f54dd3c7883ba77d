// One run of the shell inside one instance of the WebAssembly module (dbms-web.js), as the
// page's worker and the tests under node drive it. Lines go in as bytes and the output comes
// back as bytes, exactly as the engine printed them.
(function (root) {
  'use strict';

  // What the module's calls give while the run goes on; anything else is the exit status.
  const RUNNING = -1;
  // How many lines the page's worker hands the engine at a time: few calls for a long paste,
  // and still a sign of progress between them.
  const BATCH_LINES = 1000;
  const encoder = new TextEncoder();

  class DbmsRun {
    constructor(module) {
      this.module = module;
      this.status = null;  // the exit status once the run has ended
    }

    // `createDbms` is the module's factory; `options` are passed to it (wasmBinary,
    // instantiateWasm, stdout, ...).
    static async create(createDbms, options) {
      return new DbmsRun(await createDbms(options || {}));
    }

    get ended() {
      return this.status !== null;
    }

    // The demonstration product and the first prompt. Options as the terminal's: with
    // `keepGoing` (--keep-going) a statement that would end the run is undone and the run goes
    // on; with `quiet` (--quiet) the product is not printed; with `guided` hints follow
    // surprising statements on standard error and a forgiven slip leaves the status at 0.
    start({keepGoing = false, quiet = false, guided = false} = {}) {
      return this.result(
          this.module._dbms_start(keepGoing ? 1 : 0, quiet ? 1 : 0, guided ? 1 : 0));
    }

    // Lines as the terminal's read gives them, run one after another until the last or until
    // the run ends: `bytes` holds them, each followed by its line end (the last may have
    // none). Gives {output, outputs, abandoned, status}: all the output, the part of it that
    // each line that ran printed, its prompt included, and after each line how many
    // statements had been undone so far (keep going).
    runBytes(bytes) {
      if (this.ended) {
        throw new Error('the run has ended');
      }
      const m = this.module;
      const pointer = m._malloc(Math.max(bytes.length, 1));
      m.HEAPU8.set(bytes, pointer);
      let code;
      try {
        code = m._dbms_lines(pointer, bytes.length);
      } finally {
        m._free(pointer);
      }
      return this.linesResult(code);
    }

    // The same for lines of text (UTF-8 in the engine), without their line ends.
    runLines(lines) {
      if (this.ended) {
        throw new Error('the run has ended');
      }
      const text = lines.length > 0 ? `${lines.join('\n')}\n` : '';
      const m = this.module;
      const room = text.length * 3 + 1;
      const pointer = m._malloc(room);
      let code;
      try {
        const {written} = encoder.encodeInto(text, m.HEAPU8.subarray(pointer, pointer + room));
        code = m._dbms_lines(pointer, written);
      } finally {
        m._free(pointer);
      }
      return this.linesResult(code);
    }

    // One line: its bytes without the line end.
    line(bytes) {
      const withEnd = new Uint8Array(bytes.length + 1);
      withEnd.set(bytes);
      withEnd[bytes.length] = 10;
      const {output, status} = this.runBytes(withEnd);
      return {output, status};
    }

    linesResult(code) {
      const m = this.module;
      const count = m._dbms_lines_run();
      const ends = new Uint32Array(m.HEAPU8.buffer, m._dbms_line_ends(), count).slice();
      const abandoned = new Uint32Array(m.HEAPU8.buffer, m._dbms_line_abandoned(), count).slice();
      const {output, status} = this.result(code);
      const outputs = [];
      let from = 0;
      for (const end of ends) {
        outputs.push(output.subarray(from, end));
        from = end;
      }
      return {output, outputs, abandoned, status};
    }

    // No more input: the run ends as at the end of standard input.
    endInput() {
      if (this.ended) {
        throw new Error('the run has ended');
      }
      return this.result(this.module._dbms_end_input());
    }

    // Whether control characters of cells, names and messages are shown visibly (ESC as ^[),
    // as at a terminal, from the next statement on. Off unless asked for.
    showControls(visible) {
      this.module._dbms_visible_controls(visible ? 1 : 0);
    }

    // The console's width in characters: the guided face's tables fit it, each tuple a record
    // when a table is wider, from the next statement on (and the product of a start after it).
    // 80 unless told.
    fitColumns(columns) {
      this.module._dbms_columns(Math.max(0, Math.floor(columns)));
    }

    // How many lines have finished in the call that is running (or in the last one): read
    // while a batch runs, from the module's standard error, it is the index of the line that
    // is printing.
    linesRun() {
      return this.module._dbms_lines_run();
    }

    // How many statements would have ended the run but were undone (keep going).
    abandoned() {
      return this.module._dbms_abandoned();
    }

    // What Tab offers, as at the terminal, for the word that runs from `start` to `end` of
    // the line (offsets in its bytes): a sorted list of strings.
    completions(bytes, start, end) {
      const m = this.module;
      const pointer = m._malloc(Math.max(bytes.length, 1));
      m.HEAPU8.set(bytes, pointer);
      try {
        return JSON.parse(m.UTF8ToString(m._dbms_complete(pointer, bytes.length, start, end)));
      } finally {
        m._free(pointer);
      }
    }

    // The catalog as the terminal's --dump writes it: JSON Lines, as bytes.
    dump() {
      const m = this.module;
      const at = m._dbms_dump();
      return m.HEAPU8.slice(at, at + m._dbms_dump_size());
    }

    // The lines that replay the run in a new run of the exact face to the catalog it holds:
    // the command log without its OPEN lines, each OPEN's lines as it read them in its place,
    // as bytes, a line end after each; also once the run has ended. Null when the engine's
    // memory cannot hold them.
    replay() {
      const m = this.module;
      const at = m._dbms_replay();
      return at === 0 ? null : m.HEAPU8.slice(at, at + m._dbms_replay_size());
    }

    // The names of the relations that no database file holds, in catalog order: those made or
    // changed since the last SAVE, and not as an OPEN gave them back. Always empty in the
    // exact face (a name there may hold several relations) and once the run has ended.
    unsaved() {
      return JSON.parse(this.module.UTF8ToString(this.module._dbms_unsaved()));
    }

    // The catalog: [{name, attributes: [{name, type, key}], tuples}], in catalog order.
    catalog() {
      return JSON.parse(this.module.UTF8ToString(this.module._dbms_catalog()));
    }

    // Relation `index` of the catalog with `count` of its tuples from `first` on, or null.
    relation(index, first, count) {
      return JSON.parse(this.module.UTF8ToString(this.module._dbms_relation(index, first, count)));
    }

    result(code) {
      if (code !== RUNNING) {
        this.status = code;
      }
      const m = this.module;
      const at = m._dbms_output();
      const output = m.HEAPU8.slice(at, at + m._dbms_output_size());
      m._dbms_take_output();
      return {output, status: this.status};
    }
  }

  const api = {DbmsRun, RUNNING, BATCH_LINES};
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.dbmsSession = api;
  }
})(typeof self !== 'undefined' ? self : this);
