// axe-core over the editor's page in Chromium against the real scrivane: no critical and no
// serious problem in any view of either mode or in any menu (the boxes and dialogs are in
// accessibility_boxes). The frames hold the author's disclaimer and are not judged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startEditor, assertAxeClean as clean } from './harness.mjs';

test('HTML mode: every view and menu has no critical or serious problem', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Legal', '<p id="t">Regards,</p>', '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    await page.waitForFunction(() => Editor.state.surface && Editor.state.surface.doc && Editor.state.surface.loadedFrom !== null);
    await page.waitForFunction(() => document.querySelectorAll('select.font-name option').length > 0);
    for (const [key, pane] of [['Control+H', 'HTML EDIT'], ['Control+R', 'SOURCE EDIT'], ['Control+1', 'HTML PREVIEW'], ['Control+2', 'PT PREVIEW']]) {
      await page.keyboard.press(key);
      assert.equal(await page.textContent('#status-mode'), pane);
      await clean(page, pane);
    }
    await page.keyboard.press('Control+H');
    for (const title of ['File', 'Edit', 'Format', 'Insert', 'View', 'Help']) {
      await page.locator('#menubar > button', { hasText: title }).click();
      await page.locator('.menu').first().waitFor();
      await clean(page, `the ${title} menu`);
      await page.keyboard.press('Escape');
    }
    await page.locator('#menubar > button', { hasText: 'Insert' }).click();
    await page.locator('.menu button[data-id="32617"]').hover();
    await page.locator('.menu').nth(1).waitFor();
    await clean(page, 'the directory field menu');
    await page.keyboard.press('Escape');

    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});

test('plain-text mode: both views have no critical or serious problem', async () => {
  const editor = await startEditor({ records: [['plain', 0, 'Memo', 'Line one', '', '']], args: ['/d0', '/p'] });
  const { page } = editor;
  try {
    await clean(page, 'PT EDIT');
    await page.keyboard.press('Control+2');
    await page.waitForFunction(() => document.getElementById('preview-frame').src);
    await clean(page, 'PT PREVIEW');
  } finally {
    await editor.stop();
  }
});
