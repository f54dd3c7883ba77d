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
import puppeteer from 'puppeteer-core';
import {expectedOutput, expectedStatus} from './compare.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const site = path.resolve(process.env.DBMS_WEB_SITE || path.join(root, 'build-web'));
const transcripts = path.join(root, 'tests/transcripts');
const PROMPT = 'Enter DBMS Commands: ';

let server;
let origin;
let browser;
let scratch;
const requests = [];

// A static server of the built page, on the loopback address only.
function serve(directory) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                 '.wasm': 'application/wasm', '.png': 'image/png'};
  return http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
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
      {timeout: 20000});
}

// Answers the page's question (its own dialog) with the button `choice`.
async function answer(page, choice) {
  await page.waitForSelector('#ask[open]');
  await page.click(`#ask button[data-choice="${choice}"]`);
  await page.waitForSelector('#ask:not([open])');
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
    await typeLine(tab.page, line);
  }
  if (await endedText(tab.page) === null) {
    // Ctrl-D on an empty line: the end of input.
    await tab.page.keyboard.down('Control');
    await tab.page.keyboard.press('d');
    await tab.page.keyboard.up('Control');
    await waitReady(tab.page);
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
      const start = readCase('shell_end_of_input').output.toString('utf8');
      await page.click('#exact');
      await waitReady(page);
      assert.equal(await page.$eval('#status', (e) => e.textContent), 'ready (keep going)',
                   'a run with nothing typed starts again with the switch');
      await typeLine(page, 'CREATE TABLE T ( a INTEGER ) ;');
      await typeLine(page, 'show T ;');
      await typeLine(page, 'INSERT INTO T VALUES FROM ( "x" ) ;');
      await typeLine(page, 'SHOW T ;');
      const create = '\nPassing the following arguments to dbEngine: \nCommand: CREATE\n';
      const note = 'Without --keep-going the run would have ended here; the statement was undone.\n';
      assert.equal((await screenText(page)).slice(start.length),
                   `CREATE TABLE T ( a INTEGER ) ;\n${create}${PROMPT}` +
                   `show T ;\nNot a valid command or query.\n${note}${PROMPT}` +
                   'INSERT INTO T VALUES FROM ( "x" ) ;\n\nPassing the following arguments to ' +
                   'dbEngine: \nCommand: INSERT\nIncorrect type matching. Tried to insert string.\n' +
                   `The values should be: INTEGER\n${note}${PROMPT}` +
                   'SHOW T ;\n\nPassing the following arguments to dbEngine: \nCommand: SHOW\n' +
                   '--------------------------\nT\n-------------\na\nINTEGER\n\n-------------\n' +
                   `--------------------------\n${PROMPT}`);
      await page.keyboard.down('Control');
      await page.keyboard.press('d');
      await page.keyboard.up('Control');
      await waitReady(page);
      assert.equal(await endedText(page), 'The input ended, which ends the run (exit status 1: ' +
                                          '2 statements would have ended it without “keep going”).');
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
      // The reload typed the session again; the test starts empty instead.
      await tab.page.click('#start-empty');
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
    const tab = await openPage(`file://${site}/index.html`);
    try {
      assert.equal(await tab.page.evaluate(() => dbmsPage.offline()), true);
      await checkTyped(tab, 'cond_trace');
    } finally {
      await tab.context.close();
    }
  });
});

describe('the README picture', () => {
  test('a screenshot of the page at work', {skip: !process.env.DBMS_WEB_SCREENSHOT}, async () => {
    const tab = await openPage();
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
