// The player: what plays, what the listener asked for, and how it goes.
// Views follow it with onPlayerChange() and render from `playback`; only the
// functions here change it. startPlayer() (main.js) binds the audio elements
// and starts the watch on live streams; importing this module does nothing.
//
// Stations play through the engine's relay ("/api/media/relay"), from this
// page's origin, so they always go through the graph (audio-output.js); the
// engine resolves their playlists, takes the titles out of the audio and
// reconnects a dropped station while the page keeps listening. What plays on
// a station ("/now-playing/events") is followed while it plays. An HLS
// station is sent on to its own address, which the browser plays itself:
// through the graph when that server allows it (CORS), else on the direct
// element without the equaliser, as episodes from other hosts are.
//
// A media is {kind, key, title, subtitle, src, station?, streamUrl?, remoteUrl?,
// sameOrigin, relayed?, glyph?, album?}; kind is station, track, file or episode.
import { api, engineFetch, engineUrl } from './api.js';
import { audioElements, elementFor, readyElement, releaseElement, resumeGraph } from './audio-output.js';
import { eqIsFlat } from './equaliser.js';
import { toast, toastError } from './notices.js';
import { S, addRecent, catalogue, noteRecentTitle, saveSettings } from './state.js';
import { sameKey, stationKey, stationMeta } from './stations.js';
import { debounce, parseJson, str } from './util.js';

export const BUFFER_MODES = {
  low: { label: 'Starts fast; may drop on a weak connection.', lead: 0, stallSecs: 8, connectSecs: 20 },
  balanced: { label: 'A good start time with some safety.', lead: 0, stallSecs: 12, connectSecs: 25 },
  stable: { label: 'Buffers a few seconds first; best on a weak connection.', lead: 4, stallSecs: 20, connectSecs: 35 },
};
const RECONNECT_DELAYS = [2, 4, 8, 15, 30];
// The relay's kinds of failure (`failure` of its now-playing answer) that may
// come back by themselves; a missing page (4xx), a name that does not
// resolve, a web page instead of audio and being offline do not.
const RETRYABLE = new Set(['timeout', 'reset', 'server']);
// Live stations offered in place of a dead one, and how many are checked for them.
const ALTERNATIVES = 2;
const ALTERNATIVE_CANDIDATES = 6;

// Read it anywhere; change it only through this module's functions.
export const playback = {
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
  alternatives: [],   // live catalogue stations offered after a station failed for good
};

// fn() runs after every change of what plays, its status or what the relay
// says of it; fn() of onPlayerTime after every move of the playing position.
const changeListeners = new Set();
const timeListeners = new Set();
export function onPlayerChange(fn) { changeListeners.add(fn); }
export function onPlayerTime(fn) { timeListeners.add(fn); }
function changed() { for (const fn of changeListeners) fn(); }
function timeMoved() { for (const fn of timeListeners) fn(); }

function bufferMode() { return BUFFER_MODES[S.settings.audioBufferMode] || BUFFER_MODES.balanced; }

export function stationMedia(st) {
  return {
    kind: 'station', key: stationKey(st), title: st.name, subtitle: stationMeta(st) || 'Live radio',
    station: st, sameOrigin: false,
  };
}
export function isCurrentStation(st) { return !!playback.media && playback.media.kind === 'station' && sameKey(playback.media.key, stationKey(st)); }
// The station loaded (playing or not), or null.
export function currentStation() { return playback.media && playback.media.kind === 'station' ? playback.media.station : null; }
export function togglePlayStation(st) {
  if (isCurrentStation(st) && playback.intent === 'playing') stop();
  else play(stationMedia(st));
}
// Plays a track, file or episode of a list, or pauses and resumes it when it
// is the one loaded.
export function toggleItem(media, queue) {
  if (playback.media && playback.media.kind === media.kind && playback.media.key === media.key) {
    togglePlayback();
    return;
  }
  play(media, { queue });
}
// Loads `media` without playing it (the last station, at start), with a line
// to show in its place; nothing happens when something is loaded already.
export function offerMedia(media, message) {
  if (playback.media) return;
  playback.media = media;
  playback.message = message;
  changed();
}
// An own station that was edited: the player shows its new name.
export function stationEdited(st) {
  if (!playback.media || playback.media.kind !== 'station' || !sameKey(playback.media.key, stationKey(st))) return;
  playback.media.station = st;
  playback.media.title = st.name;
  changed();
}

