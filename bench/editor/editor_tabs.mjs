// editor_tabs.mjs - the editor's tab switch and preview activation on 4 KB, 256 KB and 2 MB
// disclaimers (the largest mostly a data: image), timed in the page from the key press to the
// preview frame's load, or to the HTML view loaded from the source text (cleaned, parsed) and
// its toolbar state settled; p50 and p95 of 15 runs. The peer: the same page fetching a frame
// the editor does not keep (a short 404 answer: the round trip with nothing to build, send or
// render).
//
//   PLAYWRIGHT_CORE=build/npm/playwright/node_modules/playwright-core SCRIVANE=build/editor/scrivane \
//   REGTOOL=build/tools/regtool/regtool node bench/editor/editor_tabs.mjs
import { startEditor } from '../../editor/web/tests/browser/harness.mjs';
import { disclaimer, quantile } from './editor_text.mjs';

const RUNS = 15;

// time - milliseconds from an accelerator's key press to the frame's load. A frame that never
// loads (a refused or timed-out build leaves the old one in place) fails the run after LOAD_WAIT
// instead of hanging it.
const LOAD_WAIT = 60000;
async function time(page, key, code, frameId) {
  const ms = await page.evaluate(async ({ key, code, frameId, wait }) => {
    const frame = document.getElementById(frameId);
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
    const start = performance.now();
    document.dispatchEvent(new KeyboardEvent('keydown', { key, code, ctrlKey: true, bubbles: true }));
    const done = await Promise.race([loaded.then(() => true), new Promise((r) => setTimeout(() => r(false), wait))]);
    return done ? performance.now() - start : -1;
  }, { key, code, frameId, wait: LOAD_WAIT });
  if (ms < 0) {
    const status = await page.locator('#status-message').textContent().catch(() => '');
    throw new Error(`Ctrl+${key}: ${frameId} did not load within ${LOAD_WAIT} ms (status: ${status})`);
  }
  return ms;
}

// The size limit is raised so that no size warning interrupts the runs.
const editor = await startEditor({
  records: [['html', 0, 'Bench', 'x', '', '']], args: ['/d0'], settings: [['Disclaimer size', 'dword', 4 << 20]],
});
const { page } = editor;
try {
  for (const [name, bytes] of [['4 KB', 4096], ['256 KB', 256 * 1024], ['2 MB', 2 * 1024 * 1024]]) {
    await page.locator('#tabs button', { hasText: 'Source' }).click();
    // The text goes in as a paste would: Playwright's fill types it through the protocol, which
    // takes about 30 s for 256 KB on a loaded machine and is not what is measured here.
    await page.locator('#text').evaluate((area, text) => {
      area.value = text;
      area.dispatchEvent(new Event('input', { bubbles: true }));
    }, disclaimer(bytes));
    const preview = [];
    const editorTab = [];
    for (let i = 0; i < RUNS; i += 1) {
      await page.keyboard.press('Control+R');
      preview.push(await time(page, '1', 'Digit1', 'preview-frame'));
      await page.keyboard.press('Control+R');
      // Ctrl+H shows the Editor tab, which loads the text as it would after an edit in the
      // source view.
      editorTab.push(await page.evaluate(async () => {
        const surface = Editor.state.surface;
        surface.loadedFrom = null;
        const count = surface.settledCount;
        const start = performance.now();
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'h', code: 'KeyH', ctrlKey: true, bubbles: true }));
        while (surface.settledCount === count) await new Promise((r) => setTimeout(r, 1));
        return performance.now() - start;
      }));
    }
    const peer = [];
    for (let i = 0; i < RUNS; i += 1) {
      peer.push(await page.evaluate(async () => {
        const start = performance.now();
        await fetch('/api/frame/999999999');
        return performance.now() - start;
      }));
    }
    const fmt = (v) => `p50 ${quantile(v, 0.5).toFixed(1)} ms, p95 ${quantile(v, 0.95).toFixed(1)} ms`;
    console.log(`${name}: HTML preview activation ${fmt(preview)}; Editor tab ${fmt(editorTab)}; empty round trip ${fmt(peer)}`);
  }
} finally {
  await editor.stop();
}
