// tab_model.js - the editor's tab strip as data: tabs, the current one, selection, labels,
// scrolling and the notifications a strip sends, without any drawing (tab_strip.js draws it).
//
// Operations answer the strip's result codes: 0 or an index for success, -2 bad index, -3 label
// editing not enabled, -4 multi-selection not enabled, -5 not the current tab, -6 an edit is
// already running, -7 label longer than 29 characters, -8 tooltips not enabled. Navigation
// buttons have negative numbers (-1 First ... -5 Close).
//
// Notifications go to the listener as one record: {id (the strip's), code, item, label, window,
// rect, x, y, current, selected}. Codes: 0 current tab changed, 1 selection flag changed,
// 2 moved, 3 copied, 4 a label edit is about to end (a true answer keeps it open), -2 click,
// -3 double click, -5 right click, -6 right double click. x and y are the mouse position (in
// the strip) for mouse notifications. For a negative item every field after the code is empty.
//
// Each tab carries its label, the window (view) it shows, its tooltip, its rectangle in the
// strip and its current, selected and changed flags. The drawing measures the tabs' widths
// (measure); the model lays them out from the first visible tab, so the buttons scroll the strip
// and a tab selected with scrolling is brought into view.
//
// The editor's strip has fixed tabs: it is drawn without the Close button, so no view is ever
// taken away from under the frame.
'use strict';

