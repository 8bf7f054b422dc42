// The set-up wizard in Chromium: a console over a configuration without mail domains opens
// the wizard, its pages build a configuration, Finish offers to apply it and start the service,
// and the live configuration (read back with regtool) runs: a message through the engine
// (corvane-run) carries the default external disclaimer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startConsole, product, working, waitFor, accessibilityFindings, seedDefaultConfig, regtool } from './harness.mjs';

test('from an empty configuration through the set-up wizard to mail with a disclaimer', async () => {
  const c = await startConsole({ live: [[product, 'Installation type', 'dword', 1]] });
  try {
    const { page } = c;
    const wizard = page.locator('[role=dialog][data-kind=wizard]');
    await wizard.waitFor();
    const next = () => wizard.locator('[data-button=next]').click();
    await next();
    await wizard.locator('[data-ctl="1012"]').fill('@example.org');
    await wizard.locator('[data-ctl="1034"]').click();
    const box = page.locator('[role=alertdialog][data-kind=box]');
    await box.filter({ hasText: 'The domain has been successfully added.' }).waitFor();
    await box.locator('footer button').first().click();
    await page.waitForFunction(() => document.querySelector('[data-ctl="1170"]')?.textContent.includes('1 Domain(s) added'));
    await next();
    await wizard.locator('[data-ctl="1043"]').waitFor();
    const findings = await accessibilityFindings(page, 'the wizard\'s domain page');
    for (const control of ['1044', '1038', '1037', '1106', '1033']) {
      await next();
      await wizard.locator(`[data-ctl="${control}"]`).waitFor();
      findings.push(...await accessibilityFindings(page, `the wizard's page with control ${control}`));
    }
    assert.deepEqual(findings, []);
    await page.waitForFunction(() => document.querySelector('[data-ctl="1033"]')?.value.includes('  example.org'));
    await wizard.locator('[data-button=finish]').click();
    await box.filter({ hasText: 'Apply the new settings and start the disclaimer service?' }).waitFor();
    await box.locator('footer button', { hasText: 'Yes' }).click();

    const count = () => { try { return c.regtool('query', product + '\\Domains', 'Count'); } catch { return ''; } };
    await waitFor(() => /0x1\b/.test(count()), 'the domain in the live configuration');
    assert.match(c.regtool('query', product + '\\Domains\\0', 'DomainName'), /REG_SZ\s+example\.org/);
    assert.match(c.regtool('query', product + '\\Disclaimers\\PlainText\\0', 'Name'), /Default external disclaimer/);

    // No mail server hook is installed here, so the service reports the engine missing; the
    // running state is set as the mail host stand-in sets it, and corvane-run is the mail server.
    c.regtool('set', product, 'Status', 'dword', '2');
    c.regtool('set', product + '\\Status', 'Com up time', 'dword', '1');
    const file = path.join(c.root, 'in.eml');
    fs.writeFileSync(file, 'From: ann@example.org\r\nTo: bob@other.org\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n' +
      'Content-Type: text/plain; charset=us-ascii\r\n\r\nHello Bob\r\n');
    const out = execFileSync(process.env.CORVANE_RUN, ['--from', 'ann@example.org', '--to', 'bob@other.org', file],
      { env: c.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    assert.ok(out.includes('This e-mail is confidential and may contain legally privileged information.'), out);
    assert.ok(out.includes('Hello Bob'), out);
  } finally {
    await c.stop();
  }
});

// The scripts/console layout: the default configuration live, an installation folder in the
// root without the engine or a mail server.
function startScriptsConsole() {
  return startConsole({
    prepare(env) {
      seedDefaultConfig(env, ['ddd.com']);
      fs.mkdirSync(path.join(env.DRELM_ROOT, 'usr/lib/drelm'), { recursive: true });
      regtool(env, 'set', product, 'Installation type', 'dword', '1');
      regtool(env, 'set', product, 'Installation path', 'sz', path.join(env.DRELM_ROOT, 'usr/lib/drelm/'));
    },
  });
}

// wizardToFailedStart - the wizard run from the root's menu with one domain, Finish and Yes to
// "apply and start", until the box that says the start failed (there is no engine) is shown.
async function wizardToFailedStart(page) {
  const box = page.locator('[role=alertdialog][data-kind=box]');
  await page.locator('#tree .node', { hasText: 'Drelm Disclaimer' }).first().click();
  await page.click('#action-menu');
  await page.locator('#menu [role=menuitem]', { hasText: 'Set up wizard...' }).click();
  const wizard = page.locator('[role=dialog][data-kind=wizard]');
  await wizard.waitFor();
  await wizard.locator('[data-button=next]').click();
  await wizard.locator('[data-ctl="1012"]').fill('@example.org');
  await wizard.locator('[data-ctl="1034"]').click();
  await box.filter({ hasText: 'The domain has been successfully added.' }).waitFor();
  await box.locator('footer button').first().click();
  for (const control of ['1043', '1044', '1038', '1037', '1106', '1033']) {
    await wizard.locator('[data-button=next]').click();
    await wizard.locator(`[data-ctl="${control}"]`).waitFor();
  }
  await wizard.locator('[data-button=finish]').click();
  await box.filter({ hasText: 'Apply the new settings and start the disclaimer service?' }).waitFor();
  await box.locator('footer button', { hasText: 'Yes' }).click();
  const failed = box.filter({ hasText: 'Failed to start the service' });
  await failed.waitFor();
  return failed.locator('footer button').first();
}

// The wizard run again from the menu on the scripts/console layout. Finish sends its answers
// to the running service, which goes on serving: the domain is live, the tree shows it without
// a restart of the console, and the failed start says why.
test('the wizard run from the menu on the scripts/console layout applies and the service stays', async () => {
  const c = await startScriptsConsole();
  try {
    const { page } = c;
    // No engine in the installation folder: the start fails, and the Mail server row says why.
    await (await wizardToFailedStart(page)).click();

    assert.match(c.regtool('query', product + '\\Domains\\0', 'DomainName'), /REG_SZ\s+example\.org/);
    // The console reads the configuration again after the box: its working copy is made anew
    // from the live one meanwhile.
    await waitFor(() => {
      try {
        return /0x1\b/.test(c.regtool('query', working + '\\Domains', 'Count'));
      } catch {
        return false;
      }
    }, 'the working copy with the answers');
    const answer = execFileSync(process.env.HARNWICK, ['-client', 'V'], { env: c.env, encoding: 'utf8' });
    assert.match(answer, /Drelm Disclaimer/, 'the service still answers');

    await page.locator('#tree .node', { hasText: 'Mail server' }).click();
    await page.locator('#result tbody tr', { hasText: 'ENGINE MISSING' }).waitFor();
    await page.locator('#tree .node', { hasText: 'Domains' }).click();
    await page.locator('#result tbody tr', { hasText: 'External' }).dblclick();
    await page.locator('#result tbody tr', { hasText: 'example.org' }).waitFor();
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});

// After Finish the console reads the configuration again and builds its tree anew. A node the
// administrator clicks in the tree drawn before that stays chosen: the page's view of the
// rebuilt tree is held back until the click is answered, so the click names a node of the old
// tree and reaches the console after the rebuild.
test('a node clicked while the configuration is read again after Finish stays chosen', async () => {
  const c = await startScriptsConsole();
  try {
    const { page } = c;
    const ok = await wizardToFailedStart(page);
    const domains = page.locator('#tree [role=treeitem]', { has: page.locator(':scope > .node .name:text-is("Domains")') });
    const before = Number(await domains.getAttribute('data-item'));
    const held = [];
    let holding = true;
    await page.route('**/api/view', async (route) => {
      const response = await route.fetch();
      const view = await response.json();
      if (holding && !view.tree.some((e) => e.item === before)) held.push(() => route.fulfill({ response }));
      else await route.fulfill({ response });
    });
    await ok.click();
    await waitFor(() => held.length > 0, 'the view of the tree read again');

    // The box's layer may still stand in the page drawn before: the click goes to the node itself.
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/action') && r.request().postData().includes('"select"'));
    await domains.locator(':scope > .node').dispatchEvent('click');
    await answered;
    holding = false;
    for (const release of held.splice(0)) await release();

    const view = await page.evaluate(() => fetch('/api/view', { credentials: 'same-origin' }).then((r) => r.json()));
    const chosen = view.tree.find((e) => e.item === view.selected);
    assert.equal(chosen?.name, 'Domains', 'the node chosen after Finish');
    assert.notEqual(view.selected, before, 'the tree was built again');
    await page.locator('#tree [aria-selected="true"] > .node', { hasText: 'Domains' }).waitFor();
    await page.locator('#result tbody tr', { hasText: 'External' }).waitFor();
    assert.deepEqual(c.errors, []);
  } finally {
    await c.stop();
  }
});
