// tab_strip.js - draws a tab model (tab_model.js) as the page's tab strip: the tabs as a tab
// list, and with the buttons style the navigation buttons with their tooltips.
//
// Mouse and keyboard go to the model, which sends the notifications; the strip draws the model
// again after each. A press acts at once, as the strip always did: a left press on a tab is a
// click, a second press of a double click is a double click, right presses are right clicks,
// and a navigation button held down repeats its step (First, Previous and Next every 100 ms,
// Last every 250 ms). The arrow keys, Home and End select a tab as a click would, and keep the
// keyboard on the strip. The strip measures its tabs when its size changes and scrolls to the
// model's first visible tab.
//
// With the model's styles: a double click edits the current tab's label in place (0x20); a tab
// held for 300 ms is dragged, and let go over another tab it moves there (0x40) or, with Ctrl
// held from the start, a copy goes there (0x80); Ctrl+click toggles a tab's selection (0x10).
'use strict';

const TabStrip = (() => {
  const REPEAT_MS = { [-1]: 100, [-2]: 100, [-3]: 100, [-4]: 250 };
  const BUTTON_TEXT = { [-1]: '\u00ab', [-2]: '\u2039', [-3]: '\u203a', [-4]: '\u00bb', [-5]: '\u00d7' };
  const TAB_GAP = 2;
  const DRAG_DELAY_MS = 300;

  // create - the strip of model in list (the tab list) and buttons (their holder); close: whether
  // the Close button is drawn.
  function create({ list, buttons, model, close = false }) {
    const el = Page.el;
    const strip = { draw };
    const holder = list.parentElement;
    const { STYLE } = TabModel;
    let repeat = null;
    let edit = null;
    let drag = null;

    // point - a mouse position in the strip's coordinates.
    const point = (event) => {
      const box = list.getBoundingClientRect();
      return [Math.round(event.clientX - box.left), Math.round(event.clientY - box.top)];
    };
    const tabOf = (event) => {
      const tab = event.target.closest('[role="tab"]');
      return tab && list.contains(tab) ? Number(tab.dataset.index) : -1;
    };

    list.addEventListener('mousedown', (event) => {
      const index = tabOf(event);
      if (index < 0) return;
      // The view keeps the keyboard unless the strip already has it.
      event.preventDefault();
      const [x, y] = point(event);
      const double = event.detail > 1 && event.detail % 2 === 0;
      if (event.button === 0) {
        if (double) {
          model.doubleClick(index, x, y);
          if (model.editing && !edit) startEdit();
        } else {
          model.click(index, event.ctrlKey, x, y);
          startDrag(index, event.ctrlKey);
        }
      } else if (event.button === 2) {
        model.rightClick(index, x, y, double);
      }
      draw();
    });
    list.addEventListener('contextmenu', (event) => event.preventDefault());

    list.addEventListener('keydown', (event) => {
      const count = model.count;
      const from = model.current;
      const to = { ArrowRight: (from + 1) % count, ArrowLeft: (from + count - 1) % count, Home: 0, End: count - 1 }[event.key];
      if (to === undefined || !count) return;
      event.preventDefault();
      event.stopPropagation();
      model.select(to);
      draw();
      list.children[model.current].focus();
    });

    function stopRepeat() {
      clearInterval(repeat);
      repeat = null;
    }

    if (model.style & TabModel.STYLE.BUTTONS) {
      for (const id of [-1, -2, -3, -4, -5]) {
        if (id === -5 && !close) continue;
        const button = el('button', { type: 'button', tabindex: '-1', 'data-item': id, text: BUTTON_TEXT[id] });
        button.addEventListener('mousedown', (event) => {
          if (event.button !== 0) return;
          event.preventDefault();
          stopRepeat();
          model.click(id);
          draw();
          if (REPEAT_MS[id]) repeat = setInterval(() => { model.button(id); draw(); }, REPEAT_MS[id]);
        });
        button.addEventListener('mouseleave', stopRepeat);
        buttons.append(button);
      }
      window.addEventListener('mouseup', stopRepeat);
      window.addEventListener('blur', stopRepeat);
    }

    // ---- label editing ----

    // startEdit - an edit box over the current tab's label, its text selected.
    function startEdit() {
      edit = el('input', { type: 'text', class: 'tab-edit', maxlength: String(TabModel.MAX_LABEL + 1), 'aria-label': 'Tab label' });
      edit.value = model.item(model.editing.index).label;
      edit.addEventListener('input', () => { model.editText(edit.value); draw(); });
      edit.addEventListener('keydown', (event) => {
        event.stopPropagation();
        if (event.key === 'Enter') { event.preventDefault(); endEdit(false); }
        if (event.key === 'Escape') { event.preventDefault(); endEdit(true); }
      });
      edit.addEventListener('blur', () => endEdit(false));
      holder.append(edit);
      placeEdit();
      edit.focus();
      edit.select();
    }

    // endEdit - Escape restores the label; otherwise the parent may keep the edit open.
    function endEdit(cancel) {
      if (!edit || edit.ending) return;
      if (model.endEdit(edit.value, cancel) === 1) {
        setTimeout(() => edit && edit.focus());
        return;
      }
      edit.ending = true;
      edit.remove();
      edit = null;
      draw();
    }

    function placeEdit() {
      const tab = list.children[model.editing ? model.editing.index : -1];
      if (!edit || !tab) return;
      const box = tab.getBoundingClientRect();
      const origin = holder.getBoundingClientRect();
      Object.assign(edit.style, {
        left: `${box.left - origin.left}px`, top: `${box.top - origin.top}px`, width: `${box.width}px`, height: `${box.height}px`,
      });
    }

    // ---- dragging ----

    // startDrag - a press on a tab becomes a drag when held; Ctrl at the press makes it a copy.
    function startDrag(from, copy) {
      if (!(model.style & (copy ? STYLE.DRAGCOPY : STYLE.DRAGMOVE))) return;
      drag = { from, copy, started: false };
      drag.timer = setTimeout(() => {
        drag.started = true;
        list.classList.add(copy ? 'drag-copy' : 'drag-move');
      }, DRAG_DELAY_MS);
    }

    function endDrag() {
      clearTimeout(drag.timer);
      list.classList.remove('drag-copy', 'drag-move');
      drag = null;
    }

    window.addEventListener('mousemove', (event) => {
      // The drag lasts while the key state it began with holds.
      if (drag && event.ctrlKey !== drag.copy) endDrag();
    });
    window.addEventListener('mouseup', (event) => {
      if (!drag) return;
      const { from, copy, started } = drag;
      endDrag();
      if (!started || event.ctrlKey !== copy) return;
      const to = model.hitTest(...point(event));
      if (to < 0 || to === from) return;
      if (copy) model.copyItem(from, to, true);
      else model.moveItem(from, to, true);
      draw();
    });

    // measure - the tabs' widths (with the gap after each) and the list's room, into the model.
    function measure() {
      const widths = [...list.children].map((tab) => tab.offsetWidth + TAB_GAP);
      model.measure(widths, list.clientWidth + TAB_GAP, list.clientHeight);
      draw();
    }
    new ResizeObserver(measure).observe(list);

    // draw - the tabs as the model has them, scrolled to its first visible tab.
    function draw() {
      let changed = false;
      while (list.children.length > model.count) { list.lastChild.remove(); changed = true; }
      while (list.children.length < model.count) {
        list.append(el('button', { type: 'button', role: 'tab', 'data-index': list.children.length }));
        changed = true;
      }
      for (let i = 0; i < model.count; i += 1) {
        const item = model.item(i);
        const tab = list.children[i];
        if (tab.textContent !== item.label) { tab.textContent = item.label; changed = true; }
        tab.title = item.tooltip;
        tab.dataset.view = item.window ?? '';
        tab.setAttribute('aria-selected', String(i === model.current));
        tab.tabIndex = i === model.current ? 0 : -1;
        tab.classList.toggle('selected', item.selected);
      }
      for (const button of buttons.children) button.title = model.toolTip(Number(button.dataset.item));
      if (changed) return measure();
      list.scrollLeft = model.count ? -model.item(0).rect.left : 0;
      placeEdit();
      return undefined;
    }

    draw();
    return strip;
  }

  return { create };
})();
