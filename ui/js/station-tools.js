// Station tools: the health check of favorites and presets (with the offer
// to replace an address that moved or died), playlists in and out of the
// listener's own stations, and the catalogue refresh in Settings.
import { api, engineUrl } from './api.js';
import { $, h, icon } from './dom.js';
import { busy, toast, toastError } from './notices.js';
import { S, putCustomStation, readState, replaceStationKey, saveSettings, takeAddedStations } from './state.js';
import { findStation, isCustom } from './stations.js';
import { checkWebAddress, fmtBytes, plural, slug, str } from './util.js';

const IMPORT_MAX_BYTES = 4 * 1024 * 1024;
const STATE_LABELS = { live: 'Live', redirected: 'Moved', dead: 'Not answering', unchecked: 'Not checked' };

// --- the health check -------------------------------------------------------

// A new address for a station: an own station takes it; a catalogue station
// becomes an own station at that address, in its place in the lists.
function useAddress(result, url) {
  const st = findStation(result.id) || { id: result.id, name: result.name, url: result.url };
  if (isCustom(st)) {
    putCustomStation({ ...st, url }, st);
  } else {
    const own = { ...st, id: `custom_${slug(str(st.name)) || 'station'}_${Date.now().toString(36)}`, url, verified: false };
    putCustomStation(own);
    replaceStationKey(result.id || result.url, own.id);
  }
}
function afterReplace(row, text) {
  row.querySelectorAll('button').forEach((b) => { b.disabled = true; });
  row.querySelector('.check-note').textContent = text;
  toast(text, { kind: 'ok', timeout: 3000 });
}
// `offline`: nothing could be checked; the row says so instead of a reason.
function resultRow(r, offline = false) {
  const state = offline ? 'unchecked' : STATE_LABELS[r.state] ? r.state : 'dead';
  const row = h('div', { class: 'check-row ' + state, dataset: { state } },
    h('div', { class: 'check-main' },
      h('b', { class: 'nm', text: r.name || r.url || r.id }),
      h('span', { class: 'badge ' + (state === 'live' ? 'ok' : state === 'redirected' || state === 'unchecked' ? 'warn' : 'bad'), text: STATE_LABELS[state] })),
    h('div', { class: 'check-url', text: r.url || '' }));
  if (r.reason && state === 'dead') row.append(h('div', { class: 'check-reason', text: r.reason }));
  const actions = h('div', { class: 'check-actions' });
  if (state === 'redirected' && r.newUrl) {
    row.append(h('div', { class: 'check-reason', text: 'It moved to ' + r.newUrl }));
    actions.append(h('button', { class: 'btn', type: 'button', onclick: () => { useAddress(r, r.newUrl); afterReplace(row, `${r.name || 'The station'} now uses its new address.`); } },
      icon('check'), 'Use the new address'));
  }
  for (const alt of r.alternatives || []) {
    actions.append(h('button', { class: 'btn', type: 'button', title: alt.url, onclick: () => { replaceStationKey(r.id || r.url, alt.id); afterReplace(row, `${r.name || 'The station'} is replaced by ${alt.name} (${alt.url}).`); } },
      icon('refresh'), `Use ${alt.url}`));
  }
  if (state === 'dead' && r.id && !(r.alternatives || []).length) row.append(h('div', { class: 'check-reason', text: 'No other address of this name answers in the catalogue.' }));
  if (actions.children.length) row.append(actions);
  row.append(h('div', { class: 'check-note', role: 'status' }));
  return row;
}
// The line above the rows, counted from the rows themselves.
export function checkSummary(results, offline) {
  if (offline) return `No internet connection: ${plural(results.length, 'station was', 'stations were')} not checked. Connect to the internet, then check again.`;
  const count = (state) => results.filter((r) => (STATE_LABELS[r.state] ? r.state : 'dead') === state).length;
  const parts = [`${plural(count('live'), 'station', 'stations')} live`];
  if (count('redirected')) parts.push(`${count('redirected')} moved`);
  if (count('dead')) parts.push(`${count('dead')} not answering`);
  return parts.join(' · ') + '.';
}
async function runCheck() {
  const dlg = $('dlg-check');
  const count = new Set([...S.favorites, ...S.presets.filter(Boolean)].map((k) => k.toLowerCase())).size;
  $('check-list').replaceChildren();
  $('check-summary').textContent = count ? `Checking ${plural(count, 'station', 'stations')}…` : 'You have no favorites or presets to check.';
  $('check-list').setAttribute('aria-busy', 'true');
  dlg.showModal();
  if (!count) return;
  try {
    const d = await api('/api/stations/check', { method: 'POST', body: {} });
    const results = Array.isArray(d.results) ? d.results : [];
    $('check-summary').textContent = checkSummary(results, d.offline === true);
    // The ones that need the listener first.
    const order = { dead: 0, redirected: 1, live: 2 };
    const rows = [...results].sort((a, b) => (order[a.state] ?? 0) - (order[b.state] ?? 0));
    $('check-list').replaceChildren(...rows.map((r) => resultRow(r, d.offline === true)));
  } catch (e) {
    $('check-summary').textContent = 'The check could not run: ' + e.message;
  } finally {
    $('check-list').setAttribute('aria-busy', 'false');
  }
}

// --- playlists in and out ---------------------------------------------------

