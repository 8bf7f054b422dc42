// editor_open.mjs - opening the editor from the console: from the click on "Edit disclaimer..."
// until the console offers the editor's page (offer), and from following that link in a browser
// tab until the editor's page is ready to edit (page); p50 and p95 of 10 runs. The peer, in the
// same tab and the same run: a blank page from a loopback server.
//
//   PLAYWRIGHT_CORE=build/npm/playwright/node_modules/playwright-core BRENFOLD=build/console/brenfold \
//   SCRIVANE=build/editor/scrivane HARNWICK=build/service/harnwick CORVANE_RUN=build/engine/corvane-run \
//   REGTOOL=build/tools/regtool/regtool node bench/editor/editor_open.mjs
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startConsole, product, seedDefaultConfig, showDisclaimers } from '../../console/web/tests/browser/harness.mjs';
import { quantile } from './editor_text.mjs';

const RUNS = 10;

const blank = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<!DOCTYPE html><html><head><title>Blank</title></head><body><p id="blank">Blank</p></body></html>');
});
await new Promise((resolve) => blank.listen(0, '127.0.0.1', resolve));
const blankUrl = `http://127.0.0.1:${blank.address().port}/`;

// openIn - ms from the navigation of tab to url until it shows selector.
async function openIn(tab, url, selector) {
  const start = performance.now();
  await tab.goto(url, { waitUntil: 'commit' });
  await tab.waitForSelector(selector);
  return performance.now() - start;
}

// editMenuItem - the row's action menu open at an enabled "Edit disclaimer..." (an editor that
// just ended is seen by the console's next look).
async function editMenuItem(page) {
  const line = page.locator('#result tbody tr', { hasText: 'Default' });
  await line.click();
  for (;;) {
    await page.click('#action-menu');
    const item = page.locator('#menu [role=menuitem]', { hasText: 'Edit disclaimer...' });
    await item.waitFor();
    if (await item.getAttribute('aria-disabled') !== 'true') return item;
    await page.keyboard.press('Escape');
    await new Promise((r) => setTimeout(r, 100));
  }
}

const c = await startConsole({
  live: [[product, 'Installation type', 'dword', 1],
    [product, 'Installation path', 'sz', path.dirname(process.env.SCRIVANE) + '/']],
  prepare(e) { seedDefaultConfig(e, ['drelm.test']); },
});
const { page } = c;
try {
  await showDisclaimers(page, 'HTML');
  const tab = await page.context().newPage();
  const offer = [];
  const pageLoad = [];
  const whole = [];
  const peer = [];
  for (let i = 0; i < RUNS; i += 1) {
    // The tab in front is the one the administrator uses (a hidden tab's timers are slowed).
    await page.bringToFront();
    const item = await editMenuItem(page);
    const start = performance.now();
    await item.click();
    const link = page.locator('#notices a[href^="http://127.0.0.1"]');
    await link.waitFor();
    offer.push(performance.now() - start);
    // The administrator's browser follows the link; the same tab serves every run.
    await tab.bringToFront();
    const ms = await openIn(tab, await link.getAttribute('href'), '#tabs button');
    pageLoad.push(ms);
    whole.push(offer.at(-1) + ms);
    await tab.locator('#menubar > button', { hasText: 'File' }).click();
    await tab.locator('.menu button[data-id="57665"]').click();
    await tab.locator('#gone').waitFor();
    await link.waitFor({ state: 'detached' });  // the console saw the editor end

    // The peer: a blank page from a loopback server, in the same tab.
    peer.push(await openIn(tab, blankUrl, '#blank'));
  }
  const row = (name, values) => ({ name, p50: +quantile(values, 0.5).toFixed(1), p95: +quantile(values, 0.95).toFixed(1) });
  const result = [row('offer', offer), row('page', pageLoad), row('whole', whole), row('blank page (peer)', peer)];
  // The figures depend on the machine's load: it is printed with them.
  console.log(JSON.stringify({ loadAverage: os.loadavg().map((l) => +l.toFixed(1)), cores: os.cpus().length }));
  for (const r of result) console.log(JSON.stringify(r));
  console.log(JSON.stringify({ name: 'whole / blank page', p50: +(quantile(whole, 0.5) / quantile(peer, 0.5)).toFixed(1) }));
  if (c.errors.length) console.error('console page errors:', c.errors);
} finally {
  await c.stop();
  blank.close();
}
