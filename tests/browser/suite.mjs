// Browser tests of the business screens (backups, provider settings, staff
// access, about, notifications; hardware, team sync, updates, support) and an accessibility check of every screen
// with axe-core, against the real engine in a temporary folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import jsQR from 'jsqr';

import { axeViolations } from './lib/axe.mjs';
import { DESKTOP, PHONE, launchBrowser } from './lib/browser.mjs';
import { startEngine } from './lib/engine.mjs';
import { fakeCups, fakeVendor } from './lib/suite-fakes.mjs';
import { PAYPAL_ORDER, startProviders } from './lib/providers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP_DIR = process.env.ZAVORA_APP_DIR || path.resolve(here, '../../build/app');
const SHOTS = process.env.ZAVORA_SCREENSHOT_DIR || path.resolve(APP_DIR, '..', 'browser-screenshots');
const OWNER_PIN = '2468';
const CASHIER_PIN = '1357';
const LISTENER_VIEWS = ['radio', 'favorites', 'recent', 'custom', 'music', 'offline', 'feeds', 'clock', 'settings'];

let engine, browser, context, page;
const pageErrors = [];

async function openApp(p = page) {
  await p.goto(engine.url);
  await p.waitForSelector('body[data-ready="true"]');
}
async function go(route, p = page) {
  await p.evaluate((r) => { location.hash = '#' + r; }, route);
  await p.waitForSelector(`#view-${route.split('/')[0]}.active`);
}
async function tab(id, p = page) {
  await go('business/' + id, p);
  await p.waitForSelector(`#biz-panel[data-tab="${id}"]`);
}
async function shot(name, p = page) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await p.waitForTimeout(300);
  await p.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await p.screenshot({ path: path.join(SHOTS, name + '.png') });
}
async function toastText(pattern, p = page) {
  const t = p.locator('.toast', { hasText: pattern }).first();
  await t.waitFor({ timeout: 20000 });
  return t.textContent();
}
async function engineJson(route, init) {
  const res = await fetch(engine.url + route.replace(/^\//, ''), init);
  return { status: res.status, body: await res.json() };
}
const readData = (name) => fs.readFileSync(path.join(engine.appDir, 'data', name), 'utf8');
async function noAxeViolations(where, p = page) {
  const found = await axeViolations(p);
  assert.deepEqual(found, [], `${where}: axe found\n${found.join('\n')}`);
}
// A page that was never shown the staff list (the engine keeps it from
// whoever is not signed in) asks for a username instead.
const USERNAMES = { 'Admin / Owner': 'admin', 'Jane Cashier': 'jane' };
async function chooseUser(name, p = page) {
  if (await p.isHidden('#signin-user')) {
    await p.fill('#signin-name', USERNAMES[name]);
    return;
  }
  const value = await p.$eval('#signin-user', (s, n) => [...s.options].find((o) => o.text.startsWith(n)).value, name);
  await p.selectOption('#signin-user', value);
}
async function signIn(name, pin, p = page) {
  await p.waitForSelector('#dlg-signin[open]');
  await chooseUser(name, p);
  await p.fill('#signin-pin', pin);
  await p.click('#signin-ok');
  await p.waitForSelector('#dlg-signin[open]', { state: 'hidden' });
}

describe('Zavora Radio business screens', () => {
  before(async () => {
    engine = await startEngine(APP_DIR);
    browser = await launchBrowser();
    context = await browser.newContext({ ...DESKTOP, acceptDownloads: true });
    page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await openApp();
  });

  after(async () => {
    if (browser) await browser.close();
    if (engine) await engine.stop();
  });

  test('backups: password, run now with its outcome, listed, downloaded, restored from the list and from a file', async () => {
    await tab('backups');
    await page.waitForSelector('#bk-status dl');
    assert.match(await page.textContent('#bk-status'), /Never run/);
    // Without a password the run asks for one and sends nothing.
    await page.click('#bk-run');
    assert.match(await page.textContent('#bk-run-pass-err'), /at least 4 characters/);

    await page.fill('#bk-pass1', 'river-stone');
    await page.fill('#bk-pass2', 'river-stone');
    await page.click('#bk-pass-save');
    await toastText('Backup password saved');
    await page.waitForFunction(() => /Backup password\s*Set/.test(document.querySelector('#bk-status')?.textContent));
    assert.ok(!readData('zavora_backup_config.json').includes('river-stone'), 'the password is stored protected');

    await page.click('#bk-run');
    const outcome = page.locator('#bk-run-out .outcome.ok');
    await outcome.waitFor({ timeout: 30000 });
    assert.match(await outcome.textContent(), /Backup saved safely on this device \(zavora-radio_\d{8}_\d{6}\.zvrbkp\)/);
    const row = page.locator('#bk-list .item').first();
    await row.waitFor();
    const fileName = await row.getAttribute('data-file');
    assert.match(fileName, /^zavora-radio_\d{8}_\d{6}\.zvrbkp$/);
    assert.match(await row.textContent(), /On This Device/);
    await shot('desktop-business-backups');

    const [download] = await Promise.all([page.waitForEvent('download'), row.getByRole('button', { name: `Download ${fileName}` }).click()]);
    assert.equal(download.suggestedFilename(), fileName);
    const saved = await download.path();
    assert.match(fs.readFileSync(saved, 'utf8'), /^ZVRBKP1\|/);

    // A change after the backup is undone by restoring it.
    await engineJson('/api/settings', { method: 'POST', body: JSON.stringify({ defaultCountry: 'UG' }) });
    await row.getByRole('button', { name: `Restore ${fileName}` }).click();
    await page.waitForSelector('#dlg-restore[open]');
    assert.match(await page.textContent('#dlg-restore'), /Records are put back as they were/);
    await page.fill('#bk-restore-pass', 'wrong-password');
    await page.click('#bk-restore-go');
    await page.waitForFunction(() => document.querySelector('#bk-restore-err')?.textContent.length > 0);
    assert.match(await page.textContent('#bk-restore-err'), /password/i);
    await page.fill('#bk-restore-pass', '');  // the saved password
    await page.click('#bk-restore-go');
    await toastText(/put back from/);
    assert.equal((await engineJson('/api/state')).body.settings.defaultCountry, 'KE');

    // The downloaded archive, uploaded again.
    await engineJson('/api/settings', { method: 'POST', body: JSON.stringify({ defaultCountry: 'TZ' }) });
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
    await page.setInputFiles('#bk-file', saved);
    await page.waitForSelector('#dlg-restore[open]');
    await page.fill('#bk-restore-pass', 'river-stone');
    await page.click('#bk-restore-go');
    await toastText(/put back from/);
    assert.equal((await engineJson('/api/state')).body.settings.defaultCountry, 'KE');

    // Schedule and retention.
    await page.check('#bk-enabled');
    await page.selectOption('#bk-interval', 'weekly');
    await page.fill('#bk-keep', '1000');
    await page.click('#bk-settings-save');
    await toastText('Backup schedule saved.');
    assert.equal(await page.inputValue('#bk-keep'), '365');
    const status = (await engineJson('/api/zavora/backup/status')).body.config;
    assert.equal(status.interval, 'weekly');
    assert.equal(status.enabled, true);
    assert.match(await page.textContent('#bk-status'), /Next automatic backup\s*\d{4}-\d\d-\d\d/);
  });

  test('notifications: the backup notices arrive unread and are read once opened', async () => {
    await page.evaluate(() => import('/js/suite-ui.js').then((m) => m.loadInfo()));
    await page.waitForFunction(() => /\d/.test(document.querySelector('#count-business')?.textContent));
    await page.click('#biz-bell');
    await page.waitForSelector('#dlg-notes[open]');
    const first = page.locator('#notes-list .note').first();
    assert.match(await first.textContent(), /Backup Restored/);
    assert.equal(await first.getAttribute('class'), 'note unread');
    await shot('desktop-business-notifications');
    await noAxeViolations('notifications');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#dlg-notes', { state: 'detached' });
    assert.equal(await page.textContent('#count-business'), '');
  });

  test('integrations: secrets come back masked after a reload, and an unchanged mask keeps them', async () => {
    await tab('integrations');
    await page.fill('#int-paystack-public', 'pk_live_public_1');
    await page.fill('#int-paystack-secret', 'sk_live_abcdefghijkl1234');
    await page.selectOption('#int-email-provider', 'mailgun');
    await page.click('#int-save');
    // Mailgun needs its own fields: the save says which.
    assert.match(await page.textContent('#int-email-apiKey-err'), /fill in api key of the e-mail provider/i);
    await page.fill('#int-email-apiKey', 'key-0123456789abcdef');
    await page.fill('#int-email-fromEmail', 'shop@example.com');
    await page.fill('#int-email-domain', 'mg.example.com');
    await page.click('#int-save');
    await toastText('Saved Paystack, MSpace Bulk SMS & Hardware preferences.');

    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await tab('integrations');
    await page.waitForSelector('#int-form');
    assert.equal(await page.inputValue('#int-paystack-secret'), '********1234');
    assert.equal(await page.inputValue('#int-email-apiKey'), '********cdef');
    assert.equal(await page.inputValue('#int-email-domain'), 'mg.example.com');
    const info = JSON.stringify((await engineJson('/api/zavora/info')).body);
    assert.ok(!info.includes('sk_live_abcdefghijkl1234') && !info.includes('key-0123456789abcdef'), 'no secret in the answer');
    await shot('desktop-business-integrations');

    // Saving again with the masks unchanged keeps both secrets.
    await page.fill('#int-mspace-sender', 'ZAVORA');
    await page.click('#int-save');
    await toastText('Saved Paystack');
    const stored = JSON.parse(readData('zavora_integrations.json'));
    assert.equal(stored.paystackSecretKey, 'sk_live_abcdefghijkl1234');
    assert.equal(stored.emailProviderConfig.apiKey, 'key-0123456789abcdef');
    assert.equal(stored.mspaceSenderId, 'ZAVORA');
  });

  test('about: version and a QR code that reads back as the phone address', async () => {
    await tab('about');
    const url = await page.textContent('#about-url');
    assert.match(url, /^http:\/\/[\d.]+:\d+\/$/);
    const pixels = await page.evaluate(async () => {
      const svg = document.querySelector('svg.qr');
      const img = new Image();
      img.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(new XMLSerializer().serializeToString(svg));
      await img.decode();
      const c = document.createElement('canvas');
      c.width = c.height = 300;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0, 300, 300);
      return Array.from(g.getImageData(0, 0, 300, 300).data);
    });
    const code = jsQR(Uint8ClampedArray.from(pixels), 300, 300);
    assert.ok(code, 'the QR code is readable');
    assert.equal(code.data, url);
    assert.match(await page.textContent('#biz-panel'), /Version 1\.2\.0/);
    await shot('desktop-business-about');
  });

  test('staff access: turned on with the owner PIN, a cashier sees less and is refused a write', async () => {
    await tab('staff');
    await page.click('#staff-on');
    await page.fill('#owner-name', 'Admin / Owner');
    await page.fill('#pin-1', '12');
    await page.fill('#pin-2', '12');
    await page.click('#staff-on-go');
    assert.equal(await page.textContent('#on-err'), 'A PIN is 4 to 8 digits.');
    await page.fill('#pin-1', OWNER_PIN);
    await page.fill('#pin-2', OWNER_PIN);
    await page.click('#staff-on-go');
    await toastText('Staff access is on.');
    assert.match(await page.textContent('#staff-chip'), /Admin \/ Owner/);

    await page.click('#user-add');
    await page.fill('#user-name', 'Jane Cashier');
    await page.fill('#user-username', 'jane');
    await page.selectOption('#user-role', 'cashier');
    await page.fill('#pin-1', CASHIER_PIN);
    await page.fill('#pin-2', CASHIER_PIN);
    await page.click('#user-save');
    await page.locator('#staff-users .item', { hasText: 'Jane Cashier' }).waitFor();
    assert.match(await page.textContent('#staff-audit'), /Added staff member Jane Cashier/);
    await shot('desktop-business-staff');
    const doc = JSON.parse(readData('zavora_rbac.json'));
    const jane = doc.users.find((u) => u.username === 'jane');
    assert.match(jane.pinHash, /^[0-9A-F]{64}$/);
    assert.equal(jane.pin, undefined);

    // Lock, then sign in as the cashier; a wrong PIN is refused first.
    await page.locator('#staff-chip').getByRole('button', { name: 'Lock' }).click();
    await page.waitForSelector('#dlg-signin.locked[open]');
    await shot('desktop-lock');
    await noAxeViolations('lock screen');
    await page.keyboard.press('Escape');
    assert.ok(await page.isVisible('#dlg-signin[open]'), 'the lock screen stays until somebody signs in');
    await chooseUser('Jane Cashier');
    await page.fill('#signin-pin', '0000');
    await page.click('#signin-ok');
    await page.waitForFunction(() => document.querySelector('#signin-err')?.textContent === 'Incorrect PIN. Please try again.');
    await signIn('Jane Cashier', CASHIER_PIN);

    // Personal settings are everyone's; the shop's stay with who manages settings.
    assert.ok(await page.isVisible('#nav button[data-view="settings"]'), 'a cashier keeps personal settings');
    await go('radio');
    assert.ok(await page.isVisible('#lp-list'), 'listening presets are personal');
    await go('business');
    for (const hidden of ['staff', 'integrations', 'backups']) assert.equal(await page.locator(`#biz-tabs [data-tab="${hidden}"]`).count(), 0, hidden);
    await page.evaluate(() => { location.hash = '#settings'; });
    await page.waitForSelector('#view-settings.active');
    assert.ok(await page.isHidden('#catalogue-panel'), 'the catalogue is a shop-wide setting');
    // The engine refuses what the page hides: the request carries the cashier's token.
    const refused = await page.evaluate(() => import('/js/api.js').then((m) => m.api('/api/settings', { method: 'POST', body: { lanAccess: true } })).then(() => 'saved', (e) => e.message));
    assert.equal(refused, 'This action is restricted by your administrator.');
    const written = await page.evaluate(() => import('/js/api.js').then((m) => m.api('/api/state/put', { method: 'POST', body: { section: 'favorites', data: [] }, mode: 'lean' })).then(() => 'saved', (e) => e.message));
    assert.equal(written, 'saved', 'a cashier may create and edit');
    await shot('desktop-cashier-radio');
    await go('business');
    await shot('desktop-cashier-business');
  });

  test('a sign-in asked for by the engine keeps what was typed and finishes the action', async () => {
    await go('business');
    await page.locator('#staff-chip').getByRole('button', { name: 'Lock' }).click();
    await signIn('Admin / Owner', OWNER_PIN);
    await tab('backups');
    await page.fill('#bk-pass1', 'new-river-stone');
    await page.fill('#bk-pass2', 'new-river-stone');
    // The session ends behind the page's back (as after an engine restart).
    const token = await page.evaluate(() => sessionStorage.getItem('zavora.staffToken'));
    await engineJson('/api/zavora/rbac/logout', { method: 'POST', body: JSON.stringify({ token }) });
    await page.click('#bk-pass-save');
    await page.waitForSelector('#dlg-signin[open]');
    assert.match(await page.textContent('#signin-text'), /Please sign in with your staff account/);
    assert.equal(await page.inputValue('#bk-pass1'), 'new-river-stone');
    await signIn('Admin / Owner', OWNER_PIN);
    await toastText('Backup password saved');
  });

  test('axe finds no serious or critical violation on any screen, in either theme', async () => {
    await tab('staff');
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      for (const view of LISTENER_VIEWS) {
        await go(view);
        if (view === 'radio') await page.waitForSelector('#results .station');
        await page.waitForTimeout(250);  // the view's fade-in
        await noAxeViolations(`${view} (${theme})`);
      }
      for (const id of ['backups', 'integrations', 'staff', 'about']) {
        await tab(id);
        await page.waitForTimeout(400);
        await noAxeViolations(`business/${id} (${theme})`);
      }
    }
    await page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
  });

  test('phone: every business screen fits 390 and 360 px', async () => {
    const phone = await browser.newContext(PHONE);
    const p = await phone.newPage();
    p.on('pageerror', (e) => pageErrors.push(e.message));
    await p.goto(engine.url);
    await p.waitForSelector('body[data-ready="true"]');
    await go('business', p);
    await p.click('#staff-chip button');
    await signIn('Admin / Owner', OWNER_PIN, p);
    for (const width of [360, 390]) {
      await p.setViewportSize({ width, height: 844 });
      for (const id of ['backups', 'integrations', 'staff', 'about']) {
        await tab(id, p);
        await p.waitForTimeout(300);
        const overflow = await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${id} at ${width} px scrolls sideways by ${overflow} px`);
        if (width === 390) await shot('phone-business-' + id, p);
      }
    }
    await noAxeViolations('phone business/about', p);
    await phone.close();
  });

  test('no script error happened', () => {
    assert.deepEqual(pageErrors, []);
  });
});

// Hardware, team sync, updates and support, against an engine of their own
// whose printers and maker's service are fakes (lib/suite-fakes.mjs).
describe('Zavora Radio hardware, team sync, updates and support screens', () => {
  const TABS = ['hardware', 'sync', 'updates', 'support'];
  let eng, cups, vendor, br, pg, root;
  const errors = [];
  const state = async () => (await fetch(eng.url + 'api/state')).json();
  const post = (route, body) => fetch(eng.url + route.replace(/^\//, ''), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());
  const infoNow = async () => (await fetch(eng.url + 'api/zavora/info')).json();

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'zavora-suite-fakes-'));
    cups = fakeCups(root);
    vendor = await fakeVendor(root);
    eng = await startEngine(APP_DIR, { env: {
      PATH: `${cups.dir}:${process.env.PATH}`, ZAVORA_API_BASE: vendor.base, ZAVORA_UPDATE_KEY_FILE: vendor.keyFile, ZAVORA_SERIAL_PORTS: '',
    } });
    br = await launchBrowser();
    const ctx = await br.newContext({ ...DESKTOP, acceptDownloads: true });
    pg = await ctx.newPage();
    pg.on('pageerror', (e) => errors.push(e.stack || e.message));
    await pg.goto(eng.url);
    await pg.waitForSelector('body[data-ready="true"]');
  });

  after(async () => {
    if (br) await br.close();
    if (eng) await eng.stop();
    if (vendor) await vendor.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  test('hardware: the scan lists the printers with their status; test page, cash drawer and default printer', async () => {
    await tab('hardware', pg);
    const rows = pg.locator('#hw-printers .item');
    await rows.first().waitFor({ timeout: 20000 });
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.printer)), ['Receipt', 'Office', 'Paused']);
    assert.match(await rows.nth(0).textContent(), /Ready.*System default/);
    assert.match(await rows.nth(2).textContent(), /Offline/);
    assert.match(await pg.textContent('#hw-when'), /Last looked \d{4}-\d\d-\d\d/);
    assert.match(await pg.textContent('#hw-default-now'), /go to Receipt \(system default\)/);

    await pg.click('#hw-test');
    await pg.waitForSelector('#hw-out .outcome.ok');
    assert.equal(await pg.textContent('#hw-out b'), 'Sent print job cleanly to System Default Printer.');
    assert.match(cups.jobs()[0].bytes.toString(), /Hardware printer communication verified!/);

    // A paused printer is refused with the engine's sentence.
    await pg.getByRole('button', { name: 'Print a test page on Paused' }).click();
    await pg.waitForSelector('#hw-out .outcome.error');
    assert.match(await pg.textContent('#hw-out'), /Printer 'Paused' is paused or not accepting jobs/);

    await pg.selectOption('#hw-default', 'Office');
    await pg.click('#hw-default-save');
    await pg.waitForFunction(() => /go to Office\./.test(document.querySelector('#hw-default-now')?.textContent));
    assert.equal((await infoNow()).integrations.defaultPrinter, 'Office');
    assert.match(await pg.locator('#hw-printers .item[data-printer="Office"]').textContent(), /Used by Zavora Radio/);

    await pg.click('#hw-drawer');
    await pg.waitForSelector('#hw-out .outcome.ok');
    const drawer = cups.jobs().at(-1);
    assert.deepEqual(drawer.args.slice(0, 4), ['-d', 'Office', '-o', 'raw']);
    assert.deepEqual([...drawer.bytes], [0x1b, 0x70, 0x00, 0x19, 0xfa, 0x00]);
    await shot('desktop-business-hardware', pg);
  });

  test('team sync: codes checked, sync now merges the queued actions, export and import through files', async () => {
    await tab('sync', pg);
    await pg.waitForSelector('#sync-form');
    assert.equal(await pg.textContent('#sync-last'), 'Not synced yet');
    await pg.fill('#sync-room', ' shop-one ');
    await pg.fill('#sync-pass', 'abc');
    await pg.click('#sync-now');
    assert.equal(await pg.textContent('#sync-pass-err'), 'The team sync password has at least 4 characters.');
    assert.equal(vendor.seen.filter((s) => s.path.endsWith('/cloud-sync/push')).length, 0);

    vendor.queued = [{ method: 'POST', path: '/api/settings', body: { defaultCountry: 'UG' } }];
    await pg.fill('#sync-pass', 'river-77');
    await pg.click('#sync-now');
    await pg.waitForSelector('#sync-out .outcome.ok', { timeout: 20000 });
    assert.match(await pg.textContent('#sync-out'), /Cloud Sync completed \(1 mobile action\(s\) merged\)\.Room SHOP-ONE/);
    const push = JSON.parse(vendor.seen.find((s) => s.path.endsWith('/cloud-sync/push')).body);
    assert.equal(push.room_code, 'SHOP-ONE');
    assert.equal(push.passkey, 'river-77');
    assert.equal((await state()).settings.defaultCountry, 'UG');
    assert.match(await pg.textContent('#sync-last'), /^Last synced \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    assert.equal(await pg.inputValue('#sync-room'), 'SHOP-ONE');
    assert.equal(await pg.getAttribute('#sync-pass', 'placeholder'), 'Saved');
    assert.match(await pg.textContent('#sync-pass-hint'), /Leave it empty to keep it/);
    await shot('desktop-business-sync', pg);

    const [download] = await Promise.all([pg.waitForEvent('download'), pg.click('#sync-export')]);
    assert.match(download.suggestedFilename(), /^zavora-radio-export_\d{8}_\d{6}\.json$/);
    const saved = await download.path();
    const exported = JSON.parse(fs.readFileSync(saved, 'utf8'));
    assert.equal(exported.appSlug, 'zavora-radio');
    assert.equal(exported.state.settings.defaultCountry, 'UG');

    // A change after the export is undone by importing it, once confirmed.
    await post('/api/settings', { defaultCountry: 'TZ' });
    await pg.setInputFiles('#sync-file', saved);
    await pg.waitForSelector('#dlg-confirm[open]');
    assert.match(await pg.textContent('#dlg-confirm-text'), /replaced by everything exported on \d{4}/);
    await pg.click('#dlg-confirm-ok');
    await pg.locator('#sync-file-out .outcome.ok', { hasText: 'Imported' }).waitFor({ timeout: 20000 });
    assert.equal((await state()).settings.defaultCountry, 'UG');

    await pg.setInputFiles('#sync-file', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not json') });
    await pg.waitForSelector('#sync-file-out .outcome.error');
    assert.equal(await pg.textContent('#sync-file-out b'), 'notes.txt is not a JSON file.');
  });

  test('updates: a check finds a signed update, shows its notes and offers the restart', async () => {
    await tab('updates', pg);
    await pg.waitForSelector('#upd-state dl');
    assert.match(await pg.textContent('#upd-state'), /Version 1\.2\.0/);
    assert.ok(await pg.isHidden('#upd-install-box'), 'no install without a staged update');
    vendor.offer('1.3.0', 'Faster station search.\nA sleep timer.');
    await pg.click('#upd-check');
    await pg.waitForSelector('#upd-install-box:not([hidden])', { timeout: 30000 });
    assert.match(await pg.textContent('#upd-state'), /Ready to install.*1\.3\.0/);
    assert.equal(await pg.textContent('#upd-notes .release-notes'), 'Faster station search.\nA sleep timer.');
    await pg.waitForSelector('#upd-out .work', { state: 'detached' });
    await shot('desktop-business-updates', pg);
    // Installing asks first; cancelled, the engine goes on.
    await pg.click('#upd-install');
    await pg.waitForSelector('#dlg-confirm[open]');
    assert.match(await pg.textContent('#dlg-confirm-title'), /Install version 1\.3\.0 now\?/);
    await pg.click('#dlg-confirm button[value="cancel"]');
    assert.equal((await infoNow()).update.readyToRestart, true);
  });

  test('support: a ticket sent with its reference, a provider request kept until the help desk answers', async () => {
    await tab('support', pg);
    await pg.waitForSelector('#sup-form');
    assert.match(await pg.textContent('#sup-list'), /No tickets yet/);
    await pg.fill('#sup-name', 'Amina Otieno');
    await pg.fill('#sup-message', 'The receipt printer cuts too early.');
    await pg.click('#sup-send');
    assert.equal(await pg.textContent('#sup-email-err'), 'Enter an e-mail address or a WhatsApp phone for the answer.');
    await pg.fill('#sup-phone', '+254700000001');
    await pg.click('#sup-send');
    await pg.waitForSelector('#sup-out .outcome.ok');
    assert.match(await pg.textContent('#sup-out'), /Sent\. Your reference is TCK-2041\./);
    assert.equal(await pg.inputValue('#sup-message'), '');

    vendor.ticketsAccepted = false;
    await pg.fill('#prov-name', 'Africa SMS Hub');
    await pg.fill('#prov-contact', 'owner@shop.example');
    await pg.click('#prov-send');
    await pg.waitForSelector('#prov-out .outcome.warn');
    assert.match(await pg.textContent('#prov-out'), /Saved as TCK-LOCAL-\d{6}\./);
    const rows = pg.locator('#sup-list .item');
    await pg.waitForFunction(() => document.querySelectorAll('#sup-list .item').length === 2);
    assert.equal(await rows.count(), 2);
    assert.match(await rows.nth(0).textContent(), /\[PROVIDER REQUEST\] SMS: Africa SMS Hub.*Waiting to send/);
    assert.match(await rows.nth(1).textContent(), /TCK-2041.*Sent/);
    await shot('desktop-business-support', pg);
  });

  test('settings: the switch for phones on the network says what it does', async () => {
    await go('settings', pg);
    assert.ok(await pg.isChecked('#set-lan'));
    assert.match(await pg.textContent('#set-lan-note'), /phone .* same Wi-Fi .* next time Zavora Radio starts/);
    await pg.click('label[for="set-lan"]');
    await pg.waitForFunction(() => !document.querySelector('#set-lan').checked);
    for (let i = 0; i < 50 && (await state()).settings.lanAccess !== false; i++) await pg.waitForTimeout(100);
    assert.equal((await state()).settings.lanAccess, false);
    await shot('desktop-settings-network', pg);
  });

  test('axe and the phone: no serious violation in either theme; 360 and 390 px wide without sideways scrolling', async () => {
    for (const theme of ['light', 'dark']) {
      await pg.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      for (const id of TABS) {
        await tab(id, pg);
        await pg.waitForTimeout(400);
        await noAxeViolations(`business/${id} (${theme})`, pg);
      }
      await go('settings', pg);
      await pg.waitForTimeout(300);
      await noAxeViolations(`settings (${theme})`, pg);
    }
    await pg.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
    const phone = await br.newContext(PHONE);
    const p = await phone.newPage();
    p.on('pageerror', (e) => errors.push(e.message));
    await p.goto(eng.url);
    await p.waitForSelector('body[data-ready="true"]');
    for (const width of [360, 390]) {
      await p.setViewportSize({ width, height: 844 });
      for (const id of TABS) {
        await tab(id, p);
        await p.waitForTimeout(400);
        const overflow = await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${id} at ${width} px scrolls sideways by ${overflow} px`);
        if (width === 390) await shot('phone-business-' + id, p);
      }
    }
    await noAxeViolations('phone business/support', p);
    await phone.close();
  });

  test('staff access: a cashier may print but not choose the printer; wrong PINs lock the sign-in with a countdown and a security notice', async () => {
    const config = await (await fetch(eng.url + 'api/zavora/rbac/config')).json();
    const users = config.users.map((u) => (u.id === 'usr-admin' ? { ...u, pin: OWNER_PIN } : u));
    users.push({ id: '', name: 'Jane Cashier', username: 'jane', roleId: 'cashier', active: true, pin: CASHIER_PIN });
    const saved = await post('/api/zavora/rbac/save', { enabled: true, requireLoginOnStart: false, autoLockMinutes: 0, roles: config.roles, users, auditNote: 'test' });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await pg.reload();
    await pg.waitForSelector('body[data-ready="true"]');
    await go('business', pg);
    await pg.click('#staff-chip button');
    await signIn('Jane Cashier', CASHIER_PIN, pg);

    const offered = await pg.locator('#biz-tabs a').evaluateAll((as) => as.map((a) => a.dataset.tab));
    assert.ok(offered.includes('hardware'), offered.join());
    for (const hidden of ['sync', 'updates', 'support', 'backups']) assert.ok(!offered.includes(hidden), `${hidden} is not a cashier's`);
    await tab('hardware', pg);
    await pg.waitForSelector('#hw-printers .item');
    assert.ok(await pg.isVisible('#hw-test') && await pg.isVisible('#hw-drawer'), 'a cashier prints');
    assert.ok(await pg.isDisabled('#hw-default'), 'the printer choice is a setting');
    assert.ok(await pg.isHidden('#hw-default-save'));
    assert.match(await pg.textContent('#hw-default-who'), /a manager chooses it/);
    await shot('desktop-cashier-hardware', pg);

    // Five wrong PINs lock the owner's sign-in; the screen counts down.
    await pg.locator('#staff-chip').getByRole('button', { name: 'Lock' }).click();
    await pg.waitForSelector('#dlg-signin.locked[open]');
    await chooseUser('Admin / Owner', pg);
    for (let i = 0; i < 6; i++) {
      await pg.fill('#signin-pin', '0000');
      await pg.click('#signin-ok');
      await pg.waitForFunction(() => document.querySelector('#signin-err')?.textContent !== '');
      if (await pg.isDisabled('#signin-ok')) break;
      await pg.evaluate(() => { document.querySelector('#signin-err').textContent = ''; });
    }
    const first = await pg.textContent('#signin-err');
    assert.match(first, /^Too many incorrect PINs\. Try again in \d+ seconds?\.$/);
    assert.ok(await pg.isDisabled('#signin-ok'));
    await pg.waitForFunction((t) => document.querySelector('#signin-err')?.textContent !== t, first, { timeout: 3000 });
    await shot('desktop-lock-countdown', pg);
    await noAxeViolations('lock screen counting down', pg);

    // Another member may sign in meanwhile; the notice says what happened.
    await chooseUser('Jane Cashier', pg);
    assert.ok(await pg.isEnabled('#signin-ok'), 'only the locked member waits');
    await pg.fill('#signin-pin', CASHIER_PIN);
    await pg.click('#signin-ok');
    await pg.waitForSelector('#dlg-signin[open]', { state: 'hidden' });
    await pg.evaluate(() => import('/js/suite-ui.js').then((m) => m.loadInfo()));
    await pg.click('#biz-bell');
    await pg.waitForSelector('#dlg-notes[open]');
    const note = pg.locator('#notes-list .note[data-kind="security"]').first();
    assert.match(await note.textContent(), /locked.*Security|Security.*locked/s);
    await shot('desktop-notifications-security', pg);
    await noAxeViolations('notifications with a security notice', pg);
    await pg.keyboard.press('Escape');
  });

  test('no script error happened on these screens', () => {
    assert.deepEqual(errors, []);
  });
});

