// Recently played stations: the Recent screen and the short list on Radio.
import { $, emptyState, h, keepFocus } from './dom.js';
import { confirmDialog } from './notices.js';
import { play, stationMedia } from './player.js';
import { registerScreen } from './screens.js';
import { RECENT_MAX, S, saveSection } from './state.js';
import { logo, stationCard } from './station-card.js';
import { sameKey, stationKey, stationMeta } from './stations.js';
import { asArray } from './util.js';

registerScreen('recent');

const TITLES_KEPT = 5;

function recentEntry(st) {
  const k = stationKey(st);
  return S.recent.find((s) => sameKey(stationKey(s), k)) || null;
}
// Puts a station that started playing at the top of the list; the titles
// heard on it before stay with it.
export function addRecent(st) {
  const k = stationKey(st);
  const before = recentEntry(st);
  const copy = { ...st };
  delete copy.missing;
  if (before && Array.isArray(before.titles)) copy.titles = before.titles;
  S.recent = [copy, ...S.recent.filter((s) => !sameKey(stationKey(s), k))].slice(0, RECENT_MAX);
  saveSection('recent');
  renderRecent();
}
// Keeps a title heard on a station (newest first) in its entry of the list.
export function recentTitle(st, title) {
  const entry = recentEntry(st);
  if (!entry || !title) return;
  const titles = asArray(entry.titles).filter((t) => t && typeof t.title === 'string' && t.title !== title);
  entry.titles = [{ title, at: new Date().toISOString() }, ...titles].slice(0, TITLES_KEPT);
  saveSection('recent');
  renderRecent();
}
// "Heard: <the last title>" for a station of the list.
function heard(st) {
  const last = asArray(st.titles).find((t) => t && typeof t.title === 'string' && t.title.trim());
  return last ? 'Heard: ' + last.title.trim() : '';
}
function renderRecentMini() {
  const box = $('recent-mini');
  if (!box) return;
  const items = S.recent.slice(0, 5);
  if (!items.length) { box.replaceChildren(h('p', { class: 'hint', text: 'Stations you play show up here.' })); return; }
  box.replaceChildren(...items.map((st) => h('button', { class: 'mini', type: 'button', 'aria-label': `Play ${st.name}`, onclick: () => play(stationMedia(st)) },
    logo(st, 'tiny'), h('span', {}, h('div', { class: 't', text: st.name }), h('div', { class: 's', text: heard(st) || stationMeta(st) })))));
}
export function renderRecent() {
  renderRecentMini();
  const box = $('recent-list');
  $('recent-clear').disabled = !S.recent.length;
  if (!S.recent.length) {
    box.replaceChildren(emptyState('history', 'Nothing played yet', 'The stations you listen to will be listed here.'));
    return;
  }
  keepFocus(box, () => box.replaceChildren(...S.recent.map((st) => stationCard(st, { note: heard(st) }))));
}

export function wireRecent() {
  $('recent-clear').addEventListener('click', async () => {
    if (!await confirmDialog('Clear recent stations?', 'Your favorites and presets stay as they are.', 'Clear')) return;
    S.recent = [];
    saveSection('recent');
    renderRecent();
  });
}
