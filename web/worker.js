// The shell's runs, off the page's main thread, so that the page stays responsive while a
// statement works. Each run is a fresh instance of the WebAssembly module, as each terminal
// run is a fresh process; the compiled module is kept between runs. The working directory is
// /files. Its files are kept in the browser's storage (IndexedDB, one record a file) where the
// browser allows it: each file a SAVE writes, an upload or a delete is its own change there,
// and the other tabs of the page hear of it at once (BroadcastChannel), so that no tab ever
// removes or overwrites a file it did not write itself.
//
// Messages from the page, handled one after another in the order they came:
//   {type: 'start', keepGoing}       a new run: the demonstration product and the first prompt
//   {type: 'lines', lines: [text], replay}   lines typed, run in order until the run ends;
//                                    replay (a reload typing a session again): {reads: {k:
//                                    {NAME: bytes or null}}}, what the OPEN of lines[k] read
//                                    when it first ran (null: no such file), which it reads
//                                    again whatever the files hold now; and the files a line
//                                    writes meanwhile are put back as they are kept
//   {type: 'endInput'}               the end of input
//   {type: 'columns', columns}       the console's width in characters, which the guided
//                                    face's tables fit (this run's and those started after)
//   {type: 'relation', index, first, count}    tuples of a relation of the catalog
//   {type: 'complete', id, line, start, end}   what Tab offers for line.slice(start, end)
//   {type: 'dump'}                   the catalog as JSON Lines, as the terminal's --dump
//   {type: 'handIn', id}             the lines that replay the run (the engine's log without
//                                    its OPEN lines), also once the run has ended
//   {type: 'writeFile', name, bytes} / {type: 'readFile', name, purpose} / {type: 'deleteFile', name}
//   {type: 'forgetFiles'}            every file removed, here and in the browser's storage
// Messages to the page:
//   {type: 'started', persistent}    the run has started (persistent: files outlive the page)
//   {type: 'ran', output, ends, abandoned, status, stderr, opened, unsaved}   the output of
//                                    lines that ran (or of the start or the end of input);
//                                    line k's ends at ends[k], and abandoned[k] statements had
//                                    been undone after it; status once ended; stderr: the lines
//                                    the engine wrote on its standard error meanwhile (hints),
//                                    and stderrAt[j] the index among these lines of the one
//                                    that wrote stderr[j];
//                                    opened: {NAME: bytes} of the files an OPEN line read, as
//                                    it read them, and NAME: null for one it found missing;
//                                    unsaved: the names of the relations that no file holds
//                                    after these lines, as the engine tells them (always [] in
//                                    the exact face), in the last result of each message and
//                                    in the others of a long paste now and then
//   {type: 'idle', catalog, files, changed, saved, skipped, abandoned, persistent}   every line
//                                    sent so far has run; changed: files it wrote and kept;
//                                    saved: whether a line wrote a file (in a replay too, where
//                                    nothing is kept); skipped: lines not run, the run having
//                                    ended
//   {type: 'relation', data} / {type: 'completions', id, candidates} / {type: 'dump', bytes}
//   {type: 'handIn', id, bytes}      (bytes null: the engine's memory could not hold them)
//   {type: 'file', name, purpose, id, bytes} (bytes null: no such file) / {type: 'files', files}
//   {type: 'error', message}
//   {type: 'engineFailed', message}  the module's .wasm could not be loaded or compiled
'use strict';

if (typeof createDbms === 'undefined') {
  importScripts('dbms-web.js', 'session.js');
}

const {DbmsRun, BATCH_LINES} = self.dbmsSession;
const directory = '/files';
const encoder = new TextEncoder();
const decoder = new TextDecoder();

let run = null;
let persistent = false;
let compiled = null;
// The console's width in characters (the page tells it).
let consoleColumns = 80;
// What the engine wrote on its standard error since the last batch, line by line, and for each
// the index in the batch of the line that wrote it.
let stderrAt = [];
let stderrLines = [];

function compileModule() {
  if (!compiled) {
    if (self.dbmsWasmBase64) {
      const text = atob(self.dbmsWasmBase64);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) {
        bytes[i] = text.charCodeAt(i);
      }
      compiled = WebAssembly.compile(bytes);
    } else {
      const plain = () => fetch('dbms-web.wasm').then((r) => {
        if (!r.ok) {
          throw new Error(`dbms-web.wasm: HTTP ${r.status}`);
        }
        return r.arrayBuffer();
      }).then((bytes) => WebAssembly.compile(bytes));
      // Streaming compilation needs the server to send application/wasm; a server that sends
      // another type still serves the bytes.
      compiled = WebAssembly.compileStreaming ?
          WebAssembly.compileStreaming(fetch('dbms-web.wasm')).catch(plain) : plain();
    }
  }
  return compiled;
}

