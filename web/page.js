// The page: a console that shows exactly what the terminal shows (the program's output, with
// each line typed after the prompt that read it), the catalog, tables, files and examples.
// The shell itself runs in a worker (worker.js); this script only talks to it.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const screen = $('out');
  // The console's last line, from its last line end on (the prompt): inline, so that the line
  // being typed follows it.
  const tail = $('tail');
  const input = $('line');
  const consoleBox = $('console');
  const statusText = $('status');
  const exact = $('exact');
  const params = new URLSearchParams(location.search);
  // The exact face (a statement that would end the run ends it) when asked for; otherwise the
  // run goes on after such a statement, as the terminal's --keep-going.
  exact.checked = params.has('exact');

  // Show at most this much of one statement's output in the console; the transcript keeps all.
  const SHOWN_LIMIT = 1 << 20;
  const SHOWN_HEAD = 1 << 19;
  const SHOWN_TAIL = 1 << 16;
  const TABLE_PAGE = 500;
  const TRANSCRIPT_SHOWN = 1 << 20;

  let worker = null;
  let workerIsOffline = false;
  // What the worker owes results for, oldest first: {kind: 'start'|'line'|'end', text}.
  // A first-in first-out list that takes its items from the front in constant time.
  class Queue {
    constructor(items = []) {
      this.items = items;
      this.head = 0;
    }
    get length() {
      return this.items.length - this.head;
    }
    push(item) {
      this.items.push(item);
    }
    shift() {
      if (this.head >= this.items.length) {
        return undefined;
      }
      const item = this.items[this.head++];
      if (this.head > 4096 && this.head * 2 > this.items.length) {
        this.items = this.items.slice(this.head);
        this.head = 0;
      }
      return item;
    }
    // The texts of the lines still waiting, the first `limit` of them.
    lines(limit) {
      const found = [];
      for (let i = this.head; i < this.items.length && found.length < limit; i++) {
        if (this.items[i].kind === 'line') {
          found.push(this.items[i].text);
        }
      }
      return found;
    }
    lineCount() {
      let count = 0;
      for (let i = this.head; i < this.items.length; i++) {
        count += this.items[i].kind === 'line' ? 1 : 0;
      }
      return count;
    }
  }
  let expected = new Queue();
  // Files being read for an OPEN the page is about to type (a pick, a drop, a file's OPEN
  // button): until they are in, the page is not idle, though no line waits yet.
  let preparing = 0;
  // {output: [Uint8Array], input: [string], status, decoder, shown: [], keepGoing,
  //  abandoned, opened: Map input index -> {NAME: bytes or null}, unsavedNames, unsaved, ...}
  let run = null;
  let catalog = [];
  let files = [];
  let persistent = false;
  const history = [];
  let historyAt = 0;
  let draft = '';
  let lastTabLine = null;
  let completion = null;  // the Tab waiting for the worker's answer
  let completionCount = 0;
  let answeredCompletions = 0;

  // ------------------------------------------------------------------------------------------
  // The worker

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = () => reject(new Error(`${src} did not load`));
      document.head.appendChild(s);
    });
  }

  // A page opened from file:// may not start a worker from a file, so there the worker comes
  // from a string that a plain <script> brings (dbms-offline.js, with the module inside).
  async function makeWorker() {
    if (location.protocol !== 'file:' && !workerIsOffline) {
      try {
        return new Worker('worker.js');
      } catch (error) {
        console.warn('worker.js refused, using the bundled worker:', error);
      }
    }
    workerIsOffline = true;
    return bundledWorker();
  }

  async function bundledWorker() {
    if (!self.dbmsOfflineWorker) {
      await loadScript('dbms-offline.js');
    }
    return new Worker(URL.createObjectURL(new Blob([self.dbmsOfflineWorker],
                                                   {type: 'text/javascript'})));
  }

  async function ensureWorker() {
    if (!worker) {
      worker = await makeWorker();
      worker.onmessage = (event) => onMessage(event.data);
      worker.onerror = (event) => {
        notice(`The engine's worker failed: ${event.message || 'unknown error'}`, 'error');
      };
    }
    return worker;
  }

  // What this run's worker was told, to tell it again should the engine have to be loaded
  // another way.
  let runMessages = [];
  function post(message, transfer) {
    if (message.type !== 'complete' && message.type !== 'relation') {
      runMessages.push(message);
    }
    worker.postMessage(message, transfer || []);
  }

  // A server that cannot give the .wasm (a wrong type, a missing file, a proxy): the engine
  // bundled in dbms-offline.js runs instead.
  async function engineFailed(message) {
    if (workerIsOffline) {
      notice(message, 'error');
      return;
    }
    console.warn(message, '- using the bundled engine');
    worker.terminate();
    worker = null;
    const replay = runMessages;
    runMessages = [];
    workerIsOffline = true;
    worker = await bundledWorker();
    worker.onmessage = (event) => onMessage(event.data);
    for (const m of replay) {
      post(m);
    }
  }

  // ------------------------------------------------------------------------------------------
  // Runs

  // The lines typed in this tab's run, kept as they are typed, so that a reload rebuilds the
  // run by typing them again (a run is deterministic: the catalog comes back exactly).
  // The lines go in chunks, each kept once it is whole (and the last again as it grows), one
  // chunk a task, so that a long paste costs no long task; all at once when the page goes.
  // Beside them, under SESSION_KEY-read, the bytes each OPEN read (each different content
  // once), which the OPEN reads again in the replay: the file may have been replaced or
  // deleted since. And a run that Stop ended is kept as far as it ran, and as stopped.
  const SESSION_KEY = 'dbms-session';
  const SESSION_CHUNK = 5000;
  let keepQueued = false;
  let keptChunks = 0;  // chunks of this run kept whole
  function keepSessionSoon() {
    if (!keepQueued) {
      keepQueued = true;
      setTimeout(() => {
        keepQueued = false;
        if (!keepSession(1)) {
          keepSessionSoon();
        }
      }, 0);
    }
  }
  window.addEventListener('pagehide', () => keepSession(Infinity));
  function forgetSession() {
    try {
      for (const key of Object.keys(sessionStorage)) {
        if (key === SESSION_KEY || key.startsWith(`${SESSION_KEY}-`)) {
          sessionStorage.removeItem(key);
        }
      }
    } catch {
      // no storage
    }
    keptChunks = 0;
    if (run) {
      run.readsChanged = true;
    }
  }
  // Keeps at most `chunks` chunks; gives whether everything is kept.
  function keepSession(chunks) {
    if (!run) {
      return true;
    }
    const total = Math.ceil(run.typed.length / SESSION_CHUNK);
    try {
      let written = 0;
      let partWritten = false;
      while (keptChunks < total && written < chunks) {
        const k = keptChunks;
        sessionStorage.setItem(`${SESSION_KEY}-${k}`,
                               JSON.stringify(run.typed.slice(k * SESSION_CHUNK, (k + 1) * SESSION_CHUNK)));
        written++;
        if ((k + 1) * SESSION_CHUNK <= run.typed.length) {
          keptChunks++;
        } else {
          partWritten = true;
          break;
        }
      }
      const done = keptChunks >= total || partWritten;
      if (run.readsChanged) {
        sessionStorage.setItem(`${SESSION_KEY}-read`,
                               JSON.stringify({files: run.readFiles, opens: [...run.reads]}));
        run.readsChanged = false;
      }
      sessionStorage.setItem(SESSION_KEY, JSON.stringify(
          {keepGoing: run.keepGoing, count: done ? run.typed.length : keptChunks * SESSION_CHUNK,
           endInput: done && run.endTyped, stopped: done ? run.stopped : null}));
      return done;
    } catch {
      // Too long to keep, or no storage: a reload then starts empty.
      forgetSession();
      return true;
    }
  }
  // Bytes as a string of one character a byte, which sessionStorage keeps exactly (a file need
  // not be UTF-8), and back.
  function byteString(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) {
      text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    }
    return text;
  }
  function stringBytes(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) {
      bytes[i] = text.charCodeAt(i);
    }
    return bytes;
  }

  // What the OPEN of input line `index` read ({NAME: bytes or null}), kept for a reload.
  function keepRead(index, read) {
    const at = index - run.typedBase;
    if (at < 0) {
      return;
    }
    const entry = {};
    for (const [name, bytes] of Object.entries(read)) {
      if (bytes === null) {
        entry[name] = null;
        continue;
      }
      const text = byteString(bytes);
      let id = run.readIds.get(text);
      if (id === undefined) {
        id = run.readFiles.length;
        run.readFiles.push(text);
        run.readIds.set(text, id);
      }
      entry[name] = id;
    }
    run.reads.set(at, entry);
    run.readsChanged = true;
    keepSessionSoon();
  }

  function keptSession() {
    try {
      const kept = JSON.parse(sessionStorage.getItem(SESSION_KEY) || 'null');
      if (!kept || !(kept.count > 0 || kept.endInput || Number.isInteger(kept.stopped))) {
        return null;
      }
      kept.lines = [];
      for (let k = 0; kept.lines.length < kept.count; k++) {
        kept.lines.push(...JSON.parse(sessionStorage.getItem(`${SESSION_KEY}-${k}`)));
      }
      kept.lines.length = kept.count;
      const read = JSON.parse(sessionStorage.getItem(`${SESSION_KEY}-read`) || 'null');
      kept.readFiles = read ? read.files : [];
      kept.reads = new Map(read ? read.opens.filter(([index]) => index < kept.count) : []);
      return kept;
    } catch {
      return null;
    }
  }

  // The console's width in characters of its font (a probe of 100 of them measures one).
  let toldColumns = 0;
  function consoleColumns() {
    const box = $('screen');
    const probe = document.createElement('span');
    probe.className = 'measure';
    probe.textContent = '0'.repeat(100);
    box.appendChild(probe);
    const each = probe.getBoundingClientRect().width / 100;
    probe.remove();
    const style = getComputedStyle(box);
    const width = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return each > 0 && width > 0 ? Math.max(20, Math.floor(width / each)) : 80;
  }
  function tellColumns(always = false) {
    const columns = consoleColumns();
    if (worker && (always || columns !== toldColumns)) {
      toldColumns = columns;
      post({type: 'columns', columns});
    }
  }

  async function newRun(keepGoingRun = !exact.checked) {
    if (worker && expected.length > 0) {
      // A statement is still working: that run is ended with its worker.
      worker.terminate();
      worker = null;
      preparing = 0;
    }
    run = {output: [], input: [], typed: [], endTyped: false, status: null,
           decoder: new TextDecoder(), shown: [], keepGoing: keepGoingRun, abandoned: 0,
           // What each OPEN line of run.input read, as it read it (a stopped run's hand-in
           // runs the lines again with it).
           opened: new Map(),
           // The guided face: the relations that no file holds, as the engine last told them.
           unsavedNames: [],
           // The exact face, where the engine does not keep count: a line that may have
           // changed the catalog ran after the last batch of lines in which a file was written.
           unsaved: false,
           over: false,
           // What each OPEN read, for a reload: typed index -> {NAME: index in readFiles, or
           // null for a file that was not there}; readFiles holds each content once, a
           // character a byte (readIds: content -> its index).
           reads: new Map(), readFiles: [], readIds: new Map(), readsChanged: false,
           // Lines of run.input before run.typed[0] (Forget my files empties run.typed).
           typedBase: 0,
           // Stop ended the run: how many lines typed after the statement did not run.
           stopped: null};
    held = null;
    forgetSession();
    keepSession(1);
    expected = new Queue([{kind: 'start'}]);
    screen.replaceChildren(tail);
    tail.textContent = '';
    screenLength = 0;
    pinned = true;
    $('shown').textContent = '';
    $('pending').textContent = '';
    $('hint').textContent = '';
    $('ended').hidden = true;
    restoring = null;
    input.disabled = true;
    // The last run's catalog goes with it; the new one's comes when it has started.
    catalog = [];
    renderCatalog();
    setBusy(true);
    runMessages = [];
    await ensureWorker();
    tellColumns(true);
    post({type: 'start', keepGoing: run.keepGoing});
  }

  // Relations exist that no SAVE holds. The guided face asks the engine, which knows which
  // relations a SAVE held (or an OPEN gave back) and which have been made or changed since; in
  // the exact face it keeps no such count (a name may hold several relations there, and SAVE
  // does not write what memory holds), and the page goes by the lines instead: one that may
  // change the catalog ran after the last batch of lines in which a file was written.
  const keepsCatalog = /^\s*(SHOW|SAVE|EXIT)(\s|$)|^\s*$/;
  function unsaved() {
    return Boolean(run && !run.over && (run.keepGoing ? run.unsavedNames.length > 0 : run.unsaved));
  }

  // The start of the question asked before the run ends or goes: what it holds that no SAVE
  // holds, naming a few of the relations where the engine tells them; and the word for them.
  function unsavedQuestion() {
    if (!run.keepGoing) {
      return {holds: 'This run holds relations that no SAVE holds', them: 'them'};
    }
    const names = run.unsavedNames;
    const shown = names.slice(0, 3).join(', ') + (names.length > 3 ? ` and ${names.length - 3} more` : '');
    return {holds: `This run holds ${names.length} relation${names.length === 1 ? '' : 's'} that ` +
                   `no SAVE holds (${shown})`,
            them: names.length === 1 ? 'it' : 'them'};
  }

  // New run, asked for by a click: first asks when it would discard unsaved relations.
  async function requestNewRun(keepGoingRun) {
    if (unsaved()) {
      const {holds, them} = unsavedQuestion();
      const choice = await ask(`${holds}: a new run starts without ${them}. (SAVE NAME ; keeps ` +
                               `${them} in a file first.)`,
                               [['new', 'Start a new run'], ['cancel', 'Keep this run']]);
      if (choice.button !== 'new') {
        return false;
      }
    }
    await newRun(keepGoingRun);
    return true;
  }

  // EXIT, split into tokens as the engine splits a line: the first EXIT and the last ";".
  function isExit(text) {
    const tokens = text.split(/[ \t\v\f\r\n]+/).filter((t) => t !== '');
    return tokens[0] === 'EXIT' && tokens[tokens.length - 1] === ';';
  }

  // What ends the run (an EXIT line, or the end of input: {end: true}) waits here with what
  // was typed after it, until the lines before it have run; then, while the run holds
  // relations that no SAVE holds, the page asks as New run asks. Lines and ends: [{text} or
  // {end: true}], an ending first.
  let held = null;
  let askingToEnd = false;
  function heldLines() {
    return held ? held.filter((item) => !item.end).length : 0;
  }

  // Lines typed, pasted or clicked, run in order; an EXIT among them waits for its question.
  function submit(lines) {
    if (!run || run.over || lines.length === 0) {
      return;
    }
    if (held) {
      held.push(...lines.map((text) => ({text})));
      showPending();
      return;
    }
    const at = lines.findIndex(isExit);
    if (at < 0) {
      sendLines(lines);
      return;
    }
    if (at > 0) {
      sendLines(lines.slice(0, at));
    }
    held = lines.slice(at).map((text) => ({text}));
    showPending();
    settleEnding();
  }

  function endInput() {
    if (!run || run.over) {
      return;
    }
    if (held) {
      held.push({end: true});
      return;
    }
    held = [{end: true}];
    settleEnding();
  }

  // The ending that waits, once every line before it has run: asked about while unsaved
  // relations exist. Confirmed, it goes to the engine with what followed it (which then does
  // not run, as after the end at the terminal); cancelled, it never runs, an EXIT goes back
  // into an empty line, and what followed it runs.
  async function settleEnding() {
    if (!held || askingToEnd || expected.length > 0) {
      return;
    }
    const open = document.querySelector('dialog[open]');
    if (open) {
      // Another question, or a table, first.
      open.addEventListener('close', () => settleEnding(), {once: true});
      return;
    }
    const asked = run;
    const [ending, ...rest] = held;
    let go = true;
    if (unsaved()) {
      askingToEnd = true;
      const what = ending.end ? 'The end of input (Ctrl-D) ends' : `${ending.text.trim()} ends`;
      const {holds, them} = unsavedQuestion();
      const choice = await ask(`${holds}: ${what} the run without ${them}. (SAVE NAME ; keeps ` +
                               `${them} in a file first.)`,
                               [['end', 'End the run'], ['cancel', 'Keep this run']]);
      askingToEnd = false;
      go = choice.button === 'end';
    }
    if (run !== asked) {
      return;  // a new run began meanwhile
    }
    held = null;
    if (go) {
      let lines = [];
      for (const item of [ending, ...rest]) {
        if (item.end) {
          sendLines(lines);
          lines = [];
          sendEnd();
        } else {
          lines.push(item.text);
        }
      }
      sendLines(lines);
      return;
    }
    const back = !ending.end && input.value === '';
    if (back) {
      setLine(ending.text);
    }
    $('hint').textContent = ending.end ? 'The input did not end: the run goes on.' :
        `EXIT did not run: the run goes on${back ? ', and the line holds it again' : ''}.`;
    showPending();
    let lines = [];
    for (const item of rest) {
      if (item.end) {
        submit(lines);
        lines = [];
        endInput();
      } else {
        lines.push(item.text);
      }
    }
    submit(lines);
    if (expected.length === 0 && !held) {
      setBusy(false);
    }
  }

  function sendLines(lines, replay = null) {
    if (!run || run.over || lines.length === 0) {
      return;
    }
    for (const text of lines) {
      expected.push({kind: 'line', text});
      run.typed.push(text);
      if (text.trim() !== '' && history[history.length - 1] !== text) {
        history.push(text);
      }
    }
    keepSessionSoon();
    historyAt = history.length;
    draft = '';
    showPending();
    setBusy(true);
    post(replay ? {type: 'lines', lines, replay} : {type: 'lines', lines});
  }

  function sendEnd() {
    if (!run || run.over) {
      return;
    }
    run.endTyped = true;
    keepSessionSoon();
    expected.push({kind: 'end'});
    setBusy(true);
    post({type: 'endInput'});
  }

  function stop() {
    if (!worker) {
      return;
    }
    worker.terminate();
    worker = null;
    preparing = 0;
    // The first line waiting is the statement that was working.
    const waiting = expected.lineCount();
    expected = new Queue();
    showPending();
    setBusy(false);
    const dropped = Math.max(0, waiting - 1) + heldLines();
    held = null;
    // A reload shows the run as it was stopped: the lines that ran, typed again, and not the
    // statement that was working or what followed it.
    run.typed.length = Math.max(0, run.input.length - run.typedBase);
    run.endTyped = false;
    keptChunks = Math.min(keptChunks, Math.floor(run.typed.length / SESSION_CHUNK));
    runEnded(null, 'stopped', dropped);
    run.stopped = dropped;
    keepSession(Infinity);
  }

  function onMessage(message) {
    switch (message.type) {
      case 'started':
        persistent = message.persistent;
        break;
      case 'ran':
        ran(message);
        break;
      case 'idle':
        if (run) {
          run.abandoned = message.abandoned;
          if (message.saved) {
            run.unsaved = false;
          }
        }
        catalog = message.catalog;
        files = message.files;
        persistent = message.persistent;
        renderCatalog();
        renderFiles();
        for (const name of message.changed) {
          post({type: 'readFile', name, purpose: 'offer'});
        }
        if (expected.length === 0) {
          if (restoring) {
            restored();
          }
          setBusy(false);
          if (run && !run.over) {
            input.disabled = false;
            if (!document.querySelector('dialog[open]') && !$('first-steps').contains(document.activeElement)) {
              // Scrolled up on purpose, the view stays where it is.
              input.focus({preventScroll: !pinned});
            }
          }
          settleEnding();
        }
        break;
      case 'files':
        files = message.files;
        renderFiles();
        break;
      case 'file':
        if (message.purpose === 'compare') {
          const waiting = fileAnswers.get(message.id);
          fileAnswers.delete(message.id);
          waiting?.(message.bytes);
        } else if (message.bytes === null) {
          // Deleted meanwhile (in another tab).
          if (message.purpose === 'open') {
            preparing = Math.max(0, preparing - 1);
          }
          if (message.purpose !== 'offer') {
            notice(`${message.name} is no longer among the page's files.`, 'error');
          }
        } else if (message.purpose === 'offer') {
          offerSaved(message.name, message.bytes);
        } else if (message.purpose === 'open') {
          preparing = Math.max(0, preparing - 1);
          openKept(message.name, message.bytes);
        } else {
          download(message.name, message.bytes);
        }
        break;
      case 'relation':
        showStoredTable(message.data);
        break;
      case 'completions':
        completed(message);
        break;
      case 'dump':
        download('catalog.jsonl', message.bytes);
        break;
      case 'handIn': {
        const waiting = handInAnswers.get(message.id);
        handInAnswers.delete(message.id);
        waiting?.(message.bytes);
        break;
      }
      case 'engineFailed':
        engineFailed(message.message);
        break;
      case 'error':
        notice(message.message, 'error');
        break;
      default:
        break;
    }
  }

  // A note of the page's own in the console, apart from the program's bytes (and from the
  // transcript): a hint, the statements an OPEN replayed, a restored session.
  function note(kind, text) {
    const div = document.createElement('div');
    div.className = `page-note ${kind}`;
    div.textContent = text;
    return div;
  }

  // The notes that go with what one line printed: its hints, what OPEN replayed, a SAVE
  // the page cannot keep.
  function notesFor(what, opened, message, index, isLast) {
    const notes = [];
    if (what.kind === 'line') {
      const open = /^\s*OPEN\s+(\S+)\s*;/.exec(what.text);
      if (open && open[1] in opened) {
        const statements = opened[open[1]].split('\n').filter((l) => l.trim() !== '');
        const listed = statements.slice(0, 200).map((l) => `  ${l}`).join('\n');
        notes.push(note('replayed', `OPEN ${open[1]} ; ran the ${statements.length} ` +
                        `statement${statements.length === 1 ? '' : 's'} of ${open[1]}.txt:\n${listed}` +
                        (statements.length > 200 ? `\n  [... ${statements.length - 200} more]` : '')));
      }
      const save = /^\s*SAVE\s+(\S+)\s*;/.exec(what.text);
      if (save && (save[1].includes('/') || save[1] === '..' || save[1] === '.')) {
        const plain = save[1].split('/').filter((p) => p !== '' && p !== '.' && p !== '..').pop() || 'mydb';
        notes.push(note('hint', `hint: the page keeps only files named plainly: ${save[1]}.txt ` +
                        'is not among its files and is gone with this run. Name it without / ' +
                        `or .. (SAVE ${plain} ;) to keep it.`));
      }
    }
    // Each line of standard error follows the line that wrote it (the last takes any that
    // came after it, as at the start or the end of input).
    const stderr = message.stderr || [];
    stderr.forEach((line, j) => {
      const at = message.stderrAt ? message.stderrAt[j] : Infinity;
      if (at === index || (isLast && !(at < index))) {
        notes.push(note(line.startsWith('hint: ') ? 'hint' : 'stderr', line));
      }
    });
    return notes;
  }

  // The text after the block's last line end, taken out of it: the start of the next block.
  function splitRest(block) {
    const lastNode = block.lastChild;
    if (lastNode && lastNode.nodeType === Node.TEXT_NODE) {
      const at = lastNode.data.lastIndexOf('\n') + 1;
      const rest = lastNode.data.slice(at);
      lastNode.data = lastNode.data.slice(0, at);
      return rest;
    }
    return '';
  }

  // Lines of the console in one block, at most: the page lays out and paints only the blocks
  // in view, however long the run.
  const BLOCK_LINES = 100;

  // What a message brings goes in as blocks of the console, from the start of the prompt's
  // line to the last line end.
  function ran(message) {
    const output = new Uint8Array(message.output);
    if (run && message.unsaved) {
      run.unsavedNames = message.unsaved;
    }
    const blocks = [];
    const startBlock = (text) => {
      const div = document.createElement('div');
      div.className = 'block';
      div.append(text);
      blocks.push(div);
      return div;
    };
    let block = startBlock(tail.textContent);
    let inBlock = 0;
    let from = 0;
    let before = run ? run.abandoned : 0;
    message.ends.forEach((end, k) => {
      const what = expected.shift();
      if (!what || !run) {
        return;
      }
      let opened = null;  // {NAME: text} of the files an OPEN line read
      const last = k === message.ends.length - 1;
      if (what.kind === 'line') {
        const index = run.input.length;
        run.input.push(what.text);
        block.appendChild(typedSpan(what.text));
        const undone = message.abandoned && message.abandoned[k] > run.abandoned;
        if (message.abandoned) {
          run.abandoned = message.abandoned[k];
        }
        if (!undone && !keepsCatalog.test(what.text)) {
          run.unsaved = true;
        }
        if (message.opened && Object.keys(message.opened).length > 0) {
          opened = {};
          for (const [name, read] of Object.entries(message.opened)) {
            if (read !== null) {
              opened[name] = new TextDecoder().decode(read);
            }
          }
          run.opened.set(index, message.opened);
          keepRead(index, message.opened);
        }
      }
      const bytes = output.subarray(from, end);
      // The guided face's own words for a forgiven slip: the page has no --keep-going.
      const words = run.keepGoing && message.abandoned && message.abandoned[k] > before;
      before = message.abandoned ? message.abandoned[k] : before;
      const notes = notesFor(what, opened || {}, message, k, last);
      if (notes.length > 0) {
        // The notes go after the line's output and before the prompt that follows it.
        const cut = bytes.lastIndexOf(10) + 1;
        appendOutput(block, bytes.slice(0, cut), words);
        block.append(...notes);
        appendOutput(block, bytes.slice(cut), words);
      } else {
        appendOutput(block, bytes.slice(), words);
      }
      if (last) {
        announce(what, bytes, notes, words);
      }
      from = end;
      if (last && message.status !== null && !run.over) {
        const dropped = expected.lineCount();
        expected = new Queue();
        runEnded(message.status, what.kind === 'end' ? 'end' : what.text, dropped);
      }
      if (++inBlock >= BLOCK_LINES && !last) {
        block = startBlock(splitRest(block));
        inBlock = 0;
      }
    });
    // The text after the last line end stays inline, as the new last line.
    const rest = splitRest(block);
    let length = rest.length - tail.textContent.length;
    for (const b of blocks) {
      length += b.textContent.length;
    }
    screenLength += length;
    tail.textContent = rest;
    tail.before(...blocks);
    trimConsole();
    scrollSoon();
    showPending();
    stillBusy();
  }

  // For screen readers: each statement's result in short, in a live region: the relations it
  // displayed and their tuple counts ("Food: 3 tuples"), or the messages it printed, and its
  // hints; not the lines that echo the statement.
  const announcer = $('announce');
  const MESSAGE = /^(Attribute type|ERROR!|FAILURE|Failure|Incorrect type|Interrupted|Not a valid|Projection syntax|Rename syntax|Syntax error|Too many values)/;
  function announce(what, bytes, notes, undone) {
    const text = new TextDecoder().decode(bytes.subarray(0, 1 << 20))
        .replace(/Enter DBMS Commands: $/, '');
    const parts = dbmsShowTable.findRelations(text).slice(0, 3).map((r) =>
      `${r.name}: ${tuples(r.rows.length)}`);
    const messages = [...new Set(text.split('\n').filter((l) => MESSAGE.test(l)))];
    parts.push(...messages.slice(0, 2).map((m) => m.trim()));
    if (messages.length > 2) {
      parts.push(`and ${messages.length - 2} more messages`);
    }
    if (undone) {
      parts.push('the statement was undone');
    }
    const said = parts.join('; ') || (what.kind === 'line' ? 'done' : '');
    const hints = notes.filter((n) => n.classList.contains('hint')).map((n) => n.textContent);
    announcer.textContent = `${said}${hints.length ? `. ${hints.join(' ')}` : ''}`;
  }

  function runEnded(status, cause, dropped) {
    run.status = status;
    run.over = true;
    // Lines held behind an EXIT do not run either.
    dropped += heldLines();
    held = null;
    // The line keeps what is typed in it and the focus: nothing more runs in this run, and
    // only the labelled button starts another.
    $('hint').textContent = '';
    let text;
    // The guided face forgives: a statement that would have ended the run was undone, and the
    // exit status stays 0, as the terminal's --guided leaves it.
    const forgivenNote = run.abandoned > 0 && status === 0 ?
        ` ${run.abandoned} statement${run.abandoned === 1 ? ' was' : 's were'} forgiven along ` +
        `the way: ${run.abandoned === 1 ? 'it' : 'each'} would have ended the run in the exact ` +
        'face, and was undone instead.' : '';
    const forgiven = run.abandoned > 0 ?
        ` (${run.abandoned} statement${run.abandoned === 1 ? '' : 's'} would have ended it ` +
        'without “keep going”: the exit status says so)' : '';
    if (status === null) {
      text = 'You stopped this run while a statement was working. Files it saved are kept.';
    } else if (forgivenNote && cause === 'end') {
      text = `The input ended, which ends the run (exit status 0).${forgivenNote}`;
    } else if (forgivenNote && /^\s*EXIT(\s|;|$)/.test(cause)) {
      text = `EXIT ended the run (exit status 0).${forgivenNote}`;
    } else if (cause === 'end') {
      text = `The input ended, which ends the run (exit status ${status}` +
             (run.abandoned > 0 ? `: ${run.abandoned} statement${run.abandoned === 1 ? '' : 's'} ` +
                                  'would have ended it without “keep going”).' : ').');
    } else if (/^\s*EXIT(\s|;|$)/.test(cause) && (status === 0 || run.abandoned > 0)) {
      text = `EXIT ended the run (exit status ${status})${forgiven}.`;
    } else if (status === 1) {
      text = 'This statement ended the run with exit status 1: the program stops here, as at ' +
             'the terminal, and relations that were not saved are gone.' +
             (run.keepGoing ? '' : ' Untick “exact” to carry on after such statements.');
    } else {
      text = `The engine stopped unexpectedly (exit status ${status}).`;
    }
    if (dropped > 0) {
      text += ` ${dropped} line${dropped === 1 ? '' : 's'} typed after it did not run.`;
    }
    $('ended-text').textContent = text;
    $('ended').hidden = false;
    statusText.textContent = status === null ? 'stopped' : `ended, exit status ${status}`;
    catalog = [];
    renderCatalog();
    renderFiles();
    input.disabled = false;
    if (!document.querySelector('dialog[open]')) {
      input.focus();
    }
    pinned = true;
    scrollSoon();
  }

  // ------------------------------------------------------------------------------------------
  // The console

  // Whether the console follows the output: until the user scrolls up on purpose, when the
  // "jump to the prompt" button shows instead. Scrolls the page makes itself, and the growth of
  // blocks laid out late, leave it as it is.
  let pinned = true;
  let scrollQueued = false;
  let autoScrollTop = -1;
  const jump = $('jump');
  function atBottom() {
    return consoleBox.scrollHeight - consoleBox.scrollTop - consoleBox.clientHeight < 40;
  }
  // Only a scroll that follows the user's own wheel, touch, key or pointer counts as on purpose.
  let userScrollAt = -Infinity;
  for (const type of ['wheel', 'touchmove', 'keydown', 'pointerdown']) {
    consoleBox.addEventListener(type, () => {
      userScrollAt = performance.now();
    }, {passive: true});
  }
  consoleBox.addEventListener('scroll', () => {
    if (Math.abs(consoleBox.scrollTop - autoScrollTop) < 2) {
      return;
    }
    if (performance.now() - userScrollAt > 1000) {
      scrollSoon();
      return;
    }
    pinned = atBottom();
    jump.hidden = pinned;
  });

  function scrollToPrompt() {
    consoleBox.scrollTop = consoleBox.scrollHeight;
    autoScrollTop = consoleBox.scrollTop;
    jump.hidden = true;
  }

  function scrollSoon() {
    if (!pinned || scrollQueued) {
      return;
    }
    scrollQueued = true;
    requestAnimationFrame(() => {
      scrollQueued = false;
      if (pinned) {
        scrollToPrompt();
      }
    });
  }
  // Blocks out of view are laid out late, at their own height: the view follows.
  new ResizeObserver(() => scrollSoon()).observe($('screen'));
  // The guided face fits its tables to the console as the terminal's fits them to the
  // terminal: the engine is told the console's width in characters, and told again when it
  // changes.
  new ResizeObserver(() => tellColumns()).observe($('screen'));
  new ResizeObserver(() => scrollSoon()).observe(consoleBox);
  for (const id of ['hint', 'pending', 'ended']) {
    new ResizeObserver(() => scrollSoon()).observe($(id));
  }
  jump.addEventListener('click', () => {
    pinned = true;
    scrollToPrompt();
    input.focus();
  });

  // A long run's console keeps its last few million characters; the transcript keeps all.
  const CONSOLE_LIMIT = 1 << 22;
  let screenLength = 0;
  function trimConsole() {
    if (screenLength <= CONSOLE_LIMIT) {
      return;
    }
    let marker = screen.firstChild;
    if (!marker || !marker.classList || !marker.classList.contains('trimmed')) {
      marker = document.createElement('div');
      marker.className = 'elided trimmed';
      marker.textContent = '[... the start of this run is left out of the console: ' +
                           'the transcript has it all ...]\n';
      screen.prepend(marker);
      screenLength += marker.textContent.length;
    }
    // Whole blocks go, never the last line.
    while (screenLength > CONSOLE_LIMIT * 3 / 4 && marker.nextSibling &&
           marker.nextSibling !== tail) {
      screenLength -= marker.nextSibling.textContent.length;
      marker.nextSibling.remove();
    }
  }

  function typedSpan(text) {
    const span = document.createElement('span');
    span.className = 'typed';
    span.textContent = `${text}\n`;
    return span;
  }

  // The engine's note after a statement that the guided face forgave names the terminal's
  // option; the console says it in the page's words (the transcript keeps the engine's bytes).
  const KEPT_GOING = /^Without --keep-going the run would have ended here; the statement was undone\.$/gm;
  const KEPT_GOING_HERE = 'The exact face would have ended the run here; the statement was undone.';

  // The bytes go to the transcript as they are, and to the console decoded; with `words`
  // (the output of a statement the guided face forgave) in the page's words.
  function appendOutput(target, bytes, words = false) {
    run.output.push(bytes);
    let text = run.decoder.decode(bytes, {stream: true});
    if (words) {
      text = text.replace(KEPT_GOING, KEPT_GOING_HERE);
    }
    if (text.length > SHOWN_LIMIT) {
      target.appendChild(document.createTextNode(text.slice(0, SHOWN_HEAD)));
      const elided = document.createElement('span');
      elided.className = 'elided';
      elided.textContent = `[... ${text.length - SHOWN_HEAD - SHOWN_TAIL} more characters: ` +
                           'the transcript has them all ...]\n';
      target.appendChild(elided);
      target.appendChild(document.createTextNode(text.slice(text.length - SHOWN_TAIL)));
    } else {
      let at = 0;
      for (const relation of dbmsShowTable.findRelations(text)) {
        if (relation.start > at) {
          target.appendChild(document.createTextNode(text.slice(at, relation.start)));
        }
        const span = document.createElement('span');
        span.className = 'relation';
        span.title = 'Click to see this relation as a table';
        span.textContent = text.slice(relation.start, relation.end);
        const index = run.shown.length;
        run.shown.push(relation);
        span.dataset.shown = String(index);
        target.appendChild(span);
        addShown(relation, index);
        at = relation.end;
      }
      if (at < text.length) {
        target.appendChild(document.createTextNode(text.slice(at)));
      }
    }
  }

  function addShown(relation, index) {
    const li = document.createElement('li');
    const button = document.createElement('button');
    button.className = 'relation-name';
    button.textContent = relation.name;
    button.addEventListener('click', () => showShownTable(index));
    li.appendChild(button);
    const count = document.createElement('span');
    count.className = 'count';
    count.textContent = tuples(relation.rows.length);
    li.appendChild(count);
    $('shown').appendChild(li);
  }

  function showPending() {
    const lines = expected.lines(51);
    let waiting = lines.length > 50 ? expected.lineCount() : lines.length;
    if (held) {
      // Behind an EXIT that waits for its question.
      const behind = held.filter((item) => !item.end).map((item) => item.text);
      lines.push(...behind.slice(0, Math.max(0, 51 - lines.length)));
      waiting += behind.length;
    }
    $('pending').textContent = lines.slice(0, 50).join('\n') +
                               (waiting > 50 ? `\n[... ${waiting - 50} more]` : '');
  }

  // The Stop button appears only for statements that take a while: by a timer, and by the
  // output that keeps coming (a stream of it may hold the timer back).
  let busyTimer = null;
  let busySince = null;
  function stillBusy() {
    if (busySince !== null && performance.now() - busySince > 400) {
      $('stop').hidden = false;
    }
  }
  function setBusy(busy) {
    clearTimeout(busyTimer);
    if (busy) {
      statusText.textContent = 'running…';
      statusText.classList.add('busy');
      busySince ??= performance.now();
      busyTimer = setTimeout(stillBusy, 450);
    } else {
      busySince = null;
      statusText.classList.remove('busy');
      $('stop').hidden = true;
      if (run && !run.over) {
        statusText.textContent = run.keepGoing ? 'ready (keep going)' : 'ready';
      }
    }
  }

  // ------------------------------------------------------------------------------------------
  // Typing

  // After Escape, Tab leaves the line instead of completing.
  let tabLeaves = false;
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Tab') {
      tabLeaves = event.key === 'Escape';
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      if (run && run.over) {
        // Nothing runs in a run that has ended: the line keeps what was typed.
        $('hint').textContent = 'This run has ended, so the line did not run. “Start a new run” ' +
                                'below starts another; the line stays here.';
        return;
      }
      const text = input.value;
      input.value = '';
      $('hint').textContent = '';
      submit([text]);
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      if (historyAt > 0) {
        if (historyAt === history.length) {
          draft = input.value;
        }
        historyAt--;
        setLine(history[historyAt]);
      }
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      if (historyAt < history.length) {
        historyAt++;
        setLine(historyAt === history.length ? draft : history[historyAt]);
      }
    } else if (event.key === 'Tab') {
      // Tab completes what is being typed; with nothing to complete (no candidates, an empty
      // line, Shift, after Escape) it moves on, as everywhere on a page.
      if (event.shiftKey || tabLeaves || input.value === '' || !run || run.over) {
        tabLeaves = false;
        return;
      }
      event.preventDefault();
      tabComplete();
    } else if (event.key === 'd' && event.ctrlKey && input.value === '') {
      event.preventDefault();
      endInput();
    } else if (event.key === 'Escape') {
      $('hint').textContent = '';
    }
  });

  // Focus to the control after the line, in the page's order.
  function focusAfterLine() {
    const all = [...document.querySelectorAll('button, a[href], input, select')]
        .filter((e) => !e.disabled && e.tabIndex >= 0 && e.offsetParent !== null);
    const next = all[all.indexOf(input) + 1];
    if (next) {
      next.focus();
    }
  }

  // Lines pasted together run one after another, as lines piped to the terminal do.
  input.addEventListener('paste', (event) => {
    const text = event.clipboardData && event.clipboardData.getData('text/plain');
    if (!text || !/[\r\n]/.test(text)) {
      return;
    }
    event.preventDefault();
    const lines = text.replace(/\r\n/g, '\n').split('\n');
    const start = input.selectionStart;
    lines[0] = input.value.slice(0, start) + lines[0];
    const last = lines.pop() + input.value.slice(input.selectionEnd);
    input.value = last;
    input.setSelectionRange(last.length, last.length);
    submit(lines);
  });

  function setLine(text) {
    input.value = text;
    input.setSelectionRange(text.length, text.length);
  }

  // The shell's own completion answers in the worker, after any statement still working.
  function tabComplete() {
    if (!worker || !run || run.over) {
      return;
    }
    const cursor = input.selectionStart;
    const start = dbmsComplete.wordStart(input.value, cursor);
    completion = {id: ++completionCount, line: input.value, start, cursor};
    post({type: 'complete', id: completion.id, line: input.value, start, end: cursor});
  }

  function completed(message) {
    const asked = completion;
    if (!asked || asked.id !== message.id) {
      return;
    }
    completion = null;
    answeredCompletions++;
    if (input.value !== asked.line || input.selectionStart !== asked.cursor) {
      return;  // typed on meanwhile
    }
    const result = dbmsComplete.apply(asked.line, asked.start, asked.cursor, message.candidates);
    if (message.candidates.length === 0) {
      // Nothing to complete: Tab moves on.
      lastTabLine = null;
      focusAfterLine();
    } else if (result.line !== asked.line) {
      setLine(result.line);
      input.setSelectionRange(result.cursor, result.cursor);
      $('hint').textContent = '';
      lastTabLine = null;
    } else if (result.ambiguous) {
      // As at the terminal: a second Tab lists what the word could become.
      if (lastTabLine === asked.line) {
        $('hint').textContent = message.candidates.join('  ');
      }
      lastTabLine = asked.line;
    }
  }

  // ------------------------------------------------------------------------------------------
  // Catalog, tables

  function tuples(n) {
    return `${n} tuple${n === 1 ? '' : 's'}`;
  }

  function renderCatalog() {
    const list = $('catalog');
    list.textContent = '';
    catalog.forEach((relation, index) => {
      const li = document.createElement('li');
      li.dataset.relation = relation.name;
      const button = document.createElement('button');
      button.className = 'relation-name';
      button.textContent = relation.name;
      button.title = 'Show as a table';
      button.addEventListener('click', () => openStoredTable(index));
      li.appendChild(button);
      const count = document.createElement('span');
      count.className = 'count';
      count.textContent = tuples(relation.tuples);
      li.appendChild(count);
      const attributes = document.createElement('div');
      attributes.className = 'attributes';
      relation.attributes.forEach((a, i) => {
        if (i > 0) {
          attributes.appendChild(document.createTextNode(', '));
        }
        const span = document.createElement('span');
        if (a.key) {
          span.className = 'key';
          span.title = 'key';
        }
        span.textContent = `${a.name} ${a.type}`;
        attributes.appendChild(span);
      });
      if (relation.attributes.length === 0) {
        attributes.textContent = 'no attributes';
      }
      li.appendChild(attributes);
      list.appendChild(li);
    });
    if (catalog.length === 0) {
      const li = document.createElement('li');
      li.className = 'note';
      li.textContent = run && run.over ? 'The run has ended.' : 'Empty.';
      list.appendChild(li);
    }
  }

  const tableView = $('table-view');
  let tableSource = null;  // {kind: 'stored', index, next} or {kind: 'shown', relation, next}

  function fillTableHead(attributes) {
    const table = $('table');
    table.textContent = '';
    const head = table.createTHead().insertRow();
    for (const a of attributes) {
      const th = document.createElement('th');
      const name = document.createElement('span');
      name.textContent = a.name;
      if (a.key) {
        name.className = 'key';
      }
      th.appendChild(name);
      const type = document.createElement('span');
      type.className = 'type';
      type.textContent = a.type;
      th.appendChild(type);
      head.appendChild(th);
    }
    table.createTBody();
  }

  function addRows(rows) {
    const body = $('table').tBodies[0];
    for (const row of rows) {
      const tr = body.insertRow();
      for (const cell of row) {
        const td = tr.insertCell();
        if (cell === null) {
          td.className = 'missing';
        } else {
          td.textContent = cell;
        }
      }
    }
  }

  function tableSummary(total, shownRows) {
    $('table-summary').textContent = shownRows < total ?
        `${tuples(total)}; the first ${shownRows} shown.` : `${tuples(total)}.`;
    $('table-more').hidden = shownRows >= total;
  }

  function openDialog(dialog) {
    if (!dialog.open) {
      dialog.showModal();
    }
  }

  function openStoredTable(index) {
    tableSource = {kind: 'stored', index, next: 0, name: catalog[index].name};
    post({type: 'relation', index, first: 0, count: TABLE_PAGE});
  }

  function showStoredTable(data) {
    if (!tableSource || tableSource.kind !== 'stored') {
      return;
    }
    if (data === null) {
      notice('That relation is no longer in the catalog.', 'error');
      return;
    }
    if (tableSource.next === 0) {
      $('table-title').textContent = `${data.name} (in the catalog)`;
      fillTableHead(data.attributes);
    }
    addRows(data.rows);
    tableSource.next = data.first + data.rows.length;
    tableSummary(data.tuples, tableSource.next);
    openDialog(tableView);
  }

  function showShownTable(index) {
    const relation = run.shown[index];
    tableSource = {kind: 'shown', relation, next: 0};
    $('table-title').textContent = `${relation.name} (as displayed)`;
    fillTableHead(relation.attributes);
    moreShownRows();
    openDialog(tableView);
  }

  function moreShownRows() {
    const s = tableSource;
    const rows = s.relation.rows.slice(s.next, s.next + TABLE_PAGE);
    addRows(rows);
    s.next += rows.length;
    tableSummary(s.relation.rows.length, s.next);
  }

  $('table-more').addEventListener('click', () => {
    if (tableSource.kind === 'shown') {
      moreShownRows();
    } else {
      post({type: 'relation', index: tableSource.index, first: tableSource.next,
            count: TABLE_PAGE});
    }
  });

  screen.addEventListener('click', (event) => {
    const span = event.target.closest('.relation');
    if (span && !window.getSelection().toString()) {
      showShownTable(Number(span.dataset.shown));
    }
  });

  for (const dialog of document.querySelectorAll('dialog')) {
    dialog.querySelector('.close')?.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      if (!input.disabled) {
        input.focus();
      }
    });
  }

  // ------------------------------------------------------------------------------------------
  // Transcript

  let outputUrl = null;
  let inputUrl = null;
  $('show-transcript').addEventListener('click', () => {
    if (!run) {
      return;
    }
    const bytes = new Blob(run.output, {type: 'application/octet-stream'});
    const lines = new Blob(run.input.map((l) => `${l}\n`), {type: 'text/plain'});
    if (outputUrl) {
      URL.revokeObjectURL(outputUrl);
      URL.revokeObjectURL(inputUrl);
    }
    outputUrl = URL.createObjectURL(bytes);
    inputUrl = URL.createObjectURL(lines);
    $('download-output').href = outputUrl;
    $('download-input').href = inputUrl;
    const decoder = new TextDecoder();
    const text = run.output.map((b) => decoder.decode(b, {stream: true})).join('');
    $('transcript').textContent = text.length <= TRANSCRIPT_SHOWN ? text :
        `${text.slice(0, TRANSCRIPT_SHOWN)}\n[... ${text.length - TRANSCRIPT_SHOWN} more characters ` +
        'in the download ...]';
    openDialog($('transcript-view'));
  });

  // ------------------------------------------------------------------------------------------
  // Files

  function download(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], {type: 'text/plain'}));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // A name that OPEN can be given: the file's name without ".txt", a single token.
  function openableName(fileName) {
    if (!fileName.endsWith('.txt')) {
      return null;
    }
    const stem = fileName.slice(0, -4);
    return stem !== '' && !/[ \t\v\f\r\n]/.test(stem) ? stem : null;
  }

  function renderFiles() {
    $('files-note').textContent = persistent ?
        'The working directory of the runs, kept in this browser. SAVE writes here, OPEN reads here.' :
        'The working directory of the runs. This browser does not let the page keep it: ' +
        'files are gone when the page closes.';
    const list = $('files');
    list.textContent = '';
    for (const file of files) {
      const li = document.createElement('li');
      li.dataset.file = file.name;
      const name = document.createElement('span');
      name.className = 'file-name';
      name.textContent = file.name;
      name.title = `${file.size} bytes`;
      li.appendChild(name);
      const stem = openableName(file.name);
      if (stem !== null) {
        const open = document.createElement('button');
        open.textContent = 'OPEN';
        open.title = `Type OPEN ${stem} ; at the prompt`;
        open.disabled = !run || run.over;
        open.addEventListener('click', () => {
          preparing++;
          post({type: 'readFile', name: file.name, purpose: 'open'});
        });
        li.appendChild(open);
      }
      const get = document.createElement('button');
      get.textContent = 'Download';
      get.addEventListener('click', () => {
        post({type: 'readFile', name: file.name, purpose: 'download'});
      });
      li.appendChild(get);
      const remove = document.createElement('button');
      remove.textContent = 'Delete';
      remove.addEventListener('click', async () => {
        const choice = await ask(`Delete ${file.name} from the page's files (in every tab)?`,
                                 [['delete', 'Delete'], ['cancel', 'Cancel']]);
        if (choice.button === 'delete') {
          post({type: 'deleteFile', name: file.name});
        }
      });
      li.appendChild(remove);
      list.appendChild(li);
    }
    if (files.length === 0) {
      const li = document.createElement('li');
      li.className = 'note';
      li.textContent = 'No files yet.';
      list.appendChild(li);
    }
  }

  function notice(text, kind) {
    const div = document.createElement('div');
    div.className = `notice${kind ? ` ${kind}` : ''}`;
    div.textContent = text;
    const close = document.createElement('button');
    close.textContent = '×';
    close.title = 'Dismiss';
    close.style.float = 'right';
    close.addEventListener('click', () => div.remove());
    div.prepend(close);
    $('notices').prepend(div);
    return div;
  }

  function offerSaved(name, bytes) {
    const div = notice(`SAVE wrote ${name}${persistent ? ', kept in this browser' : ''}. `);
    div.classList.add('saved');
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], {type: 'text/plain'}));
    a.download = name;
    a.textContent = `Download ${name}`;
    div.appendChild(a);
  }

  // The relations a database file makes, as far as its lines tell: those of CREATE TABLE and
  // of assignments.
  function relationsOf(text) {
    const names = new Set();
    for (const line of text.split('\n')) {
      const m = /^\s*CREATE\s+TABLE\s+(\S+)/.exec(line) || /^\s*(\S+)\s+<-\s/.exec(line);
      if (m) {
        names.add(m[1]);
      }
    }
    return names;
  }

  // Before an OPEN into a run that already holds relations the file makes (an example opened
  // twice lists them twice): asks, offering a new run. Gives false to do nothing.
  async function readyToOpen(name, text) {
    if (!run || run.over) {
      await newRun();
      return true;
    }
    const already = catalog.map((r) => r.name).filter((n) => relationsOf(text).has(n));
    if (already.length === 0) {
      return true;
    }
    const choice = await ask(`This run already holds ${already.join(', ')}, which ${name} makes: ` +
                             'opening it again adds its tuples a second time.',
                             [['new', 'OPEN it in a new run'], ['here', 'OPEN it here anyway'],
                              ['cancel', 'Cancel']]);
    if (choice.button === 'new') {
      return requestNewRun();
    }
    return choice.button === 'here';
  }

  // Puts a file from the user's computer (or an example, or a link) into the working
  // directory, then types the OPEN statement that reads it.
  async function openFromUser(fileName, bytes) {
    let name = fileName.replace(/[ \t\v\f\r\n]+/g, '_');
    if (!name.endsWith('.txt')) {
      name += '.txt';
    }
    const stem = openableName(name);
    if (stem === null) {
      notice(`${fileName} cannot be opened: OPEN needs a name.`, 'error');
      return;
    }
    const text = new TextDecoder().decode(bytes);
    const agreed = await agreeToReplace(name, bytes);
    if (!agreed || !await readyToOpen(name, text)) {
      return;
    }
    // Asked again only if the file changed meanwhile (in another tab).
    const last = await agreeToReplace(name, bytes, agreed.replacing);
    if (!last) {
      return;
    }
    if (last.write) {
      post({type: 'writeFile', name, bytes});
    }
    submit([`OPEN ${stem} ;`]);
  }

  // The page's file `name` as it is now (null: none), from the worker, after everything sent
  // to it before: a run that is starting has its files by then. The page is not idle meanwhile.
  let fileQuestions = 0;
  const fileAnswers = new Map();
  function storedFile(name) {
    preparing++;
    return new Promise((resolve) => {
      const id = ++fileQuestions;
      fileAnswers.set(id, (bytes) => {
        preparing = Math.max(0, preparing - 1);
        resolve(bytes);
      });
      post({type: 'readFile', name, purpose: 'compare', id});
    });
  }

  function sameBytes(a, b) {
    const x = new Uint8Array(a);
    const y = new Uint8Array(b);
    return x.length === y.length && x.every((byte, i) => byte === y[i]);
  }

  // Before `bytes` go into the page's file `name`: a file there that holds other bytes is
  // replaced only when the student says so (the same file once agreed to, `replacing`, is not
  // asked about again). Gives null to leave the file alone, else {write: whether the bytes
  // must be written, replacing}.
  async function agreeToReplace(name, bytes, replacing = undefined) {
    for (;;) {
      const now = await storedFile(name);
      if (now === null || sameBytes(now, bytes)) {
        return {write: now === null, replacing};
      }
      if (replacing !== undefined && sameBytes(now, replacing)) {
        return {write: true, replacing};
      }
      const choice = await ask(`The page's files already hold a ${name} that differs from this ` +
                               'one. Replace it?', [['replace', 'Replace it'], ['cancel', 'Cancel']]);
      if (choice.button !== 'replace') {
        return null;
      }
      replacing = now;
    }
  }

  // The OPEN button of a file the page keeps.
  async function openKept(name, bytes) {
    const stem = openableName(name);
    if (stem !== null && await readyToOpen(name, new TextDecoder().decode(bytes))) {
      submit([`OPEN ${stem} ;`]);
    }
  }

  // A file picked or dropped: the page is not idle while it is read for the OPEN it types.
  async function openChosenFile(file) {
    if (!file) {
      return;
    }
    preparing++;
    let bytes;
    try {
      bytes = await file.arrayBuffer();
    } finally {
      preparing--;
    }
    await openFromUser(file.name, bytes);
  }

  $('open-file').addEventListener('click', () => $('pick').click());
  $('pick').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    await openChosenFile(file);
  });

  const dropZone = $('drop-zone');
  let dragDepth = 0;
  document.addEventListener('dragenter', (event) => {
    if (event.dataTransfer && [...event.dataTransfer.types].includes('Files')) {
      dragDepth++;
      dropZone.hidden = false;
    }
  });
  document.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) {
      dropZone.hidden = true;
    }
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    dragDepth = 0;
    dropZone.hidden = true;
    await openChosenFile(event.dataTransfer && event.dataTransfer.files[0]);
  });

  // The examples: chosen in the list, opened by the button or by Enter, never by an arrow
  // key alone.
  const examples = $('examples');
  for (const example of self.dbmsExamples || []) {
    const option = document.createElement('option');
    option.value = example.name;
    option.textContent = `${example.name}.txt`;
    examples.appendChild(option);
  }
  async function openExample() {
    const example = (self.dbmsExamples || []).find((e) => e.name === examples.value);
    if (example) {
      examples.value = '';
      await openFromUser(`${example.name}.txt`, new TextEncoder().encode(example.text).buffer);
    } else {
      examples.focus();
    }
  }
  $('open-example').addEventListener('click', openExample);
  examples.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      openExample();
    }
  });

  // ------------------------------------------------------------------------------------------
  // Questions: a dialog of the page's own, answered by a button (Escape cancels).

  function ask(text, buttons, field = null) {
    const dialog = $('ask');
    $('ask-text').textContent = text;
    $('ask-field').hidden = !field;
    if (field) {
      $('ask-label').textContent = field.label;
      $('ask-input').value = field.value || '';
    }
    const row = $('ask-buttons');
    row.textContent = '';
    for (const [value, label] of buttons) {
      const b = document.createElement('button');
      b.value = value;
      b.textContent = label;
      b.dataset.choice = value;
      row.appendChild(b);
    }
    return new Promise((resolve) => {
      // The answer is acted on at the click itself: the dialog's close event comes a task
      // later, and until then the page would look idle with the answer not yet acted on.
      // (A close event that comes late, with the next question already open, is not this one's.)
      const closed = () => {
        if (!dialog.open) {
          answered(dialog.returnValue || 'cancel');
        }
      };
      const cancelled = () => answered('cancel');
      const answered = (button) => {
        if (answerAsk !== answered) {
          return;
        }
        answerAsk = null;
        dialog.removeEventListener('close', closed);
        dialog.removeEventListener('cancel', cancelled);
        resolve({button, value: $('ask-input').value});
      };
      answerAsk = answered;
      for (const b of row.children) {
        b.addEventListener('click', (event) => {
          // Closed here rather than by the form, so that a question asked next stays open.
          event.preventDefault();
          dialog.close(b.value);
          answered(b.value);
        });
      }
      dialog.addEventListener('close', closed);
      dialog.addEventListener('cancel', cancelled);
      dialog.returnValue = '';
      dialog.showModal();
      (field ? $('ask-input') : row.firstChild).focus();
    });
  }
  let answerAsk = null;
  $('ask-input').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      const first = $('ask-buttons').firstChild.value;
      $('ask').close(first);
      answerAsk?.(first);
    }
  });

  // ------------------------------------------------------------------------------------------
  // Hand in: the lines that replay the run in a new run of the exact face to the catalog it
  // holds, as its engine gives them (the command log without its OPEN lines): the lines that
  // ran, SHOW lines and all, with the lines each OPEN read in its place as it read them, and
  // in the guided face each name assigned again written as SAVE writes it. Statements that the
  // run forgave (keep going) are not in the log: they changed nothing. So the one file replays
  // the run anywhere, and dbms-grade grades it as it stands.

  const handInAnswers = new Map();
  let handInQuestions = 0;
  function handInBytes() {
    if (!worker) {
      return replayedLog();
    }
    return new Promise((resolve) => {
      const id = ++handInQuestions;
      handInAnswers.set(id, resolve);
      post({type: 'handIn', id});
    });
  }

  // Stop ended the run with its worker, and the engine's log went with it: a worker of its own
  // runs the lines that ran again, each OPEN reading the bytes it read then (as a reload
  // does), shows nothing, and gives the log.
  async function replayedLog() {
    const spare = await makeWorker();
    try {
      return await new Promise((resolve, reject) => {
        spare.onmessage = ({data}) => {
          if (data.type === 'handIn') {
            resolve(data.bytes);
          } else if (data.type === 'engineFailed' || data.type === 'error') {
            reject(new Error(data.message));
          }
        };
        spare.onerror = (event) => reject(new Error(event.message || 'the worker failed'));
        spare.postMessage({type: 'start', keepGoing: run.keepGoing});
        spare.postMessage({type: 'lines', lines: run.input, replay: {reads: Object.fromEntries(run.opened)}});
        spare.postMessage({type: 'handIn', id: 0});
      });
    } finally {
      spare.terminate();
    }
  }

  function timeStamp(date) {
    const two = (n) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}-` +
           `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
  }

  $('hand-in').addEventListener('click', async () => {
    if (!run) {
      return;
    }
    const handed = run;
    let bytes;
    preparing++;
    try {
      bytes = await handInBytes();
    } catch (error) {
      notice(`The hand-in could not be made: ${error.message}`, 'error');
      return;
    } finally {
      preparing = Math.max(0, preparing - 1);
    }
    if (run !== handed) {
      return;  // a new run began meanwhile
    }
    if (bytes === null) {
      notice('The hand-in could not be made: the engine\'s memory cannot hold the lines of this run.',
             'error');
      return;
    }
    const count = bytes.reduce((n, byte) => n + (byte === 10 ? 1 : 0), 0);
    const forgiven = run.abandoned;
    const choice = await ask(
        `One file holds the ${count} line${count === 1 ? '' : 's'} that replay this run to its ` +
        `catalog${run.over ? ' as the run ended' : ''}: the lines that ran, with the lines of ` +
        'each file an OPEN read written in its place' +
        (run.keepGoing ? ', and each name assigned again written as SAVE writes it.' : '.') +
        (forgiven === 1 ? ' The statement that “keep going” forgave is left out: it changed nothing.' :
         forgiven > 1 ? ` The ${forgiven} statements that “keep going” forgave are left out: ` +
                        'they changed nothing.' : ''),
        [['hand-in', 'Download'], ['cancel', 'Cancel']],
        {label: 'Your name (optional)', value: localStorage.getItem('dbms-student') || ''});
    if (choice.button !== 'hand-in') {
      return;
    }
    const student = choice.value.trim().replace(/[^\p{L}\p{N}_-]+/gu, '_').slice(0, 60);
    try {
      localStorage.setItem('dbms-student', choice.value.trim());
    } catch {
      // not kept
    }
    const name = `handin-${timeStamp(new Date())}${student ? `-${student}` : ''}.in`;
    download(name, bytes);
  });

  // ------------------------------------------------------------------------------------------
  // First steps: the five statements a beginner needs, each run by a click.

  const FIRST_STEPS = [
    ['CREATE TABLE Pets ( id INTEGER , name VARCHAR(10) ) PRIMARY KEY ( id ) ;', 'make a relation'],
    ['INSERT INTO Pets VALUES FROM ( 1 , "Rex" ) ;', 'add a tuple'],
    ['SHOW Pets ;', 'display it'],
    ['Rex <- select ( name == "Rex" ) Pets ;', 'a query, kept under a name'],
    ['SAVE pets ;', 'keep everything in pets.txt'],
  ];
  for (const [statement, what] of FIRST_STEPS) {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.className = 'step';
    b.textContent = statement;
    b.title = `Run this statement: ${what}`;
    b.addEventListener('click', () => {
      if (run && !run.over) {
        submit([statement]);
      } else {
        setLine(statement);
        input.focus();
      }
    });
    li.appendChild(b);
    const span = document.createElement('span');
    span.className = 'note';
    span.textContent = ` ${what}`;
    li.appendChild(span);
    $('steps').appendChild(li);
  }

  // ------------------------------------------------------------------------------------------
  // Buttons

  $('new-run').addEventListener('click', () => requestNewRun());
  $('restart').addEventListener('click', () => newRun());
  $('stop').addEventListener('click', () => stop());
  // A run keeps the switch it started with, as a process keeps its options; a run with
  // nothing typed yet starts again at once.
  exact.addEventListener('change', () => {
    if (!run || run.keepGoing === !exact.checked) {
      return;
    }
    if (!run.over && run.input.length === 0 && expected.length === 0 && !held) {
      newRun();
    } else if (!run.over) {
      notice(`The ${exact.checked ? 'exact face' : '“keep going” face'} starts with the next run ` +
             '(New run starts one).');
    }
  });
  $('download-catalog').addEventListener('click', () => {
    if (worker && run && !run.over) {
      post({type: 'dump'});
    }
  });
  $('forget-files').addEventListener('click', async () => {
    const choice = await ask('Delete every file the page keeps in this browser, and the session ' +
                             'a reload would bring back? Do this before you leave a shared computer.',
                             [['forget', 'Forget my files'], ['cancel', 'Cancel']]);
    if (choice.button === 'forget') {
      post({type: 'forgetFiles'});
      // The lines typed from here on are the session a reload would bring back.
      run.typedBase = run.input.length + expected.lineCount();
      run.typed = [];
      run.reads = new Map();
      run.readFiles = [];
      run.readIds = new Map();
      forgetSession();
      keepSession(1);
      try {
        localStorage.removeItem('dbms-student');
      } catch {
        // no storage
      }
      run.unsaved = false;
      notice('The page forgot its files and this session: a reload starts empty.');
    }
  });
  consoleBox.addEventListener('click', () => {
    if (!window.getSelection().toString() && !input.disabled) {
      input.focus();
    }
  });
  // Closing the tab or reloading with relations no SAVE holds: the browser asks first.
  window.addEventListener('beforeunload', (event) => {
    if (unsaved()) {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  // ------------------------------------------------------------------------------------------
  // Links from a teacher: index.html?open=FILE opens a file hosted beside the page;
  // index.html#db=TEXT (base64url of the file, #name=NAME&db=... to name it) carries a whole
  // database file in the link.

  const LINK_LIMIT = 100000;

  function base64urlBytes(text) {
    const plain = atob(text.replace(/-/g, '+').replace(/_/g, '/').replace(/\s+/g, ''));
    const bytes = new Uint8Array(plain.length);
    for (let i = 0; i < plain.length; i++) {
      bytes[i] = plain.charCodeAt(i);
    }
    return bytes;
  }

  async function openLinked() {
    const hash = new URLSearchParams(location.hash.slice(1));
    if (hash.has('db')) {
      const carried = hash.get('db');
      const name = /^[\p{L}\p{N}_-]{1,60}$/u.test(hash.get('name') || '') ? hash.get('name') : 'linked';
      if (carried.length > LINK_LIMIT) {
        notice(`This link carries a database of ${carried.length.toLocaleString('en')} characters; ` +
               `the page opens links of up to ${LINK_LIMIT.toLocaleString('en')}. Put the file ` +
               'beside the page and link index.html?open=FILE instead.', 'error');
        return;
      }
      let bytes;
      try {
        bytes = base64urlBytes(carried);
        new TextDecoder('utf-8', {fatal: true}).decode(bytes);
      } catch {
        notice('This link\'s #db=... is not a database file in base64url: the page opened nothing.',
               'error');
        return;
      }
      await openFromUser(`${name}.txt`, bytes.buffer);
      return;
    }
    const wanted = params.get('open');
    if (wanted === null) {
      return;
    }
    const file = wanted.endsWith('.txt') ? wanted : `${wanted}.txt`;
    if (!/^[\p{L}\p{N}_][\p{L}\p{N}_.-]*$/u.test(file)) {
      notice(`The link asks to open “${wanted}”: the page opens only a file beside it, ` +
             'named without / or blanks.', 'error');
      return;
    }
    // The page is not idle while the file comes.
    preparing++;
    let bytes;
    try {
      const response = await fetch(file);
      if (!response.ok) {
        throw new Error(`HTTP ${response.status}`);
      }
      bytes = await response.arrayBuffer();
    } catch (error) {
      notice(`The link asks to open ${file}, which the page could not fetch (${error.message}).`,
             'error');
      return;
    } finally {
      preparing = Math.max(0, preparing - 1);
    }
    // Asks first when the page's file of that name holds other bytes (the student's own work,
    // saved over the teacher's file): a link opened again replaces nothing unasked.
    await openFromUser(file, bytes);
  }

  // ------------------------------------------------------------------------------------------
  // The start: the session of this tab is rebuilt after a reload; otherwise a fresh run,
  // and the link's file if it names one.

  // A reload being replayed: {count, stopped}; once the replay is done, the line saying that
  // the session is back goes at the end of the console.
  let restoring = null;
  async function start() {
    const kept = keptSession();
    if (kept) {
      exact.checked = !kept.keepGoing;
      await newRun(Boolean(kept.keepGoing));
      // What the OPENs read is kept again at once, so that a reload during the replay has it.
      run.readFiles = kept.readFiles;
      run.readIds = new Map(kept.readFiles.map((text, i) => [text, i]));
      run.reads = kept.reads;
      run.readsChanged = true;
      const reads = {};
      for (const [index, entry] of kept.reads) {
        reads[index] = Object.fromEntries(Object.entries(entry).map(
            ([name, id]) => [name, id === null ? null : stringBytes(kept.readFiles[id])]));
      }
      restoring = {count: kept.lines.length, stopped: Number.isInteger(kept.stopped) ? kept.stopped : null};
      run.stopped = restoring.stopped;
      keepSessionSoon();
      // Typed again as they were, an EXIT and the end of input with no question: they were
      // answered before the reload.
      sendLines(kept.lines, {reads});
      if (kept.endInput) {
        sendEnd();
      }
      return;
    }
    await newRun();
    await openLinked();
  }

  // The replay of a reload is done: a run that went on before the reload goes on now, with a
  // way to start empty instead; one that had ended (EXIT, the end of input, a statement of the
  // exact face, Stop) is shown ended again, as it was, its way to a new run below.
  function restored() {
    const {count, stopped} = restoring;
    restoring = null;
    if (stopped !== null && !run.over) {
      runEnded(null, 'stopped', stopped);
    }
    const lines = `${count} line${count === 1 ? '' : 's'}`;
    let restoredNote;
    if (run.over) {
      restoredNote = note('page', `The page was reloaded: this run had ended, and its ${lines} ` +
                                  'were typed again to show it as it ended. “Start a new run” ' +
                                  'below starts another.');
    } else {
      restoredNote = note('page', `The page was reloaded: your session is back, its ${lines} ` +
                                  'typed again. ');
      const empty = document.createElement('button');
      empty.id = 'start-empty';
      empty.textContent = 'Start empty instead';
      empty.addEventListener('click', () => requestNewRun());
      restoredNote.appendChild(empty);
    }
    // After the replayed output and before the prompt, where it is seen.
    tail.before(restoredNote);
    scrollSoon();
  }

  // For the browser tests and the curious: the exact bytes of this run's output.
  self.dbmsPage = {
    output: () => (run ? run.output.map((b) => Array.from(b)).flat() : []),
    idle: () => expected.length === 0 && preparing === 0 && !held,
    completions: () => answeredCompletions,
    offline: () => workerIsOffline,
    handIn: async () => new TextDecoder().decode((await handInBytes()) ?? new Uint8Array()),
    linesRun: () => (run ? run.input.length : 0),
  };

  start();
})();
