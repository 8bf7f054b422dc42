// The HTML editing view in Chromium against the real scrivane. Every entry of the command map
// the process serves is run from its menu item or toolbar button on a fixed selection; Debian's
// html5lib (html_trees.py) then finds the element or style the command makes in the HTML the
// view gives back, and every node outside the selection's block unchanged. Also: colours, block
// formats, fields, markers with their order rule, paste, paragraph marks, images on disk, and
// HTML that carries script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startEditor, menu, htmlKey, regtool } from './harness.mjs';
import { judge } from './html_judge.mjs';

const top = '<!-- keep --><div id="kesttag1" class="sig"><div id="work"><p id="target">alpha beta gamma</p>'
  + '<blockquote><p>delta</p></blockquote></div><p id="other">other <i>text</i> <font color="#ff0000">red</font></p></div>';

// What each of the browser's commands must leave in the working block, by the surface name the
// map gives; the selection is "beta" unless the row says otherwise.
const EXPECT = {
  bold: [{ tag: 'b', text: 'beta' }],
  italic: [{ tag: 'i', text: 'beta' }],
  underline: [{ tag: 'u', text: 'beta' }],
  insertUnorderedList: [{ tag: 'ul', text: 'alpha beta gamma' }],
  insertOrderedList: [{ tag: 'ol', text: 'alpha beta gamma' }],
  justifyLeft: [{ tag: 'p', text: 'beta', style: { 'text-align': 'left' } }],
  justifyCenter: [{ tag: 'p', text: 'beta', style: { 'text-align': 'center' } }],
  justifyRight: [{ tag: 'p', text: 'beta', style: { 'text-align': 'right' } }],
  indent: [{ tag: 'blockquote', text: 'beta' }],
  outdent: [{ absent: 'blockquote', text: 'delta' }],
  insertHorizontalRule: [{ tag: 'hr' }, { textAbsent: 'beta' }],
  insertLineBreak: [{ tag: 'br' }, { textAbsent: 'beta' }],
  cut: [{ textAbsent: 'beta' }],
  copy: [{ same: true }],
  selectAll: [{ same: true }],
  undo: [{ same: true }],
};
const SELECTION = { outdent: 'delta' };

async function selectWord(page, word) {
  await page.evaluate((w) => {
    const doc = Editor.state.surface.doc;
    const walker = doc.createTreeWalker(doc.getElementById('work'), NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(w);
      if (at < 0) continue;
      const range = doc.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + w.length);
      doc.getSelection().removeAllRanges();
      doc.getSelection().addRange(range);
      return;
    }
    throw new Error('no ' + w);
  }, word);
}

// load - the original into the view afresh, with a word selected.
async function load(page, original, word = 'beta') {
  await page.evaluate((text) => Editor.state.surface.load(text), original);
  await selectWord(page, word);
}

// click - a command from its toolbar button, or else from the menu that holds it.
async function click(page, id) {
  const button = page.locator(`#format-bar button[data-id="${id}"]`);
  if (await button.count()) return button.click();
  const title = await page.evaluate((want) => EditorFrame.MENUS.find((m) => m.items.some((i) => i.id === want)).text.replace('&', ''), id);
  return menu(page, title, id);
}

// caretAfter - the caret at the end of a text of the view's document.
async function caretAfter(page, text) {
  await page.evaluate((t) => {
    const doc = Editor.state.surface.doc;
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.data !== t) continue;
      doc.defaultView.focus();
      doc.getSelection().collapse(node, t.length);
      return;
    }
    throw new Error('no ' + t);
  }, text);
}

// breakMarksAtLineEnds - the drawn break marks are exactly one per given text, each right after
// the text's end on its line (measured on the text itself, in the page's coordinates).
async function breakMarksAtLineEnds(page, texts) {
  await page.waitForFunction((want) => {
    const frame = document.getElementById('html-frame');
    const origin = frame.getBoundingClientRect();
    const doc = Editor.state.surface.doc;
    const marks = [...document.querySelectorAll('.break-mark')].map((m) => m.getBoundingClientRect());
    if (marks.length !== want.length) return false;
    return want.every((text, i) => {
      const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
      let node = walker.nextNode();
      while (node && node.data !== text) node = walker.nextNode();
      if (!node) return false;
      const range = doc.createRange();
      range.selectNodeContents(node);
      const end = range.getBoundingClientRect();
      const mark = marks[i];
      const middle = (mark.top + mark.bottom) / 2;
      return mark.width > 0 && Math.abs(mark.left - (origin.left + end.right)) <= 2
        && middle > origin.top + end.top && middle < origin.top + end.bottom;
    });
  }, texts);
}

