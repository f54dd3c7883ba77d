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
  const keepGoing = $('keep-going');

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
  let run = null;  // {output: [Uint8Array], input: [string], status, decoder, shown: []}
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
    if (location.protocol !== 'file:') {
      try {
        return new Worker('worker.js');
      } catch (error) {
        console.warn('worker.js refused, using the bundled worker:', error);
      }
    }
    if (!self.dbmsOfflineWorker) {
      await loadScript('dbms-offline.js');
    }
    workerIsOffline = true;
    const blob = new Blob([self.dbmsOfflineWorker], {type: 'text/javascript'});
    return new Worker(URL.createObjectURL(blob));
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

  function post(message, transfer) {
    worker.postMessage(message, transfer || []);
  }

  // ------------------------------------------------------------------------------------------
  // Runs

  async function newRun() {
    if (worker && expected.length > 0) {
      // A statement is still working: that run is ended with its worker.
      worker.terminate();
      worker = null;
    }
    run = {output: [], input: [], status: null, decoder: new TextDecoder(), shown: [],
           keepGoing: keepGoing.checked, abandoned: 0};
    expected = new Queue([{kind: 'start'}]);
    screen.replaceChildren(tail);
    tail.textContent = '';
    screenLength = 0;
    pinned = true;
    $('shown').textContent = '';
    $('pending').textContent = '';
    $('hint').textContent = '';
    $('ended').hidden = true;
    input.value = '';
    input.disabled = true;
    setBusy(true);
    await ensureWorker();
    post({type: 'start', keepGoing: run.keepGoing});
  }

  function submit(lines) {
    if (!run || run.status !== null || lines.length === 0) {
      return;
    }
    for (const text of lines) {
      expected.push({kind: 'line', text});
      if (text.trim() !== '' && history[history.length - 1] !== text) {
        history.push(text);
      }
    }
    historyAt = history.length;
    draft = '';
    showPending();
    setBusy(true);
    post({type: 'lines', lines});
  }

  function endInput() {
    if (!run || run.status !== null) {
      return;
    }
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
    const waiting = expected.lineCount();
    expected = new Queue();
    showPending();
    setBusy(false);
    runEnded(null, 'stopped', waiting);
  }

  function onMessage(message) {
    switch (message.type) {
      case 'started':
        persistent = message.persistent;
        break;
      case 'ran': {
        // What a message brings goes in as one block of the console, from the start of the
        // prompt's line to the last line end, so that the page lays out and paints only the
        // blocks in view, however long the run.
        const output = new Uint8Array(message.output);
        const block = document.createElement('div');
        block.className = 'block';
        block.append(tail.textContent);
        let from = 0;
        message.ends.forEach((end, k) => {
          const what = expected.shift();
          if (!what || !run) {
            return;
          }
          if (what.kind === 'line') {
            run.input.push(what.text);
            block.appendChild(typedSpan(what.text));
          }
          appendOutput(block, output.slice(from, end));
          from = end;
          const last = k === message.ends.length - 1;
          if (last && message.status !== null && run.status === null) {
            const dropped = expected.lineCount();
            expected = new Queue();
            runEnded(message.status, what.kind === 'end' ? 'end' : what.text, dropped);
          }
        });
        // The text after the last line end stays inline, as the new last line.
        let rest = '';
        const lastNode = block.lastChild;
        if (lastNode && lastNode.nodeType === Node.TEXT_NODE) {
          const at = lastNode.data.lastIndexOf('\n') + 1;
          rest = lastNode.data.slice(at);
          lastNode.data = lastNode.data.slice(0, at);
        }
        screenLength += block.textContent.length - tail.textContent.length + rest.length;
        tail.textContent = rest;
        tail.before(block);
        trimConsole();
        scrollSoon();
        showPending();
        break;
      }
      case 'idle':
        if (run) {
          run.abandoned = message.abandoned;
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
          setBusy(false);
          if (run && run.status === null) {
            input.disabled = false;
            if (!document.querySelector('dialog[open]')) {
              input.focus();
            }
          }
        }
        break;
      case 'files':
        files = message.files;
        renderFiles();
        break;
      case 'file':
        if (message.purpose === 'offer') {
          offerSaved(message.name, message.bytes);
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
      case 'error':
        notice(message.message, 'error');
        break;
      default:
        break;
    }
  }

  function runEnded(status, cause, dropped) {
    run.status = status;
    input.disabled = true;
    input.value = '';
    $('hint').textContent = '';
    let text;
    if (status === null) {
      text = 'You stopped this run while a statement was working. Files it saved are kept.';
    } else if (cause === 'end') {
      text = `The input ended, which ends the run (exit status ${status}` +
             (run.abandoned > 0 ? `: ${run.abandoned} statement${run.abandoned === 1 ? '' : 's'} ` +
                                  'would have ended it without “keep going”).' : ').');
    } else if (status === 0) {
      text = 'EXIT ended the run (exit status 0).';
    } else if (status === 1) {
      text = 'This statement ended the run with exit status 1: the program stops here, as at ' +
             'the terminal, and relations that were not saved are gone.' +
             (run.keepGoing ? '' : ' Switch on “keep going” to carry on after such statements.');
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
    $('restart').focus();
    pinned = true;
    scrollSoon();
  }

  // ------------------------------------------------------------------------------------------
  // The console

  // Whether the console follows the output: until the user scrolls up from the bottom.
  let pinned = true;
  let scrollQueued = false;
  consoleBox.addEventListener('scroll', () => {
    pinned = consoleBox.scrollHeight - consoleBox.scrollTop - consoleBox.clientHeight < 80;
  });

  function scrollSoon() {
    if (!pinned || scrollQueued) {
      return;
    }
    scrollQueued = true;
    requestAnimationFrame(() => {
      scrollQueued = false;
      consoleBox.scrollTop = consoleBox.scrollHeight;
    });
  }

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

  function appendOutput(target, bytes) {
    run.output.push(bytes);
    const text = run.decoder.decode(bytes, {stream: true});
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
    const waiting = lines.length > 50 ? expected.lineCount() : lines.length;
    $('pending').textContent = lines.slice(0, 50).join('\n') +
                               (waiting > 50 ? `\n[... ${waiting - 50} more]` : '');
  }

  let busyTimer = null;
  function setBusy(busy) {
    clearTimeout(busyTimer);
    if (busy) {
      statusText.textContent = 'running…';
      statusText.classList.add('busy');
      // The Stop button appears only for statements that take a while.
      busyTimer = setTimeout(() => {
        $('stop').hidden = false;
      }, 400);
    } else {
      statusText.classList.remove('busy');
      $('stop').hidden = true;
      if (run && run.status === null) {
        statusText.textContent = run.keepGoing ? 'ready (keep going)' : 'ready';
      }
    }
  }

  // ------------------------------------------------------------------------------------------
  // Typing

  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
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
      event.preventDefault();
      tabComplete();
    } else if (event.key === 'd' && event.ctrlKey && input.value === '') {
      event.preventDefault();
      endInput();
    } else if (event.key === 'Escape') {
      $('hint').textContent = '';
    }
  });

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
    if (!worker || !run || run.status !== null) {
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
    if (result.line !== asked.line) {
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
      li.textContent = run && run.status !== null ? 'The run has ended.' : 'Empty.';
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
    dialog.querySelector('.close').addEventListener('click', () => dialog.close());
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
        open.disabled = !run || run.status !== null;
        open.addEventListener('click', () => submit([`OPEN ${stem} ;`]));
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
      remove.addEventListener('click', () => {
        if (confirm(`Delete ${file.name} from the page's files?`)) {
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

  // Puts a file from the user's computer (or an example) into the working directory, then
  // types the OPEN statement that reads it.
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
    if (files.some((f) => f.name === name) &&
        !confirm(`The page's files already hold ${name}. Replace it?`)) {
      return;
    }
    if (!run || run.status !== null) {
      await newRun();
    }
    post({type: 'writeFile', name, bytes}, [bytes]);
    submit([`OPEN ${stem} ;`]);
  }

  $('pick').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (file) {
      await openFromUser(file.name, await file.arrayBuffer());
    }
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
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (file) {
      await openFromUser(file.name, await file.arrayBuffer());
    }
  });

  const examples = $('examples');
  for (const example of self.dbmsExamples || []) {
    const option = document.createElement('option');
    option.value = example.name;
    option.textContent = `${example.name}.txt`;
    examples.appendChild(option);
  }
  examples.addEventListener('change', async () => {
    const example = (self.dbmsExamples || []).find((e) => e.name === examples.value);
    examples.value = '';
    if (example) {
      const bytes = new TextEncoder().encode(example.text);
      await openFromUser(`${example.name}.txt`, bytes.buffer);
    }
  });

  // ------------------------------------------------------------------------------------------
  // Buttons

  $('new-run').addEventListener('click', () => newRun());
  $('restart').addEventListener('click', () => newRun());
  $('stop').addEventListener('click', () => stop());
  // A run keeps the switch it started with, as a process keeps its options; a run with
  // nothing typed yet starts again at once.
  keepGoing.addEventListener('change', () => {
    if (!run || run.keepGoing === keepGoing.checked) {
      return;
    }
    if (run.status === null && run.input.length === 0 && expected.length === 0) {
      newRun();
    } else if (run.status === null) {
      notice(`“keep going” is ${keepGoing.checked ? 'on' : 'off'} from the next run on ` +
             '(New run starts one).');
    }
  });
  $('download-catalog').addEventListener('click', () => {
    if (worker && run && run.status === null) {
      post({type: 'dump'});
    }
  });
  consoleBox.addEventListener('click', () => {
    if (!window.getSelection().toString() && !input.disabled) {
      input.focus();
    }
  });

  // For the browser tests and the curious: the exact bytes of this run's output.
  self.dbmsPage = {
    output: () => (run ? run.output.map((b) => Array.from(b)).flat() : []),
    idle: () => expected.length === 0,
    completions: () => answeredCompletions,
    offline: () => workerIsOffline,
  };

  newRun();
})();
