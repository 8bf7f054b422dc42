// The log files and statistics folders in Chromium: the list shows the log the engine writes
// today and refuses to delete it while another log goes, a log is shown as it is read (a
// subject that is markup stays text), and the statistics chart is drawn from the counters the
// table shows after 50 messages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startConsole, seedDefaultConfig, product, rowAction } from './harness.mjs';

const views = () => startConsole({
  program: process.env.BRENFOLD_VIEWS_FIXTURE,
  live: [[product, 'Installation type', 'dword', 1], [product + '\\Settings', 'Log mail processed', 'dword', 3]],
  prepare: seedDefaultConfig,
});

// A subject that would run script if the page took it for markup.
const hostile = `<img src="x" onerror="document.title='pwned'">`;

function runMail(c, files, out) {
  execFileSync(process.env.CORVANE_RUN, ['--batch', out, '--from', 'a@example.com', '--to', 'x@example.org', ...files],
    { env: c.env, stdio: ['ignore', 'ignore', 'pipe'] });
}

function dayName(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `ds${two(date.getFullYear() % 100)}${two(date.getMonth() + 1)}${two(date.getDate())}.log`;
}

function dayText(date) {
  const days = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
  const months = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
    'October', 'November', 'December'];
  return `${days[date.getDay()]} ${String(date.getDate()).padStart(2, '0')} of ${months[date.getMonth()]} ${date.getFullYear()}`;
}

async function openFolder(page, name) {
  await page.locator('#tree .node', { hasText: 'Events and logging' }).click();
  await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'Events and logging' }).waitFor();
  await page.keyboard.press('ArrowRight');
  await page.locator('#tree .node', { hasText: name }).click();
  await page.locator('#tree [aria-selected="true"] > .node', { hasText: name }).waitFor();
}

test("the log list shows today's log, refuses to delete it and deletes an older one", async () => {
  const c = await views();
  try {
    const { page } = c;
    const folder = path.join(c.root, 'var/log/drelm');
    const today = new Date();
    const old = new Date(today.getTime() - 3 * 86400000);
    assert.ok(fs.existsSync(path.join(folder, dayName(today))), 'the engine wrote today\'s log');
    fs.writeFileSync(path.join(folder, dayName(old)), 'an older day\n');

    await openFolder(page, 'Log files');
    const todayRow = page.locator('#result tbody tr', { hasText: dayText(today) });
    await rowAction(page, dayText(today), 'Delete');
    const box = page.locator('[role=alertdialog][data-kind=box]');
    await box.filter({ hasText: 'cannot be deleted' }).waitFor();
    await box.locator('footer button').first().click();
    await box.waitFor({ state: 'detached' });
    assert.ok(fs.existsSync(path.join(folder, dayName(today))), 'today\'s log is still there');

    // Shown as it is read, mail's own text as text: the engine logged the subject of a message.
    const mail = path.join(c.root, 'hostile.eml');
    fs.writeFileSync(mail, `From: a@example.com\r\nTo: x@example.org\r\nSubject: ${hostile}\r\n\r\nHello\r\n`);
    runMail(c, [mail], fs.mkdtempSync(path.join(c.root, 'out-')));
    await todayRow.dblclick();
    const shown = page.locator('.notice pre.stream');
    await shown.filter({ hasText: '# Drelm Disclaimer Version' }).filter({ hasText: `subject:${hostile}` }).waitFor();
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.notEqual(await page.title(), 'pwned');

    const oldRow = page.locator('#result tbody tr', { hasText: dayText(old) });
    await rowAction(page, dayText(old), 'Delete');
    await box.filter({ hasText: 'Are you sure you want to delete' }).waitFor();
    await box.locator('footer button', { hasText: 'Yes' }).click();
    await oldRow.waitFor({ state: 'detached' });
    assert.ok(!fs.existsSync(path.join(folder, dayName(old))));
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});

test('the statistics chart is drawn from the counters after 50 messages', async () => {
  const c = await views();
  try {
    const { page } = c;
    const mail = fs.mkdtempSync(path.join(c.root, 'mail-'));
    const out = fs.mkdtempSync(path.join(c.root, 'out-'));
    const files = [];
    for (let i = 0; i < 50; ++i) {
      const file = path.join(mail, `m${i}.eml`);
      fs.writeFileSync(file, `From: a@example.com\r\nTo: x@example.org\r\nSubject: message ${i}\r\n\r\nHello ${i}\r\n`);
      files.push(file);
    }
    runMail(c, files, out);

    await openFolder(page, 'Statistics');
    const total = page.locator('#result tbody tr', { hasText: 'Total mail processed' });
    await total.waitFor();
    await page.click('#action-menu');
    await page.locator('#menu [role=menuitem]', { hasText: 'Refresh' }).click();
    // The seeding message (from nobody, so without a disclaimer) and the 50.
    await total.filter({ has: page.locator('td', { hasText: /^51$/ }) }).waitFor();

    // The server keeps only its latest picture: one drawn again (by a refresh) answers 404 at the
    // old address until the page shows the new one, so the picture is read as the page shows it.
    await page.waitForFunction(() => {
      const img = document.querySelector('#result figure.result-figure img');
      return img !== null && img.complete && img.naturalWidth > 0;
    });
    const cells = await page.locator('#result tbody tr').evaluateAll((rows) =>
      Object.fromEntries(rows.map((r) => [r.cells[0].textContent.trim(), r.cells[1].textContent.trim()])));
    const bars = await (await page.waitForFunction(async () => {
      const img = document.querySelector('#result figure.result-figure img');
      const answer = img && await fetch(img.src);
      if (!answer || !answer.ok) return null;
      const svg = new DOMParser().parseFromString(await answer.text(), 'image/svg+xml');
      return [...svg.querySelectorAll('rect.bar')].map((r) => [r.dataset.row, r.dataset.value, Number(r.getAttribute('width'))]);
    })).jsonValue();
    assert.deepEqual(bars.map(([row]) => row), ['Internal mail processed', 'External mail processed',
      'Internal disclaimers', 'External disclaimers', 'Failed disclaimers', 'Exempt sender', 'Exempt mailer',
      'Exempt recipient']);
    for (const [row, value] of bars) assert.equal(value, cells[row], `the bar of ${row} shows the table's figure`);
    assert.equal(Number(cells['Internal mail processed']) + Number(cells['External mail processed']), 51);
    assert.equal(cells['Total disclaimers'], '50');
    const widest = Math.max(...bars.map(([, , width]) => width));
    for (const [row, value, width] of bars) {
      if (Number(value) === Math.max(...bars.map(([, v]) => Number(v)))) assert.equal(width, widest, row);
      if (Number(value) === 0) assert.equal(width, 0, row);
    }

    // A further message drawn by a refresh gets a new address; the one the page was given before
    // still answers (a page that read the view just before a redraw asks for it then).
    const before = await page.locator('#result figure.result-figure img').getAttribute('src');
    runMail(c, [files[0]], fs.mkdtempSync(path.join(c.root, 'out-')));
    await page.click('#action-menu');
    await page.locator('#menu [role=menuitem]', { hasText: 'Refresh' }).click();
    await total.filter({ has: page.locator('td', { hasText: /^52$/ }) }).waitFor();
    await page.waitForFunction((old) => {
      const img = document.querySelector('#result figure.result-figure img');
      return img !== null && img.getAttribute('src') !== old;
    }, before);
    assert.equal(await page.evaluate(async (old) => (await fetch(old)).status, before), 200);
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});