const RELAY = '/api/media/relay?url=';
const NOW_PLAYING = '/api/media/now-playing?url=';
const NOW_PLAYING_EVENTS = '/api/media/now-playing/events?url=';

// Follows what the relay says about station `url` (null: nothing).
function followNowPlaying(url) {
  if (playback.nowSource && playback.nowUrl === url) return;
  if (playback.nowSource) playback.nowSource.close();
  playback.nowSource = null;
  playback.nowUrl = '';
  playback.now = null;
  if (!url || typeof EventSource === 'undefined') return;
  const source = new EventSource(engineUrl(NOW_PLAYING_EVENTS + encodeURIComponent(url)));
  playback.nowUrl = url;
  source.addEventListener('message', (e) => {
    if (playback.nowSource !== source) return;
    const data = parseJson(e.data);
    if (data && typeof data === 'object' && data.url === url) nowPlayingChanged(data);
  });
  playback.nowSource = source;
}
function nowPlayingChanged(now) {
  const before = playback.now;
  playback.now = now;
  const media = playback.media;
  if (!media || !media.relayed || playback.intent !== 'playing') { changed(); return; }
  if (now.state === 'reconnecting') {
    // The engine reconnects while this page's connection stays open.
    setStatus('reconnecting', `The connection to ${media.title} dropped; reconnecting…`);
  } else if (now.state === 'playing' && playback.status === 'reconnecting') {
    playback.lastProgress = Date.now();
    const el = playback.el;
    setStatus(el && !el.paused && el.readyState >= 3 ? 'playing' : 'buffering');
  } else if (now.state === 'failed' && playback.played) {
    // The engine gave up; what the page still plays ran dry long ago.
    failed(str(now.error) || `${media.title} stopped sending audio.`);
  } else {
    changed();
  }
  const title = str(now.title);
  if (title && (!before || str(before.title) !== title) && playback.played) noteRecentTitle(media.station, title);
}
// What the relay says plays on station `st` ({title, artist, song, name,
// genre, bitrate, history}), when it is the station that plays; else null.
export function nowPlayingOf(st) {
  return playback.now && playback.media && playback.media.relayed && isCurrentStation(st) ? playback.now : null;
}
// The title line of what plays on the station: "Artist - Song" or the title.
export function nowTitle() {
  const n = playback.now;
  if (!n || !playback.media || !playback.media.relayed) return '';
  const artist = str(n.artist), song = str(n.song);
  return artist && song ? `${artist} – ${song}` : str(n.title);
}
// The station's own description: its ICY name, genre and bitrate.
export function nowDetails() {
  const n = playback.now;
  if (!n || !playback.media || !playback.media.relayed) return '';
  const parts = [];
  const name = str(n.name);
  if (name && name.toLowerCase() !== str(playback.media.title).toLowerCase()) parts.push(name);
  if (str(n.genre)) parts.push(str(n.genre));
  if (Number(n.bitrate) > 0) parts.push(`${Number(n.bitrate)} kbps`);
  return parts.join(' · ');
}

