// The editor's Save As File and Open File through the page's file dialog over the editor's
// folders: the filter's extension added once, the file read back (in the first tab), a path
// outside refused, and the saved file offered again under Recent File.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startEditor, menu } from './harness.mjs';

test('a disclaimer saved to a file and opened again through the file dialog', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Legal', 'Top text', '', 'Bottom text']], args: ['/d0'] });
  try {
    const { page } = editor;
    const folder = fs.realpathSync(path.join(editor.root, 'var/lib/drelm/disclaimers'));
    // No file saved yet: the recent-file item is there, greyed.
    await page.locator('#menubar > button', { hasText: 'File' }).click();
    assert.equal(await page.isDisabled('.menu button[data-id="57616"]'), true);
    assert.equal(await page.textContent('.menu button[data-id="57616"]'), 'Recent File');
    await page.keyboard.press('Escape');
    await menu(page, 'File', 32801);
    await page.waitForFunction(() => document.querySelector('[data-fd=folder]')?.textContent);
    assert.equal(await page.textContent('[data-fd=folder]'), folder);
    assert.equal(await page.inputValue('[data-fd=name]'), 'Legal.htm');
    await page.fill('[data-fd=name]', 'legal');
    await page.press('[data-fd=name]', 'Enter');
    const file = path.join(folder, 'legal.htm');
    await page.waitForFunction(() => !document.querySelector('[data-fd=dialog]'));
    // The file may be written after the dialog closes: waited for, the bound far above what a
    // loaded machine takes (it only ends a wait for a file that never comes).
    for (const end = Date.now() + 60000; !fs.existsSync(file) && Date.now() < end;) await new Promise((r) => setTimeout(r, 50));
    assert.match(fs.readFileSync(file, 'utf8'), /Top text/);

    // A page that names a path outside the folders gets a refusal, and nothing is written.
    await menu(page, 'File', 32801);
    await page.waitForSelector('[data-fd=dialog]');
    const outside = path.join(editor.root, 'outside.htm');
    await page.evaluate(async (file) => {
      const state = await (await fetch('/api/state', { credentials: 'same-origin' })).json();
      await fetch(`/api/modal/${state.modal.id}`, {
        method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ button: 'ok', path: file }),
      });
    }, outside);
    await page.locator('[role=dialog]', { hasText: 'cannot use that file' }).waitFor();
    await page.evaluate(() => document.querySelector('[data-fd=cancel]')?.click());
    await page.locator('[role=dialog] [data-answer=ok]').click();
    assert.equal(fs.existsSync(outside), false);

    // Open from the Source tab: the opened file shows in the first tab.
    await page.keyboard.press('Control+R');
    await menu(page, 'File', 57601);
    await page.waitForSelector('[data-fd=list] tr[data-name="legal.htm"]');
    await page.dblclick('[data-fd=list] tr[data-name="legal.htm"]');
    await page.waitForFunction(() => Editor.state.doc && Editor.state.doc.title === 'legal.htm');
    await page.waitForFunction(() => document.getElementById('status-mode').textContent === 'HTML EDIT');
    assert.equal(await page.getAttribute('#tabs button:first-child', 'aria-selected'), 'true');

    // The saved file is offered in the File menu, and opens from there (after the question
    // about the changes, answered No).
    await page.keyboard.press('Control+R');
    await page.locator('#text').fill('<p>scratch</p>');
    await page.locator('#menubar > button', { hasText: 'File' }).click();
    const recent = page.locator('.menu button[data-id="57616"]');
    assert.equal(await recent.textContent(), `1 ${file}`);
    await recent.click();
    await page.locator('.box [data-answer="no"]').click();
    await page.waitForFunction(() => /Top text/.test(document.getElementById('text').value));
    await page.waitForFunction(() => document.getElementById('status-mode').textContent === 'HTML EDIT');
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});
