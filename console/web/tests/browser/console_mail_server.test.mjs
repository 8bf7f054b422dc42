// The mail server node in Chromium against a private Postfix whose milter daemon follows the
// engine's bindings: Start, Pause, Stop and Restart from the toolbar move the milter in and out
// of Postfix's configuration (read back with postconf), the pressed button follows the state,
// and mail keeps flowing while the engine runs (with a disclaimer), is paused or stopped (without
// one) and after a restart (with one, from the first message on).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startConsole, product, freePort, seedDefaultConfig, regtool } from './harness.mjs';

const bin = process.env.DRELM_BINARY_DIR;
const src = process.env.DRELM_SOURCE_DIR;
const corpus = '/usr/lib/python3.11/test/test_email/data/msg_01.txt';
const phrase = 'If you are not the intended recipient';

async function until(check, what, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error('timed out waiting for ' + what);
}

// MailHost - the private Postfix (no milter at first) and the milter daemon of instance 1.
class MailHost {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'drelm-mail-server-'));
    fs.chmodSync(this.dir, 0o755);
    this.socket = 'unix:' + path.join(this.dir, 'milter.sock');
  }

  async ports() {
    [this.port, this.capture] = [await freePort(), await freePort()];
  }

  // start - before the service starts, which moves the bindings of the instance as it finds them.
  start(env) {
    execFileSync('bash', [path.join(src, 'scripts/postfix-fixture'), 'start', this.dir, String(this.port), '-',
      String(this.capture)], { env, stdio: ['ignore', 'ignore', 'inherit'] });
    this.milter = spawn(path.join(bin, 'mailhost/drelm-milter'),
      ['--socket', this.socket, '--sink', 'bindings', '--instance', '1'], { env, stdio: 'ignore' });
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

  // deliver - msg_01 with a token from a sender of the configured domain; the delivered text.
  async deliver(token) {
    const file = path.join(this.dir, token + '.eml');
    fs.writeFileSync(file, ('X-State-Token: ' + token + '\n' + fs.readFileSync(corpus, 'utf8')).replace(/\r?\n/g, '\r\n'));
    const reply = execFileSync('/usr/bin/python3', [path.join(src, 'mailhost/milter/tests/send_mail.py'),
      String(this.port), 'someone@example.com', 'b@y.test', file], { encoding: 'utf8' }).trim();
    assert.equal(reply, '250', token + ' was not accepted');
    const folder = path.join(this.dir, 'captured');
    return until(() => {
      for (const name of fs.existsSync(folder) ? fs.readdirSync(folder) : []) {
        const text = fs.readFileSync(path.join(folder, name), 'utf8');
        if (text.includes(token)) return text;
      }
      return null;
    }, 'the delivery of ' + token);
  }

  async stop() {
    if (this.milter && this.milter.exitCode === null) {
      this.milter.kill('SIGTERM');
      await new Promise((r) => { this.milter.once('exit', r); setTimeout(r, 5000); });
    }
    try { execFileSync('bash', [path.join(src, 'scripts/postfix-fixture'), 'stop', this.dir], { stdio: 'ignore' }); } catch {}
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

test('start, pause, stop and restart from the toolbar move the engine in the running Postfix', async () => {
  const host = new MailHost();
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
    assert.ok((await host.deliver('running-1')).includes(phrase), 'a running engine adds its disclaimer');

    await run(40022, /PAUSED/);
    assert.equal(host.milters(), host.socket, 'a pause leaves the milter in Postfix');
    assert.equal(await button(40022).getAttribute('aria-pressed'), 'true');
    assert.ok(!(await host.deliver('paused-1')).includes(phrase), 'mail flows without a disclaimer while paused');

    await run(40023, /STOPPED/);
    assert.equal(host.milters(), '');
    assert.equal(await button(40023).getAttribute('aria-pressed'), 'true');
    assert.equal(await button(40024).getAttribute('aria-disabled'), 'true', 'a stopped engine cannot restart');
    assert.ok(!(await host.deliver('stopped-1')).includes(phrase));

    await run(40021, /RUNNING/);
    await run(40024, /RUNNING/);
    assert.equal(host.milters(), host.socket);
    assert.ok((await host.deliver('restarted-1')).includes(phrase), 'the first message after a restart has its disclaimer');
    assert.equal(await page.locator('[role=alertdialog][data-kind=box]').count(), 0, 'no command reported a failure');
    assert.match(c.regtool('query', 'HKLM\\Software\\Hollinar\\KESTTMP', 'Status'), /REG_DWORD\s+0x[23]\b/);
    assert.deepEqual(c.errors, []);
  } finally {
    if (c) await c.stop();
    await host.stop();
  }
});
