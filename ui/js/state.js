// The page's copy of the engine's sections, and their writes back.
//
// Every change of a section goes through a function of this module, which
// sends it to the engine (saveSection) and tells the views that follow the
// section (onStateChange); views render from `S` and never write it.
import { api, apiState } from './api.js';
import { asArray, str } from './util.js';

// Sections this page keeps. `stations` is the catalogue: loaded once, searched
// through the engine, never sent back.
export const S = {
  settings: {}, favorites: [], presets: [], recent: [], customStations: [], recordings: [], feeds: [],
};
const SECTION_LABELS = {
  favorites: 'favorites', presets: 'presets', recent: 'recent stations', customStations: 'stations',
  recordings: 'recordings list', feeds: 'feeds',
};
// `loaded` turns true once the whole catalogue has arrived; until then
// `byId` holds only the stations that search answers brought, and
// `countryNames` the names those stations give their countries (code → name).
export const catalogue = { byId: new Map(), countries: new Map(), countryNames: new Map(), loaded: false };
// The validator of the state document last read whole.
let stateETag = '';
const PRESET_SLOTS = 12;
export const RECENT_MAX = 30;
export const DEFAULT_SETTINGS = {
  defaultCountry: 'KE', autoReconnect: true, audioBufferMode: 'balanced', theme: 'system', eqPreset: 'flat',
  eqBands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], bassBoost: 0, lastStationId: '', preset: 'kenya_fm',
};

// fn(section) runs after each change this page makes to a section ("favorites",
// "presets", "recent", "customStations", "recordings", "feeds"). Reading the
// state document does not call it: the page paints all it read then.
const changeListeners = new Set();
export function onStateChange(fn) { changeListeners.add(fn); }
function changed(section) { for (const fn of changeListeners) fn(section); }

// A failed save is shown by what main.js hands in (a toast); until then it
// is only the `false` that the save resolves to.
let reportSaveFailure = () => {};
export function onSaveFailure(fn) { reportSaveFailure = fn; }

export function isStation(v) { return v && typeof v === 'object' && !Array.isArray(v) && str(v.name) && str(v.url); }

// Takes the listener's sections of the state document (everything but the
// catalogue). A section with a write still to be sent keeps the page's copy:
// the page's own changes are the truth until the engine has them.
export function loadSections(doc) {
  const keep = (name) => sectionWrites.has(name);
  // Settings merge member by member: the members still being sent win.
  const settings = doc.settings && typeof doc.settings === 'object' && !Array.isArray(doc.settings) ? doc.settings : {};
  S.settings = { ...DEFAULT_SETTINGS, ...settings, ...(settingsSending || {}), ...(settingsPatch || {}) };
  rememberCountry();
  if (!keep('favorites')) S.favorites = asArray(doc.favorites).filter((x) => typeof x === 'string' && x.trim());
  if (!keep('presets')) {
    const slots = asArray(doc.presets).slice(0, PRESET_SLOTS).map((x) => (typeof x === 'string' && x.trim() ? x : null));
    while (slots.length < PRESET_SLOTS) slots.push(null);
    S.presets = slots;
  }
  if (!keep('recent')) S.recent = asArray(doc.recent).filter(isStation);
  if (!keep('customStations')) S.customStations = asArray(doc.customStations).filter(isStation);
  if (!keep('recordings')) S.recordings = asArray(doc.recordings).filter((r) => r && typeof r === 'object' && typeof r.fileName === 'string');
  if (!keep('feeds')) S.feeds = asArray(doc.feeds).filter((f) => f && typeof f === 'object' && typeof f.url === 'string');
}
// Takes the catalogue section.
export function loadCatalogue(stations) {
  catalogue.byId.clear();
  catalogue.countries.clear();
  for (const st of asArray(stations)) {
    if (!isStation(st)) continue;
    const id = str(st.id) || str(st.url);
    const key = id.toLowerCase();
    if (!catalogue.byId.has(key)) catalogue.byId.set(key, st);
    const cc = str(st.cc).toUpperCase();
    if (cc) {
      const c = catalogue.countries.get(cc) || { name: str(st.country) || cc, n: 0 };
      c.n++;
      catalogue.countries.set(cc, c);
    }
  }
  catalogue.loaded = true;
  for (const resolve of catalogueWaiters.splice(0)) resolve();
}
const catalogueWaiters = [];
// Resolves once the catalogue has arrived.
export function whenCatalogue() {
  return catalogue.loaded ? Promise.resolve() : new Promise((resolve) => catalogueWaiters.push(resolve));
}
// Stations a search answered, known by id until the catalogue has arrived.
export function learnStations(list) {
  if (catalogue.loaded) return;
  for (const st of list) {
    const key = (str(st.id) || str(st.url)).toLowerCase();
    if (key && !catalogue.byId.has(key)) catalogue.byId.set(key, st);
    const cc = str(st.cc).toUpperCase();
    if (cc && str(st.country) && !catalogue.countryNames.has(cc)) catalogue.countryNames.set(cc, str(st.country));
  }
}