// ---------------------------------------------------------------------------------------------
// The files in the browser's storage: one record a file, name -> bytes.

const STORE = 'files';
let database = null;

function request(r) {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

async function openStore() {
  if (database || typeof indexedDB === 'undefined') {
    return database;
  }
  try {
    const open = indexedDB.open('dbms-files', 1);
    open.onupgradeneeded = () => open.result.createObjectStore(STORE);
    database = await request(open);
  } catch (error) {
    // Storage refused (a private window, a file:// page in some browsers): files then last
    // as long as the page.
    console.warn('files are not kept:', error);
    database = null;
  }
  return database;
}

async function stored(mode, act) {
  const db = await openStore();
  if (!db) {
    return undefined;
  }
  const transaction = db.transaction(STORE, mode);
  const result = await request(act(transaction.objectStore(STORE)));
  if (mode === 'readwrite') {
    await new Promise((resolve, reject) => {
      transaction.oncomplete = resolve;
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error);
    });
  }
  return result;
}

const channel = typeof BroadcastChannel !== 'undefined' ? new BroadcastChannel('dbms-files') : null;

// One file written or removed by this tab: stored, and the other tabs told.
async function keepFile(name) {
  if (!persistent) {
    return;
  }
  const bytes = run.module.FS.readFile(`${directory}/${name}`);
  await stored('readwrite', (store) => store.put(bytes, name));
  channel?.postMessage({op: 'put', name});
}

async function forgetFile(name) {
  if (!persistent) {
    return;
  }
  await stored('readwrite', (store) => store.delete(name));
  channel?.postMessage({op: 'delete', name});
}

// A plain file name of the working directory, as the page's files may hold.
function plainName(name) {
  return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' &&
         !name.includes('/');
}

function removeLocal(name) {
  try {
    run.module.FS.unlink(`${directory}/${name}`);
  } catch {
    // not there
  }
}

// What another tab did to the files, applied to this run's working directory.
async function applyRemote({op, name}) {
  if (!run) {
    return;
  }
  if (op === 'clear') {
    for (const file of listing().keys()) {
      removeLocal(file);
    }
  } else if (plainName(name)) {
    const bytes = op === 'put' ? await stored('readonly', (store) => store.get(name)) : undefined;
    if (bytes !== undefined) {
      run.module.FS.writeFile(`${directory}/${name}`, new Uint8Array(bytes));
    } else {
      removeLocal(name);
    }
  }
  post({type: 'files', files: fileList()});
}

if (channel) {
  channel.onmessage = (event) => enqueue({type: 'remote', change: event.data});
}

// ---------------------------------------------------------------------------------------------
// Runs

async function startRun(keepGoing) {
  stderrLines = [];
  stderrAt = [];
  run = await DbmsRun.create(createDbms, {
    instantiateWasm(imports, receive) {
      compileModule()
          .then((module) => WebAssembly.instantiate(module, imports).then((i) => receive(i, module)))
          .catch((error) => post({type: 'engineFailed', message: `The engine did not load: ${error}`}));
      return {};
    },
    // Nothing reaches the module's own output: the engine prints through its output stream.
    // Its standard error carries the hints of the guided face, shown apart by the page.
    stdin: () => null,
    print: (text) => console.log(text),
    printErr: (text) => {
      stderrLines.push(text);
      // The engine is running a batch: the lines finished so far tell which one writes.
      stderrAt.push(run ? run.linesRun() : 0);
    },
  });
  const FS = run.module.FS;
  FS.mkdir(directory);
  persistent = false;
  if (await openStore()) {
    try {
      const names = await stored('readonly', (store) => store.getAllKeys());
      const contents = await stored('readonly', (store) => store.getAll());
      names.forEach((name, i) => {
        if (plainName(name)) {
          FS.writeFile(`${directory}/${name}`, new Uint8Array(contents[i]));
        }
      });
      persistent = true;
    } catch (error) {
      console.warn('files are not kept:', error);
    }
  }
  FS.chdir(directory);
  run.fitColumns(consoleColumns);
  post({type: 'started', persistent});
  // The page keeps going in its guided face, with hints; the exact switch turns both off.
  send(run.start({keepGoing, guided: keepGoing}));
  idle([], 0);
}

