// console.js - the console's page: a generic host for what the console's process describes.
//
// The process owns every decision. This page opens a session with the address's one-time
// token, listens to the event stream, reads the view (tree, result pane, toolbar, verbs, open
// windows) whenever it changes and draws it; what the administrator does goes back as actions.
// Every text from the process is shown with textContent, never parsed as markup.
'use strict';

const Console = (() => {
  const state = { view: null, expanded: new Set(), focusItem: 0, focusRow: -1, renaming: null, version: -1 };
  const $ = (id) => document.getElementById(id);

  const el = Page.el;

  async function post(path, body) {
    const response = await fetch(path, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}),
    });
    let reply = {};
    try { reply = await response.json(); } catch { /* no body */ }
    if (!response.ok && reply.error) status(reply.error);
    return reply;
  }

  function status(text) { $('status').textContent = text || ''; }

  // act - actions on the tree and the list go out one after another, in the order the page made
  // them: the two clicks of a double click on a row reach the console before the double click.
  // (Windows' answers and Cancel of a progress window never wait behind them.)
  let actions = Promise.resolve();
  function act(action) {
    const sent = actions.then(() => post('/api/action', action));
    actions = sent.catch(() => {});
    return sent;
  }

  // ---- session and events ----

  async function openSession() {
    const refused = await Page.exchangeToken();
    if (refused) return gone(refused);
    const source = new EventSource('/events');
    source.addEventListener('hello', refresh);
    source.addEventListener('view', (event) => {
      const { version } = JSON.parse(event.data);
      if (version !== state.version) refresh();
    });
    source.addEventListener('download', (event) => download(JSON.parse(event.data)));
    source.onerror = () => {
      if (source.readyState === EventSource.CLOSED) gone('The console has closed.');
    };
    reportForeground();
  }

  function gone(text) {
    const layer = $('gone');
    layer.textContent = text;
    layer.hidden = false;
  }

  let refreshing = null;
  async function refresh() {
    if (refreshing) { refreshing.again = true; return; }
    refreshing = { again: false };
    try {
      do {
        refreshing.again = false;
        const response = await fetch('/api/view', { credentials: 'same-origin' });
        if (response.status === 401) return gone('Open the address brenfold printed to start a session.');
        if (!response.ok) break;
        render(await response.json());
      } while (refreshing.again);
    } catch {
      /* the stream's error handler tells */
    } finally {
      refreshing = null;
    }
  }

  function download({ url, name }) {
    const link = el('a', { href: url, download: name });
    document.body.append(link);
    link.click();
    link.remove();
    status('Saved ' + name + ' to your downloads.');
  }

  function reportForeground() {
    const send = () => post('/api/foreground', { foreground: document.visibilityState === 'visible' && document.hasFocus() });
    document.addEventListener('visibilitychange', send);
    window.addEventListener('focus', send);
    window.addEventListener('blur', send);
    send();
  }

  // ---- drawing ----

  function iconKind(image) {
    if (image >= 1 && image <= 7) return ['unknown', 'unknown', 'stopped', 'unknown', 'server', 'stopped', 'paused', 'server'][image];
    return image > 0 ? 'folder' : 'folder';
  }

  function render(view) {
    state.view = view;
    state.version = view.version;
    $('title').textContent = view.title || 'Drelm Disclaimer';
    document.title = view.title || 'Drelm Disclaimer';
    renderTree(view);
    renderToolbar(view);
    renderResult(view);
    renderProgress(view);
    renderNotices(view);
    Dialogs.render(view.modals);
  }

  function entry(item) { return state.view.tree.find((e) => e.item === item); }

  function renderTree(view) {
    const tree = $('tree');
    const hadFocus = tree.contains(document.activeElement);
    tree.replaceChildren();
    if (!view.root) return;
    if (view.selected) {
      for (let e = entry(view.selected); e && e.parent; e = entry(e.parent)) state.expanded.add(e.parent);
    }
    state.expanded.add(view.root);
    const add = (parentList, item, level) => {
      const e = entry(item);
      if (!e) return;
      const open = state.expanded.has(item) && e.expanded;
      const li = el('li', {
        role: 'treeitem', 'aria-level': level, 'aria-selected': String(item === view.selected),
        'aria-expanded': e.hasChildren ? String(open) : null, 'data-item': item, tabindex: item === view.selected ? 0 : -1,
      });
      const twisty = el('span', { class: 'twisty', 'aria-hidden': 'true', text: e.hasChildren ? (open ? '▾' : '▸') : '' });
      twisty.addEventListener('click', (event) => { event.stopPropagation(); toggle(item); });
      const row = el('div', { class: 'node' }, twisty,
        el('span', { class: 'icon', 'data-kind': iconKind(e.image), 'aria-hidden': 'true' }),
        el('span', { class: 'name', text: e.name }));
      row.addEventListener('click', () => select(item));
      row.addEventListener('dblclick', () => toggle(item));
      row.addEventListener('contextmenu', (event) => { event.preventDefault(); select(item).then(() => openMenu(event.clientX, event.clientY)); });
      li.append(row);
      if (open && e.children.length) {
        const group = el('ul', { role: 'group' });
        for (const child of e.children) add(group, child, level + 1);
        li.append(group);
      }
      parentList.append(li);
    };
    add(tree, view.root, 1);
    if (hadFocus) tree.querySelector('[tabindex="0"]')?.focus();
  }

  async function toggle(item) {
    const e = entry(item);
    if (!e) return;
    if (state.expanded.has(item) && e.expanded) state.expanded.delete(item);
    else {
      state.expanded.add(item);
      if (!e.expanded) await act({ op: 'expand', item });
    }
    renderTree(state.view);
  }

  async function select(item) {
    if (state.view && state.view.selected === item && !state.view.selectedResult) return;
    state.focusRow = -1;
    await act({ op: 'select', item });
  }

  function renderToolbar(view) {
    const bar = $('toolbar');
    bar.replaceChildren();
    if (!view.toolbar.attached) return;
    for (const button of view.toolbar.buttons) {
      if (button.command === 0) { bar.append(el('span', { class: 'sep', 'aria-hidden': 'true' })); continue; }
      if (button.state.hidden) continue;
      const disabled = button.state.indeterminate || !button.state.enabled;
      bar.append(el('button', {
        type: 'button', title: button.tooltip, 'data-command': button.command, 'aria-disabled': String(disabled),
        'aria-pressed': String(Boolean(button.state.pressed)), text: button.text,
        onclick: () => { if (!disabled) act({ op: 'toolbar', command: button.command, scope: !state.view.selectedResult, cookie: state.view.selectedResult }); },
      }));
    }
  }

  function renderResult(view) {
    const pane = $('result');
    const { message, columns, rows } = view.result;
    if (message && rows.filter((r) => !r.scope).length === 0) {
      pane.replaceChildren(el('div', { class: 'message-view', 'data-icon': message.icon, role: 'note' },
        el('h2', { text: message.title }), el('p', { text: message.text })));
      return;
    }
    const heads = columns.length ? columns : [{ title: 'Name', width: 200 }];
    const table = el('table', { class: 'list', role: 'grid', 'aria-label': 'Result list' });
    const head = el('tr');
    for (const c of heads) {
      const th = el('th', { scope: 'col', text: c.title });
      if (c.width > 0) th.style.width = c.width + 'px';  // CSSOM: allowed where style attributes are not
      head.append(th);
    }
    table.append(el('thead', {}, head));
    const body = el('tbody');
    const fragment = document.createDocumentFragment();
    rows.forEach((row, index) => {
      const selected = !row.scope && row.cookie === view.selectedResult;
      const tr = el('tr', { 'data-index': index, 'data-cookie': row.cookie, 'aria-selected': String(selected), tabindex: -1 });
      heads.forEach((_, column) => {
        const cell = el('td');
        if (column === 0) cell.append(el('span', { class: 'icon', 'data-kind': row.scope ? 'folder' : 'item', 'aria-hidden': 'true' }), ' ');
        if (state.renaming === row.cookie && column === 0) cell.append(renameBox(row));
        else cell.append(row.cells[column] ?? '');
        tr.append(cell);
      });
      tr.addEventListener('click', () => focusRow(index, true));
      tr.addEventListener('dblclick', () => openRow(index));
      tr.addEventListener('contextmenu', (event) => { event.preventDefault(); focusRow(index, true).then(() => openMenu(event.clientX, event.clientY)); });
      fragment.append(tr);
    });
    body.append(fragment);
    table.append(body);
    pane.replaceChildren(table);
    // A line above the list and a picture below it (the server draws it; it needs no script).
    if (view.result.note) pane.prepend(el('p', { class: 'result-note', role: 'status', text: view.result.note }));
    if (view.result.figure) {
      const { url, title } = view.result.figure;
      pane.append(el('figure', { class: 'result-figure' },
        el('img', { src: url, alt: title }), el('figcaption', {}, el('a', { href: url, target: '_blank', rel: 'noopener', text: title }))));
    }
    const focused = body.children[state.focusRow];
    if (focused && pane.contains(document.activeElement)) focused.focus();
  }

  function renameBox(row) {
    const input = el('input', { type: 'text', class: 'rename', 'aria-label': 'New name', value: row.cells[0] ?? '' });
    input.addEventListener('keydown', (event) => {
      event.stopPropagation();
      if (event.key === 'Enter') { state.renaming = null; act({ op: 'verb', verb: 'rename', cookie: row.cookie, scope: false, text: input.value }); }
      if (event.key === 'Escape') { state.renaming = null; refresh(); }
    });
    queueMicrotask(() => { input.focus(); input.select(); });
    return input;
  }

  async function focusRow(index, click) {
    const row = state.view.result.rows[index];
    if (!row) return;
    state.focusRow = index;
    $('result').querySelector(`tr[data-index="${index}"]`)?.focus();
    if (!row.scope && (click || row.cookie !== state.view.selectedResult)) await act({ op: 'selectResult', cookie: row.cookie });
  }

  function openRow(index) {
    const row = state.view.result.rows[index];
    if (!row) return;
    if (row.scope) return select(row.item);
    return act({ op: 'dblclick', cookie: row.cookie, scope: false });
  }

  function renderProgress(view) {
    const layer = $('progress');
    layer.replaceChildren();
    for (const p of view.progress) {
      const box = el('div', { class: 'progress-window', role: 'status', 'data-progress': p.id },
        el('span', { text: p.text }),
        p.range > 0 ? el('progress', { max: p.range, value: p.position }) : el('progress'),
        el('button', { type: 'button', text: 'Cancel', onclick: () => post(`/api/progress/${p.id}/cancel`) }));
      if (p.showIn > 0) { box.hidden = true; setTimeout(() => { box.hidden = false; }, p.showIn); }
      layer.append(box);
    }
  }

  function renderNotices(view) {
    const layer = $('notices');
    layer.replaceChildren();
    for (const n of view.notices) {
      const close = el('button', { type: 'button', text: 'Close', onclick: () => act({ op: 'closeNotice', id: n.id }) });
      const box = el('div', { class: 'notice', role: 'dialog', 'aria-label': n.title || 'Notice' });
      if (n.kind === 'link') {
        // A followed link is done with: the editor's address, for one, works only once.
        box.append(el('span', { text: 'Open this page in your browser: ' }),
          el('a', { href: n.url, target: '_blank', rel: 'noopener noreferrer', text: n.url,
            onclick: () => act({ op: 'closeNotice', id: n.id }) }), ' ', close);
      } else if (n.kind === 'text') {
        const pre = el('pre', { text: 'Loading...' });
        box.append(el('strong', { text: n.title }), ' ', close, pre);
        fetch(n.url, { credentials: 'same-origin' }).then((r) => r.ok ? r.text() : 'The file cannot be read.').then((t) => { pre.textContent = t; });
      } else if (n.kind === 'stream') {
        // The view is drawn again on every change: the text keeps reading into the same element.
        let pre = streams.get(n.url);
        if (!pre) { pre = el('pre', { class: 'stream', text: '' }); streams.set(n.url, pre); showStream(n.url, pre); }
        box.append(el('strong', { text: n.title }), ' ',
          el('a', { href: n.url + '?download=1', text: 'Download' }), ' ', close, pre);
      } else {
        box.append(el('span', { text: n.text }), ' ', close);
      }
      layer.append(box);
    }
  }

  // showStream - a streamed text shown as it arrives; past the first 8 MB the reading stops
  // and the rest is left to the download.
  const streams = new Map();
  async function showStream(url, pre) {
    const limit = 8 << 20;
    let text = '';
    try {
      const response = await fetch(url, { credentials: 'same-origin' });
      if (!response.ok) { pre.textContent = 'The text cannot be read.'; return; }
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        text += decoder.decode(value, { stream: true });
        if (text.length > limit) {
          text = text.slice(0, limit) + '\n[Only the first 8 MB are shown here: download the whole text.]';
          reader.cancel();
          break;
        }
        pre.textContent = text;
      }
      pre.textContent = text;
      pre.dataset.done = 'true';
    } catch {
      pre.textContent = text + '\n[The text could not be read to its end.]';
    }
  }

  // ---- menus and verbs ----

  function target() {
    const v = state.view;
    if (v.selectedResult) return { cookie: v.selectedResult, scope: false };
    const e = entry(v.selected);
    return e ? { cookie: e.cookie, scope: true } : null;
  }

  async function openMenu(x, y) {
    const t = target();
    if (!t) return;
    const reply = await act({ op: 'menu', cookie: t.cookie, scope: t.scope });
    if (!reply.menu) return;
    const verbs = state.view.verbs;
    const items = [];
    const top = reply.menu.filter((i) => i.top);
    const rest = reply.menu.filter((i) => !i.top);
    for (const i of top) items.push({ ...i, run: () => act({ op: 'command', cookie: t.cookie, command: i.command }) });
    if (top.length && rest.length) items.push({ separator: true });
    for (const i of rest) items.push(i.separator ? { separator: true } : { ...i, run: () => act({ op: 'command', cookie: t.cookie, command: i.command }) });
    const verbItems = [['refresh', 'Refresh'], ['delete', 'Delete'], ['rename', 'Rename'], ['properties', 'Properties']]
      .filter(([verb]) => verbs[verb] && !verbs[verb].hidden && verbs[verb].enabled)
      .map(([verb, text]) => ({ text, default: state.view.defaultVerb === verb, run: () => runVerb(verb) }));
    if (verbItems.length) { if (items.length) items.push({ separator: true }); items.push(...verbItems); }
    items.push({ separator: true }, { text: 'Help', run: () => act({ op: 'verb', verb: 'help', cookie: t.cookie, scope: t.scope }) });
    showMenu(items, x, y);
  }

  function showMenu(items, x, y) {
    const menu = $('menu');
    menu.replaceChildren();
    const previous = document.activeElement;
    const close = () => { menu.hidden = true; document.removeEventListener('mousedown', outside, true); previous?.focus?.(); };
    const outside = (event) => { if (!menu.contains(event.target)) close(); };
    for (const item of items) {
      if (item.separator) { if (menu.lastChild && menu.lastChild.tagName !== 'HR') menu.append(el('hr')); continue; }
      const button = el('button', {
        type: 'button', role: 'menuitem', title: item.status || null, 'aria-disabled': String(!!item.grayed),
        'data-command': item.command ?? null, class: item.default ? 'default' : null, text: item.text,
      });
      button.addEventListener('click', () => { if (item.grayed) return; close(); item.run(); });
      menu.append(button);
    }
    if (menu.lastChild?.tagName === 'HR') menu.lastChild.remove();
    menu.hidden = false;
    const r = menu.getBoundingClientRect();
    menu.style.left = Math.max(0, Math.min(x, innerWidth - r.width - 4)) + 'px';
    menu.style.top = Math.max(0, Math.min(y, innerHeight - r.height - 4)) + 'px';
    const buttons = [...menu.querySelectorAll('[role=menuitem]')];
    buttons[0]?.focus();
    menu.onkeydown = (event) => {
      const at = buttons.indexOf(document.activeElement);
      if (event.key === 'ArrowDown') { buttons[(at + 1) % buttons.length].focus(); event.preventDefault(); }
      else if (event.key === 'ArrowUp') { buttons[(at - 1 + buttons.length) % buttons.length].focus(); event.preventDefault(); }
      else if (event.key === 'Escape' || event.key === 'Tab') { close(); event.preventDefault(); }
    };
    setTimeout(() => document.addEventListener('mousedown', outside, true));
  }

  function runVerb(verb) {
    const t = target();
    if (!t) return;
    const v = state.view.verbs[verb];
    if (!v || v.hidden || !v.enabled) return;
    if (verb === 'rename') {
      if (t.scope) return;
      state.renaming = t.cookie;
      return renderResult(state.view);
    }
    return act({ op: 'verb', verb, cookie: t.cookie, scope: t.scope });
  }

  // ---- keyboard ----

  function onKey(event) {
    if (!state.view || Dialogs.open() || !$('menu').hidden) return;
    const inTree = $('tree').contains(document.activeElement);
    const inList = $('result').contains(document.activeElement);
    if (event.key === 'F5') { event.preventDefault(); return runVerb('refresh'); }
    if (event.key === 'F2') { event.preventDefault(); return runVerb('rename'); }
    if (event.key === 'Delete' && (inTree || inList)) { event.preventDefault(); return runVerb('delete'); }
    if ((event.key === 'F10' && event.shiftKey) || event.key === 'ContextMenu') {
      event.preventDefault();
      const r = document.activeElement.getBoundingClientRect();
      return openMenu(r.left + 16, r.bottom);
    }
    if (inTree) return treeKey(event);
    if (inList) return listKey(event);
  }

  function visibleItems() { return [...$('tree').querySelectorAll('[role=treeitem]')].map((li) => Number(li.dataset.item)); }

  function treeKey(event) {
    const items = visibleItems();
    const at = items.indexOf(state.view.selected);
    const e = entry(state.view.selected);
    if (event.key === 'ArrowDown' && at + 1 < items.length) select(items[at + 1]);
    else if (event.key === 'ArrowUp' && at > 0) select(items[at - 1]);
    else if (event.key === 'ArrowRight' && e?.hasChildren && !(state.expanded.has(e.item) && e.expanded)) toggle(e.item);
    else if (event.key === 'ArrowLeft' && e && state.expanded.has(e.item) && e.expanded && e.item !== state.view.root) toggle(e.item);
    else if (event.key === 'ArrowLeft' && e?.parent) select(e.parent);
    else if (event.key === 'Enter') runVerb(state.view.defaultVerb || 'properties');
    else return;
    event.preventDefault();
  }

  function listKey(event) {
    const rows = state.view.result.rows;
    if (event.key === 'ArrowDown' && state.focusRow + 1 < rows.length) focusRow(state.focusRow + 1, false);
    else if (event.key === 'ArrowUp' && state.focusRow > 0) focusRow(state.focusRow - 1, false);
    else if (event.key === 'Enter' && state.focusRow >= 0) openRow(state.focusRow);
    else return;
    event.preventDefault();
  }

  function start() {
    document.addEventListener('keydown', onKey);
    $('action-menu').addEventListener('click', (event) => {
      const r = event.currentTarget.getBoundingClientRect();
      openMenu(r.left, r.bottom + 2);
    });
    $('close-console').addEventListener('click', () => post('/api/close'));
    $('result').addEventListener('focus', () => { if (state.focusRow < 0 && state.view?.result.rows.length) focusRow(0, false); });
    openSession();
  }

  return { start, post, el, status, refresh, get view() { return state.view; } };
})();

document.addEventListener('DOMContentLoaded', Console.start);