(function (root) {
  const MAX_LABEL = 29;
  const STYLE = { BUTTONS: 0x8, MULTISELECT: 0x10, EDITLABEL: 0x20, DRAGMOVE: 0x40, DRAGCOPY: 0x80 };
  const RESULT = { BAD_INDEX: -2, NO_EDIT: -3, NO_MULTISELECT: -4, NOT_CURRENT: -5, EDITING: -6, LONG_LABEL: -7, NO_TOOLTIPS: -8 };
  const NOTIFY = { SELCHANGE: 0, SELECTION: 1, MOVED: 2, COPIED: 3, ENDEDIT: 4, CLICK: -2, DBLCLK: -3, RCLICK: -5, RDBLCLK: -6 };
  const BUTTONS = { [-1]: 'First', [-2]: 'Previous', [-3]: 'Next', [-4]: 'Last', [-5]: 'Close' };
  // The layout reasons: scroll back or on by one, bring a tab into view, keep the scrolling,
  // scroll to the first or last tab, a label was edited, Close pressed.
  const LAYOUT = { PREVIOUS: 0, NEXT: 1, SHOW: 2, KEEP: 3, FIRST: 4, LAST: 5, EDITED: 6, CLOSE: 7 };
  const BUTTON_LAYOUT = { [-1]: LAYOUT.FIRST, [-2]: LAYOUT.PREVIOUS, [-3]: LAYOUT.NEXT, [-4]: LAYOUT.LAST, [-5]: LAYOUT.CLOSE };
  const NO_RECT = Object.freeze({ left: 0, top: 0, right: 0, bottom: 0 });

  class TabModel {
    constructor(style = 0, listener = () => 0, id = 100) {
      this.style = style;
      this.listener = listener;
      this.id = id;
      this.items = [];
      this.current = -1;
      this.first = 0;
      this.width = Infinity;
      this.height = 0;
      this.editing = null;
      this.buttonTips = {};
      if (style & STYLE.BUTTONS) for (const [button, name] of Object.entries(BUTTONS)) this.buttonTips[button] = name;
    }

    get count() { return this.items.length; }

    item(index) { return this.items[index]; }

    // notify - the record of one notification; a mouse position only for mouse notifications.
    notify(code, index, x = 0, y = 0) {
      const item = index >= 0 ? this.items[index] : null;
      return this.listener({
        id: this.id, code, item: index,
        label: item ? item.label.slice(0, MAX_LABEL) : '',
        window: item ? item.window : null,
        rect: item ? { ...item.rect } : { ...NO_RECT },
        x: item ? x : 0, y: item ? y : 0,
        current: item ? index === this.current : false,
        selected: item ? item.selected : false,
      });
    }

    static newItem(label, window) {
      return { label: String(label), window, tooltip: '', selected: false, changed: false, width: 0, rect: { ...NO_RECT } };
    }

    insertItem(index, label, window = null) {
      if (!Number.isInteger(index) || index < 0 || index > this.items.length) return RESULT.BAD_INDEX;
      if (String(label).length > MAX_LABEL) return RESULT.LONG_LABEL;
      this.items.splice(index, 0, TabModel.newItem(label, window));
      if (this.current >= index) this.current += 1;
      this.recalcLayout(LAYOUT.KEEP);
      return index;
    }

    deleteItem(index) {
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      this.items.splice(index, 1);
      if (this.items.length === 0) this.current = -1;
      else if (index === this.current) this.current = Math.min(index, this.items.length - 1);
      else if (index < this.current) this.current -= 1;
      this.recalcLayout(LAYOUT.KEEP);
      return 0;
    }

    deleteAllItems() {
      this.items = [];
      this.current = -1;
      this.first = 0;
      return 0;
    }

    setItemText(index, label) {
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      this.items[index].label = String(label);
      this.recalcLayout(LAYOUT.KEEP);
      return 0;
    }

    setItemToolTip(index, text) {
      if (!(this.style & STYLE.BUTTONS)) return RESULT.NO_TOOLTIPS;
      if (!Number.isInteger(index) || index < -5 || index >= this.items.length) return RESULT.BAD_INDEX;
      if (index < 0) this.buttonTips[index] = String(text);
      else this.items[index].tooltip = String(text);
      return 0;
    }

    toolTip(index) { return index < 0 ? (this.buttonTips[index] ?? '') : (this.items[index]?.tooltip ?? ''); }

    setItemState(index, toggle = false) {
      if (!(this.style & STYLE.MULTISELECT)) return RESULT.NO_MULTISELECT;
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      this.items.forEach((item, i) => {
        const was = item.selected;
        if (toggle) { if (i === index && i !== this.current) item.selected = !item.selected; }
        else item.selected = i === index || (i === this.current && item.selected);
        if (item.selected !== was) item.changed = true;
      });
      return 0;
    }

    // setCurSel - makes a tab current; with scroll it is brought into view.
    setCurSel(index, scroll = false, toggle = false) {
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      this.current = index;
      this.recalcLayout(scroll ? LAYOUT.SHOW : LAYOUT.KEEP, index);
      if (this.style & STYLE.MULTISELECT) this.setItemState(index, toggle);
      return 0;
    }

    // moveItem - a tab to another place (what dragging does); it stays current if it was.
    moveItem(index, newIndex, notify = false) {
      if (!this.valid(index) || !this.valid(newIndex)) return RESULT.BAD_INDEX;
      const currentItem = this.items[this.current];
      const [item] = this.items.splice(index, 1);
      this.items.splice(newIndex, 0, item);
      this.current = this.items.indexOf(currentItem);
      this.recalcLayout(LAYOUT.SHOW, newIndex);
      if (notify) this.notify(NOTIFY.MOVED, newIndex);
      return newIndex;
    }

    // copyItem - the copy gets the first free "label (n)"; a label ending in "(2..99)" is
    // numbered again as "rest(n)".
    copyItem(index, newIndex, notify = false) {
      if (!this.valid(index) || !Number.isInteger(newIndex) || newIndex < 0 || newIndex > this.items.length) {
        return RESULT.BAD_INDEX;
      }
      const source = this.items[index];
      const suffix = /^(.*)\((?:[2-9]|[1-9][0-9])\)$/.exec(source.label);
      const base = suffix ? suffix[1] : source.label;
      const form = (n) => (suffix ? `${base}(${n})` : `${base} (${n})`);
      const taken = new Set(this.items.map((item) => item.label));
      let n = 2;
      while (taken.has(form(n))) n += 1;
      this.items.splice(newIndex, 0, TabModel.newItem(form(n), source.window));
      this.current = newIndex;
      this.recalcLayout(LAYOUT.SHOW, newIndex);
      if (notify) this.notify(NOTIFY.COPIED, newIndex);
      return newIndex;
    }

    editLabel(index) {
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      if (!(this.style & STYLE.EDITLABEL)) return RESULT.NO_EDIT;
      if (index !== this.current) return RESULT.NOT_CURRENT;
      if (this.editing) return RESULT.EDITING;
      this.editing = { index, old: this.items[index].label };
      return 0;
    }

    // editText - the edit's text, copied into the tab as it is typed.
    editText(text) {
      if (!this.editing) return RESULT.EDITING;
      this.items[this.editing.index].label = String(text).slice(0, MAX_LABEL + 1);
      this.recalcLayout(LAYOUT.EDITED);
      return 0;
    }

    // endEdit - Escape restores the label; otherwise the parent may keep the edit open.
    endEdit(text, cancel = false) {
      if (!this.editing) return RESULT.EDITING;
      const { index, old } = this.editing;
      if (cancel) {
        this.items[index].label = old;
        this.editing = null;
        return 0;
      }
      const label = String(text).slice(0, MAX_LABEL + 1);
      this.items[index].label = label;
      if (this.notify(NOTIFY.ENDEDIT, index)) return 1;
      this.editing = null;
      return 0;
    }

    // click - a left click on a tab or navigation button, as the strip handles it.
    click(index, ctrl = false, x = 0, y = 0) {
      this.notify(NOTIFY.CLICK, index, x, y);
      if (index < 0) return this.button(index);
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      if (ctrl && (this.style & STYLE.MULTISELECT)) {
        this.setItemState(index, true);
        this.reportSelection();
        return 0;
      }
      return this.select(index);
    }

    // select - makes a tab current as a click does, without the click (the keyboard's way).
    select(index) {
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      if (index !== this.current) {
        this.setCurSel(index, true);
        this.notify(NOTIFY.SELCHANGE, index);
      } else {
        this.recalcLayout(LAYOUT.SHOW, index);
      }
      this.reportSelection();
      return 0;
    }

    // reportSelection - one notification per tab whose selected flag changed.
    reportSelection() {
      this.items.forEach((item, i) => {
        if (!item.changed) return;
        item.changed = false;
        this.notify(NOTIFY.SELECTION, i);
      });
    }

    // doubleClick - starts a label edit on the current tab (when the style allows), then tells.
    doubleClick(index, x = 0, y = 0) {
      if (this.current >= 0) this.editLabel(this.current);
      this.notify(NOTIFY.DBLCLK, index, x, y);
      return 0;
    }

    rightClick(index, x = 0, y = 0, double = false) {
      this.notify(double ? NOTIFY.RDBLCLK : NOTIFY.RCLICK, index, x, y);
      return 0;
    }

    // button - First, Previous, Next and Last scroll the strip; Close is the frame's to act on.
    button(id) {
      if (!BUTTONS[id] || !(this.style & STYLE.BUTTONS)) return RESULT.BAD_INDEX;
      this.recalcLayout(BUTTON_LAYOUT[id]);
      return 0;
    }

    // measure - the tabs' widths and the room the strip has for them, from the drawing.
    measure(widths, width, height = 0) {
      widths.forEach((w, i) => { if (this.items[i]) this.items[i].width = w; });
      this.width = width;
      this.height = height;
      this.recalcLayout(LAYOUT.KEEP);
    }

    // recalcLayout - the first visible tab for a reason, then each tab's rectangle from it. The
    // strip never scrolls past the point where the last tab is whole.
    recalcLayout(reason, index = this.current) {
      const widths = this.items.map((item) => item.width);
      let whole = widths.length;
      for (let room = this.width; whole > 0 && room >= widths[whole - 1]; whole -= 1) room -= widths[whole - 1];
      const lastFirst = Math.max(0, Math.min(whole, widths.length - 1));
      let first = Math.min(this.first, lastFirst);
      if (reason === LAYOUT.PREVIOUS) first = Math.max(0, first - 1);
      else if (reason === LAYOUT.NEXT) first = Math.min(lastFirst, first + 1);
      else if (reason === LAYOUT.FIRST) first = 0;
      else if (reason === LAYOUT.LAST) first = lastFirst;
      else if (reason === LAYOUT.SHOW && this.valid(index)) {
        if (index < first) first = index;
        const right = () => widths.slice(first, index + 1).reduce((a, b) => a + b, 0);
        while (first < index && right() > this.width) first += 1;
      }
      this.first = first;
      let left = 0 - widths.slice(0, first).reduce((a, b) => a + b, 0);
      for (const item of this.items) {
        item.rect = { left, top: 0, right: left + item.width, bottom: this.height };
        left += item.width;
      }
    }

    // hitTest - the tab under a point of the strip, or -1.
    hitTest(x, y) {
      return this.items.findIndex(({ rect }) => rect.left >= 0 && x < this.width && x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom);
    }

    valid(index) { return Number.isInteger(index) && index >= 0 && index < this.items.length; }
  }

  TabModel.STYLE = STYLE;
  TabModel.RESULT = RESULT;
  TabModel.NOTIFY = NOTIFY;
  TabModel.BUTTONS = BUTTONS;
  TabModel.LAYOUT = LAYOUT;
  TabModel.MAX_LABEL = MAX_LABEL;
  if (typeof module !== 'undefined' && module.exports) module.exports = TabModel;
  else root.TabModel = TabModel;
})(typeof globalThis !== 'undefined' ? globalThis : this);
