// Every node of the console in Chromium: its Help shows the node's topic shipped with the
// console, and axe-core (an outside checker) finds nothing critical or serious in its view, its
// help or any page of its property sheet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startConsole, product, seedDefaultConfig, accessibilityFindings } from './harness.mjs';

test('every node shows its help, and no view, help or sheet page has a critical or serious accessibility finding', async () => {
  const c = await startConsole({ live: [[product, 'Installation type', 'dword', 1]], prepare: seedDefaultConfig });
  try {
    const { page } = c;
    const findings = [];
    const helped = [];
    await page.locator('#tree [aria-level="1"]').waitFor();
    const visited = new Set();
    for (;;) {
      // The next node not yet shown, the tree opened as it goes.
      const item = await page.evaluate((seen) => [...document.querySelectorAll('#tree [role=treeitem]')]
        .map((li) => li.dataset.item).find((i) => !seen.includes(i)), [...visited]);
      if (!item) break;
      visited.add(item);
      const node = page.locator(`#tree [data-item="${item}"]`);
      const name = await node.locator(':scope > .node .name').textContent();
      await node.locator(':scope > .node').click();
      await page.locator(`#tree [data-item="${item}"][aria-selected="true"]`).waitFor();
      if (await node.getAttribute('aria-expanded') === 'false') {
        await page.keyboard.press('ArrowRight');
        await page.locator(`#tree [data-item="${item}"][aria-expanded="true"]`).waitFor();
      }
      findings.push(...await accessibilityFindings(page, `the view of ${name}`));

      // Help: the node's topic shipped with the console, shown in the page.
      await page.click('#action-menu');
      await page.locator('#menu [role=menuitem]', { hasText: /^Help$/ }).click();
      const help = page.locator('.notice.help');
      await help.locator('iframe').waitFor();
      const topic = await page.frameLocator('.notice.help iframe').locator('h1').textContent();
      helped.push(`${name}: ${topic}`);
      findings.push(...await accessibilityFindings(page, `the help of ${name}`));
      await help.locator('button', { hasText: 'Close' }).click();
      await help.waitFor({ state: 'detached' });

      await page.click('#action-menu');
      const properties = page.locator('#menu [role=menuitem]', { hasText: /^Properties$/ });
      await page.locator('#menu [role=menuitem]', { hasText: /^Help$/ }).waitFor();
      if (await properties.count() === 0) { await page.keyboard.press('Escape'); continue; }
      await properties.click();
      const sheet = page.locator('[role=dialog][data-kind=sheet]');
      await sheet.waitFor();
      const tabs = await sheet.locator('[role=tab]').count();
      for (let t = 0; t < Math.max(tabs, 1); ++t) {
        if (tabs) {
          await sheet.locator(`[role=tab][data-tab="${t}"]`).click();
          await sheet.locator(`[role=tab][data-tab="${t}"][aria-selected="true"]`).waitFor();
        }
        findings.push(...await accessibilityFindings(page, `${name}'s properties, page ${t + 1}`));
      }
      await sheet.locator('[data-button=cancel]').click();
      await sheet.waitFor({ state: 'detached' });
    }
    assert.ok(visited.size >= 10, `only ${visited.size} nodes were shown`);
    assert.deepEqual(findings, []);
    assert.equal(helped.length, visited.size, helped.join('\n'));
    assert.ok(helped.some((h) => h.startsWith('Disclaimers: Disclaimers')), helped.join('\n'));
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});
