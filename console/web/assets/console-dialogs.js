// console-dialogs.js - the windows over the console: boxes, dialogs, property sheets, wizards,
// the directory picker, the file upload of an open dialog and the timed dialog.
//
// A window is drawn from its description (its pages of controls, each with the dialog's own
// control number in data-ctl) and kept while it stays open, so typing is never interrupted: a
// later description only updates the controls. What the administrator does is sent with the
// values of the page's controls; the console's process runs the page procedure and describes
// the window again.
'use strict';

const Dialogs = (() => {
  let shown = null;  // { id, kind, page, root, controls: Map, dirty: Set }
  const layer = () => document.getElementById('modal-layer');
  const el = (...args) => Console.el(...args);

  function open() { return shown !== null; }

  // send - what the administrator did in a window goes out one message after another, in the
  // order it was done: a change reported after a pause reaches the window before the OK that
  // followed it. Once an answer that may close the window has gone out, later messages for it
  // wait for the next drawing of the window and go only if it is still open.
  let sends = Promise.resolve();
  let answered = 0;  // the window an answer went to, until it is drawn again
  const closing = new Set(['ok', 'cancel', 'finish', 'choose', 'download']);

  function send(modal, body) {
    const sent = sends.then(() => {
      if (!shown || shown.id !== modal.id || answered === modal.id) return {};
      if (modal.kind === 'box' || modal.kind === 'picker' && body.action === 'ok' || closing.has(body.action)) answered = modal.id;
      return Console.send(`/api/modal/${modal.id}`, body);
    });
    sends = sent.catch(() => {});
    return sent;
  }

  // values - the page's input: text, check marks and selections by control number.
  function values() {
    const out = {};
    for (const [id, node] of shown.controls) {
      const kind = node.dataset.kind;
      if (kind === 'edit' || kind === 'multiline') out[id] = { text: node.value };
      else if (kind === 'password') { if (shown.dirty.has(id)) out[id] = { text: node.value }; }
      else if (kind === 'check' || kind === 'radio') out[id] = { checked: node.checked };
      else if (kind === 'combo' || kind === 'list') out[id] = { selected: node.selectedIndex };
    }
    return out;
  }

  function command(modal, control, event) {
    return send(modal, { action: 'command', page: shown.page, control, event, values: values() });
  }

  // Edits report a change after a pause; an action on the page carries the values itself, so a
  // change still waiting is dropped (it would reach a window that may be gone by then).
  const pendingEdits = new Map();

  // sendWaitingEdits - changes still waiting go out before a click or a choice on the page: the
  // click may open a window over this one, which a change sent after it could not reach.
  function sendWaitingEdits(modal) {
    for (const [control, timer] of pendingEdits) {
      clearTimeout(timer);
      command(modal, control, 'changed');
    }
    pendingEdits.clear();
  }

  function pageAction(modal, action, extra = {}) {
    for (const timer of pendingEdits.values()) clearTimeout(timer);
    pendingEdits.clear();
    return send(modal, { action, page: shown.page, values: values(), ...extra });
  }

  // ---- controls ----

  // makeControl - a control; one without a caption of its own is named by the text before it
  // (a static text, or the option it belongs to), else by its tooltip, else by its page, so a
  // screen reader can name it.
  function makeControl(modal, pageIndex, c, before) {
    const id = `ctl-${modal.id}-${pageIndex}-${c.id}`;
    const caption = c.label ? el('label', { class: 'caption', for: id, text: c.label }) : null;
    let input = null;
    let wrap;
    switch (c.kind) {
      case 'label':
        wrap = el('p', { 'data-ctl': c.id, 'data-kind': c.kind, text: c.label });
        return { wrap, input: null };
      case 'separator':
        return { wrap: el('hr', { 'data-ctl': c.id }), input: null };
      case 'edit': case 'password':
        input = el('input', { id, type: c.kind === 'password' ? 'password' : 'text', maxlength: c.limit || null, autocomplete: 'off' });
        if (c.kind === 'password') input.placeholder = '(unchanged)';
        break;
      case 'multiline':
        input = el('textarea', { id, maxlength: c.limit || null });
        break;
      case 'check': case 'radio':
        input = el('input', { id, type: c.kind === 'check' ? 'checkbox' : 'radio', name: c.kind === 'radio' ? `group-${modal.id}-${pageIndex}-${c.group}` : null });
        wrap = el('div', { class: 'ctl' }, el('label', { for: id }, input, ' ', c.label));
        break;
      case 'combo': case 'list':
        input = el('select', { id, size: c.kind === 'list' ? 6 : null });
        break;
      case 'button':
        input = el('button', { id, type: 'button', text: c.label });
        wrap = el('div', { class: 'ctl' }, input);
        break;
      case 'progress':
        input = el('progress', { id, max: c.range || 100 });
        break;
      case 'preview':
        input = el('iframe', { id, sandbox: '', title: c.label || 'Preview', referrerpolicy: 'no-referrer' });
        wrap = el('div', { class: 'ctl' }, input);
        break;
      default:
        return { wrap: el('span'), input: null };
    }
    input.dataset.ctl = c.id;
    input.dataset.kind = c.kind;
    if (!c.label && c.kind !== 'preview' && before) input.setAttribute('aria-label', before);
    if (!wrap) wrap = el('div', { class: 'ctl' }, caption, input);
    if (c.kind === 'edit' || c.kind === 'multiline' || c.kind === 'password') {
      input.addEventListener('input', () => {
        if (c.kind === 'password') shown.dirty.add(c.id);
        clearTimeout(pendingEdits.get(c.id));
        pendingEdits.set(c.id, setTimeout(() => {
          pendingEdits.delete(c.id);
          if (shown && shown.id === modal.id) command(modal, c.id, 'changed');
        }, 250));
      });
    } else if (c.kind === 'check' || c.kind === 'radio' || c.kind === 'button') {
      input.addEventListener('click', () => { sendWaitingEdits(modal); command(modal, c.id, 'clicked'); });
    } else if (c.kind === 'combo' || c.kind === 'list') {
      input.addEventListener('change', () => { sendWaitingEdits(modal); command(modal, c.id, 'selected'); });
    }
    return { wrap, input };
  }

  function updateControl(modal, pageIndex, c, wrap, input) {
    wrap.hidden = !c.visible;
    if (c.kind === 'label') { wrap.textContent = c.label; return; }
    if (!input) return;
    // The tooltip is the control's own title; the row carries it too, so resting on the
    // caption shows it as well. A preview's title names the frame instead.
    if (c.kind !== 'preview') {
      for (const node of new Set([input, wrap])) {
        if (c.tooltip) node.title = c.tooltip;
        else node.removeAttribute('title');
      }
    }
    const focused = document.activeElement === input;
    if (c.kind === 'button') input.textContent = c.label;
    if ('disabled' in input) input.disabled = !c.enabled;
    if (c.kind === 'edit' || c.kind === 'multiline') {
      input.readOnly = c.readOnly;
      if (!focused && input.value !== c.text) input.value = c.text;
    } else if (c.kind === 'check' || c.kind === 'radio') {
      input.checked = c.checked;
    } else if (c.kind === 'combo' || c.kind === 'list') {
      const current = [...input.options].map((o) => o.textContent);
      if (current.length !== c.items.length || current.some((t, i) => t !== c.items[i])) {
        input.replaceChildren(...c.items.map((item) => el('option', { text: item })));
      }
      input.selectedIndex = c.selected;
    } else if (c.kind === 'progress') {
      input.max = c.range || 100;
      input.value = c.position;
    } else if (c.kind === 'preview') {
      const src = c.embedded && c.hasHtml ? `/api/preview/${modal.id}/${pageIndex}/${c.id}?r=${c.revision}` : 'about:blank';
      if (input.getAttribute('src') !== src) input.setAttribute('src', src);
    }
  }

  function drawPage(modal, pageIndex, body) {
    const page = modal.pages[pageIndex];
    if (!shown.built || shown.page !== pageIndex) {
      body.replaceChildren();
      shown.controls = new Map();
      shown.parts = new Map();
      shown.dirty = new Set();
      let before = '';
      for (const c of page.controls) {
        const { wrap, input } = makeControl(modal, pageIndex, c, before || c.tooltip || page.headerTitle || page.title || modal.title);
        before = ['label', 'radio', 'check'].includes(c.kind) ? c.label : '';  // "Another computer:" names its edit
        body.append(wrap);
        shown.parts.set(c.id, { wrap, input });
        if (input && c.kind !== 'button' && c.kind !== 'progress' && c.kind !== 'preview') shown.controls.set(c.id, input);
      }
      shown.page = pageIndex;
      shown.built = true;
      body.dataset.dialog = page.dialog;
    }
    for (const c of page.controls) {
      const part = shown.parts.get(c.id);
      if (part) updateControl(modal, pageIndex, c, part.wrap, part.input);
    }
  }

  // ---- windows ----

  function frame(modal, title, wide) {
    const win = el('div', { class: 'window' + (wide ? ' wide' : ''), role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': `title-${modal.id}`, 'data-modal': modal.id, 'data-kind': modal.kind });
    win.append(el('header', { id: `title-${modal.id}`, text: title }));
    return win;
  }

  function buttonRow(buttons) {
    const row = el('footer');
    for (const b of buttons) {
      if (!b) continue;
      row.append(el('button', { type: 'button', 'data-button': b.name, disabled: b.disabled, text: b.text, onclick: b.run }));
    }
    return row;
  }

  function build(modal) {
    const title = modal.title || modal.caption || 'Drelm Disclaimer';
    if (modal.kind === 'box') {
      const win = frame(modal, modal.caption || 'Drelm Disclaimer', false);
      win.classList.add('box');
      win.dataset.icon = modal.icon;
      win.setAttribute('role', 'alertdialog');
      win.append(el('div', { class: 'body' }, el('p', { class: 'box-text', text: modal.text })));
      win.append(buttonRow(modal.buttons.map((b) => ({ name: String(b.id), text: b.text, run: () => send(modal, { answer: b.id }) }))));
      return { win, focus: win.querySelector('footer button') };
    }
    if (modal.kind === 'picker') return buildPicker(modal);
    if (modal.kind === 'file') return buildFile(modal);
    if (modal.kind === 'timed') {
      const win = frame(modal, title, false);
      win.append(el('div', { class: 'body' }, el('p', { 'data-ctl': 1015 }), el('progress', { 'data-ctl': 1066 })));
      win.append(buttonRow([{ name: 'cancel', text: 'Cancel', run: () => send(modal, { action: 'cancel' }) }]));
      return { win };
    }
    const wizard = modal.kind === 'wizard';
    const win = frame(modal, title, modal.kind !== 'dialog');
    if (modal.kind === 'sheet' && modal.pages.length > 1) {
      const tabs = el('div', { class: 'tabs', role: 'tablist' });
      modal.pages.forEach((p, i) => tabs.append(el('button', {
        type: 'button', role: 'tab', 'data-tab': i, text: p.title,
        onclick: () => { if (i !== modal.current) pageAction(shown.modal, 'tab', { target: i }); },
      })));
      win.append(tabs);
    }
    if (wizard) win.append(el('div', { class: 'wizard-header' }, el('div', { class: 'head' }), el('div', { class: 'sub' })));
    const body = el('div', { class: 'body', role: modal.kind === 'sheet' ? 'tabpanel' : null });
    win.append(body);
    let buttons;
    if (modal.kind === 'dialog') {
      buttons = [{ name: 'ok', text: 'OK', run: () => pageAction(shown.modal, 'ok') },
        { name: 'cancel', text: 'Cancel', run: () => pageAction(shown.modal, 'cancel') }];
    } else if (wizard) {
      buttons = [{ name: 'back', text: '< Back', run: () => pageAction(shown.modal, 'back') },
        { name: 'next', text: 'Next >', run: () => pageAction(shown.modal, 'next') },
        { name: 'finish', text: 'Finish', run: () => pageAction(shown.modal, 'finish') },
        { name: 'cancel', text: 'Cancel', run: () => pageAction(shown.modal, 'cancel') }];
    } else {
      buttons = [{ name: 'ok', text: 'OK', run: () => pageAction(shown.modal, 'ok') },
        { name: 'cancel', text: 'Cancel', run: () => pageAction(shown.modal, 'cancel') },
        { name: 'apply', text: 'Apply', run: () => pageAction(shown.modal, 'apply') }];
    }
    win.append(buttonRow(buttons));
    return { win, body };
  }

  function update(modal) {
    const win = shown.win;
    if (modal.pages) {
      const page = modal.pages[modal.current];
      drawPage(modal, modal.current, shown.body);
      if (modal.kind === 'wizard') {
        const header = win.querySelector('.wizard-header');
        header.hidden = page.exterior;
        header.querySelector('.head').textContent = page.headerTitle;
        header.querySelector('.sub').textContent = page.headerSubtitle;
        win.querySelector('header').textContent = (modal.title || '') + (page.title ? ' - ' + page.title : '');
        const b = modal.wizardButtons;
        const finish = (b & 4) !== 0 || (b & 8) !== 0;
        win.querySelector('[data-button=back]').disabled = (b & 1) === 0;
        win.querySelector('[data-button=next]').hidden = finish;
        win.querySelector('[data-button=next]').disabled = (b & 2) === 0;
        win.querySelector('[data-button=finish]').hidden = !finish;
        win.querySelector('[data-button=finish]').disabled = (b & 8) !== 0;
      }
      if (modal.kind === 'sheet') {
        win.querySelectorAll('[role=tab]').forEach((tab, i) => tab.setAttribute('aria-selected', String(i === modal.current)));
        win.querySelector('[data-button=apply]').disabled = !modal.changed;
      }
    } else if (modal.kind === 'picker') {
      updatePicker(modal);
    } else if (modal.kind === 'timed') {
      win.querySelector('[data-ctl="1015"]').textContent = modal.texts['1015'] || '';
      const bar = win.querySelector('[data-ctl="1066"]');
      const position = modal.positions['1066'];
      if (position !== undefined) { bar.max = Math.max(position, Number(bar.max) || 1); bar.value = position; }
    }
  }

  // ---- the directory picker ----

  function buildPicker(modal) {
    const win = frame(modal, 'Select ' + (modal.kindNames.join(' or ') || 'object'), true);
    const body = el('div', { class: 'body' });
    if (!modal.available) body.append(el('p', { class: 'picker-note', role: 'note', text: modal.note }));
    const text = el('input', { type: 'text', id: `search-${modal.id}`, 'aria-label': 'Name contains', disabled: !modal.available });
    const go = el('button', { type: 'button', 'data-button': 'search', disabled: !modal.available, text: 'Search' });
    const result = el('p', { class: 'picker-status', role: 'status' });
    const table = el('table', { class: 'list picker-results', role: 'grid', 'aria-label': 'Objects found' });
    const search = async () => {
      result.textContent = 'Searching...';
      const reply = await Console.send(`/api/picker/${modal.id}/search`, { text: text.value });
      result.textContent = reply.error || `${reply.count} found.`;
    };
    go.addEventListener('click', search);
    text.addEventListener('keydown', (event) => { if (event.key === 'Enter') { event.preventDefault(); search(); } });
    body.append(el('div', { class: 'ctl' }, el('label', { class: 'caption', for: text.id, text: 'Name contains:' }), text, go), result, table);
    win.append(body);
    win.append(buttonRow([
      { name: 'ok', text: 'OK', disabled: !modal.available, run: () => {
        const chosen = table.querySelector('input:checked');
        if (chosen) send(modal, { action: 'ok', index: Number(chosen.value) });
      } },
      { name: 'cancel', text: 'Cancel', run: () => send(modal, { action: 'cancel' }) }]));
    shown.table = table;
    return { win, focus: modal.available ? text : win.querySelector('[data-button=cancel]') };
  }

  function updatePicker(modal) {
    const table = shown.table;
    // Drawn again only when the objects found changed: a choice made stays made.
    const found = JSON.stringify(modal.found);
    if (shown.found === found) return;
    shown.found = found;
    const head = el('tr', {}, el('th', { text: '' }), el('th', { text: 'Name' }), el('th', { text: 'Kind' }), el('th', { text: 'E-mail' }), el('th', { text: 'Path' }));
    const body = el('tbody');
    modal.found.forEach((o, i) => {
      const radio = el('input', { type: 'radio', name: `found-${modal.id}`, value: i, 'aria-label': o.name });
      const row = el('tr', {}, el('td', {}, radio), el('td', { text: o.name }), el('td', { text: o.class }), el('td', { text: o.mail }), el('td', { text: o.path }));
      row.addEventListener('dblclick', () => send(modal, { action: 'ok', index: i }));
      body.append(row);
    });
    table.replaceChildren(el('thead', {}, head), body);
  }

  // ---- file dialogs: the console's folders, or the administrator's own computer ----

  function buildFile(modal) {
    const win = el('div', { class: 'window file-window', 'data-modal': modal.id, 'data-kind': modal.kind });
    FileDialog.show({
      api: '/api/files', container: win, mode: modal.mode, filters: modal.filters, name: modal.name,
      upload: modal.mode === 'open', download: modal.mode === 'save',
    }).then(async (answer) => {
      if (!answer) return send(modal, { action: 'cancel' });
      if (answer.download) return send(modal, { action: 'download' });
      if (answer.upload) {
        const response = await fetch(`/api/upload/${modal.id}?name=${encodeURIComponent(answer.upload.name)}`, {
          method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/octet-stream' }, body: answer.upload,
        });
        if (!response.ok) Console.status('The file could not be handed over.');
        return;
      }
      const reply = await send(modal, { action: 'choose', answer });
      // Refused (a name the folder cannot take): the dialog is drawn again for another choice.
      if (reply.error && shown?.id === modal.id) { shown = null; render([modal]); }
    });
    return { win };
  }

  // ---- drawing the innermost window ----

  function render(modals) {
    const modal = modals.length ? modals[modals.length - 1] : null;
    const host = layer();
    if (modal && answered === modal.id) answered = 0;  // still open: it was refused or answered only in part
    if (!modal) {
      if (shown) { host.replaceChildren(); host.hidden = true; shown.previous?.focus?.(); shown = null; }
      return;
    }
    if (!shown || shown.id !== modal.id) {
      const previous = shown ? shown.previous : document.activeElement;
      shown = { id: modal.id, kind: modal.kind, modal, page: -1, built: false, controls: new Map(), dirty: new Set(), previous };
      const { win, body, focus } = build(modal);
      shown.win = win;
      shown.body = body;
      host.replaceChildren(win);
      host.hidden = false;
      update(modal);
      (focus || win.querySelector('input:not([disabled]):not([readonly]), select, textarea, footer button'))?.focus();
      return;
    }
    shown.modal = modal;
    update(modal);
  }

  document.addEventListener('keydown', (event) => {
    if (!shown) return;
    const modal = shown.modal;
    if (event.key === 'Escape') {
      event.preventDefault();
      if (modal.kind === 'box') {
        const cancel = modal.buttons.find((b) => b.id === 2 || b.id === 7);
        if (cancel) send(modal, { answer: cancel.id });
      } else {
        shown.win.querySelector('[data-button=cancel]')?.click();
      }
    } else if (event.key === 'Enter' && event.target.tagName !== 'TEXTAREA' && event.target.tagName !== 'BUTTON' && !event.target.closest('.picker-results') && event.target.type !== 'file' && !event.target.id.startsWith('search-')) {
      const button = shown.win.querySelector('[data-button=ok]:not([disabled]), [data-button=finish]:not([hidden]):not([disabled]), [data-button=next]:not([hidden]):not([disabled])');
      if (button) { event.preventDefault(); button.click(); }
    } else if (event.key === 'Tab') {
      const focusable = [...shown.win.querySelectorAll('input, select, textarea, button, iframe')].filter((n) => !n.disabled && !n.hidden && n.offsetParent !== null);
      if (!focusable.length) return;
      const first = focusable[0], last = focusable[focusable.length - 1];
      if (event.shiftKey && document.activeElement === first) { last.focus(); event.preventDefault(); }
      else if (!event.shiftKey && document.activeElement === last) { first.focus(); event.preventDefault(); }
    }
  }, true);

  return { render, open };
})();
