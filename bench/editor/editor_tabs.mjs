// editor_tabs.mjs - the editor's tab switch and preview activation on 4 KB, 256 KB and 2 MB
// disclaimers (the largest mostly a data: image), timed in the page from the key press to the
// frame's load; p50 and p95 of 15 runs. The peer: the same page fetching an empty frame (the
// round trip with nothing to build).
//
//   PLAYWRIGHT_CORE=build/npm/playwright/node_modules/playwright-core SCRIVANE=build/editor/scrivane \
//   REGTOOL=build/platform/registry/tool/regtool node bench/editor/editor_tabs.mjs
import { startEditor } from '../../editor/web/tests/browser/harness.mjs';

const RUNS = 15;

function disclaimer(bytes) {
  const line = '<p style="font-family:Verdana">Example Trading Ltd. &middot; {Full name} &middot; {Telephone}</p>\n';
  let text = '';
  if (bytes > 1024 * 1024) {
    const data = Buffer.alloc(Math.floor((bytes - 4096) * 3 / 4), 7).toString('base64');
    text += `<img src="data:image/png;base64,${data}">\n`;
  }
  while (text.length < bytes - 64) text += line;
  return text + '<p>{MESSAGE BODY}</p>\n';
}

const quantile = (values, q) => values.slice().sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(q * values.length))];

async function time(page, key, frameId) {
  return page.evaluate(async ({ key, frameId }) => {
    const frame = document.getElementById(frameId);
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
    const start = performance.now();
    document.dispatchEvent(new KeyboardEvent('keydown', { key, code: 'Digit' + key, ctrlKey: true, bubbles: true }));
    await loaded;
    return performance.now() - start;
  }, { key, frameId });
}

// The size limit is raised so that no size warning interrupts the runs.
const editor = await startEditor({
  records: [['html', 0, 'Bench', 'x', '', '']], args: ['/d0'], settings: [['Disclaimer size', 'dword', 4 << 20]],
});
const { page } = editor;
try {
  for (const [name, bytes] of [['4 KB', 4096], ['256 KB', 256 * 1024], ['2 MB', 2 * 1024 * 1024]]) {
    await page.locator('#tabs button', { hasText: 'Source' }).click();
    await page.locator('#text').fill(disclaimer(bytes));
    const preview = [];
    const editorTab = [];
    for (let i = 0; i < RUNS; i += 1) {
      await page.keyboard.press('Control+R');
      preview.push(await time(page, '1', 'preview-frame'));
      await page.keyboard.press('Control+R');
      // Ctrl+H shows the Editor tab, which renders the built document.
      editorTab.push(await page.evaluate(async () => {
        const frame = document.getElementById('html-frame');
        const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
        const start = performance.now();
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'h', ctrlKey: true, bubbles: true }));
        await loaded;
        return performance.now() - start;
      }));
    }
    const peer = [];
    for (let i = 0; i < RUNS; i += 1) {
      peer.push(await page.evaluate(async () => {
        const start = performance.now();
        await fetch('/api/frame/0');
        return performance.now() - start;
      }));
    }
    const fmt = (v) => `p50 ${quantile(v, 0.5).toFixed(1)} ms, p95 ${quantile(v, 0.95).toFixed(1)} ms`;
    console.log(`${name}: HTML preview activation ${fmt(preview)}; Editor tab ${fmt(editorTab)}; empty round trip ${fmt(peer)}`);
  }
} finally {
  await editor.stop();
}
