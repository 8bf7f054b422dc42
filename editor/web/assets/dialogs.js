// dialogs.js - the editor's own dialogs and its link label.
//
// editorDialogs.open(name, options) shows one dialog in the page (an HTML dialog element,
// modal, used from the keyboard: Tab between the controls, Enter for OK, Escape for Cancel) and
// returns a Promise of its result, or of null when it was cancelled:
//   "attribute"   the directory's user attributes (what the user class must carry, then what
//                 it may), read by the process; OK needs a selected entry -> {attribute}
//   "link"        a link's address, text and target; options {href, text, target} are the
//                 current link's -> {href, text, target}
//   "properties"  a link's properties: its icon, text and address; options {address, text}
//                 -> null when closed
// editorDialogs.linkLabel(address, text, flags) makes a link label: it opens its address when
// clicked or on Enter, is drawn blue, purple once opened and red under the mouse, and has a
// menu (right button, the menu key or Shift+F10) with Open, Copy Shortcut, which copies the
// address (never the label's text), and Properties.
//
// Texts are set with textContent only; an address is opened only when it is a web or mail
// address.
'use strict';

const editorDialogs = (() => {
  const el = Page.el;

  // ---- the dialog frame ----

  let openCount = 0;

  // While a dialog or a label's menu is open, the editor's accelerators and the browser's own
  // keys (reload, history) are held back; the editing keys of its fields work as usual.
  window.addEventListener('keydown', (event) => {
    const modified = event.ctrlKey || event.altKey || event.metaKey;
    if (openCount === 0 || !(modified || /^F\d+$/.test(event.key))) return;
    event.stopPropagation();
    const editing = (event.ctrlKey || event.metaKey) && !event.altKey && /^[acvxyz]$/i.test(event.key);
    if (!editing) event.preventDefault();
  }, true);

  // showDialog - a modal dialog; ok() gives the result, or undefined to keep the dialog open.
  // The Promise resolves with the result, or null on Cancel, Escape or close.
  function showDialog({ title, className, body, ok, buttons = ['ok', 'cancel'], focus }) {
    return new Promise((resolve) => {
      const dialog = el('dialog', { class: `editor-dialog ${className}`, 'aria-label': title });
      const row = el('div', { class: 'dialog-buttons' });
      let done = false;
      const finish = (value) => {
        if (done) return;
        done = true;
        openCount -= 1;
        dialog.close();
        dialog.remove();
        resolve(value);
      };
      const accept = async () => {
        const value = ok ? await ok() : null;
        if (value !== undefined) finish(value);
      };
      for (const id of buttons) {
        row.append(el('button', {
          type: 'button', 'data-answer': id, text: id === 'ok' ? 'OK' : 'Cancel',
          onclick: () => (id === 'ok' ? accept() : finish(null)),
        }));
      }
      dialog.append(el('h2', { text: title }), body, row);
      dialog.addEventListener('cancel', (event) => { event.preventDefault(); finish(null); });
      dialog.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' || event.target.tagName === 'BUTTON') return;
        event.preventDefault();
        accept();
      });
      document.body.append(dialog);
      openCount += 1;
      dialog.showModal();
      (focus || row.querySelector('button')).focus();
    });
  }

  // note - a line of the dialog that says why OK did nothing, or what is going on.
  function note() { return el('p', { class: 'dialog-note', role: 'status', 'aria-live': 'polite' }); }

  // ---- the directory-attribute dialog ----

  function attributeDialog() {
    const list = el('select', { size: '14', class: 'dialog-list', 'aria-label': 'Directory attributes', 'data-id': '1025' });
    const status = note();
    status.textContent = 'Reading the directory\u2026';
    const body = el('div', { class: 'dialog-body' },
      el('label', { text: 'Attributes of the directory\u2019s users:', for: 'dialog-attribute-list' }), list, status);
    list.id = 'dialog-attribute-list';
    const result = showDialog({
      title: 'Directory Attributes',
      className: 'attribute-dialog',
      body,
      focus: list,
      ok: () => (list.selectedIndex < 0 ? undefined : { attribute: list.value }),
    });
    list.addEventListener('dblclick', (event) => {
      if (event.target.tagName === 'OPTION') list.closest('dialog').querySelector('[data-answer="ok"]').click();
    });
    fetch('/api/attributes', { credentials: 'same-origin' })
      .then((response) => response.json())
      .then((reply) => {
        for (const name of reply.attributes || []) list.append(el('option', { value: name, text: name }));
        list.selectedIndex = -1;
        status.textContent = reply.error || '';
      })
      .catch(() => { status.textContent = 'The directory\u2019s attributes could not be read.'; });
    return result;
  }

  // ---- the link dialog ----

  const TARGETS = [['', '(none)'], ['_blank', 'New window (_blank)'], ['_self', 'Same frame (_self)'],
    ['_parent', 'Parent frame (_parent)'], ['_top', 'Whole window (_top)']];

  // A link in a disclaimer goes into every mail: addresses that run script are refused.
  const SCRIPT_SCHEME = /^\s*(javascript|vbscript|data)\s*:/i;

  function linkDialog(options = {}) {
    const href = el('input', { type: 'text', name: 'href', value: options.href || 'http://', spellcheck: 'false' });
    const text = el('input', { type: 'text', name: 'text', value: options.text || '' });
    const target = el('select', { name: 'target' });
    for (const [value, label] of TARGETS) target.append(el('option', { value, text: label }));
    target.value = TARGETS.some(([value]) => value === options.target) ? options.target : '';
    const status = note();
    const field = (caption, control) => el('label', { class: 'dialog-field' }, el('span', { text: caption }), control);
    const body = el('div', { class: 'dialog-body' },
      field('URL:', href), field('Text:', text), field('Target:', target), status);
    const result = showDialog({
      title: 'Hyperlink',
      className: 'link-dialog',
      body,
      focus: href,
      ok: () => {
        const address = href.value.trim();
        if (!address || address === 'http://') {
          status.textContent = 'Type the address of the link.';
          return undefined;
        }
        if (SCRIPT_SCHEME.test(address)) {
          status.textContent = 'A link in a disclaimer cannot run script or carry data: use a web or mail address.';
          return undefined;
        }
        return { href: address, text: text.value, target: target.value };
      },
    });
    href.select();
    return result;
  }

  // ---- the properties dialog ----

  function propertiesDialog(options = {}) {
    const address = options.address || '';
    const body = el('div', { class: 'dialog-body properties' },
      el('span', { class: 'dialog-icon', 'data-id': '1019', 'aria-hidden': 'true' }),
      el('strong', { class: 'properties-name', text: options.text || address }),
      el('hr'),
      el('span', { class: 'properties-label', text: 'URL:' }),
      el('output', { class: 'properties-address', text: address }));
    return showDialog({ title: 'Properties', className: 'properties-dialog', body, buttons: ['ok'] });
  }

  const DIALOGS = { attribute: attributeDialog, link: linkDialog, properties: propertiesDialog };

  // open - see the top of this file; an unknown name is a programming error.
  function open(name, options) {
    const dialog = DIALOGS[name];
    if (!dialog) return Promise.reject(new Error(`There is no dialog "${name}".`));
    return dialog(options || {});
  }

  // ---- the link label ----

  const OPENABLE = /^(https?|mailto):/i;

  // menuText - "&Open" as a label with its access key underlined.
  function menuText(text) {
    const at = text.indexOf('&');
    if (at < 0) return [document.createTextNode(text)];
    return [document.createTextNode(text.slice(0, at)), el('u', { text: text[at + 1] }),
      document.createTextNode(text.slice(at + 2))];
  }

  function linkLabel(address, text, flags = {}) {
    const { hover = true, menu = true, opening = true } = flags;
    const label = el('span', {
      class: 'link-label', role: 'link', tabindex: '0', title: address, 'data-state': 'normal', text: text || address,
    });
    let visited = false;
    const draw = (state) => label.setAttribute('data-state', state);
    const rest = () => draw(visited ? 'visited' : 'normal');

    const openAddress = () => {
      if (!opening || !OPENABLE.test(address)) return false;
      const opened = window.open(address, '_blank');
      if (!opened) return false;
      try { opened.opener = null; } catch { /* another origin already */ }
      visited = true;
      rest();
      return true;
    };
    const copyAddress = () => navigator.clipboard.writeText(address).catch(() => {});
    const showProperties = () => open('properties', { address, text: label.textContent });

    label.addEventListener('click', (event) => { event.preventDefault(); openAddress(); });
    if (hover) {
      label.addEventListener('mouseenter', () => draw('hover'));
      label.addEventListener('mouseleave', rest);
    }

    const items = [
      { id: 32776, text: '&Open', run: openAddress },
      null,
      { id: 32771, text: 'Copy Shor&tcut', run: copyAddress },
      null,
      { id: 32773, text: 'P&roperties', run: showProperties },
    ];

    function showMenu(x, y) {
      rest();
      const layer = el('div', { class: 'link-menu-layer' });
      const list = el('div', { class: 'link-menu', role: 'menu' });
      const buttons = [];
      const close = (refocus = true) => {
        layer.remove();
        openCount -= 1;
        if (refocus) label.focus();
      };
      for (const item of items) {
        if (!item) { list.append(el('hr')); continue; }
        const button = el('button', { type: 'button', role: 'menuitem', 'data-id': String(item.id), tabindex: '-1' }, ...menuText(item.text));
        button.dataset.key = item.text[item.text.indexOf('&') + 1].toLowerCase();
        button.addEventListener('click', () => { close(item.id !== 32773); item.run(); });
        buttons.push(button);
        list.append(button);
      }
      layer.addEventListener('mousedown', (event) => { if (event.target === layer) close(); });
      layer.addEventListener('contextmenu', (event) => { event.preventDefault(); if (event.target === layer) close(); });
      list.addEventListener('keydown', (event) => {
        const at = buttons.indexOf(document.activeElement);
        if (event.key === 'Escape') close();
        else if (event.key === 'ArrowDown') buttons[(at + 1) % buttons.length].focus();
        else if (event.key === 'ArrowUp') buttons[(at + buttons.length - 1) % buttons.length].focus();
        else if (event.key === 'Enter' || event.key === ' ') { if (at >= 0) buttons[at].click(); }
        else {
          const match = buttons.find((b) => b.dataset.key === event.key.toLowerCase());
          if (!match) return;
          match.click();
        }
        event.preventDefault();
      });
      layer.append(list);
      // The menu sits above an open dialog (the about box is the page's own modal layer).
      (label.closest('dialog') || document.body).append(layer);
      openCount += 1;
      list.style.left = `${Math.max(0, Math.min(x, window.innerWidth - list.offsetWidth))}px`;
      list.style.top = `${Math.max(0, Math.min(y, window.innerHeight - list.offsetHeight))}px`;
      buttons[0].focus();
    }

    if (menu) {
      label.addEventListener('contextmenu', (event) => {
        event.preventDefault();
        showMenu(event.clientX, event.clientY);
      });
    }
    label.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        openAddress();
      } else if (menu && (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10'))) {
        // From the keyboard the menu opens 5 pixels inside the label's top-left corner.
        event.preventDefault();
        event.stopPropagation();
        const rect = label.getBoundingClientRect();
        showMenu(rect.left + 5, rect.top + 5);
      }
    });
    return label;
  }

  return { open, linkLabel };
})();

window.editorDialogs = editorDialogs;
