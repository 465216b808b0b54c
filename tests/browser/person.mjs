// Browser tests of what a person meets when things go wrong or are not set
// up: a restore that can be undone and says what it holds, dead stations that
// stop at once with the reason and offer live ones, a search limited to one
// country that says so, the station check offline, hardware that is not
// there, messages without a provider, staff mode with nobody signed in and a
// cashier's own settings. Two real engines (one where names resolve, one
// where none does), the local fakes of the other tests, no internet; every
// changed screen is checked with axe in both themes and photographed at
// desktop and phone sizes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { axeViolations } from './lib/axe.mjs';
import { DESKTOP, PHONE, launchBrowser } from './lib/browser.mjs';
import { startEngine } from './lib/engine.mjs';
import { startMediaServer } from './lib/fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP_DIR = process.env.ZAVORA_APP_DIR || path.resolve(here, '../../build/app');
const SHOTS = process.env.ZAVORA_SCREENSHOT_DIR || path.resolve(APP_DIR, '..', 'browser-screenshots');

let media, engine, offlineEngine, browser, page, phone, fakes, silentPort;
const pageErrors = [];

// A print system without printers: lpstat lists nothing, lp refuses.
function noPrinters(root) {
  const dir = path.join(root, 'no-printers');
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, body] of [['lpstat', 'exit 0'], ['lp', 'echo "lp: No default destination." >&2; exit 1']]) {
    fs.writeFileSync(path.join(dir, name), `#!/bin/sh\n${body}\n`);
    fs.chmodSync(path.join(dir, name), 0o755);
  }
  return dir;
}
// A serial port with nothing attached: a pseudo-terminal nobody answers on.
function openSilentPort() {
  const child = spawn('python3', ['-c', 'import os,pty,sys,time\nm,s=pty.openpty()\nprint(os.ttyname(s),flush=True)\ntime.sleep(3600)'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve({ path: String(d).trim(), close: () => child.kill() }));
    child.once('error', reject);
  });
}

