// The console from the keyboard alone: Tab reaches every control (the result list too), the
// arrows move in the list, Enter opens a row, Delete deletes it, Shift+F10 opens the menu; the
// menu, the new group window and the delete question have no critical or serious finding of
// axe-core.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startConsole, product, accessibilityFindings } from './harness.mjs';

// focusName - what has the focus, as a person would name it.
const focusName = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (e.id) return '#' + e.id;
  if (e.getAttribute('role') === 'treeitem') return 'tree:' + e.querySelector('.name').textContent;
  if (e.tagName === 'TR') return 'row:' + e.textContent.trim();
  if (e.dataset.command) return 'toolbar:' + e.textContent;
  return e.tagName.toLowerCase() + ':' + e.textContent;
});

test('every control is reached with Tab and the list is worked with the keys', async () => {
  const c = await startConsole({ live: [[product, 'Installation type', 'dword', 1], [product + '\\Domains', 'Count', 'dword', 1],
    [product + '\\Domains\\0', 'DomainName', 'sz', 'example.org']] });
  try {
    const { page } = c;
    await page.locator('#tree .node', { hasText: 'Groups' }).click();
    await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'Groups' }).waitFor();
    await page.locator('#result tbody tr', { hasText: 'Exempt users' }).waitFor();

    // One round of Tab from the Action menu back to it.
    await page.focus('#action-menu');
    const stops = [];
    for (let i = 0; i < 40; ++i) {
      await page.keyboard.press('Tab');
      const name = await focusName(page);
      if (name === '#action-menu') break;
      stops.push(name);
    }
    assert.equal(stops[0], '#close-console');
    assert.ok(stops.some((s) => s.startsWith('toolbar:Update')), stops.join(', '));
    assert.ok(stops.includes('tree:Groups'), stops.join(', '));
    assert.ok(stops.some((s) => s.startsWith('row:')), stops.join(', '));

    // Into the list with Tab, down to a row with the arrows: Enter opens it, Escape closes it.
    await page.focus('#tree [aria-selected="true"]');
    await page.keyboard.press('Tab');
    assert.match(await focusName(page), /^row:/);
    const rows = page.locator('#result tbody tr');
    const rowAt = async (text) => (await rows.allTextContents()).findIndex((t) => t.includes(text));
    await page.keyboard.press('Home');
    for (let i = 0; i < await rowAt('Exempt users'); ++i) await page.keyboard.press('ArrowDown');
    await page.locator('#result tr[aria-selected="true"]', { hasText: 'Exempt users' }).waitFor();
    assert.match(await focusName(page), /^row:Exempt users/);
    await page.keyboard.press('Enter');
    const sheet = page.locator('[role=dialog][data-kind=sheet]');
    await sheet.waitFor();
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    assert.match(await focusName(page), /^row:Exempt users/, 'the focus goes back to the row');

    // Shift+F10: the row's menu, worked with the arrows; Escape puts it away.
    await page.keyboard.press('Shift+F10');
    const menu = page.locator('#menu');
    await menu.locator('[role=menuitem]', { hasText: 'Properties' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'menuitem');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await accessibilityFindings(page, 'the row menu'), []);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'hidden' });

    // A new group, then Delete on it from the keyboard (answering the question if one comes).
    await page.locator('#tree .node', { hasText: 'Groups' }).click();
    await page.locator('#result tr[aria-selected="true"]').waitFor({ state: 'detached' });
    await page.click('#action-menu');
    await page.locator('#menu [role=menuitem]', { hasText: 'New e-mail list group...' }).click();
    const add = page.locator('[role=dialog][data-kind=dialog]');
    await add.waitFor();
    assert.deepEqual(await accessibilityFindings(page, 'the new group window'), []);
    await add.locator('[data-ctl="1301"]').fill('Keyboard');
    await add.locator('[data-ctl="1303"]').fill('kb@example.org');
    await add.locator('[data-button=ok]').click();
    await add.waitFor({ state: 'detached' });
    await rows.filter({ hasText: 'Keyboard' }).waitFor();
    await rows.first().click();
    for (let i = 0; i < await rowAt('Keyboard'); ++i) await page.keyboard.press('ArrowDown');
    await page.locator('#result tr[aria-selected="true"]', { hasText: 'Keyboard' }).waitFor();
    await page.keyboard.press('Delete');
    const box = page.locator('[role=alertdialog]');
    const gone = rows.filter({ hasText: 'Keyboard' }).waitFor({ state: 'detached' });
    if (await Promise.race([gone.then(() => false), box.waitFor().then(() => true)])) {
      assert.deepEqual(await accessibilityFindings(page, 'the delete question'), []);
      await box.locator('footer button', { hasText: 'Yes' }).click();
    }
    await gone;
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});
