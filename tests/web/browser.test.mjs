// The page in headless Chromium, used as a person would: statements typed key by key at the
// prompt, buttons clicked, files picked and dropped, downloads taken. Run with
//   node --test tests/web/browser.test.mjs
// after `make web`. DBMS_WEB_SITE names the built page (default build-web/), CHROMIUM the
// browser (default /usr/bin/chromium), and DBMS_WEB_SCREENSHOT a PNG file to write a picture
// of the page to (the README's).

import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {spawnSync} from 'node:child_process';
import puppeteer from 'puppeteer-core';
import {createRequire} from 'node:module';
import {expectedOutput, expectedStatus} from './compare.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const site = path.resolve(process.env.DBMS_WEB_SITE || path.join(root, 'build-web'));
const transcripts = path.join(root, 'tests/transcripts');
// axe-core's checks, run in the page as its own script would be.
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The page's faults of accessibility that are serious or critical, as axe-core finds them: each
// with the elements it found it on.
async function accessibilityFaults(page) {
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, {resultTypes: ['violations']});
    return result.violations.map((v) => ({id: v.id, impact: v.impact,
                                          nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5)}));
  });
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}
const PROMPT = 'Enter DBMS Commands: ';

let server;
let origin;
let browser;
let scratch;
const requests = [];

// A static server of the built page, on the loopback address only. `wasm` is the type it
// sends the .wasm with (null: it has none to send); `extra` maps paths to more files.
function serve(directory, {wasm = 'application/wasm', extra = {}} = {}) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                 '.wasm': wasm, '.png': 'image/png', '.txt': 'text/plain'};
  return http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    if (name in extra) {
      response.writeHead(200, {'content-type': 'text/plain'});
      response.end(extra[name]);
      return;
    }
    if (name.endsWith('.wasm') && wasm === null) {
      response.writeHead(404);
      response.end();
      return;
    }
    const file = path.join(directory, name.endsWith('/') ? `${name}index.html` : name);
    if (!file.startsWith(directory) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {'content-type': types[path.extname(file)] || 'application/octet-stream'});
    fs.createReadStream(file).pipe(response);
  });
}

before(async () => {
  assert.ok(fs.existsSync(path.join(site, 'index.html')), `no page in ${site}: run make web`);
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'dbms-web-test-'));
  server = serve(site);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${path.join(scratch, 'profile')}`];
  if (process.getuid && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (scratch) {
    fs.rmSync(scratch, {recursive: true, force: true});
  }
});

// A fresh browser context (its own storage) with a page of the site, and a folder that takes
// its downloads. The page's exact face by default, which must show the terminal's bytes.
async function openPage(url = `${origin}/?exact`, {context: shared = null, viewport} = {}) {
  const context = shared || await browser.createBrowserContext();
  const page = await context.newPage();
  const downloads = fs.mkdtempSync(path.join(scratch, 'downloads-'));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {
    behavior: 'allow', downloadPath: downloads, browserContextId: context.id, eventsEnabled: true,
  });
  const finished = [];
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed') {
      finished.push(event.guid);
    }
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('request', (request) => requests.push(request.url()));
  await page.setViewport(viewport || {width: 1280, height: 800});
  await page.goto(url);
  await waitReady(page);
  return {context, page, downloads, finished, errors};
}

// Waits until every line sent has run and the prompt takes input again (or the run ended).
async function waitReady(page) {
  await page.waitForFunction(
      () => window.dbmsPage && dbmsPage.idle() &&
            (!document.getElementById('line').disabled || !document.getElementById('ended').hidden),
      // Polled by time: a tab in the background draws no frames.
      {timeout: 20000, polling: 50});
}

// Answers the page's question (its own dialog) with the button `choice`.
async function answer(page, choice) {
  await page.waitForSelector('#ask[open]');
  const asked = await page.$eval('#ask-text', (e) => e.textContent);
  await page.click(`#ask button[data-choice="${choice}"]`);
  // Closed, or open again with the next question.
  await page.waitForFunction((text) => !document.getElementById('ask').open ||
                                       document.getElementById('ask-text').textContent !== text,
                             {}, asked);
}

// New run, also when the page asks first.
async function newRunAnyway(page) {
  await page.click('#new-run');
  if (await page.$('#ask[open]')) {
    await answer(page, 'new');
  }
  await waitReady(page);
}

async function typeLine(page, text) {
  await waitReady(page);
  await page.type('#line', text);
  await page.keyboard.press('Enter');
  await waitReady(page);
}

// Waits until the page is ready again or asks a question; gives the question, or null.
async function readyOrAsked(page) {
  await page.waitForFunction(
      () => document.getElementById('ask').open ||
            (window.dbmsPage && dbmsPage.idle() &&
             (!document.getElementById('line').disabled || !document.getElementById('ended').hidden)),
      {timeout: 20000, polling: 50});
  return page.$eval('#ask', (d) => (d.open ? document.getElementById('ask-text').textContent : null));
}

// Ctrl-D on an empty line: the end of input.
async function pressCtrlD(page) {
  await page.keyboard.down('Control');
  await page.keyboard.press('d');
  await page.keyboard.up('Control');
}

// After an EXIT or Ctrl-D that is meant to end the run: a run that holds relations no SAVE
// holds asks first, and is told to end. Gives the question, or null.
async function endAnyway(page) {
  const asked = await readyOrAsked(page);
  if (asked !== null) {
    assert.match(asked, /^This run holds (\d+ )?relations? that no SAVE holds/);
    await answer(page, 'end');
  }
  await waitReady(page);
  return asked;
}

// The console's text without the page's own notes (hints, what OPEN replayed): the program's.
const screenText = (page) => page.$eval('#out', (e) => {
  const copy = e.cloneNode(true);
  copy.querySelectorAll('.page-note').forEach((n) => n.remove());
  return copy.textContent;
});

// What a terminal shows for a transcript: its output with each line typed after the prompt
// that read it.
function screenOf(output, input) {
  const typed = input.split('\n');
  if (typed[typed.length - 1] === '') {
    typed.pop();
  }
  const pieces = output.split(PROMPT);
  let screen = pieces[0];
  pieces.slice(1).forEach((piece, i) => {
    screen += PROMPT + (i < typed.length ? `${typed[i]}\n` : '') + piece;
  });
  return screen;
}

function readCase(name) {
  const base = path.join(transcripts, name);
  return {
    input: fs.readFileSync(`${base}.in`, 'utf8'),
    output: expectedOutput(base),
    status: expectedStatus(base),
  };
}

