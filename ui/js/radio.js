// The Radio screen: listening presets, station search and its results.
import { api } from './api.js';
import { $, afterPaint, emptyState, h, icon, keepFocus, skeletons } from './dom.js';
import { EQ_PRESETS } from './equaliser.js';
import { busy, toast } from './notices.js';
import { applyEq } from './audio-output.js';
import { rerouteForEq } from './player.js';
import { goTo, registerScreen } from './screens.js';
import { S, catalogue, isStation, learnStations, readState, setSettingsHere } from './state.js';
import { stationCard } from './station-card.js';
import { countryFilterOf, countryName } from './stations.js';
import { asArray, debounce, plural } from './util.js';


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
    await api('/api/preset', { method: 'POST', body: { preset: lp.id } });
    // The engine chose the settings of the preset; read them back (the
    // listener's sections only, not the catalogue). The volume stays.
    const volume = S.settings.volume;
    try {
      await readState({ sectionsOnly: true });
    } catch (e) {
      setSettingsHere({ preset: lp.id });
    }
    if (volume !== undefined) setSettingsHere({ volume });
    if (!catalogue.loaded) fillCountrySelects();
    renderListeningPresets();
    hooks.settingsRead();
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
// The country lists of the search and of the settings, from the catalogue;
// until it has arrived, only the countries the form and settings name.
export function fillCountrySelects() {
  const filter = $('search-cc');
  const def = $('set-country');
  const keep = [filter.value, def.value];
  let list = [...catalogue.countries.entries()];
  if (!catalogue.loaded) {
    const ccs = new Set([countryFilterOf(S.settings.defaultCountry), filter.value].filter((cc) => cc && cc !== 'ALL' && cc !== 'GL'));
    list = [...ccs].map((cc) => [cc, { name: countryName(cc), n: 0 }]);
  }
  list.sort((a, b) => a[1].name.localeCompare(b[1].name));
  filter.replaceChildren(h('option', { value: 'ALL', text: 'All countries' }),
    ...list.map(([cc, c]) => h('option', { value: cc, text: c.n ? `${c.name} (${c.n.toLocaleString()})` : c.name })));
  // In settings "GL" means every country, as the Global World preset uses it.
  def.replaceChildren(h('option', { value: 'GL', text: 'Global (all countries)' }),
    ...list.filter(([cc]) => cc !== 'GL').map(([cc, c]) => h('option', { value: cc, text: c.name })));
  if (keep[0]) filter.value = keep[0];
  if (!filter.value) filter.value = 'ALL';
  if (keep[1]) def.value = keep[1];
}

function searchPath({ q, field, cc }, limit) {
  return '/api/stations/search?' + new URLSearchParams({ q, field, cc, limit: String(limit) }).toString();
}
// The first page of stations at start, asked for at once (beside the state
// document) with the country the page last had: as many as a tall window
// shows; the rest of the list follows once they are on screen.
export const FIRST_PAGE = 12;
export function startFirstPage(cc) {
  const query = { q: '', field: '', cc: countryFilterOf(cc) };
  const answer = api(searchPath(query, FIRST_PAGE));
  // Its stations name their countries for the first screen.
  answer.then((data) => learnStations(asArray(data && data.stations).filter(isStation)), () => {});
  return { query, answer };
}
// Shows the first page when the search form still asks for it; otherwise (or
// when it failed) runs the form's search. Either way the full list follows.
export async function showFirstPage(first) {
  const query = formQuery();
  if (!first || query.q !== first.query.q || query.field !== first.query.field || query.cc !== first.query.cc) {
    runSearch.flush();
    return;
  }
  const data = await search(query, first.answer);
  // The rest of the list once the first page is on screen, not before.
  if (data && Number(data.total) > asArray(data.stations).length) afterPaint(() => runSearch.flush());
}
function formQuery() {
  return { q: $('search-q').value, field: $('search-field').value, cc: $('search-cc').value || 'ALL' };
}
function resultsTitle({ q, cc }) {
  const where = cc === 'ALL' ? '' : countryName(cc);
  return q.trim() ? `Results for “${q.trim()}”` : where ? `Stations in ${where}` : 'Stations worldwide';
}
// Names the results again once the catalogue knows the countries' names.
export function renameResults() {
  if ($('results').getAttribute('aria-busy') !== 'true') $('results-title').textContent = resultsTitle(formQuery());
}