// Name -> {ino, size, mtime} of the files of the working directory.
function listing() {
  const FS = run.module.FS;
  const files = new Map();
  for (const name of FS.readdir(directory)) {
    if (name === '.' || name === '..') {
      continue;
    }
    const stat = FS.stat(`${directory}/${name}`);
    if (FS.isFile(stat.mode)) {
      files.set(name, {ino: stat.ino, size: stat.size, mtime: Number(stat.mtime)});
    }
  }
  return files;
}

function changedFiles(before, after) {
  const changed = [];
  for (const [name, now] of after) {
    const was = before.get(name);
    if (!was || was.ino !== now.ino || was.size !== now.size || was.mtime !== now.mtime) {
      changed.push(name);
    }
  }
  return changed;
}

function fileList() {
  return [...listing()].map(([name, info]) => ({name, size: info.size}))
      .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

// The lines of standard error since the last take, and which line of the batch wrote each:
// {stderr, stderrAt} of the 'ran' message.
function takeStderr() {
  const taken = {stderr: stderrLines, stderrAt};
  stderrLines = [];
  stderrAt = [];
  return taken;
}

// The relations that no file holds, as the engine tells them: after the last lines of each
// message, and between the batches of a long paste at most every UNSAVED_EVERY ms (the answer
// hashes the whole catalog, so asking after every batch would cost a long paste dearly).
const UNSAVED_EVERY = 200;
let unsavedAt = -Infinity;
function unsavedNow(last) {
  if (!last && performance.now() - unsavedAt < UNSAVED_EVERY) {
    return undefined;
  }
  const names = run.unsaved();
  unsavedAt = performance.now();
  return names;
}

// The result of the start or the end of input: one piece of output.
function send({output, status}) {
  post({type: 'ran', output, ends: [output.length], abandoned: [run.abandoned()], status,
        ...takeStderr(), unsaved: unsavedNow(true)}, [output.buffer]);
}

function idle(changed, skipped, saved = changed.length > 0) {
  post({
    type: 'idle',
    abandoned: run.abandoned(),
    catalog: run.ended ? [] : run.catalog(),
    files: fileList(),
    changed,
    saved,
    skipped,
    persistent,
  });
}

// Only SAVE writes files, also when OPEN replays it.
const mayWrite = /^\s*(SAVE|OPEN)(\s|$)/;

// The name an OPEN line gives, split into tokens as the engine splits it; null for another
// line. A line that OPEN would refuse may count: reading its file too changes nothing.
function openName(line) {
  const tokens = line.split(/[ \t\v\f\r\n]+/).filter((t) => t !== '');
  return tokens[0] === 'OPEN' && tokens.length > 1 && tokens[1] !== ';' ? tokens[1] : null;
}

// The bytes of the file an OPEN line names, and of those it opens in turn, as they are now
// (null for a file that is not there): what a hand-in needs to replay the OPEN without the
// page's files, and what a reload gives the same OPEN again.
function openedFiles(line, found = {}, depth = 0) {
  const name = openName(line);
  if (name === null || depth > 8 || name in found) {
    return found;
  }
  let bytes = null;
  try {
    bytes = run.module.FS.readFile(`${name}.txt`);
  } catch {
    // no such file: OPEN says so
  }
  found[name] = bytes;
  if (bytes) {
    for (const inner of decoder.decode(bytes).split('\n')) {
      openedFiles(inner, found, depth + 1);
    }
  }
  return found;
}

// A file as it is now (null: not there), to be put back later by restoreFile.
function fileNow(path) {
  try {
    return run.module.FS.readFile(path);
  } catch {
    return null;
  }
}

function restoreFile(path, bytes) {
  try {
    if (bytes === null) {
      run.module.FS.unlink(path);
    } else {
      run.module.FS.writeFile(path, bytes);
    }
  } catch {
    // a path the file system cannot hold (a folder that is not there): nothing to put back
  }
}

// A line of a replay that OPENs: the files it read when it first ran are put in place of
// theirs for the time it runs. Gives path -> the bytes there before (null: none).
function pinFiles(reads) {
  const before = new Map();
  for (const [name, bytes] of Object.entries(reads)) {
    const path = `${name}.txt`;
    if (!before.has(path)) {
      before.set(path, fileNow(path));
      restoreFile(path, bytes === null ? null : new Uint8Array(bytes));
    }
  }
  return before;
}

// After a line of a replay: the files it wrote, or that were pinned for it, go back to what
// the page keeps. A replayed SAVE wrote its file when it first ran; since then the file may
// have been replaced or deleted, and the replay does not undo that.
async function putBack(written, pinned) {
  for (const name of written) {
    const path = `${directory}/${name}`;
    if (pinned.has(name)) {
      continue;
    }
    // Without the browser's storage nothing is kept: the files of the run before the reload
    // are gone, and the replay does not make them again.
    try {
      const bytes = persistent ? await stored('readonly', (store) => store.get(name)) : undefined;
      restoreFile(path, bytes === undefined ? null : new Uint8Array(bytes));
    } catch (error) {
      console.warn(`${name} is not put back:`, error);
    }
  }
  for (const [path, bytes] of pinned) {
    restoreFile(path, bytes);
  }
}

async function runLines(lines, replay = null) {
  const changed = new Set();
  let saved = false;
  let i = 0;
  while (i < lines.length && !run.ended) {
    // A line that may write files runs alone, so that what it wrote is kept at once; the
    // others go to the engine in batches.
    let end = i;
    if (mayWrite.test(lines[i])) {
      end = i + 1;
    } else {
      while (end < lines.length && end - i < BATCH_LINES && !mayWrite.test(lines[end])) {
        end++;
      }
    }
    const alone = end === i + 1 && mayWrite.test(lines[i]);
    const reads = alone && replay && replay.reads ? replay.reads[i] : undefined;
    const pinned = reads ? pinFiles(reads) : new Map();
    const before = alone ? listing() : null;
    const opened = alone ? openedFiles(lines[i]) : {};
    const {output, outputs, abandoned, status} = run.runLines(lines.slice(i, end));
    i += outputs.length;
    post({type: 'ran', output, ends: outputs.map((o) => o.byteOffset + o.length),
          abandoned: [...abandoned], status, ...takeStderr(), opened,
          unsaved: unsavedNow(i >= lines.length || run.ended)},
         [output.buffer]);
    if (before) {
      const written = changedFiles(before, listing());
      saved ||= written.length > 0;
      if (replay) {
        await putBack(written, pinned);
      } else {
        for (const name of written) {
          changed.add(name);
          await keepFile(name);
        }
      }
    }
  }
  idle([...changed], lines.length - i, saved);
}

async function handle(message) {
  switch (message.type) {
    case 'start':
      await startRun(Boolean(message.keepGoing));
      break;
    case 'lines':
      if (run.ended) {
        idle([], message.lines.length);
      } else {
        await runLines(message.lines, message.replay || null);
      }
      break;
    case 'columns':
      consoleColumns = message.columns;
      run?.fitColumns(consoleColumns);
      break;
    case 'endInput':
      if (!run.ended) {
        send(run.endInput());
      }
      idle([], 0);
      break;
    case 'relation':
      post({
        type: 'relation',
        data: run.ended ? null : run.relation(message.index, message.first, message.count),
      });
      break;
    case 'complete': {
      // Offsets of the line's text are turned into offsets of its bytes.
      const before = encoder.encode(message.line.slice(0, message.start)).length;
      const word = encoder.encode(message.line.slice(message.start, message.end)).length;
      post({
        type: 'completions',
        id: message.id,
        candidates: run.ended ? [] :
            run.completions(encoder.encode(message.line), before, before + word),
      });
      break;
    }
    case 'dump': {
      const bytes = run.ended ? new Uint8Array(0) : run.dump();
      post({type: 'dump', bytes}, [bytes.buffer]);
      break;
    }
    case 'handIn': {
      const bytes = run.replay();
      post({type: 'handIn', id: message.id, bytes}, bytes ? [bytes.buffer] : []);
      break;
    }
    case 'writeFile':
      if (plainName(message.name)) {
        run.module.FS.writeFile(`${directory}/${message.name}`, new Uint8Array(message.bytes));
        await keepFile(message.name);
      }
      post({type: 'files', files: fileList()});
      break;
    case 'readFile':
      post({type: 'file', name: message.name, purpose: message.purpose, id: message.id,
            bytes: plainName(message.name) ? fileNow(`${directory}/${message.name}`) : null});
      break;
    case 'deleteFile':
      if (plainName(message.name)) {
        removeLocal(message.name);
        await forgetFile(message.name);
      }
      post({type: 'files', files: fileList()});
      break;
    case 'forgetFiles':
      for (const name of listing().keys()) {
        removeLocal(name);
      }
      if (persistent) {
        await stored('readwrite', (store) => store.clear());
        channel?.postMessage({op: 'clear'});
      }
      post({type: 'files', files: fileList()});
      break;
    case 'remote':
      await applyRemote(message.change);
      break;
    default:
      throw new Error(`unknown message ${message.type}`);
  }
}

let queue = Promise.resolve();
function enqueue(message) {
  queue = queue.then(() => handle(message))
              .catch((error) => post({type: 'error', message: String(error && error.stack || error)}));
}
self.onmessage = (event) => enqueue(event.data);
