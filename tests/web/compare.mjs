// Runs every transcript test through the page's WebAssembly engine under node and compares
// it with what the terminal's program must give, byte for byte.
//
//   node --no-experimental-fetch tests/web/compare.mjs SITE TRANSCRIPTS [NAME...]
//
// SITE is the built page (dbms-web.js, dbms-web.wasm, session.js), TRANSCRIPTS the folder of
// NAME.in cases (see tests/run_transcript.sh for their files). Each case runs in a fresh
// instance of the module, as a fresh process, in the same way as the page's worker drives it:
// the lines of NAME.in handed to the engine together, which runs them one at a time until
// the last or until the run ends, then the end of input. The output compared is what the engine printed, taken from its output stream as it
// was written; the module's own standard output and error are captured raw, byte by byte,
// and must stay empty. Of the cases with NAME.args (command-line options) only those are run
// whose options the page's runs take too (--keep-going and --quiet); the others are skipped,
// and so are the cases with NAME.setup (FIFOs, hard links and the like, made by a shell
// script on the host, which the module's file system cannot hold).

import {spawnSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);

// What the case expects on standard output: NAME.out, or for a case written as a session
// (NAME.session) what the transcript runner's own session.py makes of it. The one place that
// knows the expected-output format of the transcript tests.
export function expectedOutput(casePath) {
  if (fs.existsSync(`${casePath}.out`)) {
    return fs.readFileSync(`${casePath}.out`);
  }
  const script = path.join(path.dirname(casePath), 'session.py');
  const done = spawnSync(process.env.PYTHON || 'python3', [script, 'expected', casePath],
                         {maxBuffer: 1 << 30});
  if (done.status !== 0) {
    throw new Error(`no expected output for ${casePath}: ${done.stderr}`);
  }
  return done.stdout;
}

export function expectedStatus(casePath) {
  const file = `${casePath}.code`;
  return fs.existsSync(file) ? Number(fs.readFileSync(file, 'utf8').trim()) : 0;
}

// The options of a case as the page's runs take them, or null when it has others.
export function sessionOptions(casePath) {
  const file = `${casePath}.args`;
  if (!fs.existsSync(file)) {
    return {};
  }
  const options = {};
  for (const argument of fs.readFileSync(file, 'utf8').split('\n').filter((a) => a !== '')) {
    if (argument === '--keep-going' || argument === '-k') {
      options.keepGoing = true;
    } else if (argument === '--quiet' || argument === '-q') {
      options.quiet = true;
    } else {
      return null;
    }
  }
  return options;
}

export async function loadEngine(site) {
  const createDbms = require(path.resolve(site, 'dbms-web.js'));
  const {DbmsRun, BATCH_LINES} = require(path.resolve(site, 'session.js'));
  const wasm = await WebAssembly.compile(fs.readFileSync(path.join(site, 'dbms-web.wasm')));
  // A fresh instance of the compiled module: a fresh process with its own file system.
  async function newRun(stray) {
    return DbmsRun.create(createDbms, {
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
        return {};
      },
      stdin: () => null,
      stdout: (byte) => stray.push(byte),
      stderr: (byte) => stray.push(byte),
      print: () => {},
      printErr: () => {},
    });
  }
  return {newRun, batchLines: BATCH_LINES};
}

// Copies a directory of the host into the module's file system.
function copyIn(FS, from, to) {
  for (const entry of fs.readdirSync(from, {withFileTypes: true})) {
    const source = path.join(from, entry.name);
    const target = `${to}/${entry.name}`;
    if (entry.isDirectory()) {
      FS.mkdir(target);
      copyIn(FS, source, target);
    } else {
      FS.writeFile(target, fs.readFileSync(source));
    }
  }
}

const work = '/work';

