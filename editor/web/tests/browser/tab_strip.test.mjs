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

// press - a navigation button pressed and let go at once (no time for its repeat to step).
const press = (page, id) => page.evaluate((item) => {
  const button = document.querySelector(`#tab-buttons button[data-item="${item}"]`);
  button.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true, cancelable: true }));
  window.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
}, id);

// hold - a navigation button held down until the test says, then let go.
async function hold(page, id, until) {
  const box = await page.locator(`#tab-buttons button[data-item="${id}"]`).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  try {
    await page.waitForFunction(until);
  } finally {
    await page.mouse.up();
  }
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
      assert.equal(await focusedTab(page), tab, key);
    }
    assert.ok(await page.isVisible('#html-frame'));

    // Too narrow for its tabs: the buttons scroll the strip and leave the view alone. The strip
    // learns its new room from a resize observer, after the layout shows the overflow.
    await page.setViewportSize({ width: 260, height: 600 });
    await page.waitForFunction(() => {
      const list = document.getElementById('tabs');
      const model = Editor.state.tabs;
      return list.lastElementChild.getBoundingClientRect().right > list.getBoundingClientRect().right
        && model.items.reduce((sum, item) => sum + item.width, 0) > model.width;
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
    await hold(page, -2, () => Editor.state.tabs.first === 0);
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

// A strip with the styles the editor's own does not use, drawn on the editor's page.
test('tab strip styles: label editing in place, Ctrl+click selection, dragging to move and to copy', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Tabs', '<p>hello</p>', '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    await page.evaluate(() => {
      const { el } = Page;
      const list = el('div', { class: 'tab-list', role: 'tablist' });
      document.body.prepend(el('div', { class: 'tabs', id: 'test-strip' }, list, el('span')));
      const { STYLE } = TabModel;
      window.notes = [];
      window.keepOpen = false;
      const model = new TabModel(STYLE.MULTISELECT | STYLE.EDITLABEL | STYLE.DRAGMOVE | STYLE.DRAGCOPY, (n) => {
        window.notes.push([n.code, n.item, n.label]);
        return n.code === TabModel.NOTIFY.ENDEDIT ? window.keepOpen : 0;
      });
      ['Report', 'Draft', 'Notes'].forEach((label, i) => model.insertItem(i, label));
      model.setCurSel(0);
      window.testModel = model;
      TabStrip.create({ list, buttons: list.nextElementSibling, model });
    });
    const tab = (label) => page.locator('#test-strip [role="tab"]', { hasText: label });
    const labels = () => page.locator('#test-strip [role="tab"]').allTextContents();
    const notes = async (code) => (await page.evaluate(() => window.notes.splice(0))).filter((n) => n[0] === code);

    // The label follows the edit as it is typed; Enter asks the parent, which may keep it open.
    await tab('Report').dblclick();
    const box = page.locator('#test-strip .tab-edit');
    await box.pressSequentially('Budget');
    assert.deepEqual(await labels(), ['Budget', 'Draft', 'Notes']);
    await page.evaluate(() => { window.keepOpen = true; });
    await box.press('Enter');
    assert.ok(await box.isVisible(), 'kept open');
    await page.evaluate(() => { window.keepOpen = false; });
    await box.press('Enter');
    assert.equal(await box.count(), 0);
    assert.deepEqual(await notes(4), [[4, 0, 'Budget'], [4, 0, 'Budget']]);
    // Escape puts the label back.
    await tab('Budget').dblclick();
    await box.pressSequentially('Gone');
    await box.press('Escape');
    assert.deepEqual(await labels(), ['Budget', 'Draft', 'Notes']);

    // Ctrl+click marks a tab selected, and says so.
    await page.evaluate(() => window.notes.splice(0));
    await tab('Notes').click({ modifiers: ['Control'] });
    assert.ok(await tab('Notes').evaluate((t) => t.classList.contains('selected')));
    assert.deepEqual(await notes(1), [[1, 2, 'Notes']]);

    // drop - a press held on one tab until the drag begins, let go over another.
    async function drop(from, to, { ctrl = false } = {}) {
      const a = await tab(from).boundingBox();
      const b = await tab(to).boundingBox();
      if (ctrl) await page.keyboard.down('Control');
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await page.mouse.down();
      await page.waitForFunction(() => document.querySelector('#test-strip .tab-list').matches('.drag-move, .drag-copy'));
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 4 });
      await page.mouse.up();
      if (ctrl) await page.keyboard.up('Control');
    }
    // A press let go at once over another tab is no drag.
    await page.evaluate(() => {
      const [first, , last] = document.querySelectorAll('#test-strip [role="tab"]');
      const at = last.getBoundingClientRect();
      first.dispatchEvent(new MouseEvent('mousedown', { button: 0, detail: 1, bubbles: true, cancelable: true }));
      window.dispatchEvent(new MouseEvent('mouseup', { button: 0, clientX: at.left + 5, clientY: at.top + 5 }));
    });
    assert.deepEqual(await labels(), ['Budget', 'Draft', 'Notes']);
    await page.evaluate(() => window.notes.splice(0));
    await drop('Budget', 'Notes');
    assert.deepEqual(await labels(), ['Draft', 'Notes', 'Budget']);
    assert.deepEqual(await notes(2), [[2, 2, 'Budget']]);
    await drop('Draft', 'Budget', { ctrl: true });
    assert.deepEqual(await labels(), ['Draft', 'Notes', 'Draft (2)', 'Budget']);
    assert.deepEqual(await notes(3), [[3, 2, 'Draft (2)']]);
    assert.equal(await page.evaluate(() => window.testModel.item(window.testModel.current).label), 'Draft (2)');
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});
