// harness.mjs - a console in a temporary installation root, driven by Debian's Chromium.
//
// startConsole() makes a DRELM_ROOT, writes the live configuration it is given with regtool,
// starts the service (harnwick -server) unless told not to, starts brenfold (or the fixture
// program with the test nodes), and opens the printed address in a fresh browser context of the
// file's headless Chromium (chromium.mjs). Everything it started is stopped by stop(); ports and
// folders are private to the test.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { newContext } from './chromium.mjs';

export const product = 'HKLM\\Software\\Hollinar\\Drelm Disclaimer';
export const working = 'HKLM\\Software\\Hollinar\\KESTTMP';

export function regtool(env, ...args) {
  return execFileSync(process.env.REGTOOL, args, { env, encoding: 'utf8' });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// waitFor - the first true value check gives within ms; an error naming what after that. The
// limit only ends a wait for something that never comes: it is far above what a loaded machine
// takes.
export async function waitFor(check, what, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for ' + what);
}

// ended - resolves when child has exited, or after ms at the most. The clock is stopped once the
// child is gone: a timer left running would keep the test file's process alive after its last
// test.
function ended(child, ms = 5000) {
  let timer;
  return new Promise((resolve) => {
    child.once('exit', resolve);
    timer = setTimeout(resolve, ms);
  }).finally(() => clearTimeout(timer));
}

function firstLine(child) {
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    child.on('exit', (code) => reject(new Error('the console ended with ' + code)));
  });
}

