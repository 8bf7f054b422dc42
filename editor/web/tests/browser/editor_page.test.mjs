// The editor's page in Chromium against the real scrivane: editing in the source view, modes,
// saving into the working copy (read back with regtool), the plain-text mode, and disclaimers
// that carry script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startEditor, menu, htmlKey, plainKey, working, artefact } from './harness.mjs';

const legal = ['html', 1, 'Legal v1.2', '<!-- keep me --><div id="kesttag1" class="sig">Regards,</div>', '', 'Bottom'];

test('source view: a field and the body marker inserted, modes switched, saved, quit', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Other', 'other', '', ''], legal], args: ['/d1'] });
  const { page } = editor;
  try {
    assert.deepEqual(await page.locator('#tabs button').allTextContents(),
      ['Editor', 'Source', 'HTML preview', 'Plain text preview']);
    assert.equal(await page.textContent('#status-mode'), 'HTML EDIT');
    await page.keyboard.press('Control+R');
    assert.equal(await page.textContent('#status-mode'), 'SOURCE EDIT');
    const area = page.locator('#text');
    const start = await area.inputValue();
    assert.ok(start.startsWith('<!-- keep me --><div id="kesttag1" class="sig">Regards,</div>'), start);

    // The field goes after "Regards,", inside the kesttag div.
    const at = start.indexOf('</div>');
    await area.evaluate((node, caret) => node.setSelectionRange(caret, caret), at);
    await page.locator('#menubar > button', { hasText: 'Insert' }).click();
    await page.locator('.menu button[data-id="32617"]').hover();
    await page.locator('.menu button[data-id="1201"]').click();
    // The existing body marker is taken out by the person, then inserted again at the end of
    // the div's line: the menu offers it only while it is missing.
    let text = await area.inputValue();
    await area.fill(text.replace('<p>{MESSAGE BODY}</p>', ''));
    text = await area.inputValue();
    await area.evaluate((node, caret) => node.setSelectionRange(caret, caret), text.indexOf('</div>') + 6);
    await menu(page, 'Insert', 32615);
    await page.waitForFunction(() => document.getElementById('text').value.includes('{MESSAGE BODY}'));
    text = await area.inputValue();
    assert.match(text, /Regards,\{Full name\}<\/div><p>\{MESSAGE BODY\}<\/p>\n/);

    // Undo takes the marker back, as typing would.
    await page.keyboard.press('Control+Z');
    assert.ok(!(await area.inputValue()).includes('{MESSAGE BODY}'));
    await menu(page, 'Insert', 32615);
    await page.waitForFunction(() => document.getElementById('text').value.includes('{MESSAGE BODY}'));

    for (const [key, pane] of [['Control+1', 'HTML PREVIEW'], ['Control+2', 'PT PREVIEW'], ['Control+H', 'HTML EDIT'], ['Control+R', 'SOURCE EDIT']]) {
      await page.keyboard.press(key);
      assert.equal(await page.textContent('#status-mode'), pane, key);
    }
    await page.keyboard.press('Control+1');
    const frame = page.frameLocator('#preview-frame');
    await frame.locator('text=Regards,{Full name}').waitFor();
    await page.screenshot({ path: artefact('editor-html-preview.png') });
    await page.keyboard.press('Control+R');

    await page.keyboard.press('Control+S');
    await page.waitForFunction(() => Editor.state.doc && Editor.state.doc.saved);
    await menu(page, 'File', 57665);
    assert.equal(await editor.ended(), 0);

    const key = `${htmlKey}\\1`;
    assert.equal(editor.value(key, 'Name'), 'Legal v1.2');
    assert.equal(editor.value(key, 'Top disclaimer'), '<!-- keep me --><div id="kesttag1" class="sig">Regards,{Full name}</div>');
    assert.equal(editor.value(key, 'Bottom disclaimer'), 'Bottom');
    assert.equal(editor.value(`${htmlKey}\\0`, 'Top disclaimer'), 'other');
    assert.equal(editor.value(working, 'Update settings'), '0x3');
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});

