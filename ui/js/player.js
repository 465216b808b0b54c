// The player: what plays, its status, the player bar and the now-playing card.
//
// Two audio elements: "direct" plays anything as the browser gets it; "fx" is
// wired into the Web Audio graph (equaliser, bass boost). Stations play
// through the engine's relay ("/api/media/relay"), from this page's origin,
// so they always go through the graph; the engine resolves their playlists,
// takes the titles out of the audio and reconnects a dropped station while
// the page keeps listening. What plays on a station ("/now-playing/events")
// is followed while it plays. An HLS station is sent on to its own address,
// which the browser plays itself: through the graph when that server allows
// it (CORS), else on the direct element without the equaliser, as episodes
// from other hosts are.
//
// A media is {kind, key, title, subtitle, src, station?, streamUrl?, remoteUrl?,
// sameOrigin, relayed?, glyph?, album?}; kind is station, track, file or episode.
import { api, engineFetch, engineUrl } from './api.js';
import { $, eqBars, h, icon } from './dom.js';
import { BASS_DB_PER_STEP, EQ_BANDS, bassLevel, effectiveBands, eqIsFlat } from './equaliser.js';
import { toggleFavorite } from './favorites.js';
import { toast, toastError } from './notices.js';
import { addRecent, recentTitle } from './recent.js';
import { R, renderRecordButton, startRecording, stopRecording } from './recording.js';
import { goTo, showView } from './screens.js';
import { S, saveSettings } from './state.js';
import { logo, refreshStationMarks } from './station-card.js';
import { openStation } from './station-details.js';
import { isFavorite, logoSrc, sameKey, stationKey, stationMeta } from './stations.js';
import { debounce, fmtTime, parseJson, str } from './util.js';

export const BUFFER_MODES = {
  low: { label: 'Starts fast; may drop on a weak connection.', lead: 0, stallSecs: 8, connectSecs: 20 },
  balanced: { label: 'A good start time with some safety.', lead: 0, stallSecs: 12, connectSecs: 25 },
  stable: { label: 'Buffers a few seconds first; best on a weak connection.', lead: 4, stallSecs: 20, connectSecs: 35 },
};
const RECONNECT_DELAYS = [2, 4, 8, 15, 30];

export const P = {
  media: null,        // what is loaded (see above)
  el: null,           // the element in use
  intent: 'stopped',  // what the listener asked for: stopped | playing | paused
  status: 'idle',     // idle | connecting | buffering | playing | paused | error | reconnecting
  message: '',
  retries: 0,
  retryTimer: 0,
  lastProgress: 0,
  lastTime: 0,
  played: false,      // reached "playing" since the last play()
  queue: null,        // {items: [media], index}
  noCors: new Set(),  // stream addresses whose server refuses the graph
  token: 0,
  now: null,          // the relay's now-playing answer for the station that plays
  nowSource: null,    // its EventSource
  nowUrl: '',         // the station address it follows
  fade: 1,            // share of the volume let through (sleep timer fade, alarm rise): 0..1
};
const audioDirect = $('audio-direct');
const audioFx = $('audio-fx');
let graph = null;

