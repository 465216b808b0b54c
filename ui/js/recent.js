// Recently played stations: the Recent screen and the short list on Radio.
import { $, emptyState, h, keepFocus } from './dom.js';
import { confirmDialog } from './notices.js';
import { play, stationMedia } from './player.js';
import { registerScreen } from './screens.js';
import { logo } from './logo.js';
import { S, clearRecent, onStateChange } from './state.js';
import { stationCard } from './station-card.js';
import { stationMeta } from './stations.js';
import { asArray } from './util.js';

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
  registerScreen('recent');
  onStateChange((section) => { if (section === 'recent') renderRecent(); });
  $('recent-clear').addEventListener('click', async () => {
    if (!await confirmDialog('Clear recent stations?', 'Your favorites and presets stay as they are.', 'Clear')) return;
    clearRecent();
  });
}
