// Directory fields without a directory, in Chromium against the real scrivane: the field menus
// and the previews tell the author that the fields stay empty; with a directory named they
// say nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startEditor } from './harness.mjs';

const NOTE = 'No directory server is configured: the directory fields of this disclaimer stay empty in mail.';

for (const [name, uri, told] of [['without a directory', '', true], ['with a directory named', 'ldap://127.0.0.1:9', false]]) {
  test(`${name}: the field menu and the previews ${told ? 'say so' : 'say nothing'}`, async () => {
    const saved = process.env.DRELM_LDAP_URI;
    if (uri) process.env.DRELM_LDAP_URI = uri; else delete process.env.DRELM_LDAP_URI;
    const editor = await startEditor({ records: [['html', 0, 'Legal', '<p>Regards, {Full name}</p>', '', '']], args: ['/d0'] });
    if (saved === undefined) delete process.env.DRELM_LDAP_URI; else process.env.DRELM_LDAP_URI = saved;
    const { page } = editor;
    try {
      await page.keyboard.press('Control+R');
      await page.locator('#menubar > button', { hasText: 'Insert' }).click();
      await page.locator('.menu button[data-id="32617"]').hover();
      await page.locator('.menu').nth(1).waitFor();
      const first = await page.locator('.menu').nth(1).locator('button').first().textContent();
      assert.equal(first === NOTE, told, first);
      await page.keyboard.press('Escape');

      for (const key of ['Control+1', 'Control+2']) {
        await page.keyboard.press(key);
        await page.waitForFunction(() => document.getElementById('preview-frame').getAttribute('src'));
        assert.equal(await page.isVisible('#preview-note'), told, key);
        if (told) assert.equal(await page.textContent('#preview-note'), NOTE);
      }
      // A text without directory fields is previewed without the note.
      await page.keyboard.press('Control+R');
      await page.locator('#text').fill('<p>Regards, {Sender}</p>');
      await page.keyboard.press('Control+1');
      await page.waitForFunction(() => document.getElementById('preview-note').hidden);
      assert.deepEqual(editor.errors, []);
    } finally {
      await editor.stop();
    }
  });
}
