// The set-up wizard in Chromium: a console over a configuration without mail domains opens
// the wizard, its pages build a configuration, Finish offers to apply it and start the service,
// and the live configuration (read back with regtool) runs: a message through the engine
// (corvane-run) carries the default external disclaimer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startConsole, product, waitFor, accessibilityFindings } from './harness.mjs';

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