// Clicks something that downloads a file and gives the file's bytes.
async function download(tab, click, name) {
  const before = tab.finished.length;
  await click();
  const deadline = Date.now() + 20000;
  while (tab.finished.length === before || !fs.existsSync(path.join(tab.downloads, name))) {
    assert.ok(Date.now() < deadline, `${name} was not downloaded`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const bytes = fs.readFileSync(path.join(tab.downloads, name));
  fs.rmSync(path.join(tab.downloads, name));
  return bytes;
}

async function transcriptBytes(tab) {
  await tab.page.click('#show-transcript');
  const bytes = await download(tab, () => tab.page.click('#download-output'), 'dbms.out');
  await tab.page.click('#transcript-view .close');
  return bytes;
}

async function endedText(page) {
  return page.$eval('#ended', (e) => (e.hidden ? null : e.querySelector('p').textContent));
}

// Types the lines of a transcript (those after `skip` lines already run) and checks the
// console and the exact output against it. `typed` gives the lines as they were typed, where
// the page typed the first ones itself in another form.
async function checkTyped(tab, name, skip = 0, typed = (input) => input) {
  const expected = readCase(name);
  expected.input = typed(expected.input);
  const lines = expected.input.split('\n');
  if (lines[lines.length - 1] === '') {
    lines.pop();
  }
  for (const line of lines.slice(skip)) {
    if (await endedText(tab.page) !== null) {
      break;
    }
    await waitReady(tab.page);
    await tab.page.type('#line', line);
    await tab.page.keyboard.press('Enter');
    await endAnyway(tab.page);
  }
  if (await endedText(tab.page) === null) {
    await pressCtrlD(tab.page);
    await endAnyway(tab.page);
  }
  assert.equal(await screenText(tab.page), screenOf(expected.output.toString('utf8'), expected.input),
               `${name}: the console shows what the terminal shows`);
  assert.deepEqual(await transcriptBytes(tab), expected.output,
                   `${name}: the transcript holds the exact output`);
  const ended = await endedText(tab.page);
  assert.match(ended, new RegExp(`exit status ${expected.status}\\b`), `${name}: ${ended}`);
  return ended;
}

describe('the console, typed at as at the terminal', () => {
  // Statements of every kind, runs ended by EXIT, by errors and by the end of input.
  for (const name of ['doc_tour', 'query_operators', 'cond_trace', 'create_key_clause',
                      'save_round_trip', 'insert_string_for_integer', 'exit_plain',
                      'shell_invalid_lowercase_keyword']) {
    test(name, async () => {
      const tab = await openPage();
      try {
        const ended = await checkTyped(tab, name);
        if (readCase(name).status === 1) {
          assert.match(ended, /ended the run with exit status 1/);
        }
        assert.deepEqual(tab.errors, []);
      } finally {
        await tab.context.close();
      }
    });
  }
});

describe('the page', () => {
  let tab;
  before(async () => {
    tab = await openPage();
  });
  after(async () => {
    await tab.context.close();
  });

  test('the catalog lists every relation with its attributes and tuple count', async () => {
    const {page} = tab;
    await typeLine(page, 'CREATE TABLE Pets ( id INTEGER , name VARCHAR(10) ) PRIMARY KEY ( id ) ;');
    await typeLine(page, 'INSERT INTO Pets VALUES FROM ( 1 , "Rex" ) ;');
    await typeLine(page, 'INSERT INTO Pets VALUES FROM ( 2 , "Tom" ) ;');
    const entries = await page.$$eval('#catalog li', (items) => items.map((li) => ({
      name: li.querySelector('.relation-name').textContent,
      count: li.querySelector('.count').textContent,
      attributes: li.querySelector('.attributes').textContent,
      keys: [...li.querySelectorAll('.attributes .key')].map((k) => k.textContent),
    })));
    assert.deepEqual(entries, [
      {name: 'Food', count: '3 tuples', attributes: 'Breakfast VARCHAR(20), Lunch VARCHAR(20), Dinner VARCHAR(20)',
       keys: ['Breakfast VARCHAR(20)']},
      {name: 'MoarFood', count: '2 tuples', attributes: 'Dessert VARCHAR(20), MidnightSnack VARCHAR(20)',
       keys: ['Dessert VARCHAR(20)']},
      {name: 'Pets', count: '2 tuples', attributes: 'id INTEGER, name VARCHAR(10)', keys: ['id INTEGER']},
    ]);
  });

  test('a relation of the catalog opens as a table', async () => {
    const {page} = tab;
    await page.click('#catalog li[data-relation="Pets"] .relation-name');
    await page.waitForSelector('#table-view[open]');
    const table = await page.$eval('#table', (t) => ({
      head: [...t.tHead.rows[0].cells].map((c) => [...c.children].map((s) => s.textContent)),
      rows: [...t.tBodies[0].rows].map((r) => [...r.cells].map((c) => c.textContent)),
    }));
    assert.deepEqual(table, {head: [['id', 'INTEGER'], ['name', 'VARCHAR(10)']],
                             rows: [['1', 'Rex'], ['2', 'Tom']]});
    assert.equal(await page.$eval('#table-summary', (e) => e.textContent), '2 tuples.');
    await page.click('#table-view .close');
  });

  test("a SHOW's result opens as a table, from the console and from the list", async () => {
    const {page} = tab;
    await typeLine(page, 'SHOW project ( Dinner , Lunch ) Food ;');
    const displays = await page.$$('#out .relation');
    await displays[displays.length - 1].click();
    await page.waitForSelector('#table-view[open]');
    const read = () => page.$eval('#table-view', (v) => ({
      title: v.querySelector('#table-title').textContent,
      head: [...v.querySelectorAll('th')].map((c) => c.firstChild.textContent),
      rows: [...v.querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent)),
    }));
    const expected = {
      title: 'Food Projection (as displayed)',
      head: ['Dinner', 'Lunch'],
      rows: [['Steak', 'Turkey Sandwich'], ['Shrimp', 'Caesar Salad'], ['Ribs', 'Pizza']],
    };
    assert.deepEqual(await read(), expected);
    await page.click('#table-view .close');
    const shown = await page.$$('#shown .relation-name');
    assert.equal(shown.length, 2, 'the start-up product and the SHOW');
    await shown[1].click();
    await page.waitForSelector('#table-view[open]');
    assert.deepEqual(await read(), expected);
    await page.click('#table-view .close');
  });

  test('Tab completes keywords, relations and attributes; Up and Down walk the history', async () => {
    const {page} = tab;
    const line = () => page.$eval('#line', (e) => e.value);
    // The shell's completion answers from the worker.
    const tabKey = async () => {
      const answered = await page.evaluate(() => dbmsPage.completions());
      await page.keyboard.press('Tab');
      await page.waitForFunction((n) => dbmsPage.completions() > n, {}, answered);
    };
    const setLine = (text, cursor = text.length) => page.$eval('#line', (e, t, c) => {
      e.focus();
      e.value = t;
      e.setSelectionRange(c, c);
    }, text, cursor);
    await page.type('#line', 'sh');
    await tabKey();
    assert.equal(await line(), 'SHOW ', 'a keyword, in capitals');
    await page.type('#line', 'Pe');
    await tabKey();
    assert.equal(await line(), 'SHOW Pets ');
    for (let i = 0; i < 'SHOW Pets '.length; i++) {
      await page.keyboard.press('Backspace');
    }
    assert.equal(await line(), '');
    await page.type('#line', 'X ');
    await tabKey();
    assert.equal(await line(), 'X <- ');
    await page.type('#line', 'pro');
    await tabKey();
    await page.type('#line', '( na');
    await tabKey();
    assert.equal(await line(), 'X <- project ( na', 'no relation named yet: no attributes');
    await page.type('#line', 'me ) Pe');
    await tabKey();
    assert.equal(await line(), 'X <- project ( name ) Pets ');
    await setLine('INSERT I');
    await tabKey();
    assert.equal(await line(), 'INSERT INTO ');
    // Relation names wherever a relation may stand; attributes only of relations on the line.
    await setLine('SHOW select ( M');
    await tabKey();
    assert.equal(await line(), 'SHOW select ( MoarFood ');
    await setLine('SHOW select ( Di');
    await tabKey();
    assert.equal(await line(), 'SHOW select ( Di', 'Dinner is no candidate: Food is not on the line');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'line',
                    'with nothing to complete, Tab leaves the line');
    await setLine('SHOW select ( Di == "Ribs" ) Food ;', 'SHOW select ( Di'.length);
    await tabKey();
    assert.equal(await line(), 'SHOW select ( Dinner == "Ribs" ) Food ;');
    await setLine('S');
    await tabKey();
    assert.equal(await line(), 'S', 'SHOW and SAVE: nothing to add');
    assert.equal(await page.$eval('#hint', (e) => e.textContent), '');
    await tabKey();
    assert.equal(await page.$eval('#hint', (e) => e.textContent), 'SAVE  SHOW',
                 'a second Tab lists the candidates');
    await setLine('');

    await page.keyboard.press('ArrowUp');
    assert.equal(await line(), 'SHOW project ( Dinner , Lunch ) Food ;');
    await page.keyboard.press('ArrowUp');
    assert.equal(await line(), 'INSERT INTO Pets VALUES FROM ( 2 , "Tom" ) ;');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await line(), '');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await waitReady(page);
    // The statement ran again, with the same output as the first time.
    const pieces = (await screenText(page)).split(PROMPT);
    assert.equal(pieces[pieces.length - 2], pieces[pieces.length - 3]);
    assert.ok(pieces[pieces.length - 2].startsWith('SHOW project ( Dinner , Lunch ) Food ;\n'));
  });

  test('the catalog downloads as JSON Lines, as the terminal\'s --dump writes it', async () => {
    const bytes = await download(tab, () => tab.page.click('#download-catalog'), 'catalog.jsonl');
    const relations = bytes.toString('utf8').split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
    assert.deepEqual(relations.map((r) => r.name), ['Food', 'MoarFood', 'Pets']);
    assert.deepEqual(relations[2], {
      name: 'Pets',
      attributes: [{name: 'id', type: 'INTEGER', key: true}, {name: 'name', type: 'VARCHAR(10)', key: false}],
      tuples: [['1', 'Rex'], ['2', 'Tom']],
    });
  });

  test('lines pasted together run one after another', async () => {
    const {page} = tab;
    const before = await screenText(page);
    await page.$eval('#line', (e) => {
      const data = new DataTransfer();
      data.setData('text/plain', 'SHOW Pets;\nCREATE TABLE T ( a INTEGER ) ;\nSHOW T ;\n');
      e.focus();
      e.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
    });
    await waitReady(page);
    assert.equal((await screenText(page)).slice(before.length),
                 'SHOW Pets;\nERROR! missing semicolon \n' + PROMPT +
                 'CREATE TABLE T ( a INTEGER ) ;\n\nPassing the following arguments to dbEngine: \n' +
                 'Command: CREATE\n' + PROMPT +
                 'SHOW T ;\n\nPassing the following arguments to dbEngine: \nCommand: SHOW\n' +
                 '--------------------------\nT\n-------------\na\nINTEGER\n\n-------------\n' +
                 '--------------------------\n' + PROMPT);
  });

  test('a paste longer than the engine takes at once runs every line, a SAVE among them', async () => {
    const {page} = tab;
    const lines = ['CREATE TABLE Big ( n INTEGER ) ;'];
    for (let i = 1; i <= 2500; i++) {
      lines.push(`INSERT INTO Big VALUES FROM ( ${i} ) ;`);
      if (i === 1200) {
        lines.push('SAVE big ;');
      }
    }
    const before = (await screenText(page)).length;
    const outputBefore = (await page.evaluate(() => dbmsPage.output())).length;
    await page.$eval('#line', (e, text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      e.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
    }, `${lines.join('\n')}\n`);
    await waitReady(page);
    const echo = (keyword) => `\nPassing the following arguments to dbEngine: \nCommand: ${keyword}\n${PROMPT}`;
    const output = lines.map((l) => echo(l.split(' ')[0])).join('');
    assert.equal(Buffer.from(await page.evaluate(() => dbmsPage.output())).subarray(outputBefore).toString(),
                 output);
    assert.equal((await screenText(page)).slice(before),
                 lines.map((l) => `${l}\n${echo(l.split(' ')[0])}`).join(''));
    assert.equal(await page.$eval('#catalog li[data-relation="Big"] .count', (e) => e.textContent),
                 '2500 tuples');
    const saved = await download(tab, () => tab.page.click('#notices .saved a'), 'big.txt');
    assert.equal(saved.toString().split('\n').filter((l) => l.startsWith('INSERT INTO Big')).length, 1200);
  });

  test('a statement that ends the run says so and offers a new run', async () => {
    const {page} = tab;
    await typeLine(page, 'show Pets ;');
    assert.match(await endedText(page), /^This statement ended the run with exit status 1/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'line',
                 'the focus stays in the line');
    assert.equal(await page.$eval('#catalog', (e) => e.textContent), 'The run has ended.');
    await page.click('#restart');
    await waitReady(page);
    assert.equal(await endedText(page), null);
    const start = readCase('shell_end_of_input').output.toString('utf8');
    assert.equal(await screenText(page), start, 'a new run starts as the program does');
    assert.deepEqual(await page.$$eval('#catalog .relation-name', (b) => b.map((e) => e.textContent)),
                     ['Food', 'MoarFood']);
  });

  test('no request leaves the page\'s own files', () => {
    const foreign = requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith('blob:') &&
                                          !u.startsWith('data:'));
    assert.deepEqual(foreign, []);
  });
});

describe('the worker', () => {
  // The deepest nesting of groups, conditions and an 800,000-byte line: the worker's stack
  // must take what the terminal's takes.
  test('runs the deepest statements of the transcripts as the terminal does', async () => {
    const tab = await openPage();
    try {
      for (const name of ['query_nesting_limit', 'query_nesting_deep_line', 'cond_too_long']) {
        await newRunAnyway(tab.page);
        const expected = readCase(name);
        await tab.page.$eval('#line', (e, text) => {
          const data = new DataTransfer();
          data.setData('text/plain', text);
          e.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
        }, expected.input);
        await waitReady(tab.page);
        assert.ok(Buffer.from(await tab.page.evaluate(() => dbmsPage.output())).equals(expected.output),
                  `${name}: the exact output`);
      }
      assert.deepEqual(tab.errors, []);
    } finally {
      await tab.context.close();
    }
  });
});

