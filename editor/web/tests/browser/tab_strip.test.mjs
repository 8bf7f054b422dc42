// The editor's tab strip in Chromium against the real scrivane: tooltips and navigation buttons
// (no Close), selection by mouse and keyboard with the view and mode pane following, and the
// buttons scrolling a strip too narrow for its tabs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startEditor } from './harness.mjs';

const mode = (page) => page.textContent('#status-mode');
const focusedTab = (page) => page.evaluate(() => (document.activeElement.getAttribute('role') === 'tab' ? document.activeElement.textContent : null));

// geometry - the tab list's box, its scrolling and each tab's box, in the page.
const geometry = (page) => page.evaluate(() => {
  const list = document.getElementById('tabs');
  const box = list.getBoundingClientRect();
  return {
    left: box.left, right: box.right, scroll: list.scrollLeft, first: Editor.state.tabs.first,
    tabs: [...list.children].map((tab) => { const r = tab.getBoundingClientRect(); return { left: r.left, right: r.right }; }),
  };
});

async function press(page, id, ms = 0) {
  const button = page.locator(`#tab-buttons button[data-item="${id}"]`);
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(ms);
  await page.mouse.up();
}

test('tab strip: tooltips and buttons, mouse and keyboard selection, scrolling when narrow', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Tabs', '<p>hello</p>', '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    // Every tab and button has its tooltip; the strip has no Close button.
    assert.deepEqual(await page.locator('#tab-buttons button').evaluateAll((b) => b.map((x) => x.title)), ['First', 'Previous', 'Next', 'Last']);
    const tips = await page.locator('#tabs [role="tab"]').evaluateAll((t) => t.map((x) => x.title));
    assert.equal(tips.length, 4);
    assert.ok(tips.every((tip) => tip.length > 0), tips.join('|'));

    // A click shows the tab's view, names its mode, and the view takes the keyboard.
    await page.locator('#tabs [role="tab"]', { hasText: 'Source' }).click();
    assert.equal(await mode(page), 'SOURCE EDIT');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'text');
    assert.ok(await page.isVisible('#text'));

    // The keyboard walks the tabs and stays on the strip.
    await page.locator('#tabs [aria-selected="true"]').focus();
    for (const [key, pane, tab] of [
      ['ArrowRight', 'HTML PREVIEW', 'HTML preview'],
      ['End', 'PT PREVIEW', 'Plain text preview'],
      ['ArrowRight', 'HTML EDIT', 'Editor'],
      ['ArrowLeft', 'PT PREVIEW', 'Plain text preview'],
      ['Home', 'HTML EDIT', 'Editor'],
    ]) {
      await page.keyboard.press(key);
      assert.equal(await mode(page), pane, key);
      await page.waitForTimeout(50);
      assert.equal(await focusedTab(page), tab, key);
    }
    assert.ok(await page.isVisible('#html-frame'));

    // Too narrow for its tabs: the buttons scroll the strip and leave the view alone.
    await page.setViewportSize({ width: 260, height: 600 });
    await page.waitForFunction(() => {
      const list = document.getElementById('tabs');
      return list.lastElementChild.getBoundingClientRect().right > list.getBoundingClientRect().right;
    });
    await press(page, -3);
    let g = await geometry(page);
    assert.equal(g.first, 1);
    assert.ok(g.tabs[0].right <= g.left + 1 && Math.abs(g.tabs[1].left - g.left) <= 1, JSON.stringify(g));
    await press(page, -4);
    g = await geometry(page);
    assert.ok(g.first >= 2 && g.tabs[3].right <= g.right + 1, JSON.stringify(g));
    const last = g.first;
    await press(page, -3);
    assert.equal((await geometry(page)).first, last, 'Next stops once the last tab is whole');
    // Held down, Previous repeats until the start.
    await press(page, -2, 100 * last + 250);
    assert.equal((await geometry(page)).first, 0);
    assert.equal(await mode(page), 'HTML EDIT');
    assert.equal(await page.getAttribute('#tabs [aria-selected="true"]', 'data-view'), 'html');

    // A mode's command brings its tab into view.
    await page.keyboard.press('Control+2');
    g = await geometry(page);
    assert.ok(g.tabs[3].left >= g.left - 1 && g.tabs[3].right <= g.right + 1, JSON.stringify(g));
    assert.equal(await mode(page), 'PT PREVIEW');
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});
