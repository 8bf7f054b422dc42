// chromium.mjs - the one headless Chromium of a browser test file, shared by the console's and
// the editor's harnesses.
//
// A test file starts Debian's headless Chromium once, when its first test asks for a page, and
// every test gets a browser context of its own (its own cookies, storage, pages and downloads:
// tests do not see each other's state); the browser closes after the file's last test. The
// headless shell (package chromium-headless-shell, run.sh names it in DRELM_CHROMIUM) is the same
// Chromium without the desktop browser's window furniture: each new window of the full browser
// starts a renderer for its own toolbar, some seconds of processor time a test.
import { after } from 'node:test';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require(process.env.PLAYWRIGHT_CORE);

let launched = null;

function browser() {
  launched ??= chromium.launch({
    executablePath: process.env.DRELM_CHROMIUM || '/usr/bin/chromium-headless-shell',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return launched;
}

// newContext(options) - a fresh browser context in the file's browser. Playwright's waits (for
// an element, a window, a state) are bounded at 60 s: that only ends a wait for something that
// never comes, far above what a loaded machine takes.
export async function newContext(options) {
  const context = await (await browser()).newContext(options);
  context.setDefaultTimeout(60000);
  return context;
}

after(async () => {
  if (launched) await (await launched.catch(() => null))?.close().catch(() => {});
});