describe('keep going', () => {
  test('a statement that would end the run is undone and the run goes on', async () => {
    const tab = await openPage();
    try {
      const {page} = tab;
      await page.click('#exact');
      await waitReady(page);
      // The guided face's product, fitted to the console, up to the first prompt.
      const start = await screenText(page);
      assert.ok(start.endsWith(PROMPT) && /^TEMP\n(\+-|-\[ RECORD 1 \])/.test(start), start);
      assert.equal(await page.$eval('#status', (e) => e.textContent), 'ready (keep going)',
                   'a run with nothing typed starts again with the switch');
      await typeLine(page, 'CREATE TABLE T ( a INTEGER ) ;');
      await typeLine(page, 'show T ;');
      await typeLine(page, 'INSERT INTO T VALUES FROM ( "x" ) ;');
      await typeLine(page, 'SHOW T ;');
      const create = '\nPassing the following arguments to dbEngine: \nCommand: CREATE\n';
      // The forgiven slip in the page's words (the transcript keeps the engine's).
      const note = 'The exact face would have ended the run here; the statement was undone.\n';
      assert.equal((await screenText(page)).slice(start.length),
                   `CREATE TABLE T ( a INTEGER ) ;\n${create}${PROMPT}` +
                   `show T ;\nNot a valid command or query.\n${note}${PROMPT}` +
                   'INSERT INTO T VALUES FROM ( "x" ) ;\n\nPassing the following arguments to ' +
                   'dbEngine: \nCommand: INSERT\nIncorrect type matching. Tried to insert string.\n' +
                   `The values should be: INTEGER\n${note}${PROMPT}` +
                   'SHOW T ;\n\nPassing the following arguments to dbEngine: \nCommand: SHOW\n' +
                   'T\n+-----------+\n| a INTEGER |\n+-----------+\n(0 tuples)\n' +
                   `${PROMPT}`);
      await pressCtrlD(page);
      await endAnyway(page);
      // The guided face forgives them: the status stays 0, and the page says what was forgiven.
      assert.equal(await endedText(page), 'The input ended, which ends the run (exit status 0). ' +
                   '2 statements were forgiven along the way: each would have ended the run in ' +
                   'the exact face, and was undone instead.');
    } finally {
      await tab.context.close();
    }
  });
});

describe('database files', () => {
  test('SAVE offers the file for download and keeps it across reloads', async () => {
    const tab = await openPage();
    try {
      await checkTyped(tab, 'doc_tour');
      const saved = await download(tab, () => tab.page.click('#notices .saved a'), 'school.txt');
      assert.deepEqual(saved, fs.readFileSync(path.join(transcripts, 'doc_tour.expect/school.txt')));
      await tab.page.reload();
      await waitReady(tab.page);
      // The reload typed the ended session again; the test starts a new run.
      await tab.page.click('#restart');
      await waitReady(tab.page);
      assert.deepEqual(await tab.page.$$eval('#files .file-name', (e) => e.map((n) => n.textContent)),
                       ['school.txt']);
      // The file's OPEN button types the statement; the rest of the transcript is typed.
      await tab.page.click('#files li[data-file="school.txt"] button');
      await waitReady(tab.page);
      await checkTyped(tab, 'doc_tour_reopen', 1);
      const again = await download(
          tab, () => tab.page.click('#files li[data-file="school.txt"] button:nth-of-type(2)'),
          'school.txt');
      assert.deepEqual(again, saved);
    } finally {
      await tab.context.close();
    }
  });

  test('OPEN of a file picked from the computer', async () => {
    const tab = await openPage();
    try {
      const picker = await tab.page.$('#pick');
      await picker.uploadFile(path.join(transcripts, 'doc_tour_reopen.files/school.txt'));
      await waitReady(tab.page);
      await checkTyped(tab, 'doc_tour_reopen', 1);
    } finally {
      await tab.context.close();
    }
  });

  test('OPEN of a file dropped on the page', async () => {
    const tab = await openPage();
    try {
      const text = fs.readFileSync(path.join(transcripts, 'doc_tour_reopen.files/school.txt'), 'utf8');
      await tab.page.evaluate((content) => {
        const data = new DataTransfer();
        data.items.add(new File([content], 'school.txt', {type: 'text/plain'}));
        for (const type of ['dragenter', 'dragover', 'drop']) {
          document.body.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true}));
        }
      }, text);
      await waitReady(tab.page);
      await checkTyped(tab, 'doc_tour_reopen', 1);
    } finally {
      await tab.context.close();
    }
  });

  test('the examples load from the menu', async () => {
    const tab = await openPage();
    try {
      const {page} = tab;
      await page.select('#examples', 'library');
      await page.click('#open-example');
      await waitReady(page);
      const names = await page.$$eval('#catalog .relation-name', (b) => b.map((e) => e.textContent));
      assert.ok(names.includes('Books') && names.includes('Loans'), names.join(' '));
      assert.deepEqual(await page.$$eval('#files .file-name', (e) => e.map((n) => n.textContent)),
                       ['library.txt']);
      // The transcript opens the file from examples/, the menu from the page's files.
      await checkTyped(tab, 'example_library', 1,
                       (input) => input.replace('OPEN examples/library ;', 'OPEN library ;'));
    } finally {
      await tab.context.close();
    }
  });
});

describe('opened from file://', () => {
  test('the page runs from its folder, the engine still in a worker', async () => {
    const tab = await openPage(`file://${site}/index.html?exact`);
    try {
      assert.equal(await tab.page.evaluate(() => dbmsPage.offline()), true);
      await checkTyped(tab, 'cond_trace');
    } finally {
      await tab.context.close();
    }
  });
});

describe('the README pictures', () => {
  test('the first load', {skip: !process.env.DBMS_WEB_SCREENSHOTS}, async () => {
    const tab = await openPage(`${origin}/`);
    try {
      await new Promise((resolve) => setTimeout(resolve, 300));
      await tab.page.screenshot({path: path.join(process.env.DBMS_WEB_SCREENSHOTS, 'web-first-load.png')});
    } finally {
      await tab.context.close();
    }
  });

  test('a hint, shown apart from the program\'s bytes', {skip: !process.env.DBMS_WEB_SCREENSHOTS}, async () => {
    const tab = await openPage(`${origin}/`);
    try {
      await openExample(tab.page, 'school');
      await waitReady(tab.page);
      await typeLine(tab.page, 'show Pupils ;');
      await new Promise((resolve) => setTimeout(resolve, 300));
      await tab.page.screenshot({path: path.join(process.env.DBMS_WEB_SCREENSHOTS, 'web-hint.png')});
    } finally {
      await tab.context.close();
    }
  });

  test('a screenshot of the page at work', {skip: !process.env.DBMS_WEB_SCREENSHOT}, async () => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      await page.select('#examples', 'school');
      await page.click('#open-example');
      await waitReady(page);
      await typeLine(page, 'SHOW Juniors ;');
      await typeLine(page, 'Seniors2 <- select ( year > "2" ) Pupils ;');
      await page.click('#catalog li[data-relation="Choices"] .relation-name');
      await page.waitForSelector('#table-view[open]');
      await page.screenshot({path: process.env.DBMS_WEB_SCREENSHOT});
    } finally {
      await tab.context.close();
    }
  });
});


// ---------------------------------------------------------------------------------------------
// The page a class lives in: nothing lost, files shared between tabs, the prompt in view, a
// start for beginners, the keyboard, phones, and what a teacher hosts, links and collects.

const catalogNames = (page) => page.$$eval('#catalog .relation-name', (b) => b.map((e) => e.textContent));
const fileNames = (page) => page.$$eval('#files .file-name', (e) => e.map((n) => n.textContent));
const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
const EXAMPLES = path.join(root, 'examples');

async function paste(page, text) {
  await page.$eval('#line', (e, t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    e.focus();
    e.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
  }, text);
  await waitReady(page);
}

async function openExample(page, name) {
  await page.select('#examples', name);
  await page.click('#open-example');
}