function pickElement(media) {
  const refused = playback.noCors.has(media.relayed ? media.streamUrl : media.streamUrl || media.src);
  return elementFor(media, refused, eqIsFlat());
}
export async function play(media, { queue = null, resumeAt = 0, keepRetries = false } = {}) {
  const token = ++playback.token;
  clearTimeout(playback.retryTimer);
  if (!keepRetries) playback.retries = 0;
  if (queue) playback.queue = queue;
  else if (!keepRetries && (!playback.queue || !playback.queue.items.includes(media))) playback.queue = null;
  if (playback.el) releaseElement(playback.el);
  playback.media = media;
  playback.intent = 'playing';
  playback.played = false;
  playback.alternatives = [];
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
  // No Web Audio here: the direct element plays without the equaliser.
  const el = readyElement(pickElement(media));
  playback.el = el;
  setStatus('connecting');
  el.preload = 'auto';
  el.src = engineUrl(media.src);
  playback.lastProgress = Date.now();
  playback.lastTime = 0;
  if (resumeAt > 0) el.addEventListener('loadedmetadata', () => { try { el.currentTime = resumeAt; } catch (e) { /* not seekable */ } }, { once: true });
  if (media.kind === 'station') {
    if (S.settings.lastStationId !== media.key) saveSettings({ lastStationId: media.key });
  }
  const lead = media.kind === 'station' ? bufferMode().lead : 0;
  if (lead > 0) {
    el.load();
    await waitForLead(el, lead, token);
    if (token !== playback.token) return;
  }
  startElement(el, token);
}
// Extra-stable buffering: wait until a few seconds are buffered (or a time-out).
function waitForLead(el, secs, token) {
  return new Promise((resolve) => {
    const started = Date.now();
    const tick = () => {
      if (token !== playback.token) return resolve();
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
      if (token !== playback.token || el !== playback.el) return;
      if (e.name === 'NotAllowedError') {
        playback.intent = 'paused';
        setStatus('paused', 'Press play to start listening.');
      }
      // Other failures arrive as the element's "error" event.
    });
  }
}
export function stop() {
  playback.token++;
  clearTimeout(playback.retryTimer);
  playback.intent = 'stopped';
  if (playback.el) releaseElement(playback.el);
  followNowPlaying(null);
  setStatus('idle');
}
function pause() {
  if (!playback.el) return;
  playback.intent = 'paused';
  playback.el.pause();
  setStatus('paused');
}
export function resume() {
  if (!playback.media) return;
  const el = playback.el;
  const seekable = playback.media.kind !== 'station' && el && el.getAttribute('src') && !el.error;
  if (seekable && playback.status !== 'error') {
    playback.intent = 'playing';
    setStatus(el.readyState >= 3 ? 'playing' : 'buffering');
    resumeGraph(el);
    startElement(el, playback.token);
  } else {
    play(playback.media, { resumeAt: seekable ? el.currentTime : 0 });
  }
}
// The player's main button: a station stops, anything else pauses; a
// stopped or paused media plays again.
export function togglePlayback() {
  if (!playback.media) return;
  if (playback.intent === 'playing') {
    if (playback.media.kind === 'station') stop(); else pause();
  } else {
    resume();
  }
}
// Plays the item `step` places away in the queue; false when there is none.
export function playQueueStep(step) {
  const q = playback.queue;
  if (!q) return false;
  const next = q.index + step;
  if (next < 0 || next >= q.items.length) return false;
  q.index = next;
  play(q.items[next], { queue: q });
  return true;
}
// Moves the playing position of a track, file or episode to `secs`.
export function seekTo(secs) {
  const el = playback.el;
  if (!el || !Number.isFinite(el.duration)) return;
  el.currentTime = Math.max(0, Math.min(el.duration, Number(secs) || 0));
  timeMoved();
}