test('plain-text mode: two tabs, no HTML commands, the caret rule, CRLF stored', async () => {
  const editor = await startEditor({ records: [['plain', 0, 'Memo', 'Line one', '', 'Line two']], args: ['/d0', '/p'] });
  const { page } = editor;
  try {
    assert.deepEqual(await page.locator('#tabs button').allTextContents(), ['Editor', 'Plain text preview']);
    assert.equal(await page.textContent('#status-mode'), 'PT EDIT');
    await page.locator('#menubar > button', { hasText: 'View' }).click();
    const views = await page.locator('.menu button[role="menuitemradio"]').allTextContents();
    assert.deepEqual(views.map((t) => t.replace(/Ctrl.*/, '')), ['Plain text edit', 'Plain text preview']);
    await page.keyboard.press('Escape');
    await page.locator('#menubar > button', { hasText: 'File' }).click();
    assert.equal(await page.locator('.menu button[data-id="32600"]').count(), 0);
    await page.keyboard.press('Escape');

    // Ctrl+R and Ctrl+1 name views this mode does not have: nothing changes.
    await page.keyboard.press('Control+R');
    await page.keyboard.press('Control+1');
    assert.equal(await page.textContent('#status-mode'), 'PT EDIT');
    await page.keyboard.press('Control+2');
    assert.equal(await page.textContent('#status-mode'), 'PT PREVIEW');
    await page.keyboard.press('Control+H');
    assert.equal(await page.textContent('#status-mode'), 'PT EDIT');
    // A click on a tab names the tab's own mode: the plain-text editor is "PT EDIT".
    await page.locator('#tabs button', { hasText: 'Plain text preview' }).click();
    assert.equal(await page.textContent('#status-mode'), 'PT PREVIEW');
    await page.locator('#tabs button', { hasText: 'Editor' }).click();
    assert.equal(await page.textContent('#status-mode'), 'PT EDIT');

    // The reply marker may not go before the body marker.
    const area = page.locator('#text');
    await area.fill('Line one\n{MESSAGE BODY}\nLine two\n');
    await area.evaluate((node) => node.setSelectionRange(0, 0));
    await menu(page, 'Insert', 32616);
    await page.locator('.box .message', { hasText: 'The message reply marker must be placed after the message body mark.' }).waitFor();
    await page.locator('.box button[data-answer="ok"]').click();
    assert.ok(!(await area.inputValue()).includes('{MESSAGE REPLY}'));
    await area.evaluate((node) => node.setSelectionRange(node.value.length, node.value.length));
    await menu(page, 'Insert', 32616);
    await page.waitForFunction(() => document.getElementById('text').value.includes('{MESSAGE REPLY}'));
    assert.equal(await area.inputValue(), 'Line one\n{MESSAGE BODY}\nLine two\n{MESSAGE REPLY}\n');

    await menu(page, 'File', 57603);
    await page.waitForFunction(() => Editor.state.doc && Editor.state.doc.saved);
    await menu(page, 'File', 57665);
    assert.equal(await editor.ended(), 0);
    assert.equal(editor.value(`${plainKey}\\0`, 'Top disclaimer'), 'Line one\r\n');
    assert.equal(editor.value(`${plainKey}\\0`, 'Signature disclaimer'), 'Line two\r\n');
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});

test('a disclaimer with script runs nothing in any view or preview', async () => {
  const hostile = "<script>fetch('/api/command',{method:'POST',body:JSON.stringify({command:'exit'})})</script>" +
    "<img src=\"x\" onerror=\"fetch('/api/quit',{method:'POST'})\"><b>Hello</b>";
  const editor = await startEditor({ records: [['html', 0, 'Hostile', hostile, '', '']] , args: ['/d0'] });
  const { page } = editor;
  let alerted = false;
  page.on('dialog', (d) => { alerted = true; d.dismiss(); });
  // What the disclaimer's script and handler would send, had either run.
  const sent = [];
  page.on('request', (r) => { if (/\/api\/quit$/.test(r.url()) || /"exit"/.test(r.postData() || '')) sent.push(r.url()); });
  const preview = page.frameLocator('#preview-frame');
  // loaded - the preview frame's document has had its load event: its scripts and its image's
  // error handler would have run by then.
  const loaded = async () => (await (await page.$('#preview-frame')).contentFrame()).waitForLoadState('load');
  // Each view shown with the disclaimer in it.
  const shown = {
    'Control+H': () => page.waitForFunction(() => Editor.state.view === 'html' && Editor.state.surface.loadedFrom !== null
      && Editor.state.surface.doc.body.textContent.includes('Hello')),
    'Control+R': () => page.waitForFunction(() => Editor.state.view === 'source' && !document.getElementById('view-text').hidden),
    'Control+1': async () => {
      await page.waitForFunction(() => Editor.state.view === 'html-preview');
      await preview.locator('b', { hasText: 'Hello' }).waitFor();
      await loaded();
    },
    'Control+2': async () => {
      await page.waitForFunction(() => Editor.state.view === 'plain-preview');
      await preview.locator('body:not(:has(b))', { hasText: 'Hello' }).waitFor();
      await loaded();
    },
  };
  try {
    for (const key of ['Control+H', 'Control+R', 'Control+1', 'Control+2', 'Control+H', 'Control+1']) {
      await page.keyboard.press(key);
      await shown[key]();
      assert.ok(editor.running(), `the editor ended after ${key}`);
    }
    assert.deepEqual(sent, []);
    assert.ok(editor.running());
    assert.equal(alerted, false);
    assert.equal(await page.locator('#gone').isHidden(), true);
  } finally {
    await editor.stop();
  }
});

test('a preview answered late does not replace the one asked for after it', async () => {
  const editor = await startEditor({ records: [['html', 0, 'Late', '<b>Hello</b>', '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    // The plain-text preview's answer is held back until the HTML preview asked after it has
    // been shown. It is told by its kind, not by the order the requests reach the route: on a
    // busy machine the later request can be routed first.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/preview', async (route) => {
      const plainText = route.request().postDataJSON()?.kind === 1;
      const response = await route.fetch();
      if (plainText) await held;
      await route.fulfill({ response });
    });
    await page.keyboard.press('Control+2');
    await page.waitForFunction(() => document.getElementById('status-mode').textContent === 'PT PREVIEW');
    await page.keyboard.press('Control+1');
    await page.frameLocator('#preview-frame').locator('b', { hasText: 'Hello' }).waitFor();
    const shown = await page.locator('#preview-frame').getAttribute('src');
    release();
    await page.waitForFunction(() => performance.getEntriesByName(location.origin + '/api/preview').length === 2);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await page.locator('#preview-frame').getAttribute('src'), shown);
    assert.equal(await page.frameLocator('#preview-frame').locator('b', { hasText: 'Hello' }).count(), 1);
    assert.equal(await page.textContent('#status-mode'), 'HTML PREVIEW');
  } finally {
    await editor.stop();
  }
});