// A download whose name the page makes up: the first new file in the folder.
async function downloadNew(tab, click) {
  const before = new Set(fs.readdirSync(tab.downloads));
  await click();
  const deadline = Date.now() + 20000;
  for (;;) {
    const added = fs.readdirSync(tab.downloads).filter((n) => !before.has(n) && !n.endsWith('.crdownload'));
    if (added.length > 0) {
      return {name: added[0], bytes: fs.readFileSync(path.join(tab.downloads, added[0]))};
    }
    assert.ok(Date.now() < deadline, 'nothing was downloaded');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Whether the element is inside the console's visible area.
const inView = (page, selector) => page.evaluate((sel) => {
  const box = document.getElementById('console').getBoundingClientRect();
  const r = document.querySelector(sel).getBoundingClientRect();
  return r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && r.height > 0;
}, selector);

describe('nothing lost', () => {
  test('keep going by default: a slip is undone, the run and its catalog go on', async () => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      assert.equal(await page.$eval('#exact', (e) => e.checked), false);
      assert.equal(await page.$eval('#status', (e) => e.textContent), 'ready (keep going)');
      await typeLine(page, 'CREATE TABLE Pets ( id INTEGER ) ;');
      await typeLine(page, 'show Pets ;');
      assert.equal(await endedText(page), null);
      assert.deepEqual(await catalogNames(page), ['Food', 'MoarFood', 'Pets']);
      assert.equal(await focused(page), 'line');
      // EXIT after a forgiven statement ends with status 0, as a guided run at the terminal
      // does, and the page says what was forgiven.
      await page.type('#line', 'EXIT ;');
      await page.keyboard.press('Enter');
      await endAnyway(page);
      assert.equal(await endedText(page), 'EXIT ended the run (exit status 0). 1 statement was ' +
                   'forgiven along the way: it would have ended the run in the exact face, and ' +
                   'was undone instead.');
    } finally {
      await tab.context.close();
    }
  });

  test('the guided face shows the engine\'s hints apart from its bytes; the exact face has none', async () => {
    const hint = 'hint: `show` is no keyword here: statement keywords are upper case; write SHOW.';
    for (const [url, guided] of [[`${origin}/`, true], [`${origin}/?exact`, false]]) {
      const tab = await openPage(url);
      try {
        const {page} = tab;
        const start = (await screenText(page)).length;
        await typeLine(page, 'show Food ;');
        const hints = await page.$$eval('#out .page-note.hint', (e) => e.map((n) => n.textContent));
        const screen = (await screenText(page)).slice(start);
        const output = Buffer.from(await page.evaluate(() => dbmsPage.output())).toString('utf8');
        if (guided) {
          assert.deepEqual(hints, [hint]);
          // The forgiven slip in the page's words; the transcript keeps the engine's.
          assert.equal(screen, 'show Food ;\nNot a valid command or query.\nThe exact face ' +
                       `would have ended the run here; the statement was undone.\n${PROMPT}`);
          assert.ok(output.endsWith('Not a valid command or query.\nWithout --keep-going the run ' +
                                    `would have ended here; the statement was undone.\n${PROMPT}`));
          // After the statement's output, before the prompt; never in the transcript.
          assert.ok((await page.$eval('#out', (e) => e.textContent)).endsWith(`${hint}${PROMPT}`));
          assert.ok(!output.includes('hint:'));
        } else {
          assert.deepEqual(hints, []);
          assert.match(await endedText(page), /ended the run with exit status 1/);
        }
      } finally {
        await tab.context.close();
      }
    }
  });

  test('the guided face fits its tables to the console, and prints records once it is narrower', async () => {
    const tab = await openPage(`${origin}/`, {viewport: {width: 1280, height: 800}});
    try {
      const {page} = tab;
      const columns = await page.evaluate(() => {
        const box = document.getElementById('screen');
        const probe = document.createElement('span');
        probe.className = 'measure';
        probe.textContent = '0'.repeat(100);
        box.appendChild(probe);
        const each = probe.getBoundingClientRect().width / 100;
        probe.remove();
        const style = getComputedStyle(box);
        return Math.floor((box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)) / each);
      });
      await typeLine(page, 'CREATE TABLE W ( name VARCHAR(20) , city VARCHAR(40) ) PRIMARY KEY ( name ) ;');
      await typeLine(page, 'INSERT INTO W VALUES FROM ( "李明" , "東京🏯" ) ;');
      await typeLine(page, 'INSERT INTO W VALUES FROM ( "Rex" , "Oslo" ) ;');
      let start = (await screenText(page)).length;
      await typeLine(page, 'SHOW W ;');
      const table = (await screenText(page)).slice(start).split('\n');
      // Wide characters take two columns: the rules stand in line with the cells.
      const rows = table.filter((l) => l.startsWith('|'));
      assert.deepEqual(rows.map((l) => l.trimEnd()),
                       ['| name VARCHAR(20) KEY | city VARCHAR(40) |',
                        '| 李明                 | 東京🏯           |',
                        '| Rex                  | Oslo             |']);
      const width = table.find((l) => l.startsWith('+')).length;
      assert.ok(width <= columns, `${width} > ${columns}`);
      // A console narrower than the table: each tuple a record, after the resize.
      await page.setViewport({width: 330, height: 800});
      await new Promise((resolve) => setTimeout(resolve, 300));
      start = (await screenText(page)).length;
      await typeLine(page, 'SHOW W ;');
      const records = (await screenText(page)).slice(start);
      assert.match(records, /\nW\n-\[ RECORD 1 \]-*\+-*\nname VARCHAR\(20\) KEY \| 李明\ncity VARCHAR\(40\)     \| 東京🏯\n/);
      assert.match(records, /\(2 tuples\)\n/);
      // The records open as a table too.
      const shown = await page.$$eval('#shown button', (b) => b.map((e) => e.textContent));
      assert.deepEqual(shown.slice(-2), ['W', 'W']);
    } finally {
      await tab.context.close();
    }
  });

  test('each hint of a paste follows its own statement, with the line it came from', async () => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      const lines = ['show Food ;', 'SHOW Food ;', 'SHOW Fod ;', 'x <- Food ;', 'show MoarFood ;'];
      await paste(page, `${lines.join('\n')}\n`);
      // Each hint, and the typed line that stands before it in the console.
      const placed = await page.$$eval('#out .page-note.hint', (notes) => notes.map((n) => {
        let at = n.previousSibling;
        while (at && !(at.classList && at.classList.contains('typed'))) {
          at = at.previousSibling || at.parentNode.previousSibling?.lastChild;
        }
        return {after: at ? at.textContent.trim() : null, hint: n.textContent.slice(0, 40)};
      }));
      assert.deepEqual(placed.map((p) => p.after),
                       ['show Food ;', 'SHOW Fod ;', 'x <- Food ;', 'show MoarFood ;']);
      for (const {hint} of placed) {
        assert.match(hint, /^hint: /);
      }
    } finally {
      await tab.context.close();
    }
  });

  test('a run that ends keeps the line and its focus; only the labelled button starts another', async () => {
    const tab = await openPage();
    try {
      const {page} = tab;
      await typeLine(page, 'show Pets ;');
      assert.match(await endedText(page), /ended the run with exit status 1/);
      assert.equal(await focused(page), 'line');
      const screen = await screenText(page);
      // Typing on, a space and Enter included, runs nothing and starts nothing.
      await page.keyboard.type(' SHOW Food ;');
      await page.keyboard.press('Enter');
      assert.equal(await screenText(page), screen);
      assert.equal(await page.$eval('#line', (e) => e.value), ' SHOW Food ;');
      assert.match(await page.$eval('#hint', (e) => e.textContent), /This run has ended/);
      await page.click('#restart');
      await waitReady(page);
      assert.equal(await endedText(page), null);
      assert.equal(await page.$eval('#line', (e) => e.value), ' SHOW Food ;', 'the line is kept');
    } finally {
      await tab.context.close();
    }
  });

  test('New run and reload ask while relations no SAVE holds exist; a reload brings the session back', async () => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      // Nothing unsaved yet: New run asks nothing.
      await page.click('#new-run');
      await waitReady(page);
      assert.equal(await page.$('#ask[open]'), null);
      await typeLine(page, 'CREATE TABLE Pets ( id INTEGER ) ;');
      await typeLine(page, 'INSERT INTO Pets VALUES FROM ( 7 ) ;');
      await page.click('#new-run');
      assert.match(await page.$eval('#ask-text', (e) => e.textContent), /no SAVE holds/);
      await answer(page, 'cancel');
      assert.deepEqual(await catalogNames(page), ['Food', 'MoarFood', 'Pets'], 'the run is kept');
      const before = await screenText(page);
      // The browser asks before the reload (beforeunload); accepted, the reload types the
      // session again, and the catalog comes back.
      const asked = [];
      page.on('dialog', (dialog) => {
        asked.push(dialog.type());
        dialog.accept();
      });
      await page.reload();
      await waitReady(page);
      assert.deepEqual(asked, ['beforeunload']);
      assert.equal(await screenText(page), before, 'the same console, rebuilt');
      assert.match(await page.$eval('#out .page-note.page', (e) => e.textContent),
                   /reloaded: your session is back, its 2 lines typed again/);
      assert.equal(await page.$eval('#catalog li[data-relation="Pets"] .count', (e) => e.textContent),
                   '1 tuple');
      // SAVE holds it all: then nothing is asked.
      await typeLine(page, 'SAVE pets ;');
      await page.click('#new-run');
      await waitReady(page);
      assert.equal(await page.$('#ask[open]'), null);
      // An emptied session stays empty after a reload.
      await page.reload();
      await waitReady(page);
      assert.equal(await page.$('#out .page-note.page'), null);
      assert.deepEqual(await catalogNames(page), ['Food', 'MoarFood']);
      // "Start empty instead" after a restore.
      await typeLine(page, 'CREATE TABLE T ( a INTEGER ) ;');
      await page.reload();
      await waitReady(page);
      await page.click('#start-empty');
      await answer(page, 'new');
      await waitReady(page);
      assert.deepEqual(await catalogNames(page), ['Food', 'MoarFood']);
    } finally {
      await tab.context.close();
    }
  });
});

// Pastes `total` lines, a CREATE and INSERTs, and clicks Stop as soon as it shows.
async function pasteAndStop(page, total) {
  const lines = ['CREATE TABLE N ( n INTEGER ) ;'];
  for (let i = 1; i < total; i++) {
    lines.push(`INSERT INTO N VALUES FROM ( ${i} ) ;`);
  }
  await page.evaluate((t) => {
    window.pasted = t;
  }, `${lines.join('\n')}\n`);
  await page.$eval('#line', (e) => {
    const data = new DataTransfer();
    data.setData('text/plain', window.pasted);
    e.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
  });
  await page.evaluate(() => new Promise((resolve) => {
    const stop = document.getElementById('stop');
    new MutationObserver((changes, observer) => {
      if (!stop.hidden) {
        observer.disconnect();
        stop.click();
        resolve();
      }
    }).observe(stop, {attributes: true});
  }));
}

describe('stopped', () => {
  test('Stop counts the lines after the statement that was working, not that one', async () => {
    const tab = await openPage();
    try {
      const {page} = tab;
      const total = 400000;
      await pasteAndStop(page, total);
      const text = await endedText(page);
      const ran = await page.evaluate(() => dbmsPage.linesRun());
      const dropped = Number((/ (\d+) lines? typed after it did not run\.$/.exec(text) || [0, 0])[1]);
      assert.match(text, /^You stopped this run while a statement was working\./);
      assert.equal(ran + 1 + dropped, total, `${ran} ran, one stopped, ${dropped} not run: ${text}`);
      assert.equal(await focused(page), 'line');
    } finally {
      await tab.context.close();
    }
  });

  test('a stopped run, its engine gone with its worker, hands in the lines that ran', async () => {
    const tab = await openPage();
    try {
      const {page} = tab;
      await pasteAndStop(page, 400000);
      const ran = await page.evaluate(() => dbmsPage.linesRun());
      await page.click('#hand-in');
      await page.waitForSelector('#ask[open]', {timeout: 60000});
      assert.equal(await page.$eval('#ask-text', (e) => e.textContent),
                   `One file holds the ${ran} lines that replay this run to its catalog as the run ` +
                   'ended: the lines that ran, with the lines of each file an OPEN read written in ' +
                   'its place.');
      const {bytes} = await downloadNew(tab, () => page.click('#ask button[data-choice="hand-in"]'));
      const lines = ['CREATE TABLE N ( n INTEGER ) ;'];
      for (let i = 1; i < ran; i++) {
        lines.push(`INSERT INTO N VALUES FROM ( ${i} ) ;`);
      }
      assert.ok(bytes.equals(Buffer.from(`${lines.join('\n')}\n`)), `${ran} lines ran`);
    } finally {
      await tab.context.close();
    }
  });
});

