// Insert Image in Chromium against the real scrivane: the picture is picked with the product's
// file dialog over the editor's folders, and alignment, border and spacing reach the image.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startEditor, menu } from './harness.mjs';

// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

test('Insert Image: a file picked in the file dialog, with alignment, border and spacing', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Legal', '<p id="t">Regards,</p>', '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    const folder = fs.realpathSync(path.join(editor.root, 'var/lib/drelm/disclaimers'));
    fs.writeFileSync(path.join(folder, 'logo.png'), PNG);
    await page.waitForFunction(() => Editor.state.surface && Editor.state.surface.doc && Editor.state.surface.loadedFrom !== null);
    await page.evaluate(() => {
      const doc = Editor.state.surface.doc;
      doc.defaultView.focus();
      doc.getSelection().collapse(doc.getElementById('t').firstChild, 8);
    });
    await menu(page, 'Insert', 32611);
    await page.locator('.box [data-browse="src"]').click();
    await page.locator('[data-fd=list] tr[data-name="logo.png"]').dblclick();
    const file = path.join(folder, 'logo.png');
    await page.waitForFunction((f) => document.querySelector('.box input[name="src"]').value === f, file);
    await page.selectOption('.box select[name="align"]', 'right');
    await page.fill('.box input[name="border"]', '2');
    await page.fill('.box input[name="hspace"]', '5');
    await page.fill('.box input[name="vspace"]', 'wide');
    await page.locator('.box [data-answer="ok"]').click();
    await page.waitForFunction(() => /<img/.test(Editor.state.surface.html()));
    const img = await page.evaluate(() => {
      const doc = new DOMParser().parseFromString(Editor.state.surface.html(), 'text/html');
      const node = doc.querySelector('img');
      return Object.fromEntries([...node.attributes].map((a) => [a.name, a.value]));
    });
    assert.deepEqual(img, { src: file, align: 'right', border: '2', hspace: '5' });
    // The picture is shown from the disk in the view.
    await page.waitForFunction(() => Editor.state.surface.doc.querySelector('img').naturalWidth === 1);
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});
