// Browser tests of the web application: a real Chromium against the real
// engine (copied from the build's app folder into a temporary folder), with
// a local HTTP server standing in for radio stations, a podcast host and a
// file host. Screenshots go to ZAVORA_SCREENSHOT_DIR.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { DESKTOP, PHONE, launchBrowser } from './lib/browser.mjs';
import { startEngine } from './lib/engine.mjs';
import { makeHlsFolder, makeMusicFolder, startMediaServer, wavFile } from './lib/fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP_DIR = process.env.ZAVORA_APP_DIR || path.resolve(here, '../../build/app');
const SHOTS = process.env.ZAVORA_SCREENSHOT_DIR || path.resolve(APP_DIR, '..', 'browser-screenshots');

let engine, media, browser, context, page, musicDir, hlsDir;
const requests = [];
const pageErrors = [];
// The page's requests to the engine in order: {method, path, headers} and,
// once answered, {status, answerHeaders, finished}.
const engineRequests = [];

async function engineState() {
  const res = await fetch(engine.url + 'api/state');
  return res.json();
}
function watch(p) {
  p.on('request', (r) => {
    requests.push(r.url());
    if (engine && r.url().startsWith(engine.url)) {
      const u = new URL(r.url());
      engineRequests.push({ request: r, method: r.method(), path: u.pathname + u.search, headers: r.headers() });
    }
  });
  p.on('pageerror', (e) => pageErrors.push(e.message));
}
const relayOf = (url) => '/api/media/relay?url=' + encodeURIComponent(url);
async function openApp(p = page) {
  await p.goto(engine.url);
  await p.waitForSelector('body[data-ready="true"]');
}
async function go(view, p = page) {
  await p.click(`#nav button[data-view="${view}"]`);
  await p.waitForSelector(`#view-${view}.active`);
}
async function shot(name, p = page) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await p.waitForTimeout(300); // let the view's fade-in end
  await p.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await p.screenshot({ path: path.join(SHOTS, name + '.png') });
}
function card(name, p = page) {
  return p.locator('.view.active .station', { has: p.locator('.name .nm', { hasText: new RegExp(`^${name}$`) }) }).first();
}
async function search(text, p = page) {
  await go('radio', p);
  await p.fill('#search-q', text);
  await p.press('#search-q', 'Enter');
  await p.waitForFunction(() => document.querySelector('#results')?.getAttribute('aria-busy') === 'false');
}
// The active audio element is playing and its time moves.
async function waitPlaying(p = page, timeout = 20000) {
  await p.waitForFunction(() => {
    const bar = document.querySelector('#player');
    const el = bar.dataset.element === 'fx' ? document.querySelector('#audio-fx') : document.querySelector('#audio-direct');
    return bar.dataset.status === 'playing' && !el.paused && el.currentTime > 0.3;
  }, null, { timeout });
}
// Polls the engine until `check` holds for its state document.
async function stateEventually(check, what) {
  const until = Date.now() + 10000;
  for (;;) {
    const state = await engineState();
    if (check(state)) return state;
    if (Date.now() > until) assert.fail(`the engine never stored ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}
async function toastText(pattern, p = page) {
  const t = p.locator('.toast', { hasText: pattern }).first();
  await t.waitFor({ timeout: 15000 });
  return t.textContent();
}
async function addStation(name, url, p = page) {
  await go('custom', p);
  await p.click('#custom-add');
  await p.fill('#custom-form [name=name]', name);
  await p.fill('#custom-form [name=url]', url);
  await p.click('#custom-form [type=submit]');
  await p.waitForFunction(() => !document.querySelector('#dlg-custom').open);
  await card(name, p).waitFor();
}

// Three own stations as favourites for the alarms and timers: one that
// plays, one with ICY titles, one that does not answer; the page reloaded.
async function useListenerStations(p = page) {
  await fetch(engine.url + 'api/state/put', {
    method: 'POST',
    body: JSON.stringify({ patch: {
      customStations: [
        { id: 'st_alarm_fm', name: 'Alarm FM', url: media.base + '/live.mp3', country: 'Kenya', cc: 'KE' },
        { id: 'st_icy_fm', name: 'Titles FM', url: media.base + '/icy/live.mp3', country: 'Kenya', cc: 'KE' },
        { id: 'st_dead_fm', name: 'Dead FM', url: media.base + '/dead.mp3', country: 'Kenya', cc: 'KE' }],
      favorites: ['st_alarm_fm', 'st_icy_fm', 'st_dead_fm'],
    } }),
  });
  await openApp(p);
}

describe('Zavora Radio web application', () => {
  before(async () => {
    musicDir = makeMusicFolder(fs.mkdtempSync(path.join(os.tmpdir(), 'zavora-music-')));
    hlsDir = makeHlsFolder(fs.mkdtempSync(path.join(os.tmpdir(), 'zavora-hls-')));
    media = await startMediaServer({ hlsDir });
    engine = await startEngine(APP_DIR);
    browser = await launchBrowser();
    context = await browser.newContext(DESKTOP);
    page = await context.newPage();
    watch(page);
    await openApp();
  });

  after(async () => {
    if (browser) await browser.close();
    if (engine) await engine.stop();
    if (media) await media.close();
    if (musicDir) fs.rmSync(musicDir, { recursive: true, force: true });
    if (hlsDir) fs.rmSync(hlsDir, { recursive: true, force: true });
  });

  test('opens on the default country with the preset slots of the store', async () => {
    assert.equal(await page.title(), 'Zavora Radio: Live FM & World');
    assert.equal(await page.textContent('.brand h1'), 'Zavora Radio: Live FM & World');
    assert.equal(await page.inputValue('#search-cc'), 'KE');
    await page.waitForSelector('#results .station');
    assert.match(await page.textContent('#results-meta'), /^\d+ stations$/);
    const slots = page.locator('#slots .slot');
    assert.equal(await slots.count(), 12);
    // Until the catalogue arrives behind the first screen, a slot is named from
    // its station's id; then by the station's own name.
    await page.waitForFunction(() => /Preset 1: Hope FM Kenya/.test(document.querySelector('#slots .slot')?.getAttribute('aria-label')));
    // The sixth default slot names the station the seed adds for it.
    assert.match(await slots.nth(5).getAttribute('aria-label'), /Preset 6: Ramogi FM/);
    assert.match(await slots.nth(11).getAttribute('aria-label'), /Preset 12: empty/);
  });

  test('the first page of stations is asked for beside the state document, not after it', async () => {
    const state = engineRequests.find((r) => r.path === '/api/state');
    const first = engineRequests.find((r) => r.path.startsWith('/api/stations/search?'));
    assert.ok(state && first);
    assert.deepEqual(Object.fromEntries(new URL(first.path, engine.url).searchParams), { q: '', field: '', cc: 'KE', limit: '12' });
    const stateAnswer = await state.request.response();
    await stateAnswer.finished();
    const t = state.request.timing();
    assert.ok(first.request.timing().startTime < t.startTime + t.responseEnd, 'the search waited for the whole state document');
    assert.match(stateAnswer.headers().etag || '', /^W\/"[0-9a-f]+"$/);
  });

  test('search: best match first, quoted phrase, country filter and the empty state', async () => {
    await search('hope');
    assert.equal(await page.locator('#results .station .name .nm').first().textContent(), 'Hope FM Kenya');

    await search('"kiss 100"');
    const names = await page.locator('#results .station .name .nm').allTextContents();
    assert.ok(names.length > 0);
    for (const n of names) assert.match(n, /kiss 100/i);

    await search('zzqx no such station');
    const empty = page.locator('#results .empty');
    assert.match(await empty.textContent(), /No stations found/);
    // The country filter is part of the empty state's way out.
    await empty.getByRole('button', { name: 'Search all countries' }).click();
    await page.waitForFunction(() => document.querySelector('#results')?.getAttribute('aria-busy') === 'false');
    assert.equal(await page.inputValue('#search-cc'), 'ALL');
    const searches = requests.filter((u) => u.includes('/api/stations/search'));
    assert.match(searches.at(-1), /cc=ALL/);
    assert.ok(searches.some((u) => u.includes('q=%22kiss+100%22')), 'the quoted phrase reaches the engine whole');
  });

  test('own stations: bad addresses are refused, a good one is saved, found and played', async () => {
    await go('custom');
    await page.click('#custom-add');
    const form = page.locator('#custom-form');
    for (const [url, message] of [
      ['', "Enter the station's stream address."],
      ['ftp://127.0.0.1/live.mp3', 'The address must start with http:// or https://.'],
      ['http://exa mple.com/live', 'The address must not contain blanks or line breaks.'],
      ['http://', 'That is not a valid web address.'],
    ]) {
      await form.locator('[name=name]').fill('Test Local FM');
      await form.locator('[name=url]').fill(url);
      await form.locator('[type=submit]').click();
      assert.equal(await form.locator('[data-err=url]').textContent(), message, url);
    }
    await form.locator('[name=url]').fill(media.base + '/live.mp3');
    await form.locator('[name=cc]').fill('k');
    await form.locator('[type=submit]').click();
    assert.equal(await form.locator('[data-err=cc]').textContent(), 'Two letters, such as KE.');
    await form.locator('[name=cc]').fill('ke');
    await form.locator('[name=country]').fill('Kenya');
    await form.locator('[name=tags]').fill('Test, Local');
    await form.locator('[type=submit]').click();
    await page.waitForFunction(() => !document.querySelector('#dlg-custom').open);

    const saved = (await engineState()).customStations;
    assert.equal(saved.length, 1);
    assert.equal(saved[0].name, 'Test Local FM');
    assert.equal(saved[0].url, media.base + '/live.mp3');
    assert.equal(saved[0].cc, 'KE');
    assert.equal(saved[0].tags, 'test,local');

    await search('test local');
    await card('Test Local FM').locator('.play-btn').click();
    await waitPlaying();
    assert.match(await page.textContent('#p-status'), /^Live/);
    assert.equal(await page.textContent('#p-title'), 'Test Local FM');
    // Through the engine's relay, on the equaliser's element; the page never
    // reaches the station itself.
    assert.equal(await page.getAttribute('#player', 'data-element'), 'fx');
    assert.ok(engineRequests.some((r) => r.path === relayOf(media.base + '/live.mp3')));
    assert.ok(!requests.some((u) => u.startsWith(media.base)), 'the page fetched a station itself');
    assert.equal(await card('Test Local FM').locator('.play-btn').getAttribute('aria-label'), 'Stop Test Local FM');
    const state = await engineState();
    assert.equal(state.recent[0].name, 'Test Local FM');
    assert.equal(state.settings.lastStationId, saved[0].id);
    await shot('desktop-radio-playing');
  });

  test('a favorite and a preset slot survive a reload', async () => {
    await search('test local');
    // A write asks for its outcome only, and gets just that.
    const put = page.waitForRequest((r) => r.url().endsWith('/api/state/put'));
    await card('Test Local FM').locator('.fav').click();
    const request = await put;
    assert.equal(request.headers().prefer, 'return=minimal');
    const answer = await request.response();
    assert.equal(answer.headers()['preference-applied'], 'return=minimal');
    assert.deepEqual(await answer.json(), { ok: true });
    await card('Test Local FM').getByRole('button', { name: 'More about Test Local FM' }).click();
    await page.locator('#dlg-station-slots button').nth(6).click();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#dlg-station').open);

    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    assert.match(await page.locator('#slots .slot').nth(6).getAttribute('aria-label'), /^Preset 7: Test Local FM$/);
    await go('favorites');
    await card('Test Local FM').waitFor();
    const state = await engineState();
    const id = state.customStations[0].id;
    assert.equal(state.favorites[0], id);
    assert.equal(state.presets[6], id);
    assert.equal(state.presets.length, 12);
    // The last station is back in the player, ready to play again.
    assert.equal(await page.textContent('#p-title'), 'Test Local FM');

    // A preset slot plays, and is cleared in edit mode.
    await go('radio');
    await page.locator('#slots .slot').nth(6).click();
    await waitPlaying();
    await page.click('#slots-edit');
    await page.getByRole('button', { name: 'Clear preset 7' }).click();
    await page.click('#slots-edit');
    await stateEventually((s) => s.presets[6] === null, 'the cleared slot');
  });

  test('recording the playing station: live size and duration, then an offline file', async () => {
    await search('test local');
    const play = card('Test Local FM').locator('.play-btn');
    if ((await play.getAttribute('aria-label')).startsWith('Play')) await play.click();
    await waitPlaying();
    await page.click('#p-rec');
    await page.waitForFunction(() => /^REC 0:0[2-9] · \d/.test(document.querySelector('#rec-info')?.textContent), null, { timeout: 15000 });
    await page.click('#p-rec');
    assert.match(await toastText('Saved recording'), /Saved recording of Test Local FM/);

    const rec = (await engineState()).recordings[0];
    assert.match(rec.fileName, /^rec_Test_Local_FM_\d{8}_\d{6}\.mp3$/);
    assert.ok(rec.sizeBytes >= 256);
    assert.ok(fs.statSync(path.join(engine.mediaDir, rec.fileName)).size >= 256);
    await go('offline');
    const row = page.locator('#offline-list .item', { hasText: 'Test Local FM (recording)' });
    await row.waitFor();
    assert.match(await row.textContent(), new RegExp(rec.fileName));
    // The recording plays from the offline list.
    await row.locator('.play-btn').click();
    await waitPlaying();
  });

  test('a failing stream explains itself and reconnects when asked to', async () => {
    media.failFlakyTimes(1);
    await addStation('Flaky FM', media.base + '/flaky.mp3');
    await card('Flaky FM').locator('.play-btn').click();
    await page.waitForFunction(() => /Reconnecting in \d+ s/.test(document.querySelector('#p-status')?.textContent));
    await waitPlaying(page, 30000);
    assert.ok(media.hits('/flaky.mp3') >= 2);

    await go('settings');
    await page.locator('label[for="set-reconnect"]').click();
    await stateEventually((s) => s.settings.autoReconnect === false, 'auto-reconnect off');
    await addStation('Dead FM', media.base + '/dead.mp3');
    await card('Dead FM').locator('.play-btn').click();
    await page.waitForSelector('#player[data-status="error"]');
    assert.match(await page.textContent('#p-status'), /That station answered with an error \(HTTP 404\)\.$/);
    assert.equal(media.hits('/dead.mp3'), 1, 'no reconnect while it is switched off');
    await go('settings');
    await page.locator('label[for="set-reconnect"]').click();
    await stateEventually((s) => s.settings.autoReconnect === true, 'auto-reconnect on');

    // Editing keeps the station's id; removing it takes it out of favorites too.
    await go('custom');
    await card('Dead FM').locator('.fav').click();
    await card('Dead FM').getByRole('button', { name: 'More about Dead FM' }).click();
    await page.click('#dlg-station-foot >> text=Edit');
    await page.fill('#custom-form [name=name]', 'Dead FM Nairobi');
    await page.click('#custom-form [type=submit]');
    let state = await stateEventually((s) => s.customStations.some((c) => c.name === 'Dead FM Nairobi'), 'the edited name');
    const dead = state.customStations.find((c) => c.name === 'Dead FM Nairobi');
    assert.ok(state.favorites.includes(dead.id));
    assert.equal(state.customStations.filter((c) => c.url === dead.url).length, 1);
    await card('Dead FM Nairobi').getByRole('button', { name: 'More about Dead FM Nairobi' }).click();
    await page.click('#dlg-station-foot >> text=Remove');
    await page.click('#dlg-confirm-ok');
    await stateEventually((s) => !s.customStations.some((c) => c.id === dead.id) && !s.favorites.includes(dead.id), 'the removal');
  });

  test('a station given as a .pls playlist plays the stream the playlist names (the engine reads it)', async () => {
    const before = media.hits('/live.mp3');
    await addStation('Playlist FM', media.base + '/playlist.pls');
    await card('Playlist FM').locator('.play-btn').click();
    await waitPlaying();
    assert.equal(media.hits('/playlist.pls'), 1);
    assert.equal(media.hits('/live.mp3'), before + 1);
    await page.click('#p-play');
    await page.waitForSelector('#player[data-status="idle"]');
  });

  test('a station with ICY titles: the player and the recent list show them, a reconnect keeps the page listening', async () => {
    await addStation('Icy FM', media.base + '/icy/live.mp3');
    await card('Icy FM').locator('.play-btn').click();
    await waitPlaying();
    assert.equal(await page.getAttribute('#player', 'data-element'), 'fx');
    assert.ok(media.icyMetaRequests() >= 1, 'the engine asked for titles');
    const status = (text) => page.waitForFunction((t) => document.querySelector('#p-status')?.textContent.includes(t), text);
    await status('Live · Test Artist – First Song');
    await go('radio');
    assert.equal(await page.textContent('#now-song'), 'Test Artist – First Song');
    assert.match(await page.textContent('#now-card'), /Zavora Test Tones · Test Signals · 128 kbps/);

    media.setIcyTitle('Second Artist - Next Song');
    await status('Live · Second Artist – Next Song');
    await stateEventually((s) => s.recent[0].name === 'Icy FM'
      && s.recent[0].titles.map((t) => t.title).join('|') === 'Second Artist - Next Song|Test Artist - First Song', 'the titles heard');
    assert.equal(await page.textContent('#recent-mini .mini .s'), 'Heard: Second Artist - Next Song');
    await shot('desktop-radio-now-playing');
    await go('recent');
    assert.equal(await card('Icy FM').locator('.note').textContent(), 'Heard: Second Artist - Next Song');
    await shot('desktop-recent');
    await go('radio');
    // The player's station name opens its details: what plays, the titles before.
    await page.click('#p-title');
    await page.waitForFunction(() => document.querySelector('#dlg-station').open);
    const details = await page.textContent('#dlg-station-kv');
    assert.match(details, /On airSecond Artist - Next Song/);
    assert.match(details, /StationZavora Test Tones · Test Signals · 128 kbps/);
    assert.match(details, /BeforeTest Artist - First Song/);
    await shot('desktop-station-now-playing');
    await page.keyboard.press('Escape');

    // The station drops and turns listeners away for a moment: the engine
    // reconnects, the player says so, and the page keeps its one connection.
    media.dropIcy(2500);
    await page.waitForSelector('#player[data-status="reconnecting"]');
    assert.match(await page.textContent('#p-status'), /reconnecting/);
    await shot('desktop-radio-reconnecting');
    await page.waitForSelector('#player[data-status="playing"]', { timeout: 30000 });
    await waitPlaying();
    assert.equal(engineRequests.filter((r) => r.path === relayOf(media.base + '/icy/live.mp3')).length, 1);
    await page.click('#p-play');
    await page.waitForSelector('#player[data-status="idle"]');
  });

  test('an HLS station: the relay sends the player to it, which plays it without the equaliser when it allows no CORS', async () => {
    await addStation('HLS FM', media.base + '/hls/live.m3u8');
    await card('HLS FM').locator('.play-btn').click();
    await waitPlaying();
    assert.equal(await page.getAttribute('#player', 'data-element'), 'direct');
    assert.ok(media.hits('/hls/live0.ts') >= 1, 'the browser read the segments itself');
    await page.click('#p-play');
    await page.waitForSelector('#player[data-status="idle"]');
  });

  test('equaliser: a station without CORS headers plays through the graph, as one with them', async () => {
    await go('settings');
    await page.selectOption('#eq-preset', 'bass');
    await addStation('Test Local FM 2', media.base + '/live.mp3?2');
    await card('Test Local FM 2').locator('.play-btn').click();
    await waitPlaying();
    assert.equal(await page.getAttribute('#player', 'data-element'), 'fx');
    assert.equal(await page.locator('.toast', { hasText: 'does not allow the equaliser' }).count(), 0);

    await addStation('CORS FM', media.base + '/cors/live.mp3');
    await card('CORS FM').locator('.play-btn').click();
    await waitPlaying();
    assert.equal(await page.getAttribute('#player', 'data-element'), 'fx');
    await stateEventually((s) => s.settings.eqPreset === 'bass', 'the equaliser preset');
    await go('settings');
    await page.click('#eq-reset');
    await stateEventually((s) => s.settings.eqPreset === 'flat', 'the flat equaliser');
  });

  test('my music: scan a folder, tags and file names, play and seek', async () => {
    await go('music');
    await page.fill('#music-folder', musicDir);
    await page.click('#music-scan');
    await page.waitForFunction(() => document.querySelector('#music-count')?.textContent === '3 tracks');
    const rows = await page.locator('#music-list .item').allTextContents();
    const row = (title) => rows.find((r) => r.includes(title)) || '';
    assert.match(row('Morning Song'), /Test Artist/);
    assert.match(row('Tagged Title'), /Tag Artist — Tag Album/);
    assert.match(row('evening tune'), /Local Artist — Evening/);
    assert.ok(!rows.some((r) => r.includes('notes')));
    await stateEventually((s) => s.settings.musicFolder === musicDir, 'the music folder in the settings');

    await page.fill('#music-filter', 'morning');
    await page.waitForFunction(() => document.querySelectorAll('#music-list .item').length === 1);
    await page.locator('#music-list .item .play-btn').click();
    await waitPlaying();
    await page.waitForSelector('#p-seek:not([hidden])');
    await page.$eval('#p-seek-range', (r) => { r.value = '4'; r.dispatchEvent(new Event('input', { bubbles: true })); });
    await page.waitForFunction(() => {
      const el = document.querySelector('#player').dataset.element === 'fx' ? document.querySelector('#audio-fx') : document.querySelector('#audio-direct');
      return el.currentTime >= 4 && !el.paused;
    });
    await page.click('#p-play'); // pause
    await page.waitForSelector('#player[data-status="paused"]');
    await page.fill('#music-filter', '');
    await shot('desktop-music');
  });

  test('offline files: download with progress, refused addresses, upload and delete', async () => {
    await go('offline');
    await page.fill('#download-url', 'ftp://127.0.0.1/a.mp3');
    await page.click('#download-form [type=submit]');
    assert.equal(await page.textContent('#download-err'), 'The address must start with http:// or https://.');

    await page.fill('#download-url', media.base + '/slow/episode.wav');
    await page.click('#download-form [type=submit]');
    const job = page.locator('#jobs .job').first();
    assert.match(await job.textContent(), /Downloading…/);
    await page.locator('#offline-list .item', { hasText: 'episode.wav' }).waitFor({ timeout: 30000 });
    assert.ok(fs.existsSync(path.join(engine.mediaDir, 'episode.wav')));

    await page.fill('#download-url', media.base + '/dead.mp3');
    await page.click('#download-form [type=submit]');
    const failed = page.locator('#jobs .job[data-state="failed"]');
    await failed.waitFor({ timeout: 30000 });
    assert.match(await failed.textContent(), /Could not save that audio file offline right now\. Try again shortly\./);

    await page.setInputFiles('#upload-file', { name: 'my upload.wav', mimeType: 'audio/wav', buffer: wavFile(1) });
    const uploaded = page.locator('#offline-list .item', { hasText: 'my_upload.wav' });
    await uploaded.waitFor();
    assert.match(await uploaded.textContent(), /15\.7 KB/);
    await shot('desktop-offline');

    await uploaded.getByRole('button', { name: 'Delete my_upload.wav' }).click();
    await page.click('#dlg-confirm-ok');
    await uploaded.waitFor({ state: 'detached' });
    assert.ok(!fs.existsSync(path.join(engine.mediaDir, 'my_upload.wav')));
  });

  test('feeds: add a feed, list its items, play and download an episode', async () => {
    await go('feeds');
    await page.fill('#feed-url', media.base + '/feed.xml');
    await page.click('#feed-form [type=submit]');
    const episode = page.locator('#episode-list .item', { hasText: 'Episode 2: Rain & Sunshine' });
    await episode.waitFor();
    assert.match(await episode.textContent(), /Weather talk and music\./);
    assert.equal(await page.locator('#episode-list .item').count(), 2);
    // Markup in descriptions is only ever text.
    assert.equal(await page.evaluate(() => window.__feedScriptRan), undefined);
    assert.equal(media.hits('/never-loaded.png'), 0);
    assert.equal((await engineState()).feeds[0].title, 'Test Morning Show');

    await episode.locator('.play-btn').click();
    await waitPlaying();
    await episode.getByRole('button', { name: /^Download/ }).click();
    await toastText(/Saved test_morning_show_episode_2_rain_sunshine\.wav/);
    await shot('desktop-feeds');

    // Atom (with an enclosure address relative to the feed) and JSON Feed.
    for (const [feedPath, title, item] of [['/atom.xml', 'Atom Show', 'Atom Episode'], ['/feed.json', 'JSON Show', 'JSON Episode']]) {
      await page.fill('#feed-url', media.base + feedPath);
      await page.click('#feed-form [type=submit]');
      await page.waitForFunction((t) => document.querySelector('#episodes-title')?.textContent === t, title);
      const row = page.locator('#episode-list .item', { hasText: item });
      await row.getByRole('button', { name: `Play ${item}` }).waitFor();
    }
    // Addresses that give no feed are refused with the reason, and not kept.
    for (const [feedPath, message] of [
      ['/page.html', 'That address did not return a podcast or news feed.'],
      ['/gone.xml', 'Could not load that online feed right now. Check your connection and try again.'],
    ]) {
      await page.fill('#feed-url', media.base + feedPath);
      await page.click('#feed-form [type=submit]');
      await toastText(message);
    }
    const feeds = (await engineState()).feeds.map((f) => f.title);
    assert.deepEqual(feeds, ['Test Morning Show', 'Atom Show', 'JSON Show']);
  });

  test('listening preset and theme are stored in the settings', async () => {
    await go('radio');
    await page.click('.lp[data-preset="gospel_worship"]');
    await page.waitForSelector('.lp[data-preset="gospel_worship"][aria-pressed="true"]');
    assert.equal(await page.inputValue('#search-q'), 'gospel');
    assert.equal(await page.inputValue('#search-field'), 'tag');
    let settings = (await engineState()).settings;
    assert.equal(settings.preset, 'gospel_worship');
    assert.equal(settings.eqPreset, 'gospel');
    assert.equal(settings.bassBoost, 2);
    assert.equal(await page.inputValue('#eq-preset'), 'gospel');

    await go('settings');
    await page.check('input[name=theme][value=dark]');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await stateEventually((s) => s.settings.theme === 'dark', 'the dark theme');
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(11, 19, 16)');
    await go('settings');
    await shot('desktop-settings-dark');
    await go('radio');
    await shot('desktop-radio-dark');

    // The same preset again leaves the state as it was: the page reads it
    // back with its validator and the engine answers 304.
    const from = engineRequests.length;
    await page.click('.lp[data-preset="gospel_worship"]');
    await toastText('Gospel & Worship');
    const read = engineRequests.slice(from).find((r) => r.method === 'GET' && r.path === '/api/state');
    assert.ok(read, 'the settings were read back');
    assert.match(read.headers['if-none-match'] || '', /^W\/"[0-9a-f]+"$/);
    assert.equal((await read.request.response()).status(), 304);
  });

  test('readable text in both themes, keyboard reach, no sideways scrolling on phones', async () => {
    // Contrast of the main text styles against what they stand on (WCAG AA: 4.5).
    const contrast = () => page.evaluate(() => {
      // Computed colours come as rgb(0-255) or, from color-mix(), as color(srgb 0-1).
      const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map((x) => Number(x) * (c.startsWith('color(') ? 255 : 1));
      const lum = (c) => { const v = rgb(c).map((x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; }); return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
      const bgOf = (el) => { for (let e = el; e; e = e.parentElement) { const b = getComputedStyle(e).backgroundColor; if (!/rgba\(0, 0, 0, 0\)|transparent/.test(b)) return b; } return getComputedStyle(document.body).backgroundColor; };
      const out = {};
      for (const sel of ['.station .name .nm', '.station .meta', '.station .tags', '#nav button:not([aria-current])', '#nav button[aria-current]', '.btn.primary', '.search-hint', '#p-status']) {
        const el = document.querySelector(sel);
        if (!el) continue;
        const a = lum(getComputedStyle(el).color), b = lum(bgOf(el));
        out[sel] = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      }
      return out;
    });
    for (const theme of ['dark', 'light']) {
      await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      const ratios = await contrast();
      assert.ok(Object.keys(ratios).length >= 7);
      for (const [sel, r] of Object.entries(ratios)) assert.ok(r >= 4.5, `${theme}: ${sel} has contrast ${r.toFixed(2)}`);
    }
    await go('settings');
    await page.check('input[name=theme][value=light]');
    await stateEventually((s) => s.settings.theme === 'light', 'the light theme');

    // The skip link comes first; every nav entry is a button reached by Tab.
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Skip to content');
    await page.focus('#nav button[data-view="feeds"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#view-feeds.active');
    // A preset slot plays and stops from the keyboard and keeps the focus meanwhile.
    await search('test local');
    await card('Test Local FM').getByRole('button', { name: 'More about Test Local FM' }).press('Enter');
    await page.locator('#dlg-station-slots button').nth(7).press('Enter');
    await page.keyboard.press('Escape');
    const slot = page.locator('#slots .slot[data-slot="7"]');
    await slot.focus();
    await page.keyboard.press('Enter');
    await waitPlaying();
    assert.equal(await page.evaluate(() => document.activeElement.dataset.slot), '7');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#player[data-status="idle"]');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.slot), '7');

    const phone = await browser.newContext(PHONE);
    const p = await phone.newPage();
    watch(p);
    await openApp(p);
    await p.waitForSelector('#results .station');
    for (const width of [390, 360]) {
      await p.setViewportSize({ width, height: 844 });
      for (const view of ['radio', 'music', 'offline', 'feeds', 'settings']) {
        await p.evaluate((v) => { location.hash = '#' + v; }, view);
        await p.waitForSelector(`#view-${view}.active`);
        const overflow = await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${view} at ${width} px scrolls sideways by ${overflow} px`);
      }
    }
    await p.setViewportSize(PHONE.viewport);
    await p.evaluate(() => { location.hash = '#radio'; });
    await card('Test Local FM', p).locator('.play-btn').click();
    await waitPlaying(p);
    await shot('phone-radio-playing', p);
    await p.evaluate(() => window.scrollTo(0, 600));
    await shot('phone-radio-results', p);
    for (const view of ['favorites', 'music', 'offline', 'feeds', 'settings']) {
      await go(view, p);
      await shot('phone-' + view, p);
    }
    await card('Test Local FM', p).locator('.play-btn').click().catch(() => {});
    // A long title fits the phone's player bar.
    media.setIcyTitle('The Longest Artist Name Featuring Another Singer - A Song Title That Goes On And On (Extended Mix)');
    await go('custom', p);
    await card('Icy FM', p).locator('.play-btn').click();
    await waitPlaying(p);
    await p.waitForFunction(() => document.querySelector('#p-status')?.textContent.includes('(Extended Mix)'));
    const bar = await p.evaluate(() => {
      const text = document.querySelector('#p-status > span:last-child');
      return [text.scrollWidth > text.clientWidth, document.documentElement.scrollWidth - window.innerWidth];
    });
    assert.deepEqual(bar, [true, 0], 'the title is cut short with an ellipsis, the page does not scroll sideways');
    await shot('phone-radio-now-playing', p);
    await p.click('#p-title');
    await p.waitForFunction(() => document.querySelector('#dlg-station').open);
    await shot('phone-station-now-playing', p);
    await p.keyboard.press('Escape');
    await p.click('#p-play');
    await p.waitForSelector('#player[data-status="idle"]');
    await phone.close();
  });

  test('sleep timer: a countdown on the player that survives a reload, cancel, and the end of the track fades out and stops', async () => {
    await useListenerStations();
    await go('clock');
    await page.click('#sleep-choices .chip[data-minutes="15"]');
    await page.waitForFunction(() => /^1[45]:\d\d$/.test(document.querySelector('#sleep-left')?.textContent));
    assert.equal(await page.getAttribute('#sleep-choices .chip[data-minutes="15"]', 'aria-pressed'), 'true');
    await shot('desktop-sleep-timer');
    const kept = await (await fetch(engine.url + 'api/sleep')).json();
    assert.ok(kept.sleep.active && kept.sleep.remainingMs > 14 * 60000, JSON.stringify(kept));
    await openApp();
    await page.waitForFunction(() => /^1[45]:\d\d$/.test(document.querySelector('#sleep-left')?.textContent));
    assert.match(await page.getAttribute('#p-sleep', 'aria-label'), /^Sleep timer: stops in 1[45]:\d\d$/);
    await page.click('#p-sleep');
    await page.waitForSelector('#view-clock.active');
    await page.click('#sleep-cancel');
    await page.waitForFunction(() => document.querySelector('#sleep-left')?.textContent === '');
    assert.equal((await (await fetch(engine.url + 'api/sleep')).json()).sleep.active, false);

    // The end of the track: refused without a title, then a title change on
    // the station fades out and stops.
    await page.click('#sleep-choices .chip[data-minutes="track"]');
    assert.match(await toastText(/does not say which track/), /Choose minutes instead/);
    media.setIcyTitle('Sleepy Artist - Last Song');
    await go('favorites');
    await card('Titles FM').locator('.play-btn').click();
    await waitPlaying();
    await page.waitForFunction(() => document.querySelector('#p-status')?.textContent.includes('Last Song'));
    await go('clock');
    await page.selectOption('#sleep-fade', '10');
    await page.click('#sleep-choices .chip[data-minutes="track"]');
    await page.waitForFunction(() => document.querySelector('#sleep-now small')?.textContent.includes('Last Song'));
    const set = (await (await fetch(engine.url + 'api/sleep')).json()).sleep;
    assert.equal(set.mode, 'track');
    assert.equal(set.title, 'Sleepy Artist - Last Song');
    media.setIcyTitle('Next Artist - Wake Up Song');
    await page.waitForFunction(() => /^0:(0\d|10)$/.test(document.querySelector('#sleep-left')?.textContent), null, { timeout: 15000 });
    await page.waitForSelector('#player[data-status="idle"]', { timeout: 20000 });
    assert.match(await toastText(/Sleep timer/), /playback stopped/);
    assert.equal(await page.textContent('#sleep-left'), '');
  });

  test('alarms: set one on the alarm screen, try it with the station and with a dead one that falls back to the tone', async () => {
    await useListenerStations();
    await go('clock');
    await page.fill('#alarm-time', '06:30');
    await page.selectOption('#alarm-station', { label: 'Alarm FM' });
    await page.click('#alarm-days .chip[data-day="5"]');  // Friday off
    await page.fill('#alarm-label', 'Work');
    await page.click('#alarm-form [type=submit]');
    const row = page.locator('#alarm-list .item', { hasText: 'Work · Alarm FM' });
    await row.waitFor();
    assert.match(await row.locator('.s').textContent(), /^Mon, Tue, Wed, Thu · (Rings in|Next:)/);
    const stored = (await engineState()).alarms;
    assert.equal(stored.length, 1);
    assert.deepEqual([stored[0].time, stored[0].days, stored[0].stationUrl], ['06:30', [1, 2, 3, 4], media.base + '/live.mp3']);
    // No station is refused with the engine's word.
    await page.evaluate(() => { document.querySelector('#alarm-time').value = ''; });
    await page.click('#alarm-form [type=submit]');
    // The refusal comes back from the engine: wait for its answer.
    await page.waitForFunction(() => document.querySelector('#alarm-err')?.textContent !== '');
    assert.equal(await page.textContent('#alarm-err'), "Give the alarm's time as HH:MM.");
    await page.fill('#alarm-time', '06:45');
    await shot('desktop-alarms');

    await row.locator('button', { hasText: 'Try' }).click();
    await page.waitForSelector('#alarm-ring:not([hidden])');
    assert.equal(await page.textContent('#alarm-ring-text'), 'Waking you with Alarm FM');
    await waitPlaying();
    assert.ok(engineRequests.some((r) => r.path === relayOf(media.base + '/live.mp3')));
    await shot('desktop-alarm-ringing');
    await page.click('#alarm-stop');
    await page.waitForSelector('#alarm-ring[hidden]', { state: 'attached' });
    await page.waitForSelector('#player[data-status="idle"]');
    assert.equal((await (await fetch(engine.url + 'api/alarms')).json()).ringing, null);

    await page.selectOption('#alarm-station', { label: 'Dead FM' });
    await page.fill('#alarm-label', 'Dead');
    await page.click('#alarm-form [type=submit]');
    const dead = page.locator('#alarm-list .item', { hasText: 'Dead · Dead FM' });
    await dead.locator('button', { hasText: 'Try' }).click();
    await page.waitForFunction(() => !document.querySelector('#alarm-tone').paused && document.querySelector('#alarm-tone').currentTime > 0.2, null, { timeout: 25000 });
    assert.equal(await page.textContent('#alarm-ring-text'), 'Dead FM did not answer: alarm tone');
    assert.equal((await (await fetch(engine.url + 'api/alarms')).json()).ringing.outcome, 'fallback');
    await page.click('#alarm-stop');
    await page.waitForFunction(() => document.querySelector('#alarm-tone').paused);

    // A recording by schedule, and one at the same time refused.
    for (const [end, shown] of [['21:00', null], ['20:30', /overlaps the scheduled recording of Alarm FM \(20:00-21:00, Mon, Wed\)/]]) {
      await page.selectOption('#sched-station', { label: 'Alarm FM' });
      await page.fill('#sched-start', '20:00');
      await page.fill('#sched-end', end);
      for (const day of ['1', '3']) {
        if (await page.getAttribute(`#sched-days .chip[data-day="${day}"]`, 'aria-pressed') !== 'true') await page.click(`#sched-days .chip[data-day="${day}"]`);
      }
      await page.click('#sched-form [type=submit]');
      if (shown) await page.waitForFunction(() => document.querySelector('#sched-err')?.textContent !== '');
      else await page.locator('#sched-list .item', { hasText: 'Alarm FM' }).waitFor();
      if (shown) assert.match(await page.textContent('#sched-err'), shown);
    }
    // Times of day in the locale's format, as its time fields show them.
    const [from, to] = await page.evaluate(() => [20, 21].map((h) => new Date(2000, 0, 1, h, 0).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })));
    assert.equal(await page.textContent('#sched-list .item .s'), `${from}–${to} · Mon, Wed`);
    const scheduled = await (await fetch(engine.url + 'api/recordings/schedule')).json();
    assert.equal(scheduled.schedules.length, 1);
    await page.locator('#sched-list').scrollIntoViewIfNeeded();
    await shot('desktop-scheduled-recordings');
  });

  test('alarms and timers on a phone', async () => {
    const phone = await browser.newContext(PHONE);
    const p = await phone.newPage();
    watch(p);
    await openApp(p);
    await p.goto(engine.url + '#clock');
    await p.waitForSelector('#view-clock.active');
    await p.click('#sleep-choices .chip[data-minutes="30"]');
    await p.waitForFunction(() => /^(30:00|29:\d\d)$/.test(document.querySelector('#sleep-left')?.textContent));
    assert.equal(await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth), 0);
    await shot('phone-alarms', p);
    await p.locator('#alarm-list').scrollIntoViewIfNeeded();
    await shot('phone-alarms-list', p);
    await p.click('#sleep-cancel');
    await phone.close();
  });

  // A catalogue host and a station that moved for good, beside the media server.
  async function startSideServer() {
    const catalogue = [
      { id: 'st_zz_001_loopback_fm', name: 'Loopback FM', country: 'Testland', cc: 'ZZ', lang: 'English', tags: 'test', url: media.base + '/live.mp3?catalogue=1', quality: 128, verified: true, favicon: '' },
      { id: 'st_zz_002_moving_fm', name: 'Moving FM', country: 'Testland', cc: 'ZZ', lang: 'English', tags: 'test', url: '', quality: 128, verified: true, favicon: '' },
      { name: 'No address' },
    ];
    const server = http.createServer((req, res) => {
      if (req.url === '/catalogue.json') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(catalogue));
      }
      if (req.url === '/broken.json') { res.writeHead(200, { 'Content-Type': 'application/json' }); return res.end('[{"name":"Cut'); }
      if (req.url === '/moved.mp3') { res.writeHead(301, { Location: media.base + '/live.mp3?moved=1' }); return res.end(); }
      res.writeHead(404); res.end();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${server.address().port}`;
    catalogue[1].url = base + '/moved.mp3';
    return { server, base };
  }

  test('catalogue: a broken source changes nothing, a good one replaces the catalogue and keeps favorites', async () => {
    const side = await startSideServer();
    try {
      const before = await engineState();
      await go('settings');
      await page.fill('#set-catalogue-src', side.base + '/broken.json');
      await page.click('#catalogue-refresh');
      await page.waitForFunction(() => /unchanged/.test(document.querySelector('#catalogue-status')?.textContent), null, { timeout: 15000 });
      assert.match(await page.textContent('#catalogue-status'), /not send a JSON list/);
      assert.equal((await engineState()).stations.length, before.stations.length);

      await page.fill('#set-catalogue-src', side.base + '/catalogue.json');
      await page.click('#catalogue-refresh');
      await page.waitForFunction(() => /now holds/.test(document.querySelector('#catalogue-status')?.textContent), null, { timeout: 15000 });
      const after = await engineState();
      assert.equal(after.settings.catalogueSource, side.base + '/catalogue.json');
      assert.deepEqual(after.favorites, before.favorites);
      assert.deepEqual(after.customStations, before.customStations);
      assert.equal(after.stations[0].id, 'st_zz_001_loopback_fm');
      // Favorites and presets of the old catalogue are kept after the new one.
      const ids = new Set(after.stations.map((s) => s.id.toLowerCase()));
      for (const id of [...before.favorites, ...before.presets.filter(Boolean)]) {
        if (before.stations.some((s) => s.id === id)) assert.ok(ids.has(id.toLowerCase()), id);
      }
      assert.match(await page.textContent('#catalogue-status'), /1 entry without a name or address/);
      await page.locator('#catalogue-status').evaluate((e) => e.scrollIntoView({ block: 'center' }));
      await shot('desktop-settings-catalogue');
      await go('radio');
      await page.selectOption('#search-cc', 'ALL');
      await search('loopback');
      await card('Loopback FM').waitFor();
    } finally {
      side.server.close();
    }
  });

  test('playlists: import into my stations with duplicates by address, a bad list names its line, export as a file', async () => {
    await go('custom');
    const before = (await engineState()).customStations;
    await page.setInputFiles('#custom-import-file', {
      name: 'stations.m3u', mimeType: 'audio/x-mpegurl',
      buffer: Buffer.from(`#EXTM3U\n#EXTINF:-1,Loopback FM\n${media.base}/gone.mp3\n#EXTINF:-1,Again Local\n${media.base}/live.mp3\n#EXTINF:-1,Imported Live\n${media.base}/live.mp3?imported=1\n`),
    });
    assert.match(await toastText(/from the M3U list/), /Added 2 stations from the M3U list \(1 station was already there\)\./);
    await card('Imported Live').waitFor();
    const saved = (await engineState()).customStations;
    assert.equal(saved.length, before.length + 2);
    assert.deepEqual(saved.slice(-2).map((s) => s.name), ['Loopback FM', 'Imported Live']);
    await shot('desktop-custom-imported');

    await page.setInputFiles('#custom-import-file', { name: 'list.txt', mimeType: 'text/plain', buffer: Buffer.from(`${media.base}/a.mp3\nnot an address\n`) });
    assert.match(await toastText(/Line 2/), /Line 2: "not an address" is not a web address/);
    assert.equal((await engineState()).customStations.length, saved.length);

    await page.click('#custom-export');
    await page.waitForFunction(() => document.querySelector('#dlg-export').open);
    await page.selectOption('#export-format', 'pls');
    await shot('desktop-export-dialog');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-go')]);
    assert.equal(download.suggestedFilename(), 'zavora-custom.pls');
    const text = fs.readFileSync(await download.path(), 'utf8');
    assert.match(text, /^\[playlist\]\n/);
    assert.ok(text.includes(`=${media.base}/live.mp3?imported=1\n`), text);
    assert.ok(text.includes('Title' + saved.length + '=Imported Live\n'), text);
    await page.waitForFunction(() => !document.querySelector('#dlg-export').open);
  });

  test('health check: a dead favorite offers a live namesake, a moved one its new address', async () => {
    const side = await startSideServer();
    const kept = await engineState();
    try {
      const own = kept.customStations;
      const dead = own.find((s) => s.name === 'Loopback FM');
      const live = own.find((s) => s.name === 'Imported Live');
      const moving = { ...dead, id: 'custom_moving', name: 'Moving FM', url: side.base + '/moved.mp3' };
      await fetch(engine.url + 'api/state/put', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ patch: { customStations: [...own, moving], favorites: [dead.id, live.id, moving.id], presets: [live.id, null, null, null, null, null, null, null, null, null, null, null] } }),
      });
      await openApp();
      await go('favorites');
      await page.click('#fav-check');
      await page.waitForFunction(() => document.querySelector('#check-list')?.getAttribute('aria-busy') === 'false', null, { timeout: 30000 });
      assert.equal(await page.textContent('#check-summary'), '1 station live · 1 moved · 1 not answering.');
      const deadRow = page.locator('.check-row[data-state="dead"]');
      assert.match(await deadRow.textContent(), /HTTP 404/);
      await shot('desktop-health-check');
      await deadRow.getByRole('button', { name: `Use ${media.base}/live.mp3?catalogue=1` }).click();
      await page.locator('.check-row[data-state="redirected"]').getByRole('button', { name: 'Use the new address' }).click();
      // A catalogue namesake takes the dead one's place; an own station keeps its id and takes the new address.
      await stateEventually((s) => s.favorites.includes('st_zz_001_loopback_fm') && !s.favorites.includes(dead.id)
        && s.customStations.some((c) => c.id === 'custom_moving' && c.url === media.base + '/live.mp3?moved=1'), 'the replaced addresses');
      assert.equal(await page.locator('.check-note:not(:empty)').count(), 2);
      await page.keyboard.press('Escape');
      await card('Loopback FM').waitFor();

      const phone = await browser.newContext(PHONE);
      const p = await phone.newPage();
      watch(p);
      await openApp(p);
      await go('favorites', p);
      await p.click('#fav-check');
      await p.waitForFunction(() => document.querySelector('#check-list')?.getAttribute('aria-busy') === 'false', null, { timeout: 30000 });
      await shot('phone-health-check', p);
      await p.keyboard.press('Escape');
      await go('settings', p);
      await p.locator('#catalogue-job').evaluate((e) => e.scrollIntoView({ block: 'center' }));
      await shot('phone-settings-catalogue', p);
      await go('custom', p);
      await p.locator('#custom-title').evaluate((e) => e.scrollIntoView({ block: 'center' }));
      await shot('phone-custom-import', p);
      await phone.close();
    } finally {
      side.server.close();
      await fetch(engine.url + 'api/state/put', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ patch: { favorites: kept.favorites, presets: kept.presets } }),
      });
      await openApp();
    }
  });

  test('nothing was fetched from outside hosts and no script error happened', () => {
    const allowed = new Set([new URL(engine.url).host, new URL(media.base).host]);
    const outside = requests.filter((u) => /^https?:/.test(u) && !allowed.has(new URL(u).host));
    assert.deepEqual(outside, []);
    assert.deepEqual(pageErrors, []);
  });

  test('every state write asked for its outcome only', () => {
    const writes = engineRequests.filter((r) => r.method === 'POST' && ['/api/state/put', '/api/settings', '/api/preset'].includes(r.path));
    assert.deepEqual(new Set(writes.map((r) => r.path)), new Set(['/api/state/put', '/api/settings', '/api/preset']));
    for (const w of writes) assert.equal(w.headers.prefer, 'return=minimal', w.path);
  });
});
