// The equaliser's bands and presets, and the levels the settings ask for.
import { S } from './state.js';
import { asArray } from './util.js';

export const EQ_BANDS = [31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000];
export const EQ_PRESETS = {
  flat: { label: 'Flat', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
  gospel: { label: 'Gospel', bands: [2, 2, 1, 0, 1, 2, 3, 3, 2, 1] },
  warm: { label: 'Warm', bands: [3, 3, 2, 1, 0, -1, -1, -2, -2, -3] },
  voice: { label: 'Voice', bands: [-4, -3, -1, 1, 3, 4, 4, 2, 0, -2] },
  bass: { label: 'Bass', bands: [6, 5, 4, 2, 0, 0, 0, 0, 0, 0] },
  pop: { label: 'Pop', bands: [-1, 1, 3, 4, 2, 0, -1, -1, 1, 2] },
  rock: { label: 'Rock', bands: [4, 3, 1, -1, -2, -1, 1, 3, 4, 4] },
  custom: { label: 'Custom', bands: null },
};
export const BASS_DB_PER_STEP = 3;

// Gains in dB of the ten bands: the preset's, or the listener's own ones.
export function effectiveBands() {
  const preset = EQ_PRESETS[S.settings.eqPreset];
  if (preset && preset.bands) return preset.bands;
  const b = asArray(S.settings.eqBands).map((x) => Math.max(-12, Math.min(12, Number(x) || 0)));
  while (b.length < 10) b.push(0);
  return b.slice(0, 10);
}
export function bassLevel() { return Math.max(0, Math.min(4, Math.round(Number(S.settings.bassBoost) || 0))); }
export function eqIsFlat() { return effectiveBands().every((x) => x === 0) && bassLevel() === 0; }
