// file-dialog.js - the open, save and choose-folder dialogs drawn in the page.
//
// The dialog lists the program's folders through its listing route (GET api?folder=&pattern=)
// and answers what the administrator chose; the program resolves the answer (the save
// extension, the full paths) and refuses anything outside its folders. Where the file lives on
// the administrator's own computer instead, the dialog offers an upload (open) or a download
// (save) when the caller allows it.
//
//   FileDialog.show({ api, mode: 'open' | 'save' | 'folder', multiple, title, filters:
//                     [{ description, pattern }], filter, name, folder, upload, download,
//                     container })
// (container: an element of the page's own modal window to draw into, instead of a layer over
// the page)
// resolves to null (cancelled) or one of
//   { folder, names: [..] }           open
//   { folder, name, filter }          save (filter: 1-based index of the chosen filter)
//   { folder }                        folder
//   { upload: File }                  open, the file picked on this computer
//   { download: true }                save, to be downloaded instead
// Texts from the program are shown with textContent, never parsed as markup.
'use strict';

const FileDialog = (() => {
  const el = Page.el;

  function show(options) {
    const o = { mode: 'open', multiple: false, filters: [], filter: 1, name: '', folder: '', ...options };
    return new Promise((resolve) => {
      const previous = document.activeElement;
      const selected = new Set();
      let listing = null;
      let filter = Math.min(Math.max(o.filter, 1), Math.max(o.filters.length, 1));

      const title = o.title || { open: 'Open', save: 'Save As', folder: 'Choose folder' }[o.mode];
      const lookIn = el('select', { 'data-fd': 'root', 'aria-label': 'Look in' });
      const up = el('button', { type: 'button', 'data-fd': 'up', text: 'Up', 'aria-label': 'Up one folder' });
      const where = el('span', { class: 'fd-folder', 'data-fd': 'folder' });
      const list = el('table', { class: 'fd-list', 'data-fd': 'list' });
      const name = el('input', { type: 'text', id: 'fd-name', 'data-fd': 'name', autocomplete: 'off' });
      const types = el('select', { id: 'fd-type', 'data-fd': 'filter' });
      const message = el('p', { class: 'fd-message', 'data-fd': 'message', role: 'status' });
      o.filters.forEach((f, i) => types.append(el('option', { value: i + 1, text: f.description })));
      types.value = String(filter);

      const ok = el('button', { type: 'button', 'data-fd': 'ok', text: { open: 'Open', save: 'Save', folder: 'Select' }[o.mode] });
      const cancel = el('button', { type: 'button', 'data-fd': 'cancel', text: 'Cancel' });
      const footer = el('footer', {}, ok, cancel);
      if (o.mode === 'open' && o.upload) {
        const picker = el('input', { type: 'file', 'data-fd': 'upload', hidden: true });
        picker.addEventListener('change', () => { if (picker.files[0]) finish({ upload: picker.files[0] }); });
        footer.prepend(picker, el('button', { type: 'button', 'data-fd': 'from-computer', text: 'From this computer…', onclick: () => picker.click() }));
      }
      if (o.mode === 'save' && o.download) {
        footer.prepend(el('button', { type: 'button', 'data-fd': 'download', text: 'Download instead', onclick: () => finish({ download: true }) }));
      }

      const fields = el('div', { class: 'fd-fields' });
      if (o.mode !== 'folder') {
        fields.append(el('label', { for: 'fd-name', text: 'File name:' }), name);
        if (o.filters.length) fields.append(el('label', { for: 'fd-type', text: o.mode === 'save' ? 'Save as type:' : 'Files of type:' }), types);
      }
      const win = el('div', { class: 'fd-window', role: 'dialog', 'aria-modal': 'true', 'aria-label': title, 'data-fd': 'dialog', 'data-mode': o.mode },
        el('header', { text: title }),
        el('div', { class: 'fd-bar' }, el('label', { text: 'Look in:' }), lookIn, up, where),
        el('div', { class: 'fd-scroll' }, list), fields, message, footer);
      const layer = o.container ? win : el('div', { class: 'fd-layer' }, win);
      (o.container || document.body).append(layer);

      function finish(answer) {
        layer.remove();
        document.removeEventListener('keydown', onKey, true);
        previous?.focus?.();
        resolve(answer);
      }
      function onKey(event) {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        if (asking) asking(); else finish(null);
      }
      document.addEventListener('keydown', onKey, true);

      function pattern() { return o.mode === 'folder' ? '' : (o.filters[filter - 1]?.pattern || ''); }

      async function load(folder) {
        const query = new URLSearchParams({ folder: folder || '', pattern: pattern() });
        const response = await fetch(`${o.api}?${query}`, { credentials: 'same-origin' });
        const reply = await response.json().catch(() => ({}));
        if (!response.ok) { message.textContent = reply.error || 'That folder cannot be shown.'; return; }
        listing = reply;
        selected.clear();
        message.textContent = '';
        where.textContent = listing.folder;
        up.disabled = !listing.parent;
        lookIn.replaceChildren(...listing.roots.map((r) => el('option', { value: r, text: r })));
        lookIn.value = listing.roots.find((r) => listing.folder === r || listing.folder.startsWith(r.endsWith('/') ? r : r + '/')) || '';
        draw();
      }

      function draw() {
        const head = el('tr', {}, ...['Name', 'Size', 'Type', 'Date Modified'].map((t) => el('th', { text: t })));
        const body = el('tbody');
        for (const entry of listing.entries) {
          if (o.mode === 'folder' && !entry.folder) continue;
          const row = el('tr', { 'data-name': entry.name, 'data-kind': entry.folder ? 'folder' : 'file', tabindex: 0,
            'aria-selected': selected.has(entry.name) ? 'true' : 'false' },
          el('td', { text: entry.name }), el('td', { text: entry.folder ? '' : entry.sizeText }),
          el('td', { text: entry.type }), el('td', { text: entry.modifiedText }));
          row.addEventListener('click', (event) => choose(entry, event));
          row.addEventListener('dblclick', () => { if (entry.folder) load(join(listing.folder, entry.name)); else if (o.mode === 'open') accept(); });
          row.addEventListener('keydown', (event) => { if (event.key === 'Enter') { event.preventDefault(); if (entry.folder) load(join(listing.folder, entry.name)); else accept(); } });
          body.append(row);
        }
        list.replaceChildren(el('thead', {}, head), body);
      }

      function join(folder, entry) { return folder.endsWith('/') ? folder + entry : folder + '/' + entry; }

      function choose(entry, event) {
        if (entry.folder) return;
        if (o.mode === 'open' && o.multiple && (event.ctrlKey || event.metaKey)) {
          if (selected.has(entry.name)) selected.delete(entry.name); else selected.add(entry.name);
        } else {
          selected.clear();
          selected.add(entry.name);
        }
        name.value = [...selected].map((n) => (selected.size > 1 ? `"${n}"` : n)).join(' ');
        for (const row of list.querySelectorAll('tbody tr')) row.setAttribute('aria-selected', selected.has(row.dataset.name) ? 'true' : 'false');
      }

      // names - the names typed or chosen: "a" "b" "c" for several.
      function names() {
        const text = name.value.trim();
        if (!text) return [];
        const quoted = [...text.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
        return quoted.length ? quoted : [text];
      }

      function accept() {
        if (!listing) return;
        if (o.mode === 'folder') return finish({ folder: listing.folder });
        const chosen = names();
        if (!chosen.length) { message.textContent = 'Type or choose a file name first.'; return; }
        if (chosen.length === 1 && listing.entries.some((e) => e.folder && e.name === chosen[0])) {
          name.value = '';
          return load(join(listing.folder, chosen[0]));
        }
        if (o.mode === 'save') {
          const answer = { folder: listing.folder, name: chosen[0], filter };
          const file = withExtension(chosen[0]);
          if (!listing.entries.some((e) => !e.folder && e.name === file)) return finish(answer);
          return askReplace(file).then((yes) => (yes ? finish(answer) : name.focus()));
        }
        if (chosen.length > 1 && !o.multiple) { message.textContent = 'Choose one file.'; return; }
        finish({ folder: listing.folder, names: chosen });
      }

      // withExtension - the name as the program will save it: the chosen filter's extension is
      // added unless the name already ends with it (in any case) or the filter takes any file.
      function withExtension(typed) {
        const first = (o.filters[filter - 1]?.pattern || '').split(';')[0];
        const star = first.indexOf('*');
        let extension = star < 0 ? first : first.slice(star + 1);
        if (!extension || extension === '.*' || extension === '*' || extension === '.') return typed;
        if (!extension.startsWith('.')) extension = '.' + extension;
        return typed.toLowerCase().endsWith(extension.toLowerCase()) ? typed : typed + extension;
      }

      // askReplace - the question before a save over an existing file, inside the dialog; true
      // for Yes. Escape or No goes back to the name.
      let asking = null;
      function askReplace(file) {
        return new Promise((answer) => {
          const text = el('p', { id: 'fd-replace-text', text: `${file} already exists.\nDo you want to replace it?` });
          const yes = el('button', { type: 'button', 'data-fd': 'replace-yes', text: 'Yes' });
          const no = el('button', { type: 'button', 'data-fd': 'replace-no', text: 'No' });
          const box = el('div', { class: 'fd-confirm', role: 'alertdialog', 'aria-modal': 'true', 'aria-label': `Confirm ${title}`,
            'aria-describedby': 'fd-replace-text', 'data-fd': 'replace' }, text, el('div', {}, yes, no));
          const done = (value) => { asking = null; box.remove(); answer(value); };
          asking = () => done(false);
          yes.addEventListener('click', () => done(true));
          no.addEventListener('click', () => done(false));
          win.append(box);
          no.focus();
        });
      }

      ok.addEventListener('click', accept);
      cancel.addEventListener('click', () => finish(null));
      name.addEventListener('keydown', (event) => { if (event.key === 'Enter') { event.preventDefault(); accept(); } });
      up.addEventListener('click', () => listing?.parent && load(listing.parent));
      lookIn.addEventListener('change', () => load(lookIn.value));
      types.addEventListener('change', () => { filter = Number(types.value); load(listing?.folder); });
      name.value = o.name;
      load(o.folder).then(() => (o.mode === 'folder' ? ok : name).focus());
    });
  }

  return { show };
})();