function ensureGraph() {
  if (graph) return graph;
  const Ctx = window.AudioContext || window.webkitAudioContext;
  if (!Ctx) return null;
  const ctx = new Ctx();
  const source = ctx.createMediaElementSource(audioFx);
  const filters = EQ_BANDS.map((f, i) => {
    const b = ctx.createBiquadFilter();
    b.type = i === 0 ? 'lowshelf' : i === EQ_BANDS.length - 1 ? 'highshelf' : 'peaking';
    b.frequency.value = f;
    b.Q.value = 1.1;
    return b;
  });
  const bass = ctx.createBiquadFilter();
  bass.type = 'lowshelf';
  bass.frequency.value = 110;
  const gain = ctx.createGain();
  let node = source;
  for (const f of [...filters, bass, gain]) { node.connect(f); node = f; }
  node.connect(ctx.destination);
  graph = { ctx, filters, bass, gain };
  applyEq();
  applyVolume();
  return graph;
}
// Sets the graph's gains from the settings.
export function applyEq() {
  if (!graph) return;
  const bands = effectiveBands();
  graph.filters.forEach((f, i) => f.gain.setTargetAtTime(bands[i], graph.ctx.currentTime, 0.03));
  graph.bass.gain.setTargetAtTime(bassLevel() * BASS_DB_PER_STEP, graph.ctx.currentTime, 0.03);
}
function volume() { const v = Number(S.settings.volume); return Number.isFinite(v) ? Math.max(0, Math.min(1, v)) : 0.8; }
export function applyVolume() {
  const v = volume();
  const heard = v * Math.max(0, Math.min(1, P.fade));
  const muted = !!P.muted;
  audioDirect.volume = heard;
  audioDirect.muted = muted;
  audioFx.volume = 1;
  audioFx.muted = muted;
  if (graph) graph.gain.gain.value = heard;
  $('p-volume').value = String(Math.round(v * 100));
  $('p-mute').setAttribute('aria-pressed', String(muted));
  $('p-mute').setAttribute('aria-label', muted ? 'Unmute' : 'Mute');
  $('p-mute').replaceChildren(icon(muted || v === 0 ? 'volumeOff' : v < 0.5 ? 'volumeDown' : 'volume'));
}
function bufferMode() { return BUFFER_MODES[S.settings.audioBufferMode] || BUFFER_MODES.balanced; }

export function stationMedia(st) {
  return {
    kind: 'station', key: stationKey(st), title: st.name, subtitle: stationMeta(st) || 'Live radio',
    station: st, sameOrigin: false,
  };
}
export function isCurrentStation(st) { return P.media && P.media.kind === 'station' && sameKey(P.media.key, stationKey(st)); }
export function togglePlayStation(st) {
  if (isCurrentStation(st) && P.intent === 'playing') stop();
  else play(stationMedia(st));
}
// Plays a track, file or episode of a list, or pauses and resumes it when it
// is the one loaded.
export function toggleItem(media, queue) {
  if (P.media && P.media.kind === media.kind && P.media.key === media.key) {
    toggleMain();
    return;
  }
  play(media, { queue });
}

const RELAY = '/api/media/relay?url=';
const NOW_PLAYING = '/api/media/now-playing?url=';
const NOW_PLAYING_EVENTS = '/api/media/now-playing/events?url=';

// Follows what the relay says about station `url` (null: nothing).
function followNowPlaying(url) {
  if (P.nowSource && P.nowUrl === url) return;
  if (P.nowSource) P.nowSource.close();
  P.nowSource = null;
  P.nowUrl = '';
  P.now = null;
  if (!url || typeof EventSource === 'undefined') return;
  const source = new EventSource(engineUrl(NOW_PLAYING_EVENTS + encodeURIComponent(url)));
  P.nowUrl = url;
  source.addEventListener('message', (e) => {
    if (P.nowSource !== source) return;
    const data = parseJson(e.data);
    if (data && typeof data === 'object' && data.url === url) nowPlayingChanged(data);
  });
  P.nowSource = source;
}
function nowPlayingChanged(now) {
  const before = P.now;
  P.now = now;
  const media = P.media;
  if (!media || !media.relayed || P.intent !== 'playing') { renderPlayer(); return; }
  if (now.state === 'reconnecting') {
    // The engine reconnects while this page's connection stays open.
    setStatus('reconnecting', `The connection to ${media.title} dropped; reconnecting…`);
  } else if (now.state === 'playing' && P.status === 'reconnecting') {
    P.lastProgress = Date.now();
    const el = P.el;
    setStatus(el && !el.paused && el.readyState >= 3 ? 'playing' : 'buffering');
  } else if (now.state === 'failed' && P.played) {
    // The engine gave up; what the page still plays ran dry long ago.
    failed(str(now.error) || `${media.title} stopped sending audio.`);
  } else {
    renderPlayer();
  }
  const title = str(now.title);
  if (title && (!before || str(before.title) !== title)) {
    if (P.played) recentTitle(media.station, title);
    updateMediaSession();
  }
}
// What the relay says plays on station `st` ({title, artist, song, name,
// genre, bitrate, history}), when it is the station that plays; else null.
export function nowPlayingOf(st) {
  return P.now && P.media && P.media.relayed && isCurrentStation(st) ? P.now : null;
}
// The title line of what plays on the station: "Artist - Song" or the title.
function nowTitle() {
  const n = P.now;
  if (!n || !P.media || !P.media.relayed) return '';
  const artist = str(n.artist), song = str(n.song);
  return artist && song ? `${artist} – ${song}` : str(n.title);
}
// The station's own description: its ICY name, genre and bitrate.
function nowDetails() {
  const n = P.now;
  if (!n || !P.media || !P.media.relayed) return '';
  const parts = [];
  const name = str(n.name);
  if (name && name.toLowerCase() !== str(P.media.title).toLowerCase()) parts.push(name);
  if (str(n.genre)) parts.push(str(n.genre));
  if (Number(n.bitrate) > 0) parts.push(`${Number(n.bitrate)} kbps`);
  return parts.join(' · ');
}