// What the student sees, what the page keeps and what a reload gives back are one: a file is
// replaced only when the student says so, a reload replays what the run saw, and the run ends
// only when asked to while it holds relations no SAVE holds.
describe('one truth: seen, kept, reloaded', () => {
  // The bytes of a file of the page, by its Download button (clicked where it is: the list
  // is drawn anew as the worker's answers come).
  const fileBytes = (tab, name) => download(
      tab, () => tab.page.$eval(`#files li[data-file="${name}"] button:nth-of-type(2)`, (b) => b.click()),
      name);
  // What a reload must give back: the console, the exact output, the catalog and the files.
  const seen = async (page) => ({
    screen: await screenText(page),
    output: await page.evaluate(() => dbmsPage.output()),
    catalog: await page.$$eval('#catalog li', (e) => e.map((li) => li.textContent)),
    files: await fileNames(page),
  });
  const reloadAccepting = async (page) => {
    const accept = (dialog) => dialog.accept();
    page.on('dialog', accept);
    await page.reload();
    await waitReady(page);
    page.off('dialog', accept);
  };

  test('a link or an example opened again asks before replacing a file the student changed, and not for the same bytes', async () => {
    const lab = Buffer.from('CREATE TABLE Lab ( a INTEGER ) PRIMARY KEY ( a ) ;\n' +
                            'INSERT INTO Lab VALUES FROM ( 1 ) ;\n');
    const other = serve(site, {extra: {'/lab1.txt': lab}});
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    const at = `http://127.0.0.1:${other.address().port}`;
    const school = fs.readFileSync(path.join(EXAMPLES, 'school.txt'));
    const ways = [
      {what: '?open=', url: `${at}/?open=lab1`, file: 'lab1.txt', bytes: lab, relation: 'Lab',
       change: 'INSERT INTO Lab VALUES FROM ( 2 ) ;', open: async () => {}},
      {what: '#db=', url: `${at}/#name=lab1&db=${lab.toString('base64url')}`, file: 'lab1.txt',
       bytes: lab, relation: 'Lab', change: 'INSERT INTO Lab VALUES FROM ( 2 ) ;',
       open: async () => {}},
      {what: 'the examples menu', url: `${at}/`, file: 'school.txt', bytes: school,
       relation: 'Pupils', change: 'INSERT INTO Pupils VALUES FROM ( 99 , "Zed" , 1 ) ;',
       open: (page) => openExample(page, 'school')},
    ];
    try {
      for (const way of ways) {
        const context = await browser.createBrowserContext();
        try {
          const opens = async () => {
            const tab = await openPage(way.url, {context});
            await way.open(tab.page);
            return {tab, asked: await readyOrAsked(tab.page)};
          };
          const opened = async (page) => (await catalogNames(page)).includes(way.relation);
          // The first time: no file of that name yet, nothing asked.
          let {tab, asked} = await opens();
          assert.equal(asked, null, way.what);
          await waitReady(tab.page);
          assert.ok(await opened(tab.page), way.what);
          // The student's own work, saved over the file.
          await typeLine(tab.page, way.change);
          await typeLine(tab.page, `SAVE ${way.file.slice(0, -4)} ;`);
          const own = await fileBytes(tab, way.file);
          assert.notDeepEqual(own, way.bytes);
          await tab.page.close();
          // Opened again: asked; Cancel keeps the student's file and opens nothing.
          ({tab, asked} = await opens());
          assert.equal(asked, `The page's files already hold a ${way.file} that differs from ` +
                       'this one. Replace it?', way.what);
          await answer(tab.page, 'cancel');
          await waitReady(tab.page);
          assert.ok(!await opened(tab.page), way.what);
          assert.doesNotMatch(await screenText(tab.page), /OPEN /);
          assert.deepEqual(await fileBytes(tab, way.file), own, way.what);
          await tab.page.close();
          // Replace it: the file is the one opened, and OPEN reads it.
          ({tab, asked} = await opens());
          assert.notEqual(asked, null, way.what);
          await answer(tab.page, 'replace');
          await waitReady(tab.page);
          assert.ok(await opened(tab.page), way.what);
          assert.deepEqual(await fileBytes(tab, way.file), way.bytes, way.what);
          await tab.page.close();
          // The same bytes once more: nothing to ask.
          ({tab, asked} = await opens());
          assert.equal(asked, null, way.what);
          await waitReady(tab.page);
          assert.ok(await opened(tab.page), way.what);
          assert.deepEqual(tab.errors, []);
        } finally {
          await context.close();
        }
      }
    } finally {
      other.close();
    }
  });

  test('a reload replays the bytes each OPEN read, whatever became of the file, and keeps the files as they are', async () => {
    // A byte that is not UTF-8: the replay must read the very bytes.
    const lab = Buffer.concat([Buffer.from('CREATE TABLE Lab ( a INTEGER , s VARCHAR(8) ) PRIMARY KEY ( a ) ;\n' +
                                           'INSERT INTO Lab VALUES FROM ( 1 , "caf'),
                               Buffer.from([0xe9]), Buffer.from('" ) ;\n')]);
    const picked = path.join(scratch, 'lab.txt');
    fs.writeFileSync(picked, lab);
    const pick = async (tab) => {
      await (await tab.page.$('#pick')).uploadFile(picked);
      await waitReady(tab.page);
    };
    const saveOver = ['INSERT INTO Lab VALUES FROM ( 2 , "b" ) ;', 'SAVE lab ;'];
    // Another tab of the same browser (not through openPage, which would take this tab's
    // downloads elsewhere) saves lab.txt: the relations of a fresh run.
    const saveInAnotherTab = async (tab) => {
      const second = await tab.context.newPage();
      await second.goto(`${origin}/`);
      await typeLine(second, 'SAVE lab ;');
      await second.close();
    };
    const cases = [
      {what: 'saved over by the run', first: pick, lines: saveOver, then: async () => {}},
      {what: 'saved over, then deleted', first: pick, lines: saveOver, then: async (tab) => {
        await tab.page.click('#files li[data-file="lab.txt"] button:last-of-type');
        await answer(tab.page, 'delete');
        await tab.page.waitForFunction(() => !document.querySelector('#files li[data-file="lab.txt"]'), {polling: 50});
      }},
      {what: 'saved over in another tab', first: pick, lines: ['SHOW Lab ;'], then: async (tab) => {
        const size = () => document.querySelector('#files li[data-file="lab.txt"] .file-name').title;
        const was = await tab.page.evaluate(size);
        await saveInAnotherTab(tab);
        // This tab hears of it.
        await tab.page.waitForFunction(
            (w) => document.querySelector('#files li[data-file="lab.txt"] .file-name').title !== w,
            {polling: 50}, was);
      }},
      {what: 'missing, then saved in another tab', first: (tab) => typeLine(tab.page, 'OPEN lab ;'),
       lines: ['SHOW Food ;'], then: async (tab) => {
        await saveInAnotherTab(tab);
        await tab.page.waitForFunction(() => document.querySelector('#files li[data-file="lab.txt"]'), {polling: 50});
      }},
    ];
    for (const c of cases) {
      const tab = await openPage(`${origin}/`);
      try {
        await c.first(tab);
        for (const line of c.lines) {
          await typeLine(tab.page, line);
        }
        await c.then(tab);
        const kept = await fileNames(tab.page);
        const keptBytes = kept.includes('lab.txt') ? await fileBytes(tab, 'lab.txt') : null;
        const before = await seen(tab.page);
        await reloadAccepting(tab.page);
        assert.match(await tab.page.$eval('#out .page-note.page', (e) => e.textContent),
                     /reloaded: your session is back/, c.what);
        assert.deepEqual(await seen(tab.page), before, `${c.what}: the run as it was`);
        // The replay wrote nothing over the files as the page keeps them.
        assert.deepEqual(kept.includes('lab.txt') ? await fileBytes(tab, 'lab.txt') : null, keptBytes, c.what);
        assert.equal(await tab.page.$('#notices .saved'), null, `${c.what}: no SAVE wrote anything`);
        // And a second reload, from the session the first one kept, is the same again.
        await reloadAccepting(tab.page);
        assert.deepEqual(await seen(tab.page), before, `${c.what}: reloaded twice`);
        assert.deepEqual(tab.errors, []);
      } finally {
        await tab.context.close();
      }
    }
  });

  test('EXIT and Ctrl-D ask while relations no SAVE holds exist; an ended run reloads ended', async () => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      await typeLine(page, 'CREATE TABLE P ( a INTEGER ) ;');
      const output = await page.evaluate(() => dbmsPage.output());
      // Cancelled, EXIT does not run: the run and the catalog go on, the line holds it again.
      await page.type('#line', 'EXIT ;');
      await page.keyboard.press('Enter');
      assert.equal(await readyOrAsked(page), 'This run holds 1 relation that no SAVE holds (P): ' +
                   'EXIT ; ends the run without it. (SAVE NAME ; keeps it in a file first.)');
      await answer(page, 'cancel');
      await waitReady(page);
      assert.equal(await endedText(page), null);
      assert.equal(await page.$eval('#line', (e) => e.value), 'EXIT ;');
      assert.match(await page.$eval('#hint', (e) => e.textContent), /^EXIT did not run: the run goes on/);
      assert.deepEqual(await page.evaluate(() => dbmsPage.output()), output);
      await page.$eval('#line', (e) => {
        e.value = '';
      });
      // Ctrl-D (the browser's bookmark key) likewise.
      await pressCtrlD(page);
      assert.match(await readyOrAsked(page), /no SAVE holds \(P\): The end of input \(Ctrl-D\) ends the run without it\./);
      await answer(page, 'cancel');
      await waitReady(page);
      assert.equal(await endedText(page), null);
      // An EXIT inside a paste is asked about once the lines before it have run; cancelled,
      // the lines after it run.
      await page.$eval('#line', (e) => {
        const data = new DataTransfer();
        data.setData('text/plain', 'INSERT INTO P VALUES FROM ( 1 ) ;\nEXIT ;\nSHOW P ;\n');
        e.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
      });
      assert.match(await readyOrAsked(page), /EXIT ; ends the run/);
      await answer(page, 'cancel');
      await waitReady(page);
      assert.equal(await endedText(page), null);
      assert.equal(await page.$eval('#catalog li[data-relation="P"] .count', (e) => e.textContent), '1 tuple');
      const screen = await screenText(page);
      assert.ok(screen.includes(`${PROMPT}INSERT INTO P VALUES FROM ( 1 ) ;\n`), screen);
      assert.ok(screen.includes(`${PROMPT}SHOW P ;\n`), screen);
      assert.doesNotMatch(screen, /EXIT ;/);
      // A cancelled EXIT is no part of the session: a reload brings the run back going on.
      await reloadAccepting(page);
      assert.equal(await endedText(page), null);
      assert.equal(await screenText(page), screen);
      await page.$eval('#line', (e) => {
        e.value = '';
      });
      // Everything saved: EXIT asks nothing.
      await typeLine(page, 'SAVE p ;');
      await page.type('#line', 'EXIT ;');
      await page.keyboard.press('Enter');
      assert.equal(await readyOrAsked(page), null);
      assert.equal(await endedText(page), 'EXIT ended the run (exit status 0).');
      // The reload of an ended run asks nothing, shows it ended as it was, and offers only the
      // way every ended run has to a new one.
      const ended = await seen(page);
      const asked = [];
      const record = (dialog) => {
        asked.push(dialog.type());
        dialog.accept();
      };
      page.on('dialog', record);
      await page.reload();
      await waitReady(page);
      page.off('dialog', record);
      assert.deepEqual(asked, []);
      assert.deepEqual(await seen(page), ended);
      assert.equal(await endedText(page), 'EXIT ended the run (exit status 0).');
      assert.match(await page.$eval('#out .page-note.page', (e) => e.textContent),
                   /^The page was reloaded: this run had ended, and its \d+ lines were typed again to show it as it ended\./);
      assert.equal(await page.$('#start-empty'), null);
      await page.click('#restart');
      await waitReady(page);
      // Ctrl-D confirmed ends the run, and a reload shows it ended.
      await typeLine(page, 'CREATE TABLE Q ( a INTEGER ) ;');
      await pressCtrlD(page);
      assert.match(await endAnyway(page), /The end of input \(Ctrl-D\) ends the run/);
      assert.match(await endedText(page), /^The input ended, which ends the run \(exit status 0\)/);
      const text = await endedText(page);
      await page.reload();
      await waitReady(page);
      assert.equal(await endedText(page), text);
      assert.deepEqual(await catalogNames(page), []);
      assert.deepEqual(tab.errors, []);
    } finally {
      await tab.context.close();
    }
  });

  test('a name holds one relation in the guided page, and SAVE keeps it so; the exact face keeps every one', async () => {
    for (const {url, relations, q1} of [
      {url: `${origin}/`, relations: ['Food', 'MoarFood', 'q1'], q1: [/^Dinner /]},
      {url: `${origin}/?exact`, relations: ['Food', 'MoarFood', 'q1', 'q1'], q1: [/^Lunch /, /^Dinner /]},
    ]) {
      const tab = await openPage(url);
      try {
        const {page} = tab;
        await typeLine(page, 'q1 <- project ( Lunch ) Food ;');
        await typeLine(page, 'q1 <- project ( Dinner ) Food ;');
        const shown = async () => ({
          names: await catalogNames(page),
          q1: await page.$$eval('#catalog li[data-relation="q1"] .attributes', (e) => e.map((n) => n.textContent)),
          catalog: await page.$$eval('#catalog li', (e) => e.map((li) => li.textContent)),
        });
        const before = await shown();
        assert.deepEqual(before.names, relations, url);
        assert.equal(before.q1.length, q1.length, url);
        before.q1.forEach((text, i) => assert.match(text, q1[i], url));
        // SAVE holds it all: a new run asks nothing, and OPEN gives the catalog back.
        await typeLine(page, 'SAVE meals ;');
        await page.click('#new-run');
        await waitReady(page);
        assert.equal(await page.$('#ask[open]'), null, url);
        assert.deepEqual(await catalogNames(page), ['Food', 'MoarFood'], url);
        await typeLine(page, 'OPEN meals ;');
        assert.deepEqual((await shown()).catalog, before.catalog, url);
        assert.deepEqual(tab.errors, []);
      } finally {
        await tab.context.close();
      }
    }
  });

  test('only what a SAVE held counts as saved: a paste or a reload with changes after its SAVE still asks', async () => {
    const asked = 'This run holds 1 relation that no SAVE holds (Y): ';
    const cases = [
      {what: 'changes after the SAVE', lines: ['X <- project ( Lunch ) Food ;', 'SAVE a ;',
                                              'Y <- project ( Dinner ) Food ;'],
       newRun: `${asked}a new run starts without it. (SAVE NAME ; keeps it in a file first.)`,
       exit: `${asked}EXIT ; ends the run without it. (SAVE NAME ; keeps it in a file first.)`},
      {what: 'the SAVE last', lines: ['X <- project ( Lunch ) Food ;', 'Y <- project ( Dinner ) Food ;',
                                      'SAVE a ;'],
       newRun: null, exit: null},
    ];
    for (const c of cases) {
      const tab = await openPage(`${origin}/`);
      try {
        const {page} = tab;
        const pasteLines = () => paste(page, `${c.lines.join('\n')}\n`);
        await pasteLines();
        // A reload replays the paste in one batch, its SAVE and what followed it included.
        const dialogs = [];
        const record = (dialog) => {
          dialogs.push(dialog.type());
          dialog.accept();
        };
        page.on('dialog', record);
        await page.reload();
        await waitReady(page);
        page.off('dialog', record);
        assert.deepEqual(dialogs, c.newRun ? ['beforeunload'] : [], c.what);
        assert.deepEqual(await catalogNames(page), ['Food', 'MoarFood', 'X', 'Y'], c.what);
        await page.click('#new-run');
        assert.equal(await readyOrAsked(page), c.newRun, c.what);
        if (c.newRun) {
          await answer(page, 'cancel');
        } else {
          await waitReady(page);
          await pasteLines();
        }
        await page.type('#line', 'EXIT ;');
        await page.keyboard.press('Enter');
        assert.equal(await readyOrAsked(page), c.exit, c.what);
        if (c.exit) {
          await answer(page, 'end');
          await waitReady(page);
        }
        assert.equal(await endedText(page), 'EXIT ended the run (exit status 0).', c.what);
        assert.deepEqual(tab.errors, []);
      } finally {
        await tab.context.close();
      }
    }
  });

  test('a reload after Stop shows the run stopped, as far as it ran, and runs nothing more', async () => {
    const tab = await openPage();
    try {
      const {page} = tab;
      await pasteAndStop(page, 400000);
      const text = await endedText(page);
      assert.match(text, /^You stopped this run/);
      const ran = await page.evaluate(() => dbmsPage.linesRun());
      const screen = await screenText(page);
      await page.reload();
      await waitReady(page);
      assert.equal(await endedText(page), text);
      assert.equal(await page.evaluate(() => dbmsPage.linesRun()), ran);
      assert.equal(await screenText(page), screen);
      assert.match(await page.$eval('#out .page-note.page', (e) => e.textContent), /this run had ended/);
    } finally {
      await tab.context.close();
    }
  });
});

