// Browser tests of the business screens (backups, provider settings, staff
// access, about, notifications) and an accessibility check of every screen
// with axe-core, against the real engine in a temporary folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import jsQR from 'jsqr';

import { axeViolations } from './lib/axe.mjs';
import { DESKTOP, PHONE, launchBrowser } from './lib/browser.mjs';
import { startEngine } from './lib/engine.mjs';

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
async function chooseUser(name, p = page) {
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
    assert.match(await page.textContent('#bk-run-out'), /at least 4 characters/);

    await page.fill('#bk-pass1', 'river-stone');
    await page.fill('#bk-pass2', 'river-stone');
    await page.click('#bk-pass-save');
    await toastText('Backup password saved');
    await page.waitForFunction(() => /Backup password\s*Set/.test(document.querySelector('#bk-status').textContent));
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
    assert.match(await page.textContent('#dlg-restore'), /Everything is put back as it was/);
    await page.fill('#bk-restore-pass', 'wrong-password');
    await page.click('#bk-restore-go');
    await page.waitForFunction(() => document.querySelector('#bk-restore-err').textContent.length > 0);
    assert.match(await page.textContent('#bk-restore-err'), /password/i);
    await page.fill('#bk-restore-pass', '');  // the saved password
    await page.click('#bk-restore-go');
    await toastText(/restored safely/);
    assert.equal((await engineJson('/api/state')).body.settings.defaultCountry, 'KE');

    // The downloaded archive, uploaded again.
    await engineJson('/api/settings', { method: 'POST', body: JSON.stringify({ defaultCountry: 'TZ' }) });
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
    await page.setInputFiles('#bk-file', saved);
    await page.waitForSelector('#dlg-restore[open]');
    await page.fill('#bk-restore-pass', 'river-stone');
    await page.click('#bk-restore-go');
    await toastText(/restored safely/);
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
    await page.waitForFunction(() => /\d/.test(document.querySelector('#count-business').textContent));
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
    assert.match(await page.textContent('#int-err'), /fill in api key of the e-mail provider/i);
    await page.fill('#int-email-apiKey', 'key-0123456789abcdef');
    await page.fill('#int-email-fromEmail', 'shop@example.com');
    await page.fill('#int-email-domain', 'mg.example.com');
    await page.click('#int-save');
    await toastText('Saved Paystack, MSpace Bulk SMS & Hardware preferences.');

    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await tab('integrations');
    await page.waitForSelector('#int-form');
    assert.equal(await page.inputValue('#int-paystack-secret'), 'sk_li...1234');
    assert.equal(await page.inputValue('#int-email-apiKey'), 'key-0...cdef');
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
    await page.waitForFunction(() => document.querySelector('#signin-err').textContent === 'Incorrect PIN. Please try again.');
    await signIn('Jane Cashier', CASHIER_PIN);

    assert.ok(await page.isHidden('#nav button[data-view="settings"]'), 'settings are hidden from a cashier');
    assert.ok(await page.isHidden('#lp-list'), 'listening presets change settings');
    await go('business');
    for (const hidden of ['staff', 'integrations', 'backups']) assert.equal(await page.locator(`#biz-tabs [data-tab="${hidden}"]`).count(), 0, hidden);
    await page.evaluate(() => { location.hash = '#settings'; });
    await page.waitForFunction(() => location.hash !== '#settings');
    // The engine refuses what the page hides: the request carries the cashier's token.
    const refused = await page.evaluate(() => import('/js/api.js').then((m) => m.api('/api/settings', { method: 'POST', body: { theme: 'dark' } })).then(() => 'saved', (e) => e.message));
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
