// The page reads the relations that SHOW displays back out of the output (web/showtable.js) to
// offer them as tables. Here the engine itself prints the displays, and what the page reads
// must be exactly what the catalog holds. Run with `node --test` after `make web`.

import {before, test} from 'node:test';
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {loadEngine} from './compare.mjs';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.env.DBMS_WEB_SITE || path.join(here, '../../build-web'));
const {findRelations} = require(path.join(site, 'showtable.js'));

let engine;
before(async () => {
  engine = await loadEngine(site);
});

// Runs the lines in a fresh run; gives the run and the decoded output of each line.
async function runLines(lines) {
  const run = await engine.newRun([]);
  run.module.FS.mkdir('/work');
  run.module.FS.chdir('/work');
  run.start({quiet: true});
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const outputs = lines.map((line) => decoder.decode(run.line(encoder.encode(line)).output));
  return {run, outputs};
}

// What the catalog holds for relation `index`, in the form that findRelations gives.
function stored(run, index) {
  const r = run.relation(index, 0, 1 << 30);
  return {name: r.name, attributes: r.attributes.map(({name, type}) => ({name, type})), rows: r.rows};
}

const shown = (found) => found.map(({name, attributes, rows}) => ({name, attributes, rows}));

test('displays whose cells look like the rules of a display read as the catalog holds them', async () => {
  const {run, outputs} = await runLines([
    'CREATE TABLE R ( a VARCHAR(20) , b VARCHAR(30) ) ;',
    'INSERT INTO R VALUES FROM ( "-------------" , "--------------------------" ) ;',
    'INSERT INTO R VALUES FROM ( "x" , "-------------" ) ;',
    'INSERT INTO R VALUES FROM ( "" , "-------------" ) ;',
    'SHOW R ;',
    'CREATE TABLE S ( c VARCHAR(30) ) ;',
    'INSERT INTO S VALUES FROM ( "--------------------------" ) ;',
    'INSERT INTO S VALUES FROM ( "-------------" ) ;',
    'SHOW S ;',
  ]);
  assert.deepEqual(shown(findRelations(outputs[4])), [stored(run, 2)]);
  assert.deepEqual(shown(findRelations(outputs[8])), [stored(run, 3)]);
  assert.deepEqual(stored(run, 3).rows, [['--------------------------'], ['-------------']]);
});

test('empty relations, a condition trace before the display, and text beyond ASCII', async () => {
  const {run, outputs} = await runLines([
    'CREATE TABLE Café ( thé VARCHAR(8) , n INTEGER ) ;',
    'INSERT INTO Café VALUES FROM ( "crème" , 1 ) ;',
    'INSERT INTO Café VALUES FROM ( "noir" , 2 ) ;',
    'E <- select ( n == "3" ) Café ;',
    'SHOW E ;',
    'SHOW select ( n == "2" ) Café ;',
    'SHOW Café ;',
  ]);
  assert.deepEqual(shown(findRelations(outputs[4])), [stored(run, 3)]);
  assert.deepEqual(stored(run, 3).rows, []);
  const selected = findRelations(outputs[5]);
  assert.ok(outputs[5].slice(0, selected[0].start).endsWith('"2"\n'), 'the trace comes first');
  assert.deepEqual(shown(selected), [{...stored(run, 2), name: 'Café', rows: [['noir', '2']]}]);
  assert.deepEqual(shown(findRelations(outputs[6])), [stored(run, 2)]);
});

test('every display of a replayed file is found, and a cut display is none', async () => {
  const {run} = await runLines(['CREATE TABLE T ( a INTEGER ) ;', 'INSERT INTO T VALUES FROM ( 1 ) ;']);
  run.module.FS.writeFile('/work/u.txt', 'SHOW T ;\nSHOW Food ;\nSHOW T ;\n');
  const replay = new TextDecoder().decode(run.line(new TextEncoder().encode('OPEN u ;')).output);
  const found = findRelations(replay);
  assert.deepEqual(shown(found), [stored(run, 2), stored(run, 0), stored(run, 2)]);
  assert.equal(findRelations(replay.slice(0, found[2].end - 1)).length, 2);
});
