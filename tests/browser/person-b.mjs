// Browser tests of what a person meets on the listener's screens and a few
// business screens: the chooser of an empty preset slot, the keyboard (one
// Tab stop per station list, the skip link, space to play), the live state
// of the alarms and recordings, the phone layout; and, against an engine
// that serves this computer only and whose maker's service cannot be
// reached: About's phone access, Updates, payments whose providers are not
// set up, the customer form's field errors and the staff screen. Every
// screen is checked with axe-core in both themes and photographed at both
// sizes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { axeViolations } from './lib/axe.mjs';
import { DESKTOP, PHONE, launchBrowser } from './lib/browser.mjs';
import { startEngine } from './lib/engine.mjs';
import { startMediaServer } from './lib/fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP_DIR = process.env.ZAVORA_APP_DIR || path.resolve(here, '../../build/app');
const SHOTS = process.env.ZAVORA_SCREENSHOT_DIR || path.resolve(APP_DIR, '..', 'browser-screenshots');
const THEMES = ['light', 'dark'];

async function openApp(p, url) {
  await p.goto(url);
  await p.waitForSelector('body[data-ready="true"]');
}
async function go(p, route) {
  await p.evaluate((r) => { location.hash = '#' + r; }, route);
  await p.waitForSelector(`#view-${route.split('/')[0]}.active`);
  if (route.startsWith('business/')) await p.waitForSelector(`#biz-panel[data-tab="${route.split('/')[1]}"]`);
}
async function theme(p, name) {
  await p.evaluate((t) => { document.documentElement.dataset.theme = t; }, name);
}
async function shot(p, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await p.waitForTimeout(300);
  await p.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await p.screenshot({ path: path.join(SHOTS, name + '.png') });
}
async function noAxeViolations(p, where) {
  const found = await axeViolations(p);
  assert.deepEqual(found, [], `${where}: axe found\n${found.join('\n')}`);
}
// Each theme: axe finds nothing, and a screenshot named after the theme.
async function checkThemes(p, where, name) {
  for (const t of THEMES) {
    await theme(p, t);
    await p.waitForTimeout(150);
    await noAxeViolations(p, `${where} (${t})`);
    if (name) await shot(p, `${name}-${t}`);
  }
  await theme(p, 'light');
}
async function toastText(p, pattern) {
  const t = p.locator('.toast', { hasText: pattern }).first();
  await t.waitFor({ timeout: 15000 });
  return t.textContent();
}
async function json(base, route, body) {
  const init = body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  return (await fetch(base + route.replace(/^\//, ''), init)).json();
}
// A time of day as the page's locale writes it (the format its time fields show).
const localeClock = (p, hhmm) => p.evaluate((t) => {
  const [hh, mm] = t.split(':').map(Number);
  return new Date(2000, 0, 1, hh, mm).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}, hhmm);
const pad = (n) => String(n).padStart(2, '0');

describe('the listener\'s screens', () => {
  let engine, media, browser, page;
  const errors = [];

  before(async () => {
    media = await startMediaServer();
    engine = await startEngine(APP_DIR);
    await json(engine.url, '/api/state/put', { patch: {
      customStations: [
        { id: 'st_alarm_fm', name: 'Alarm FM', url: media.base + '/live.mp3', country: 'Kenya', cc: 'KE', tags: 'test' },
        { id: 'st_zebrafinch_fm', name: 'Zebrafinch FM', url: media.base + '/live.mp3?second', country: 'Kenya', cc: 'KE', tags: 'test' }],
      favorites: ['st_alarm_fm', 'st_zebrafinch_fm'],
    } });
    browser = await launchBrowser();
    page = await (await browser.newContext(DESKTOP)).newPage();
    page.on('pageerror', (e) => errors.push(e.stack || e.message));
    await openApp(page, engine.url);
  });
  after(async () => {
    if (browser) await browser.close();
    if (engine) await engine.stop();
    if (media) await media.close();
  });

  test('an empty preset slot opens a chooser with a search; only the station picked is saved', async () => {
    await go(page, 'radio');
    const empty = page.locator('#slots .slot[data-slot="11"]');
    assert.match(await empty.getAttribute('aria-label'), /^Preset 12: empty$/);
    // While a station plays, tapping the slot still asks first.
    await page.locator('#favorites-list .station').first().waitFor({ state: 'attached' });
    await page.evaluate(() => { location.hash = '#favorites'; });
    await page.locator('#favorites-list .station .play-btn').first().click();
    await page.waitForSelector('#player[data-status="playing"]', { timeout: 20000 });
    await go(page, 'radio');
    await empty.click();
    await page.waitForSelector('#dlg-slot[open]');
    assert.equal(await page.textContent('#dlg-slot-title'), 'Choose a station for preset 12');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'slot-q', 'the search box has the focus');
    await page.locator('#slot-results li').first().waitFor();
    assert.match(await page.textContent('#slot-results li:first-child'), /Alarm FM\s*Playing now/);
    await checkThemes(page, 'preset chooser', 'desktop-preset-chooser');
    // Cancelled: nothing saved.
    await page.keyboard.press('Escape');
    await page.waitForSelector('#dlg-slot', { state: 'detached' });
    assert.equal((await json(engine.url, '/api/state')).presets[11], null);

    await empty.click();
    await page.waitForSelector('#dlg-slot[open]');
    await page.fill('#slot-q', 'Zebrafinch');
    await page.locator('#slot-results li', { hasText: 'Zebrafinch FM' }).waitFor();
    await page.waitForFunction(() => !/Playing now/.test(document.querySelector('#slot-results').textContent));
    assert.match(await page.textContent('#slot-results li:first-child'), /^Zebrafinch FM/);
    await page.fill('#slot-q', 'no such station at all');
    await page.waitForFunction(() => /Nothing matches/.test(document.querySelector('#slot-meta')?.textContent));
    await page.fill('#slot-q', 'Zebrafinch');
    await page.locator('#slot-results').getByRole('button', { name: /^Zebrafinch FM/ }).click();
    await page.waitForSelector('#dlg-slot', { state: 'detached' });
    await toastText(page, 'Saved Zebrafinch FM to preset 12.');
    const until = Date.now() + 10000;
    while ((await json(engine.url, '/api/state')).presets[11] !== 'st_zebrafinch_fm') {
      assert.ok(Date.now() < until, 'the slot is saved');
      await new Promise((r) => setTimeout(r, 150));
    }
    assert.match(await empty.getAttribute('aria-label'), /^Preset 12: Zebrafinch FM$/);
    await page.click('#p-play');  // stop
    await page.waitForSelector('#player[data-status="idle"]');
  });

  test('keyboard: a station list is one Tab stop with arrow keys inside, a skip link to the player, space plays and stops', async () => {
    // The player offers a station (played once and stopped).
    await go(page, 'favorites');
    await page.locator('#favorites-list .station', { hasText: 'Alarm FM' }).locator('.play-btn').click();
    await page.waitForSelector('#player[data-status="playing"]', { timeout: 20000 });
    await page.click('#p-play');
    await page.waitForSelector('#player[data-status="idle"]');
    await go(page, 'radio');
    await page.fill('#search-q', 'FM');
    await page.press('#search-q', 'Enter');
    await page.waitForFunction(() => document.querySelector('#results')?.getAttribute('aria-busy') === 'false'
      && document.querySelectorAll('#results .station').length > 2);
    const stops = await page.evaluate(() => [...document.querySelectorAll('#results button, #results a[href], #results input')]
      .filter((el) => el.tabIndex >= 0).length);
    assert.equal(stops, 1, 'one Tab stop in the results');
    // Tab from the search form's last control lands in the list (after the
    // link to every country, when other countries hold more), the next Tab leaves it.
    await page.focus('#search-form button[type=submit]');
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement.id === 'results-all')) await page.keyboard.press('Tab');
    const first = await page.evaluate(() => document.activeElement.closest('#results .station')?.dataset.key);
    assert.ok(first, `the list takes the focus, not ${await page.evaluate(() => document.activeElement.outerHTML.slice(0, 200))}`);
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('play-btn')));
    await page.keyboard.press('ArrowDown');
    const second = await page.evaluate(() => document.activeElement.closest('#results .station')?.dataset.key);
    assert.ok(second && second !== first, 'ArrowDown moves to the next station');
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('play-btn')), 'to the same button');
    await page.keyboard.press('ArrowLeft');
    assert.match(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), /^More about /);
    await page.keyboard.press('Home');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.station')?.dataset.key), first);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => !!document.activeElement.closest('#results')), false, 'one Tab leaves the list');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.station')?.dataset.key), first, 'and comes back to where it was');

    // The skip links come first; the second one goes to the player.
    await page.focus('a.skip[href="#main"]');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Skip to player');
    await shot(page, 'desktop-skip-to-player');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'p-play');

    // Space outside a field plays and stops; inside the search box it types.
    await page.evaluate(() => { document.activeElement.blur(); });
    await page.keyboard.press(' ');
    await page.waitForSelector('#player[data-status="playing"]', { timeout: 20000 });
    await page.focus('#search-q');
    await page.keyboard.press(' ');
    assert.equal(await page.inputValue('#search-q'), 'FM ');
    assert.equal(await page.getAttribute('#player', 'data-status'), 'playing');
    await page.evaluate(() => { document.activeElement.blur(); });
    await page.keyboard.press(' ');
    await page.waitForSelector('#player[data-status="idle"]');
  });

  test('alarms: a ringing alarm says so, times in the locale\'s format, the sleep timer says it runs while nothing plays', async () => {
    await go(page, 'clock');
    await page.fill('#alarm-time', '17:23');
    await page.selectOption('#alarm-station', { label: 'Alarm FM' });
    await page.fill('#alarm-label', 'Tea');
    await page.click('#alarm-form [type=submit]');
    const row = page.locator('#alarm-list .item', { hasText: 'Tea · Alarm FM' });
    await row.waitFor();
    const shown = await localeClock(page, '17:23');
    assert.equal(await row.locator('.big-time').textContent(), shown);
    await toastText(page, `Alarm set for ${shown}.`);
    assert.doesNotMatch(await row.locator('.s').textContent(), /Ringing/);

    await row.locator('button', { hasText: 'Try' }).click();
    await page.waitForSelector('#alarm-ring:not([hidden])');
    await page.waitForFunction(() => /· Ringing ·/.test(document.querySelector('#alarm-list .item .s')?.textContent));
    assert.equal(await row.locator('.badge').textContent(), 'Ringing');
    await checkThemes(page, 'alarms with one ringing', 'desktop-alarm-ringing-row');
    await page.click('#alarm-stop');
    await page.waitForSelector('#alarm-ring[hidden]', { state: 'attached' });
    await page.waitForFunction(() => !/Ringing/.test(document.querySelector('#alarm-list .item').textContent));

    // Nothing plays: the sleep timer says it counts down all the same.
    await page.waitForSelector('#player[data-status="idle"]');
    await page.click('#sleep-choices .chip[data-minutes="15"]');
    await page.waitForFunction(() => /keeps counting down/.test(document.querySelector('#sleep-now')?.textContent));
    assert.match(await page.textContent('#sleep-now .sleep-idle'), /^Nothing is playing: the timer keeps counting down\.$/);
    await page.click('#sleep-cancel');
    await page.waitForFunction(() => document.querySelector('#sleep-left')?.textContent === '');
  });

  test('a scheduled recording in progress shows on its row and on the record button', async () => {
    await go(page, 'clock');
    const now = new Date();
    const start = `${pad(now.getHours())}:${pad(now.getMinutes())}`;
    const saved = await json(engine.url, '/api/recordings/schedule', {
      station: 'Alarm FM', url: media.base + '/live.mp3', ext: 'mp3', start, durationMins: 5, days: [0, 1, 2, 3, 4, 5, 6],
    });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    const badge = page.locator('#sched-list .item', { hasText: 'Alarm FM' }).locator('.badge');
    await badge.waitFor({ timeout: 20000 });
    assert.equal(await badge.textContent(), 'Recording now');
    assert.match(await page.textContent('#sched-meta'), /^Recording Alarm FM now$/);
    await page.waitForFunction(() => document.querySelector('#rec-info')?.textContent === 'Recording now', null, { timeout: 12000 });
    assert.equal(await page.getAttribute('#p-rec', 'aria-pressed'), 'true');
    assert.match(await page.getAttribute('#p-rec', 'aria-label'), /^Recording now: Alarm FM, by schedule until /);
    const row = page.locator('#sched-list .item', { hasText: 'Alarm FM' });
    assert.match(await row.locator('.s').textContent(), new RegExp(`^${(await localeClock(page, start)).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}–`));
    await page.locator('#sched-list').scrollIntoViewIfNeeded();
    await checkThemes(page, 'a scheduled recording in progress', 'desktop-recording-now');
  });

  test('phone: search and results come first (the presets folded between them), the Business tabs scroll to the open one', async () => {
    const phone = await browser.newContext(PHONE);
    const p = await phone.newPage();
    p.on('pageerror', (e) => errors.push(e.stack || e.message));
    await openApp(p, engine.url);
    await go(p, 'radio');
    await p.waitForSelector('#results .station');
    const top = (sel) => p.$eval(sel, (el) => el.getBoundingClientRect().top);
    assert.ok(await top('#search-form') < await top('#slots-panel'), 'the search comes first');
    assert.ok(await top('#slots-panel') < await top('#results'), 'the folded presets, then the results');
    assert.equal(await p.getAttribute('#slots-fold', 'aria-expanded'), 'false', 'a phone starts with the presets folded');
    assert.ok(await p.isHidden('#slots'));
    assert.match(await p.textContent('#slots-count'), /^\d+ saved$/);
    const visible = await p.evaluate(() => [...document.querySelectorAll('#results .station')]
      .filter((el) => el.getBoundingClientRect().bottom <= innerHeight - document.querySelector('#player').offsetHeight).length);
    assert.ok(visible >= 3, `${visible} stations in sight without scrolling`);
    await checkThemes(p, 'phone radio', 'phone-radio-results-first');

    // Shown, they stay shown after a reload; folded again, they stay folded.
    await p.click('#slots-fold');
    assert.equal(await p.getAttribute('#slots-fold', 'aria-expanded'), 'true');
    assert.ok(await p.isVisible('#slots'));
    await checkThemes(p, 'phone radio, presets shown', 'phone-radio-presets-shown');
    await openApp(p, engine.url);
    assert.ok(await p.isVisible('#slots'));
    // The chooser of an empty slot at this size.
    await p.locator('#slots .slot.empty-slot').first().click();
    await p.waitForSelector('#dlg-slot[open]');
    await p.locator('#slot-results li').first().waitFor();
    await p.evaluate(() => document.activeElement.blur());
    await checkThemes(p, 'phone preset chooser', 'phone-preset-chooser');
    await p.keyboard.press('Escape');
    await p.waitForSelector('#dlg-slot', { state: 'detached' });
    await p.click('#slots-fold');
    await openApp(p, engine.url);
    assert.ok(await p.isHidden('#slots'));

    // Alarms and the recording in progress at this size.
    await go(p, 'clock');
    await p.locator('#sched-list .badge').waitFor();
    await p.locator('#alarm-list').scrollIntoViewIfNeeded();
    await checkThemes(p, 'phone alarms', 'phone-alarms-live-state');

    // The tab strip scrolls sideways; the open tab is brought into it.
    await go(p, 'business/about');
    await p.waitForTimeout(200);
    const inStrip = await p.evaluate(() => {
      const bar = document.querySelector('#biz-tabs').getBoundingClientRect();
      const tab = document.querySelector('#biz-tabs [aria-selected="true"]').getBoundingClientRect();
      return tab.left >= bar.left - 1 && tab.right <= bar.right + 1;
    });
    assert.ok(inStrip, 'the open tab is in view');
    assert.ok(await p.$eval('#biz-tabs', (b) => b.scrollLeft > 0), 'the strip scrolled to it');
    await shot(p, 'phone-business-tabs-about');
    await go(p, 'business/customers');
    await p.waitForTimeout(200);
    assert.equal(await p.$eval('#biz-tabs', (b) => b.scrollLeft), 0, 'the first tab scrolls the strip back');
    await phone.close();
  });

  test('no script error happened', () => {
    assert.deepEqual(errors, []);
  });
});

