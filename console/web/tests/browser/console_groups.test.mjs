// The groups node in Chromium: the built-in groups and a new e-mail list group in the list, a
// control's tooltip as its title, a directory password stored in the engine's form that never
// comes back to the browser, and Update putting the groups into the live configuration (read
// back with regtool).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startConsole, product, working, waitFor } from './harness.mjs';

// A configuration with a mail domain, so the console opens without the set-up wizard.
const full = [[product, 'Installation type', 'dword', 1], [product + '\\Domains', 'Count', 'dword', 1],
  [product + '\\Domains\\0', 'DomainName', 'sz', 'example.org']];
const secret = 'Binder-pass 4711';

test('groups are added and given a logon whose password the browser never sees again', async () => {
  const c = await startConsole({ live: full });
  try {
    const { page } = c;
    await page.locator('#tree .node', { hasText: 'Groups' }).click();
    await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'Groups' }).waitFor();
    await page.locator('#result tbody tr', { hasText: 'Exempt recipients' }).waitFor();
    assert.equal(await page.locator('#result tbody tr').count(), 3);

    await page.click('#action-menu');
    await page.locator('#menu [role=menuitem]', { hasText: 'New e-mail list group...' }).click();
    const add = page.locator('[role=dialog][data-kind=dialog]');
    await add.waitFor();
    await add.locator('[data-ctl="1301"]').fill('Board');
    await add.locator('[data-ctl="1303"]').fill('ceo@example.org, cfo@example.org');
    await add.locator('[data-button=ok]').click();
    await add.waitFor({ state: 'detached' });
    const board = page.locator('#result tbody tr', { hasText: 'Board' });
    await board.waitFor();
    assert.match(await board.textContent(), /Enabled.*E-mail list/);
    assert.match(c.regtool('query', working + '\\Groups\\User-defined\\0', 'LIST'), /ceo@example.org, cfo@example.org/);

    // A logon for "Exempt users": the password goes in once and is never sent back.
    const openExempt = async () => {
      await page.locator('#result tbody tr', { hasText: 'Exempt users' }).dblclick();
      const sheet = page.locator('[role=dialog][data-kind=sheet]');
      await sheet.waitFor();
      await sheet.locator('[role=tab]', { hasText: 'Authentication' }).click();
      return sheet;
    };
    let sheet = await openExempt();
    assert.equal(await sheet.locator('[data-ctl="1334"]').getAttribute('title'), 'Check the group exists in Active Directory');
    await sheet.locator('[data-ctl="1331"]').check();
    await sheet.locator('[data-ctl="1332"]').fill('cn=Binder,cn=Users,dc=example,dc=org');
    await sheet.locator('[data-ctl="1333"]').fill(secret);
    await sheet.locator('[data-button=ok]').click();
    await sheet.waitFor({ state: 'detached' });
    const stored = c.regtool('query', working + '\\Groups', 'Exempt users ADP');
    assert.doesNotMatch(stored, new RegExp(secret));
    assert.match(c.regtool('query', working + '\\Groups', 'Exempt users type'), /REG_DWORD\s+0x1\b/);

    sheet = await openExempt();
    assert.equal(await sheet.locator('[data-ctl="1333"]').inputValue(), '');
    assert.ok(!(await page.content()).includes(secret));
    await sheet.locator('[data-button=ok]').click();
    await sheet.waitFor({ state: 'detached' });
    assert.equal(c.regtool('query', working + '\\Groups', 'Exempt users ADP'), stored);

    await page.locator('#toolbar [data-command="40025"]').click();
    const live = () => { try { return c.regtool('query', product + '\\Groups\\User-defined\\0', 'Name'); } catch { return ''; } };
    await waitFor(() => /Board/.test(live()), 'the groups in the live configuration');
    assert.match(live(), /REG_SZ\s+Board/);
    assert.equal(c.regtool('query', product + '\\Groups', 'Exempt users ADP').replace(/^.*REG_SZ\s+/s, ''),
      stored.replace(/^.*REG_SZ\s+/s, ''));
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});
