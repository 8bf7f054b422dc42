// editor_frame.js - the editor's menus, bars and accelerators as data.
//
// Each item names its command id and the action editor.js runs for it. Items of the HTML
// editing view (formatting, images, links, paragraph marks) are listed with the action
// "html-view": they are enabled only while that view can edit. Menus are drawn from this
// table each time they open, so their enabled and checked states are always current.
'use strict';

(function (root) {
  const SEP = { separator: true };
  const html = (id, text, accel) => ({ id, text, accel, action: 'html-view' });

  const MENUS = [
    { text: '&File', items: [
      { id: 57600, text: '&New', accel: 'Ctrl+N', action: 'new' },
      { id: 57601, text: '&Open File...', accel: 'Ctrl+O', action: 'open' },
      { id: 32774, text: 'Open &URL...', action: 'never' },
      { id: 57603, text: '&Save', accel: 'Ctrl+S', action: 'save' },
      { id: 57604, text: 'Save &As', action: 'save-as' },
      { id: 32801, text: 'Save As &File...', action: 'save-file' },
      { id: 32600, text: 'Save plain text...', action: 'save-plain-text' },
      SEP,
      { id: 57607, text: '&Print...', accel: 'Ctrl+P', action: 'print' },
      // The browser's print dialog holds the paper and margins.
      { id: 57606, text: 'P&rint Setup...', action: 'print' },
      SEP,
      { recent: true },
      SEP,
      { id: 57665, text: 'E&xit', action: 'exit' },
    ] },
    { text: '&Edit', items: [
      { id: 57643, text: '&Undo', accel: 'Ctrl+Z', action: 'undo' },
      SEP,
      { id: 57635, text: 'Cu&t', accel: 'Ctrl+X', action: 'cut' },
      { id: 57634, text: '&Copy', accel: 'Ctrl+C', action: 'copy' },
      { id: 57637, text: '&Paste', accel: 'Ctrl+V', action: 'paste' },
      { id: 57642, text: 'Select All', action: 'select-all' },
    ] },
    { text: 'F&ormat', items: [
      html(57696, '&Font...'),
      SEP,
      html(32601, '&Bold'), html(32602, '&Italic'), html(32603, '&Underline'),
      SEP,
      html(32604, 'In&dent text'), html(32605, '&Outdent text'),
      SEP,
      html(32606, 'Bu&lleted list'), html(32607, '&Numbered list'),
      SEP,
      html(32608, 'Left &justify'), html(32609, '&Center justify'), html(32610, '&Right justify'),
    ] },
    { text: '&Insert', items: [
      html(32611, '&Image...'),
      html(32612, '&Horizontal line'),
      html(32613, '&Line Break', 'Shift+Enter'),
      html(32614, '&Create a hyperlink...'),
      SEP,
      { id: 32617, text: 'Insert AD user field', submenu: 'directory-fields' },
      { id: 32618, text: 'Insert server/mail field', submenu: 'server-fields' },
      SEP,
      { id: 32615, text: 'Insert message body marker', action: 'marker' },
      { id: 32616, text: 'Insert message reply marker', action: 'marker' },
    ] },
    { text: '&View', items: [
      { id: 59392, text: '&Toolbar', action: 'toggle-bar', bar: 'standard-bar' },
      { id: 59393, text: '&Status Bar', action: 'toggle-bar', bar: 'status' },
      { id: 32792, text: '&Editing Toolbar', action: 'toggle-bar', bar: 'format-bar' },
      SEP,
      { modes: true },
      SEP,
      html(32818, 'Paragraph &marks'),
    ] },
    { text: '&Help', items: [
      { id: 57664, text: '&About Disclaimer Editor...', action: 'about' },
    ] },
  ];

  // The formatting bar, item by item (28 items).
  const FORMAT_BAR = [
    { id: 104, kind: 'font-name', title: 'Font' },
    { id: 105, kind: 'font-size', title: 'Font size' },
    SEP,
    { id: 32822, text: '\u00b6\u25be', title: 'Block format', action: 'html-view' },
    SEP,
    { id: 32823, text: 'B', title: 'Bold Text', action: 'html-view' },
    { id: 32824, text: 'I', title: 'Italic Text', action: 'html-view' },
    { id: 32825, text: 'U', title: 'Underline Text', action: 'html-view' },
    { id: 32826, text: 'A\u25be', title: 'Text colour', action: 'html-view' },
    { id: 32827, text: '\u2592\u25be', title: 'Highlight colour', action: 'html-view' },
    SEP,
    { id: 32828, text: '1.', title: 'Numbered List', action: 'html-view' },
    { id: 32829, text: '\u2022', title: 'Bulleted List', action: 'html-view' },
    { id: 32830, text: '\u21e4', title: 'Outdent Text', action: 'html-view' },
    { id: 32831, text: '\u21e5', title: 'Indent Text', action: 'html-view' },
    SEP,
    { id: 32833, text: '\u2261L', title: 'Left Justify', action: 'html-view' },
    { id: 32834, text: '\u2261C', title: 'Center Justify', action: 'html-view' },
    { id: 32835, text: '\u2261R', title: 'Right Justify', action: 'html-view' },
    SEP,
    { id: 32832, text: '\u21b5', title: 'Insert Line Break (Shift+Enter)', action: 'html-view' },
    SEP,
    { id: 32838, text: '\u2015', title: 'Insert Line', action: 'html-view' },
    { id: 32839, text: '\u25a3', title: 'Insert Image', action: 'html-view' },
    { id: 32840, text: '\u2197', title: 'Hyperlink', action: 'html-view' },
    SEP,
    { id: 32841, text: '\u263a\u25be', title: 'Insert a directory field', submenu: 'directory-fields' },
    { id: 32842, text: 'fields\u25be', title: 'Insert a server or message field', submenu: 'server-fields' },
  ];

  // The standard toolbar (hidden at start).
  const STANDARD_BAR = [
    { id: 57600, text: 'New', action: 'new' },
    { id: 57601, text: 'Open', action: 'open' },
    { id: 57603, text: 'Save', action: 'save' },
    SEP,
    { id: 57635, text: 'Cut', action: 'cut' },
    { id: 57634, text: 'Copy', action: 'copy' },
    { id: 57637, text: 'Paste', action: 'paste' },
    SEP,
    { id: 57607, text: 'Print', action: 'print' },
    { id: 57664, text: 'About', action: 'about' },
  ];

  // Accelerators besides the mode commands (which come from the process's mode table).
  const ACCELERATORS = {
    'Ctrl+N': 'new', 'Ctrl+O': 'open', 'Ctrl+S': 'save', 'Ctrl+P': 'print',
    'Alt+Backspace': 'undo',
    F6: 'next-pane', 'Shift+F6': 'previous-pane',
  };

  // keyName - "Ctrl+Shift+X" of a key event.
  function keyName(event) {
    let key = event.key.length === 1 ? event.key.toUpperCase() : event.key;
    if (event.code && /^Digit[0-9]$/.test(event.code)) key = event.code.slice(5);
    return (event.ctrlKey ? 'Ctrl+' : '') + (event.altKey ? 'Alt+' : '') + (event.shiftKey ? 'Shift+' : '') + key;
  }

  root.EditorFrame = { MENUS, FORMAT_BAR, STANDARD_BAR, ACCELERATORS, keyName };
})(globalThis);