// Reads the state document. `onSections` runs as soon as the listener's
// sections are in (before the catalogue), `onCatalogue` once the catalogue
// is; with a validator of the copy held and an unchanged document neither
// runs. `sectionsOnly` stops reading after the listener's sections;
// `withoutCatalogue` asks for those alone (the page's first screen). Resolves
// true when something was read, false when the engine's copy is the page's.
export async function readState({ onSections = null, onCatalogue = null, sectionsOnly = false, withoutCatalogue = false } = {}) {
  const { notModified, etag, doc } = await apiState({
    etag: catalogue.loaded && !withoutCatalogue ? stateETag : '',
    headOnly: sectionsOnly,
    withoutCatalogue,
    onHead: (head) => { loadSections(head); if (onSections) onSections(); },
  });
  if (notModified) return false;
  if (!sectionsOnly && !withoutCatalogue) {
    loadCatalogue(doc.stations);
    stateETag = etag;
    if (onCatalogue) onCatalogue();
  }
  return true;
}

// The default country, remembered so that the next start can ask for the
// first page of stations before the settings have arrived.
const COUNTRY_KEY = 'zavora.country';
function rememberCountry() {
  try { localStorage.setItem(COUNTRY_KEY, str(S.settings.defaultCountry)); } catch (e) { /* storage off */ }
}
export function rememberedCountry() {
  try {
    const cc = localStorage.getItem(COUNTRY_KEY);
    if (cc !== null) return cc;
  } catch (e) { /* storage off */ }
  return DEFAULT_SETTINGS.defaultCountry;
}

// Writes of one section never overlap; a change made while a write runs is
// sent right after it, so the last change always wins.
const sectionWrites = new Map();
export function saveSection(name) {
  let w = sectionWrites.get(name);
  if (!w) { w = { running: null, again: false }; sectionWrites.set(name, w); }
  if (w.running) { w.again = true; return w.running; }
  w.running = (async () => {
    try {
      do {
        w.again = false;
        await api('/api/state/put', { method: 'POST', body: { section: name, data: S[name] } });
      } while (w.again);
      return true;
    } catch (e) {
      reportSaveFailure(`Your ${SECTION_LABELS[name] || name} could not be saved: ${e.message}`);
      return false;
    } finally {
      w.running = null;
      sectionWrites.delete(name);
    }
  })();
  return w.running;
}
let settingsPatch = null, settingsSending = null, settingsRunning = null;
// Merges members into the stored settings (the engine merges them at the top level).
export function saveSettings(patch) {
  Object.assign(S.settings, patch);
  if ('defaultCountry' in patch) rememberCountry();
  settingsPatch = { ...(settingsPatch || {}), ...patch };
  if (settingsRunning) return settingsRunning;
  settingsRunning = (async () => {
    try {
      while (settingsPatch) {
        settingsSending = settingsPatch;
        settingsPatch = null;
        await api('/api/settings', { method: 'POST', body: settingsSending });
        settingsSending = null;
      }
      return true;
    } catch (e) {
      settingsPatch = null;
      reportSaveFailure('Your settings could not be saved: ' + e.message);
      return false;
    } finally {
      settingsSending = null;
      settingsRunning = null;
    }
  })();
  return settingsRunning;
}

// Settings changed on this page only, not sent: the volume an alarm rises
// to, the equaliser while its sliders move (saveSettings follows).
export function setSettingsHere(patch) { Object.assign(S.settings, patch); }

// ---------------------------------------------------------------- the lists
const sameKey = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();
const keyOf = (st) => str(st && st.id) || str(st && st.url);

// Puts `value` in as section `name`, sends it and tells the views.
function write(name, value) {
  S[name] = value;
  const saved = saveSection(name);
  changed(name);
  return saved;
}

