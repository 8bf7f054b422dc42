// The settings node in Chromium: the rows show the engine's defaults, a row's page writes the
// working copy, an over-long text is refused with a box instead of being cut, and Update puts the
// change into the live configuration (read back with regtool).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startConsole, product, working, waitFor } from './harness.mjs';

// A configuration with a mail domain, so the console opens without the set-up wizard.
const full = [[product, 'Installation type', 'dword', 1], [product + '\\Domains', 'Count', 'dword', 1],
  [product + '\\Domains\\0', 'DomainName', 'sz', 'example.org']];

async function openRow(page, name) {
  await page.locator('#result tr', { hasText: name }).first().dblclick();
  const sheet = page.locator('[role=dialog][data-kind=sheet]');
  await sheet.waitFor();
  return sheet;
}

test('an option changed on its page reaches the live configuration with Update', async () => {
  const c = await startConsole({ live: full });
  try {
    const { page } = c;
    await page.locator('#tree .node', { hasText: 'Settings' }).click();
    const size = page.locator('#result tr', { hasText: 'Disclaimer size' });
    await size.waitFor();
    assert.match(await size.textContent(), /4096/);
    assert.equal(await page.locator('#result tbody tr').count(), 31);

    let sheet = await openRow(page, 'Add to external mail');
    assert.deepEqual(await sheet.locator('select[data-ctl="1003"] option').allTextContents(), ['Enabled', 'Disabled']);
    await sheet.locator('select[data-ctl="1003"]').selectOption({ label: 'Disabled' });
    await sheet.locator('[data-button=ok]').click();
    await sheet.waitFor({ state: 'detached' });
    await page.locator('#result tr', { hasText: 'Add to external mail' }).filter({ hasText: 'Disabled' }).waitFor();
    assert.match(c.regtool('query', working + '\\Settings', 'Add to external mail'), /REG_DWORD\s+0x1\b/);
    assert.match(c.regtool('query', working, 'Update settings'), /REG_DWORD\s+0x3\b/);

    // A text over 255 characters is refused whole; the page stays open to shorten it.
    sheet = await openRow(page, 'Exempt text');
    const field = sheet.locator('[data-ctl="1004"]');
    await field.fill('x'.repeat(256));
    await sheet.locator('[data-button=ok]').click();
    const box = page.locator('[role=alertdialog][data-kind=box]');
    await box.filter({ hasText: 'is 256 characters long, but at most 255' }).waitFor();
    await box.locator('footer button').first().click();
    await field.fill('Confidential draft');
    await sheet.locator('[data-button=ok]').click();
    await sheet.waitFor({ state: 'detached' });
    await page.locator('#result tr', { hasText: 'Confidential draft' }).waitFor();

    await page.locator('#toolbar [data-command="40025"]').click();
    const live = () => { try { return c.regtool('query', product + '\\Settings', 'Add to external mail'); } catch { return ''; } };
    await waitFor(() => /0x1\b/.test(live()), 'the settings in the live configuration');
    assert.match(live(), /REG_DWORD\s+0x1\b/);
    assert.match(c.regtool('query', product + '\\Settings', 'Exempt text'), /REG_SZ\s+Confidential draft/);
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});
