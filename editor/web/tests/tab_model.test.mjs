// The tab strip's model: result codes, current-tab rules, copy naming and notifications.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const TabModel = require('../assets/tab_model.js');
const { STYLE, RESULT, NOTIFY } = TabModel;

function strip(labels, style = STYLE.BUTTONS | STYLE.MULTISELECT | STYLE.EDITLABEL, listener) {
  const model = new TabModel(style, listener);
  labels.forEach((label, i) => model.insertItem(i, label));
  return model;
}

test('labels: 29 characters are taken, 30 are refused', () => {
  const model = strip([]);
  assert.equal(model.insertItem(0, 'x'.repeat(30)), RESULT.LONG_LABEL);
  assert.equal(model.insertItem(0, 'x'.repeat(29)), 0);
  assert.equal(model.insertItem(5, 'far'), RESULT.BAD_INDEX);
});

test('inserting before the current tab moves the current index with it', () => {
  const model = strip(['a', 'b']);
  model.setCurSel(1);
  model.insertItem(0, 'new');
  assert.equal(model.current, 2);
  assert.equal(model.item(2).label, 'b');
});

test('deleting follows the current-tab rules', async (t) => {
  for (const [name, current, deleted, expected] of [
    ['current last tab: the one before becomes current', 2, 2, 1],
    ['current middle tab: the next one (now at its index)', 1, 1, 1],
    ['a tab before the current one: the index moves down', 2, 0, 1],
    ['a tab after the current one: nothing moves', 0, 2, 0],
  ]) {
    await t.test(name, () => {
      const model = strip(['a', 'b', 'c']);
      model.setCurSel(current);
      assert.equal(model.deleteItem(deleted), 0);
      assert.equal(model.current, expected);
    });
  }
  const one = strip(['only']);
  one.setCurSel(0);
  one.deleteItem(0);
  assert.equal(one.current, -1);
  assert.equal(one.deleteItem(0), RESULT.BAD_INDEX);
});

test('copy naming', async (t) => {
  for (const [name, labels, expected] of [
    ['a plain label gets " (2)"', ['Report'], 'Report (2)'],
    ['a numbered label is numbered again, the blank kept', ['Report (2)'], 'Report (3)'],
    ['a suffix without a blank starts again at 2', ['Report(7)'], 'Report(2)'],
    ['taken names are skipped', ['Report', 'Report (2)'], 'Report (3)'],
    ['(1) is not a copy suffix', ['Report(1)'], 'Report(1) (2)'],
    ['(100) is not a copy suffix', ['Report(100)'], 'Report(100) (2)'],
  ]) {
    await t.test(name, () => {
      const events = [];
      const model = strip(labels, STYLE.BUTTONS, (n) => { events.push(n.code); return 0; });
      const at = model.copyItem(labels.length - 1 === 0 ? 0 : 0, labels.length, true);
      assert.equal(model.item(at).label, expected);
      assert.equal(model.current, at);
      assert.deepEqual(events, [NOTIFY.COPIED]);
    });
  }
});

test('tooltips need the buttons style and a known index', () => {
  assert.equal(strip(['a']).setItemToolTip(-6, 'x'), RESULT.BAD_INDEX);
  assert.equal(strip(['a'], 0).setItemToolTip(0, 'x'), RESULT.NO_TOOLTIPS);
  const model = strip(['a']);
  assert.equal(model.toolTip(-5), 'Close');
  assert.equal(model.setItemToolTip(0, 'HTML editor'), 0);
  assert.equal(model.toolTip(0), 'HTML editor');
});

test('a click sends click, then current-changed with the new tab', () => {
  const seen = [];
  const model = strip(['Editor', 'Source'], STYLE.BUTTONS, (n) => { seen.push([n.code, n.item, n.label, n.current]); return 0; });
  model.setCurSel(0);
  model.click(1);
  model.click(1);
  assert.deepEqual(seen, [[NOTIFY.CLICK, 1, 'Source', false], [NOTIFY.SELCHANGE, 1, 'Source', true], [NOTIFY.CLICK, 1, 'Source', true]]);
  assert.equal(model.click(-3), 0);
  assert.equal(model.current, 1, 'a navigation button scrolls; it does not select');
});

test('multi-selection: Ctrl+click toggles and reports each changed tab; not without the style', () => {
  const seen = [];
  const model = strip(['a', 'b', 'c'], STYLE.MULTISELECT, (n) => { if (n.code === NOTIFY.SELECTION) seen.push([n.item, n.selected]); return 0; });
  model.click(0);
  model.click(2, true);
  model.click(2, true);
  assert.deepEqual(seen, [[0, true], [2, true], [2, false]]);
  assert.equal(model.current, 0);
  assert.equal(strip(['a'], 0).setItemState(0), RESULT.NO_MULTISELECT);
});

test('label edit: only on the current tab, one at a time; the parent may keep it open; Escape restores', () => {
  let keep = true;
  const model = strip(['a', 'b'], STYLE.EDITLABEL, (n) => (n.code === NOTIFY.ENDEDIT ? keep : 0));
  model.setCurSel(0);
  assert.equal(model.editLabel(1), RESULT.NOT_CURRENT);
  assert.equal(model.editLabel(0), 0);
  assert.equal(model.editLabel(0), RESULT.EDITING);
  assert.equal(model.endEdit('renamed'), 1);
  keep = false;
  assert.equal(model.endEdit('renamed'), 0);
  assert.equal(model.item(0).label, 'renamed');
  model.editLabel(0);
  model.endEdit('other', true);
  assert.equal(model.item(0).label, 'renamed');
  assert.equal(strip(['a'], 0).editLabel(0), RESULT.NO_EDIT);
});