function pickElement(media) {
  if (media.relayed) return P.noCors.has(media.streamUrl) ? audioDirect : audioFx;
  if (eqIsFlat()) return audioDirect;
  if (media.sameOrigin) return audioFx;
  return P.noCors.has(media.streamUrl || media.src) ? audioDirect : audioFx;
}
function releaseElement(el) {
  el.pause();
  el.removeAttribute('src');
  try { el.load(); } catch (e) { /* nothing loaded */ }
}
export async function play(media, { queue = null, resumeAt = 0, keepRetries = false } = {}) {
  const token = ++P.token;
  clearTimeout(P.retryTimer);
  if (!keepRetries) P.retries = 0;
  if (queue) P.queue = queue;
  else if (!keepRetries && (!P.queue || !P.queue.items.includes(media))) P.queue = null;
  if (P.el) releaseElement(P.el);
  P.media = media;
  P.intent = 'playing';
  P.played = false;
  if (media.kind === 'station') {
    media.streamUrl = str(media.station.url);
    media.src = RELAY + encodeURIComponent(media.streamUrl);
    media.relayed = true;
    followNowPlaying(media.streamUrl);
  } else {
    followNowPlaying(null);
    if (media.kind === 'episode') {
      media.streamUrl = media.remoteUrl;
      media.src = '/api/media/stream?url=' + encodeURIComponent(media.remoteUrl);
    }
  }
  setStatus('connecting');
  let el = pickElement(media);
  if (el === audioFx) {
    const g = ensureGraph();
    if (!g) el = audioDirect; // no Web Audio here: play without the equaliser
    else if (g.ctx.state === 'suspended') g.ctx.resume().catch(() => {});
  }
  P.el = el;
  el.preload = 'auto';
  el.src = engineUrl(media.src);
  P.lastProgress = Date.now();
  P.lastTime = 0;
  if (resumeAt > 0) el.addEventListener('loadedmetadata', () => { try { el.currentTime = resumeAt; } catch (e) { /* not seekable */ } }, { once: true });
  if (media.kind === 'station') {
    if (S.settings.lastStationId !== media.key) saveSettings({ lastStationId: media.key });
  }
  const lead = media.kind === 'station' ? bufferMode().lead : 0;
  if (lead > 0) {
    el.load();
    await waitForLead(el, lead, token);
    if (token !== P.token) return;
  }
  startElement(el, token);
  updateMediaSession();
}
// Extra-stable buffering: wait until a few seconds are buffered (or a time-out).
function waitForLead(el, secs, token) {
  return new Promise((resolve) => {
    const started = Date.now();
    const tick = () => {
      if (token !== P.token) return resolve();
      const b = el.buffered;
      const ahead = b.length ? b.end(b.length - 1) - el.currentTime : 0;
      if (ahead >= secs || Date.now() - started > secs * 2500 || el.error) return resolve();
      setTimeout(tick, 250);
    };
    tick();
  });
}
function startElement(el, token) {
  const p = el.play();
  if (p && p.catch) {
    p.catch((e) => {
      if (token !== P.token || el !== P.el) return;
      if (e.name === 'NotAllowedError') {
        P.intent = 'paused';
        setStatus('paused', 'Press play to start listening.');
      }
      // Other failures arrive as the element's "error" event.
    });
  }
}
// Lets `share` (0..1) of the chosen volume through, for fades.
export function setFade(share) { P.fade = share; applyVolume(); }
export function stop() {
  P.token++;
  clearTimeout(P.retryTimer);
  P.intent = 'stopped';
  if (P.el) releaseElement(P.el);
  followNowPlaying(null);
  setStatus('idle');
}
function pause() {
  if (!P.el) return;
  P.intent = 'paused';
  P.el.pause();
  setStatus('paused');
}
function resume() {
  if (!P.media) return;
  const el = P.el;
  const seekable = P.media.kind !== 'station' && el && el.getAttribute('src') && !el.error;
  if (seekable && P.status !== 'error') {
    P.intent = 'playing';
    setStatus(el.readyState >= 3 ? 'playing' : 'buffering');
    if (graph && el === audioFx && graph.ctx.state === 'suspended') graph.ctx.resume().catch(() => {});
    startElement(el, P.token);
  } else {
    play(P.media, { resumeAt: seekable ? el.currentTime : 0 });
  }
}
function toggleMain() {
  if (!P.media) return;
  if (P.intent === 'playing') {
    if (P.media.kind === 'station') stop(); else pause();
  } else {
    resume();
  }
}
function playQueueStep(step) {
  const q = P.queue;
  if (!q) return false;
  const next = q.index + step;
  if (next < 0 || next >= q.items.length) return false;
  q.index = next;
  play(q.items[next], { queue: q });
  return true;
}