describe('files shared between tabs', () => {
  test('each tab keeps the files of the others, sees their changes at once, and can forget them all', async () => {
    const first = await openPage(`${origin}/`);
    const second = await openPage(`${origin}/`, {context: first.context});
    try {
      await typeLine(first.page, 'SAVE alpha ;');
      await typeLine(second.page, 'SAVE beta ;');
      const both = ['alpha.txt', 'beta.txt'];
      await first.page.waitForFunction(() => document.querySelectorAll('#files .file-name').length === 2, {polling: 50});
      assert.deepEqual(await fileNames(first.page), both);
      assert.deepEqual(await fileNames(second.page), both);
      const third = await openPage(`${origin}/`, {context: first.context});
      assert.deepEqual(await fileNames(third.page), both, 'a new tab lists both');
      await third.page.close();
      // The second tab OPENs what the first saved.
      await typeLine(second.page, 'OPEN alpha ;');
      assert.doesNotMatch(await screenText(second.page), /not found|cannot/i);
      // A delete in one tab is seen in the other.
      await first.page.bringToFront();
      await first.page.click('#files li[data-file="alpha.txt"] button:last-of-type');
      await answer(first.page, 'delete');
      await second.page.waitForFunction(() => document.querySelectorAll('#files .file-name').length === 1, {polling: 50});
      assert.deepEqual(await fileNames(second.page), ['beta.txt']);
      // A name the page cannot keep: a hint says so.
      await typeLine(first.page, 'SAVE /w ;');
      await typeLine(first.page, 'SAVE ../w2 ;');
      const hints = await first.page.$$eval('#out .page-note.hint', (e) => e.map((n) => n.textContent));
      assert.equal(hints.length, 2);
      assert.match(hints[0], /^hint: the page keeps only files named plainly: \/w\.txt/);
      assert.match(hints[1], /\.\.\/w2\.txt/);
      assert.deepEqual(await fileNames(first.page), ['beta.txt']);
      // Forget my files: gone in both tabs, and after a reload.
      await first.page.click('#forget-files');
      await answer(first.page, 'forget');
      await second.page.waitForFunction(() => document.querySelectorAll('#files .file-name').length === 0, {polling: 50});
      await first.page.reload();
      await waitReady(first.page);
      assert.deepEqual(await fileNames(first.page), []);
      assert.equal(await first.page.$('#out .page-note.page'), null, 'and no session comes back');
    } finally {
      await first.context.close();
    }
  });
});

describe('the prompt in view', () => {
  for (const [width, height] of [[1280, 800], [1366, 768], [1920, 1080]]) {
    test(`at ${width}x${height}, after displays, a product and a long paste`, async () => {
      const tab = await openPage(`${origin}/`, {viewport: {width, height}});
      try {
        const {page} = tab;
        const settle = () => new Promise((resolve) => setTimeout(resolve, 150));
        await settle();
        assert.ok(await inView(page, '#line'), 'on first load');
        await typeLine(page, 'SHOW Food ;');
        await settle();
        assert.ok(await inView(page, '#line'), 'after SHOW Food ;');
        await typeLine(page, 'SHOW ( Food * MoarFood ) ;');
        await settle();
        assert.ok(await inView(page, '#line'), 'after a product');
        const lines = ['CREATE TABLE N ( n INTEGER ) ;'];
        for (let i = 0; i < 1000; i++) {
          lines.push(`INSERT INTO N VALUES FROM ( ${i} ) ;`);
        }
        await paste(page, `${lines.join('\n')}\n`);
        await settle();
        assert.ok(await inView(page, '#line'), 'after a 1,000-line paste');
        // Tab's candidates are drawn where they are seen.
        await page.type('#line', 'S');
        for (let i = 0; i < 2; i++) {
          const answered = await page.evaluate(() => dbmsPage.completions());
          await page.keyboard.press('Tab');
          await page.waitForFunction((n) => dbmsPage.completions() > n, {}, answered);
        }
        await settle();
        assert.equal(await page.$eval('#hint', (e) => e.textContent), 'SAVE  SHOW');
        assert.ok(await inView(page, '#hint'), 'the candidates');
        // Scrolled up on purpose: the view stays, a button leads back.
        const box = await page.$eval('#console', (e) => {
          const r = e.getBoundingClientRect();
          return {x: r.x + r.width / 2, y: r.y + r.height / 2};
        });
        await page.mouse.move(box.x, box.y);
        await page.mouse.wheel({deltaY: -400});
        await page.waitForSelector('#jump:not([hidden])');
        const top = await page.$eval('#console', (e) => e.scrollTop);
        await page.click('#steps .step');
        await waitReady(page);
        await settle();
        assert.equal(await page.$eval('#console', (e) => e.scrollTop), top, 'the view stays');
        await page.click('#jump');
        await settle();
        assert.ok(await inView(page, '#line'));
        assert.equal(await focused(page), 'line');
        assert.equal(await page.$eval('#jump', (e) => e.hidden), true);
      } finally {
        await tab.context.close();
      }
    });
  }
});

