// state.js: how the page's writes to the engine merge, and the functions
// every change of a section goes through. The engine is a fake fetch whose
// answers the test releases one by one.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

// api.js shows its activity bar on an element of the page.
globalThis.document = { getElementById: () => ({ hidden: true }) };

const sent = [];  // {path, body, answer(ok)}
globalThis.fetch = (path, init) => new Promise((resolve) => {
  sent.push({
    path,
    body: init && init.body ? JSON.parse(init.body) : undefined,
    answer(ok = true) {
      this.done = true;
      resolve(new Response(JSON.stringify(ok ? { ok: true } : { ok: false, error: 'Disk full.' }),
      { status: ok ? 200 : 500, headers: { 'Content-Type': 'application/json' } }));
    },
  });
});
// Lets the awaiting code run until it waits on the next answer.
const settle = () => new Promise((resolve) => setImmediate(resolve));

const state = await import('../../ui/js/state.js');
const { S } = state;
const failures = [];
state.onSaveFailure((message) => failures.push(message));
const changes = [];
state.onStateChange((section) => changes.push(section));

// Answers every write still on the way, so that the next test starts clean.
async function drain() {
  for (let open = sent.filter((s) => !s.done); open.length; open = sent.filter((s) => !s.done)) {
    for (const s of open) s.answer();
    await settle();
  }
}

beforeEach(async () => {
  await drain();
  sent.length = 0;
  failures.length = 0;
  changes.length = 0;
  state.loadSections({ favorites: [], presets: [], recent: [], customStations: [], settings: {} });
});

test('writes of a section never overlap, and the last change is the one sent last', async () => {
  S.favorites = ['a'];
  const first = state.saveSection('favorites');
  await settle();
  S.favorites = ['a', 'b'];
  const again = state.saveSection('favorites');
  S.favorites = ['a', 'b', 'c'];
  state.saveSection('favorites');
  assert.equal(again, first, 'a change during a write joins it');
  assert.equal(sent.length, 1);
  sent[0].answer();
  await settle();
  assert.equal(sent.length, 2, 'two changes during a write send once after it');
  assert.deepEqual(sent[1].body, { section: 'favorites', data: ['a', 'b', 'c'] });
  sent[1].answer();
  assert.equal(await first, true);
});

test('a section still being sent keeps the page\'s copy when the state document is read', async () => {
  state.toggleFavorite('st_ke_1_mine');
  state.loadSections({ favorites: ['st_ke_2_other'], presets: ['st_ke_3_slot'] });
  assert.deepEqual(S.favorites, ['st_ke_1_mine']);
  assert.equal(S.presets[0], 'st_ke_3_slot', 'a section with no write takes the engine\'s copy');
  assert.equal(S.presets.length, 12);
  await settle();
  sent[0].answer();
  await settle();
  state.loadSections({ favorites: ['st_ke_2_other'] });
  assert.deepEqual(S.favorites, ['st_ke_2_other'], 'once sent, the engine\'s copy is the truth');
});

test('settings merge member by member: one write at a time, the members changed meanwhile in one more', async () => {
  const saved = state.saveSettings({ theme: 'dark' });
  await settle();
  state.saveSettings({ volume: 0.5 });
  state.saveSettings({ theme: 'light', eqPreset: 'rock' });
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].body, { theme: 'dark' });
  // Read while both are on the way: the members being sent and those waiting win.
  state.loadSections({ settings: { theme: 'system', volume: 0.9, defaultCountry: 'UG' } });
  assert.equal(S.settings.theme, 'light');
  assert.equal(S.settings.volume, 0.5);
  assert.equal(S.settings.defaultCountry, 'UG');
  assert.equal(S.settings.eqPreset, 'rock');
  sent[0].answer();
  await settle();
  assert.equal(sent.length, 2);
  assert.deepEqual(sent[1].body, { volume: 0.5, theme: 'light', eqPreset: 'rock' });
  sent[1].answer();
  assert.equal(await saved, true);
  state.loadSections({ settings: { theme: 'system' } });
  assert.equal(S.settings.theme, 'system', 'nothing on the way: the engine\'s settings');
  assert.equal(S.settings.autoReconnect, true, 'members the engine lacks take their defaults');
});