// A media error: explain it, then reconnect a live station when the listener wants that.
async function onMediaError(el) {
  if (el !== P.el || P.intent !== 'playing') return;
  const token = P.token;
  const media = P.media;
  const refused = await explainFailure(el, media);
  if (token !== P.token) return;
  if (el === audioFx && !P.played && !P.noCors.has(media.streamUrl || media.src)
      && (media.relayed ? refused.redirected : !media.sameOrigin)) {
    // Most likely the stream's server does not allow the equaliser (no CORS): play it without.
    P.noCors.add(media.streamUrl || media.src);
    if (!eqIsFlat()) toast(`${media.title} does not allow the equaliser; playing it without.`, { timeout: 5000 });
    play(media, { keepRetries: true, queue: P.queue });
    return;
  }
  failed(refused.message);
}
// Why `media` failed on `el`: {message, redirected}. A relayed station's
// sentence comes from the relay's now-playing answer when it failed there;
// otherwise the engine's answer to the same address says more when it
// refused it, and shows whether it sent the player elsewhere (HLS).
async function explainFailure(el, media) {
  const code = el.error ? el.error.code : 0;
  let message;
  if (media.kind === 'station') {
    message = code === 3 ? `${media.title} sent audio that this browser cannot decode.`
      : code === 2 ? `The connection to ${media.title} was lost.`
      : `${media.title} could not be played. The station may be offline or use a format this browser cannot play.`;
  } else {
    message = code === 3 ? 'This file holds audio that this browser cannot decode.'
      : code === 2 ? 'The connection broke while loading this audio.'
      : 'This audio could not be played.';
  }
  if (media.relayed) {
    try {
      const now = await api(NOW_PLAYING + encodeURIComponent(media.streamUrl));
      if (now.state === 'failed' && str(now.error)) return { message: str(now.error), redirected: false };
    } catch (e) { /* ask the relay itself below */ }
  }
  let redirected = false;
  try {
    const res = await engineFetch(media.src, { redirect: 'manual', headers: { Range: 'bytes=0-1' }, cache: 'no-store' });
    redirected = res.type === 'opaqueredirect';
    if (!redirected && !res.ok) {
      const data = parseJson(await res.text());
      if (data && typeof data.error === 'string' && data.error) message = data.error;
    } else if (res.body) {
      res.body.cancel().catch(() => {});
    }
  } catch (e) { /* the engine is not reachable: keep the media error */ }
  return { message, redirected };
}
function failed(message) {
  const media = P.media;
  if (media && media.kind === 'station' && S.settings.autoReconnect !== false && P.intent === 'playing'
      && P.retries < RECONNECT_DELAYS.length) {
    const delay = RECONNECT_DELAYS[P.retries++];
    if (P.el) releaseElement(P.el);
    setStatus('reconnecting', `${message} Reconnecting in ${delay} s (try ${P.retries} of ${RECONNECT_DELAYS.length})…`);
    const token = P.token;
    P.retryTimer = setTimeout(() => { if (token === P.token && P.intent === 'playing') play(media, { keepRetries: true }); }, delay * 1000);
    return;
  }
  if (P.el) releaseElement(P.el);
  P.intent = 'stopped';
  followNowPlaying(null);
  setStatus('error', message);
  if (media && media.kind === 'station' && P.retries > 0) toastError(`${message} Gave up after ${P.retries} tries.`);
}
// Live streams that stop delivering without an error event (a dead server
// keeps the connection open) are caught here.
// While the relay reconnects a station this page waits: the engine says when
// it gives up.
setInterval(() => {
  if (P.intent !== 'playing' || !P.el || !P.media || P.media.kind !== 'station') return;
  const el = P.el;
  if (P.media.relayed && P.now && P.now.state === 'reconnecting') { P.lastProgress = Date.now(); return; }
  if (el.currentTime > P.lastTime + 0.05) { P.lastTime = el.currentTime; P.lastProgress = Date.now(); return; }
  const limit = (P.played ? bufferMode().stallSecs : bufferMode().connectSecs) * 1000;
  if (Date.now() - P.lastProgress > limit) {
    P.lastProgress = Date.now();
    failed(P.played ? `${P.media.title} stopped sending audio.` : `${P.media.title} did not answer in time.`);
  }
}, 1000);