// A search limited to one country says so, with the way to all countries
// when they hold more: the same search without the country, asked for its
// count only.
function scopeBox() {
  let box = $('results-scope');
  if (!box) {
    box = h('p', { class: 'results-scope', id: 'results-scope', hidden: true });
    $('results-title').closest('.results-head').after(box);
  }
  return box;
}
export function scopeText(country, allTotal) {
  return `Only ${country} searched — search all countries (${Number(allTotal).toLocaleString()})`;
}
async function showScope(query, total, ctl) {
  const box = scopeBox();
  box.hidden = true;
  box.replaceChildren();
  if (query.cc === 'ALL' || (!query.q.trim() && !query.field)) return;
  let all;
  try {
    all = await api(searchPath({ ...query, cc: 'ALL' }, 1), { signal: ctl.signal });
  } catch (e) { return; }
  const allTotal = Number(all && all.total) || 0;
  if (ctl !== searchAbort || allTotal <= total) return;
  box.replaceChildren(h('a', { href: '#radio', id: 'results-all', text: scopeText(countryName(query.cc), allTotal),
    onclick: (e) => { e.preventDefault(); $('search-cc').value = 'ALL'; runSearch.flush(); } }));
  box.hidden = false;
}

// Searches with what the search form holds; a newer search cancels an older one.
let searchAbort = null;
export const runSearch = debounce(() => { search(formQuery()); }, 300);
// Shows the answer to `query` (`answer`, or asked for now). Resolves to the
// answer, or null when it failed or a newer search took over.
async function search(query, answer = null) {
  const { q, cc } = query;
  if (searchAbort) searchAbort.abort();
  const ctl = new AbortController();
  searchAbort = ctl;
  const box = $('results');
  box.setAttribute('aria-busy', 'true');
  if (!box.querySelector('.station')) box.replaceChildren(...skeletons(6));
  $('results-meta').textContent = 'Searching…';
  const where = cc === 'ALL' ? '' : countryName(cc);
  $('results-title').textContent = resultsTitle(query);
  try {
    const data = await (answer || api(searchPath(query, 100), { signal: ctl.signal }));
    if (ctl !== searchAbort) return null;
    const stations = asArray(data.stations).filter(isStation);
    learnStations(stations);
    const total = Number(data.total) || 0;
    $('results-meta').textContent = total === 0 ? 'No matches'
      : total > stations.length ? `Best ${stations.length} of ${total.toLocaleString()} matches`
      : plural(total, 'station', 'stations');
    showScope(query, total, ctl);
    if (!stations.length) {
      const actions = [];
      if (cc !== 'ALL') actions.push(h('button', { class: 'btn', type: 'button', text: 'Search all countries', onclick: () => { $('search-cc').value = 'ALL'; runSearch.flush(); } }));
      if (q.trim() || query.field) actions.push(h('button', { class: 'btn', type: 'button', text: 'Clear search', onclick: () => { $('search-q').value = ''; $('search-field').value = ''; runSearch.flush(); } }));
      box.replaceChildren(emptyState('search', 'No stations found',
        q.trim() ? `Nothing matches “${q.trim()}”${where ? ' in ' + where : ''}. Try fewer words, another spelling or another country.`
          : `There are no stations${where ? ' in ' + where : ''} yet.`, ...actions));
    } else {
      keepFocus(box, () => box.replaceChildren(...stations.map((st) => stationCard(st))));
    }
    return data;
  } catch (e) {
    if (e.name === 'AbortError' || ctl !== searchAbort) return null;
    $('results-meta').textContent = '';
    box.replaceChildren(emptyState('warn', 'Search failed', e.message,
      h('button', { class: 'btn', type: 'button', text: 'Try again', onclick: () => runSearch.flush() })));
    return null;
  } finally {
    if (ctl === searchAbort) box.setAttribute('aria-busy', 'false');
  }
}

// settingsRead(): what follows a listening preset's new settings (the
// Settings screen renders them); main.js hands it in.
const hooks = { settingsRead: () => {} };
export function wireRadio({ settingsRead }) {
  hooks.settingsRead = settingsRead;
  registerScreen('radio');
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