// A media error: explain it, then reconnect a live station when the listener wants that.
async function onMediaError(el) {
  if (el !== playback.el || playback.intent !== 'playing') return;
  const token = playback.token;
  const media = playback.media;
  const refused = await explainFailure(el, media);
  if (token !== playback.token) return;
  if (el === audioElements().fx && !playback.played && !playback.noCors.has(media.streamUrl || media.src)
      && (media.relayed ? refused.redirected : !media.sameOrigin)) {
    // Most likely the stream's server does not allow the equaliser (no CORS): play it without.
    playback.noCors.add(media.streamUrl || media.src);
    if (!eqIsFlat()) toast(`${media.title} does not allow the equaliser; playing it without.`, { timeout: 5000 });
    play(media, { keepRetries: true, queue: playback.queue });
    return;
  }
  failed(refused.message, refused.failure);
}
// Why `media` failed on `el`: {message, redirected}. A relayed station's
// sentence comes from the relay's now-playing answer when it failed there;
// otherwise the engine's answer to the same address says more when it
// refused it, and shows whether it sent the player elsewhere (HLS).
async function explainFailure(el, media) {
  const code = el.error ? el.error.code : 0;
  let message;
  // A media element's own code: only a lost connection may come back.
  let failure = code === 3 || code === 4 ? 'not-audio' : code === 2 ? 'reset' : '';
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
      if (now.state === 'failed' && str(now.error)) return { message: str(now.error), redirected: false, failure: str(now.failure) };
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
  return { message, redirected, failure };
}
// `failure`: the relay's kind of failure ('' when unknown: tried again).
function failed(message, failure = '') {
  const media = playback.media;
  const mayComeBack = !failure || RETRYABLE.has(failure);
  if (media && media.kind === 'station' && S.settings.autoReconnect !== false && playback.intent === 'playing'
      && mayComeBack && playback.retries < RECONNECT_DELAYS.length) {
    const delay = RECONNECT_DELAYS[playback.retries++];
    if (playback.el) releaseElement(playback.el);
    setStatus('reconnecting', `${message} Reconnecting in ${delay} s (try ${playback.retries} of ${RECONNECT_DELAYS.length})…`);
    const token = playback.token;
    playback.retryTimer = setTimeout(() => { if (token === playback.token && playback.intent === 'playing') play(media, { keepRetries: true }); }, delay * 1000);
    return;
  }
  if (playback.el) releaseElement(playback.el);
  playback.intent = 'stopped';
  followNowPlaying(null);
  setStatus('error', message);
  if (media && media.kind === 'station' && playback.retries > 0) toastError(`${message} Gave up after ${playback.retries} tries.`);
  if (media && media.kind === 'station' && failure !== 'offline') offerAlternatives(media, playback.token);
}

// The listener has seen the stations offered and put them away.
export function dismissAlternatives() {
  if (!playback.alternatives.length) return;
  playback.alternatives = [];
  changed();
}

// Catalogue stations like `st` (a shared tag first, then the same country),
// best first, never `st` itself.
export function alternativeCandidates(st, stations, limit = ALTERNATIVE_CANDIDATES) {
  const tagsOf = (s) => new Set(str(s.tags).toLowerCase().split(',').map((t) => t.trim()).filter(Boolean));
  const tags = tagsOf(st);
  const cc = str(st.cc).toUpperCase();
  const own = stationKey(st).toLowerCase();
  const url = str(st.url).toLowerCase();
  const scored = [];
  for (const s of stations) {
    if (stationKey(s).toLowerCase() === own || str(s.url).toLowerCase() === url) continue;
    let shared = 0;
    for (const t of tagsOf(s)) if (tags.has(t)) shared++;
    const sameCountry = !!cc && str(s.cc).toUpperCase() === cc;
    if (!shared && !sameCountry) continue;
    scored.push({ s, score: shared * 2 + (sameCountry ? 1 : 0) + (Number(s.quality) > 0 ? 0.1 : 0) });
  }
  scored.sort((a, b) => b.score - a.score);
  return scored.slice(0, limit).map((x) => x.s);
}
// Checks a few stations like the dead one and offers the first two that
// answer. Quietly nothing when the check may not run (staff access) or fails.
async function offerAlternatives(media, token) {
  const candidates = alternativeCandidates(media.station, catalogue.byId.values());
  if (!candidates.length) return;
  let results = [];
  try {
    const res = await engineFetch('/api/stations/check', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, cache: 'no-store',
      body: JSON.stringify({ urls: candidates.map((c) => str(c.url)) }),
    });
    const d = parseJson(await res.text());
    if (res.ok && d && Array.isArray(d.results)) results = d.results;
  } catch (e) { return; }
  if (token !== playback.token || playback.status !== 'error') return;
  const live = new Set(results.filter((r) => r && r.state !== 'dead').map((r) => str(r.url).toLowerCase()));
  playback.alternatives = candidates.filter((c) => live.has(str(c.url).toLowerCase())).slice(0, ALTERNATIVES);
  if (playback.alternatives.length) changed();
}
// Live streams that stop delivering without an error event (a dead server
// keeps the connection open) are caught here.
// While the relay reconnects a station this page waits: the engine says when
// it gives up.
function watchLiveStream() {
  if (playback.intent !== 'playing' || !playback.el || !playback.media || playback.media.kind !== 'station') return;
  const el = playback.el;
  if (playback.media.relayed && playback.now && playback.now.state === 'reconnecting') { playback.lastProgress = Date.now(); return; }
  if (el.currentTime > playback.lastTime + 0.05) { playback.lastTime = el.currentTime; playback.lastProgress = Date.now(); return; }
  const limit = (playback.played ? bufferMode().stallSecs : bufferMode().connectSecs) * 1000;
  if (Date.now() - playback.lastProgress > limit) {
    playback.lastProgress = Date.now();
    failed(playback.played ? `${playback.media.title} stopped sending audio.` : `${playback.media.title} did not answer in time.`, 'timeout');
  }
}

