// An administrator's first day (first_day.mjs) on the two layouts a console meets: the
// scripts/console layout (the service from the build folder, no engine or mail server) and an
// installed system - scripts/install into a temporary root and prefix, bound to a private
// Postfix with Debian's master.cf, the services under the own supervisor - with the installed
// console. Neither console is restarted during the walk.
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startConsole, product, regtool, seedDefaultConfig, freePort, MailHost, artefact } from './harness.mjs';
import { walkFirstDay, sender } from './first_day.mjs';

const source = process.env.DRELM_SOURCE_DIR;

test('the first day on the scripts/console layout', async () => {
  const c = await startConsole({
    prepare(env) {
      // As scripts/console makes it: the default configuration live, the editor linked into the
      // installation folder of the root.
      seedDefaultConfig(env, ['ddd.com', 'dom.ain', 'digicool.com']);
      regtool(env, 'set', product, 'Installation type', 'dword', '1');
      const folder = path.join(env.DRELM_ROOT, 'usr/lib/drelm');
      fs.mkdirSync(folder, { recursive: true });
      fs.symlinkSync(process.env.SCRIVANE, path.join(folder, 'scrivane'));
      regtool(env, 'set', product, 'Installation path', 'sz', folder + '/');
    },
  });
  try {
    await walkFirstDay(c, {
      wizardAtStart: false,
      // No engine here: the start fails and says so; the answers are live all the same.
      async afterFinish(page) {
        const box = page.locator('[role=alertdialog][data-kind=box]').filter({ hasText: 'Failed to start the service' });
        await box.waitFor();
        await box.locator('footer button').first().click();
        await box.waitFor({ state: 'detached' });
      },
      // corvane-run is the mail server, the running state set as the mail host sets it.
      async mail(token, text) {
        c.regtool('set', product, 'Status', 'dword', '2');
        c.regtool('set', product + '\\Status', 'Com up time', 'dword', '1');
        const file = path.join(c.root, token + '.eml');
        fs.writeFileSync(file, text);
        return execFileSync(process.env.CORVANE_RUN, ['--from', sender, '--to', 'bob@other.org', file],
          { env: c.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      },
    }, artefact('console-first-day-scripts-console.png'));
  } finally {
    await c.stop();
  }
});

test('the first day on an installed system', async () => {
  const host = new MailHost();
  const root = path.join(host.dir, 'root'), prefix = path.join(host.dir, 'prefix');
  const env = { ...process.env, DRELM_ROOT: root, DRELM_SERVICE_MANAGER: 'supervisor' };
  const install = (...args) => execFileSync(path.join(source, 'scripts/install'), ['--prefix', prefix, ...args],
    { env, stdio: ['ignore', 'ignore', 'inherit'] });
  let c, installed = false;
  try {
    await host.ports();
    host.startPostfix(env, '-', true);
    // The engine's resends go to a listener of this test's own: the default port may be taken.
    regtool(env, 'set', product + '\\Settings', 'Reinjection listener', 'sz', '127.0.0.1:' + await freePort());
    installed = true;
    install('--no-build', '--build-dir', process.env.DRELM_BINARY_DIR, '--postfix', path.join(host.dir, 'etc'), '--no-test');
    c = await startConsole({ root, service: false, program: path.join(prefix, 'lib/drelm/brenfold') });
    await walkFirstDay(c, {
      // No mail domain yet: the console opens the wizard itself, and the service starts.
      wizardAtStart: true,
      event: 'Drelm Disclaimer Com has started.',
      async afterFinish(page) {
        await page.locator('#notices .notice', { hasText: 'The configuration data was sent to the local computer.' }).waitFor();
        // The Mail server chosen once, maybe before the console has read the configuration
        // again: the choice stays, and its row comes to show the running engine.
        await page.locator('#tree .node', { hasText: 'Mail server' }).click();
        await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'Mail server' }).waitFor();
        await page.locator('#result tbody tr', { hasText: 'RUNNING' }).waitFor();
      },
      mail: (token, text) => host.deliver(token, text, sender),
    }, artefact('console-first-day-installed.png'));
  } finally {
    if (c) await c.stop();
    // What the installation left running goes (the store and the logs go with the folder).
    if (installed) try { install('--remove'); } catch {}
    await host.stop();
  }
});
