// html_surface.js - the HTML editing view: a document in design mode and the one dispatcher
// that runs every command of the view on it.
//
// The view is a frame (sandbox="allow-same-origin", so the page can reach its document while
// nothing in it can run) holding the editor's empty document (/api/surface). The disclaimer's
// HTML goes in as the body's content and comes out as the body's content: the source text stays
// the one place the disclaimer lives, and this view is loaded from it when it is shown and gives
// its HTML back before anything reads the text (tab switch, save, preview).
//
// What each command does comes from the process's tables (session.commands, colours, block
// formats, fields); this file holds only the paths the browser has no command for: paste from
// the menu, the font, image and link dialogs, field and marker insertion, and paragraph marks.
//
// Everything that enters the document (the source text, pasted HTML) is cleaned by DOMPurify
// first, so no script or handler reaches a record. Images on this machine's disk ("file:///x",
// "/x") are shown through the editor's address and keep their own source in data-orig-src,
// which is put back when the HTML is taken out.
//
// The menus' and bars' states are read from the document after the selection settles (one
// round of queryCommand calls, debounced); nothing is serialised per key press.
'use strict';

const HtmlSurface = (() => {
  const SETTLE_MS = 40;
  const LOCAL_IMAGE = '/api/local-image?src=';
  const BODY_MARKER = '{MESSAGE BODY}';
  const REPLY_MARKER = '{MESSAGE REPLY}';
  const MARKER_TEXT = { 32615: BODY_MARKER, 32616: REPLY_MARKER };
  const FIELD_FIRST = 1201;
  const FIELD_LAST = 1245;
  const MORE_FIELDS = 1230;
  const IMAGE_COMMANDS = [32611, 32839];
  const IMAGE_ALIGNMENTS = ['', 'baseline', 'left', 'right', 'top', 'middle', 'bottom', 'absmiddle', 'absbottom', 'texttop'];
  const IMAGE_FILES = [{ description: 'Images (*.gif;*.jpg;*.jpeg;*.png;*.bmp)', pattern: '*.gif;*.jpg;*.jpeg;*.png;*.bmp' },
    { description: 'All files (*.*)', pattern: '*.*' }];
  const PARAGRAPH_MARKS = 32818;
  const BLOCK_FORMAT_MENU = 32822;
  const TEXT_COLOUR_MENU = 32826;
  const HIGHLIGHT_COLOUR_MENU = 32827;

  // DOMPurify cleans by a list of what it knows to be safe, so it would also drop harmless
  // markup a disclaimer may carry (accesskey, an unknown element). Here it removes only what can
  // run or fetch: script and the embedding and document elements below, "on..." handlers, and
  // script addresses (its own check of address attributes stays). It keeps comments (the
  // engine's "<!--kestbegin" markers), also a leading one (FORCE_BODY); every id and name (its
  // guard against clobbering the DOM drops ids such as "target"; nothing runs in this document
  // to be misled by them); and images on this machine's disk ("file:" addresses).
  const REMOVED_ELEMENTS = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet',
    'base', 'link', 'meta', 'noscript', 'template', 'portal']);
  const ADDRESS_ATTRIBUTES = new Set(['href', 'src', 'action', 'formaction', 'xlink:href', 'background',
    'poster', 'cite', 'longdesc', 'data', 'codebase', 'srcset', 'ping', 'lowsrc', 'dynsrc']);
  const PURIFY = {
    ADD_TAGS: ['#comment'],
    FORCE_BODY: true,
    SANITIZE_DOM: false,
    ALLOWED_URI_REGEXP: /^(?:(?:(?:f|ht)tps?|mailto|tel|callto|cid|xmpp|file):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
  };
  let hooked = false;

  function addHooks(purify) {
    purify.addHook('uponSanitizeElement', (node, data) => {
      if (node.nodeType === 1 && !REMOVED_ELEMENTS.has(data.tagName)) data.allowedTags[data.tagName] = true;
    });
    purify.addHook('uponSanitizeAttribute', (node, data) => {
      const name = data.attrName;
      if (name.startsWith('on') || ADDRESS_ATTRIBUTES.has(name)) return;
      data.forceKeepAttr = true;
    });
    hooked = true;
  }

  // cleanNodes - html without script, handlers or script addresses, as nodes (of this page).
  function cleanNodes(html) {
    if (!window.DOMPurify) return document.createDocumentFragment();
    if (!hooked) addHooks(window.DOMPurify);
    return window.DOMPurify.sanitize(html, { ...PURIFY, RETURN_DOM_FRAGMENT: true });
  }

  // startsWithBreak - a "pre" whose text begins with a line break: its HTML needs a second one,
  // as the parser drops the first and the browser's serialiser does not add it back.
  const startsWithBreak = (node) => node.firstChild && node.firstChild.nodeType === 3 && node.firstChild.data.startsWith('\n');

  // htmlOf - the HTML of a container's content; mend: the container may be changed.
  function htmlOf(container, mend) {
    for (const pre of container.querySelectorAll('pre, textarea, listing')) {
      if (startsWithBreak(pre)) mend(pre);
    }
    return container.innerHTML;
  }

  // clean - html without script, handlers or script addresses, as HTML.
  function clean(html) {
    const holder = document.createElement('div');
    holder.append(cleanNodes(html));
    return htmlOf(holder, (pre) => { pre.firstChild.data = '\n' + pre.firstChild.data; });
  }

  // isLocalImage - an image source on this machine's disk.
  const isLocalImage = (src) => /^file:\/\/\//i.test(src) || (src.startsWith('/') && !src.startsWith('//'));

  function create({ frame, session, onChange, onSettled, box }) {
    const commands = new Map(session.commands.map((c) => [c.id, c]));
    const fields = new Map(session.fields.map((f) => [f.id, f.label]));
    const surface = {
      ready: null, doc: null, dirty: false, loadedFrom: null, marks: !!session.paragraphMarks,
      states: new Map(), fontName: '', fontSize: '', blockFormat: '', settledCount: 0,
    };
    let settleTimer = null;

    surface.ready = new Promise((resolve) => {
      frame.addEventListener('load', () => {
        const doc = frame.contentDocument;
        surface.doc = doc;
        doc.designMode = 'on';
        doc.execCommand('styleWithCSS', false, false);
        doc.addEventListener('input', () => { surface.dirty = true; onChange(); settle(); });
        doc.addEventListener('selectionchange', settle);
        doc.addEventListener('paste', onPaste);
        // The editor's accelerators work while the caret is in the document.
        doc.addEventListener('keydown', (event) => {
          const copy = new KeyboardEvent('keydown', event);
          window.document.dispatchEvent(copy);
          if (copy.defaultPrevented) event.preventDefault();
        }, true);
        watchBreaks(doc);
        applyMarks();
        resolve();
      }, { once: true });
      frame.src = '/api/surface';
    });

    const exec = (name, value) => {
      surface.doc.defaultView.focus();
      if (name === 'indent') return indentInPlace();
      return surface.doc.execCommand(name, false, value);
    };

    // indentInPlace - the browser indents by moving the blocks into a blockquote at the top of
    // the editable area, cloning every element above them (a disclaimer's "kesttag" division
    // would be split in two, its id twice). Made the editable area for the command, the
    // blocks' own parent keeps the blockquote inside it; Undo takes it back as usual.
    function indentInPlace() {
      const doc = surface.doc;
      const selection = doc.getSelection();
      if (!selection.rangeCount) return false;
      const range = selection.getRangeAt(0).cloneRange();
      let common = range.commonAncestorContainer;
      if (common.nodeType !== 1) common = common.parentElement;
      const block = common.closest('p,li,h1,h2,h3,h4,h5,h6,pre,address,dt,dd,blockquote') || common;
      const host = block === doc.body || block.parentElement === doc.body || !block.parentElement ? null
        : (block.contains(range.startContainer) && block.contains(range.endContainer) && block.matches('p,li,h1,h2,h3,h4,h5,h6,pre,address,dt,dd') ? block.parentElement : block);
      if (!host || host === doc.body) return doc.execCommand('indent');
      doc.designMode = 'off';
      host.setAttribute('contenteditable', 'true');
      host.focus();
      selection.removeAllRanges();
      selection.addRange(range);
      const done = doc.execCommand('indent');
      host.removeAttribute('contenteditable');
      doc.designMode = 'on';
      return done;
    }

    // ---- HTML in and out ----

    // load - the source text into the document (cleaned); undo starts afresh.
    async function load(text) {
      await surface.ready;
      const body = surface.doc.body;
      body.replaceChildren(surface.doc.importNode(cleanNodes(text), true));
      for (const img of body.querySelectorAll('img[src]')) {
        const src = img.getAttribute('src');
        if (!isLocalImage(src)) continue;
        img.setAttribute('data-orig-src', src);
        img.setAttribute('src', LOCAL_IMAGE + encodeURIComponent(src));
      }
      surface.loadedFrom = text;
      surface.dirty = false;
      settle();
    }

    // html - the body's HTML with the images' own sources back in place.
    function html() {
      const body = surface.doc.body;
      const pres = [...body.querySelectorAll('pre, textarea, listing')].some(startsWithBreak);
      if (!pres && !body.querySelector('img[data-orig-src]')) return body.innerHTML;
      const copy = body.cloneNode(true);
      for (const img of copy.querySelectorAll('img[data-orig-src]')) {
        img.setAttribute('src', img.getAttribute('data-orig-src'));
        img.removeAttribute('data-orig-src');
      }
      return htmlOf(copy, (pre) => { pre.firstChild.data = '\n' + pre.firstChild.data; });
    }

    // ---- states ----

    function settle() {
      clearTimeout(settleTimer);
      settleTimer = setTimeout(readStates, SETTLE_MS);
    }

    function readStates() {
      settleTimer = null;
      const doc = surface.doc;
      if (!doc) return;
      const seen = new Map();
      for (const command of session.commands) {
        if (command.own || seen.has(command.surface)) continue;
        const name = command.surface;
        seen.set(name, {
          enabled: safe(() => doc.queryCommandEnabled(name)),
          checked: command.type === 1 && safe(() => doc.queryCommandState(name)),
        });
      }
      surface.states = seen;
      surface.formatEnabled = safe(() => doc.queryCommandEnabled('formatBlock'));
      surface.fontName = String(safe(() => doc.queryCommandValue('fontName')) || '').split(',')[0].replace(/["']/g, '').trim();
      surface.fontSize = String(safe(() => doc.queryCommandValue('fontSize')) || '');
      surface.blockFormat = String(safe(() => doc.queryCommandValue('formatBlock')) || '').toLowerCase();
      surface.settledCount += 1;
      onSettled();
    }

    function safe(read) {
      try { return read(); } catch { return false; }
    }

    // enabled / checked - a command's state for the menus and bars.
    function enabled(id) {
      if (!surface.doc) return false;
      const command = commands.get(id);
      if (command) {
        if (command.surface === 'paste') return true;
        if (command.surface === 'font-dialog') return surface.formatEnabled;
        if (command.surface === 'link-dialog') return !!window.editorDialogs;
        const state = surface.states.get(command.surface);
        return !!(state && state.enabled);
      }
      if (id === MORE_FIELDS) return !!window.editorDialogs;
      if (id in MARKER_TEXT) return !hasMarker(id);
      if ([BLOCK_FORMAT_MENU, TEXT_COLOUR_MENU, HIGHLIGHT_COLOUR_MENU, ...IMAGE_COMMANDS].includes(id)) return surface.formatEnabled;
      return true;
    }

    function checked(id) {
      if (id === PARAGRAPH_MARKS) return surface.marks;
      const command = commands.get(id);
      const state = command && surface.states.get(command.surface);
      return !!(state && state.checked);
    }

    // hasMarker - the marker in the document's text, found loosely (any case, any white space).
    function hasMarker(id) {
      const pattern = id === 32615 ? /\{\s*message\s+body\s*\}/i : /\{\s*message\s+reply\s*\}/i;
      return pattern.test(surface.doc.body.textContent);
    }

    // ---- the dispatcher ----

    async function run(id, value) {
      await surface.ready;
      const command = commands.get(id);
      if (command) {
        if (!command.own) return exec(command.surface);
        if (command.surface === 'paste') return pasteFromMenu();
        if (command.surface === 'font-dialog') return fontDialog();
        if (command.surface === 'link-dialog') return linkDialog();
      }
      const colour = colourOf(id);
      if (colour) return applyColour(colour);
      const format = session.blockFormats[id - session.firstBlockFormat];
      if (format && id >= session.firstBlockFormat) return exec('formatBlock', `<${format.tag}>`);
      if (id >= FIELD_FIRST && id <= FIELD_LAST) return insertField(id);
      if (id in MARKER_TEXT) return insertMarker(id);
      if (IMAGE_COMMANDS.includes(id)) return imageDialog();
      if (id === PARAGRAPH_MARKS) return toggleMarks();
      if (id === 104) return exec('fontName', value);
      if (id === 105) return exec('fontSize', value);
      return false;
    }

    function colourOf(id) {
      const count = session.colours.length;
      for (const [first, command] of [[session.firstTextColour, 'foreColor'], [session.firstHighlightColour, 'hiliteColor']]) {
        if (id >= first && id < first + count) return { command, entry: session.colours[id - first], highlight: command === 'hiliteColor' };
      }
      return null;
    }

    async function applyColour({ command, entry, highlight }) {
      let value = entry.value;
      if (!value) {
        value = await box.colour(highlight ? 'Choose a highlight color' : 'Choose a text color');
        if (!value) return false;
      }
      return exec(command, value);
    }

    // insertText - as typing would, so Undo takes it back; never parsed as HTML.
    function insertText(text) {
      return exec('insertText', text);
    }

    async function insertField(id) {
      if (id === MORE_FIELDS) {
        if (!window.editorDialogs) return false;
        const result = await window.editorDialogs.open('attribute', {});
        return result && result.attribute ? insertText(`{${result.attribute}}`) : false;
      }
      const label = fields.get(id);
      return label ? insertText(`{${label}}`) : false;
    }

    // insertMarker - the marker in a paragraph of its own between the two halves of the block
    // the caret is in (inserted straight away it would merge into that block), then the
    // process checks the order; a refused marker is taken back with Undo.
    async function insertMarker(id) {
      if (hasMarker(id)) return false;
      const doc = surface.doc;
      const before = doc.body.innerHTML;
      let steps = 0;
      const step = (name, value) => { if (exec(name, value)) steps += 1; };
      step('insertParagraph');
      step('insertParagraph');
      const selection = doc.getSelection();
      const block = selection.anchorNode && (selection.anchorNode.nodeType === 1 ? selection.anchorNode : selection.anchorNode.parentElement);
      const empty = block && block.closest('p,div,li,h1,h2,h3,h4,h5,h6,pre,address,dt,dd,blockquote');
      if (empty && empty.previousElementSibling) {
        const range = doc.createRange();
        range.selectNodeContents(empty.previousElementSibling);
        range.collapse(false);
        selection.removeAllRanges();
        selection.addRange(range);
      }
      step('insertHTML', `<p>${MARKER_TEXT[id]}</p>`);
      surface.dirty = true;
      onChange();
      const reply = await box.post('/api/check-marker', { command: id, html: doc.body.innerHTML });
      if (!reply.refusal) return true;
      for (let i = 0; i < steps; i += 1) exec('undo');
      if (doc.body.innerHTML !== before) doc.body.innerHTML = before;
      await box.message('error', reply.refusal);
      return false;
    }

    // ---- paste ----

    function insertPasted(htmlText, plain) {
      if (htmlText) return exec('insertHTML', clean(htmlText));
      return plain ? insertText(plain) : false;
    }

    function onPaste(event) {
      const data = event.clipboardData;
      if (!data) return;
      event.preventDefault();
      insertPasted(data.getData('text/html'), data.getData('text/plain'));
    }

    // pasteFromMenu - the browser has no paste command: the clipboard is read (the browser may
    // ask once), and Ctrl+V always works.
    async function pasteFromMenu() {
      try {
        const items = await navigator.clipboard.read();
        for (const item of items) {
          if (item.types.includes('text/html')) return insertPasted(await (await item.getType('text/html')).text(), '');
        }
        return insertPasted('', await navigator.clipboard.readText());
      } catch {
        box.status('Use Ctrl+V to paste: the browser did not allow reading the clipboard.');
        return false;
      }
    }

    // ---- dialogs ----

    async function fontDialog() {
      const fonts = await box.fonts();
      const values = await box.form('Font', [
        { name: 'face', label: 'Font', options: ['', ...fonts], value: surface.fontName },
        { name: 'size', label: 'Size', options: ['', '1', '2', '3', '4', '5', '6', '7'], value: surface.fontSize },
        { name: 'bold', label: 'Bold', check: checked(32601) },
        { name: 'italic', label: 'Italic', check: checked(32602) },
        { name: 'underline', label: 'Underline', check: checked(32603) },
        { name: 'color', label: 'Colour', colour: true },
      ]);
      if (!values) return false;
      if (values.face) exec('fontName', values.face);
      if (values.size) exec('fontSize', values.size);
      for (const [name, id] of [['bold', 32601], ['italic', 32602], ['underline', 32603]]) {
        if (values[name] !== checked(id)) exec(name);
      }
      if (values.color) exec('foreColor', values.color);
      return true;
    }

    function selectedLink() {
      const selection = surface.doc.getSelection();
      const node = selection.anchorNode;
      const element = node && (node.nodeType === 1 ? node : node.parentElement);
      return element ? element.closest('a[href]') : null;
    }

    async function linkDialog() {
      if (!window.editorDialogs) return false;
      const doc = surface.doc;
      const existing = selectedLink();
      const selection = doc.getSelection();
      const range = selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
      const result = await window.editorDialogs.open('link', {
        href: existing ? existing.getAttribute('href') : '',
        text: existing ? existing.textContent : selection.toString(),
        target: existing ? existing.getAttribute('target') || '' : '',
      });
      if (!result || !result.href) return false;
      if (range) { selection.removeAllRanges(); selection.addRange(range); }
      if (existing) {
        existing.setAttribute('href', result.href);
        if (result.target) existing.setAttribute('target', result.target); else existing.removeAttribute('target');
        if (result.text && result.text !== existing.textContent) existing.textContent = result.text;
        surface.dirty = true;
        onChange();
        return true;
      }
      if (range && !range.collapsed) {
        exec('createLink', result.href);
        const link = selectedLink();
        if (link && result.target) link.setAttribute('target', result.target);
        return true;
      }
      const link = doc.createElement('a');
      link.setAttribute('href', result.href);
      if (result.target) link.setAttribute('target', result.target);
      link.textContent = result.text || result.href;
      return exec('insertHTML', link.outerHTML);
    }

    async function imageDialog() {
      const values = await box.form('Image', [
        { name: 'src', label: 'Picture source (address, path on this machine or {field})', text: '', browse: IMAGE_FILES },
        { name: 'alt', label: 'Alternate text', text: '' },
        { name: 'align', label: 'Alignment', options: IMAGE_ALIGNMENTS, value: '' },
        { name: 'border', label: 'Border thickness', text: '' },
        { name: 'hspace', label: 'Horizontal spacing', text: '' },
        { name: 'vspace', label: 'Vertical spacing', text: '' },
      ]);
      if (!values || !values.src) return false;
      const img = surface.doc.createElement('img');
      const src = values.src.trim();
      if (isLocalImage(src)) {
        img.setAttribute('src', LOCAL_IMAGE + encodeURIComponent(src));
        img.setAttribute('data-orig-src', src);
      } else {
        img.setAttribute('src', src);
      }
      if (values.alt) img.setAttribute('alt', values.alt);
      if (values.align) img.setAttribute('align', values.align);
      // Thickness and spacing in pixels; anything but a whole number is left out.
      for (const name of ['border', 'hspace', 'vspace']) {
        if (/^\d{1,4}$/.test(values[name].trim())) img.setAttribute(name, values[name].trim());
      }
      return exec('insertHTML', img.outerHTML);
    }

    // ---- paragraph marks ----

    // The blocks that end in a mark of their own.
    const MARKED_BLOCKS = 'p, div, li, h1, h2, h3, h4, h5, h6, pre, address, dt, dd';

    // applyMarks - a block's mark comes from a sheet of the frame's own (adopted sheets are never
    // part of the HTML). A line break has no box to draw generated content on, so its mark is
    // drawn in a layer of this page over the frame, at the break's place: the document itself
    // never holds a mark, and caret, undo and the HTML are as without marks.
    function applyMarks() {
      const doc = surface.doc;
      if (!doc) return;
      if (!surface.sheet) {
        surface.sheet = new doc.defaultView.CSSStyleSheet();
        // Marks are for the screen: a printed disclaimer has none.
        surface.sheet.replaceSync('@media screen { ' + MARKED_BLOCKS.split(', ').map((tag) => `${tag}::after`).join(', ')
          + ' { content: "\\00b6"; color: #6a8fd0; font: 11px sans-serif; } }');
      }
      doc.adoptedStyleSheets = surface.marks ? [surface.sheet] : [];
      drawBreakMarksSoon();
    }

    let breakLayer = null;
    let breakMarksFrame = 0;

    // watchBreaks - redraws the break marks after the document, its size or its scrolling changes.
    function watchBreaks(doc) {
      breakLayer = document.createElement('div');
      breakLayer.className = 'break-marks';
      breakLayer.setAttribute('aria-hidden', 'true');
      frame.insertAdjacentElement('afterend', breakLayer);
      new MutationObserver(drawBreakMarksSoon).observe(doc.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
      new ResizeObserver(drawBreakMarksSoon).observe(frame);
      new doc.defaultView.ResizeObserver(drawBreakMarksSoon).observe(doc.documentElement);
      doc.defaultView.addEventListener('scroll', drawBreakMarksSoon);
    }

    function drawBreakMarksSoon() {
      if (!breakLayer || breakMarksFrame) return;
      breakMarksFrame = requestAnimationFrame(() => { breakMarksFrame = 0; drawBreakMarks(); });
    }

    // endsMarkedBlock - a break with nothing after it in a marked block only holds the block's
    // last line open; the block's own mark stands for it.
    function endsMarkedBlock(br) {
      const block = br.parentElement && br.parentElement.closest(MARKED_BLOCKS);
      if (!block) return false;
      for (let node = br; node && node !== block; node = node.parentNode) {
        for (let next = node.nextSibling; next; next = next.nextSibling) {
          if (next.nodeType === 1 || (next.nodeType === 3 && /\S/.test(next.data))) return false;
        }
      }
      return true;
    }

    // drawBreakMarks - one mark at the end of each line a break ends, in the frame's visible area.
    function drawBreakMarks() {
      const doc = surface.doc;
      const marks = [];
      if (surface.marks && doc && frame.offsetParent !== null) {
        const view = doc.documentElement;
        const origin = frame.getBoundingClientRect();
        const layer = breakLayer.offsetParent ? breakLayer.offsetParent.getBoundingClientRect() : { left: 0, top: 0 };
        breakLayer.style.left = `${origin.left - layer.left}px`;
        breakLayer.style.top = `${origin.top - layer.top}px`;
        breakLayer.style.width = `${view.clientWidth}px`;
        breakLayer.style.height = `${view.clientHeight}px`;
        for (const br of doc.body.querySelectorAll('br')) {
          if (endsMarkedBlock(br)) continue;
          const box = br.getClientRects()[0];
          if (!box || box.bottom < 0 || box.top > view.clientHeight) continue;
          const mark = document.createElement('span');
          mark.className = 'break-mark';
          mark.textContent = '\u00b6';
          mark.style.left = `${box.left}px`;
          mark.style.top = `${box.top}px`;
          mark.style.height = mark.style.lineHeight = `${box.height}px`;
          marks.push(mark);
        }
      }
      breakLayer.replaceChildren(...marks);
    }

    async function toggleMarks() {
      surface.marks = !surface.marks;
      applyMarks();
      await box.post('/api/settings', { paragraphMarks: surface.marks });
      onSettled();
      return true;
    }

    // ---- menus of the view ----

    // menuItems - the items of a drop-down of the formatting bar.
    function menuItems(id) {
      if (id === BLOCK_FORMAT_MENU) {
        return session.blockFormats.map((format, i) => ({
          id: session.firstBlockFormat + i, text: format.name, action: 'surface', check: surface.blockFormat === format.tag,
        }));
      }
      const first = id === TEXT_COLOUR_MENU ? session.firstTextColour : session.firstHighlightColour;
      const items = session.colours.map((colour, i) => ({ id: first + i, text: colour.name, action: 'surface', swatch: colour.value }));
      items.splice(items.length - 1, 0, { separator: true });
      return items;
    }

    Object.assign(surface, { load, html, run, enabled, checked, menuItems, insertText, clean, settle });
    return surface;
  }

  return { create, clean };
})();
