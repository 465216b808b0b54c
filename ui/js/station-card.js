// A station's card in the lists, marked while it plays and while it is a
// favourite. What its buttons do is handed in by main.js (useCardActions).
import { eqBars, h, icon } from './dom.js';
import { logo } from './logo.js';
import { onPlayerChange, playback } from './player.js';
import { isFavoriteKey, onStateChange } from './state.js';
import { isCustom, isFavorite, sameKey, stationKey, stationMeta } from './stations.js';
import { str } from './util.js';

// {open(st), favorite(st), play(st)}: the details, the heart, the play button.
const actions = { open: () => {}, favorite: () => {}, play: () => {} };
export function useCardActions(given) { Object.assign(actions, given); }

// opts.onMissing(st): what the card of a station that is in no list any more does;
// opts.note: a line of its own under the station's details.
export function stationCard(st, opts = {}) {
  const key = stationKey(st);
  const badges = [];
  if (st.missing) badges.push(h('span', { class: 'badge', text: 'Unavailable' }));
  else if (isCustom(st)) badges.push(h('span', { class: 'badge', text: 'Mine' }));
  else if (st.verified === true) badges.push(h('span', { class: 'verified', title: 'Verified stream', role: 'img', 'aria-label': 'verified' }, icon('ok')));
  const tags = str(st.tags).split(',').map((t) => t.trim()).filter(Boolean).slice(0, 5).join(' · ');
  const card = h('article', { class: 'station', dataset: { key } },
    logo(st),
    h('div', { class: 'info', onclick: () => (st.missing ? opts.onMissing && opts.onMissing(st) : actions.open(st)) },
      h('div', { class: 'name' }, h('span', { class: 'nm', text: st.name }), badges),
      h('div', { class: 'meta', text: st.missing ? 'This station is no longer in your catalogue.' : stationMeta(st) || ' ' }),
      opts.note ? h('div', { class: 'note', text: opts.note }) : null,
      tags ? h('div', { class: 'tags', text: tags }) : null),
    h('div', { class: 'acts' },
      st.missing ? null : h('button', {
        class: 'icon-btn fav', type: 'button', 'aria-pressed': String(isFavorite(st)),
        'aria-label': `Favorite ${st.name}`, title: 'Favorite', onclick: () => actions.favorite(st),
      }, icon(isFavorite(st) ? 'heart' : 'heartO')),
      st.missing ? h('button', { class: 'icon-btn', type: 'button', 'aria-label': `Remove ${st.name}`, title: 'Remove', onclick: () => opts.onMissing && opts.onMissing(st) }, icon('trash'))
        : h('button', { class: 'icon-btn', type: 'button', 'aria-label': `More about ${st.name}`, title: 'More', onclick: () => actions.open(st) }, icon('more')),
      st.missing ? null : h('button', { class: 'play-btn', type: 'button', 'aria-label': `Play ${st.name}`, onclick: () => actions.play(st) }, icon('play', 'fa-play'))));
  markCard(card);
  return card;
}
function markCard(card) {
  const key = card.dataset.key;
  const current = playback.media && playback.media.kind === 'station' && sameKey(playback.media.key, key);
  const active = current && playback.intent === 'playing';
  card.classList.toggle('current', !!current);
  const btn = card.querySelector('.play-btn');
  const name = card.querySelector('.name .nm').textContent;
  if (btn) {
    btn.replaceChildren(icon(active ? 'stop' : 'play', active ? '' : 'fa-play'));
    btn.setAttribute('aria-label', (active ? 'Stop ' : 'Play ') + name);
  }
  const fav = card.querySelector('.fav');
  if (fav) {
    const on = isFavoriteKey(key);
    fav.setAttribute('aria-pressed', String(on));
    fav.replaceChildren(icon(on ? 'heart' : 'heartO'));
  }
  const nameRow = card.querySelector('.name');
  const bars = nameRow.querySelector('.eqbars');
  if (active && !bars) nameRow.prepend(eqBars());
  if (!active && bars) bars.remove();
}
// Brings every station card in line with the player and the favourites.
export function refreshStationMarks() { document.querySelectorAll('.station[data-key]').forEach(markCard); }
// The cards follow the player and the favourites from now on.
export function startStationMarks() {
  onPlayerChange(refreshStationMarks);
  onStateChange((section) => { if (section === 'favorites') refreshStationMarks(); });
}
