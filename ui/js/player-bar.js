// The player bar, the now-playing card beside the lists, and the system's
// media controls: views of the player (player.js) that follow it through
// onPlayerChange; the rows of tracks, files and episodes are marked too.
import { engineUrl } from './api.js';
import { isMuted, onVolumeChange, setMuted, elementName, volume } from './audio-output.js';
import { $, eqBars, h, icon } from './dom.js';
import { markItems } from './item-marks.js';
import { logo } from './logo.js';
import {
  currentStation, dismissAlternatives, nowDetails, nowTitle, onPlayerChange, onPlayerTime, play, playQueueStep, playback, resume, seekTo,
  stationMedia, statusText, stop, togglePlayback,
} from './player.js';
import { goTo, showView } from './screens.js';
import { S, onStateChange, saveSettings, setSettingsHere } from './state.js';
import { isFavorite, logoSrc } from './stations.js';
import { debounce, fmtTime, str } from './util.js';

// {openStation(st), favorite(st)}: what the station's name and the heart do.
const actions = { openStation: () => {}, favorite: () => {} };

export function renderPlayerBar() {
  const m = playback.media;
  const loading = playback.status === 'connecting' || playback.status === 'buffering';
  $('p-loadbar').hidden = !loading;
  const status = h('div', { class: 'p-status' + (playback.status === 'error' ? ' error' : playback.status === 'reconnecting' ? ' warn' : ''), id: 'p-status', role: 'status' });
  if (loading) status.append(icon('spinner', 'spin'));
  else if (playback.status === 'playing') status.append(eqBars());
  else if (playback.status === 'error' || playback.status === 'reconnecting') status.append(icon('warn'));
  const text = statusText();
  status.append(h('span', { text, title: text }));
  const look = m ? (m.station || { name: m.title, glyph: m.glyph, logoUrl: m.logoUrl }) : { name: 'Zavora', glyph: 'radio' };
  // A station's name opens its details, with what plays on it.
  const name = m && m.kind === 'station'
    ? h('button', { class: 't as-text', id: 'p-title', type: 'button', text: m.title, title: `About ${m.title}`, onclick: () => actions.openStation(m.station) })
    : h('div', { class: 't', id: 'p-title', text: m ? m.title : 'Nothing playing' });
  $('p-now').replaceChildren(logo(look), h('div', { class: 'txt' }, name, status));
  const btn = $('p-play');
  const active = playback.intent === 'playing';
  btn.disabled = !m;
  const glyph = active ? (m && m.kind === 'station' ? 'stop' : 'pause') : 'play';
  btn.replaceChildren(icon(glyph, glyph === 'play' ? 'fa-play' : ''));
  btn.setAttribute('aria-label', active ? (m && m.kind === 'station' ? 'Stop' : 'Pause') : 'Play');
  renderHeart();
  const hasQueue = !!(playback.queue && playback.queue.items.length > 1);
  $('p-prev').hidden = !hasQueue;
  $('p-next').hidden = !hasQueue;
  if (hasQueue) {
    $('p-prev').disabled = playback.queue.index <= 0;
    $('p-next').disabled = playback.queue.index >= playback.queue.items.length - 1;
  }
  document.body.classList.toggle('paused', playback.status !== 'playing');
  const bar = $('player');
  bar.dataset.status = playback.status;
  bar.dataset.element = elementName(playback.el);
  renderSeek();
  renderNowCard();
  renderAlternatives();
}
// After a station failed for good: live stations like it, one click away.
function renderAlternatives() {
  let box = $('p-alts');
  const alts = playback.status === 'error' ? playback.alternatives : [];
  if (!alts.length) { if (box) box.remove(); return; }
  if (!box) {
    box = h('div', { class: 'p-alts', id: 'p-alts', role: 'group', 'aria-label': 'Stations like it that answer' });
    $('player').append(box);
  }
  box.replaceChildren(h('span', { class: 'lbl', text: 'Live now instead:' }),
    ...alts.map((st) => h('button', { class: 'btn small', type: 'button', title: str(st.url), onclick: () => play(stationMedia(st)) },
      icon('play'), h('span', { text: str(st.name) }))),
    h('button', { class: 'icon-btn', type: 'button', 'aria-label': 'Close the stations offered', onclick: dismissAlternatives }, icon('close')));
}
function renderHeart() {
  const station = currentStation();
  const fav = $('p-fav');
  fav.disabled = !station;
  const on = !!station && isFavorite(station);
  fav.setAttribute('aria-pressed', String(on));
  fav.setAttribute('aria-label', on ? 'Remove from favorites' : 'Add to favorites');
  fav.replaceChildren(icon(on ? 'heart' : 'heartO'));
}
function renderSeek() {
  const el = playback.el;
  const seekable = !!(playback.media && playback.media.kind !== 'station' && el && Number.isFinite(el.duration) && el.duration > 0);
  $('p-seek').hidden = !seekable;
  $('p-seek-m').hidden = !seekable;
  if (!seekable) return;
  for (const [rangeId, posId] of [['p-seek-range', 'p-pos'], ['p-seek-range-m', 'p-pos-m']]) {
    const r = $(rangeId);
    r.max = String(el.duration);
    if (!r.matches(':active')) r.value = String(el.currentTime);
    r.setAttribute('aria-valuetext', `${fmtTime(el.currentTime)} of ${fmtTime(el.duration)}`);
    $(posId).textContent = fmtTime(el.currentTime);
  }
  $('p-dur').textContent = fmtTime(el.duration);
}
function renderVolume() {
  const v = volume();
  const muted = isMuted();
  $('p-volume').value = String(Math.round(v * 100));
  $('p-mute').setAttribute('aria-pressed', String(muted));
  $('p-mute').setAttribute('aria-label', muted ? 'Unmute' : 'Mute');
  $('p-mute').replaceChildren(icon(muted || v === 0 ? 'volumeOff' : v < 0.5 ? 'volumeDown' : 'volume'));
}
function renderNowCard() {
  const m = playback.media;
  const card = $('now-card');
  if (!card) return;
  const look = m ? (m.station || { name: m.title, glyph: m.glyph, logoUrl: m.logoUrl }) : { name: 'Zavora', glyph: 'headphones' };
  const stateLine = h('div', { class: 'state' });
  if (playback.status === 'playing') stateLine.append(eqBars(), m.kind === 'station' ? 'On air' : 'Playing');
  else if (playback.status === 'connecting' || playback.status === 'buffering') stateLine.append(icon('spinner', 'spin'), statusText());
  else if (m) stateLine.append(playback.status === 'error' ? 'Could not play' : playback.status === 'reconnecting' ? 'Reconnecting…' : playback.status === 'paused' ? 'Paused' : 'Stopped');
  const song = nowTitle();
  const details = nowDetails();
  card.replaceChildren(h('div', { class: 'now-card' },
    h('div', { class: 'meta', text: 'Now playing' }),
    logo(look, 'big'),
    h('div', { class: 'title', text: m ? m.title : 'Nothing yet' }),
    song ? h('div', { class: 'song', id: 'now-song', text: song }) : null,
    h('div', { class: 'meta', text: m ? (details || m.subtitle || '') : 'Pick a station, a preset or a favorite.' }),
    stateLine));
}

