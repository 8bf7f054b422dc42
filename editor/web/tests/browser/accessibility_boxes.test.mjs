// axe-core over the editor's boxes and dialogs in Chromium against the real scrivane: the
// about box, the HTML view's forms, the file dialog and the process's questions have no
// critical and no serious problem.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startEditor, menu, assertAxeClean as clean } from './harness.mjs';

test('HTML mode: every box and dialog has no critical or serious problem', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Legal', '<p id="t">Regards,</p>', '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    await page.waitForFunction(() => Editor.state.surface && Editor.state.surface.doc && Editor.state.surface.loadedFrom !== null);
    await menu(page, 'Help', 57664);
    await page.locator('.box.about').waitFor();
    await clean(page, 'the about box');
    await page.locator('.box [data-answer="ok"]').click();

    // The HTML view's own forms: font, image, link.
    for (const id of [57696, 32611, 32614]) {
      await page.evaluate(() => {
        const doc = Editor.state.surface.doc;
        const range = doc.createRange();
        range.selectNodeContents(doc.getElementById('t').firstChild);
        doc.getSelection().removeAllRanges();
        doc.getSelection().addRange(range);
      });
      const title = await page.evaluate((want) => EditorFrame.MENUS.find((m) => m.items.some((i) => i.id === want)).text.replace('&', ''), id);
      await menu(page, title, id);
      const shown = page.locator('.box, dialog[open]').first();
      await shown.waitFor();
      const form = await shown.evaluate((node) => node.matches('.box'));
      await clean(page, `the dialog of ${id}`);
      // Escape closes a dialog; a form of the page's own stays and is answered with Cancel.
      await page.keyboard.press('Escape');
      if (form) await page.locator('.box [data-answer="cancel"]').click();
      await page.waitForFunction(() => !document.querySelector('dialog[open]') && document.getElementById('modal-layer').hidden);
    }

    // The process's boxes: the file dialog, then a question.
    await menu(page, 'File', 57601);
    await page.locator('[data-fd="dialog"]').waitFor();
    await clean(page, 'the open file dialog');
    await page.locator('[data-fd="cancel"]').click();
    await page.keyboard.press('Control+R');
    await page.locator('#text').fill('<p>changed</p>');
    await menu(page, 'File', 57600);
    await page.locator('.box [data-answer="yes"]').waitFor();
    await clean(page, 'the save question');
    await page.locator('.box [data-answer="cancel"]').click();
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});

