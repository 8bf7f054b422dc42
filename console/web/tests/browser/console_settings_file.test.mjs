// Export and import of the settings file through the page's file dialog: saved into the
// console's settings folder with the filter's extension added, read back as a hive, imported
// over a changed working copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startConsole, product, working, waitFor, accessibilityFindings, openFolders } from './harness.mjs';

const live = [[product, 'Installation type', 'dword', 1], [product + '\\Domains', 'Count', 'dword', 1],
  [product + '\\Domains\\0', 'DomainName', 'sz', 'example.org']];

async function rootCommand(page, text) {
  await page.locator('#tree [role=treeitem][aria-level="1"] > .node').click();
  await page.locator('#tree [role=treeitem][aria-level="1"][aria-selected="true"]').waitFor();
  await page.click('#action-menu');
  await page.locator('#menu [role=menuitem]', { hasText: text }).click();
  await page.waitForFunction(() => document.querySelector('[data-kind=file] [data-fd=folder]')?.textContent);
}

async function answerBox(page, button) {
  const box = page.locator('[role=alertdialog]');
  await box.waitFor();
  const id = await box.getAttribute('data-modal');
  const text = await box.locator('.box-text').textContent();
  await box.locator(`[data-button="${button}"]`).click();
  await page.locator(`[data-modal="${id}"]`).waitFor({ state: 'detached' });
  return text;
}

test('the settings file is exported to the console\'s folder and imported from it', async () => {
  const c = await startConsole({ live });
  try {
    const { page } = c;
    await page.locator('#tree .node', { hasText: 'Drelm Disclaimer (Local)' }).waitFor();
    await openFolders(page);
    const folder = path.join(c.root, 'var/lib/drelm/settings');

    await rootCommand(page, 'Export configuration data...');
    assert.equal(await page.inputValue('[data-fd=name]'), 'Drelm Disclaimer');
    assert.equal(await page.textContent('[data-fd=folder]'), fs.realpathSync(folder));
    assert.equal((fs.statSync(folder).mode & 0o777).toString(8), '770', 'the settings folder is the group\'s, not the world\'s');
    assert.deepEqual(await accessibilityFindings(page, 'the save dialog'), []);
    await page.fill('[data-fd=name]', 'site');
    await page.click('[data-fd=ok]');
    await page.waitForSelector('[data-kind=file]', { state: 'detached' });
    const file = path.join(folder, 'site.bin');
    const hive = () => fs.existsSync(file) && fs.readFileSync(file).subarray(0, 4).toString('latin1') === 'regf';
    await waitFor(hive, 'the exported hive ' + file + ' (.bin added once)');

    c.regtool('set', working + '\\Domains\\0', 'DomainName', 'sz', 'changed.org');
    await rootCommand(page, 'Import configuration data...');
    const rows = await page.$$eval('[data-fd=list] tbody tr', (r) => r.map((x) => x.dataset.name));
    assert.deepEqual(rows, ['site.bin']);
    await page.click('tr[data-name="site.bin"]');
    await page.click('[data-fd=ok]');
    assert.match(await answerBox(page, 6), /Are you sure you want to import the configuration data from the file '.*site\.bin'\?/);
    assert.match(await answerBox(page, 1), /Successfully imported/);
    assert.match(c.regtool('query', working + '\\Domains\\0', 'DomainName'), /example\.org/);
    // The tree was rebuilt from the imported data: its folders open with their sub-folders again.
    await openFolders(page);
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});

test('the Versions page shows the version notes of the installed programs', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brenfold-installed-'));
  fs.copyFileSync(process.env.HARNWICK, path.join(folder, 'harnwick'));
  const notes = execFileSync('readelf', ['--notes', process.env.HARNWICK], { encoding: 'utf8' });
  const bytes = /Drelm\s+0x00000008[^\n]*\n\s+description data: ((?:[0-9a-f]{2} ){8})/.exec(notes)[1].trim().split(' ');
  const expected = [0, 2, 4, 6].map((i) => parseInt(bytes[i + 1] + bytes[i], 16)).join('.');
  const c = await startConsole({ live: [...live, [product, 'Installation path', 'sz', folder]] });
  try {
    const { page } = c;
    await page.locator('#tree [role=treeitem][aria-level="1"] > .node').click();
    await page.click('#action-menu');
    await page.locator('#menu [role=menuitem]', { hasText: 'Properties' }).click();
    await page.locator('[role=dialog] [role=tab]', { hasText: 'Versions' }).click();
    const service = page.locator('[role=dialog] [data-ctl="1097"]');
    await page.waitForFunction(() => document.querySelector('[role=dialog] [data-ctl="1097"]')?.value);
    assert.equal(await service.inputValue(), expected);
    assert.equal(await page.inputValue('[role=dialog] [data-ctl="1026"]'), '', 'no engine installed there');
  } finally {
    await c.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