// The system's media controls (lock screen, headset keys) show what plays;
// they are told again only when that changes.
let sessionShown = '';
function updateMediaSession() {
  if (!('mediaSession' in navigator) || !playback.media || typeof MediaMetadata === 'undefined') return;
  const m = playback.media;
  const src = m.station ? logoSrc(m.station) : '';
  const n = m.relayed && playback.now ? playback.now : null;
  const song = n ? str(n.song) || str(n.title) : '';
  const meta = {
    title: song || m.title,
    artist: m.kind === 'station' ? (song ? str(n.artist) || m.title : 'Zavora Radio') : m.subtitle || '',
    album: m.kind === 'station' && song ? m.title : m.album || '',
    artwork: src ? [{ src: new URL(engineUrl(src), location.href).href }] : [],
  };
  const shown = JSON.stringify(meta);
  if (shown === sessionShown) return;
  sessionShown = shown;
  try {
    navigator.mediaSession.metadata = new MediaMetadata(meta);
    navigator.mediaSession.setActionHandler('play', () => resume());
    navigator.mediaSession.setActionHandler('pause', () => togglePlayback());
    navigator.mediaSession.setActionHandler('stop', () => stop());
  } catch (e) { /* partial support */ }
}

// Binds the bar's controls and follows the player, the volume and the favourites.
// `given`: {openStation(st), favorite(st)}.
export function wirePlayerBar(given) {
  Object.assign(actions, given);
  $('p-play').addEventListener('click', togglePlayback);
  $('p-prev').addEventListener('click', () => playQueueStep(-1));
  $('p-next').addEventListener('click', () => playQueueStep(1));
  $('p-fav').addEventListener('click', () => { const st = currentStation(); if (st) actions.favorite(st); });
  $('p-eq').addEventListener('click', () => { goTo('settings/eq'); showView(); });
  const saveVolumeLater = debounce(() => saveSettings({ volume: S.settings.volume }), 800);
  $('p-volume').addEventListener('input', (e) => {
    setSettingsHere({ volume: Number(e.target.value) / 100 });
    setMuted(false);
    saveVolumeLater();
  });
  $('p-mute').addEventListener('click', () => setMuted(!isMuted()));
  for (const id of ['p-seek-range', 'p-seek-range-m']) $(id).addEventListener('input', (e) => seekTo(e.target.value));
  onPlayerChange(() => { renderPlayerBar(); markItems(); updateMediaSession(); });
  onPlayerTime(renderSeek);
  onVolumeChange(renderVolume);
  onStateChange((section) => { if (section === 'favorites') renderHeart(); });
}
