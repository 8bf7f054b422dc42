// first_day.mjs - an administrator's first day with the console, as one walk through the page:
// the set-up wizard to Finish with "apply and start", a disclaimer changed in the editor the
// console opens, a domain, Update, a message through the engine, statistics, events, the log,
// export and import - all in one console, never restarted. The layouts it runs on (the test
// files) give the console and how a message goes through the engine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { product, waitFor, showDisclaimers, rowAction, openFolders } from './harness.mjs';

// The words the walk puts in and looks for again.
const marker = 'First day 4711';
const old = 'legally privileged information';
const wizardDomain = 'example.org';
const newDomain = 'drelm.test';

// sender - a user of the wizard's domain: the wizard's external disclaimer is theirs.
export const sender = 'ann@' + wizardDomain;

// firstDayMessage - a plain message from sender to another domain.
function firstDayMessage(token) {
  return `From: ${sender}\r\nTo: bob@other.org\r\nSubject: ${token}\r\nMIME-Version: 1.0\r\n` +
    'Content-Type: text/plain; charset=us-ascii\r\n\r\nHello Bob\r\n';
}

const box = (page) => page.locator('[role=alertdialog][data-kind=box]');

// answerBox - the box with text (a string or a pattern) answered with its button named label
// (its first when none), and gone.
async function answerBox(page, text, label = null) {
  const shown = box(page).filter({ hasText: text });
  await shown.waitFor();
  const id = await shown.getAttribute('data-modal');
  const button = label ? shown.locator('footer button', { hasText: label }) : shown.locator('footer button').first();
  await button.click();
  await page.locator(`[data-modal="${id}"]`).waitFor({ state: 'detached' });
}

// live - a value of the live configuration as regtool prints it ('' while it is not there).
function live(c, key, name) {
  try { return c.regtool('query', key, name); } catch { return ''; }
}

// select - the node of the tree named name (at level) clicked and chosen.
async function select(page, name, level = null) {
  const named = { has: page.locator(`.name:text-is("${name}")`) };
  await page.locator(level ? `#tree [role=treeitem][aria-level="${level}"] > .node` : '#tree .node', named).click();
  await page.locator('#tree [aria-selected="true"] > .node', named).waitFor();
}

// rootCommand - an item of the root's action menu.
async function rootCommand(page, text) {
  await select(page, 'Drelm Disclaimer (Local)', 1);
  await page.click('#action-menu');
  await page.locator('#menu [role=menuitem]', { hasText: text }).click();
}

// update - Update from the toolbar, until it is done (nothing left to send).
async function update(page) {
  await page.locator('#toolbar [data-command="40025"][aria-disabled="false"]').click();
  await page.locator('#toolbar [data-command="40025"][aria-disabled="true"]').waitFor();
}

// runWizard - the set-up wizard (open already, or opened now from the root's menu) with one
// mail domain, to Finish and Yes to "apply and start".
async function runWizard(page, fromMenu) {
  if (fromMenu) await rootCommand(page, 'Set up wizard...');
  const wizard = page.locator('[role=dialog][data-kind=wizard]');
  await wizard.waitFor();
  await wizard.locator('[data-button=next]').click();
  await wizard.locator('[data-ctl="1012"]').fill('@' + wizardDomain);
  await wizard.locator('[data-ctl="1034"]').click();
  await answerBox(page, 'The domain has been successfully added.');
  for (const control of ['1043', '1044', '1038', '1037', '1106', '1033']) {
    await wizard.locator('[data-button=next]').click();
    await wizard.locator(`[data-ctl="${control}"]`).waitFor();
  }
  await wizard.locator('[data-button=finish]').click();
  await answerBox(page, 'Apply the new settings and start the disclaimer service?', 'Yes');
}

// editInEditor - the wizard's external disclaimer opened with "Edit disclaimer...", its text
// changed in the editor, saved, and the editor left.
async function editInEditor(page) {
  await showDisclaimers(page, 'Plain text');
  await rowAction(page, 'Default external disclaimer', 'Edit disclaimer...');
  const link = page.locator('#notices a[href^="http://"]');
  await link.waitFor();
  const [editor] = await Promise.all([page.context().waitForEvent('page'), link.click()]);
  const errors = [];
  editor.on('pageerror', (e) => errors.push(String(e)));
  await editor.waitForSelector('#tabs button');
  const area = editor.locator('#text');
  await editor.waitForFunction((t) => document.getElementById('text')?.value.includes(t), old);
  const text = await area.inputValue();
  await area.fill(text.replace(old, marker));
  await editor.keyboard.press('Control+S');
  await editor.waitForFunction(() => Editor.state.doc && Editor.state.doc.saved);
  await editor.locator('#menubar > button', { hasText: 'File' }).click();
  await editor.locator('.menu button[data-id="57665"]').click();
  await page.locator('#result tbody tr', { hasText: marker }).waitFor();
  assert.deepEqual(errors, []);
}