function bindElement(el) {
  el.addEventListener('playing', () => {
    if (el !== P.el) return;
    const first = !P.played;
    P.played = true;
    P.retries = 0;
    P.lastProgress = Date.now();
    if (P.intent !== 'playing') P.intent = 'playing';
    setStatus('playing');
    if (first && P.media.kind === 'station') {
      addRecent(P.media.station);
      const title = P.now ? str(P.now.title) : '';
      if (title) recentTitle(P.media.station, title);
    }
  });
  el.addEventListener('waiting', () => { if (el === P.el && P.intent === 'playing' && P.status !== 'reconnecting') setStatus('buffering'); });
  el.addEventListener('stalled', () => { if (el === P.el && P.intent === 'playing' && !P.played) setStatus('buffering'); });
  el.addEventListener('pause', () => { if (el === P.el && P.intent === 'paused') setStatus('paused'); });
  el.addEventListener('timeupdate', () => { if (el === P.el) updateSeek(); });
  el.addEventListener('durationchange', () => { if (el === P.el) updateSeek(); });
  el.addEventListener('loadedmetadata', () => { if (el === P.el) updateSeek(); });
  el.addEventListener('ended', () => {
    if (el !== P.el || P.intent !== 'playing') return;
    if (P.media.kind === 'station') { failed(`${P.media.title} ended the stream.`); return; }
    if (!playQueueStep(1)) { P.intent = 'stopped'; setStatus('idle', 'Finished'); }
  });
  el.addEventListener('error', () => { if (el === P.el && el.getAttribute('src')) onMediaError(el); });
}
bindElement(audioDirect);
bindElement(audioFx);