async function openApp(p, e = engine) {
  await p.goto(e.url);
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
// Axe in both themes and a photograph in each, at this page's size.
async function lookAt(name, p = page) {
  for (const theme of ['light', 'dark']) {
    await p.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
    const found = await axeViolations(p);
    assert.deepEqual(found, [], `${name} (${theme}): axe found\n${found.join('\n')}`);
    await shot(`${p === phone ? 'phone' : 'desktop'}-${name}-${theme}`, p);
  }
  await p.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
}
async function put(e, patch) {
  const res = await fetch(e.url + 'api/state/put', { method: 'POST', body: JSON.stringify({ patch }) });
  assert.equal(res.status, 200, await res.text());
}
async function engineJson(route, init, e = engine) {
  const res = await fetch(e.url + route.replace(/^\//, ''), init);
  return { status: res.status, body: await res.json() };
}
function card(name, p = page) {
  return p.locator('.view.active .station', { has: p.locator('.name .nm', { hasText: new RegExp(`^${name}$`) }) }).first();
}
async function search(text, cc, p = page) {
  await go('radio', p);
  await p.selectOption('#search-cc', cc);
  await p.fill('#search-q', text);
  await p.press('#search-q', 'Enter');
  await p.waitForFunction(() => document.querySelector('#results')?.getAttribute('aria-busy') === 'false');
}
async function toastText(pattern, p = page) {
  const t = p.locator('.toast', { hasText: pattern }).first();
  await t.waitFor({ timeout: 20000 });
  return t.textContent();
}
async function stateEventually(check, what, e = engine) {
  const until = Date.now() + 10000;
  for (;;) {
    const state = (await engineJson('/api/state', undefined, e)).body;
    if (check(state)) return state;
    if (Date.now() > until) assert.fail(`the engine never stored ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

// The catalogue: jazz in Kenya (one station gone), more jazz elsewhere.
function catalogue(base) {
  const st = (id, name, url, cc, country, tags) => ({ id, name, url, cc, country, tags, lang: 'English', quality: 128 });
  return [
    st('st_ke_901_gone_jazz', 'Gone Jazz', base + '/gone-jazz.mp3', 'KE', 'Kenya', 'jazz,smooth'),
    st('st_ke_902_jazz_one', 'Jazz One', base + '/live.mp3', 'KE', 'Kenya', 'jazz'),
    st('st_us_903_jazz_two', 'Jazz Two', base + '/cors/live.mp3', 'US', 'United States', 'jazz,smooth'),
    st('st_us_904_jazz_three', 'Jazz Three', base + '/live.mp3?three=1', 'US', 'United States', 'jazz'),
    st('st_us_905_jazz_silent', 'Jazz Silent', base + '/silent-jazz.mp3', 'US', 'United States', 'jazz'),
    st('st_ke_906_talk', 'Talk Kenya', base + '/live.mp3?talk=1', 'KE', 'Kenya', 'news'),
  ];
}

describe('What a person meets', () => {
  before(async () => {
    media = await startMediaServer();
    fakes = fs.mkdtempSync(path.join(os.tmpdir(), 'zavora-person-'));
    silentPort = await openSilentPort();
    engine = await startEngine(APP_DIR, { env: {
      PATH: `${noPrinters(fakes)}:${process.env.PATH}`,
      ZAVORA_SERIAL_PORTS: silentPort.path,
      ZAVORA_ONLINE_CHECK_HOSTS: 'localhost',
    } });
    offlineEngine = await startEngine(APP_DIR, { env: { ZAVORA_ONLINE_CHECK_HOSTS: 'nothing-resolves.invalid' } });
    await put(engine, { stations: catalogue(media.base) });
    browser = await launchBrowser();
    page = await (await browser.newContext({ ...DESKTOP, acceptDownloads: true })).newPage();
    phone = await (await browser.newContext(PHONE)).newPage();
    for (const p of [page, phone]) p.on('pageerror', (e) => pageErrors.push(e.message));
    await openApp(page);
  });

  after(async () => {
    if (browser) await browser.close();
    if (engine) await engine.stop();
    if (offlineEngine) await offlineEngine.stop();
    if (media) await media.close();
    if (silentPort) silentPort.close();
    if (fakes) fs.rmSync(fakes, { recursive: true, force: true });
  });

  test('a search limited to one country says so and offers every country', async () => {
    await search('jazz', 'KE');
    assert.equal(await page.locator('#results .station').count(), 2);
    const link = page.locator('#results-all');
    await link.waitFor();
    assert.equal(await link.textContent(), 'Only Kenya searched — search all countries (5)');
    await lookAt('radio-one-country');
    await link.click();
    await page.waitForFunction(() => document.querySelector('#search-cc')?.value === 'ALL'
      && document.querySelectorAll('#results .station').length === 5);
    assert.ok(await page.isHidden('#results-scope'), 'all countries searched: nothing to add');
    // A country that holds them all, or a bare country list, says nothing more.
    await search('news', 'KE');
    assert.ok(await page.isHidden('#results-scope'));
    await search('', 'KE');
    assert.ok(await page.isHidden('#results-scope'));
  });

  test('a dead station stops at once with its reason and offers two live ones like it', async () => {
    await search('gone jazz', 'ALL');
    const started = Date.now();
    await card('Gone Jazz').locator('.play-btn').click();
    await page.waitForFunction(() => document.querySelector('#player').dataset.status === 'error', null, { timeout: 15000 });
    assert.ok(Date.now() - started < 10000, 'no minute of retries');
    assert.equal(await page.textContent('#p-status > span:last-child'), 'That station answered with an error (HTTP 404).');
    const alts = page.locator('#p-alts');
    await alts.waitFor({ timeout: 20000 });
    // Two shared tags before one tag in the same country.
    assert.deepEqual(await alts.locator('button.btn > span:last-child').allTextContents(), ['Jazz Two', 'Jazz One']);
    await page.waitForTimeout(2500);
    assert.equal(media.hits('/gone-jazz.mp3'), 1, 'a 404 is not tried again');
    await lookAt('player-alternatives');
    await alts.getByRole('button', { name: 'Jazz One' }).click();
    await page.waitForFunction(() => document.querySelector('#player').dataset.status === 'playing', null, { timeout: 20000 });
    assert.equal(await page.locator('#p-alts').count(), 0);
    await page.click('#p-play');

    // A name that no longer resolves, on a computer where others do.
    await put(engine, { customStations: [{ id: 'custom_nowhere', name: 'Nowhere FM', url: 'http://nowhere-fm.invalid/live', cc: 'KE', country: 'Kenya' }] });
    await openApp(page);
    await go('custom');
    await card('Nowhere FM').locator('.play-btn').click();
    await page.waitForFunction(() => document.querySelector('#player').dataset.status === 'error', null, { timeout: 15000 });
    assert.equal(await page.textContent('#p-status > span:last-child'), "That station's server could not be found: the station may have closed or moved.");
  });

  test('offline: the player and the station check say so once, without retries or guesses', async () => {
    const p = await (await browser.newContext(DESKTOP)).newPage();
    p.on('pageerror', (e) => pageErrors.push(e.message));
    await put(offlineEngine, {
      customStations: [
        { id: 'custom_one', name: 'Coast FM', url: 'http://coast-fm.invalid/live', cc: 'KE', country: 'Kenya', tags: 'hits' },
        { id: 'custom_two', name: 'Lake FM', url: 'https://lake-fm.invalid/stream', cc: 'KE', country: 'Kenya', tags: 'hits' }],
      favorites: ['custom_one', 'custom_two'], presets: [],
    });
    await openApp(p, offlineEngine);
    await go('favorites', p);
    await card('Coast FM', p).locator('.play-btn').click();
    await p.waitForFunction(() => document.querySelector('#player').dataset.status === 'error', null, { timeout: 15000 });
    assert.equal(await p.textContent('#p-status > span:last-child'), 'You seem to be offline. Check the internet connection, then try again.');
    await p.waitForTimeout(1500);
    assert.equal(await p.locator('#p-alts').count(), 0, 'nothing is offered that cannot be reached either');

    await p.click('#fav-check');
    await p.waitForFunction(() => document.querySelector('#check-list')?.getAttribute('aria-busy') === 'false', null, { timeout: 30000 });
    assert.equal(await p.textContent('#check-summary'),
      'No internet connection: 2 stations were not checked. Connect to the internet, then check again.');
    assert.equal(await p.locator('.check-row[data-state="unchecked"]').count(), 2);
    assert.equal(await p.locator('.check-reason').count(), 0, 'no row repeats the same failure');
    await lookAt('check-offline', p);
    await p.context().close();
  });

  test('the station check online: counts match the rows, each reason in plain words', async () => {
    await put(engine, {
      customStations: [
        { id: 'custom_live', name: 'Live FM', url: media.base + '/live.mp3?check=1' },
        { id: 'custom_404', name: 'Moved Away FM', url: media.base + '/moved-away.mp3' },
        { id: 'custom_gone', name: 'Gone Host FM', url: 'http://gone-host.invalid/live' }],
      favorites: ['custom_live', 'custom_404', 'custom_gone'], presets: [],
    });
    await openApp(page);
    await go('favorites');
    await page.click('#fav-check');
    await page.waitForFunction(() => document.querySelector('#check-list')?.getAttribute('aria-busy') === 'false', null, { timeout: 30000 });
    assert.equal(await page.textContent('#check-summary'), '1 station live · 2 not answering.');
    assert.equal(await page.locator('.check-row').count(), 3);
    const reasons = await page.locator('.check-row[data-state="dead"] .check-reason').allTextContents();
    assert.ok(reasons.includes('The station is no longer at this address (HTTP 404).'), reasons.join(' | '));
    assert.ok(reasons.includes("The station's server name could not be found."), reasons.join(' | '));
    await lookAt('check-online');
    await page.keyboard.press('Escape');
  });

  test('restore: the dialog lists what the backup holds, keeps the rest, and Undo restore brings it back', async () => {
    await tab('backups');
    await page.fill('#bk-pass1', 'river-stone');
    await page.fill('#bk-pass2', 'river-stone');
    await page.click('#bk-pass-save');
    await toastText('Backup password saved');
    await page.click('#bk-run');
    await page.locator('#bk-run-out .outcome.ok').waitFor({ timeout: 30000 });
    // After the backup: a customer, and the business's name.
    assert.equal((await engineJson('/api/zavora/customers', { method: 'POST', body: JSON.stringify({ name: 'Amina Wanjiru', phone: '0712000111' }) })).status, 200);
    await put(engine, { favorites: ['st_us_903_jazz_two'] });

    await page.click('#bk-refresh');
    const row = page.locator('#bk-list .item').first();
    await row.locator('button', { hasText: 'Restore' }).click();
    await page.waitForSelector('#dlg-restore[open]');
    const holds = page.locator('#bk-restore-holds');
    await holds.locator('li').first().waitFor({ timeout: 20000 });
    const held = await holds.locator('li b').allTextContents();
    assert.ok(held.some((t) => t.startsWith('Stations, favorites')), held.join(' | '));
    assert.ok(!held.includes('Customers'), 'the customer came after the backup');
    assert.match(await holds.textContent(), /Records this backup does not hold are kept as they are now\./);
    assert.match(await page.textContent('#dlg-restore'), /kept first as a "Before restore" backup/);
    await lookAt('restore-dialog');
    await page.click('#bk-restore-go');
    assert.match(await toastText('put back'), /records the backup does not hold were kept/);
    assert.match(fs.readFileSync(path.join(engine.appDir, 'data', 'zavora_customers.json'), 'utf8'), /Amina Wanjiru/);
    await stateEventually((st) => !st.favorites.includes('st_us_903_jazz_two'), 'the favourites of the backup');

    // The way back is listed like the others, marked, and offered.
    const status = (await engineJson('/api/zavora/backup/status')).body;
    const undo = status.backups.find((b) => b.beforeRestore === true);
    assert.ok(undo && /^zavora-radio_before-restore_\d{8}_\d{6}\.zvrbkp$/.test(undo.fileName), JSON.stringify(status.backups));
    assert.equal(status.backups.filter((b) => b.beforeRestore === true).length, 1);
    await page.locator('#bk-undo:not([hidden])').waitFor();
    assert.match(await page.textContent('#bk-list'), /Before restore/);
    await lookAt('backups-undo');
    await page.click('#bk-undo-btn');
    await page.waitForSelector('#dlg-restore[open]');
    assert.equal(await page.textContent('#dlg-restore-title'), 'Undo the last restore?');
    await page.locator('#bk-restore-holds li').first().waitFor({ timeout: 20000 });
    assert.ok((await page.locator('#bk-restore-holds li b').allTextContents()).some((t) => t.startsWith('Stations, favorites')));
    await page.click('#bk-restore-go');
    await toastText('put back');
    // The favourite made after the backup is back.
    await stateEventually((st) => st.favorites.includes('st_us_903_jazz_two'), 'the favourites from before the restore');
  });

  test('hardware: a silent port is no modem, and printer actions say why they wait', async () => {
    await tab('hardware');
    await page.waitForFunction(() => /Printers \(0\)/.test(document.querySelector('#hw-found')?.textContent), null, { timeout: 30000 });
    assert.doesNotMatch(await page.textContent('#hw-found'), new RegExp(silentPort.path.replace(/[/]/g, '\\/')));
    for (const id of ['#hw-test', '#hw-drawer']) assert.ok(await page.isDisabled(id), id);
    assert.match(await page.textContent('#hw-no-printer'), /No printer was found on this computer/);
    assert.equal(await page.getAttribute('#hw-test', 'aria-describedby'), 'hw-no-printer');
    await lookAt('hardware-none');
  });

  test('messages: a channel not set up says so up front; field errors sit beside the field', async () => {
    await tab('messages');
    const note = page.locator('#msg-test-note');
    assert.match(await note.textContent(), /SMS is not set up yet: MSpace needs its API key in Integrations\./);
    assert.match(await page.textContent('#msg-cu-note'), /SMS is not set up yet/);
    await page.selectOption('#msg-test-channel', 'whatsapp');
    assert.doesNotMatch(await note.textContent(), /not set up/, 'a WhatsApp link needs nothing');
    await page.selectOption('#msg-test-channel', 'sms');
    await page.click('#msg-test-send');
    assert.equal(await page.textContent('#msg-test-to-err'), 'Enter the phone number to send to.');
    assert.equal(await page.getAttribute('#msg-test-to', 'aria-invalid'), 'true');
    assert.equal(await page.locator('#msg-test-out .outcome').count(), 0, 'no banner for a field error');
    await lookAt('messages-not-set-up');
    await note.getByRole('link', { name: 'Open Integrations' }).click();
    await page.waitForSelector('#biz-panel[data-tab="integrations"]');
  });

  test('phone size: the changed screens in both themes', async () => {
    await openApp(phone);
    await search('jazz', 'KE', phone);
    await phone.locator('#results-all').waitFor();
    await lookAt('radio-one-country', phone);
    await search('gone jazz', 'ALL', phone);
    await card('Gone Jazz', phone).locator('.play-btn').click();
    await phone.locator('#p-alts').waitFor({ timeout: 20000 });
    await lookAt('player-alternatives', phone);
    await phone.getByRole('button', { name: 'Close the stations offered' }).click();
    assert.equal(await phone.locator('#p-alts').count(), 0, 'put away');
    await tab('backups', phone);
    await phone.locator('#bk-undo:not([hidden])').waitFor();
    await lookAt('backups-undo', phone);
    await tab('messages', phone);
    await lookAt('messages-not-set-up', phone);
    await tab('hardware', phone);
    await phone.locator('#hw-no-printer:not([hidden])').waitFor({ timeout: 30000 });
    await lookAt('hardware-none', phone);
  });

  test('staff mode, nobody signed in: the controls stay and ask for a sign-in; a cashier keeps personal settings', async () => {
    const users = [
      { id: 'usr-admin', name: 'Owner', username: 'owner', roleId: 'admin', pin: '1234' },
      { id: 'cash', name: 'Jane Cashier', username: 'jane', roleId: 'cashier', pin: '2468' }];
    assert.equal((await engineJson('/api/zavora/rbac/save', { method: 'POST', body: JSON.stringify({ enabled: true, users }) })).status, 200);
    await openApp(page);
    await page.waitForFunction(() => document.body.dataset.signedOut === 'true');
    for (const [view, selector] of [['radio', '#theme-quick'], ['radio', '#lp-list'], ['radio', '#results .station .fav'],
      ['feeds', '#feed-form'], ['offline', '#download-form'], ['custom', '#custom-add']]) {
      await go(view);
      assert.ok(await page.locator(selector).first().isVisible(), `${selector} stays in view`);
    }
    assert.ok(await page.isVisible('#nav button[data-view="settings"]'));
    await go('radio');
    await card('Jazz One').locator('.fav').click();
    await page.waitForSelector('#dlg-signin[open]');
    assert.equal(await page.textContent('#signin-text'), 'Sign in to keep favorites.');
    await lookAt('signin-asked');
    // Nobody signed in is not shown the staff list: the username is typed.
    await page.fill('#signin-name', 'jane');
    await page.fill('#signin-pin', '2468');
    await page.click('#signin-ok');
    await page.waitForSelector('#dlg-signin[open]', { state: 'hidden' });
    await stateEventually((s) => s.favorites.includes('st_ke_902_jazz_one'), 'the favourite asked for before the sign-in');

    // The cashier's own settings: the screen opens, the theme is saved, the
    // shop's settings are not offered.
    await page.evaluate(() => { location.hash = '#settings'; });
    await page.waitForSelector('#view-settings.active');
    assert.ok(await page.isHidden('#catalogue-panel'));
    assert.ok(await page.isVisible('#settings-shop-note'));
    await page.locator('#view-settings input[name=theme][value=dark]').check({ force: true });
    await stateEventually((s) => s.settings.theme === 'dark', 'the cashier\'s theme');
    await page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
    await lookAt('settings-cashier');
    assert.deepEqual(pageErrors, []);
  });
});
