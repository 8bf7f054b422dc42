// The editor's dialogs and link label in Chromium against the real scrivane: each dialog opened
// through editorDialogs.open, the directory-attribute list checked against a private slapd's
// subschema as ldapsearch reads it, "More..." inserting the picked attribute, and the about
// box's link labels (colours, menu, Copy Shortcut, Properties).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startEditor, menu } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '../../../..');
const slapdFixture = path.join(source, 'scripts/slapd-fixture');
const record = ['html', 0, 'Signature', '<p>Regards,</p>', '', ''];

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// startSlapd - the common fixture tree on loopback; stop() ends it.
async function startSlapd() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'scrivane-slapd-'));
  const port = await freePort();
  execFileSync(slapdFixture, ['start', dir, String(port), String(await freePort()),
    path.join(source, 'common/directory/tests/fixtures/tree.ldif')], { stdio: 'inherit' });
  return {
    uri: `ldap://127.0.0.1:${port}`,
    stop() {
      execFileSync(slapdFixture, ['stop', dir], { stdio: 'inherit' });
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// oracle - MUST then MAY of the class over its SUP chain, from the subschema as ldapsearch
// reads it.
function oracle(uri, className) {
  const ldif = execFileSync('/usr/bin/ldapsearch', ['-x', '-LLL', '-o', 'ldif-wrap=no', '-H', uri,
    '-b', 'cn=Subschema', '-s', 'base', '(objectClass=subschema)', 'objectClasses', 'attributeTypes'], { encoding: 'utf8' });
  const file = path.join(os.tmpdir(), `subschema-${process.pid}.ldif`);
  fs.writeFileSync(file, ldif);
  try {
    return execFileSync('/usr/bin/python3', [path.join(source, 'scripts/ldap-class-attributes'), file, className], { encoding: 'utf8' })
      .split('\n').filter(Boolean);
  } finally {
    fs.rmSync(file, { force: true });
  }
}

// withEditor - an editor whose directory is uri; the process environment is put back after.
async function withEditor(uri, body, product = []) {
  const saved = process.env.DRELM_LDAP_URI;
  if (uri) process.env.DRELM_LDAP_URI = uri; else delete process.env.DRELM_LDAP_URI;
  const editor = await startEditor({ records: [record], args: ['/d0'], product });
  if (saved === undefined) delete process.env.DRELM_LDAP_URI; else process.env.DRELM_LDAP_URI = saved;
  try {
    await body(editor);
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
}

// openDialog - starts editorDialogs.open in the page; the returned function awaits its result.
async function openDialog(page, name, options) {
  await page.evaluate(([n, o]) => { window.dialogResult = editorDialogs.open(n, o); }, [name, options]);
  await page.locator('dialog[open]').waitFor();
  return () => page.evaluate(() => window.dialogResult);
}

test('directory attributes: MUST then MAY of the user class, a selection needed, the pick inserted in braces', async () => {
  const slapd = await startSlapd();
  try {
    const expected = oracle(slapd.uri, 'user');
    assert.ok(expected.length > 100 && expected[0] === 'objectClass', 'the fixture\'s user class is the AD one');
    await withEditor(slapd.uri, async ({ page }) => {
      let result = await openDialog(page, 'attribute');
      const list = page.locator('dialog[open] select[data-id="1025"]');
      await page.waitForFunction(() => document.querySelector('dialog[open] select').options.length > 0);
      assert.deepEqual(await list.locator('option').allTextContents(), expected);
      assert.equal(await page.locator('dialog[open] .dialog-note').textContent(), '');

      // OK with nothing selected leaves the dialog open; Enter on a selected entry is OK.
      await page.locator('dialog[open] [data-answer="ok"]').click();
      assert.equal(await page.locator('dialog[open]').count(), 1);
      await list.selectOption('telephoneNumber');
      await list.press('Enter');
      assert.deepEqual(await result(), { attribute: 'telephoneNumber' });
      assert.equal(await page.locator('dialog').count(), 0, 'the dialog is gone');

      result = await openDialog(page, 'attribute');
      await page.keyboard.press('Escape');
      assert.equal(await result(), null);

      // Through the source view's field menu: "More..." inserts the attribute at the caret.
      await page.keyboard.press('Control+R');
      const area = page.locator('#text');
      await area.evaluate((node) => node.setSelectionRange(11, 11));
      await page.locator('#menubar > button', { hasText: 'Insert' }).click();
      await page.locator('.menu button[data-id="32617"]').hover();
      await page.locator('.menu button[data-id="1230"]').click();
      await page.waitForFunction(() => document.querySelector('dialog[open] select').options.length > 0);
      await page.locator('dialog[open] option', { hasText: /^mail$/ }).dblclick();
      assert.ok((await area.inputValue()).startsWith('<p>Regards,{mail}</p>'), await area.inputValue());
    });
  } finally {
    slapd.stop();
  }
});

test('directory attributes: a directory that does not answer gives an empty list and its reason', async () => {
  await withEditor(`ldap://127.0.0.1:${await freePort()}`, async ({ page }) => {
    const result = await openDialog(page, 'attribute');
    const note = page.locator('dialog[open] .dialog-note');
    await page.waitForFunction(() => !document.querySelector('dialog[open] .dialog-note').textContent.includes('Reading'));
    assert.match(await note.textContent(), /could not be read \(0x8007/);
    assert.equal(await page.locator('dialog[open] option').count(), 0);
    await page.locator('dialog[open] [data-answer="ok"]').click();
    assert.equal(await page.locator('dialog[open]').count(), 1, 'OK without a selection does nothing');
    await page.locator('dialog[open] [data-answer="cancel"]').click();
    assert.equal(await result(), null);
  });
});

test('link dialog: the current link shown, empty and script addresses refused, the result returned', async () => {
  await withEditor('', async ({ page }) => {
    let result = await openDialog(page, 'link', { href: 'http://old.example/', text: 'Old', target: '_blank' });
    const href = page.locator('dialog[open] input[name="href"]');
    assert.equal(await href.inputValue(), 'http://old.example/');
    assert.equal(await page.locator('dialog[open] input[name="text"]').inputValue(), 'Old');
    assert.equal(await page.locator('dialog[open] select[name="target"]').inputValue(), '_blank');
    assert.ok(await href.evaluate((node) => node === document.activeElement), 'the address has the focus');

    for (const [typed, reason] of [['', /Type the address/], ['  JavaScript:alert(1)', /cannot run script/], ['data:text/html,x', /cannot run script/]]) {
      await href.fill(typed);
      await href.press('Enter');
      assert.equal(await page.locator('dialog[open]').count(), 1, typed);
      assert.match(await page.locator('dialog[open] .dialog-note').textContent(), reason);
    }
    await href.fill(' https://example.com/a?b=1&c=<2> ');
    await page.keyboard.press('Tab');
    await page.keyboard.press('End');
    await page.keyboard.type(' more');
    await page.locator('dialog[open] select[name="target"]').selectOption('_top');
    await page.locator('dialog[open] [data-answer="ok"]').click();
    assert.deepEqual(await result(), { href: 'https://example.com/a?b=1&c=<2>', text: 'Old more', target: '_top' });

    // Without a current link: empty text, no target; Escape cancels, and Ctrl+R is held back
    // from the editor while the dialog is open.
    result = await openDialog(page, 'link');
    assert.equal(await page.locator('dialog[open] select[name="target"]').inputValue(), '');
    await page.keyboard.press('Control+R');
    assert.equal(await page.textContent('#status-mode'), 'HTML EDIT');
    await page.keyboard.press('Escape');
    assert.equal(await result(), null);
  });
});

test('properties dialog and the about box\'s link labels: colours, Open, Copy Shortcut, Properties', async () => {
  await withEditor('', async ({ page }) => {
    const context = page.context();
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    // Nothing leaves the machine: pages other than the editor's get an empty answer.
    const origin = new URL(page.url()).origin;
    await context.route('**/*', (route) => (route.request().url().startsWith(origin) ? route.continue() : route.fulfill({ body: '' })));

    const result = await openDialog(page, 'properties', { address: 'https://www.drelm.invalid/', text: 'Product web page' });
    const dialog = page.locator('dialog[open]');
    assert.equal(await dialog.locator('h2').textContent(), 'Properties');
    assert.equal(await dialog.locator('[data-id="1019"]').count(), 1, 'the icon');
    assert.equal(await dialog.locator('.properties-label').textContent(), 'URL:');
    assert.equal(await dialog.locator('.properties-address').textContent(), 'https://www.drelm.invalid/');
    assert.deepEqual(await dialog.locator('[data-answer]').allTextContents(), ['OK']);
    await page.keyboard.press('Enter');
    assert.equal(await result(), null);

    await menu(page, 'Help', 57664);
    const label = page.locator('.about .link-label', { hasText: 'Product web page' });
    const colour = () => label.evaluate((node) => getComputedStyle(node).color);
    assert.equal(await colour(), 'rgb(0, 0, 255)');
    await label.hover();
    assert.equal(await colour(), 'rgb(255, 0, 0)');
    const [popup] = await Promise.all([context.waitForEvent('page'), label.click()]);
    assert.equal(popup.url(), 'https://www.drelm.invalid/');
    await popup.close();
    await page.mouse.move(0, 0);
    assert.equal(await colour(), 'rgb(128, 0, 128)', 'visited once opened');

    // The menu from the mouse: Copy Shortcut copies the address, not the label's text.
    const mail = page.locator('.about .link-label', { hasText: 'Send us your comments' });
    await mail.click({ button: 'right' });
    assert.deepEqual(await page.locator('.link-menu button').allTextContents(), ['Open', 'Copy Shortcut', 'Properties']);
    await page.locator('.link-menu button[data-id="32771"]').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'mailto:comments@drelm.invalid');
    assert.equal(await page.locator('.link-menu').count(), 0);

    // The menu from the keyboard opens inside the label's top-left corner; R is Properties.
    await label.focus();
    await page.keyboard.press('Shift+F10');
    const box = await label.boundingBox();
    const menuBox = await page.locator('.link-menu').boundingBox();
    assert.deepEqual([Math.round(menuBox.x - box.x), Math.round(menuBox.y - box.y)], [5, 5]);
    await page.keyboard.press('r');
    assert.equal(await page.locator('dialog[open] .properties-address').textContent(), 'https://www.drelm.invalid/');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('dialog[open]').count(), 0);
  }, [['Product web page', 'sz', 'https://www.drelm.invalid/'], ['Comments address', 'sz', 'mailto:comments@drelm.invalid']]);
});

test('the about box shows a link without an address in the settings as text', async () => {
  await withEditor('', async ({ page }) => {
    await menu(page, 'Help', 57664);
    await page.locator('.box.about').waitFor();
    assert.equal(await page.locator('.about .link-label').count(), 1);
    assert.equal(await page.locator('.about .link-label').textContent(), 'Send us your comments');
    assert.match(await page.locator('.about p').textContent(), /^Product web page \u00b7 Send us your comments$/);
  }, [['Comments address', 'sz', 'mailto:comments@example.org']]);
});
