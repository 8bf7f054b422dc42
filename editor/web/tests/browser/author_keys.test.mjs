// The editor's keys in Chromium against the real scrivane: every accelerator is held back from
// the browser in both modes (Ctrl+R would reload the page and drop the text), Alt+Backspace
// undoes, the lock panes follow the locks, and closing the window with unsaved changes offers
// Save, or, after the browser's Leave, keeps them for the disclaimer's next opening.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startEditor, plainKey, menu } from './harness.mjs';

// held - whether the page keeps a key from the browser: a cancelable keydown sent to the text
// view comes back prevented.
function held(page, key) {
  return page.evaluate((k) => {
    const parts = k.split('+');
    const event = new KeyboardEvent('keydown', {
      key: parts.at(-1), code: /^[0-9]$/.test(parts.at(-1)) ? 'Digit' + parts.at(-1) : '',
      ctrlKey: parts.includes('Ctrl'), altKey: parts.includes('Alt'), shiftKey: parts.includes('Shift'),
      bubbles: true, cancelable: true,
    });
    return !document.getElementById('text').dispatchEvent(event);
  }, key);
}

const KEYS = ['Ctrl+H', 'Ctrl+R', 'Ctrl+1', 'Ctrl+2', 'Ctrl+N', 'Ctrl+O', 'Ctrl+S', 'Ctrl+P', 'F6', 'Shift+F6', 'Alt+Backspace'];

for (const [mode, records, args, pane] of [
  ['plain-text', [['plain', 0, 'Memo', 'Line one', '', '']], ['/d0', '/p'], 'PT EDIT'],
  ['HTML', [['html', 0, 'Legal', '<p>Line one</p>', '', '']], ['/d0'], 'SOURCE EDIT'],
]) {
  test(`${mode} mode: every accelerator is held back from the browser, Alt+Backspace undoes`, async () => {
    const editor = await startEditor({ records, args });
    const { page } = editor;
    try {
      if (mode === 'HTML') await page.keyboard.press('Control+R');
      assert.equal(await page.textContent('#status-mode'), pane);
      await page.evaluate(() => document.getElementById('modal-layer').hidden = false);
      for (const key of KEYS) assert.ok(await held(page, key), `${key} reaches the browser`);
      await page.evaluate(() => document.getElementById('modal-layer').hidden = true);
      assert.equal(await page.textContent('#status-mode'), pane, 'a held key did nothing behind a box');

      const area = page.locator('#text');
      await area.focus();
      await area.evaluate((node) => node.setSelectionRange(node.value.length, node.value.length));
      const before = await area.inputValue();
      await page.keyboard.insertText(' and more');
      assert.equal(await area.inputValue(), before + ' and more');
      await page.keyboard.press('Alt+Backspace');
      await page.waitForFunction((text) => document.getElementById('text').value === text, before);

      // The lock panes follow the locks as the keys report them.
      const locks = (caps, num) => page.evaluate(([c, n]) => {
        document.getElementById('text').dispatchEvent(new KeyboardEvent('keyup', { key: 'a', bubbles: true, modifierCapsLock: c, modifierNumLock: n }));
        return [...document.querySelectorAll('.statusbar [data-lock]')].map((p) => p.textContent);
      }, [caps, num]);
      assert.deepEqual(await locks(true, false), ['CAP', '', '']);
      assert.deepEqual(await locks(false, true), ['', 'NUM', '']);
      assert.ok(editor.running());
      assert.deepEqual(editor.errors, []);
    } finally {
      await editor.stop();
    }
  });
}

test('closing the window with unsaved changes offers Save after the browser\'s Cancel', async () => {
  const editor = await startEditor({ records: [['plain', 0, 'Memo', 'Line one', '', '']], args: ['/d0', '/p'] });
  const { page } = editor;
  try {
    await page.locator('#text').fill('Line one kept\n{MESSAGE BODY}\n');
    const asked = new Promise((resolve) => page.once('dialog', (d) => { resolve(d.type()); d.dismiss(); }));
    await page.close({ runBeforeUnload: true });
    assert.equal(await asked, 'beforeunload');
    await page.locator('.box [data-answer="yes"]').click();
    assert.equal(await editor.ended(30000), 0);
    assert.equal(editor.value(`${plainKey}\\0`, 'Top disclaimer'), 'Line one kept\r\n');
  } finally {
    await editor.stop();
  }
});

test('after the browser\'s Leave the unsaved text is shown again at the next opening, and kept until Exit decides', async () => {
  const first = await startEditor({ records: [['plain', 0, 'Memo', 'Line one', '', '']], args: ['/d0', '/p'] });
  const unsaved = 'HKCU\\Software\\Hollinar\\Drelm Disclaimer\\Unsaved\\PlainText\\0';
  const kept = () => {
    try {
      return execFileSync(process.env.REGTOOL, ['query', unsaved, 'Text'], { env: first.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch { return ''; }
  };
  let second = null;
  try {
    await first.page.locator('#text').fill('Line one changed\n{MESSAGE BODY}\n');
    // The page as the browser's Leave hides it. (Headless Chromium drops the beacons of a
    // page that Playwright closes, so the event is sent while the page still lives.)
    await first.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
    while (!kept().includes('Line one changed')) await new Promise((r) => setTimeout(r, 50));
    await first.page.close();
    first.editor.kill('SIGTERM');
    assert.equal(await first.ended(30000), 1);
    assert.equal(first.value(`${plainKey}\\0`, 'Top disclaimer'), 'Line one');

    second = await startEditor({ root: first.root, args: ['/d0', '/p'] });
    const { page } = second;
    await page.locator('.box', { hasText: 'changes that were not saved' }).waitFor();
    await page.locator('.box [data-answer="ok"]').click();
    assert.equal(await page.locator('#text').inputValue(), 'Line one changed\n{MESSAGE BODY}\n');
    // Closing without saving keeps the disclaimer as it was saved, and nothing waits any more.
    await menu(page, 'File', 57665);
    await page.locator('.box [data-answer="no"]').click();
    assert.equal(await second.ended(30000), 1);
    assert.equal(second.value(`${plainKey}\\0`, 'Top disclaimer'), 'Line one');
    assert.equal(kept(), '');
    assert.deepEqual(second.errors, []);
  } finally {
    if (second) await second.stop();
    await first.stop();
  }
});
