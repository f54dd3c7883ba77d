// The shell's runs, off the page's main thread, so that the page stays responsive while a
// statement works. Each run is a fresh instance of the WebAssembly module, as each terminal
// run is a fresh process; the compiled module is kept between runs. The working directory is
// /files, kept in the browser's storage (IndexedDB) where the browser allows it.
//
// Messages from the page, handled one after another in the order they came:
//   {type: 'start', keepGoing}       a new run: the demonstration product and the first prompt
//   {type: 'lines', lines: [text]}   lines typed, run in order until the run ends
//   {type: 'endInput'}               the end of input
//   {type: 'relation', index, first, count}    tuples of a relation of the catalog
//   {type: 'complete', id, line, start, end}   what Tab offers for line.slice(start, end)
//   {type: 'dump'}                   the catalog as JSON Lines, as the terminal's --dump
//   {type: 'writeFile', name, bytes} / {type: 'readFile', name, purpose} / {type: 'deleteFile', name}
// Messages to the page:
//   {type: 'started', persistent}    the run has started (persistent: files outlive the page)
//   {type: 'ran', output, ends, status}   the output of lines that ran (or of the start or the
//                                    end of input); line k's ends at ends[k]; status once ended
//   {type: 'idle', catalog, files, changed, skipped, abandoned, persistent}   every line sent
//                                    so far has run; changed: files it wrote; skipped: lines
//                                    not run, the run having ended
//   {type: 'relation', data} / {type: 'completions', id, candidates} / {type: 'dump', bytes}
//   {type: 'file', name, purpose, bytes} / {type: 'files', files} / {type: 'error', message}
'use strict';

if (typeof createDbms === 'undefined') {
  importScripts('dbms-web.js', 'session.js');
}

const {DbmsRun, BATCH_LINES} = self.dbmsSession;
const directory = '/files';
const encoder = new TextEncoder();

let run = null;
let persistent = false;
let compiled = null;

function compileModule() {
  if (!compiled) {
    if (self.dbmsWasmBase64) {
      const text = atob(self.dbmsWasmBase64);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) {
        bytes[i] = text.charCodeAt(i);
      }
      compiled = WebAssembly.compile(bytes);
    } else if (WebAssembly.compileStreaming) {
      compiled = WebAssembly.compileStreaming(fetch('dbms-web.wasm'));
    } else {
      compiled = fetch('dbms-web.wasm').then((r) => r.arrayBuffer()).then(WebAssembly.compile);
    }
  }
  return compiled;
}

function syncfs(populate) {
  return new Promise((resolve, reject) => {
    run.module.FS.syncfs(populate, (error) => (error ? reject(error) : resolve()));
  });
}

async function startRun(keepGoing) {
  if (run && persistent) {
    await syncfs(false);
  }
  run = await DbmsRun.create(createDbms, {
    instantiateWasm(imports, receive) {
      compileModule()
          .then((module) => WebAssembly.instantiate(module, imports).then((i) => receive(i, module)))
          .catch((error) => post({type: 'error', message: `The engine did not load: ${error}`}));
      return {};
    },
    // Nothing reaches the module's own output: the engine prints through its output stream.
    stdin: () => null,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
  });
  const FS = run.module.FS;
  FS.mkdir(directory);
  persistent = false;
  if (typeof indexedDB !== 'undefined') {
    try {
      FS.mount(FS.filesystems.IDBFS, {}, directory);
      await syncfs(true);
      persistent = true;
    } catch (error) {
      // Storage refused (a private window, a file:// page in some browsers): files then last
      // as long as the page.
      console.warn('files are not kept:', error);
      try {
        FS.unmount(directory);
      } catch {
        // it was not mounted
      }
    }
  }
  FS.chdir(directory);
  post({type: 'started', persistent});
  send(run.start({keepGoing}));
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

// The result of the start or the end of input: one piece of output.
function send({output, status}) {
  post({type: 'ran', output, ends: [output.length], status}, [output.buffer]);
}

function idle(changed, skipped) {
  post({
    type: 'idle',
    abandoned: run.abandoned(),
    catalog: run.ended ? [] : run.catalog(),
    files: fileList(),
    changed,
    skipped,
    persistent,
  });
}

// Only SAVE writes files, also when OPEN replays it.
const mayWrite = /^\s*(SAVE|OPEN)(\s|$)/;

async function runLines(lines) {
  const changed = new Set();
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
    const before = end === i + 1 && mayWrite.test(lines[i]) ? listing() : null;
    const {output, outputs, status} = run.runLines(lines.slice(i, end));
    i += outputs.length;
    post({type: 'ran', output, ends: outputs.map((o) => o.byteOffset + o.length), status},
         [output.buffer]);
    if (before) {
      const names = changedFiles(before, listing());
      if (names.length > 0) {
        names.forEach((n) => changed.add(n));
        if (persistent) {
          await syncfs(false);
        }
      }
    }
  }
  idle([...changed], lines.length - i);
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
        await runLines(message.lines);
      }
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
    case 'writeFile':
      run.module.FS.writeFile(`${directory}/${message.name}`, new Uint8Array(message.bytes));
      if (persistent) {
        await syncfs(false);
      }
      post({type: 'files', files: fileList()});
      break;
    case 'readFile':
      post({type: 'file', name: message.name, purpose: message.purpose,
            bytes: run.module.FS.readFile(`${directory}/${message.name}`)});
      break;
    case 'deleteFile':
      run.module.FS.unlink(`${directory}/${message.name}`);
      if (persistent) {
        await syncfs(false);
      }
      post({type: 'files', files: fileList()});
      break;
    default:
      throw new Error(`unknown message ${message.type}`);
  }
}

let queue = Promise.resolve();
self.onmessage = (event) => {
  queue = queue.then(() => handle(event.data))
              .catch((error) => post({type: 'error', message: String(error && error.stack || error)}));
};