// Customers, messages and payments, against an engine of their own whose
// providers are the fakes of lib/providers.mjs.
describe('Zavora Radio customers, messages and payments', () => {
  let eng, fake, br, pg;
  const errors = [];
  const post = (route, body) => fetch(eng.url + route.replace(/^\//, ''), { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
  const customers = () => JSON.parse(fs.readFileSync(path.join(eng.appDir, 'data', 'zavora_customers.json'), 'utf8'));
  const row = (name) => pg.locator('#cu-list .item', { hasText: name });

  before(async () => {
    fake = await startProviders();
    eng = await startEngine(APP_DIR, { env: { ZAVORA_PROVIDER_BASE: fake.base } });
    await post('/api/zavora/integrations', {
      paystackSecretKey: 'sk_test_fake0123456789', paystackCurrency: 'KES', paypalClientId: 'pp-client', paypalClientSecret: 'pp-secret-0123456789', paypalMode: 'sandbox',
      mspaceUsername: 'zavora-shop', mspaceApiKey: 'ms-key-0123456789', mspaceSenderId: 'ZAVORA', mspaceEndpoint: fake.base + '/smsapi/v2/sendtext',
    });
    br = await launchBrowser();
    pg = await (await br.newContext(DESKTOP)).newPage();
    pg.on('pageerror', (e) => errors.push(e.message));
    await pg.goto(eng.url);
    await pg.waitForSelector('body[data-ready="true"]');
  });
  after(async () => {
    if (br) await br.close();
    if (eng) await eng.stop();
    if (fake) await fake.close();
  });

  test('customers: added, found, edited, and deleted only once confirmed', async () => {
    await tab('customers', pg);
    await pg.waitForSelector('#cu-list .empty');
    await pg.click('#cu-add');
    await pg.click('#cu-save');
    assert.equal(await pg.textContent('#cu-name-err'), 'Enter the customer\'s name.');
    for (const [name, phone, email] of [['Amina Otieno', '0712 345 678', 'amina@example.com'], ['Brian Mwangi', '0722 000 111', '']]) {
      if (!(await pg.isVisible('#dlg-customer[open]'))) await pg.click('#cu-add');
      await pg.fill('#cu-name', name);
      await pg.fill('#cu-phone', phone);
      await pg.fill('#cu-email', email);
      await pg.click('#cu-save');
      await row(name).waitFor();
    }
    assert.equal(await pg.textContent('#cu-count'), '2 customers');
    await pg.fill('#cu-q', '0722');
    await pg.waitForFunction(() => document.querySelectorAll('#cu-list .item').length === 1);
    assert.match(await pg.textContent('#cu-list'), /Brian Mwangi/);
    await row('Brian Mwangi').getByRole('button', { name: 'Edit Brian Mwangi' }).click();
    await pg.fill('#cu-notes', 'Pays on Fridays');
    await pg.click('#cu-save');
    await pg.waitForFunction(() => /Pays on Fridays/.test(document.querySelector('#cu-list')?.textContent));
    assert.equal(customers().find((c) => c.name === 'Brian Mwangi').notes, 'Pays on Fridays');
    await pg.fill('#cu-q', '');
    await pg.locator('#cu-list .item').nth(1).waitFor();
    await shot('desktop-business-customers', pg);

    // Delete asks first: cancelled, nothing goes; confirmed, the customer goes.
    await row('Brian Mwangi').getByRole('button', { name: 'Delete Brian Mwangi' }).click();
    await pg.waitForSelector('#dlg-confirm[open]');
    await pg.click('#dlg-confirm button[value="cancel"]');
    assert.equal(customers().length, 2);
    await row('Brian Mwangi').getByRole('button', { name: 'Delete Brian Mwangi' }).click();
    await pg.click('#dlg-confirm-ok');
    await row('Brian Mwangi').waitFor({ state: 'detached' });
    assert.deepEqual(customers().map((c) => c.name), ['Amina Otieno']);
  });

  test('messages: a test SMS reaches the fake provider, a customer is messaged from their row, both are logged', async () => {
    await tab('messages', pg);
    await pg.fill('#msg-test-to', '0700 111 222');
    await pg.click('#msg-test-send');
    await pg.waitForSelector('#msg-test-out .outcome.ok');
    assert.match(await pg.textContent('#msg-test-out'), /1\/1 recipient\(s\) confirmed/);
    const sms = fake.requests.filter((r) => r.path === '/smsapi/v2/sendtext');
    assert.equal(sms.length, 1);
    assert.equal(sms[0].headers.apikey, 'ms-key-0123456789');
    assert.equal(sms[0].body.recipient, '0700 111 222');
    assert.match(sms[0].body.message, /^Test message from Zavora Radio/);

    await tab('customers', pg);
    await row('Amina Otieno').getByRole('button', { name: 'Message Amina Otieno' }).click();
    await pg.waitForSelector('#biz-panel[data-tab="messages"]');
    await pg.waitForFunction(() => document.querySelectorAll('#msg-cu-list input:checked').length === 1);
    assert.equal(await pg.textContent('#msg-cu-count'), '1 chosen');
    await pg.fill('#msg-cu-text', 'Your order is ready for collection.');
    await pg.click('#msg-cu-send');
    await pg.waitForSelector('#msg-cu-out .outcome.ok');
    const last = fake.requests.filter((r) => r.path === '/smsapi/v2/sendtext').at(-1);
    assert.deepEqual([last.body.recipient, last.body.message], ['0712 345 678', 'Your order is ready for collection.']);
    await pg.waitForFunction(() => document.querySelectorAll('#msg-log .item').length === 2);
    assert.match(await pg.textContent('#msg-log .item'), /Sent \(111\)\s*MSpace Bulk SMS v2/);
    await shot('desktop-business-messages', pg);
  });

  test('payments: a customer charged from their row is watched until paid, the reference shown throughout', async () => {
    await tab('customers', pg);
    await row('Amina Otieno').getByRole('button', { name: 'Charge Amina Otieno' }).click();
    await pg.waitForSelector('#biz-panel[data-tab="payments"]');
    assert.equal(await pg.inputValue('#pay-phone'), '0712 345 678');
    await pg.fill('#pay-amount', '0');
    await pg.click('#pay-charge');
    assert.equal(await pg.textContent('#pay-err'), 'Enter an amount greater than zero.');
    await pg.fill('#pay-amount', '1500.50');
    await pg.click('#pay-charge');
    const card = pg.locator('#pay-list li.pay').first();
    await card.waitFor();
    const reference = await card.getAttribute('data-ref');
    assert.match(reference, /^MERCH_\d{14}_\d{3}$/);
    assert.equal(await card.getAttribute('data-state'), 'waiting');
    assert.equal(await card.locator('code.ref').textContent(), reference);
    const charge = fake.requests.find((r) => r.path === '/charge');
    assert.deepEqual([charge.body.amount, charge.body.mobile_money.phone, charge.body.email], [150050, '+254712345678', 'amina@example.com']);
    await pg.waitForSelector(`#pay-list li[data-ref="${reference}"][data-state="paid"]`, { timeout: 30000 });
    assert.match(await card.textContent(), /KES 1,500\.50\s*Paid/);
    assert.equal(await card.locator('code.ref').textContent(), reference);

    // A PayPal order: its approval link, then paid once approved and captured.
    await pg.fill('#pp-amount', '12.5');
    await pg.click('#pp-create');
    const order = pg.locator(`#pay-list li[data-ref="${PAYPAL_ORDER}"]`);
    await order.waitFor();
    assert.equal(await order.locator('a[target="_blank"]').getAttribute('href'), `https://www.paypal.example/checkoutnow?token=${PAYPAL_ORDER}`);
    assert.equal(fake.requests.find((r) => r.path === '/v2/checkout/orders').body.purchase_units[0].amount.value, '12.50');
    await shot('desktop-business-payments-waiting', pg);
    await pg.waitForSelector(`#pay-list li[data-ref="${PAYPAL_ORDER}"][data-state="paid"]`, { timeout: 30000 });
    await shot('desktop-business-payments', pg);
  });

  test('axe finds nothing serious on these screens in either theme, and they fit 360 and 390 px', async () => {
    for (const theme of ['light', 'dark']) {
      await pg.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      for (const id of ['customers', 'messages', 'payments']) {
        await tab(id, pg);
        await pg.waitForTimeout(300);
        await noAxeViolations(`business/${id} (${theme})`, pg);
      }
    }
    await pg.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
    const phone = await (await br.newContext(PHONE)).newPage();
    phone.on('pageerror', (e) => errors.push(e.message));
    // The payments made above, as this tab's session would show them.
    const payments = await pg.evaluate(() => sessionStorage.getItem('zavora.payments'));
    await phone.addInitScript((v) => { sessionStorage.setItem('zavora.payments', v); }, payments);
    await phone.goto(eng.url);
    await phone.waitForSelector('body[data-ready="true"]');
    for (const width of [360, 390]) {
      await phone.setViewportSize({ width, height: 844 });
      for (const id of ['customers', 'messages', 'payments']) {
        await tab(id, phone);
        await phone.waitForTimeout(300);
        const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${id} at ${width} px scrolls sideways by ${overflow} px`);
        if (width === 390) await shot('phone-business-' + id, phone);
      }
    }
    await noAxeViolations('phone business/payments', phone);
  });

  test('a cashier may add customers and charge them, but finds no delete, and the engine refuses one', async () => {
    const config = await fetch(eng.url + 'api/zavora/rbac/config').then((r) => r.json());
    const users = config.users.map((u) => (u.roleId === 'admin' ? { ...u, pin: OWNER_PIN } : u));
    users.push({ id: 'usr-cashier', name: 'Jane Cashier', username: 'jane', roleId: 'cashier', active: true, pin: CASHIER_PIN });
    const saved = await post('/api/zavora/rbac/save', { token: '', enabled: true, requireLoginOnStart: false, autoLockMinutes: 0, roles: config.roles, users });
    assert.equal(saved.enabled, true);
    await pg.reload();
    await pg.waitForSelector('body[data-ready="true"]');
    await pg.evaluate(() => { location.hash = '#business/customers'; });
    await pg.waitForSelector('#dlg-signin[open], #biz-panel button');
    if (!(await pg.isVisible('#dlg-signin[open]'))) await pg.click('#biz-panel button');
    await signIn('Jane Cashier', CASHIER_PIN, pg);
    await pg.waitForSelector('#biz-panel[data-tab="customers"] #cu-list .item');
    const amina = row('Amina Otieno');
    assert.ok(await pg.isVisible('#cu-add'));
    assert.ok(await amina.getByRole('button', { name: 'Charge Amina Otieno' }).isVisible());
    assert.equal(await amina.getByRole('button', { name: 'Delete Amina Otieno' }).isVisible(), false);
    const refused = await pg.evaluate((id) => import('/js/api.js').then((m) => m.api('/api/zavora/customers?id=' + id, { method: 'DELETE' })).then(() => 'deleted', (e) => e.message), customers()[0].id);
    assert.equal(refused, 'This action is restricted by your administrator.');
    assert.equal(customers().length, 1);
    await tab('payments', pg);
    await pg.waitForSelector('#pay-list');
    assert.ok(await pg.isVisible('#pay-charge'));
    assert.equal(await pg.locator('#pay-list li.pay').count(), 0, 'the payments watched before the cashier signed in are not hers');
    await shot('desktop-cashier-payments', pg);
  });

  test('no script error happened on these screens', () => {
    assert.deepEqual(errors, []);
  });
});
