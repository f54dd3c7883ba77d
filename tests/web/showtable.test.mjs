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

// Runs the lines in a fresh run (the guided face fitting a console of `columns`, or the exact
// one); gives the run and the decoded output of each line.
async function runLines(lines, {guided = false, columns = 80} = {}) {
  const run = await engine.newRun([]);
  run.module.FS.mkdir('/work');
  run.module.FS.chdir('/work');
  run.fitColumns(columns);
  run.start({quiet: true, keepGoing: guided, guided});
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

// The guided face prints tables fitted to the console, and records when a table is wider: each
// reads back as the catalog holds it, at every width.
const guidedCases = [
  {what: 'cells of wide characters, emoji and combining marks', lines: [
    'CREATE TABLE P ( name VARCHAR(10) , city VARCHAR(12) , n INTEGER ) PRIMARY KEY ( name ) ;',
    'INSERT INTO P VALUES FROM ( "李明" , "東京🏯" , 3 ) ;',
    'INSERT INTO P VALUES FROM ( "Zoë" , "Ume\u0301a" , 12 ) ;',
    'INSERT INTO P VALUES FROM ( "a | b" , "" , -4 ) ;',
  ], show: 'SHOW P ;'},
  {what: 'cells that look like the rules of a table or of a record', lines: [
    'CREATE TABLE R ( a VARCHAR(30) , b VARCHAR(30) ) ;',
    'INSERT INTO R VALUES FROM ( "+-----+" , "-[ RECORD 1 ]---+--" ) ;',
    'INSERT INTO R VALUES FROM ( "(1 tuple)" , "| x |" ) ;',
  ], show: 'SHOW R ;'},
  {what: 'an empty relation', lines: ['CREATE TABLE E ( a INTEGER , b VARCHAR(5) ) ;'], show: 'SHOW E ;'},
  {what: 'a relation with no attributes', lines: [], show: 'SHOW Nothing ;', none: true},
];

for (const {what, lines, show, none} of guidedCases) {
  for (const columns of [200, 30, 20]) {
    test(`the guided face at ${columns} columns: ${what}`, async () => {
      const {run, outputs} = await runLines([...lines, show], {guided: true, columns});
      const text = outputs[outputs.length - 1];
      const found = shown(findRelations(text));
      if (none) {
        assert.equal(found.length, 1);
        assert.deepEqual(found[0].attributes, []);
        return;
      }
      const index = run.catalog().length - 1;
      const expected = stored(run, index);
      if (expected.rows.length === 0 && !text.includes('+-')) {
        // Records of no tuple print no attribute: nothing to read back.
        assert.deepEqual(found, []);
        return;
      }
      assert.deepEqual(found, [expected]);
      assert.equal(text.includes('-[ RECORD 1 ]'), columns < 40 && expected.rows.length > 0);
    });
  }
}
