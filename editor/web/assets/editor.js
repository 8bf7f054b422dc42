// editor.js - the editor's page: frame, tabs, text views, previews and boxes.
//
// The process owns the document and every decision (saving, files, the marker rules, the
// previews); this page holds only what needs the browser: the menus, the tab strip, the text
// area with its caret and undo, and the boxes. It opens a session with the address's one-time
// token, listens to the event stream and reads the state when it changes. The text goes to
// the process with every command; line breaks are LF here and CRLF in the process.
//
// A disclaimer is shown only inside frames that run no script (sandbox=""), served with a
// policy that forbids scripts as well; texts from the process are set with textContent.
'use strict';

const Editor = (() => {
  const { MENUS, FORMAT_BAR, STANDARD_BAR, ACCELERATORS, keyName } = EditorFrame;
  const $ = (id) => document.getElementById(id);
  const state = {
    session: null, doc: null, revision: null, version: -1, synced: '',
    tabs: null, strip: null, view: null, modeText: '', gone: false, modalShown: null, pageBoxes: [],
    surface: null, fonts: null, previewsAsked: 0,
  };

  const el = Page.el;

  async function request(method, path, body) {
    const options = { method, credentials: 'same-origin', headers: {} };
    if (body !== undefined) {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, options);
    } catch {
      return gone('The editor has ended.');
    }
    let reply = {};
    try { reply = await response.json(); } catch { /* no body */ }
    if (!response.ok && reply.error) status(reply.error);
    if (response.status === 401 || response.status === 503) gone(reply.error || 'The editor has ended.');
    return reply;
  }
  const post = (path, body) => request('POST', path, body ?? {});

  function status(text) { $('status-message').textContent = text || 'Ready'; }

  function gone(text) {
    if (state.gone) return {};
    state.gone = true;
    $('gone').textContent = text;
    $('gone').hidden = false;
    window.removeEventListener('beforeunload', onBeforeUnload);
    return {};
  }

  // ---- session, events and state ----

  async function openSession() {
    const refused = await Page.exchangeToken();
    if (refused) return gone(refused);
    // A page opened with the address's token has the session's description already.
    const greeting = Page.greeting;
    state.session = greeting && greeting.tabs ? greeting : await request('GET', '/api/session');
    if (!state.session || !state.session.tabs) return;
    buildFrame();
    const source = new EventSource('/events');
    source.addEventListener('hello', refresh);
    source.addEventListener('state', (event) => {
      const { version } = JSON.parse(event.data);
      if (version !== state.version) { state.version = version; refresh(); }
    });
    source.onerror = () => { if (source.readyState === EventSource.CLOSED) gone('The editor has ended.'); };
    window.addEventListener('beforeunload', onBeforeUnload);
    window.addEventListener('pagehide', onPageHide);
  }

  let refreshing = null;
  async function refresh() {
    if (refreshing) { refreshing.again = true; return; }
    refreshing = { again: false };
    try {
      do {
        refreshing.again = false;
        const have = state.revision === null ? '' : state.revision;
        const doc = await request('GET', '/api/state?have=' + encodeURIComponent(have));
        if (!doc || doc.title === undefined) break;
        applyState(doc);
      } while (refreshing.again);
    } finally {
      refreshing = null;
    }
  }

  function applyState(doc) {
    state.doc = doc;
    if (doc.text !== undefined && doc.revision !== state.revision) {
      // The process replaced the text (load, New, Open): the view shows it afresh.
      state.revision = doc.revision;
      if (state.surface) state.surface.dirty = false;  // the new text replaces the view's too
      $('text').value = doc.text;
      state.synced = doc.text;
      // A file read in (Open, a recent file) shows in the first tab, whichever view was current.
      if (doc.path && state.tabs.current !== 0) selectTab(0);
      else if (isPreview(state.view) || state.view === 'html') showView(state.tabs.current);
    }
    document.title = `${doc.title || 'Untitled'} - ${state.session.appTitle}`;
    for (const notice of doc.notices || []) pageBox({ icon: 'information', text: notice });
    showModal(doc.modal);
    if (doc.closing) {
      gone('The editor has ended.');
      window.close();
    }
  }

  // onBeforeUnload - a window closed with unsaved changes: the browser asks Leave or Cancel
  // first (a page can ask nothing else there); after Cancel the editor's own question follows,
  // as File > Exit asks it, so the changes can be saved and the window closed.
  function onBeforeUnload(event) {
    if ((state.doc && state.doc.modified) || textOfPage() !== state.synced) {
      event.preventDefault();
      event.returnValue = '';
      setTimeout(() => { if (!state.gone && $('modal-layer').hidden) command('exit'); }, 0);
    }
  }

  // onPageHide - the page goes after the browser's Leave: its unsaved text goes to the process,
  // which keeps it for the disclaimer's next opening (a page cannot offer Save at that point).
  function onPageHide() {
    if (state.gone || !state.doc) return;
    navigator.sendBeacon('/api/command', JSON.stringify({ command: 'leave', text: textOfPage() }));
  }

  // ---- commands ----

  // textOfPage - the text being edited; the HTML view gives its HTML back first when it changed.
  function textOfPage() {
    const surface = state.surface;
    if (surface && surface.dirty) {
      surface.dirty = false;
      $('text').value = surface.html();
      surface.loadedFrom = $('text').value;
    }
    return $('text').value;
  }
  const inHtmlView = () => state.view === 'html' && state.surface && state.surface.doc;

  async function command(name, extra = {}) {
    closeMenus();
    const text = textOfPage();
    const reply = await post('/api/command', { ...extra, command: name, text });
    if (!reply.modal && !reply.error) state.synced = text;
    return reply;
  }

  const isPreview = (view) => view === 'html-preview' || view === 'plain-preview';
  const isTextView = (view) => view === 'source' || view === 'plain';

  // The Edit menu's commands are the HTML view's own while it is shown.
  const SURFACE_EDIT = { undo: 57643, cut: 57635, copy: 57634, paste: 57637, 'select-all': 57642 };

  function enabled(item) {
    const removed = state.session.removed.includes(item.id);
    if (removed) return false;
    if (inHtmlView() && (item.action === 'html-view' || item.action === 'surface' || item.action === 'marker'
        || item.action === 'field' || item.action === 'directory-field' || item.action in SURFACE_EDIT)) {
      return state.surface.enabled(item.id);
    }
    switch (item.action) {
      case 'never': case 'html-view': return false;
      case 'marker': return isTextView(state.view) && !hasMarker(item.id);
      case 'undo': case 'cut': case 'paste': return isTextView(state.view);
      case 'copy': case 'select-all': return isTextView(state.view);
      case 'print': return isPreview(state.view) || state.view === 'html';
      case 'save-plain-text': return state.session.mode === 'html';
      default: return true;
    }
  }

  // hasMarker - the marker in the text, found loosely (any case, any run of white space).
  function hasMarker(id) {
    const pattern = id === 32615 ? /\{\s*message\s+body\s*\}/i : /\{\s*message\s+reply\s*\}/i;
    return pattern.test(textOfPage());
  }

  async function run(item) {
    closeMenus();
    if (!enabled(item)) return;
    if (inHtmlView() && (item.action === 'html-view' || item.action === 'surface' || item.action === 'marker'
        || item.action === 'field' || item.action === 'directory-field' || item.action in SURFACE_EDIT)) {
      if (item.submenu) return undefined;
      await state.surface.run(SURFACE_EDIT[item.action] || item.id);
      return drawBars();
    }
    const area = $('text');
    switch (item.action) {
      case 'new': case 'save': case 'save-as': case 'save-file': case 'save-plain-text': case 'exit':
        return command(item.action);
      case 'open': return command('open');
      case 'open-recent': return command('open-recent', { index: item.index });
      case 'print': return printView();
      case 'undo': area.focus(); return document.execCommand('undo');
      case 'cut': area.focus(); return document.execCommand('cut');
      case 'copy': area.focus(); return document.execCommand('copy');
      case 'select-all': area.focus(); return area.select();
      case 'paste': return paste();
      case 'marker': return insertMarker(item.id);
      case 'field': return insertText(`{${item.label}}`);
      case 'directory-field': return insertDirectoryField();
      case 'mode': return switchToMode(item.id);
      case 'toggle-bar': return toggleBar(item.bar);
      case 'about': return about();
      default: return undefined;
    }
  }

  // insertText - at the caret of the text view, as typing would (so Undo takes it back).
  function insertText(text) {
    const area = $('text');
    area.focus();
    if (!document.execCommand('insertText', false, text)) area.setRangeText(text, area.selectionStart, area.selectionEnd, 'end');
  }

  async function insertDirectoryField() {
    const picked = await editorDialogs.open('attribute');
    if (picked) insertText(`{${picked.attribute}}`);
  }

  async function paste() {
    try {
      insertText(await navigator.clipboard.readText());
    } catch {
      status('Use Ctrl+V to paste: the browser did not allow reading the clipboard.');
    }
  }

  async function insertMarker(id) {
    const area = $('text');
    const caret = area.selectionStart;
    const reply = await post('/api/marker', { command: id, text: area.value, caret });
    if (reply.refusal) return pageBox({ icon: 'error', text: reply.refusal });
    if (reply.insert) {
      area.setSelectionRange(caret, area.selectionEnd);
      insertText(reply.insert);
    }
    return undefined;
  }

  // printView - the disclaimer's document alone, whole, through the browser's print dialog
  // (paper and margins are chosen there): the HTML view's document, or the preview's document
  // loaded again into a frame that may be asked to print (the preview's own frame may not).
  async function printView() {
    let frame = null;
    if (state.view === 'html' && state.surface && state.surface.doc) {
      frame = $('html-frame');
    } else if (isPreview(state.view) && $('preview-frame').getAttribute('src')) {
      frame = $('print-frame');
      const url = $('preview-frame').getAttribute('src') + '?print=1';
      if (frame.getAttribute('src') !== url) {
        await new Promise((resolve) => {
          frame.addEventListener('load', resolve, { once: true });
          frame.src = url;
        });
      }
    }
    if (frame) frame.contentWindow.print();
    return frame;
  }

  function toggleBar(bar) {
    const node = bar === 'status' ? document.querySelector('.statusbar') : $(bar);
    node.hidden = !node.hidden;
  }

  // ---- modes and tabs ----

  function modeOf(id) { return state.session.modes.find((mode) => mode.id === id); }

  // switchToMode - the mode pane names the mode, then its tab is shown; a mode this editor has
  // no view for does nothing.
  function switchToMode(id) {
    const mode = modeOf(id);
    if (!mode || mode.tab < 0) return;
    if (state.tabs.current === mode.tab && state.view === state.session.tabs[mode.tab].view) return;
    selectTab(mode.tab);
  }

  // selectTab - a tab made current by a command (a mode, F6), brought into view, its view shown.
  function selectTab(index) {
    if (index < 0 || index >= state.tabs.count) return;
    state.tabs.setCurSel(index, true);
    state.strip.draw();
    showView(index);
  }

  function showModeName(id) {
    const mode = modeOf(id);
    $('status-mode').textContent = mode ? mode.status : 'UNKNOWN VIEW';
  }

  // showView - the view of a tab in place of the one shown; it takes the keyboard unless the tab
  // strip has it.
  function showView(index) {
    textOfPage();
    const tab = state.session.tabs[index];
    const focus = !$('tabs').contains(document.activeElement);
    showModeName(tab.mode);
    state.view = tab.view;
    $('view-html').hidden = tab.view !== 'html';
    $('view-text').hidden = !isTextView(tab.view);
    $('view-preview').hidden = !isPreview(tab.view);
    drawBars();
    if (isTextView(tab.view)) {
      $('text').setAttribute('aria-label', tab.tooltip);
      if (focus) $('text').focus();
    } else if (tab.view === 'html') {
      showDocument(focus);
    } else {
      showPreview(tab.view === 'html-preview' ? 0 : 1);
    }
  }

  // showDocument - the HTML view, loaded from the text when the text changed elsewhere.
  async function showDocument(focus) {
    const surface = state.surface;
    const text = $('text').value;
    if (surface.loadedFrom !== text) await surface.load(text);
    if (focus) surface.doc.defaultView.focus();
    drawBars();
  }

  // NO_DIRECTORY - what the author is told where directory fields are inserted and previewed
  // while no directory server is configured.
  const NO_DIRECTORY = 'No directory server is configured: the directory fields of this disclaimer stay empty in mail.';

  // directoryFieldsUsed - the directory fields the text holds, by their names in braces.
  function directoryFieldsUsed(text) {
    const names = state.session.fields.filter((f) => f.id < 1230 && f.label).map((f) => `{${f.label}}`.toLowerCase());
    const lower = text.toLowerCase();
    return names.filter((n) => lower.includes(n));
  }

  // showPreview - the preview of the text in its frame. Only the preview asked for last is shown:
  // an answer that comes after a later one (views switched quickly on a busy machine) is dropped.
  async function showPreview(kind) {
    const text = textOfPage();
    const note = $('preview-note');
    const used = state.session.directoryConfigured ? [] : directoryFieldsUsed(text);
    note.textContent = used.length ? NO_DIRECTORY : '';
    note.hidden = !used.length;
    const asked = ++state.previewsAsked;
    const reply = await post('/api/preview', { kind, text });
    if (!reply.frame || asked !== state.previewsAsked || !isPreview(state.view)) return;
    $('preview-frame').src = reply.frame;
    for (const warning of reply.warnings || []) pageBox({ icon: 'warning', text: warning });
  }

  // buildTabs - the strip of the mode's views. Its tabs are fixed: it is drawn without the
  // Close button, so the views behind the indexes never change.
  function buildTabs() {
    state.tabs = new TabModel(TabModel.STYLE.BUTTONS, onTabNote);
    state.session.tabs.forEach((tab, i) => {
      state.tabs.insertItem(i, tab.label, tab.view);
      state.tabs.setItemToolTip(i, tab.tooltip);
    });
    state.strip = TabStrip.create({ list: $('tabs'), buttons: $('tab-buttons'), model: state.tabs, close: false });
    selectTab(0);
  }

  // onTabNote - the frame's side of the strip: a click on a tab names its mode at once (the
  // buttons change nothing here), and a new current tab shows its view.
  function onTabNote(note) {
    if (note.code === TabModel.NOTIFY.CLICK && note.item >= 0) showModeName(state.session.tabs[note.item].mode);
    if (note.code === TabModel.NOTIFY.SELCHANGE) showView(note.item);
    return 0;
  }

  // ---- menus and bars ----

  let openMenu = null;

  function closeMenus() {
    $('menu-layer').hidden = true;
    $('menu-layer').replaceChildren();
    if (openMenu) openMenu.setAttribute('aria-expanded', 'false');
    openMenu = null;
  }

  function label(text) { return text.replace(/&(.)/g, '$1'); }

  function menuItems(items) {
    const out = [];
    for (const item of items) {
      if (item.recent) {
        // The files saved last, newest first; the item stays, greyed, while there are none.
        const files = (state.doc && state.doc.recent) || [];
        if (!files.length) out.push({ id: 57616, text: 'Recent File', action: 'never' });
        files.forEach((file, i) => out.push({ id: 57616 + i, text: `&${i + 1} ${file.replace(/&/g, '&&')}`, action: 'open-recent', index: i }));
      } else if (item.modes) {
        for (const mode of state.session.modes) {
          if (state.session.removed.includes(mode.id)) continue;
          out.push({ id: mode.id, text: mode.menuText, accel: mode.accelerator, action: 'mode', radio: true });
        }
      } else {
        out.push(item);
      }
    }
    return out;
  }

  function fieldItems(which) {
    const fields = state.session.fields.filter((f) => (which === 'directory-fields' ? f.id <= 1230 : f.id >= 1231));
    const items = fields.map((f) => (f.label === '' ? { separator: true }
      // "More..." picks any attribute of the directory's users (in the HTML view, through the view).
      : { id: f.id, text: f.label, action: f.id === 1230 ? 'directory-field' : 'field', label: f.label }));
    // Without a directory the fields can still be written, but the author is told first.
    if (which === 'directory-fields' && !state.session.directoryConfigured) {
      items.unshift({ id: 0, text: NO_DIRECTORY, action: 'never', note: true }, { separator: true });
    }
    return items;
  }

  function currentModeId() {
    const tab = state.session.tabs[state.tabs.current];
    return tab ? tab.mode : 0;
  }

  function showMenu(items, x, y, depth = 0) {
    const layer = $('menu-layer');
    if (depth === 0) {
      layer.replaceChildren();
      layer.hidden = false;
      layer.onclick = (event) => { if (event.target === layer) closeMenus(); };
    } else {
      for (const menu of [...layer.children].slice(depth)) menu.remove();
    }
    const menu = el('div', { class: 'menu', role: 'menu' });
    for (const item of menuItems(items)) {
      if (item.separator) { menu.append(el('hr')); continue; }
      const attrs = { type: 'button', role: item.radio ? 'menuitemradio' : 'menuitem', 'data-id': item.id };
      if (item.radio) attrs['aria-checked'] = String(currentModeId() === item.id);
      if (item.note) attrs.class = 'note';
      if (inHtmlView() && item.action === 'html-view' && state.surface.checked(item.id)) attrs['data-check'] = 'true';
      if (item.check) attrs['data-check'] = 'true';
      if (item.action === 'toggle-bar') {
        const node = item.bar === 'status' ? document.querySelector('.statusbar') : $(item.bar);
        attrs['data-check'] = String(!node.hidden);
      }
      if (item.submenu) {
        attrs.class = 'submenu';
        attrs.disabled = !isTextView(state.view) && !inHtmlView();
      } else {
        attrs.disabled = !enabled(item);
      }
      const swatch = item.swatch ? el('span', { class: 'swatch', style: `background:${item.swatch}` }) : null;
      const button = el('button', attrs, swatch, el('span', { text: label(item.text) }), item.accel ? el('span', { class: 'accel', text: item.accel }) : null);
      if (item.submenu) {
        const open = () => {
          if (button.disabled) return;
          const rect = button.getBoundingClientRect();
          showMenu(fieldItems(item.submenu), rect.right, rect.top, depth + 1);
        };
        button.addEventListener('click', open);
        button.addEventListener('mouseenter', open);
      } else {
        button.addEventListener('click', () => run(item));
        if (depth === 0) button.addEventListener('mouseenter', () => { for (const m of [...layer.children].slice(1)) m.remove(); });
      }
      menu.append(button);
    }
    menu.style.left = `${Math.max(0, x)}px`;
    layer.append(menu);
    // A long menu (the directory fields) is moved up, and scrolls, to stay in the window.
    menu.style.top = `${Math.max(0, Math.min(y, window.innerHeight - menu.offsetHeight))}px`;
  }

  function buildMenus() {
    const bar = $('menubar');
    for (const menu of MENUS) {
      const button = el('button', { type: 'button', role: 'menuitem', 'aria-haspopup': 'menu', 'aria-expanded': 'false', text: label(menu.text) });
      button.addEventListener('click', () => {
        const wasOpen = openMenu === button;
        closeMenus();
        if (wasOpen) return;
        const items = menu.items.filter((item) => item.separator || item.modes || item.recent || item.submenu || !state.session.removed.includes(item.id));
        const rect = button.getBoundingClientRect();
        showMenu(items, rect.left, rect.bottom);
        openMenu = button;
        button.setAttribute('aria-expanded', 'true');
      });
      bar.append(button);
    }
  }

  function buildBar(node, items) {
    for (const item of items) {
      if (item.separator) { node.append(el('span', { class: 'sep' })); continue; }
      if (item.kind === 'font-name' || item.kind === 'font-size') {
        const select = el('select', { class: item.kind, title: item.title, 'aria-label': item.title, 'data-id': item.id, disabled: true });
        if (item.kind === 'font-size') for (let n = 1; n <= 7; n += 1) select.append(el('option', { text: String(n) }));
        // The name box lists the machine's font families, as the font dialog does.
        if (item.kind === 'font-name' && state.session.mode === 'html') {
          fonts().then((names) => {
            select.append(...[...names].sort((a, b) => a.localeCompare(b)).map((n) => el('option', { value: n, text: n })));
            drawBars();
          });
        }
        select.selectedIndex = -1;
        select.addEventListener('change', async () => {
          if (!inHtmlView() || !select.value) return;
          await state.surface.run(item.id, select.value);
          drawBars();
        });
        node.append(select);
        continue;
      }
      const button = el('button', { type: 'button', title: item.title || item.text, 'data-id': item.id, text: item.text });
      button.addEventListener('click', () => {
        const rect = button.getBoundingClientRect();
        if (item.submenu) {
          showMenu(fieldItems(item.submenu), rect.left, rect.bottom + 1);
        } else if (DROP_DOWNS.includes(item.id) && inHtmlView()) {
          if (enabled(item)) showMenu(state.surface.menuItems(item.id), rect.left, rect.bottom + 1);
        } else {
          run(item);
        }
      });
      node.append(button);
    }
  }

  // The formatting bar's drop-downs of the HTML view: block formats, text and highlight colours.
  const DROP_DOWNS = [32822, 32826, 32827];

  // drawBars - the bars' enabled and checked states, and the font boxes' values.
  function drawBars() {
    const html = inHtmlView();
    for (const button of document.querySelectorAll('.toolbar button')) {
      const id = Number(button.dataset.id);
      const item = FORMAT_BAR.find((i) => i.id === id) || STANDARD_BAR.find((i) => i.id === id);
      if (!item) continue;
      button.disabled = item.submenu ? !isTextView(state.view) && !html : !enabled(item);
      button.setAttribute('aria-pressed', String(html && item.action === 'html-view' && state.surface.checked(id)));
    }
    for (const select of document.querySelectorAll('.toolbar select')) {
      // The font boxes work on the HTML view while its block formats do.
      select.disabled = !(html && state.surface.formatEnabled);
      if (!html || document.activeElement === select) continue;
      const value = select.classList.contains('font-name') ? state.surface.fontName : state.surface.fontSize;
      const index = [...select.options].findIndex((o) => o.value.toLowerCase() === String(value).toLowerCase());
      select.selectedIndex = index;
    }
  }

  // fonts - the machine's font families, asked for once.
  async function fonts() {
    if (!state.fonts) state.fonts = (await request('GET', '/api/fonts')).fonts || [];
    return state.fonts;
  }

  // The HTML view's boxes: messages, forms (the font and image dialogs) and the colour chooser.
  const surfaceBoxes = {
    post,
    fonts,
    status,
    message: (icon, text) => new Promise((resolve) => {
      drawBox(state.session.appTitle, messageBody(icon, text), ['ok'], () => { closeBox(); resolve(); });
    }),
    form: (title, rows) => new Promise((resolve) => {
      const body = el('div', { class: 'body form' });
      for (const row of rows) {
        let input;
        if (row.options) {
          input = el('select', { name: row.name });
          for (const option of row.options) input.append(el('option', { value: option, text: option }));
          input.value = row.value || '';
        } else if (row.check !== undefined) {
          input = el('input', { type: 'checkbox', name: row.name, checked: row.check });
        } else if (row.colour) {
          input = el('input', { type: 'color', name: row.name, 'data-unset': 'true', oninput: (e) => e.target.removeAttribute('data-unset') });
        } else {
          input = el('input', { type: 'text', name: row.name, value: row.text || '' });
        }
        body.append(el('label', {}, el('span', { text: row.label + ': ' }), input));
        if (row.browse) {
          // The product's file dialog over the editor's folders picks a file on this machine.
          const field = input;
          body.append(el('button', { type: 'button', class: 'browse', 'data-browse': row.name, text: 'Browse...', onclick: async () => {
            const answer = await FileDialog.show({ api: '/api/files', mode: 'open', filters: row.browse });
            if (answer && answer.names) field.value = (answer.folder.endsWith('/') ? answer.folder : answer.folder + '/') + answer.names[0];
            field.focus();
          } }));
        }
      }
      drawBox(title, body, ['ok', 'cancel'], (answer) => {
        const values = {};
        for (const input of body.querySelectorAll('[name]')) {
          if (input.type === 'checkbox') values[input.name] = input.checked;
          else if (input.type === 'color') values[input.name] = input.hasAttribute('data-unset') ? '' : input.value;
          else values[input.name] = input.value;
        }
        closeBox();
        resolve(answer === 'ok' ? values : null);
      });
    }),
    colour: async (caption) => {
      const values = await surfaceBoxes.form(caption, [{ name: 'color', label: 'Colour', colour: true }]);
      return values && values.color ? values.color : null;
    },
  };

  // surfaceContextMenu - the Edit menu at the mouse in the HTML view.
  function surfaceContextMenu(event) {
    event.preventDefault();
    const rect = $('html-frame').getBoundingClientRect();
    const edit = MENUS.find((m) => m.text === '&Edit');
    showMenu(edit.items, rect.left + event.clientX, rect.top + event.clientY);
  }

  function buildFrame() {
    if (state.session.mode === 'plain') document.body.classList.add('plain-mode');
    buildMenus();
    buildBar($('format-bar'), FORMAT_BAR);
    buildBar($('standard-bar'), STANDARD_BAR);
    if (state.session.mode === 'html') {
      state.surface = HtmlSurface.create({
        frame: $('html-frame'), session: state.session, box: surfaceBoxes,
        onChange: () => {}, onSettled: drawBars,
      });
      state.surface.ready.then(() => state.surface.doc.addEventListener('contextmenu', surfaceContextMenu));
    }
    buildTabs();
    $('text').addEventListener('input', drawBars);
    document.addEventListener('keydown', onKey, true);
    for (const type of ['keydown', 'keyup', 'mousedown']) document.addEventListener(type, drawLocks, true);
  }

  // The status bar's lock panes name the locks that are on, as the browser reports them with
  // each key or click (the panes stay empty until the first).
  const LOCK_TEXT = { CapsLock: 'CAP', NumLock: 'NUM', ScrollLock: 'SCRL' };
  function drawLocks(event) {
    if (typeof event.getModifierState !== 'function') return;
    for (const pane of document.querySelectorAll('.statusbar [data-lock]')) {
      pane.textContent = event.getModifierState(pane.dataset.lock) ? LOCK_TEXT[pane.dataset.lock] : '';
    }
  }

  function onKey(event) {
    if (event.key === 'Escape') return closeMenus();
    const name = keyName(event);
    const live = (m) => !state.session.removed.includes(m.id);
    const keyed = state.session.modes.filter((m) => m.accelerator === name);
    // A mode's key whose view this mode lacks (Ctrl+R, Ctrl+1 in plain-text mode) is held back
    // like the others: it does nothing, and never reaches the browser.
    const mode = keyed.find(live);
    const action = ACCELERATORS[name];
    if (!keyed.length && !action) return undefined;
    // The editor's keys never reach the browser (Ctrl+R would reload the page, Ctrl+H open
    // the history); while a box is open they do nothing.
    event.preventDefault();
    event.stopPropagation();
    if (!$('modal-layer').hidden || document.querySelector('.fd-layer')) return undefined;
    if (mode) return switchToMode(mode.id);
    if (keyed.length) return undefined;
    if (action === 'next-pane' || action === 'previous-pane') {
      const step = action === 'next-pane' ? 1 : state.tabs.count - 1;
      return selectTab((state.tabs.current + step) % state.tabs.count);
    }
    const item = MENUS.flatMap((m) => m.items).find((i) => i.action === action);
    return item ? run(item) : undefined;
  }

  // ---- boxes ----

  const ICONS = { error: '\u2716', warning: '\u26a0', information: '\u2139', question: '?' };
  const BUTTON_TEXT = { ok: 'OK', yes: 'Yes', no: 'No', cancel: 'Cancel' };

  function drawBox(title, body, buttons, onAnswer, className) {
    const layer = $('modal-layer');
    const box = el('div', { class: 'box ' + (className || ''), role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
      el('h2', { text: title }), body);
    const row = el('div', { class: 'buttons' });
    for (const id of buttons) row.append(el('button', { type: 'button', 'data-answer': id, text: BUTTON_TEXT[id] || id, onclick: () => onAnswer(id) }));
    box.append(row);
    layer.replaceChildren(box);
    layer.hidden = false;
    (box.querySelector('input') || row.querySelector('button')).focus();
    return box;
  }

  function closeBox() {
    $('modal-layer').hidden = true;
    $('modal-layer').replaceChildren();
  }

  function messageBody(icon, text) {
    return el('div', { class: 'body' }, el('span', { class: 'icon', text: ICONS[icon] || '' }), el('span', { class: 'message', text }));
  }

  // pageBox - a box of the page's own (a refused marker, a preview's warning), one at a time.
  function pageBox(box) {
    state.pageBoxes.push(box);
    if (state.pageBoxes.length === 1 && !state.modalShown) nextPageBox();
  }

  function nextPageBox() {
    const box = state.pageBoxes[0];
    if (!box) return;
    drawBox(state.session.appTitle, messageBody(box.icon, box.text), ['ok'], () => {
      state.pageBoxes.shift();
      closeBox();
      nextPageBox();
    });
  }

  // showModal - the process's open box, answered back to it.
  function showModal(modal) {
    if (!modal) {
      if (state.modalShown) { state.modalShown = null; closeBox(); nextPageBox(); }
      return;
    }
    if (state.modalShown === modal.id) return;
    state.modalShown = modal.id;
    let body;
    let buttons = modal.buttons;
    if (modal.kind === 'save-file' || modal.kind === 'open-file') {
      // The shared file dialog over the editor's folders; the process checks the path it gets.
      const save = modal.kind === 'save-file';
      FileDialog.show({
        api: '/api/files', mode: save ? 'save' : 'open', name: modal.suggested || '',
        filters: [{ description: modal.filter.description, pattern: modal.filter.patterns }],
      }).then((answer) => {
        const name = answer && (save ? answer.name : answer.names[0]);
        const path = name ? (answer.folder.endsWith('/') ? answer.folder : answer.folder + '/') + name : '';
        return post(`/api/modal/${modal.id}`, answer ? { button: 'ok', path } : { button: 'cancel', path: '' });
      });
      return;
    }
    body = messageBody(modal.icon, modal.text);
    const title = modal.caption || state.session.appTitle;
    drawBox(title, body, buttons, async (button) => {
      await post(`/api/modal/${modal.id}`, { button, path: '' });
    });
  }

  function about() {
    const a = state.session.about;
    const rows = [['', a.product], ['', a.editorVersion], ['', a.serviceVersion], ['User name', a.userName],
      ['Company name', a.companyName], ['System', a.system]];
    const list = el('dl');
    for (const [name, value] of rows) {
      if (!value && name === '') continue;
      list.append(el('dt', { text: name }), el('dd', { text: value || '' }));
    }
    // A link without an address in the settings is shown as its text.
    const link = (address, text) => (address ? editorDialogs.linkLabel(address, text) : el('span', { text }));
    const links = el('p', {}, link(a.productPage, 'Product web page'), document.createTextNode(' \u00b7 '),
      link(a.comments, 'Send us your comments'));
    const body = el('div', { class: 'body about' }, el('div', {}, list, links));
    drawBox(`About ${state.session.appTitle}`, body, ['ok'], closeBox, 'about');
  }

  document.addEventListener('DOMContentLoaded', openSession);
  return { state, command, switchToMode, textOfPage };
})();
