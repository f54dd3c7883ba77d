// Runs a script through the page's WebAssembly engine under node, as the page's worker runs
// lines pasted into the console (in batches, each run line by line by the engine), and prints on standard error how long the run took after the module was loaded
// (in seconds). The output goes to standard output, as the terminal's program prints it.
//
//   node --no-experimental-fetch bench/web-run.mjs SITE SCRIPT
import fs from 'node:fs';
import {loadEngine} from '../tests/web/compare.mjs';

const [site, script] = process.argv.slice(2);
const engine = await loadEngine(site);
const run = await engine.newRun([]);
run.module.FS.mkdir('/work');
run.module.FS.chdir('/work');
const lines = fs.readFileSync(script, 'utf8').split('\n');
if (lines[lines.length - 1] === '') {
  lines.pop();
}
const started = process.hrtime.bigint();
const chunks = [run.start().output];
for (let i = 0; i < lines.length && !run.ended; i += engine.batchLines) {
  chunks.push(run.runLines(lines.slice(i, i + engine.batchLines)).output);
}
if (!run.ended) {
  chunks.push(run.endInput().output);
}
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
fs.writeSync(1, Buffer.concat(chunks));
process.stderr.write(`${seconds}\n`);
process.exitCode = run.status;