export function isFavoriteKey(key) { return S.favorites.some((f) => sameKey(f, key)); }
// Adds the station of `key` to the favourites (first), or takes it out.
// Resolves to whether it is a favourite now.
export function toggleFavorite(key) {
  if (!key) return false;
  const was = isFavoriteKey(key);
  write('favorites', was ? S.favorites.filter((f) => !sameKey(f, key)) : [key, ...S.favorites]);
  return !was;
}
export function removeFavorite(key) { write('favorites', S.favorites.filter((f) => !sameKey(f, key))); }

// Puts station `key` into preset slot `index` (0-based), or clears it (null).
export function setPreset(index, key) {
  const slots = [...S.presets];
  slots[index] = key || null;
  write('presets', slots);
}

const TITLES_KEPT = 5;
function recentEntry(key) { return S.recent.find((s) => sameKey(keyOf(s), key)) || null; }
// Puts a station that started playing at the top of the recent list; the
// titles heard on it before stay with it.
export function addRecent(st) {
  const key = keyOf(st);
  const before = recentEntry(key);
  const copy = { ...st };
  delete copy.missing;
  if (before && Array.isArray(before.titles)) copy.titles = before.titles;
  write('recent', [copy, ...S.recent.filter((s) => !sameKey(keyOf(s), key))].slice(0, RECENT_MAX));
}
// Keeps a title heard on a station of the recent list (newest first).
export function noteRecentTitle(st, title) {
  const entry = recentEntry(keyOf(st));
  if (!entry || !title) return;
  const titles = asArray(entry.titles).filter((t) => t && typeof t.title === 'string' && t.title !== title);
  const next = { ...entry, titles: [{ title, at: new Date().toISOString() }, ...titles].slice(0, TITLES_KEPT) };
  write('recent', S.recent.map((s) => (s === entry ? next : s)));
}
export function clearRecent() { write('recent', []); }

// Saves an own station: `st` in place of `replacing` (the station it was
// before an edit, whose entry in the recent list takes the new values too),
// or added when `replacing` is null. Resolves as saveSection does.
export function putCustomStation(st, replacing = null) {
  if (replacing) {
    const key = keyOf(replacing);
    const values = { ...st };
    delete values.id;
    const recent = S.recent.map((s) => (sameKey(keyOf(s), key) ? { ...s, ...values } : s));
    if (recent.some((s, i) => s !== S.recent[i])) { S.recent = recent; changed('recent'); }
    return write('customStations', S.customStations.map((s) => (sameKey(keyOf(s), key) ? st : s)));
  }
  return write('customStations', [...S.customStations, st]);
}
// Removes an own station from every list that names it.
export function removeCustomStation(key) {
  write('customStations', S.customStations.filter((s) => !sameKey(keyOf(s), key)));
  if (S.favorites.some((f) => sameKey(f, key))) removeFavorite(key);
  if (S.presets.some((p) => p && sameKey(p, key))) write('presets', S.presets.map((p) => (p && sameKey(p, key) ? null : p)));
}
// Stations the engine added to the listener's own (an imported list): the
// engine keeps them already, so nothing is sent.
export function takeAddedStations(list) {
  const known = new Set(S.customStations.map((s) => str(s.url).toLowerCase()));
  S.customStations = [...S.customStations, ...list.filter((s) => !known.has(str(s.url).toLowerCase()))];
  changed('customStations');
}
// Puts `newKey` in place of `oldKey` in the favourites and the presets.
export function replaceStationKey(oldKey, newKey) {
  if (S.favorites.some((f) => sameKey(f, oldKey))) {
    write('favorites', S.favorites.map((f) => (sameKey(f, oldKey) ? newKey : f)).filter((f, i, all) => all.findIndex((g) => sameKey(g, f)) === i));
  }
  if (S.presets.some((p) => p && sameKey(p, oldKey))) write('presets', S.presets.map((p) => (p && sameKey(p, oldKey) ? newKey : p)));
}

// A finished recording, newest first; the list keeps 200.
export function addRecording(rec) {
  write('recordings', [rec, ...S.recordings.filter((r) => r.fileName !== rec.fileName)].slice(0, 200));
}
export function removeRecording(fileName) { write('recordings', S.recordings.filter((r) => r.fileName !== fileName)); }

export function addFeed(feed) { return write('feeds', [...S.feeds, feed]); }
export function removeFeed(feed) { return write('feeds', S.feeds.filter((f) => f !== feed)); }
// The title a feed gives itself, once read.
export function renameFeed(feed, title) {
  write('feeds', S.feeds.map((f) => (f === feed ? { ...f, title } : f)));
}