test('a failed write is reported once, resolves false, and a later change is sent again', async () => {
  const saved = state.saveSettings({ theme: 'dark' });
  await settle();
  state.saveSettings({ volume: 0.2 });
  sent[0].answer(false);
  assert.equal(await saved, false);
  assert.deepEqual(failures, ['Your settings could not be saved: Disk full.']);
  assert.equal(sent.length, 1, 'what waited behind the failed write is dropped with it');
  state.removeFavorite('x');
  await settle();
  sent[1].answer(false);
  await settle();
  assert.equal(failures[1], 'Your favorites could not be saved: Disk full.');
});

test('the lists change through their functions, each sending its section and telling the views', async () => {
  assert.equal(state.toggleFavorite('St_KE_1_Alpha'), true);
  assert.equal(state.toggleFavorite('st_ke_1_alpha'), false, 'keys compare without regard to case');
  state.setPreset(2, 'st_ke_1_alpha');
  assert.equal(S.presets[2], 'st_ke_1_alpha');

  const own = { id: 'custom_mine', name: 'Mine', url: 'http://radio.test/mine' };
  state.putCustomStation(own);
  state.toggleFavorite('custom_mine');
  state.setPreset(0, 'CUSTOM_MINE');
  state.addRecent(own);
  state.putCustomStation({ ...own, name: 'Mine FM' }, own);
  assert.equal(S.customStations[0].name, 'Mine FM');
  assert.equal(S.recent[0].name, 'Mine FM', 'the recent entry of an edited station takes its new name');
  state.removeCustomStation('custom_mine');
  assert.deepEqual(S.customStations, []);
  assert.deepEqual(S.favorites, [], 'a removed own station leaves the favourites');
  assert.equal(S.presets[0], null, 'and its preset slot');
  assert.equal(S.presets[2], 'st_ke_1_alpha');
  assert.deepEqual(changes, ['favorites', 'favorites', 'presets', 'customStations', 'favorites', 'presets', 'recent',
    'recent', 'customStations', 'customStations', 'favorites', 'presets']);
  assert.ok(sent.length >= 1);
});

test('the recent list keeps a station once, at the top, with the titles heard on it', () => {
  const st = (n) => ({ id: `st_ke_${n}_x`, name: `Station ${n}`, url: `http://radio.test/${n}` });
  for (let n = 0; n < state.RECENT_MAX + 5; n++) state.addRecent(st(n));
  assert.equal(S.recent.length, state.RECENT_MAX);
  assert.equal(S.recent[0].id, `st_ke_${state.RECENT_MAX + 4}_x`, 'the newest first, the oldest dropped');
  state.noteRecentTitle(st(10), 'Song A');
  state.noteRecentTitle(st(10), 'Song B');
  state.noteRecentTitle(st(10), 'Song A');
  state.noteRecentTitle(st(1), 'Song C');
  state.addRecent({ ...st(10), missing: true });
  assert.equal(S.recent[0].id, 'st_ke_10_x');
  assert.equal(S.recent[0].missing, undefined);
  assert.deepEqual(S.recent[0].titles.map((t) => t.title), ['Song A', 'Song B'], 'newest first, each once');
  assert.equal(S.recent.filter((s) => s.id === 'st_ke_10_x').length, 1);
  assert.ok(!S.recent.some((s) => s.id === 'st_ke_1_x'), 'a title of a station no longer listed is not kept');
});

test('a station key swapped for another leaves no doubles in the favourites', () => {
  state.toggleFavorite('old');
  state.toggleFavorite('new');
  state.setPreset(4, 'OLD');
  state.replaceStationKey('old', 'new');
  assert.deepEqual(S.favorites, ['new']);
  assert.equal(S.presets[4], 'new');
});
