// The Settings screen: theme, listening, and the equaliser.
import { $, h, icon } from './dom.js';
import { BASS_DB_PER_STEP, EQ_BANDS, EQ_PRESETS, bassLevel, effectiveBands } from './equaliser.js';
import { applyEq } from './audio-output.js';
import { BUFFER_MODES, rerouteForEq } from './player.js';
import { runSearch } from './radio.js';
import { toast } from './notices.js';
import { registerScreen } from './screens.js';
import { S, saveSettings, setSettingsHere } from './state.js';
import { renderCatalogueSetting } from './station-tools.js';
import { countryFilterOf } from './stations.js';
import { debounce, str } from './util.js';


function prefersDark() { return matchMedia('(prefers-color-scheme: dark)').matches; }
function applyTheme() {
  const theme = ['light', 'dark', 'system'].includes(S.settings.theme) ? S.settings.theme : 'system';
  document.documentElement.dataset.theme = theme;
  try { localStorage.setItem('zavora.theme', theme); } catch (e) { /* private mode */ }
  const dark = theme === 'dark' || (theme === 'system' && prefersDark());
  $('theme-quick').replaceChildren(icon(dark ? 'sun' : 'moon'), h('span', { text: dark ? 'Light theme' : 'Dark theme' }));
  document.querySelector('meta[name="theme-color"]').content = dark ? '#0b1310' : '#047857';
}
// Brings every control of the screen (and the page's theme) in line with the settings.
export function renderSettings() {
  const s = S.settings;
  document.querySelectorAll('input[name=theme]').forEach((r) => { r.checked = r.value === (s.theme || 'system'); });
  const mode = BUFFER_MODES[s.audioBufferMode] ? s.audioBufferMode : 'balanced';
  document.querySelectorAll('input[name=buffer]').forEach((r) => { r.checked = r.value === mode; });
  $('buffer-desc').textContent = BUFFER_MODES[mode].label;
  $('set-reconnect').checked = s.autoReconnect !== false;
  $('set-lan').checked = s.lanAccess !== false;
  $('set-rec-split').checked = s.recordSplitByTrack === true;
  const cc = str(s.defaultCountry).toUpperCase();
  $('set-country').value = !cc || cc === 'ALL' ? 'GL' : cc;
  if ($('set-country').value === '') $('set-country').value = 'GL';
  $('eq-preset').value = EQ_PRESETS[s.eqPreset] ? s.eqPreset : 'custom';
  const bands = effectiveBands();
  $('eq-bands').querySelectorAll('input').forEach((r, i) => { r.value = String(bands[i]); r.setAttribute('aria-valuetext', `${bands[i]} dB`); });
  $('eq-bands').querySelectorAll('.db').forEach((d, i) => { d.textContent = (bands[i] > 0 ? '+' : '') + bands[i]; });
  $('bass-boost').value = String(bassLevel());
  $('bass-val').textContent = bassLevel() ? `+${bassLevel() * BASS_DB_PER_STEP} dB below 110 Hz` : 'Off';
  renderCatalogueSetting();
  applyTheme();
}
export function buildEqControls() {
  $('eq-preset').replaceChildren(...Object.entries(EQ_PRESETS).map(([id, p]) => h('option', { value: id, text: p.label })));
  $('eq-bands').replaceChildren(...EQ_BANDS.map((f, i) => {
    const label = f >= 1000 ? `${f / 1000}k` : String(f);
    return h('div', { class: 'band' },
      h('span', { class: 'db', text: '0' }),
      h('input', { type: 'range', min: '-12', max: '12', step: '1', value: '0', 'aria-label': `${label} Hz`, dataset: { band: String(i) } }),
      h('span', { class: 'hz', text: label }));
  }));
}
const saveEqLater = debounce(() => saveSettings({ eqPreset: S.settings.eqPreset, eqBands: S.settings.eqBands, bassBoost: S.settings.bassBoost }), 400);
function eqChanged() {
  renderSettings();
  applyEq();
  rerouteForEq();
  saveEqLater();
}

export function wireSettings() {
  // "#settings/eq" (the player's equaliser button) scrolls to the equaliser.
  registerScreen('settings', {
    onShow(rest) { if (rest === 'eq') $('eq-panel').scrollIntoView({ block: 'start' }); },
  });
  $('theme-quick').addEventListener('click', () => {
    const dark = document.documentElement.dataset.theme === 'dark'
      || (document.documentElement.dataset.theme === 'system' && prefersDark());
    saveSettings({ theme: dark ? 'light' : 'dark' });
    renderSettings();
  });
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', applyTheme);

  document.querySelectorAll('input[name=theme]').forEach((r) => r.addEventListener('change', () => { saveSettings({ theme: r.value }); renderSettings(); }));
  document.querySelectorAll('input[name=buffer]').forEach((r) => r.addEventListener('change', () => { saveSettings({ audioBufferMode: r.value }); renderSettings(); }));
  $('set-reconnect').addEventListener('change', (e) => saveSettings({ autoReconnect: e.target.checked }));
  $('set-lan').addEventListener('change', (e) => {
    saveSettings({ lanAccess: e.target.checked });
    toast(e.target.checked ? 'Phones on the network can open Zavora Radio after its next start.' : 'Only this computer can open Zavora Radio after its next start.', { kind: 'ok' });
  });
  $('set-rec-split').addEventListener('change', (e) => saveSettings({ recordSplitByTrack: e.target.checked }));
  $('set-country').addEventListener('change', (e) => {
    saveSettings({ defaultCountry: e.target.value });
    $('search-cc').value = countryFilterOf(e.target.value);
    runSearch();
  });
  $('eq-preset').addEventListener('change', (e) => {
    const p = EQ_PRESETS[e.target.value];
    setSettingsHere(p && p.bands ? { eqPreset: e.target.value, eqBands: [...p.bands] } : { eqPreset: e.target.value });
    eqChanged();
  });
  $('eq-bands').addEventListener('input', (e) => {
    const i = Number(e.target.dataset.band);
    if (!Number.isInteger(i)) return;
    const bands = [...effectiveBands()];
    bands[i] = Number(e.target.value);
    setSettingsHere({ eqBands: bands, eqPreset: 'custom' });
    eqChanged();
  });
  $('eq-reset').addEventListener('click', () => { setSettingsHere({ eqPreset: 'flat', eqBands: [...EQ_PRESETS.flat.bands], bassBoost: 0 }); eqChanged(); });
  $('bass-boost').addEventListener('input', (e) => { setSettingsHere({ bassBoost: Number(e.target.value) }); eqChanged(); });
}
