// Where the sound goes: the two audio elements and the Web Audio graph
// (equaliser, bass boost, volume) that the player plays through.
//
// "direct" plays anything as the browser gets it; "fx" is wired into the
// graph, which is built on its first use. The elements are handed over by
// startAudioOutput() (main.js); until then nothing here touches the page.
import { BASS_DB_PER_STEP, EQ_BANDS, bassLevel, effectiveBands } from './equaliser.js';
import { S } from './state.js';

const out = {
  direct: null,  // <audio id="audio-direct">
  fx: null,      // <audio id="audio-fx">, the graph's source
  graph: null,   // {ctx, filters, bass, gain} once built
  fade: 1,       // share of the volume let through (sleep timer fade, alarm rise): 0..1
  muted: false,
};
const volumeListeners = new Set();

export function startAudioOutput(direct, fx) { out.direct = direct; out.fx = fx; }
export function audioElements() { return { direct: out.direct, fx: out.fx }; }

// The graph, built on first use; null where the browser has no Web Audio.
export function ensureGraph() {
  if (out.graph) return out.graph;
  const Ctx = window.AudioContext || window.webkitAudioContext;
  if (!Ctx) return null;
  const ctx = new Ctx();
  const source = ctx.createMediaElementSource(out.fx);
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
  out.graph = { ctx, filters, bass, gain };
  applyEq();
  applyVolume();
  return out.graph;
}
// Wakes a suspended graph before `el` plays through it.
export function resumeGraph(el) {
  const g = out.graph;
  if (g && el === out.fx && g.ctx.state === 'suspended') g.ctx.resume().catch(() => {});
}
// Sets the graph's gains from the settings.
export function applyEq() {
  const g = out.graph;
  if (!g) return;
  const bands = effectiveBands();
  g.filters.forEach((f, i) => f.gain.setTargetAtTime(bands[i], g.ctx.currentTime, 0.03));
  g.bass.gain.setTargetAtTime(bassLevel() * BASS_DB_PER_STEP, g.ctx.currentTime, 0.03);
}

// The chosen volume, 0..1 (the settings' "volume"; 0.8 until one is chosen).
export function volume() { const v = Number(S.settings.volume); return Number.isFinite(v) ? Math.max(0, Math.min(1, v)) : 0.8; }
export function isMuted() { return out.muted; }
export function fadeShare() { return out.fade; }
// fn() runs after every change of the volume, the mute or the fade.
export function onVolumeChange(fn) { volumeListeners.add(fn); }
// Brings the elements and the graph in line with the volume, the mute and the fade.
export function applyVolume() {
  const heard = volume() * Math.max(0, Math.min(1, out.fade));
  if (out.direct) { out.direct.volume = heard; out.direct.muted = out.muted; }
  if (out.fx) { out.fx.volume = 1; out.fx.muted = out.muted; }
  if (out.graph) out.graph.gain.gain.value = heard;
  for (const fn of volumeListeners) fn();
}
// Lets `share` (0..1) of the chosen volume through, for fades.
export function setFade(share) { out.fade = share; applyVolume(); }
export function setMuted(muted) { out.muted = !!muted; applyVolume(); }

// "fx" or "direct" for one of the two elements, '' for anything else.
export function elementName(el) { return el && el === out.fx ? 'fx' : el && el === out.direct ? 'direct' : ''; }

// The element for a media: the graph's unless the media's server refuses it
// (`refused`: its stream address is known to refuse) or, for media that do
// not play through the relay, while the equaliser is flat anyway.
export function elementFor(media, refused, eqFlat) {
  if (media.relayed) return refused ? out.direct : out.fx;
  if (eqFlat) return out.direct;
  if (media.sameOrigin) return out.fx;
  return refused ? out.direct : out.fx;
}
// The element that plays `el`'s part here: the graph's wakes up, or the
// direct one stands in where there is no Web Audio.
export function readyElement(el) {
  if (el !== out.fx) return el;
  const g = ensureGraph();
  if (!g) return out.direct;
  resumeGraph(el);
  return el;
}
export function releaseElement(el) {
  el.pause();
  el.removeAttribute('src');
  try { el.load(); } catch (e) { /* nothing loaded */ }
}
