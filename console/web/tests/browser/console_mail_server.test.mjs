// The mail server node in Chromium against a private Postfix whose milter daemon follows the
// engine's bindings: Start, Pause, Stop and Restart from the toolbar move the milter in and out
// of Postfix's configuration (read back with postconf), the pressed button follows the state,
// and mail keeps flowing while the engine runs (with a disclaimer), is paused or stopped (without
// one) and after a restart (with one, from the first message on).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startConsole, product, seedDefaultConfig, regtool, waitFor, MailHost } from './harness.mjs';

const bin = process.env.DRELM_BINARY_DIR;
const corpus = '/usr/lib/python3.11/test/test_email/data/msg_01.txt';
const phrase = 'If you are not the intended recipient';
const until = (check, what) => waitFor(check, what, 60000);

test('start, pause, stop and restart from the toolbar move the engine in the running Postfix', async () => {
  const host = new MailHost();
  const message = fs.readFileSync(corpus, 'utf8');
  let c;
  try {
    await host.ports();
    c = await startConsole({
      live: [[product, 'Installation type', 'dword', 1]],
      prepare(e) {
        seedDefaultConfig(e);
        regtool(e, 'set', product, 'Installation path', 'sz', path.join(bin, 'engine/lib') + '/');
        regtool(e, 'set', 'HKLM\\SOFTWARE\\Drelm Mail Host\\Instances\\1', 'Postfix configuration', 'sz',
          path.join(host.dir, 'etc'));
        regtool(e, 'set', 'HKLM\\SOFTWARE\\Drelm Mail Host\\Instances\\1', 'Milter socket', 'sz', host.socket);
        host.start(e);
      },
    });
    const { page } = c;
    await page.locator('#tree .node', { hasText: 'Mail server' }).click();
    const row = page.locator('#result tbody tr').first();
    const button = (command) => page.locator(`#toolbar [data-command="${command}"]`);
    // run - a toolbar command, then the word it should leave in the row. The row keeps its old
    // word while the command runs (a restart's is RUNNING before and after), so the command's
    // end is waited for first: its action answered and its progress window closed.
    const run = async (command, word) => {
      const answered = page.waitForResponse((r) => r.url().endsWith('/api/action') && r.request().method() === 'POST');
      await button(command).click();
      await answered;
      await until(async () => (await page.locator('#progress [data-progress]').count()) === 0, 'the end of ' + command);
      await until(async () => word.test(await row.textContent()), 'the state ' + word);
    };

    await row.waitFor();
    assert.equal(host.milters(), '');
    await run(40021, /RUNNING/);
    assert.equal(host.milters(), host.socket);
    assert.equal(await button(40021).getAttribute('aria-pressed'), 'true');
    assert.equal(await button(40021).getAttribute('aria-disabled'), 'true');
    assert.ok((await host.deliver('running-1', message)).includes(phrase), 'a running engine adds its disclaimer');

    await run(40022, /PAUSED/);
    assert.equal(host.milters(), host.socket, 'a pause leaves the milter in Postfix');
    assert.equal(await button(40022).getAttribute('aria-pressed'), 'true');
    assert.ok(!(await host.deliver('paused-1', message)).includes(phrase), 'mail flows without a disclaimer while paused');

    await run(40023, /STOPPED/);
    assert.equal(host.milters(), '');
    assert.equal(await button(40023).getAttribute('aria-pressed'), 'true');
    assert.equal(await button(40024).getAttribute('aria-disabled'), 'true', 'a stopped engine cannot restart');
    assert.ok(!(await host.deliver('stopped-1', message)).includes(phrase));

    await run(40021, /RUNNING/);
    await run(40024, /RUNNING/);
    assert.equal(host.milters(), host.socket);
    assert.ok((await host.deliver('restarted-1', message)).includes(phrase), 'the first message after a restart has its disclaimer');
    assert.equal(await page.locator('[role=alertdialog][data-kind=box]').count(), 0, 'no command reported a failure');
    assert.match(c.regtool('query', 'HKLM\\Software\\Hollinar\\KESTTMP', 'Status'), /REG_DWORD\s+0x[23]\b/);
    assert.deepEqual(c.errors, []);
  } finally {
    if (c) await c.stop();
    await host.stop();
  }
});