describe('a start for beginners', () => {
  test('the two rules in the line, five first steps a click runs, the language offline', async () => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      const placeholder = await page.$eval('#line', (e) => e.placeholder);
      assert.match(placeholder, /a blank around every token/);
      assert.match(placeholder, /KEYWORDS in capitals/);
      const steps = await page.$$('#steps .step');
      assert.equal(steps.length, 5);
      for (const step of steps) {
        await step.click();
        await waitReady(page);
      }
      const screen = await screenText(page);
      assert.doesNotMatch(screen, /ERROR|Not a valid/);
      assert.deepEqual(await catalogNames(page), ['Food', 'MoarFood', 'Pets', 'Rex']);
      assert.deepEqual(await fileNames(page), ['pets.txt']);
      assert.match(screen, /SHOW Pets ;\n[^]*\| Rex +\|/);
      // The language reference, a page of its own, linked from the header, offline.
      assert.equal(await page.$eval('#language-link', (a) => a.getAttribute('href')), 'language.html');
      const doc = await tab.context.newPage();
      await doc.goto(`${origin}/language.html`);
      const found = await doc.evaluate(() => ({
        title: document.querySelector('h1').textContent,
        headings: [...document.querySelectorAll('h2')].map((h) => h.textContent),
        broken: [...document.querySelectorAll('a[href^="#"]')]
            .map((a) => a.getAttribute('href').slice(1)).filter((id) => !document.getElementById(id)),
        tables: document.querySelectorAll('table').length,
        code: document.querySelectorAll('pre code').length,
      }));
      assert.equal(found.title, 'The dbms language');
      assert.ok(found.headings.includes('CREATE TABLE') && found.headings.includes('Every message'));
      assert.deepEqual(found.broken, [], 'every link inside it leads somewhere');
      assert.ok(found.tables > 3 && found.code > 10);
      await doc.close();
    } finally {
      await tab.context.close();
    }
  });

  test('an example opens showing the statements it replays, and asks before opening twice', async () => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      await openExample(page, 'school');
      await waitReady(page);
      const replayed = await page.$eval('#out .page-note.replayed', (e) => e.textContent);
      assert.match(replayed, /^OPEN school ; ran the \d+ statements of school\.txt:\n  /);
      assert.ok(replayed.includes('  CREATE TABLE Pupils'), replayed);
      const pupils = () => page.$eval('#catalog li[data-relation="Pupils"] .count', (e) => e.textContent);
      const count = await pupils();
      // The page's school.txt holds the example's bytes: not asked about again.
      await openExample(page, 'school');
      await page.waitForSelector('#ask[open]');
      assert.match(await page.$eval('#ask-text', (e) => e.textContent),
                   /already holds .*Pupils.*opening it again/);
      await answer(page, 'cancel');
      assert.equal(await pupils(), count);
      assert.equal((await catalogNames(page)).filter((n) => n === 'Pupils').length, 1);
      await openExample(page, 'school');
      await answer(page, 'new');
      // The run holds only what school.txt gives back: a new run loses nothing, and asks
      // nothing more.
      await waitReady(page);
      assert.equal(await page.$('#ask[open]'), null);
      assert.equal(await pupils(), count, 'a new run holds the example once');
      assert.equal((await screenText(page)).match(/OPEN school ;/g).length, 1);
    } finally {
      await tab.context.close();
    }
  });
});

describe('keyboard and screen readers', () => {
  test('Tab leaves the line, every control in order, examples never by an arrow alone', async () => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      // From the first control on, Tab walks the header, then the line, then the panel.
      await page.focus('#examples');
      const order = [];
      for (let i = 0; i < 16; i++) {
        await page.keyboard.press('Tab');
        order.push(await page.evaluate(() => document.activeElement.id || document.activeElement.className));
      }
      assert.deepEqual(order, ['open-example', 'open-file', 'exact', 'new-run', 'show-transcript',
                               'hand-in', 'language-link', 'line', 'step', 'step', 'step', 'step',
                               'step', 'relation-name', 'relation-name', 'download-catalog']);
      // An empty line: Tab moves on. After Escape too.
      await page.focus('#line');
      await page.keyboard.press('Tab');
      assert.notEqual(await focused(page), 'line');
      await page.focus('#line');
      await page.keyboard.type('SH');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Tab');
      assert.notEqual(await focused(page), 'line');
      assert.equal(await page.$eval('#line', (e) => e.value), 'SH');
      // Shift+Tab leaves backwards.
      await page.focus('#line');
      await page.keyboard.down('Shift');
      await page.keyboard.press('Tab');
      await page.keyboard.up('Shift');
      assert.equal(await focused(page), 'language-link');
      // The examples: an arrow key only chooses; Enter opens.
      await page.$eval('#line', (e) => { e.value = ''; });
      await page.focus('#examples');
      await page.keyboard.press('ArrowDown');
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(await page.evaluate(() => dbmsPage.idle()), true);
      assert.doesNotMatch(await screenText(page), /OPEN/);
      assert.notEqual(await page.$eval('#examples', (e) => e.value), '');
      await page.keyboard.press('Enter');
      await waitReady(page);
      assert.match(await screenText(page), /OPEN library ;/);
      // Each statement's output, in short, in a live region.
      await typeLine(page, 'SHOW Food ;');
      const live = await page.$eval('#announce', (e) => ({live: e.getAttribute('aria-live'), text: e.textContent}));
      assert.equal(live.live, 'polite');
      // The relation and its tuples, not the echo of the statement.
      assert.match(live.text, /^Food: \d+ tuples?$/);
      // A failure: its message, that it was undone, and the hint.
      for (const [line, said] of [
        ['show Food ;', /^Not a valid command or query\.; the statement was undone\. hint: `show` is no keyword/],
        ['CREATE TABLE Q ( a INTEGER ) ;', /^done$/],
        ['INSERT INTO Q VALUES FROM ( "x" ) ;', /^Incorrect type matching\. Tried to insert string\./],
      ]) {
        await typeLine(page, line);
        const text = await page.$eval('#announce', (e) => e.textContent);
        assert.match(text, said, line);
        assert.doesNotMatch(text, /Passing|Command:/);
      }
    } finally {
      await tab.context.close();
    }
  });
});

describe('accessibility', () => {
  // Each state of the page that a person meets, and how to reach it.
  const states = [
    {what: 'the first load', url: '/', reach: async () => {}},
    {what: 'after a SHOW, in the guided face', url: '/',
     reach: (page) => typeLine(page, 'SHOW Food ;')},
    {what: 'after a SHOW, in the exact face', url: '/?exact',
     reach: (page) => typeLine(page, 'SHOW Food ;')},
    {what: 'the transcript open', url: '/', reach: async (page) => {
      await typeLine(page, 'SHOW Food ;');
      await page.click('#show-transcript');
      await page.waitForSelector('#transcript-view[open]');
    }},
    {what: 'a relation open as a table', url: '/', reach: async (page) => {
      await page.click('#catalog button');
      await page.waitForSelector('#table-view[open]');
    }},
    {what: 'the language reference', url: '/language.html', reach: async () => {}},
  ];
  for (const {what, url, reach} of states) {
    test(`no serious or critical fault: ${what}`, async () => {
      const reference = url.includes('language.html');
      const tab = await openPage(`${origin}/${reference ? '?exact' : url.slice(1)}`);
      try {
        if (reference) {
          await tab.page.goto(`${origin}${url}`);
        }
        await reach(tab.page);
        assert.deepEqual(await accessibilityFaults(tab.page), []);
      } finally {
        await tab.context.close();
      }
    });
  }

  test('the reference\'s way back returns to the shell that opened it, with its run', async () => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      await typeLine(page, 'CREATE TABLE Kept ( a INTEGER ) ;');
      const opened = new Promise((resolve) => tab.context.once('targetcreated', (t) => resolve(t.page())));
      await page.click('#language-link');
      const reference = await opened;
      await reference.waitForSelector('#back');
      const pages = async () => (await tab.context.pages()).filter((p) => !p.isClosed());
      assert.equal((await pages()).length, 2);
      const closed = new Promise((resolve) => reference.once('close', resolve));
      await reference.click('#back');
      await closed;
      // No second shell: the one tab left is the shell, its run as it was.
      const left = await pages();
      assert.equal(left.length, 1);
      assert.match(await screenText(left[0]), /CREATE TABLE Kept/);
      // Opened on its own, the link opens the shell.
      const alone = await tab.context.newPage();
      await alone.goto(`${origin}/language.html`);
      assert.equal(await alone.$eval('#back', (a) => a.getAttribute('href')), 'index.html');
      // The page's own note about the terminal's options stands at the top, in the main landmark.
      assert.match(await alone.$eval('main .in-page', (e) => e.textContent), /--dump/);
    } finally {
      await tab.context.close();
    }
  });
});

describe('a phone', () => {
  test('below 700 px the console stands above the panel, the header on one line, rules whole', async () => {
    const tab = await openPage(`${origin}/`, {viewport: {width: 390, height: 844, isMobile: true, hasTouch: true}});
    try {
      const {page} = tab;
      const layout = await page.evaluate(() => {
        const rect = (sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return {top: r.top, bottom: r.bottom, width: r.width, height: r.height};
        };
        return {
          header: rect('body > header').height,
          console: rect('#console'),
          aside: rect('aside'),
          whiteSpace: getComputedStyle(document.getElementById('screen')).whiteSpace,
          width: window.innerWidth,
        };
      });
      assert.ok(layout.header < 50, `header ${layout.header} px`);
      assert.ok(layout.console.bottom <= layout.aside.top + 1,
                `the console above the panel: ${JSON.stringify(layout)}`);
      assert.ok(layout.console.width > layout.width - 2, 'the console as wide as the screen');
      assert.ok(layout.console.height > 400, `console ${layout.console.height} px`);
      assert.equal(layout.whiteSpace, 'pre', 'lines unwrapped: rules stay whole');
      if (process.env.DBMS_WEB_SCREENSHOTS) {
        await new Promise((resolve) => setTimeout(resolve, 300));
        await page.screenshot({path: path.join(process.env.DBMS_WEB_SCREENSHOTS, 'web-phone.png')});
      }
    } finally {
      await tab.context.close();
    }
  });
});

