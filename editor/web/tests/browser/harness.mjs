// harness.mjs - scrivane in a temporary installation root, its page in Debian's Chromium.
//
// startEditor() makes a DRELM_ROOT, writes the working copy's records with regtool, starts
// scrivane with --browser=none and the given arguments, and opens the printed address in a
// fresh browser context of the file's headless Chromium (chromium.mjs). stop() ends what it
// started; ended() resolves with the editor's exit status.
import { spawn, execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { newContext } from '../../../../console/web/tests/browser/chromium.mjs';

export const working = 'HKLM\\Software\\Hollinar\\KESTTMP';
export const htmlKey = `${working}\\Disclaimers\\HTML`;
export const plainKey = `${working}\\Disclaimers\\PlainText`;

export function regtool(env, ...args) {
  return execFileSync(process.env.REGTOOL, args, { env, encoding: 'utf8' });
}

// value - one stored string value, exactly (regtool query prints "NAME    TYPE    DATA").
export function value(env, key, name) {
  const out = regtool(env, 'query', key, name);
  const body = out.slice(out.indexOf('\n') + 1).replace(/\n$/, '');
  const match = /^ {4}.*? {4}REG_\w+ {4}([\s\S]*)$/.exec(body);
  return match ? match[1] : undefined;
}

// records: [[type 'html'|'plain', index, name, top, signature, bottom]...]; settings: values of
// the working copy's Settings key, [[name, type, data]...]; product: values of the product's
// own key, likewise.
export const productKey = 'HKLM\\Software\\Hollinar\\Drelm Disclaimer';
export async function startEditor({ records = [], args = [], settings = [], product = [], root: reused = null } = {}) {
  const root = reused || fs.mkdtempSync(path.join(os.tmpdir(), 'scrivane-browser-'));
  const env = { ...process.env, DRELM_ROOT: root };
  regtool(env, 'set', working, 'Update settings', 'dword', '0');
  for (const [name, type, data] of settings) regtool(env, 'set', `${working}\\Settings`, name, type, String(data));
  for (const [name, type, data] of product) regtool(env, 'set', productKey, name, type, String(data));
  const counts = { html: 0, plain: 0 };
  for (const [type, index, name, top, signature, bottom] of records) {
    const key = `${type === 'html' ? htmlKey : plainKey}\\${index}`;
    regtool(env, 'set', key, 'Name', 'sz', name);
    regtool(env, 'set', key, 'Top disclaimer', 'sz', top);
    regtool(env, 'set', key, 'Signature disclaimer', 'sz', signature);
    regtool(env, 'set', key, 'Bottom disclaimer', 'sz', bottom);
    regtool(env, 'set', key, 'Positioning', 'dword', '0');
    counts[type] = Math.max(counts[type], index + 1);
  }
  if (counts.html) regtool(env, 'set', htmlKey, 'Count', 'dword', String(counts.html));
  if (counts.plain) regtool(env, 'set', plainKey, 'Count', 'dword', String(counts.plain));
  const editor = spawn(process.env.SCRIVANE, ['--browser=none', ...args], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const exit = new Promise((resolve) => editor.once('exit', (code, signal) => resolve(code ?? signal)));
  // exitWithin - the exit status, or 'still running' after ms. The clock is stopped once the
  // editor has ended: a timer left running would keep the test file's process alive after its
  // last test.
  const exitWithin = (ms) => {
    let timer;
    return Promise.race([exit, new Promise((r) => { timer = setTimeout(() => r('still running'), ms); })])
      .finally(() => clearTimeout(timer));
  };
  const url = await new Promise((resolve, reject) => {
    let text = '';
    editor.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    exit.then((code) => reject(new Error('the editor ended with ' + code)));
  });
  const context = await newContext({ viewport: { width: 820, height: 600 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector('#tabs button');
  // The tabs come with the session, the text with the first state after it: a test that reads
  // the text or switches views before that would find it empty.
  await page.waitForFunction(() => Editor.state.doc !== null);
  return {
    root, env, page, errors, editor,
    running: () => editor.exitCode === null && editor.signalCode === null,
    ended: (ms = 5000) => exitWithin(ms),
    value: (key, name) => value(env, key, name),
    async stop() {
      await context.close().catch(() => {});
      if (editor.exitCode === null) {
        editor.kill('SIGTERM');
        await exitWithin(5000);
      }
      if (!reused) fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// menu - opens a menu of the bar and clicks an item by its command id.
export async function menu(page, title, id) {
  await page.locator('#menubar > button', { hasText: title }).click();
  await page.locator(`.menu button[data-id="${id}"]`).click();
}

// artefact - a file in the build folder for people to look at.
export function artefact(name) {
  return path.join(process.env.DRELM_BINARY_DIR || os.tmpdir(), name);
}

// axeProblems - axe-core's critical and serious findings on the editor's own page as it is now,
// as "rule (impact): target" lines. The frames hold the disclaimer, the author's own markup, and
// are left out. axe-core comes from npm, installed once under the build folder beside
// playwright-core.
const AXE_VERSION = '4.10.3';
let axeSource = null;
function axeScript() {
  if (axeSource) return axeSource;
  const dir = path.join(process.env.DRELM_BINARY_DIR || os.tmpdir(), 'npm', 'axe');
  const file = path.join(dir, 'node_modules', 'axe-core', 'axe.min.js');
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('flock', [dir + '.lock', 'sh', '-c',
    `[ -f "${file}" ] || npm install --prefix "${dir}" --no-audit --no-fund --no-save --silent axe-core@${AXE_VERSION} >&2`],
  { stdio: ['ignore', 'inherit', 'inherit'] });
  axeSource = fs.readFileSync(file, 'utf8');
  return axeSource;
}

// assertAxeClean - no critical or serious finding; where names the state in the failure.
export async function assertAxeClean(page, where) {
  assert.deepEqual(await axeProblems(page), [], where);
}

export async function axeProblems(page) {
  const source = axeScript();
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(source);
  const result = await page.evaluate(() => window.axe.run(document, { iframes: false, resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')}`));
}