const viewHtml = (page) => page.evaluate(() => Editor.state.surface.html());

async function htmlView(page) {
  await page.keyboard.press('Control+H');
  await page.waitForFunction(() => Editor.state.surface && Editor.state.surface.doc && Editor.state.surface.loadedFrom !== null);
}

test('every entry of the command map makes its element and keeps every other node', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Legal', top, '', 'Bottom']], args: ['/d0'] });
  const { page } = editor;
  try {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await htmlView(page);
    const original = await page.locator('#text').inputValue();
    const commands = await page.evaluate(() => Editor.state.session.commands);
    assert.equal(commands.length, 32);
    const cases = [];
    for (const command of commands) {
      const name = `${command.id} ${command.surface}`;
      await load(page, original, SELECTION[command.surface]);
      if (command.surface === 'undo') await click(page, 32823);  // bold, then undo takes it back
      if (command.surface === 'justifyLeft') await click(page, 32834);  // centred, then left
      if (command.surface === 'paste') {
        await page.evaluate(() => navigator.clipboard.write([new ClipboardItem({
          'text/html': new Blob(['<b>pasted</b><script>window.ran=1</script><img src="https://example.com/x.png" onerror="window.ran=1">'], { type: 'text/html' }),
          'text/plain': new Blob(['pasted'], { type: 'text/plain' }),
        })]));
        await click(page, command.id);
        await page.waitForFunction(() => Editor.state.surface.html().includes('pasted'));
        const pasted = [{ tag: 'b', text: 'pasted' }, { absent: 'script' }, { tag: 'img', attrs: { src: 'https://example.com/x.png', onerror: null } }];
        cases.push({ name, html: await viewHtml(page), expect: pasted });
        // The same from the keyboard, into the document.
        await load(page, original);
        await page.frameLocator('#html-frame').locator('body').focus();
        await selectWord(page, 'beta');
        await page.keyboard.press('Control+V');
        await page.waitForFunction(() => Editor.state.surface.html().includes('pasted'));
        cases.push({ name: 'Ctrl+V', html: await viewHtml(page), expect: pasted });
        continue;
      }
      if (command.surface === 'font-dialog') {
        await click(page, command.id);
        const box = page.locator('[role=dialog]');
        const face = await box.locator('select[name=face] option').nth(1).getAttribute('value');
        await box.locator('select[name=face]').selectOption(face);
        await box.locator('select[name=size]').selectOption('5');
        await box.locator('input[name=bold]').check();
        await box.locator('[data-answer=ok]').click();
        await page.waitForFunction(() => Editor.state.surface.html().includes('size="5"'));
        cases.push({ name, html: await viewHtml(page), expect: [{ tag: 'font', text: 'beta', attrs: { size: '5', face } }, { tag: 'b', text: 'beta' }] });
        continue;
      }
      if (command.surface === 'link-dialog') {
        // Without the dialogs' script the command is offered disabled; with it, the dialog's
        // answer becomes the link.
        assert.equal(await page.evaluate((id) => Editor.state.surface.enabled(id), command.id), !!(await page.evaluate(() => window.editorDialogs)), name);
        await page.evaluate(() => {
          window.realDialogs = window.realDialogs || window.editorDialogs || null;
          window.editorDialogs = { open: async () => ({ href: 'https://example.com/a?b=1&c=2', text: 'beta', target: '_blank' }) };
        });
        const settled = await page.evaluate(() => { Editor.state.surface.settle(); return Editor.state.surface.settledCount; });
        await page.waitForFunction((n) => Editor.state.surface.settledCount > n, settled);
        await click(page, command.id);
        await page.waitForFunction(() => Editor.state.surface.html().includes('example.com'));
        cases.push({ name, html: await viewHtml(page), expect: [{ tag: 'a', text: 'beta', attrs: { href: 'https://example.com/a?b=1&c=2', target: '_blank' } }] });
        await page.evaluate(() => { window.editorDialogs = window.realDialogs || undefined; });
        continue;
      }
      assert.ok(EXPECT[command.surface], `no expectation for ${name}`);
      await click(page, command.id);
      cases.push({ name, html: await viewHtml(page), expect: EXPECT[command.surface] });
    }
    assert.equal(await page.evaluate(() => window.ran), undefined, 'pasted script ran');

    // Colours, block formats and fields, from the tables the process serves.
    const colour = async (menuId, id) => {
      await load(page, original);
      await page.locator(`#format-bar button[data-id="${menuId}"]`).click();
      await page.locator(`.menu button[data-id="${id}"]`).click();
      return viewHtml(page);
    };
    cases.push({ name: 'text colour Teal', html: await colour(32826, 1101 + 11), expect: [{ tag: 'font', text: 'beta', attrs: { color: '#008080' } }] });
    cases.push({ name: 'highlight Teal', html: await colour(32827, 1118 + 11), expect: [{ tag: 'span', text: 'beta', style: { 'background-color': 'rgb(0, 128, 128)' } }] });
    cases.push({ name: 'block format Heading 2', html: await colour(32822, 204), expect: [{ tag: 'h2', text: 'alpha beta gamma' }] });
    const field = async (submenu, id) => {
      await load(page, original);
      await page.locator('#menubar > button', { hasText: 'Insert' }).click();
      await page.locator(`.menu button[data-id="${submenu}"]`).hover();
      const item = page.locator(`.menu button[data-id="${id}"]`);
      if (await item.count()) await item.click();
      return viewHtml(page);
    };
    cases.push({ name: 'field Full name', html: await field(32617, 1201), expect: [{ tag: 'p', text: 'alpha {Full name} gamma' }] });
    cases.push({ name: 'field Server name', html: await field(32618, 1231), expect: [{ tag: 'p', text: 'alpha {Server name} gamma' }] });
    // A label is text, never markup: a field named like an element stays text.
    await load(page, original);
    await page.evaluate(() => Editor.state.surface.insertText('{<b>x</b>}'));
    cases.push({ name: 'field text is not HTML', html: await viewHtml(page), expect: [{ absent: 'b', text: 'x' }, { tag: 'p', text: '{<b>x</b>}' }] });

    assert.deepEqual(judge({ mode: 'commands', original, cases }), []);
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});

