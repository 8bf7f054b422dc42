// The page's file dialogs in Chromium: three files chosen, saves with and without the
// filter's extension (also in a folder with a dot in its name), a folder chosen, and nothing
// reachable outside the program's folders; a save over an existing file asks first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const { chromium } = require(process.env.PLAYWRIGHT_CORE);

let root, fixture, browser, page;

function firstLine(child) {
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    child.on('exit', (code) => reject(new Error('the fixture ended with ' + code)));
  });
}

before(async () => {
  root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'file-dialog-')));
  fs.mkdirSync(path.join(root, 'site.d'));
  for (const name of ['one.bin', 'two.bin', 'notes.txt', 'site.d/old.bin']) fs.writeFileSync(path.join(root, name), name);
  fixture = spawn(process.env.FILE_DIALOG_FIXTURE, [root], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await firstLine(fixture);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  page = await (await browser.newContext()).newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await browser?.close();
  fixture?.kill('SIGTERM');
  fs.rmSync(root, { recursive: true, force: true });
});

async function open(button) {
  await page.click(button);
  await page.waitForSelector('[data-fd="dialog"] [data-fd="list"] tbody tr');
}

async function result() {
  const handle = await page.waitForFunction(() => document.getElementById('result').textContent);
  return JSON.parse(await handle.jsonValue());
}

test('three files chosen with Ctrl give three full paths', async () => {
  await open('#open-many');
  const rows = await page.$$eval('[data-fd="list"] tbody tr', (r) => r.map((x) => x.dataset.name));
  assert.deepEqual(rows, ['site.d', 'notes.txt', 'one.bin', 'two.bin'], 'folders first, then files by name');
  await page.click('tr[data-name="notes.txt"]');
  await page.click('tr[data-name="one.bin"]', { modifiers: ['Control'] });
  await page.click('tr[data-name="two.bin"]', { modifiers: ['Control'] });
  await page.click('[data-fd="ok"]');
  assert.deepEqual((await result()).paths, ['notes.txt', 'one.bin', 'two.bin'].map((n) => path.join(root, n)));
});

test('the filter shows only its files', async () => {
  await open('#open-one');
  const rows = await page.$$eval('[data-fd="list"] tbody tr', (r) => r.map((x) => x.dataset.name));
  assert.deepEqual(rows, ['site.d', 'one.bin', 'two.bin']);
  await page.click('[data-fd="cancel"]');
  assert.equal(await page.textContent('#result'), 'cancelled');
});

for (const [name, typed, folder, saved] of [
  ['without the extension gets it', 'export', '', 'export.bin'],
  ['with the extension keeps it once', 'again.bin', '', 'again.bin'],
  ['in a folder with a dot gets the extension', 'inner', 'site.d', 'site.d/inner.bin'],
]) {
  test(`a save ${name}`, async () => {
    await open('#save');
    assert.equal(await page.inputValue('[data-fd="name"]'), 'Drelm Disclaimer');
    if (folder) {
      await page.dblclick(`tr[data-name="${folder}"]`);
      await page.waitForSelector('tr[data-name="old.bin"]');
    }
    await page.fill('[data-fd="name"]', typed);
    await page.press('[data-fd="name"]', 'Enter');
    const file = path.join(root, saved);
    assert.deepEqual((await result()).paths, [file]);
    assert.equal(fs.readFileSync(file, 'utf8'), 'saved\n');
  });
}

test('a save over an existing file asks first: No keeps the file, Yes replaces it', async () => {
  await open('#save');
  await page.fill('[data-fd="name"]', 'one');
  await page.press('[data-fd="name"]', 'Enter');
  await page.waitForSelector('[data-fd="replace"]');
  assert.equal(await page.textContent('[data-fd="replace"] p'), 'one.bin already exists.\nDo you want to replace it?');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-fd="replace"]', { state: 'detached' });
  assert.ok(await page.isVisible('[data-fd="dialog"]'), 'No goes back to the dialog');
  assert.equal(fs.readFileSync(path.join(root, 'one.bin'), 'utf8'), 'one.bin');
  await page.press('[data-fd="name"]', 'Enter');
  await page.click('[data-fd="replace-no"]');
  assert.equal(await page.textContent('#result'), '', 'nothing was answered');
  await page.click('[data-fd="ok"]');
  await page.click('[data-fd="replace-yes"]');
  assert.deepEqual((await result()).paths, [path.join(root, 'one.bin')]);
  assert.equal(fs.readFileSync(path.join(root, 'one.bin'), 'utf8'), 'saved\n');
});

test('choose folder answers the folder shown when Select is pressed', async () => {
  await open('#choose-folder');
  const rows = await page.$$eval('[data-fd="list"] tbody tr', (r) => r.map((x) => x.dataset.name));
  assert.deepEqual(rows, ['site.d'], 'files are not shown');
  await page.dblclick('tr[data-name="site.d"]');
  await page.waitForFunction(() => document.querySelector('[data-fd="folder"]').textContent.endsWith('/site.d'));
  assert.equal(await page.isDisabled('[data-fd="up"]'), false);
  await page.click('[data-fd="ok"]');
  assert.deepEqual((await result()).paths, [path.join(root, 'site.d')]);
});

test('nothing outside the program\'s folders is listed or chosen', async () => {
  const outside = await page.evaluate(async (folder) => {
    const list = await fetch('/api/files?' + new URLSearchParams({ folder }), { credentials: 'same-origin' });
    const answer = await fetch('/api/answer', {
      method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ request: { mode: 'open' }, answer: { folder: folder + '/site.d/..', names: ['../../etc/passwd'] } }),
    });
    const escape = await fetch('/api/files?' + new URLSearchParams({ folder: folder + '/..' }), { credentials: 'same-origin' });
    return [list.status, await answer.json(), escape.status];
  }, root);
  assert.equal(outside[0], 200);
  assert.ok(outside[1].error, 'a name with separators is refused');
  assert.equal(outside[2], 404, 'the parent of the root is not listed');
});
