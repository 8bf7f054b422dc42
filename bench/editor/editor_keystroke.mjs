// editor_keystroke.mjs - a key's edit in the HTML view to its settled toolbar state (the
// menus' and bars' states read again after the selection settles) on 4 KB, 256 KB and 2 MB
// disclaimers (the largest mostly a data: image); p50 and p95 of 30 keys. The peer, in the same
// runs: the key to the browser's next frame after its input event (the browser's own share of
// a key press). The settled time includes the view's 40 ms wait for the selection to settle.
//
//   PLAYWRIGHT_CORE=build/npm/playwright/node_modules/playwright-core SCRIVANE=build/editor/scrivane \
//   REGTOOL=build/tools/regtool/regtool node bench/editor/editor_keystroke.mjs
import { startEditor } from '../../editor/web/tests/browser/harness.mjs';
import { disclaimer, quantile } from './editor_text.mjs';

const KEYS = 30;

const editor = await startEditor({
  records: [['html', 0, 'Bench', 'x', '', '']], args: ['/d0'], settings: [['Disclaimer size', 'dword', 4 << 20]],
});
const { page } = editor;
try {
  await page.keyboard.press('Control+H');
  await page.waitForFunction(() => Editor.state.surface && Editor.state.surface.doc);
  for (const [name, bytes] of [['4 KB', 4096], ['256 KB', 256 * 1024], ['2 MB', 2 * 1024 * 1024]]) {
    await page.evaluate(async (text) => {
      const surface = Editor.state.surface;
      await surface.load(text);
      // The caret in the middle paragraph.
      const doc = surface.doc;
      const paragraphs = doc.querySelectorAll('p');
      const middle = paragraphs[Math.floor(paragraphs.length / 2)].firstChild;
      doc.getSelection().collapse(middle, 10);
      doc.defaultView.focus();
    }, disclaimer(bytes));
    const settled = [];
    const peer = [];
    for (let i = 0; i < KEYS; i += 1) {
      // A key's edit as typing makes it (insertText fires the same input event), timed in the
      // page: to the next frame (the peer) and to the settled toolbar state.
      const timing = await page.evaluate(() => new Promise((resolve) => {
        const surface = Editor.state.surface;
        // The page's own clock and timers: the document runs no script, so its timers never fire.
        const win = window;
        const count = surface.settledCount;
        let frame = 0;
        const start = win.performance.now();
        win.requestAnimationFrame(() => { frame = win.performance.now() - start; });
        surface.doc.execCommand('insertText', false, 'x');
        const poll = () => {
          if (surface.settledCount !== count && frame) resolve({ settled: win.performance.now() - start, frame });
          else win.setTimeout(poll, 1);
        };
        poll();
      }));
      settled.push(timing.settled);
      peer.push(timing.frame);
      await page.waitForTimeout(60);
    }
    const fmt = (v) => `p50 ${quantile(v, 0.5).toFixed(1)} ms, p95 ${quantile(v, 0.95).toFixed(1)} ms`;
    console.log(`${name}: key to settled toolbar ${fmt(settled)}; peer key to next frame ${fmt(peer)}`);
  }
} finally {
  await editor.stop();
}