// startConsole({ fixture, program, service, live: [[key, name, type, data]...], prepare(env), env, root })
// root: an installation root of the caller's, which stop() leaves (by default a new temporary
// one, removed by stop()).
export async function startConsole({ fixture = false, program: chosen = null, service = true, live = [], prepare = null,
  env: extra = {}, root: given = null } = {}) {
  const root = given || fs.mkdtempSync(path.join(os.tmpdir(), 'brenfold-browser-'));
  const env = { ...process.env, DRELM_ROOT: root, DRELM_SERVICE_MANAGER: 'supervisor', ...extra };
  if (prepare) prepare(env);
  for (const [key, name, type, data] of live) regtool(env, 'set', key, name, type, String(data));
  const children = [];
  if (service) {
    const harnwick = spawn(process.env.HARNWICK, ['-server'], { env, stdio: 'ignore' });
    children.push(harnwick);
    await waitFor(() => fs.existsSync(path.join(root, 'run/drelm/harnwick.sock')), 'the service');
  }
  // The browser and the page are up before the console starts: a window the console opens at
  // once (the set-up wizard) waits for a page only so long before it takes its negative answer,
  // and starting Chromium on a loaded machine takes a good part of that.
  const context = await newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  const page = await context.newPage();
  const program = chosen || (fixture ? process.env.BRENFOLD_FIXTURE : process.env.BRENFOLD);
  const console = spawn(program, path.basename(program) === 'brenfold' ? ['--answer-wait', '300'] : [],
    { env, stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(console);
  const url = await firstLine(console).catch(async (e) => { await context.close(); throw e; });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  // The browser's own line for a refused request does not say which it was: this one does.
  page.on('response', (r) => {
    if (r.status() >= 400) errors.push(`${r.status()} for ${r.request().method()} ${new URL(r.url()).pathname} ${r.request().postData() || ''}`);
  });
  await page.goto(url);
  return {
    root, env, url, page, errors, browser: context.browser(),
    regtool: (...args) => regtool(env, ...args),
    async stop() {
      await context.close().catch(() => {});
      for (const child of children.reverse()) {
        if (child.exitCode === null) {
          child.kill('SIGTERM');
          await ended(child);
        }
      }
      if (!given) fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// seedDefaultConfig - a prepare step: the engine's default configuration made the live one, its
// disclaimers for the senders of domains (by default example.com).
export function seedDefaultConfig(env, domains = ['example.com']) {
  execFileSync(process.env.CORVANE_RUN, ['--default-config=' + domains.join(','), '--to', 'x@example.org', '--out', '/dev/null', '-'],
    { env, input: 'Subject: seed\r\n\r\nseed\r\n', stdio: ['pipe', 'ignore', 'ignore'] });
}

// showDisclaimers - the tree opened at Disclaimers and the folder of that type shown.
export async function showDisclaimers(page, folder) {
  await page.locator('#tree .node', { hasText: 'Disclaimers' }).click();
  await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'Disclaimers' }).waitFor();
  await page.keyboard.press('ArrowRight');
  await page.locator('#tree .node', { hasText: folder }).click();
}

// openFolders - each folder of the tree's first level opened from the keyboard until its
// sub-folders are drawn below it.
export async function openFolders(page) {
  for (const name of ['Disclaimers', 'Domains', 'Events and logging']) {
    await page.locator('#tree [role=treeitem][aria-level="2"] > .node', { hasText: name }).click();
    await page.locator('#tree [aria-level="2"][aria-selected="true"] > .node', { hasText: name }).waitFor();
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((n) => [...document.querySelectorAll('#tree [role=treeitem][aria-level="2"]')]
      .find((li) => li.querySelector(':scope > .node .name').textContent === n)
      ?.querySelectorAll(':scope > [role=group] > [role=treeitem]').length > 0, name);
  }
}

// rowAction - a row of the result pane selected and an item of its action menu chosen.
export async function rowAction(page, row, item) {
  const line = page.locator('#result tbody tr', { hasText: row });
  await line.waitFor();
  await line.click();
  await page.locator('#result tr[aria-selected="true"]', { hasText: row }).waitFor();
  await page.click('#action-menu');
  await page.locator('#menu [role=menuitem]', { hasText: item }).click();
}

// artefact - a file in the build folder for people to look at.
export function artefact(name) {
  return path.join(process.env.DRELM_BINARY_DIR || os.tmpdir(), name);
}

// withSlapd - run(uri) with a private slapd (scripts/slapd-fixture) holding the common directory
// fixtures named (common/directory/tests/fixtures); the server is stopped after.
export async function withSlapd(run, fixtures = ['tree.ldif']) {
  const source = process.env.DRELM_SOURCE_DIR;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brenfold-slapd-'));
  const [port, gc] = [await freePort(), await freePort()];
  execFileSync('bash', [path.join(source, 'scripts/slapd-fixture'), 'start', dir, String(port), String(gc),
    ...fixtures.map((f) => path.join(source, 'common/directory/tests/fixtures', f))], { stdio: 'inherit' });
  try {
    return await run(`ldap://127.0.0.1:${port}/`);
  } finally {
    execFileSync('bash', [path.join(source, 'scripts/slapd-fixture'), 'stop', dir], { stdio: 'inherit' });
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// MailHost - a private Postfix (scripts/postfix-fixture) relaying to its capture server, and the
// milter daemon on a unix socket beside it.
export class MailHost {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'drelm-mail-server-'));
    fs.chmodSync(this.dir, 0o755);
    this.socket = 'unix:' + path.join(this.dir, 'milter.sock');
  }

  async ports() {
    [this.port, this.capture] = [await freePort(), await freePort()];
  }

  // startPostfix - Postfix alone, milter its milter ('-' for none); with debianMaster its
  // master.cf is Debian's default, as on a stock Debian Postfix.
  startPostfix(env, milter, debianMaster = false) {
    execFileSync('bash', [path.join(process.env.DRELM_SOURCE_DIR, 'scripts/postfix-fixture'), 'start',
      ...(debianMaster ? ['--debian-master'] : []), this.dir, String(this.port), milter, String(this.capture)],
    { env, stdio: ['ignore', 'ignore', 'inherit'] });
  }

  // start - Postfix, with the milter in its configuration when inPostfix (else none, for the
  // service to bind), and drelm-milter with the sink arguments given.
  start(env, { sink = ['--sink', 'bindings', '--instance', '1'], inPostfix = false } = {}) {
    const bin = process.env.DRELM_BINARY_DIR;
    this.startPostfix(env, inPostfix ? this.socket : '-');
    this.milter = spawn(path.join(bin, 'mailhost/drelm-milter'), ['--socket', this.socket, ...sink], { env, stdio: 'ignore' });
    const end = Date.now() + 30000;
    while (!fs.existsSync(path.join(this.dir, 'milter.sock'))) {
      if (Date.now() > end) throw new Error('the milter daemon did not start');
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
    }
  }

  milters() {
    return execFileSync('/usr/sbin/postconf', ['-c', path.join(this.dir, 'etc'), '-h', 'smtpd_milters'],
      { encoding: 'utf8' }).trim();
  }

  // deliver - the message text (LF or CRLF lines) with an X-State-Token header, sent over SMTP
  // from sender; the text the capture server received.
  async deliver(token, text, sender = 'someone@example.com') {
    const file = path.join(this.dir, token + '.eml');
    fs.writeFileSync(file, ('X-State-Token: ' + token + '\n' + text).replace(/\r?\n/g, '\r\n'));
    const reply = execFileSync('/usr/bin/python3', [path.join(process.env.DRELM_SOURCE_DIR, 'mailhost/milter/tests/send_mail.py'),
      String(this.port), sender, 'b@y.test', file], { encoding: 'utf8' }).trim();
    if (reply !== '250') throw new Error(token + ' was not accepted: ' + reply);
    const folder = path.join(this.dir, 'captured');
    return waitFor(() => {
      for (const name of fs.existsSync(folder) ? fs.readdirSync(folder) : []) {
        // Only whole messages: the capture server writes under a temporary name and renames it.
        if (!name.endsWith('.eml')) continue;
        const delivered = fs.readFileSync(path.join(folder, name), 'utf8');
        if (delivered.includes(token)) return delivered;
      }
      return null;
    }, 'the delivery of ' + token, 60000);
  }

  async stop() {
    if (this.milter && this.milter.exitCode === null) {
      this.milter.kill('SIGTERM');
      await ended(this.milter);
    }
    try {
      execFileSync('bash', [path.join(process.env.DRELM_SOURCE_DIR, 'scripts/postfix-fixture'), 'stop', this.dir], { stdio: 'ignore' });
    } catch {}
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// accessibilityFindings - axe-core (an outside checker) run over the page as it stands: its
// critical and serious findings, each as a line naming where (none is the goal). The preview
// frames are left out: they show the administrator's own disclaimer.
export async function accessibilityFindings(page, where) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(fs.readFileSync(process.env.AXE_CORE, 'utf8'));
  const { violations } = await page.evaluate(() => window.axe.run(document, { iframes: false, resultTypes: ['violations'] }));
  return violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .flatMap((v) => v.nodes.map((n) => `${where}: ${v.id} (${v.impact}) at ${n.target.join(' ')}: ${n.failureSummary}`));
}

// assertAccessible - no critical or serious finding of axe-core in the page as it stands.
export async function assertAccessible(page, where) {
  assert.deepEqual(await accessibilityFindings(page, where), []);
}