function closedPort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

describe('business screens of an engine that serves this computer only and cannot reach Zavora Cloud', () => {
  let engine, browser, page, phone;
  const errors = [];

  before(async () => {
    const port = await closedPort();
    engine = await startEngine(APP_DIR, { env: { ZAVORA_LISTEN: 'loopback', ZAVORA_API_BASE: `http://127.0.0.1:${port}` } });
    browser = await launchBrowser();
    page = await (await browser.newContext(DESKTOP)).newPage();
    page.on('pageerror', (e) => errors.push(e.stack || e.message));
    phone = await (await browser.newContext(PHONE)).newPage();
    phone.on('pageerror', (e) => errors.push(e.stack || e.message));
    await openApp(page, engine.url);
    await openApp(phone, engine.url);
  });
  after(async () => {
    if (browser) await browser.close();
    if (engine) await engine.stop();
  });

  test('About says phone access is off and how to switch it on, with no address to copy', async () => {
    await go(page, 'business/about');
    const off = page.locator('#about-phone-off');
    await off.waitFor();
    assert.match(await off.textContent(), /Phone access is offZavora Radio serves this computer only\. “Open on a phone” is on in Settings: it takes effect the next time Zavora Radio starts/);
    assert.equal(await page.locator('#about-copy').count(), 0, 'no Copy of nothing');
    assert.equal(await page.locator('#about-url').count(), 0);
    assert.equal(await page.locator('svg.qr').count(), 0);
    await checkThemes(page, 'about, phone access off', 'desktop-about-phone-off');

    // With the setting off, the way to switch it on.
    await json(engine.url, '/api/settings', { lanAccess: false });
    await openApp(page, engine.url);
    await go(page, 'business/about');
    await off.waitFor();
    assert.match(await off.textContent(), /To open it on a phone, switch on “Open on a phone” in Settings, Network, and start Zavora Radio again\./);
    await page.click('#about-phone-settings');
    await page.waitForSelector('#view-settings.active');
    await go(phone, 'business/about');
    await phone.locator('#about-phone-off').waitFor();
    await checkThemes(phone, 'phone about, phone access off', 'phone-about-phone-off');
  });

  test('Updates: Zavora Cloud could not be reached, and the newest version is unknown', async () => {
    await go(page, 'business/updates');
    await page.click('#upd-check');
    await page.waitForFunction(() => /Zavora Cloud could not be reached/.test(document.querySelector('#upd-state')?.textContent), null, { timeout: 30000 });
    await page.waitForSelector('#upd-out .work', { state: 'detached', timeout: 30000 });
    const pairs = await page.$$eval('#upd-state dt', (dts) => dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
    assert.deepEqual(pairs.find(([k]) => k === 'Newest version'), ['Newest version', 'unknown']);
    assert.deepEqual(pairs.find(([k]) => k === 'Status'), ['Status', 'Zavora Cloud could not be reached']);
    assert.doesNotMatch(await page.textContent('#upd-out'), /127\.0\.0\.1/);
    await checkThemes(page, 'updates, service away', 'desktop-updates-unreachable');
    await go(page, 'business/about');
    await page.locator('#about-phone-off').waitFor();
    assert.match(await page.textContent('#biz-panel .kv'), /UpdatesZavora Cloud could not be reached/);
    assert.doesNotMatch(await page.textContent('#biz-panel .kv'), /Version \d+\.\d+\.\d+ *Release|could not be reached Version/);
    await go(phone, 'business/updates');
    await checkThemes(phone, 'phone updates, service away', 'phone-updates-unreachable');
  });

  test('Payments: example text reads as examples; a provider that is not set up takes no amount', async () => {
    await go(page, 'business/payments');
    await page.waitForSelector('#pay-paystack');
    assert.equal(await page.getAttribute('#pay-amount', 'placeholder'), 'e.g. 1500');
    assert.equal(await page.getAttribute('#pay-phone', 'placeholder'), 'e.g. 0712 345 678');
    assert.equal(await page.getAttribute('#pp-amount', 'placeholder'), 'e.g. 25.00');
    for (const id of ['#pay-amount', '#pay-phone', '#pay-charge', '#pp-amount', '#pp-create']) {
      assert.ok(await page.isDisabled(id), `${id} waits for the provider`);
    }
    assert.match(await page.textContent('#pay-paystack'), /Paystack is not set up yet/);
    assert.match(await page.textContent('#pay-paypal'), /PayPal is not set up yet/);
    assert.ok(await page.isEnabled('#pay-lookup-go'), 'a reference may still be checked');
    await checkThemes(page, 'payments, nothing set up', 'desktop-payments-not-set-up');
    await go(phone, 'business/payments');
    await checkThemes(phone, 'phone payments, nothing set up', 'phone-payments-not-set-up');

    // Set up, the form takes the amount.
    await json(engine.url, '/api/zavora/integrations', { paystackSecretKey: 'sk_test_fake0123456789' });
    await go(page, 'business/customers');
    await go(page, 'business/payments');
    await page.waitForSelector('#pay-paystack');
    assert.ok(await page.isEnabled('#pay-amount') && await page.isEnabled('#pay-charge'));
    assert.ok(await page.isDisabled('#pp-create'), 'PayPal still waits');
  });

  test('customer form: each wrong field says so beside it; a plain confirmation', async () => {
    await go(page, 'business/customers');
    await page.click('#cu-add');
    await page.waitForSelector('#dlg-customer[open]');
    await page.fill('#cu-phone', 'call me');
    await page.fill('#cu-email', 'amina@');
    await page.click('#cu-save');
    const errorOf = (id) => page.evaluate((i) => {
      const input = document.getElementById(i);
      const note = document.getElementById(i + '-err');
      return note && input.closest('label').contains(note) && input.getAttribute('aria-invalid') === 'true'
        && input.getAttribute('aria-describedby').split(' ').includes(note.id) ? note.textContent : null;
    }, id);
    assert.equal(await errorOf('cu-name'), 'Enter the customer\'s name.');
    assert.equal(await errorOf('cu-phone'), 'A phone number holds digits, spaces and dashes, with + in front if you like.');
    assert.equal(await errorOf('cu-email'), 'That e-mail address is not complete.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cu-name', 'the first wrong field has the focus');
    assert.equal(await page.textContent('#cu-err'), '', 'no banner for field errors');
    await checkThemes(page, 'customer form with field errors', 'desktop-customer-field-errors');
    // Typing in a field clears its own error only.
    await page.fill('#cu-name', 'Amina Otieno');
    assert.equal(await errorOf('cu-name'), null);
    assert.equal(await page.getAttribute('#cu-name', 'aria-invalid'), null);
    assert.ok(await errorOf('cu-email'));
    await page.fill('#cu-phone', '0712 345 678');
    await page.fill('#cu-email', 'amina@example.com');
    await page.click('#cu-save');
    assert.match(await toastText(page, 'Amina Otieno'), /Amina Otieno added\./);
    await page.locator('#cu-list .item', { hasText: 'Amina Otieno' }).waitFor();
    await phone.reload();
    await phone.waitForSelector('body[data-ready="true"]');
    await go(phone, 'business/customers');
    await phone.click('#cu-add');
    await phone.click('#cu-save');
    await phone.waitForSelector('#cu-name-err');
    await checkThemes(phone, 'phone customer form with field errors', 'phone-customer-field-errors');
    await phone.keyboard.press('Escape');
  });

  test('staff: descriptions of this application, the owner\'s name asked, each change confirmed, Sign out beside Lock', async () => {
    await go(page, 'business/staff');
    await page.waitForSelector('#staff-roles');
    const described = await page.$$eval('#staff-roles .item .d', (ds) => ds.map((d) => d.textContent));
    assert.equal(described.length, 5);
    for (const d of described) assert.doesNotMatch(d, /stock|payout|check-in|financial report/i, d);
    assert.match(described.join('\n'), /adds customers, messages them and takes their payments, prints receipts/);

    await page.click('#staff-on');
    await page.waitForSelector('#dlg-staff-on[open]');
    assert.equal(await page.inputValue('#owner-name'), '', 'the owner is asked, not named "Admin / Owner"');
    await page.fill('#pin-1', '2468');
    await page.fill('#pin-2', '2468');
    await page.click('#staff-on-go');
    assert.equal(await page.textContent('#owner-name-err'), 'Enter your name.');
    assert.equal(await page.getAttribute('#owner-name', 'aria-invalid'), 'true');
    await checkThemes(page, 'turning staff access on', 'desktop-staff-on-owner-name');
    await page.fill('#owner-name', 'Amina Otieno');
    await page.click('#staff-on-go');
    assert.match(await toastText(page, 'Staff access is on'), /Staff access is on\. You are signed in as Amina Otieno\./);
    assert.match(await page.textContent('#staff-chip'), /Amina Otieno/);

    await page.click('#user-add');
    await page.fill('#user-name', 'Jane Cashier');
    await page.fill('#user-username', 'jane');
    await page.selectOption('#user-role', 'cashier');
    await page.fill('#pin-1', '1357');
    await page.fill('#pin-2', '1357');
    await page.click('#user-save');
    assert.match(await toastText(page, 'Jane Cashier added'), /Jane Cashier added: they sign in as “jane” with their PIN\./);
    await page.locator('#staff-users .item', { hasText: 'Jane Cashier' }).getByRole('button', { name: 'Edit Jane Cashier' }).click();
    await page.click('#user-save');
    assert.match(await toastText(page, 'Jane Cashier saved'), /Jane Cashier saved\./);

    const chip = page.locator('#staff-chip');
    const buttons = await chip.locator('button').evaluateAll((bs) => bs.map((b) => b.textContent.replace(/[\uf000-\uf8ff]/g, '').trim()));
    assert.deepEqual(buttons, ['Lock', 'Sign out']);
    await checkThemes(page, 'staff screen', 'desktop-staff-sign-out');
    await go(phone, 'business/staff');
    await phone.reload();
    await phone.waitForSelector('body[data-ready="true"]');
    await go(phone, 'business');
    await phone.click('#staff-chip button');
    await phone.waitForSelector('#dlg-signin[open]');
    await phone.fill('#signin-name', 'admin').catch(() => {});
    if (await phone.isVisible('#signin-user')) {
      const value = await phone.$eval('#signin-user', (s) => [...s.options].find((o) => o.text.startsWith('Amina Otieno')).value);
      await phone.selectOption('#signin-user', value);
    }
    await phone.fill('#signin-pin', '2468');
    await phone.click('#signin-ok');
    await phone.waitForSelector('#dlg-signin[open]', { state: 'hidden' });
    await go(phone, 'business/staff');
    await phone.waitForSelector('#staff-roles');
    await checkThemes(phone, 'phone staff screen', 'phone-staff-sign-out');

    // Sign out ends the session; the sign-in screen may be closed.
    await chip.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForSelector('#dlg-signin[open]');
    assert.equal(await page.textContent('#signin-text'), 'Signed out.');
    assert.ok(await page.isVisible('#signin-cancel'));
    await page.click('#signin-cancel');
    assert.match(await chip.textContent(), /Nobody is signed in/);
    assert.equal(await json(engine.url, '/api/zavora/rbac/config').then((c) => c.currentUser || null), null);
  });

  test('no script error happened', () => {
    assert.deepEqual(errors, []);
  });
});
