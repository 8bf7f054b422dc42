// console_page.mjs - the console's page in Chromium beside a blank page from a loopback server,
// measured in the same run: the page's load until the tree is drawn, and a switch between two
// tree nodes until the result pane shows the new node's rows; p50 and p95 of 15 runs each, and
// each as a ratio to the blank page's load (navigation until its load event, the same way).
// The load is also read on the page's own clock (from the navigation's start, "in page"): the
// tree drawn beside the blank page's load event, without Playwright's own work on a new page
// (its helper script put into each document it looks for an element in).
//
//   PLAYWRIGHT_CORE=build/npm/playwright/node_modules/playwright-core BRENFOLD=build/console/brenfold \
//   HARNWICK=build/service/harnwick REGTOOL=build/tools/regtool/regtool \
//   CORVANE_RUN=build/mailhost/corvane-run node bench/console/console_page.mjs
import http from 'node:http';
import os from 'node:os';
import { startConsole, seedDefaultConfig, product } from '../../console/web/tests/browser/harness.mjs';

const RUNS = 15;

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// The peer: the smallest HTML page a loopback HTTP server can give.
const blank = http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  response.end('<!doctype html><html lang="en"><title>blank</title><p>blank</p></html>');
});
await new Promise((resolve) => blank.listen(0, '127.0.0.1', resolve));
const blankUrl = `http://127.0.0.1:${blank.address().port}/`;

// The scripts/console layout: the default configuration on a full installation.
const c = await startConsole({
  prepare: (env) => seedDefaultConfig(env, ['example.com', 'example.org']),
  live: [[product, 'Installation type', 'dword', 1]],
});
const { page } = c;
try {
  await page.locator('#tree .node', { hasText: 'Disclaimers' }).waitFor();
  // The token in the address works once; later loads go by the session's cookie.
  const consoleUrl = page.url().split('#')[0];
  // The moment the tree shows Disclaimers, on the page's clock.
  await page.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (![...document.querySelectorAll('#tree .node')].some((n) => n.textContent.includes('Disclaimers'))) return;
      window.treeDrawn = performance.now();
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
  const figures = { blank: [], load: [], switch: [] };
  const inPage = { blank: [], load: [] };
  for (let run = 0; run < RUNS; ++run) {
    let start = performance.now();
    await page.goto(blankUrl, { waitUntil: 'load' });
    figures.blank.push(performance.now() - start);
    inPage.blank.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));

    start = performance.now();
    await page.goto(consoleUrl, { waitUntil: 'commit' });
    await page.locator('#tree .node', { hasText: 'Disclaimers' }).waitFor();
    figures.load.push(performance.now() - start);
    inPage.load.push(await page.evaluate(() => window.treeDrawn));

    // The switch: Domains then Disclaimers, each until its folders are listed.
    for (const [node, row] of [['Domains', 'External'], ['Disclaimers', 'HTML']]) {
      start = performance.now();
      await page.locator('#tree .node', { hasText: node }).first().click();
      await page.locator('#result tbody tr', { hasText: row }).first().waitFor();
      figures.switch.push(performance.now() - start);
    }
  }
  // The figures depend on the machine's load: it is printed with them.
  console.log(`load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  const peer = quantile(figures.blank, 0.5);
  console.log('figure             p50 ms   p95 ms   p50 / blank p50');
  const line = (name, values, by) => {
    const p50 = quantile(values, 0.5);
    console.log(`${name.padEnd(18)} ${p50.toFixed(1).padStart(6)}   ${quantile(values, 0.95).toFixed(1).padStart(6)}   ${(p50 / by).toFixed(2)}x`);
  };
  for (const [name, values] of Object.entries(figures)) line(name, values, peer);
  const pagePeer = quantile(inPage.blank, 0.5);
  for (const [name, values] of Object.entries(inPage)) line(name + ' in page', values, pagePeer);
} finally {
  await c.stop();
  blank.close();
}