function setStatus(status, message = '') {
  P.status = status;
  P.message = message;
  renderPlayer();
  refreshStationMarks();
  refreshItemMarks();
}
function statusText() {
  const m = P.media;
  switch (P.status) {
    case 'connecting': return m && m.kind === 'station' ? 'Connecting…' : 'Loading…';
    case 'buffering': return 'Buffering…';
    case 'playing':
      if (m.kind !== 'station') return m.subtitle || 'Playing';
      return 'Live · ' + (nowTitle() || nowDetails() || m.subtitle || 'On air');
    case 'paused': return P.message || 'Paused';
    case 'error': case 'reconnecting': return P.message;
    default: return P.message || (m ? 'Stopped' : 'Pick a station to start listening.');
  }
}
export function renderPlayer() {
  const m = P.media;
  const loading = P.status === 'connecting' || P.status === 'buffering';
  $('p-loadbar').hidden = !loading;
  const status = h('div', { class: 'p-status' + (P.status === 'error' ? ' error' : P.status === 'reconnecting' ? ' warn' : ''), id: 'p-status', role: 'status' });
  if (loading) status.append(icon('spinner', 'spin'));
  else if (P.status === 'playing') status.append(eqBars());
  else if (P.status === 'error' || P.status === 'reconnecting') status.append(icon('warn'));
  const text = statusText();
  status.append(h('span', { text, title: text }));
  const look = m ? (m.station || { name: m.title, glyph: m.glyph, logoUrl: m.logoUrl }) : { name: 'Zavora', glyph: 'radio' };
  // A station's name opens its details, with what plays on it.
  const name = m && m.kind === 'station'
    ? h('button', { class: 't as-text', id: 'p-title', type: 'button', text: m.title, title: `About ${m.title}`, onclick: () => openStation(m.station) })
    : h('div', { class: 't', id: 'p-title', text: m ? m.title : 'Nothing playing' });
  $('p-now').replaceChildren(logo(look), h('div', { class: 'txt' }, name, status));
  const btn = $('p-play');
  const active = P.intent === 'playing';
  btn.disabled = !m;
  const glyph = active ? (m && m.kind === 'station' ? 'stop' : 'pause') : 'play';
  btn.replaceChildren(icon(glyph, glyph === 'play' ? 'fa-play' : ''));
  btn.setAttribute('aria-label', active ? (m && m.kind === 'station' ? 'Stop' : 'Pause') : 'Play');
  const station = m && m.kind === 'station' ? m.station : null;
  const fav = $('p-fav');
  fav.disabled = !station;
  const on = !!station && isFavorite(station);
  fav.setAttribute('aria-pressed', String(on));
  fav.setAttribute('aria-label', on ? 'Remove from favorites' : 'Add to favorites');
  fav.replaceChildren(icon(on ? 'heart' : 'heartO'));
  const hasQueue = !!(P.queue && P.queue.items.length > 1);
  $('p-prev').hidden = !hasQueue;
  $('p-next').hidden = !hasQueue;
  if (hasQueue) {
    $('p-prev').disabled = P.queue.index <= 0;
    $('p-next').disabled = P.queue.index >= P.queue.items.length - 1;
  }
  document.body.classList.toggle('paused', P.status !== 'playing');
  const bar = $('player');
  bar.dataset.status = P.status;
  bar.dataset.element = P.el === audioFx ? 'fx' : P.el === audioDirect ? 'direct' : '';
  updateSeek();
  renderRecordButton();
  renderNowCard();
}
function updateSeek() {
  const el = P.el;
  const seekable = !!(P.media && P.media.kind !== 'station' && el && Number.isFinite(el.duration) && el.duration > 0);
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
function seekTo(value) {
  const el = P.el;
  if (!el || !Number.isFinite(el.duration)) return;
  el.currentTime = Math.max(0, Math.min(el.duration, Number(value) || 0));
  updateSeek();
}
function renderNowCard() {
  const m = P.media;
  const card = $('now-card');
  if (!card) return;
  const look = m ? (m.station || { name: m.title, glyph: m.glyph, logoUrl: m.logoUrl }) : { name: 'Zavora', glyph: 'headphones' };
  const stateLine = h('div', { class: 'state' });
  if (P.status === 'playing') stateLine.append(eqBars(), m.kind === 'station' ? 'On air' : 'Playing');
  else if (P.status === 'connecting' || P.status === 'buffering') stateLine.append(icon('spinner', 'spin'), statusText());
  else if (m) stateLine.append(P.status === 'error' ? 'Could not play' : P.status === 'reconnecting' ? 'Reconnecting…' : P.status === 'paused' ? 'Paused' : 'Stopped');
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
function updateMediaSession() {
  if (!('mediaSession' in navigator) || !P.media || typeof MediaMetadata === 'undefined') return;
  const m = P.media;
  const src = m.station ? logoSrc(m.station) : '';
  const n = m.relayed && P.now ? P.now : null;
  const song = n ? str(n.song) || str(n.title) : '';
  try {
    navigator.mediaSession.metadata = new MediaMetadata({
      title: song || m.title,
      artist: m.kind === 'station' ? (song ? str(n.artist) || m.title : 'Zavora Radio') : m.subtitle || '',
      album: m.kind === 'station' && song ? m.title : m.album || '',
      artwork: src ? [{ src: new URL(engineUrl(src), location.href).href }] : [],
    });
    navigator.mediaSession.setActionHandler('play', () => resume());
    navigator.mediaSession.setActionHandler('pause', () => toggleMain());
    navigator.mediaSession.setActionHandler('stop', () => stop());
  } catch (e) { /* partial support */ }
}
// Moves the current media onto the graph when the equaliser is switched on.
export const rerouteForEq = debounce(() => {
  if (!P.media || P.intent !== 'playing' || !P.el) return;
  const want = pickElement(P.media);
  if (want === P.el) return;
  if (P.el === audioFx && want === audioDirect) return; // a flat graph is fine
  const at = P.media.kind === 'station' ? 0 : P.el.currentTime;
  play(P.media, { queue: P.queue, resumeAt: at });
}, 500);

// Marks the rows of tracks, files and episodes (data-media) by what plays.
export function refreshItemMarks() {
  document.querySelectorAll('.item[data-media]').forEach((row) => {
    const current = P.media && P.media.kind !== 'station' && P.media.key === row.dataset.media;
    const active = current && P.intent === 'playing';
    row.classList.toggle('current', !!current);
    const btn = row.querySelector('.play-btn');
    if (btn) {
      const name = row.querySelector('.t').textContent;
      btn.replaceChildren(icon(active ? 'pause' : 'play', active ? '' : 'fa-play'));
      btn.setAttribute('aria-label', (active ? 'Pause ' : 'Play ') + name);
    }
  });
}

export function wirePlayer() {
  $('p-play').addEventListener('click', toggleMain);
  $('p-prev').addEventListener('click', () => playQueueStep(-1));
  $('p-next').addEventListener('click', () => playQueueStep(1));
  $('p-fav').addEventListener('click', () => { if (P.media && P.media.station) toggleFavorite(P.media.station); renderPlayer(); });
  $('p-eq').addEventListener('click', () => { goTo('settings/eq'); showView(); });
  $('p-rec').addEventListener('click', () => (R.active ? stopRecording() : startRecording()));
  const saveVolumeLater = debounce(() => saveSettings({ volume: S.settings.volume }), 800);
  $('p-volume').addEventListener('input', (e) => {
    S.settings.volume = Number(e.target.value) / 100;
    P.muted = false;
    applyVolume();
    saveVolumeLater();
  });
  $('p-mute').addEventListener('click', () => { P.muted = !P.muted; applyVolume(); });
  for (const id of ['p-seek-range', 'p-seek-range-m']) $(id).addEventListener('input', (e) => seekTo(e.target.value));
}