test('markers split the block, keep their order by undo, and go with the menus', async () => {
  const editor = await startEditor({
    records: [['html', 0, 'Legal', '<p id="a">first line</p>', '<p id="b">second line</p>', '<p>end</p>']], args: ['/d0'],
  });
  const { page } = editor;
  try {
    await htmlView(page);
    // The joined text with its markers taken out, and the reply marker put between the lines.
    const joined = await page.locator('#text').inputValue();
    const original = joined.replace('<p>{MESSAGE BODY}</p>', '').replace('<p>{MESSAGE REPLY}</p>', '')
      .replace('<p id="b">', '<p>{MESSAGE REPLY}</p><p id="b">');
    const place = async (word) => {
      await page.evaluate((text) => Editor.state.surface.load(text), original);
      await page.evaluate((w) => {
        const doc = Editor.state.surface.doc;
        const node = [...doc.querySelectorAll('p')].find((p) => p.textContent.includes(w)).firstChild;
        const range = doc.createRange();
        range.setStart(node, node.data.indexOf(w) + w.length);
        doc.getSelection().removeAllRanges();
        doc.getSelection().addRange(range);
      }, word);
      await menu(page, 'Insert', 32615);
    };

    // Below the reply marker: refused with 508 and taken back.
    await place('second');
    const box = page.locator('[role=dialog]');
    await box.waitFor();
    assert.match(await box.textContent(), /The message body marker must be placed before the message reply mark\./);
    await box.locator('[data-answer=ok]').click();
    const back = await viewHtml(page);
    assert.ok(!back.includes('{MESSAGE BODY}'), back);
    assert.deepEqual(judge({ mode: 'round-trip', pairs: [{ name: 'rolled back', original, result: back }] }), []);

    // Above it: a paragraph of its own between the halves of the caret's block.
    await place('first');
    await page.waitForFunction(() => Editor.state.surface.html().includes('{MESSAGE BODY}'));
    const html = await viewHtml(page);
    assert.match(html, /<p id="a">first<\/p><p>\{MESSAGE BODY\}<\/p><p id="a">(&nbsp;|\s)line<\/p>/);
    assert.ok(html.indexOf('{MESSAGE BODY}') < html.indexOf('{MESSAGE REPLY}'));

    // Both present: both commands are offered disabled.
    await page.locator('#menubar > button', { hasText: 'Insert' }).click();
    assert.ok(await page.locator('.menu button[data-id="32615"]').isDisabled());
    assert.ok(await page.locator('.menu button[data-id="32616"]').isDisabled());
    await page.keyboard.press('Escape');
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});

test('paragraph marks stay out of the HTML; disk images show through the editor and keep their source; script never runs', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'scrivane-image-'));
  // A 1x1 PNG.
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  const image = path.join(dir, 'logo.png');
  fs.writeFileSync(image, png);
  const top = `<p>Logo <img src="file://${image}" alt="a"> and <img src="${image}" alt="b"></p>`
    + '<p onclick="window.ran=1">x<script>window.ran=1</script><a href="javascript:window.ran=1">y</a></p>'
    + '<p id="lines">one<br>two<br></p><div>three<br>four</div>';
  const editor = await startEditor({ records: [['html', 0, 'Img', top, '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    await htmlView(page);
    const frame = page.frameLocator('#html-frame');
    // Both images load from the editor's own address.
    await page.waitForFunction(() => [...Editor.state.surface.doc.images].every((i) => i.complete && i.naturalWidth === 1));
    assert.equal(await page.evaluate(() => window.ran), undefined);

    // Paragraph marks: drawn, and never part of the HTML; the setting is kept per user.
    const before = await page.evaluate(() => { Editor.state.surface.dirty = true; return Editor.textOfPage(); });
    await menu(page, 'View', 32818);
    const mark = await frame.locator('p').first().evaluate((p) => getComputedStyle(p, '::after').content);
    assert.equal(mark, '"\u00b6"');
    const after = await page.evaluate(() => { Editor.state.surface.dirty = true; return Editor.textOfPage(); });
    assert.equal(after, before);
    assert.match(regtool(editor.env, 'query', 'HKCU\\Software\\Hollinar\\Drelm Disclaimer\\Settings', 'Show paragraph marks'), /REG_DWORD\s+0x0*1\b/);

    // A line break's mark sits at the end of the line it ends; a break that only holds a
    // block's last line open gets none (the block's mark stands there).
    await breakMarksAtLineEnds(page, ['one', 'three']);
    // Caret, typing and undo across the breaks are as without marks, and the marks follow.
    const lines = () => page.evaluate(() => Editor.state.surface.doc.getElementById('lines').innerHTML);
    await caretAfter(page, 'one');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.type('X');
    assert.equal(await lines(), 'one<br>Xtwo<br>');
    await caretAfter(page, 'one');
    await page.keyboard.type('ne');
    assert.equal(await lines(), 'onene<br>Xtwo<br>');
    await breakMarksAtLineEnds(page, ['onene', 'three']);
    for (let i = 0; i < 4 && await lines() !== 'one<br>two<br>'; i += 1) await page.keyboard.press('Control+Z');
    assert.equal(await lines(), 'one<br>two<br>');
    await breakMarksAtLineEnds(page, ['one', 'three']);
    assert.equal(await page.evaluate(() => { Editor.state.surface.dirty = true; return Editor.textOfPage(); }), before);

    // The saved record has the images' own sources and none of the script.
    assert.ok(after.includes(`src="file://${image}"`) && after.includes(`src="${image}"`), after);
    assert.ok(!/script|onclick|javascript:/i.test(after), after);
    await page.keyboard.press('Control+S');
    await page.waitForFunction(() => Editor.state.doc && Editor.state.doc.saved);
    const stored = editor.value(`${htmlKey}\\0`, 'Top disclaimer');
    assert.ok(stored.includes(`src="file://${image}"`) && !stored.includes('local-image'), stored);
    assert.ok(stored.includes('<p id="lines">one<br>two<br></p>') && !stored.includes('\u00b6'), stored);
    // Marks off: none drawn.
    await menu(page, 'View', 32818);
    await page.waitForFunction(() => document.querySelectorAll('.break-mark').length === 0);
    assert.equal(await frame.locator('p').first().evaluate((p) => getComputedStyle(p, '::after').content), 'none');
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