function exportHref() {
  return engineUrl(`/api/stations/export?list=${encodeURIComponent($('export-list').value)}&format=${encodeURIComponent($('export-format').value)}`);
}
function openExport(list) {
  $('export-list').value = list;
  const go = $('export-go');
  const update = () => { go.href = exportHref(); go.download = `zavora-${$('export-list').value}.${$('export-format').value}`; };
  update();
  $('export-list').onchange = update;
  $('export-format').onchange = update;
  $('dlg-export').showModal();
}
async function importFile(file) {
  if (file.size > IMPORT_MAX_BYTES) { toastError(`${file.name} is larger than 4 MB; a station list is much smaller.`); return; }
  const content = await file.text();
  const d = await api('/api/stations/import', { method: 'POST', body: { content } });
  takeAddedStations(d.stations);
  const dup = d.duplicates ? ` (${plural(d.duplicates, 'station was', 'stations were')} already there)` : '';
  toast(`Added ${plural(d.added, 'station', 'stations')} from the ${d.format.toUpperCase()} list${dup}.`, { kind: 'ok' });
}

// --- catalogue refresh ------------------------------------------------------

let pollTimer = 0;
function showRefresh(d) {
  const job = $('catalogue-job');
  const bar = $('catalogue-progress');
  const running = d.state === 'downloading' || d.state === 'checking';
  job.hidden = d.state === 'idle';
  job.classList.toggle('failed', d.state === 'failed');
  bar.hidden = !running;
  bar.classList.toggle('indeterminate', running && !(d.total > 0));
  const fraction = d.total > 0 ? Math.min(1, d.received / d.total) : 0;
  bar.firstElementChild.style.width = d.total > 0 ? `${Math.round(fraction * 100)}%` : '';
  if (d.total > 0) bar.setAttribute('aria-valuenow', String(Math.round(fraction * 100))); else bar.removeAttribute('aria-valuenow');
  const status = $('catalogue-status');
  if (d.state === 'downloading') status.textContent = d.total > 0 ? `Downloading: ${fmtBytes(d.received)} of ${fmtBytes(d.total)}` : `Downloading: ${fmtBytes(d.received)}`;
  else if (d.state === 'checking') status.textContent = 'Checking the stations…';
  else if (d.state === 'done') status.textContent = d.message + (d.kept ? ` Kept ${plural(d.kept, 'station', 'stations')} of your favorites and presets that it no longer lists.` : '') + (d.skipped ? ` ${plural(d.skipped, 'entry', 'entries')} without a name or address ${d.skipped === 1 ? 'was' : 'were'} left out.` : '');
  else status.textContent = d.message || '';
  $('catalogue-refresh').disabled = running;
}
async function pollRefresh() {
  clearTimeout(pollTimer);
  let d;
  try { d = await api('/api/stations/catalogue/status'); } catch (e) { $('catalogue-status').textContent = e.message; $('catalogue-refresh').disabled = false; return; }
  showRefresh(d);
  if (d.state === 'downloading' || d.state === 'checking') { pollTimer = setTimeout(pollRefresh, 400); return; }
  if (d.state === 'done') {
    await readState().catch(() => {});
    hooks.catalogueRead();
    toast(d.message, { kind: 'ok' });
  }
}
async function startRefresh() {
  const input = $('set-catalogue-src');
  const checked = input.value.trim() ? checkWebAddress(input.value.trim()) : { error: 'Enter the address of a station catalogue.' };
  $('catalogue-err').textContent = checked.error || '';
  input.setAttribute('aria-invalid', String(!!checked.error));
  if (checked.error) { input.focus(); return; }
  // Saved (or its save still on the way) before the engine reads it: a save
  // the address field started on its change may not have landed yet.
  if (!await saveSettings({ catalogueSource: checked.url })) return;
  const d = await api('/api/stations/catalogue/refresh', { method: 'POST' });
  showRefresh(d);
  pollTimer = setTimeout(pollRefresh, 300);
}

// The Settings card shows the stored address and a refresh that runs.
export function renderCatalogueSetting() {
  const input = $('set-catalogue-src');
  if (document.activeElement !== input) input.value = str(S.settings.catalogueSource);
}

// catalogueRead(): what follows a refreshed catalogue read back (the lists
// that name its stations render again); main.js hands it in.
const hooks = { catalogueRead: () => {} };
export function wireStationTools({ catalogueRead }) {
  hooks.catalogueRead = catalogueRead;
  $('fav-check').addEventListener('click', (e) => busy(e.currentTarget, runCheck));
  $('fav-export').addEventListener('click', () => openExport('favorites'));
  $('custom-export').addEventListener('click', () => openExport('custom'));
  $('export-go').addEventListener('click', () => setTimeout(() => $('dlg-export').close(), 0));
  $('custom-import').addEventListener('click', () => $('custom-import-file').click());
  $('custom-import-file').addEventListener('change', (e) => {
    const file = e.target.files && e.target.files[0];
    e.target.value = '';
    if (file) busy($('custom-import'), () => importFile(file));
  });
  $('catalogue-refresh').addEventListener('click', (e) => busy(e.currentTarget, startRefresh));
  $('set-catalogue-src').addEventListener('change', (e) => {
    const v = e.target.value.trim();
    if (!v) { saveSettings({ catalogueSource: '' }); return; }
    const checked = checkWebAddress(v);
    $('catalogue-err').textContent = checked.error || '';
    e.target.setAttribute('aria-invalid', String(!!checked.error));
    if (!checked.error) saveSettings({ catalogueSource: checked.url });
  });
  // A refresh started before a reload goes on showing.
  api('/api/stations/catalogue/status').then((d) => { if (d.state !== 'idle') { showRefresh(d); if (d.state === 'downloading' || d.state === 'checking') pollRefresh(); } }).catch(() => {});
}
