// harness.mjs - a console in a temporary installation root, driven by Debian's Chromium.
//
// startConsole() makes a DRELM_ROOT, writes the live configuration it is given with regtool,
// starts the service (harnwick -server) unless told not to, starts brenfold (or the fixture
// program with the test nodes), and opens the printed address in a fresh headless Chromium.
// Everything it started is stopped by stop(); ports and folders are private to the test.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const { chromium } = require(process.env.PLAYWRIGHT_CORE);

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

async function waitFor(check, what, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for ' + what);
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

// startConsole({ fixture, program, service, live: [[key, name, type, data]...], prepare(env), env })
export async function startConsole({ fixture = false, program: chosen = null, service = true, live = [], prepare = null,
  env: extra = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'brenfold-browser-'));
  const env = { ...process.env, DRELM_ROOT: root, DRELM_SERVICE_MANAGER: 'supervisor', ...extra };
  if (prepare) prepare(env);
  for (const [key, name, type, data] of live) regtool(env, 'set', key, name, type, String(data));
  const children = [];
  if (service) {
    const harnwick = spawn(process.env.HARNWICK, ['-server'], { env, stdio: 'ignore' });
    children.push(harnwick);
    await waitFor(() => fs.existsSync(path.join(root, 'run/drelm/harnwick.sock')), 'the service');
  }
  const program = chosen || (fixture ? process.env.BRENFOLD_FIXTURE : process.env.BRENFOLD);
  const console = spawn(program, program === process.env.BRENFOLD ? ['--answer-wait', '20'] : [],
    { env, stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(console);
  const url = await firstLine(console);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(url);
  return {
    root, env, url, browser, page, errors,
    regtool: (...args) => regtool(env, ...args),
    async stop() {
      await browser.close().catch(() => {});
      for (const child of children.reverse()) {
        if (child.exitCode === null) {
          child.kill('SIGTERM');
          await new Promise((r) => { child.once('exit', r); setTimeout(r, 5000); });
        }
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// seedDefaultConfig - a prepare step: the engine's default configuration made the live one.
export function seedDefaultConfig(env) {
  execFileSync(process.env.CORVANE_RUN, ['--default-config', '--to', 'x@example.org', '--out', '/dev/null', '-'],
    { env, input: 'Subject: seed\r\n\r\nseed\r\n', stdio: ['pipe', 'ignore', 'ignore'] });
}

// showDisclaimers - the tree opened at Disclaimers and the folder of that type shown.
export async function showDisclaimers(page, folder) {
  await page.locator('#tree .node', { hasText: 'Disclaimers' }).click();
  await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'Disclaimers' }).waitFor();
  await page.keyboard.press('ArrowRight');
  await page.locator('#tree .node', { hasText: folder }).click();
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
