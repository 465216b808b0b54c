// The page's copy of the engine's sections, and their writes back.
import { api } from './api.js';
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
export const catalogue = { byId: new Map(), countries: new Map() };
const PRESET_SLOTS = 12;
export const RECENT_MAX = 30;
export const DEFAULT_SETTINGS = {
  defaultCountry: 'KE', autoReconnect: true, audioBufferMode: 'balanced', theme: 'system', eqPreset: 'flat',
  eqBands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], bassBoost: 0, lastStationId: '', preset: 'kenya_fm',
};

export function isStation(v) { return v && typeof v === 'object' && !Array.isArray(v) && str(v.name) && str(v.url); }

// Takes the state document the engine answers for "/api/state".
export function loadState(doc) {
  const settings = doc.settings && typeof doc.settings === 'object' && !Array.isArray(doc.settings) ? doc.settings : {};
  S.settings = { ...DEFAULT_SETTINGS, ...settings };
  S.favorites = asArray(doc.favorites).filter((x) => typeof x === 'string' && x.trim());
  const slots = asArray(doc.presets).slice(0, PRESET_SLOTS).map((x) => (typeof x === 'string' && x.trim() ? x : null));
  while (slots.length < PRESET_SLOTS) slots.push(null);
  S.presets = slots;
  S.recent = asArray(doc.recent).filter(isStation);
  S.customStations = asArray(doc.customStations).filter(isStation);
  S.recordings = asArray(doc.recordings).filter((r) => r && typeof r === 'object' && typeof r.fileName === 'string');
  S.feeds = asArray(doc.feeds).filter((f) => f && typeof f === 'object' && typeof f.url === 'string');
  catalogue.byId.clear();
  catalogue.countries.clear();
  for (const st of asArray(doc.stations)) {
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
        await api('/api/state/put', { method: 'POST', body: { section: name, data: S[name] }, mode: 'lean' });
      } while (w.again);
      return true;
    } catch (e) {
      toastError(`Your ${SECTION_LABELS[name] || name} could not be saved: ${e.message}`);
      return false;
    } finally {
      w.running = null;
    }
  })();
  return w.running;
}
let settingsPatch = null, settingsRunning = null;
// Merges members into the stored settings (the engine merges them at the top level).
export function saveSettings(patch) {
  Object.assign(S.settings, patch);
  settingsPatch = { ...(settingsPatch || {}), ...patch };
  if (settingsRunning) return settingsRunning;
  settingsRunning = (async () => {
    try {
      while (settingsPatch) {
        const body = settingsPatch;
        settingsPatch = null;
        await api('/api/settings', { method: 'POST', body, mode: 'lean' });
      }
      return true;
    } catch (e) {
      settingsPatch = null;
      toastError('Your settings could not be saved: ' + e.message);
      return false;
    } finally {
      settingsRunning = null;
    }
  })();
  return settingsRunning;
}