// One case: the failures found, as texts (none when it passes).
export async function runCase(engine, casePath, options = {}) {
  const stray = [];
  const run = await engine.newRun(stray);
  const FS = run.module.FS;
  FS.mkdir(work);
  if (fs.existsSync(`${casePath}.files`)) {
    copyIn(FS, `${casePath}.files`, work);
  }
  FS.chdir(work);

  // The exact face, whatever the options: the page's guided face adds hints on standard error
  // (which the check of stray bytes below would catch) and forgives slips in the exit status.
  const chunks = [run.start({...options, guided: false}).output];
  const input = fs.readFileSync(`${casePath}.in`);
  if (input.length > 0) {
    chunks.push(run.runBytes(input).output);
  }
  if (!run.ended) {
    chunks.push(run.endInput().output);
  }
  const output = Buffer.concat(chunks);

  const failures = [];
  const expected = expectedOutput(casePath);
  if (!output.equals(expected)) {
    failures.push(describeDifference(expected, output));
  }
  if (run.status !== expectedStatus(casePath)) {
    failures.push(`exit status ${run.status}, expected ${expectedStatus(casePath)}`);
  }
  if (stray.length > 0) {
    failures.push(`${stray.length} bytes on the module's own standard output or error: ` +
                  JSON.stringify(Buffer.from(stray).toString('latin1').slice(0, 200)));
  }
  if (fs.existsSync(`${casePath}.expect`)) {
    for (const name of fs.readdirSync(`${casePath}.expect`)) {
      const want = fs.readFileSync(path.join(`${casePath}.expect`, name));
      let got = null;
      try {
        got = Buffer.from(FS.readFile(`${work}/${name}`));
      } catch {
        // missing: reported below
      }
      if (got === null) {
        failures.push(`file ${name} is missing`);
      } else if (!got.equals(want)) {
        failures.push(`file ${name}: ${describeDifference(want, got)}`);
      }
    }
  }
  if (fs.existsSync(`${casePath}.ls`)) {
    const want = fs.readFileSync(`${casePath}.ls`, 'utf8');
    // As `LC_ALL=C ls -A`: every name but . and .., in byte order.
    const names = FS.readdir(work).filter((n) => n !== '.' && n !== '..');
    names.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    const got = names.map((n) => `${n}\n`).join('');
    if (got !== want) {
      failures.push(`working directory holds ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
    }
  }
  return failures;
}

function describeDifference(expected, actual) {
  let at = 0;
  while (at < expected.length && at < actual.length && expected[at] === actual[at]) {
    at++;
  }
  const line = expected.subarray(0, at).toString('latin1').split('\n').length;
  const show = (b) => JSON.stringify(b.subarray(Math.max(0, at - 80), at + 80).toString('latin1'));
  return `output differs at byte ${at} (line ${line}; ${actual.length} bytes, expected ` +
         `${expected.length})\n    expected: ${show(expected)}\n    actual:   ${show(actual)}`;
}

async function main() {
  const [site, transcripts, ...only] = process.argv.slice(2);
  if (!site || !transcripts) {
    console.error('usage: compare.mjs SITE TRANSCRIPTS [NAME...]');
    process.exit(2);
  }
  const engine = await loadEngine(site);
  const names = fs.readdirSync(transcripts)
                    .filter((f) => f.endsWith('.in'))
                    .map((f) => f.slice(0, -3))
                    .filter((n) => only.length === 0 || only.includes(n))
                    .sort();
  let passed = 0;
  let skipped = 0;
  const failed = [];
  for (const name of names) {
    const casePath = path.join(transcripts, name);
    const options = fs.existsSync(`${casePath}.setup`) ? null : sessionOptions(casePath);
    if (options === null) {
      skipped++;
      continue;
    }
    const failures = await runCase(engine, casePath, options);
    if (failures.length === 0) {
      passed++;
    } else {
      failed.push(name);
      console.log(`FAIL ${name}`);
      for (const f of failures) {
        console.log(`  ${f}`);
      }
    }
  }
  const compared = passed + failed.length;
  console.log(`${passed} of ${compared} transcripts identical to the terminal's output` +
              (skipped > 0 ? ` (${skipped} not run: command-line options not the page's, or a setup script)` : ''));
  console.log(`compare: ${passed} passed, ${failed.length} failed` +
              (skipped > 0 ? `, ${skipped} skipped` : ''));
  process.exit(failed.length === 0 && compared > 0 ? 0 : 1);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  await main();
}
