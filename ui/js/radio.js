// The Radio screen: listening presets, station search and its results.
import { api } from './api.js';
import { $, emptyState, h, icon, skeletons } from './dom.js';
import { EQ_PRESETS } from './equaliser.js';
import { busy, toast } from './notices.js';
import { applyEq, rerouteForEq } from './player.js';
import { goTo, registerScreen } from './screens.js';
import { renderSettings } from './settings.js';
import { DEFAULT_SETTINGS, S, catalogue, isStation } from './state.js';
import { stationCard } from './station-card.js';
import { countryFilterOf, countryName } from './stations.js';
import { asArray, debounce, plural } from './util.js';

registerScreen('radio');

const LISTENING_PRESETS = [
  { id: 'kenya_fm', name: 'Kenya FM', glyph: 'marker', note: 'Top Kenyan stations', query: '', field: '' },
  { id: 'gospel_worship', name: 'Gospel & Worship', glyph: 'music', note: 'Praise, worship, gospel', query: 'gospel', field: 'tag' },
  { id: 'global_world', name: 'Global World', glyph: 'globe', note: 'Stations everywhere', query: '', field: '' },
  { id: 'talk_news', name: 'Talk & News', glyph: 'news', note: 'News and talk radio', query: 'news', field: 'tag' },
];
export function renderListeningPresets() {
  $('lp-list').replaceChildren(...LISTENING_PRESETS.map((lp) => h('button', {
    class: 'lp', type: 'button', 'aria-pressed': String(S.settings.preset === lp.id), dataset: { preset: lp.id },
    onclick: (ev) => applyListeningPreset(lp, ev.currentTarget),
  }, icon(lp.glyph), h('span', {}, h('b', { text: lp.name }), h('small', { text: lp.note })))));
}
async function applyListeningPreset(lp, btn) {
  await busy(btn, async () => {
    const data = await api('/api/preset', { method: 'POST', body: { preset: lp.id }, mode: 'state' });
    const settings = data.state && data.state.settings;
    if (settings && typeof settings === 'object') S.settings = { ...DEFAULT_SETTINGS, ...settings, volume: S.settings.volume };
    else S.settings.preset = lp.id;
    renderListeningPresets();
    renderSettings();
    applyEq();
    rerouteForEq();
    $('search-q').value = lp.query;
    $('search-field').value = lp.field;
    $('search-cc').value = countryFilterOf(S.settings.defaultCountry);
    runSearch.flush();
    const eq = EQ_PRESETS[S.settings.eqPreset];
    toast(`${lp.name}: ${$('search-cc').value === 'ALL' ? 'all countries' : countryName($('search-cc').value)}, ${eq ? eq.label.toLowerCase() : 'custom'} sound.`, { kind: 'ok', timeout: 3000 });
  });
}
// The country lists of the search and of the settings, from the catalogue.
export function fillCountrySelects() {
  const list = [...catalogue.countries.entries()].sort((a, b) => a[1].name.localeCompare(b[1].name));
  const filter = $('search-cc');
  filter.replaceChildren(h('option', { value: 'ALL', text: 'All countries' }),
    ...list.map(([cc, c]) => h('option', { value: cc, text: `${c.name} (${c.n.toLocaleString()})` })));
  // In settings "GL" means every country, as the Global World preset uses it.
  const def = $('set-country');
  def.replaceChildren(h('option', { value: 'GL', text: 'Global (all countries)' }),
    ...list.filter(([cc]) => cc !== 'GL').map(([cc, c]) => h('option', { value: cc, text: c.name })));
}

// Searches with what the search form holds; a newer search cancels an older one.
let searchAbort = null;
export const runSearch = debounce(async () => {
  const q = $('search-q').value;
  const field = $('search-field').value;
  const cc = $('search-cc').value || 'ALL';
  if (searchAbort) searchAbort.abort();
  const ctl = new AbortController();
  searchAbort = ctl;
  const box = $('results');
  box.setAttribute('aria-busy', 'true');
  if (!box.querySelector('.station')) box.replaceChildren(...skeletons(6));
  $('results-meta').textContent = 'Searching…';
  const where = cc === 'ALL' ? '' : countryName(cc);
  $('results-title').textContent = q.trim() ? `Results for “${q.trim()}”` : where ? `Stations in ${where}` : 'Stations worldwide';
  try {
    const params = new URLSearchParams({ q, field, cc, limit: '100' });
    const data = await api('/api/stations/search?' + params.toString(), { signal: ctl.signal });
    if (ctl !== searchAbort) return;
    const stations = asArray(data.stations).filter(isStation);
    const total = Number(data.total) || 0;
    $('results-meta').textContent = total === 0 ? 'No matches'
      : total > stations.length ? `Best ${stations.length} of ${total.toLocaleString()} matches`
      : plural(total, 'station', 'stations');
    if (!stations.length) {
      const actions = [];
      if (cc !== 'ALL') actions.push(h('button', { class: 'btn', type: 'button', text: 'Search all countries', onclick: () => { $('search-cc').value = 'ALL'; runSearch.flush(); } }));
      if (q.trim() || field) actions.push(h('button', { class: 'btn', type: 'button', text: 'Clear search', onclick: () => { $('search-q').value = ''; $('search-field').value = ''; runSearch.flush(); } }));
      box.replaceChildren(emptyState('search', 'No stations found',
        q.trim() ? `Nothing matches “${q.trim()}”${where ? ' in ' + where : ''}. Try fewer words, another spelling or another country.`
          : `There are no stations${where ? ' in ' + where : ''} yet.`, ...actions));
    } else {
      box.replaceChildren(...stations.map((st) => stationCard(st)));
    }
  } catch (e) {
    if (e.name === 'AbortError') return;
    $('results-meta').textContent = '';
    box.replaceChildren(emptyState('warn', 'Search failed', e.message,
      h('button', { class: 'btn', type: 'button', text: 'Try again', onclick: () => runSearch.flush() })));
  } finally {
    if (ctl === searchAbort) box.setAttribute('aria-busy', 'false');
  }
}, 300);

export function wireRadio() {
  $('search-form').addEventListener('submit', (e) => { e.preventDefault(); runSearch.flush(); });
  $('search-q').addEventListener('input', () => runSearch());
  $('search-field').addEventListener('change', () => runSearch.flush());
  $('search-cc').addEventListener('change', () => runSearch.flush());
  // "/" anywhere outside a field jumps to the search box.
  document.addEventListener('keydown', (e) => {
    if (e.key === '/' && !e.target.closest('input, select, textarea, dialog') && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      goTo('radio');
      $('search-q').focus();
    }
  });
}
