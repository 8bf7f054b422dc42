// The disclaimer and domain nodes in Chromium over the embedded default configuration: an HTML
// disclaimer holding script previews without running it, a new disclaimer is added, a domain is
// made with the wizard, Update puts it all into the live configuration (read back with regtool),
// and messages through the engine (corvane-run) carry exactly the disclaimers chosen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startConsole, product, seedDefaultConfig, showDisclaimers, rowAction, waitFor } from './harness.mjs';

const marker = 'Drelm legal 4711';
const written = `<p id="mark">${marker}</p><script>parent.document.title='pwned'</script>`;

function message(root) {
  const file = path.join(root, 'in.eml');
  fs.writeFileSync(file, 'From: ann@example.com\r\nTo: bob@other.org\r\nSubject: Offer\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Hello Bob</p></body></html>\r\n');
  return file;
}

test('disclaimers edited and added and a domain made with the wizard go out on mail after Update', async () => {
  const c = await startConsole({
    live: [[product, 'Installation type', 'dword', 1]],
    prepare: seedDefaultConfig,
  });
  try {
    const { page } = c;
    await showDisclaimers(page, 'HTML');
    await rowAction(page, 'Default', 'Properties');
    const sheet = page.locator('[role=dialog][data-kind=sheet]');
    await sheet.waitFor();
    await sheet.locator('[data-ctl="1114"]').fill(written);
    await sheet.locator('[data-ctl="1117"]').click();
    const frame = page.frameLocator('iframe[data-ctl="1118"]');
    await frame.locator('#mark', { hasText: marker }).waitFor();
    assert.equal(await page.locator('iframe[data-ctl="1118"]').getAttribute('sandbox'), '');
    // The frame has loaded whole: a script in it would have run by now.
    await page.frames().find((f) => f.url().includes('/api/preview/')).waitForLoadState('load');
    assert.equal(await page.title(), 'Drelm Disclaimer (Local)');
    await sheet.locator('[data-button=ok]').click();
    await sheet.waitFor({ state: 'detached' });
    await page.locator('#result tbody tr', { hasText: marker }).waitFor();

    // A second disclaimer through the folder's menu.
    await page.locator('#tree .node', { hasText: 'HTML' }).click();
    await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'HTML' }).waitFor();
    // The folder was already selected with a row chosen: its menu is the folder's only once the
    // console has answered the click and no row is selected any more.
    await page.locator('#result tr[aria-selected="true"]').waitFor({ state: 'detached' });
    await page.click('#action-menu');
    await page.locator('#menu [role=menuitem]', { hasText: 'New disclaimer...' }).click();
    const add = page.locator('[role=dialog][data-kind=dialog]');
    await add.waitFor();
    await add.locator('[data-ctl="1101"]').fill('Sales');
    await add.locator('[data-ctl="1102"]').fill('<p>Sales terms</p>');
    await add.locator('[data-button=ok]').click();
    await add.waitFor({ state: 'detached' });
    await page.locator('#result tbody tr', { hasText: 'Sales terms' }).waitFor();

    // A domain through the wizard that takes the new disclaimer for HTML mail.
    await page.locator('#tree .node', { hasText: 'Domains' }).click();
    await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'Domains' }).waitFor();
    await page.click('#action-menu');
    await page.locator('#menu [role=menuitem]', { hasText: 'New e-mail domain...' }).click();
    const wizard = page.locator('[role=dialog][data-kind=wizard]');
    await wizard.waitFor();
    await wizard.locator('[data-button=next]').click();
    await wizard.locator('[data-ctl="1201"]').fill('@drelm.test');
    await wizard.locator('[data-button=next]').click();
    await wizard.locator('select[data-ctl="1213"]').selectOption({ label: 'Sales' });
    await wizard.locator('[data-button=next]').click();
    await wizard.locator('[data-ctl="1211"]').waitFor();
    await wizard.locator('[data-button=next]').click();
    await page.waitForFunction(() => document.querySelector('[data-ctl="1231"]')?.value.includes('HTML: Sales'));
    await wizard.locator('[data-button=finish]').click();
    await wizard.waitFor({ state: 'detached' });

    await page.locator('#toolbar [data-command="40025"]').click();
    const key = product + '\\Disclaimers\\HTML';
    const count = () => { try { return c.regtool('query', key, 'Count'); } catch { return ''; } };
    await waitFor(() => /0x2\b/.test(count()), 'the disclaimers in the live configuration');
    assert.match(count(), /REG_DWORD\s+0x2\b/);
    assert.ok(c.regtool('query', key + '\\0', 'Bottom disclaimer').includes(written));
    assert.match(c.regtool('query', key + '\\1', 'Name'), /REG_SZ\s+Sales/);

    const out = execFileSync(process.env.CORVANE_RUN, ['--from', 'ann@example.com', '--to', 'bob@other.org', message(c.root)],
      { env: c.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    assert.ok(out.includes(marker), out);
    assert.ok(!out.includes('Sales terms'), out);
    assert.ok(!out.includes('any attachment are confidential'), out);
    const domainKey = product + '\\Domains\\1';
    assert.match(c.regtool('query', domainKey, 'DomainName'), /REG_SZ\s+drelm\.test/);
    assert.match(c.regtool('query', domainKey, 'HTML'), /REG_DWORD\s+0x1\b/);
    assert.match(c.regtool('query', domainKey, 'Enabled_IN'), /REG_DWORD\s+0x1\b/);
    const sales = execFileSync(process.env.CORVANE_RUN, ['--from', 'ann@drelm.test', '--to', 'bob@other.org', message(c.root)],
      { env: c.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    assert.ok(sales.includes('Sales terms'), sales);
    assert.ok(!sales.includes(marker), sales);
    assert.deepEqual(c.errors.filter((e) => !e.includes('/api/preview/')), []);
  } finally {
    await c.stop();
  }
});
