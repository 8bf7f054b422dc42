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

  // Input in flight: a view read while the administrator's input is on its way (or read before
  // it left) may show the state from before it, and is not drawn over it; the view is read
  // again once every input has been answered.
  const input = { inFlight: 0, started: 0, stale: false };

  async function post(path, body, { counted = false } = {}) {
    if (counted) { input.inFlight += 1; input.started += 1; }
    try {
      const response = await fetch(path, {
        method: 'POST', credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}),
      });
      let reply = {};
      try { reply = await response.json(); } catch { /* no body */ }
      if (!response.ok && reply.error) status(reply.error);
      return reply;
    } finally {
      if (counted && --input.inFlight === 0 && input.stale) { input.stale = false; refresh(); }
    }
  }

  // send - input to the console (an action, a window's answer): counted as in flight.
  function send(path, body) { return post(path, body, { counted: true }); }

  function status(text) { $('status').textContent = text || ''; }

  // act - actions on the tree and the list go out one after another, in the order the page made
  // them: the two clicks of a double click on a row reach the console before the double click.
  // (Windows' answers and Cancel of a progress window never wait behind them.)
  let actions = Promise.resolve();
  function act(action) {
    const sent = actions.then(() => send('/api/action', action));
    actions = sent.catch(() => {});
    return sent;
  }

  // ---- session and events ----

  async function openSession() {
    const refused = await Page.exchangeToken();
    if (refused) return gone(refused);
    // The first view came with the page (when it was loaded with the session) and is drawn at
    // once, or it is asked at once, beside the stream's opening; the stream's greeting asks
    // again, so nothing that changed in between is missed.
    const first = Page.pageData();
    if (first) render(first);
    const source = new EventSource('/events');
    if (!first) refresh();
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
        const before = input.started;
        const response = await fetch('/api/view', { credentials: 'same-origin' });
        if (response.status === 401) return gone('Open the address brenfold printed to start a session.');
        if (!response.ok) break;
        const view = await response.json();
        if (input.inFlight > 0 || input.started !== before) {
          if (input.inFlight > 0) input.stale = true;
          else refreshing.again = true;
          continue;
        }
        render(view);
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

  // The page is drawn again on every change of the view. Elements are kept and updated in
  // place (keyed by tree item, row, button, window), so a click that lands while the view is
  // redrawn still reaches the element it was aimed at.

  // place - parent's children made exactly nodes, in order, moving only those out of place.
  function place(parent, nodes) {
    nodes.forEach((node, i) => { if (parent.children[i] !== node) parent.insertBefore(node, parent.children[i] ?? null); });
    while (parent.children.length > nodes.length) parent.lastElementChild.remove();
  }

  // set - attributes updated where they differ (null removes one).
  function set(node, attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value === null || value === undefined) node.removeAttribute(key);
      else if (node.getAttribute(key) !== String(value)) node.setAttribute(key, value);
    }
  }

  function setText(node, text) { if (node.textContent !== text) node.textContent = text; }

  const treeNodes = new Map();  // item -> { li, twisty, icon, name, group }

  function treeNode(item) {
    let n = treeNodes.get(item);
    if (n) return n;
    const li = el('li', { role: 'treeitem', 'data-item': item });
    const twisty = el('span', { class: 'twisty', 'aria-hidden': 'true' });
    twisty.addEventListener('click', (event) => { event.stopPropagation(); toggle(item); });
    const icon = el('span', { class: 'icon', 'aria-hidden': 'true' });
    const name = el('span', { class: 'name' });
    const row = el('div', { class: 'node' }, twisty, icon, name);
    row.addEventListener('click', () => select(item));
    row.addEventListener('dblclick', () => toggle(item));
    row.addEventListener('contextmenu', (event) => { event.preventDefault(); select(item).then(() => openMenu(event.clientX, event.clientY)); });
    li.append(row);
    n = { li, twisty, icon, name, group: el('ul', { role: 'group' }) };
    treeNodes.set(item, n);
    return n;
  }

  function renderTree(view) {
    const tree = $('tree');
    const hadFocus = tree.contains(document.activeElement);
    if (!view.root) { place(tree, []); treeNodes.clear(); return; }
    if (view.selected) {
      for (let e = entry(view.selected); e && e.parent; e = entry(e.parent)) state.expanded.add(e.parent);
    }
    state.expanded.add(view.root);
    const seen = new Set();
    const draw = (item, level) => {
      const e = entry(item);
      if (!e) return null;
      seen.add(item);
      const open = state.expanded.has(item) && e.expanded;
      const n = treeNode(item);
      set(n.li, {
        'aria-level': level, 'aria-selected': String(item === view.selected),
        'aria-expanded': e.hasChildren ? String(open) : null, tabindex: item === view.selected ? 0 : -1,
      });
      setText(n.twisty, e.hasChildren ? (open ? '▾' : '▸') : '');
      set(n.icon, { 'data-kind': iconKind(e.image) });
      setText(n.name, e.name);
      const children = open ? e.children.map((child) => draw(child, level + 1)).filter(Boolean) : [];
      place(n.group, children);
      if (children.length && n.group.parentNode !== n.li) n.li.append(n.group);
      else if (!children.length && n.group.parentNode) n.group.remove();
      return n.li;
    };
    const top = draw(view.root, 1);
    place(tree, top ? [top] : []);
    for (const item of [...treeNodes.keys()]) if (!seen.has(item)) treeNodes.delete(item);
    const current = tree.querySelector('[tabindex="0"]');
    if (hadFocus && current && document.activeElement !== current) current.focus();
  }

  // pathOf - the names from the root down to item. The console finds the node by them when it
  // has built its tree again since this page drew it (the configuration read again after the
  // set-up wizard, an import, a revert): the click still reaches the node it was aimed at.
  function pathOf(item) {
    const names = [];
    for (let e = entry(item); e; e = e.parent ? entry(e.parent) : null) names.unshift(e.name);
    return names;
  }

  async function toggle(item) {
    const e = entry(item);
    if (!e) return;
    if (state.expanded.has(item) && e.expanded) state.expanded.delete(item);
    else {
      state.expanded.add(item);
      if (!e.expanded) await act({ op: 'expand', item, path: pathOf(item) });
    }
    renderTree(state.view);
  }

  // select - the node chosen. It goes to the console even when this page shows it chosen
  // already: the view drawn may be older than the console's choice (which the console keeps
  // when it is the same).
  async function select(item) {
    if (!(state.view && state.view.selected === item && !state.view.selectedResult)) state.focusRow = -1;
    await act({ op: 'select', item, path: pathOf(item) });
  }

  const toolbarButtons = new Map();  // command -> button

  function renderToolbar(view) {
    const bar = $('toolbar');
    if (!view.toolbar.attached) { place(bar, []); return; }
    const nodes = [];
    for (const button of view.toolbar.buttons) {
      if (button.command === 0) { nodes.push(el('span', { class: 'sep', 'aria-hidden': 'true' })); continue; }
      if (button.state.hidden) continue;
      let node = toolbarButtons.get(button.command);
      if (!node) {
        node = el('button', { type: 'button', 'data-command': button.command });
        node.addEventListener('click', () => {
          if (node.getAttribute('aria-disabled') === 'true') return;
          act({ op: 'toolbar', command: button.command, scope: !state.view.selectedResult, cookie: state.view.selectedResult });
        });
        toolbarButtons.set(button.command, node);
      }
      const disabled = button.state.indeterminate || !button.state.enabled;
      set(node, { title: button.tooltip || null, 'aria-disabled': String(disabled), 'aria-pressed': String(Boolean(button.state.pressed)) });
      setText(node, button.text);
      nodes.push(node);
    }
    // Separators are fresh elements: keep the old ones where they stand.
    nodes.forEach((node, i) => { const old = bar.children[i]; if (node.classList.contains('sep') && old?.classList.contains('sep')) nodes[i] = old; });
    place(bar, nodes);
  }

  // The result pane: a message, or a list whose table and rows are kept while the columns stay.
  // The list is one stop of the Tab order: the focused row (else the selected, else the first)
  // carries tabindex 0.
  const result = { key: null, table: null, body: null, rows: new Map(), message: null };

  function rowKey(row) { return (row.scope ? 's' : 'r') + (row.scope ? row.item : row.cookie); }

  function resultRow(key) {
    let tr = result.rows.get(key);
    if (tr) return tr;
    tr = el('tr', { tabindex: -1 });
    const index = () => Number(tr.dataset.index);
    tr.addEventListener('click', () => focusRow(index(), true));
    tr.addEventListener('dblclick', () => openRow(index()));
    tr.addEventListener('contextmenu', (event) => { event.preventDefault(); focusRow(index(), true).then(() => openMenu(event.clientX, event.clientY)); });
    result.rows.set(key, tr);
    return tr;
  }

  function renderResult(view) {
    const pane = $('result');
    const { message, columns, rows } = view.result;
    const hadFocus = pane.contains(document.activeElement);
    if (message && rows.filter((r) => !r.scope).length === 0) {
      const key = JSON.stringify(message);
      if (result.message !== key) {
        pane.replaceChildren(el('div', { class: 'message-view', 'data-icon': message.icon, role: 'note' },
          el('h2', { text: message.title }), el('p', { text: message.text })));
        result.message = key;
        result.key = null;
        result.rows.clear();
      }
      return;
    }
    result.message = null;
    const heads = columns.length ? columns : [{ title: 'Name', width: 200 }];
    const key = JSON.stringify(heads);
    if (result.key !== key) {
      const table = el('table', { class: 'list', role: 'grid', 'aria-label': 'Result list' });
      const head = el('tr');
      for (const c of heads) {
        const th = el('th', { scope: 'col', text: c.title });
        if (c.width > 0) th.style.width = c.width + 'px';  // CSSOM: allowed where style attributes are not
        head.append(th);
      }
      result.body = el('tbody');
      table.append(el('thead', {}, head), result.body);
      result.table = table;
      result.key = key;
      result.rows.clear();
    }
    if (state.focusRow >= rows.length) state.focusRow = rows.length - 1;
    const stop = state.focusRow >= 0 ? state.focusRow : Math.max(0, rows.findIndex((r) => !r.scope && r.cookie === view.selectedResult));
    const seen = new Set();
    const trs = rows.map((row, index) => {
      let k = rowKey(row);
      if (seen.has(k)) k += '#' + index;
      seen.add(k);
      const tr = resultRow(k);
      const selected = !row.scope && row.cookie === view.selectedResult;
      set(tr, { 'data-index': index, 'data-cookie': row.cookie, 'aria-selected': String(selected), tabindex: index === stop ? 0 : -1 });
      const renaming = state.renaming === row.cookie && !row.scope;
      const look = JSON.stringify([row.scope, renaming, heads.map((_, column) => row.cells[column] ?? '')]);
      if (tr.dataset.look !== look) {
        tr.dataset.look = look;
        tr.replaceChildren(...heads.map((_, column) => {
          const cell = el('td');
          if (column === 0) cell.append(el('span', { class: 'icon', 'data-kind': row.scope ? 'folder' : 'item', 'aria-hidden': 'true' }), ' ');
          if (renaming && column === 0) cell.append(renameBox(row));
          else cell.append(row.cells[column] ?? '');
          return cell;
        }));
      }
      return tr;
    });
    for (const k of [...result.rows.keys()]) if (!seen.has(k)) result.rows.delete(k);
    place(result.body, trs);
    // A line above the list and a picture below it (the server draws it; it needs no script).
    const parts = [];
    if (view.result.note) {
      const note = pane.querySelector(':scope > .result-note') ?? el('p', { class: 'result-note', role: 'status' });
      setText(note, view.result.note);
      parts.push(note);
    }
    parts.push(result.table);
    if (view.result.figure) {
      const { url, title } = view.result.figure;
      const old = pane.querySelector(':scope > .result-figure');
      parts.push(old && old.dataset.url === url + title ? old : el('figure', { class: 'result-figure', 'data-url': url + title },
        el('img', { src: url, alt: title }), el('figcaption', {}, el('a', { href: url, target: '_blank', rel: 'noopener', text: title }))));
    }
    place(pane, parts);
    if (hadFocus && !pane.contains(document.activeElement)) (trs[state.focusRow] ?? trs[stop])?.focus();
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
    for (const tr of $('result').querySelectorAll('tbody tr[tabindex="0"]')) tr.tabIndex = -1;
    const tr = $('result').querySelector(`tbody tr[data-index="${index}"]`);
    if (tr) { tr.tabIndex = 0; tr.focus(); }
    if (!row.scope && (click || row.cookie !== state.view.selectedResult)) await act({ op: 'selectResult', cookie: row.cookie });
  }

  function openRow(index) {
    const row = state.view.result.rows[index];
    if (!row) return;
    if (row.scope) return select(row.item);
    return act({ op: 'dblclick', cookie: row.cookie, scope: false });
  }

  const progressWindows = new Map();  // id -> { box, text, bar }

  function renderProgress(view) {
    const nodes = view.progress.map((p) => {
      let w = progressWindows.get(p.id);
      if (!w) {
        w = { text: el('span'), bar: el('progress') };
        w.box = el('div', { class: 'progress-window', role: 'status', 'data-progress': p.id }, w.text, w.bar,
          el('button', { type: 'button', text: 'Cancel', onclick: () => post(`/api/progress/${p.id}/cancel`) }));
        if (p.showIn > 0) { w.box.hidden = true; setTimeout(() => { w.box.hidden = false; }, p.showIn); }
        progressWindows.set(p.id, w);
      }
      setText(w.text, p.text);
      if (p.range > 0) { w.bar.max = p.range; w.bar.value = p.position; } else w.bar.removeAttribute('value');
      return w.box;
    });
    const ids = new Set(view.progress.map((p) => p.id));
    for (const id of [...progressWindows.keys()]) if (!ids.has(id)) progressWindows.delete(id);
    place($('progress'), nodes);
  }

  // A notice does not change while it is shown: it is built once and kept until it is closed.
  const noticeBoxes = new Map();  // id -> box

  function renderNotices(view) {
    const nodes = view.notices.map((n) => {
      let box = noticeBoxes.get(n.id);
      if (!box) { box = noticeBox(n); noticeBoxes.set(n.id, box); }
      return box;
    });
    const ids = new Set(view.notices.map((n) => n.id));
    for (const id of [...noticeBoxes.keys()]) if (!ids.has(id)) noticeBoxes.delete(id);
    place($('notices'), nodes);
  }

  function noticeBox(n) {
    const close = el('button', { type: 'button', text: 'Close', onclick: () => act({ op: 'closeNotice', id: n.id }) });
    const box = el('div', { class: 'notice', role: 'dialog', 'aria-label': n.title || 'Notice', 'data-notice': n.kind });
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
      const pre = el('pre', { class: 'stream', text: '' });
      showStream(n.url, pre);
      box.append(el('strong', { text: n.title }), ' ',
        el('a', { href: n.url + '?download=1', text: 'Download' }), ' ', close, pre);
    } else if (n.kind === 'help' && n.url) {
      // A help topic shipped with the console, in a frame of its own (static, no script).
      box.classList.add('help');
      box.append(el('strong', { text: n.title }), ' ', el('a', { href: n.url, target: '_blank', rel: 'noopener', text: 'Open in a new tab' }),
        ' ', close, el('iframe', { class: 'help-frame', src: n.url, title: 'Help' }));
    } else {
      box.append(el('span', { text: n.text }), ' ', close);
    }
    return box;
  }

  // showStream - a streamed text shown as it arrives; past the first 8 MB the reading stops
  // and the rest is left to the download.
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

  async function onKey(event) {
    if (!state.view || Dialogs.open() || !$('menu').hidden) return;
    const inTree = $('tree').contains(document.activeElement);
    const inList = $('result').contains(document.activeElement) && document.activeElement.tagName === 'TR';
    const menuKey = (event.key === 'F10' && event.shiftKey) || event.key === 'ContextMenu';
    if (event.key === 'F5') { event.preventDefault(); return runVerb('refresh'); }
    if (!(menuKey || event.key === 'F2' || event.key === 'Delete')) {
      if (inTree) treeKey(event);
      else if (inList) listKey(event);
      return;
    }
    if (event.key === 'Delete' && !inTree && !inList) return;
    event.preventDefault();
    // A row reached with Tab is chosen before a verb or the menu applies to it.
    if (inList && state.focusRow >= 0) await focusRow(state.focusRow, false);
    if (event.key === 'F2') return runVerb('rename');
    if (event.key === 'Delete') return runVerb('delete');
    const r = document.activeElement.getBoundingClientRect();
    return openMenu(r.left + 16, r.bottom);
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
    else if (event.key === 'Home' && rows.length) focusRow(0, false);
    else if (event.key === 'End' && rows.length) focusRow(rows.length - 1, false);
    else if (event.key === 'Enter' && state.focusRow >= 0) { focusRow(state.focusRow, false); openRow(state.focusRow); }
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
    // Tab into the list lands on its row; the arrows go on from there.
    $('result').addEventListener('focusin', (event) => {
      const tr = event.target.closest?.('tbody tr[data-index]');
      if (tr) state.focusRow = Number(tr.dataset.index);
    });
    openSession();
  }

  return { start, post, send, el, status, refresh, get view() { return state.view; } };
})();

document.addEventListener('DOMContentLoaded', Console.start);
