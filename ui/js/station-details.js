// The station dialog: details, play, favorite, preset slot, edit (own
// stations). What its buttons do is handed in by main.js (useDetailsActions).
import { $, h, icon } from './dom.js';
import { logo } from './logo.js';
import { isCurrentStation, nowPlayingOf, playback, togglePlayStation } from './player.js';
import { S } from './state.js';
import { findStation, isCustom, isFavorite, nameFromId, sameKey, stationKey } from './stations.js';
import { asArray, str } from './util.js';

// {favorite(st), assignSlot(index, st), edit(st), remove(st)}.
const actions = { favorite: () => {}, assignSlot: () => {}, edit: () => {}, remove: () => {} };
export function useDetailsActions(given) { Object.assign(actions, given); }

export function openStation(st) {
  const dlg = $('dlg-station');
  $('dlg-station-logo').replaceChildren(logo(st));
  $('dlg-station-title').textContent = st.name;
  const kv = [];
  const add = (k, v) => { if (v) kv.push(h('dt', { text: k }), h('dd', {}, v)); };
  // While it plays: the title, what the station says of itself, the titles before.
  const now = nowPlayingOf(st);
  if (now) {
    add('On air', str(now.title));
    add('Station', [str(now.name), str(now.genre), Number(now.bitrate) > 0 ? `${Number(now.bitrate)} kbps` : ''].filter(Boolean).join(' · '));
    const earlier = asArray(now.history).map((t) => str(t && t.title)).filter((t) => t && t !== str(now.title)).slice(0, 5);
    if (earlier.length) add('Before', h('ul', { class: 'titles' }, earlier.map((t) => h('li', { text: t }))));
  }
  add('Country', [str(st.country), str(st.cc)].filter(Boolean).join(' · '));
  add('Language', str(st.lang));
  add('Tags', str(st.tags).split(',').map((t) => t.trim()).filter(Boolean).join(', '));
  if (typeof st.quality === 'number' && st.quality > 0) add('Quality', st.quality + ' kbps');
  add('Stream', h('code', { text: str(st.url) }));
  $('dlg-station-kv').replaceChildren(...kv);
  const renderPick = () => {
    $('dlg-station-slots').replaceChildren(...S.presets.map((id, i) => {
      const here = id && sameKey(id, stationKey(st));
      const occupant = id ? (findStation(id) || { name: nameFromId(id) }).name : 'Empty';
      return h('button', {
        type: 'button', 'aria-pressed': String(!!here), title: occupant,
        'aria-label': `Preset ${i + 1}${here ? ' (this station)' : id ? ': ' + occupant : ': empty'}`,
        onclick: () => { actions.assignSlot(i, here ? null : st); renderPick(); },
      }, String(i + 1), h('small', { text: here ? 'This' : id ? occupant : '—' }));
    }));
  };
  renderPick();
  const foot = [];
  const playing = isCurrentStation(st) && playback.intent === 'playing';
  foot.push(h('button', { class: 'btn primary', type: 'button', onclick: () => { togglePlayStation(st); dlg.close(); } }, icon(playing ? 'stop' : 'play'), playing ? 'Stop' : 'Play'));
  const fav = isFavorite(st);
  foot.push(h('button', { class: 'btn', type: 'button', onclick: () => { actions.favorite(st); dlg.close(); } }, icon(fav ? 'heart' : 'heartO'), fav ? 'Unfavorite' : 'Favorite'));
  if (isCustom(st)) {
    foot.push(h('button', { class: 'btn', type: 'button', onclick: () => { dlg.close(); actions.edit(st); } }, icon('pencil'), 'Edit'));
    foot.push(h('button', { class: 'btn danger', type: 'button', onclick: () => { dlg.close(); actions.remove(st); } }, icon('trash'), 'Remove'));
  }
  $('dlg-station-foot').replaceChildren(...foot);
  dlg.showModal();
}
