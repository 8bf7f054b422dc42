// Print in Chromium against the real scrivane: the disclaimer's document alone goes to the
// print dialog, whole, from the HTML view and from both previews; the editor's own page (menus,
// bars, tabs, status bar) never does, and Print is greyed where there is no document to print.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startEditor, menu } from './harness.mjs';

const lines = Array.from({ length: 200 }, (_, i) => `<p>Line ${i + 1}</p>`).join('');

// printed - what went to the print dialog after the command: 'page' for the editor's page, else
// the printed document's text. The print calls are caught before the dialog would open.
async function printed(page, run) {
  await page.evaluate(() => {
    window.printedText = null;
    window.print = () => { window.printedText = 'page'; };
    const catchPrint = (frame) => { frame.contentWindow.print = () => { window.printedText = frame.contentDocument.body.innerText; }; };
    const html = document.getElementById('html-frame');
    if (html.contentWindow) catchPrint(html);
    const print = document.getElementById('print-frame');
    print.addEventListener('load', () => catchPrint(print));
    if (print.contentDocument && print.contentDocument.body) catchPrint(print);
  });
  await run();
  return (await page.waitForFunction(() => window.printedText)).jsonValue();
}

test('Print sends the disclaimer alone, whole, from the HTML view and the previews', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Long', lines, '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    await page.waitForFunction(() => Editor.state.surface && Editor.state.surface.doc && Editor.state.surface.loadedFrom !== null);
    let text = await printed(page, () => page.keyboard.press('Control+P'));
    assert.ok(text.startsWith('Line 1\n') && /Line 200\s/.test(text), text.slice(0, 80));
    assert.doesNotMatch(text, /File|Edit|HTML EDIT/);

    for (const key of ['Control+1', 'Control+2']) {
      await page.keyboard.press(key);
      await page.waitForFunction(() => document.getElementById('preview-frame').getAttribute('src'));
      text = await printed(page, () => menu(page, 'File', 57607));
      assert.match(text, /Line 1\b/, key);
      assert.match(text, /Line 200/, key);
      assert.doesNotMatch(text, /HTML PREVIEW|PT PREVIEW/, key);
    }
    // Print Setup opens the same dialog, where paper and margins are chosen.
    text = await printed(page, () => menu(page, 'File', 57606));
    assert.match(text, /Line 200/);

    // The source view has no document to print: Print is greyed and its key does nothing.
    await page.keyboard.press('Control+R');
    await page.locator('#menubar > button', { hasText: 'File' }).click();
    assert.equal(await page.isDisabled('.menu button[data-id="57607"]'), true);
    await page.keyboard.press('Escape');
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});