// addDomain - a domain made with the domain wizard, its answers left as they are offered.
async function addDomain(page) {
  await select(page, 'Domains', 2);
  await page.click('#action-menu');
  await page.locator('#menu [role=menuitem]', { hasText: 'New e-mail domain...' }).click();
  const wizard = page.locator('[role=dialog][data-kind=wizard]');
  await wizard.waitFor();
  await wizard.locator('[data-button=next]').click();
  await wizard.locator('[data-ctl="1201"]').fill('@' + newDomain);
  for (let i = 0; i < 3; ++i) await wizard.locator('[data-button=next]').click();
  await page.waitForFunction((d) => document.querySelector('[data-ctl="1231"]')?.value.includes(d), newDomain);
  await wizard.locator('[data-button=finish]').click();
  await wizard.waitFor({ state: 'detached' });
}

// openEventsFolder - a folder below Events and logging shown.
async function openEventsFolder(page, name) {
  await select(page, 'Events and logging', 2);
  await page.keyboard.press('ArrowRight');
  await select(page, name);
}

// walkFirstDay(c, layout, shot) - the walk in the console c; a picture of the page in shot when
// it fails. layout: { wizardAtStart (the console opened the wizard itself), afterFinish(page)
// (what the layout's start of the service says), mail(token, text) (the message through the
// engine: the text that came out), event (a text the Events list shows, if any) }.
export async function walkFirstDay(c, layout, shot) {
  try {
    await walk(c, layout);
  } catch (e) {
    // Where the walk stopped, for people to look at.
    await c.page.screenshot({ path: shot }).catch(() => {});
    throw e;
  }
}

async function walk(c, layout) {
  const { page } = c;
  await runWizard(page, !layout.wizardAtStart);
  await layout.afterFinish(page);
  await waitFor(() => live(c, product + '\\Domains\\0', 'DomainName').includes(wizardDomain),
    'the wizard\'s domain in the live configuration');

  await editInEditor(page);
  await addDomain(page);
  await update(page);
  await waitFor(() => live(c, product + '\\Disclaimers\\PlainText\\0', 'Bottom disclaimer').includes(marker),
    'the edited disclaimer in the live configuration');
  await waitFor(() => live(c, product + '\\Domains', 'Count').match(/0x2\b/), 'both domains in the live configuration');

  const counted = () => ['Internal', 'External'].reduce((sum, kind) => {
    const value = /REG_DWORD\s+(0x[0-9a-f]+)/.exec(live(c, product + '\\Statistics', kind + ' mail processed'));
    return sum + (value ? Number(value[1]) : 0);
  }, 0);
  const before = counted();
  const out = await layout.mail('first-day', firstDayMessage('first-day'));
  assert.ok(out.includes(marker), out);

  // The message is counted (the engine adds its counts within a second): the folder chosen
  // again until its figures show it.
  await openEventsFolder(page, 'Statistics');
  const total = page.locator('#result tbody tr', { hasText: 'Total mail processed' });
  await waitFor(async () => {
    await select(page, 'Events and logging', 2);
    await select(page, 'Statistics');
    await total.waitFor();
    return Number((await total.locator('td').nth(1).textContent()).trim()) === before + 1;
  }, 'the message in the statistics');
  await page.locator('#result figure.result-figure img').waitFor();

  await openEventsFolder(page, 'Events');
  await page.locator('#result thead', { hasText: 'Description' }).waitFor();
  if (layout.event) await page.locator('#result tbody tr', { hasText: layout.event }).waitFor();

  await openEventsFolder(page, 'Log files');
  await page.locator('#result tbody tr').first().dblclick();
  const log = page.locator('#notices .notice', { has: page.locator('pre.stream', { hasText: '# Drelm Disclaimer Version' }) });
  await log.waitFor();
  await log.locator('button', { hasText: 'Close' }).click();
  await log.waitFor({ state: 'detached' });

  const folder = path.join(c.root, 'var/lib/drelm/settings');
  await rootCommand(page, 'Export configuration data...');
  await page.waitForFunction(() => document.querySelector('[data-kind=file] [data-fd=folder]')?.textContent);
  await page.fill('[data-fd=name]', 'first-day');
  await page.click('[data-fd=ok]');
  await page.waitForSelector('[data-kind=file]', { state: 'detached' });
  const file = path.join(folder, 'first-day.bin');
  await page.locator('#notices .notice', { hasText: `The configuration data was exported to '${fs.realpathSync(folder)}/first-day.bin'.` }).waitFor();
  assert.equal(fs.readFileSync(file).subarray(0, 4).toString('latin1'), 'regf', 'the export is a hive');

  // The new domain deleted by mistake and sent; the export imported and sent brings it back.
  await select(page, 'Domains', 2);
  await page.keyboard.press('ArrowRight');
  await select(page, 'External');
  await rowAction(page, newDomain, 'Delete');
  await answerBox(page, 'Are you sure you want to delete the domain?', 'Yes');
  await update(page);
  await waitFor(() => /0x1\b/.test(live(c, product + '\\Domains', 'Count')), 'the deletion in the live configuration');

  await rootCommand(page, 'Import configuration data...');
  await page.click('tr[data-name="first-day.bin"]');
  await page.click('[data-fd=ok]');
  await answerBox(page, /Are you sure you want to import the configuration data/, 'Yes');
  await answerBox(page, /Successfully imported/);
  // The tree was rebuilt from the imported data: its folders open with their sub-folders.
  await openFolders(page);
  await update(page);
  await waitFor(() => live(c, product + '\\Domains\\1', 'DomainName').includes(newDomain), 'the imported domain in the live configuration');
  assert.deepEqual(c.errors, []);
}