describe('for teachers', () => {
  test('make web leaves only the page\'s files in its folder', () => {
    assert.deepEqual(fs.readdirSync(site).sort(), [
      'complete.js', 'dbms-offline.js', 'dbms-web.js', 'dbms-web.wasm', 'examples.js', 'index.html',
      'language.html', 'language.js', 'page.js', 'session.js', 'showtable.js', 'style.css', 'worker.js']);
  });

  for (const [what, wasm] of [['sends the .wasm with another type', 'application/octet-stream'],
                              ['has no .wasm', null]]) {
    test(`a server that ${what}: the page still runs`, async () => {
      const other = serve(site, {wasm});
      await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
      const tab = await openPage(`http://127.0.0.1:${other.address().port}/?exact`);
      try {
        assert.equal(await tab.page.evaluate(() => dbmsPage.offline()), wasm === null,
                     'the bundled engine only when the .wasm cannot be had');
        await checkTyped(tab, 'cond_trace');
      } finally {
        await tab.context.close();
        other.close();
      }
    });
  }

  test('links open a starting database: ?open=FILE beside the page, #db=... in the link', async () => {
    const school = fs.readFileSync(path.join(EXAMPLES, 'school.txt'));
    const other = serve(site, {extra: {'/course.txt': school}});
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    const at = `http://127.0.0.1:${other.address().port}`;
    try {
      let tab = await openPage(`${at}/?open=course`);
      await tab.page.waitForFunction(() => document.querySelector('#catalog li[data-relation="Pupils"]'));
      await waitReady(tab.page);
      assert.match(await screenText(tab.page), /OPEN course ;/);
      await tab.context.close();
      tab = await openPage(`${at}/?open=../secret`);
      assert.match(await tab.page.$eval('#notices', (e) => e.textContent), /opens only a file beside it/);
      await tab.context.close();
      tab = await openPage(`${at}/?open=missing`);
      await tab.page.waitForFunction(() => /could not fetch/.test(document.getElementById('notices').textContent));
      await tab.context.close();
      const carried = school.toString('base64url');
      tab = await openPage(`${at}/#name=lesson1&db=${carried}`);
      await tab.page.waitForFunction(() => document.querySelector('#catalog li[data-relation="Pupils"]'));
      await waitReady(tab.page);
      assert.match(await screenText(tab.page), /OPEN lesson1 ;/);
      assert.deepEqual(await fileNames(tab.page), ['lesson1.txt']);
      await tab.context.close();
      tab = await openPage(`${at}/#db=${'A'.repeat(100004)}`);
      assert.match(await tab.page.$eval('#notices', (e) => e.textContent),
                   /carries a database of 100,004 characters; the page opens links of up to 100,000/);
      assert.deepEqual(await catalogNames(tab.page), ['Food', 'MoarFood']);
      await tab.context.close();
    } finally {
      other.close();
    }
  });

  test('a hand-in, page -> download -> dbms-grade', async (t) => {
    const grade = process.env.DBMS_GRADE || path.join(root, 'build/dbms-grade');
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      await openExample(page, 'school');
      await waitReady(page);
      await typeLine(page, 'SHOW Juniors ;');
      await typeLine(page, 'show Seniors ;');  // a slip, forgiven
      await typeLine(page, 'Both <- Juniors + Seniors ;');
      await typeLine(page, 'SHOW Both ;');
      // A SAVE over the opened file: the hand-in keeps the file as OPEN read it.
      await typeLine(page, 'SAVE school ;');
      await page.click('#hand-in');
      await page.waitForSelector('#ask[open]');
      await page.type('#ask-input', 'Ada Lovelace');
      const {name, bytes} = await downloadNew(tab, () => page.click('#ask button[data-choice="hand-in"]'));
      assert.match(name, /^handin-\d{4}-\d\d-\d\d-\d{6}-Ada_Lovelace\.in$/);
      const lines = bytes.toString('utf8').split('\n');
      assert.ok(!lines.includes('OPEN school ;') && lines.includes('CREATE TABLE Pupils ( id INTEGER , name VARCHAR(12) , year INTEGER ) PRIMARY KEY ( id ) ;'));
      assert.ok(lines.includes('SHOW Juniors ;') && !lines.includes('show Seniors ;'));
      if (!process.env.DBMS_GRADE && !fs.existsSync(grade)) {
        t.diagnostic(`no ${grade}: the hand-in is not graded (make build makes it)`);
        return;
      }
      // The teacher's reference: a folder with its session beside the file it opens.
      const work = fs.mkdtempSync(path.join(scratch, 'grade-'));
      fs.mkdirSync(path.join(work, 'reference'));
      fs.copyFileSync(path.join(EXAMPLES, 'school.txt'), path.join(work, 'reference/school.txt'));
      fs.writeFileSync(path.join(work, 'reference/session.in'),
                       'OPEN school ;\nSHOW Juniors ;\nBoth <- Juniors + Seniors ;\nSHOW Both ;\n');
      fs.writeFileSync(path.join(work, name), bytes);
      for (const mode of [['--shows'], ['--catalog', 'Both,Pupils']]) {
        const result = spawnSync(grade, [...mode, '-q', '--dbms', path.join(path.dirname(grade), 'dbms'),
                                         'reference', name], {cwd: work, encoding: 'utf8'});
        assert.equal(result.status, 0, `${mode}: ${result.stdout}${result.stderr}`);
        // ok, with every question's credit (score N/N).
        assert.match(result.stdout,
                     new RegExp(`${name.replace(/\./g, '\\.')}\\s+ok\\s+(\\d+)/\\1\\s`));
      }
    } finally {
      await tab.context.close();
    }
  });

  test('the hand-in of a guided run replays at the terminal to the catalog the page holds', async (t) => {
    const grade = process.env.DBMS_GRADE || path.join(root, 'build/dbms-grade');
    const dbms = path.join(path.dirname(grade), 'dbms');
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      await openExample(page, 'school');
      await waitReady(page);
      for (const line of [
        'q1 <- project ( name ) Pupils ;',
        'show q1 ;',  // a slip, forgiven
        'q1 <- select ( year > "2" ) Pupils ;',  // assigned again
        'q1 <- project ( name ) q1 ;',  // again, reading itself
        'CREATE TABLE q1 ( a INTEGER ) ;',  // refused: q1 holds a relation
        'INSERT INTO Pupils VALUES FROM ( 4 , "Dan" , 3 ) ;',
        'Seniors <- select ( year > "2" ) Pupils ;',  // a relation of the file, replaced
        'q2 <- Pupils - Seniors ;',
        'SHOW q1 ;',
        'SAVE school ;',
        'q2 <- Seniors + Juniors ;',
        'SHOW q2 ;',
      ]) {
        await typeLine(page, line);
      }
      const catalog = await download(tab, () => page.click('#download-catalog'), 'catalog.jsonl');
      await page.click('#hand-in');
      await page.waitForSelector('#ask[open]');
      assert.match(await page.$eval('#ask-text', (e) => e.textContent),
                   /, and each name assigned again written as SAVE writes it\. The statement that “keep going” forgave is left out: it changed nothing\.$/);
      const {bytes} = await downloadNew(tab, () => page.click('#ask button[data-choice="hand-in"]'));
      assert.ok(!/^\s*OPEN /m.test(bytes.toString('utf8')), 'each OPEN is written in');
      if (!fs.existsSync(dbms)) {
        t.diagnostic(`no ${dbms}: the hand-in is not replayed (make build makes it)`);
        return;
      }
      // The terminal's program, exact face, in a folder holding no file: the same catalog.
      const work = fs.mkdtempSync(path.join(scratch, 'replay-'));
      const replayed = spawnSync(dbms, ['--dump', 'dump.jsonl'], {cwd: work, input: bytes});
      assert.equal(replayed.status, 0, replayed.stdout.toString());
      assert.equal(fs.readFileSync(path.join(work, 'dump.jsonl'), 'utf8'), catalog.toString('utf8'));
      // Graded alike by the exact rules and by the guided ones, against a reference of the same
      // lines.
      fs.writeFileSync(path.join(work, 'reference.in'), bytes);
      fs.writeFileSync(path.join(work, 'handin.in'), bytes);
      for (const forgive of [[], ['--forgive']]) {
        const result = spawnSync(grade, ['--catalog', 'q1,q2,Seniors,Pupils', ...forgive, '-q', '--dbms', dbms,
                                         '--', 'reference.in', 'handin.in'], {cwd: work, encoding: 'utf8'});
        assert.equal(result.status, 0, `${forgive}: ${result.stdout}${result.stderr}`);
        assert.match(result.stdout, /^handin\.in\s+ok\s+4\/4\s/m, `${forgive}`);
      }
    } finally {
      await tab.context.close();
    }
  });
});

// A benchmark, not a timed test: the page's longest task and the whole time of a paste of
// 100,000 lines, reported as a diagnostic (the README's table quotes it).
describe('benchmark', () => {
  test('a paste of 100,000 lines', async (t) => {
    const tab = await openPage(`${origin}/`);
    try {
      const {page} = tab;
      await page.evaluate(() => {
        window.longTasks = [];
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) {
            window.longTasks.push(entry.duration);
          }
        }).observe({type: 'longtask'});
      });
      const lines = ['CREATE TABLE Big ( n INTEGER , s VARCHAR(12) ) ;'];
      for (let i = 0; i < 99999; i++) {
        lines.push(`INSERT INTO Big VALUES FROM ( ${i} , "row${i}" ) ;`);
      }
      // The text reaches the page first, in a task of the test's own.
      await page.evaluate((t) => {
        window.pasted = t;
      }, `${lines.join('\n')}\n`);
      await new Promise((resolve) => setTimeout(resolve, 500));
      await page.evaluate(() => {
        window.longTasks = [];
      });
      const started = await page.evaluate(() => performance.now());
      await page.$eval('#line', (e) => {
        const data = new DataTransfer();
        data.setData('text/plain', window.pasted);
        e.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
      });
      await page.waitForFunction(() => dbmsPage.idle() && !document.getElementById('line').disabled,
                                 {timeout: 60000, polling: 20});
      const ended = await page.evaluate(() => performance.now());
      const tasks = await page.evaluate(() => window.longTasks);
      assert.equal(await page.$eval('#catalog li[data-relation="Big"] .count', (e) => e.textContent),
                   '99999 tuples');
      t.diagnostic(`paste of 100,000 lines: ${Math.round(ended - started)} ms, longest task ` +
                   `${Math.round(Math.max(0, ...tasks))} ms, ${tasks.length} tasks over 50 ms`);
    } finally {
      await tab.context.close();
    }
  });
});
