// The console in Chromium: it opens with its one-time address, the tree and the toolbar follow
// the console mode, and a console without a service offers the computer choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startConsole, product, artefact } from './harness.mjs';

const full = [[product, 'Installation type', 'dword', 1]];
const domains = [[product + '\\Domains', 'Count', 'dword', 1], [product + '\\Domains\\0', 'DomainName', 'sz', 'example.org']];

test('a configured console shows its tree, toolbar and menu', async () => {
  const c = await startConsole({ live: [...full, ...domains] });
  try {
    const { page } = c;
    const root = page.locator('#tree [role=treeitem][aria-level="1"] > .node');
    await root.filter({ hasText: 'Drelm Disclaimer (Local)' }).waitFor();
    const names = await page.locator('#tree [aria-level="2"] > .node .name').allTextContents();
    assert.deepEqual(names, ['Mail server', 'Domains', 'Disclaimers', 'Settings', 'Groups', 'Events and logging', 'Cluster']);
    // Nothing unsent: Update and Revert are there but not available; the service buttons are hidden.
    const toolbar = page.locator('#toolbar button');
    assert.deepEqual(await toolbar.allTextContents(), ['Revert', 'Update']);
    for (const command of ['40025', '40026']) {
      assert.equal(await page.locator(`#toolbar [data-command="${command}"]`).getAttribute('aria-disabled'), 'true');
    }
    // The root's own commands, the two transfers grayed.
    await page.click('#action-menu');
    const menu = page.locator('#menu [role=menuitem]');
    await menu.first().waitFor();
    const texts = await menu.allTextContents();
    assert.ok(texts.includes('Connect to another computer...'), texts.join('|'));
    assert.equal(await page.locator('#menu [data-command="6"]').getAttribute('aria-disabled'), 'true');
    await page.keyboard.press('Escape');
    // The keyboard moves through the tree.
    await root.click();
    await page.keyboard.press('ArrowDown');
    await page.locator('#tree [aria-selected="true"] > .node .name', { hasText: 'Mail server' }).waitFor();
    await page.keyboard.press('ArrowUp');
    await page.locator('#tree [aria-selected="true"] > .node .name', { hasText: 'Drelm Disclaimer (Local)' }).waitFor();
    await page.screenshot({ path: artefact('console-main-view.png') });

    // The address worked once: a second browser context cannot open a session with it.
    const other = await c.browser.newContext();
    const second = await other.newPage();
    await second.goto(c.url);
    await second.locator('#gone').filter({ hasText: 'already used' }).waitFor();
    await other.close();

    // Loaded again, the page keeps its session and comes with its view: the tree is drawn while
    // every request for the view is held back (they go on once it is).
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/view', async (route) => { await held; await route.continue(); });
    await page.goto(c.url.split('#')[0]);
    await root.filter({ hasText: 'Drelm Disclaimer (Local)' }).waitFor();
    assert.equal(await page.locator('#tree [aria-level="2"]').count(), 7);
    assert.equal(await page.locator('#page-data').count(), 0, 'the data block is taken out of the page');
    release();

    // A narrow window stacks the panes instead of scrolling sideways.
    await page.setViewportSize({ width: 420, height: 800 });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 420));
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});

test('without a service, a console that is not a full installation offers the computer choice', async () => {
  const c = await startConsole({ service: false });
  try {
    const { page } = c;
    const dialog = page.locator('[role=dialog][data-kind=dialog]');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.body').getAttribute('data-dialog'), '2013');
    assert.ok(await page.locator('[data-ctl="2002"]').isChecked());
    assert.ok(await page.locator('[data-ctl="2004"]').isDisabled());
    // The page procedure, not the page, enables the name for another computer.
    await page.locator('[data-ctl="2003"]').check();
    await page.waitForFunction(() => !document.querySelector('[data-ctl="2004"]').disabled);
    await page.click('[data-button=cancel]');
    await page.locator('.message-view').filter({ hasText: 'A connection to the service is required' }).waitFor();
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});
