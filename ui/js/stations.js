// Stations by id: the catalogue, the listener's own stations and the recent
// list. A station's key is its id, or its address when it has none; keys
// compare without regard to case.
import { S, catalogue } from './state.js';
import { str } from './util.js';

export function stationKey(st) { return (str(st && st.id) || str(st && st.url)); }
export function sameKey(a, b) { return String(a).toLowerCase() === String(b).toLowerCase(); }
export function findStation(id) {
  if (!id) return null;
  const key = String(id).trim().toLowerCase();
  return catalogue.byId.get(key)
    || S.customStations.find((s) => stationKey(s).toLowerCase() === key)
    || S.recent.find((s) => stationKey(s).toLowerCase() === key)
    || null;
}
export function isCustom(st) { return S.customStations.some((s) => sameKey(stationKey(s), stationKey(st))); }
export function isFavorite(st) { const k = stationKey(st); return S.favorites.some((f) => sameKey(f, k)); }
// Name shown for an id that is in no list any more (catalogue ids end in the name).
export function nameFromId(id) {
  const m = /^st_[a-z]{2}_\d+_(.+)$/i.exec(id);
  const words = (m ? m[1] : id).split(/[_\s]+/).filter(Boolean);
  return words.map((w) => w[0].toUpperCase() + w.slice(1)).join(' ') || id;
}
// The catalogue's name of a country; until the catalogue has arrived, the
// name the stations a search brought give it, else the browser's own name for
// the code (whose first use costs the page's start tens of milliseconds).
let regionNames = null;
export function countryName(cc) {
  const code = String(cc || '').toUpperCase();
  const c = catalogue.countries.get(code);
  if (c) return c.name;
  const seen = catalogue.countryNames.get(code);
  if (seen) return seen;
  try {
    if (!regionNames) regionNames = new Intl.DisplayNames(['en'], { type: 'region' });
    if (/^[A-Z]{2}$/.test(code) && code !== 'GL') return regionNames.of(code) || cc;
  } catch (e) { /* no region names here */ }
  return cc;
}
// "GL" is what the Global World listening preset stores: every country.
export function countryFilterOf(defaultCountry) {
  const cc = str(defaultCountry).toUpperCase();
  return !cc || cc === 'GL' || cc === 'ALL' ? 'ALL' : cc;
}
export function stationMeta(st) {
  const parts = [];
  const country = str(st.country) || str(st.cc);
  if (country) parts.push(country);
  if (str(st.lang)) parts.push(str(st.lang));
  if (typeof st.quality === 'number' && st.quality > 0) parts.push(st.quality + ' kbps');
  return parts.join(' · ');
}
// The address of a station's logo: its catalogue icon, or a logo on the web
// fetched through the engine; '' when it has none.
export function logoSrc(st) {
  const fav = str(st && st.favicon);
  if (fav.startsWith('/api/station-icon/')) return fav;
  if (/^https?:\/\//i.test(fav)) return '/api/media/icon?url=' + encodeURIComponent(fav);
  return '';
}