function bindElement(el) {
  el.addEventListener('playing', () => {
    if (el !== playback.el) return;
    const first = !playback.played;
    playback.played = true;
    playback.retries = 0;
    playback.lastProgress = Date.now();
    if (playback.intent !== 'playing') playback.intent = 'playing';
    setStatus('playing');
    if (first && playback.media.kind === 'station') {
      addRecent(playback.media.station);
      const title = playback.now ? str(playback.now.title) : '';
      if (title) noteRecentTitle(playback.media.station, title);
    }
  });
  el.addEventListener('waiting', () => { if (el === playback.el && playback.intent === 'playing' && playback.status !== 'reconnecting') setStatus('buffering'); });
  el.addEventListener('stalled', () => { if (el === playback.el && playback.intent === 'playing' && !playback.played) setStatus('buffering'); });
  el.addEventListener('pause', () => { if (el === playback.el && playback.intent === 'paused') setStatus('paused'); });
  for (const type of ['timeupdate', 'durationchange', 'loadedmetadata']) el.addEventListener(type, () => { if (el === playback.el) timeMoved(); });
  el.addEventListener('ended', () => {
    if (el !== playback.el || playback.intent !== 'playing') return;
    if (playback.media.kind === 'station') { failed(`${playback.media.title} ended the stream.`); return; }
    if (!playQueueStep(1)) { playback.intent = 'stopped'; setStatus('idle', 'Finished'); }
  });
  el.addEventListener('error', () => { if (el === playback.el && el.getAttribute('src')) onMediaError(el); });
}
// Binds the audio elements (audio-output.js has them) and starts watching live streams.
export function startPlayer() {
  const { direct, fx } = audioElements();
  bindElement(direct);
  bindElement(fx);
  setInterval(watchLiveStream, 1000);
}

function setStatus(status, message = '') {
  playback.status = status;
  playback.message = message;
  changed();
}
// The line under the title in the player bar.
export function statusText() {
  const m = playback.media;
  switch (playback.status) {
    case 'connecting': return m && m.kind === 'station' ? 'Connecting…' : 'Loading…';
    case 'buffering': return 'Buffering…';
    case 'playing':
      if (m.kind !== 'station') return m.subtitle || 'Playing';
      return 'Live · ' + (nowTitle() || nowDetails() || m.subtitle || 'On air');
    case 'paused': return playback.message || 'Paused';
    case 'error': case 'reconnecting': return playback.message;
    default: return playback.message || (m ? 'Stopped' : 'Pick a station to start listening.');
  }
}
// Moves the current media onto the graph when the equaliser is switched on.
export const rerouteForEq = debounce(() => {
  if (!playback.media || playback.intent !== 'playing' || !playback.el) return;
  const want = pickElement(playback.media);
  if (want === playback.el) return;
  const { direct, fx } = audioElements();
  if (playback.el === fx && want === direct) return; // a flat graph is fine
  const at = playback.media.kind === 'station' ? 0 : playback.el.currentTime;
  play(playback.media, { queue: playback.queue, resumeAt: at });
}, 500);
