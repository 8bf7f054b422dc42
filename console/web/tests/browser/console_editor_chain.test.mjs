// The whole road in Chromium: "Edit disclaimer..." starts scrivane, the console offers the
// editor's page, the administrator edits the source text there, then in the HTML view makes a
// word bold and inserts a field, saves and quits, and the console shows the new text in its list
// and its property sheet; the working copy (read with regtool) holds it, and Update takes it into
// the live configuration. A message from a user of the private slapd then goes through a private
// Postfix with drelm-milter, and Python's email package and html5lib read what arrived: the bold
// word and the user's directory value where the field stood.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startConsole, product, working, seedDefaultConfig, showDisclaimers, rowAction, withSlapd, MailHost, waitFor }
  from './harness.mjs';

const old = 'any attachment are confidential';

// selectText - a word in the editor's HTML view selected, or the caret just after it.
function selectText(frame, word, caretAfter) {
  return frame.locator('body').evaluate((body, { word, caretAfter }) => {
    const doc = body.ownerDocument;
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(word);
      if (at < 0) continue;
      if (caretAfter) return doc.getSelection().collapse(node, at + word.length);
      return doc.getSelection().setBaseAndExtent(node, at, node, at + word.length);
    }
    throw new Error('no ' + word);
  }, { word, caretAfter });
}
const edited = 'any attachment are Drelm chain 4711';

// A message from Fiona of the directory fixture (fields.ldif), with a plain and an HTML body.
const sender = 'fiona@drelm.test';
const message = `From: ${sender}
To: b@y.test
Subject: the whole road
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="road"

--road
Content-Type: text/plain; charset=us-ascii

Hello from the road.

--road
Content-Type: text/html; charset=us-ascii

<html><body><p>Hello from the road.</p></body></html>

--road--
`;

// readDelivered - the delivered message's bodies as Python's email package decodes them, and of
// the HTML body, as html5lib parses it, the texts of its <b> elements and its whole text.
function readDelivered(text) {
  const script = `
import email, email.policy, html5lib, json, sys
msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
out = {kind: (part.get_content() if part else None)
       for kind in ('plain', 'html') for part in [msg.get_body((kind,))]}
body = html5lib.parse(out['html'] or '', namespaceHTMLElements=False).find('body')
out['bold'] = [''.join(b.itertext()) for b in body.iter('b')]
out['text'] = ' '.join(''.join(body.itertext()).split())
print(json.dumps(out))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script], { input: text, encoding: 'utf8' }));
}

test('a disclaimer edited in the editor the console opened reaches the mail with its bold word and field', () => withSlapd(async (ldap) => {
  const host = new MailHost();
  await host.ports();
  let c;
  try {
    c = await startConsole({
      env: { DRELM_LDAP_URI: ldap },
      live: [[product, 'Installation type', 'dword', 1],
        [product, 'Installation path', 'sz', path.dirname(process.env.SCRIVANE) + '/']],
      prepare(e) {
        seedDefaultConfig(e, ['drelm.test']);
        host.start(e, { sink: ['--sink', 'engine'], inPostfix: true });
      },
    });
    const { page } = c;
    await showDisclaimers(page, 'HTML');
    await rowAction(page, 'Default', 'Edit disclaimer...');

    // The console names the editor's page; following the link opens it in a new tab.
    const link = page.locator('#notices a[href^="http://"]');
    await link.waitFor();
    const [editor] = await Promise.all([page.context().waitForEvent('page'), link.click()]);
    // The address works once: the console does not keep offering it.
    await page.locator('#notices .notice').waitFor({ state: 'detached' });
    const editorErrors = [];
    editor.on('pageerror', (e) => editorErrors.push(String(e)));
    await editor.waitForSelector('#tabs button');
    await editor.keyboard.press('Control+R');
    assert.equal(await editor.textContent('#status-mode'), 'SOURCE EDIT');
    const area = editor.locator('#text');
    const text = await area.inputValue();
    assert.ok(text.includes(old), text);
    await area.fill(text.replace(old, edited));
    // The HTML view: "chain" made bold from the formatting bar, the sender's full name after it.
    await editor.keyboard.press('Control+H');
    await editor.waitForFunction(() => Editor.state.surface.loadedFrom !== null);
    const frame = editor.frameLocator('#html-frame');
    await selectText(frame, 'chain', false);
    await editor.locator('#format-bar button[data-id="32823"]').click();
    await editor.waitForFunction(() => document.querySelector('#format-bar button[data-id="32823"]').getAttribute('aria-pressed') === 'true');
    await selectText(frame, '4711', true);
    await editor.locator('#menubar > button', { hasText: 'Insert' }).click();
    await editor.locator('.menu button[data-id="32617"]').hover();
    await editor.locator('.menu button[data-id="1201"]').click();
    await editor.keyboard.press('Control+S');
    await editor.waitForFunction(() => Editor.state.doc && Editor.state.doc.saved);
    await editor.locator('#menubar > button', { hasText: 'File' }).click();
    await editor.locator('.menu button[data-id="57665"]').click();

    // The editor ended having saved: the console reads the record again.
    await page.locator('#result tbody tr', { hasText: '4711' }).waitFor();
    const key = working + '\\Disclaimers\\HTML\\0';
    const saved = c.regtool('query', key, 'Bottom disclaimer');
    assert.ok(saved.includes('Drelm <b>chain</b> 4711') && saved.includes('{Full name}'), saved);
    await rowAction(page, 'Default', 'Properties');
    const sheet = page.locator('[role=dialog][data-kind=sheet]');
    await sheet.waitFor();
    assert.ok((await sheet.locator('[data-ctl="1114"]').inputValue()).includes('<b>chain</b>'));
    await sheet.locator('[data-button=cancel]').click();
    await sheet.waitFor({ state: 'detached' });

    // The save is a pending change like any other: Update puts it into the live configuration.
    await page.locator('#toolbar [data-command="40025"]').click();
    const live = () => { try { return c.regtool('query', product + '\\Disclaimers\\HTML\\0', 'Bottom disclaimer'); } catch { return ''; } };
    await waitFor(() => live().includes('<b>chain</b>'), 'the edited disclaimer in the live configuration');
    assert.ok(live().includes('Drelm <b>chain</b> 4711') && live().includes('{Full name}'), live());

    // The mail leg: the engine picks up the new configuration for the next message. The HTML
    // body carries the edited record, the full name being the "name" of Fiona's entry; the
    // plain body carries the live plain-text record, which the edit left alone.
    const got = readDelivered(await host.deliver('whole-road', message, sender));
    assert.deepEqual(got.bold, ['chain'], got.html);
    assert.ok(got.text.startsWith('Hello from the road. This e-mail and any attachment are Drelm chain 4711Fiona.'),
      got.text);
    assert.ok(!got.html.includes('{Full name}'), got.html);
    const plainQuery = c.regtool('query', product + '\\Disclaimers\\PlainText\\0', 'Bottom disclaimer');
    const plainRecord = plainQuery.slice(plainQuery.indexOf('REG_SZ') + 'REG_SZ'.length).trim();
    assert.ok(got.plain.startsWith('Hello from the road.') && got.plain.includes(plainRecord), got.plain);
    assert.deepEqual(editorErrors, []);
    assert.deepEqual(c.errors, []);
  } finally {
    if (c) await c.stop();
    await host.stop();
  }
}, ['tree.ldif', 'fields.ldif']));
