// The page's copy of the engine's sections, and their writes back.
import { api, apiState } from './api.js';
import { toastError } from './notices.js';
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
// `byId` holds only the stations that search answers brought.
export const catalogue = { byId: new Map(), countries: new Map(), loaded: false };
// The validator of the state document last read whole.
let stateETag = '';
const PRESET_SLOTS = 12;
export const RECENT_MAX = 30;
export const DEFAULT_SETTINGS = {
  defaultCountry: 'KE', autoReconnect: true, audioBufferMode: 'balanced', theme: 'system', eqPreset: 'flat',
  eqBands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], bassBoost: 0, lastStationId: '', preset: 'kenya_fm',
};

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
  }
}

// Reads the state document. `onSections` runs as soon as the listener's
// sections are in (before the catalogue), `onCatalogue` once the catalogue
// is; with a validator of the copy held and an unchanged document neither
// runs. `sectionsOnly` stops reading after the listener's sections. Resolves
// true when something was read, false when the engine's copy is the page's.
export async function readState({ onSections = null, onCatalogue = null, sectionsOnly = false } = {}) {
  const { notModified, etag, doc } = await apiState({
    etag: catalogue.loaded ? stateETag : '',
    headOnly: sectionsOnly,
    onHead: (head) => { loadSections(head); if (onSections) onSections(); },
  });
  if (notModified) return false;
  if (!sectionsOnly) {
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
      toastError(`Your ${SECTION_LABELS[name] || name} could not be saved: ${e.message}`);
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
      toastError('Your settings could not be saved: ' + e.message);
      return false;
    } finally {
      settingsSending = null;
      settingsRunning = null;
    }
  })();
  return settingsRunning;
}