test('the notification record: the strip, the tab, its place and the mouse; empty for a button', () => {
  const seen = [];
  const model = strip(['Editor', 'Source'], STYLE.BUTTONS, (n) => { seen.push(n); return 0; });
  model.measure([60, 70], 500, 22);
  model.setCurSel(0);
  model.click(1, false, 75, 9);
  assert.deepEqual(seen[0], {
    id: 100, code: NOTIFY.CLICK, item: 1, label: 'Source', window: null,
    rect: { left: 60, top: 0, right: 130, bottom: 22 }, x: 75, y: 9, current: false, selected: false,
  });
  assert.equal(seen[1].code, NOTIFY.SELCHANGE);
  assert.equal(seen[1].current, true);
  seen.length = 0;
  model.click(-3, false, 400, 5);
  assert.deepEqual(seen, [{
    id: 100, code: NOTIFY.CLICK, item: -3, label: '', window: null,
    rect: { left: 0, top: 0, right: 0, bottom: 0 }, x: 0, y: 0, current: false, selected: false,
  }]);
});

test('mouse notifications: double click edits the current label first; right clicks carry the position', () => {
  const seen = [];
  const model = strip(['a', 'b'], STYLE.EDITLABEL, (n) => { seen.push([n.code, n.item, n.x, n.y]); return 0; });
  model.setCurSel(0);
  model.doubleClick(0, 3, 4);
  assert.ok(model.editing, 'the edit runs');
  model.rightClick(1, 10, 2);
  model.rightClick(1, 10, 2, true);
  assert.deepEqual(seen, [[NOTIFY.DBLCLK, 0, 3, 4], [NOTIFY.RCLICK, 1, 10, 2], [NOTIFY.RDBLCLK, 1, 10, 2]]);
  const plain = strip(['a'], 0);
  plain.setCurSel(0);
  plain.doubleClick(0);
  assert.equal(plain.editing, null, 'no edit without the style');
});

test('scrolling: the buttons step the first visible tab, never past the last whole tab; a selected tab comes into view', async (t) => {
  // Four tabs of 50 in a strip of 120: at most tabs 2 and 3 show whole at the end.
  for (const [name, steps, first] of [
    ['Next twice', [(m) => m.click(-3), (m) => m.click(-3)], 2],
    ['Next stops at the last whole tab', [(m) => m.click(-3), (m) => m.click(-3), (m) => m.click(-3)], 2],
    ['Last, then Previous', [(m) => m.click(-4), (m) => m.click(-2)], 1],
    ['Last, then First', [(m) => m.click(-4), (m) => m.click(-1)], 0],
    ['Previous at the start', [(m) => m.click(-2)], 0],
    ['selecting the last tab scrolls to it', [(m) => m.setCurSel(3, true)], 2],
    ['selecting without scrolling leaves the strip', [(m) => m.setCurSel(3)], 0],
    ['a click on a tab cut at the edge brings it in', [(m) => m.click(2)], 1],
    ['selecting a tab scrolled out brings it back', [(m) => m.click(-4), (m) => m.setCurSel(0, true)], 0],
    ['a wider strip takes the scrolling back', [(m) => m.click(-4), (m) => m.measure([50, 50, 50, 50], 500)], 0],
  ]) {
    await t.test(name, () => {
      const model = strip(['a', 'b', 'c', 'd'], STYLE.BUTTONS);
      model.measure([50, 50, 50, 50], 120, 20);
      model.setCurSel(0);
      for (const step of steps) step(model);
      assert.equal(model.first, first);
      assert.equal(model.item(first).rect.left, 0);
    });
  }
  const model = strip(['a', 'b', 'c', 'd'], STYLE.BUTTONS);
  model.measure([50, 50, 50, 50], 120, 20);
  model.setCurSel(3, true);
  assert.deepEqual(model.item(3).rect, { left: 50, top: 0, right: 100, bottom: 20 }, 'whole in view');
  assert.deepEqual([model.hitTest(10, 5), model.hitTest(60, 5), model.hitTest(110, 5), model.hitTest(10, 25)], [2, 3, -1, -1]);
  assert.equal(strip(['a'], 0).click(-3), RESULT.BAD_INDEX, 'no buttons without the style');
});

test('moving a tab: the current tab stays current wherever it goes; bad indexes refused', () => {
  const seen = [];
  const model = strip(['a', 'b', 'c'], STYLE.BUTTONS, (n) => { seen.push([n.code, n.item, n.label]); return 0; });
  model.setCurSel(1);
  assert.equal(model.moveItem(0, 2, true), 2);
  assert.deepEqual(model.items.map((i) => i.label), ['b', 'c', 'a']);
  assert.equal(model.item(model.current).label, 'b');
  assert.deepEqual(seen, [[NOTIFY.MOVED, 2, 'a']]);
  assert.equal(model.moveItem(0, 3), RESULT.BAD_INDEX);
});

test('the keyboard selects as a click does, without the click', () => {
  const seen = [];
  const model = strip(['a', 'b'], STYLE.BUTTONS, (n) => { seen.push(n.code); return 0; });
  model.setCurSel(0);
  model.select(1);
  model.select(1);
  assert.deepEqual(seen, [NOTIFY.SELCHANGE]);
  assert.equal(model.select(2), RESULT.BAD_INDEX);
});
