// The generic host in Chromium over the test nodes: a property sheet with tabs whose Apply
// writes the working copy, a preview of a disclaimer holding script that runs none of it, the
// group picker over a private slapd, and texts from the store shown as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startConsole, product, working, withSlapd, accessibilityFindings } from './harness.mjs';

const configured = [[product, 'Installation type', 'dword', 1], [product + '\\Domains', 'Count', 'dword', 1]];
const hostileName = '<img src=x onerror="document.title=\'pwned-name\'">';

test('a property sheet applies to the working copy; the preview runs no script; the picker finds a group', () => withSlapd(async (ldap) => {
  const c = await startConsole({
    fixture: true,
    env: { DRELM_LDAP_URI: ldap },
    live: [...configured,
      [product + '\\TestList', 'Count', 'dword', 1], [product + '\\TestList\\0', 'Name', 'sz', hostileName]],
  });
  try {
    const { page } = c;
    // Store texts are shown as text: the list row holds the markup literally.
    await page.locator('#tree .node', { hasText: 'Test list' }).click();
    await page.locator('#result td', { hasText: hostileName }).first().waitFor();
    assert.equal(await page.locator('#result img').count(), 0);

    await page.locator('#tree .node', { hasText: 'Test options' }).click();
    await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'Test options' }).waitFor();
    await page.keyboard.press('Enter');  // the default verb: Properties
    const sheet = page.locator('[role=dialog][data-kind=sheet]');
    await sheet.waitFor();
    assert.deepEqual(await sheet.locator('[role=tab]').allTextContents(), ['General', 'Preview']);
    assert.ok(await sheet.locator('[data-button=apply]').isDisabled());
    await page.locator('[data-ctl="9011"]').fill('written by the page');
    await page.waitForFunction(() => !document.querySelector('[data-button=apply]').disabled);

    // The group picker over the directory.
    await page.locator('[data-ctl="9012"]').click();
    const picker = page.locator('[role=dialog][data-kind=picker]');
    await picker.waitFor();
    await picker.locator('input[type=text]').fill('Sales');
    await picker.locator('[data-button=search]').click();
    await picker.locator('td', { hasText: 'Sales' }).first().waitFor();
    await picker.locator('tbody tr', { hasText: 'Sales' }).first().locator('input[type=radio]').check();
    assert.deepEqual(await accessibilityFindings(page, 'the directory picker'), []);
    await picker.locator('[data-button=ok]').click();
    await page.waitForFunction(() => document.querySelector('[data-ctl="9013"]')?.value === 'Sales');

    await sheet.locator('[data-button=apply]').click();
    await page.waitForFunction(() => document.querySelector('[data-button=apply]').disabled);
    const value = c.regtool('query', working + '\\Settings', 'Test value');
    assert.match(value, /written by the page/);
    // The node heard of the change and marked the working copy as holding unsent changes.
    assert.match(c.regtool('query', working, 'Update settings'), /REG_DWORD\s+0x3\b/);

    // The preview tab: the disclaimer's text is there, its script and handler ran nowhere.
    await sheet.locator('[role=tab]', { hasText: 'Preview' }).click();
    const frame = page.frameLocator('iframe[data-ctl="9021"]');
    await frame.locator('#shown', { hasText: 'Legal text' }).waitFor();
    assert.equal(await page.locator('iframe[data-ctl="9021"]').getAttribute('sandbox'), '');
    const inner = page.frames().find((f) => f.url().includes('/api/preview/'));
    await inner.waitForLoadState('load');  // a script in the frame would have run by now
    assert.equal(await page.title(), 'Drelm Disclaimer (Local)');
    const ran = await inner.evaluate(() => document.body.dataset.ran ?? 'nothing').catch(() => 'nothing');
    assert.equal(ran, 'nothing');

    await sheet.locator('[data-button=ok]').click();
    await sheet.waitFor({ state: 'detached' });
    // Chromium itself reports that it refused the preview's script.
    const blocked = c.errors.filter((e) => e.startsWith('Blocked script execution') && e.includes('/api/preview/'));
    assert.ok(blocked.length >= 1, c.errors.join('\n'));
    assert.deepEqual(c.errors.filter((e) => !e.includes('/api/preview/') && !e.includes('404')), []);
  } finally {
    await c.stop();
  }
}));
