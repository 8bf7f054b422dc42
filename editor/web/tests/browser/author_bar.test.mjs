// The formatting bar and the record's name in Chromium against the real scrivane: the font-name
// box lists the machine's families and follows the selection, no button draws as an empty box,
// and a disclaimer whose name holds "/" or "\" saves back under its whole name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startEditor, menu, plainKey } from './harness.mjs';

// drawable - whether fontconfig knows a font on this machine with the character.
const drawable = (c) => execFileSync('fc-list', [`:charset=${c.codePointAt(0).toString(16)}`, 'family'], { encoding: 'utf8' }).trim() !== '';

test('the font-name box lists the families the process serves and follows the selection', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Legal', '<p id="a">plain</p><p><font face="DejaVu Serif" id="b">serif</font></p>', '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    await page.waitForFunction(() => Editor.state.surface && Editor.state.surface.doc && Editor.state.surface.loadedFrom !== null);
    const served = await page.evaluate(async () => (await (await fetch('/api/fonts')).json()).fonts);
    assert.ok(served.includes('DejaVu Serif') && served.includes('DejaVu Sans'), served.join());
    await page.waitForFunction((n) => document.querySelectorAll('select.font-name option').length === n, served.length);
    assert.deepEqual(await page.$$eval('select.font-name option', (o) => o.map((x) => x.value)),
      [...served].sort((a, b) => a.localeCompare(b)));

    const select = async (id) => page.evaluate((want) => {
      const doc = Editor.state.surface.doc;
      doc.defaultView.focus();
      const range = doc.createRange();
      range.selectNodeContents(doc.getElementById(want).firstChild);
      doc.getSelection().removeAllRanges();
      doc.getSelection().addRange(range);
    }, id);
    await select('b');
    await page.waitForFunction(() => document.querySelector('select.font-name').value === 'DejaVu Serif');
    assert.equal(await page.isDisabled('select.font-name'), false);
    // A family chosen in the box goes onto the selection, and the box shows it.
    await select('a');
    await page.selectOption('select.font-name', 'DejaVu Sans');
    await page.waitForFunction(() => /<font face="DejaVu Sans">plain<\/font>/.test(Editor.state.surface.html()));
    await select('b');
    await page.waitForFunction(() => document.querySelector('select.font-name').value === 'DejaVu Serif');
    await select('a');
    await page.waitForFunction(() => document.querySelector('select.font-name').value === 'DejaVu Sans');

    // No button of the bars draws as an empty box: each of its characters has a font here.
    const texts = await page.$$eval('.toolbar button', (b) => b.map((x) => x.textContent));
    const missing = [...new Set(texts.join(''))].filter((c) => c > '~' && !drawable(c));
    assert.deepEqual(missing, []);
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});

for (const name of ['Sales/EU', '24/7 support', 'EN\\DE']) {
  test(`a disclaimer called "${name}" is saved under its whole name`, async () => {
    const editor = await startEditor({ records: [['plain', 0, name, 'Line one', '', '']], args: ['/d0', '/p'] });
    const { page } = editor;
    try {
      await page.waitForFunction((n) => document.title.startsWith(n + ' - '), name);
      await page.locator('#text').fill('Line one changed\n{MESSAGE BODY}\n');
      await page.keyboard.press('Control+S');
      await page.waitForFunction(() => Editor.state.doc && Editor.state.doc.saved);
      assert.equal(await page.locator('.box').count(), 0, 'no message');
      assert.equal(editor.value(`${plainKey}\\0`, 'Name'), name);
      assert.equal(editor.value(`${plainKey}\\0`, 'Top disclaimer'), 'Line one changed\r\n');
      assert.equal(editor.value(plainKey, 'Count'), '0x1');
      await menu(page, 'File', 57665);
      assert.equal(await editor.ended(), 0);
    } finally {
      await editor.stop();
    }
  });
}
