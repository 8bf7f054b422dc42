// tab_model.js - the editor's tab strip as data: tabs, the current one, selection, labels and
// the notifications a strip sends, without any drawing.
//
// Operations answer the strip's result codes: 0 or an index for success, -2 bad index, -3 label
// editing not enabled, -4 multi-selection not enabled, -5 not the current tab, -6 an edit is
// already running, -7 label longer than 29 characters, -8 tooltips not enabled. Navigation
// buttons have negative numbers (-1 First ... -5 Close). Notifications go to the listener as
// {code, item, label, current, selected}: 0 current tab changed, 1 selection flag changed,
// 2 moved, 3 copied, 4 a label edit is about to end (a true answer keeps it open), -2 click,
// -3 double click, -5 right click, -6 right double click. For a negative item the fields
// after the code are empty.
//
// The editor's strip has fixed tabs: it is made without the Close button, so no view is ever
// taken away from under the frame.
'use strict';

(function (root) {
  const MAX_LABEL = 29;
  const STYLE = { BUTTONS: 0x8, MULTISELECT: 0x10, EDITLABEL: 0x20, DRAGMOVE: 0x40, DRAGCOPY: 0x80 };
  const RESULT = { BAD_INDEX: -2, NO_EDIT: -3, NO_MULTISELECT: -4, NOT_CURRENT: -5, EDITING: -6, LONG_LABEL: -7, NO_TOOLTIPS: -8 };
  const NOTIFY = { SELCHANGE: 0, SELECTION: 1, MOVED: 2, COPIED: 3, ENDEDIT: 4, CLICK: -2, DBLCLK: -3, RCLICK: -5, RDBLCLK: -6 };
  const BUTTONS = { [-1]: 'First', [-2]: 'Previous', [-3]: 'Next', [-4]: 'Last', [-5]: 'Close' };

  class TabModel {
    constructor(style = 0, listener = () => 0) {
      this.style = style;
      this.listener = listener;
      this.items = [];
      this.current = -1;
      this.first = 0;
      this.editing = null;
      this.buttonTips = {};
      if (style & STYLE.BUTTONS) for (const [id, name] of Object.entries(BUTTONS)) this.buttonTips[id] = name;
    }

    get count() { return this.items.length; }

    item(index) { return this.items[index]; }

    notify(code, index) {
      const item = index >= 0 ? this.items[index] : null;
      return this.listener({
        code, item: index,
        label: item ? item.label.slice(0, MAX_LABEL) : '',
        window: item ? item.window : null,
        current: item ? index === this.current : false,
        selected: item ? item.selected : false,
      });
    }

    insertItem(index, label, window = null) {
      if (!Number.isInteger(index) || index < 0 || index > this.items.length) return RESULT.BAD_INDEX;
      if (String(label).length > MAX_LABEL) return RESULT.LONG_LABEL;
      this.items.splice(index, 0, { label: String(label), window, tooltip: '', selected: false, changed: false });
      if (this.current >= index) this.current += 1;
      return index;
    }

    deleteItem(index) {
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      this.items.splice(index, 1);
      if (this.items.length === 0) this.current = -1;
      else if (index === this.current) this.current = Math.min(index, this.items.length - 1);
      else if (index < this.current) this.current -= 1;
      return 0;
    }

    deleteAllItems() {
      this.items = [];
      this.current = -1;
      return 0;
    }

    setItemText(index, label) {
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      this.items[index].label = String(label);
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

    setCurSel(index) {
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      this.current = index;
      if (this.style & STYLE.MULTISELECT) this.setItemState(index, false);
      return 0;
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
      this.items.splice(newIndex, 0, { label: form(n), window: source.window, tooltip: '', selected: false, changed: false });
      this.current = newIndex;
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
    click(index, ctrl = false) {
      this.notify(NOTIFY.CLICK, index);
      if (index < 0) return this.button(index);
      if (!this.valid(index)) return RESULT.BAD_INDEX;
      if (ctrl && (this.style & STYLE.MULTISELECT)) {
        this.setItemState(index, true);
      } else if (index !== this.current) {
        this.setCurSel(index);
        this.notify(NOTIFY.SELCHANGE, index);
      }
      this.items.forEach((item, i) => {
        if (!item.changed) return;
        item.changed = false;
        this.notify(NOTIFY.SELECTION, i);
      });
      return 0;
    }

    // button - First, Previous, Next and Last scroll the strip (the first tab shown); Close is
    // the frame's to act on.
    button(id) {
      if (!BUTTONS[id] || !(this.style & STYLE.BUTTONS)) return RESULT.BAD_INDEX;
      if (id === -5) return 0;
      const last = Math.max(0, this.items.length - 1);
      this.first = { [-1]: 0, [-2]: Math.max(0, this.first - 1), [-3]: Math.min(last, this.first + 1), [-4]: last }[id];
      return 0;
    }

    valid(index) { return Number.isInteger(index) && index >= 0 && index < this.items.length; }
  }

  TabModel.STYLE = STYLE;
  TabModel.RESULT = RESULT;
  TabModel.NOTIFY = NOTIFY;
  TabModel.BUTTONS = BUTTONS;
  TabModel.MAX_LABEL = MAX_LABEL;
  if (typeof module !== 'undefined' && module.exports) module.exports = TabModel;
  else root.TabModel = TabModel;
})(typeof globalThis !== 'undefined' ? globalThis : this);
