// Source -> Editor -> Source on real HTML: the bodies of the HTML files under /usr/share/doc go
// through the HTML view three times (loaded from the source text, given back as the source
// text), and Debian's html5lib must see the same tree as in the original, less what the view
// removes on purpose (script elements, handler attributes, script addresses).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startEditor } from './harness.mjs';
import { judge } from './html_judge.mjs';

const MAX_BYTES = 200 * 1024;  // the larger manuals take html5lib long and add nothing new
const TRIPS = 3;

function corpus() {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && /\.html?$/i.test(entry.name) && fs.statSync(full).size <= MAX_BYTES) files.push(full);
    }
  };
  walk('/usr/share/doc');
  const bodies = [];
  for (const file of files.sort()) {
    const text = fs.readFileSync(file, 'latin1');
    const match = /<body[^>]*>([\s\S]*?)<\/body>/i.exec(text);
    if (match) bodies.push({ name: file, original: match[1] });
  }
  return bodies;
}

test('real HTML comes back from the HTML view as the same tree, three times over', async () => {
  const bodies = corpus();
  assert.ok(bodies.length >= 200, `only ${bodies.length} HTML files under /usr/share/doc`);
  const editor = await startEditor({ records: [['html', 0, 'Trip', 'x', '', '']], args: ['/d0'] });
  const { page } = editor;
  try {
    await page.keyboard.press('Control+H');
    await page.waitForFunction(() => Editor.state.surface && Editor.state.surface.doc);
    const pairs = [];
    for (let at = 0; at < bodies.length; at += 40) {
      const batch = bodies.slice(at, at + 40);
      const results = await page.evaluate(async ({ texts, trips }) => {
        const out = [];
        for (let text of texts) {
          for (let i = 0; i < trips; i += 1) {
            await Editor.state.surface.load(text);
            text = Editor.state.surface.html();
          }
          out.push(text);
        }
        return out;
      }, { texts: batch.map((b) => b.original), trips: TRIPS });
      batch.forEach((b, i) => pairs.push({ ...b, result: results[i] }));
    }
    const failures = judge({ mode: 'round-trip', pairs, workers: Math.max(1, Math.min(4, os.cpus().length)) });
    assert.deepEqual(failures, []);
    assert.deepEqual(editor.errors, []);
  } finally {
    await editor.stop();
  }
});
