// The listener's own stations: the My stations screen and its form.
import { $, emptyState, h, icon, keepFocus } from './dom.js';
import { busy, confirmDialog, toast } from './notices.js';
import { stationEdited } from './player.js';
import { registerScreen } from './screens.js';
import { S, onStateChange, putCustomStation, removeCustomStation } from './state.js';
import { stationCard } from './station-card.js';
import { stationKey } from './stations.js';
import { checkWebAddress, slug, str } from './util.js';

let customEditing = null;  // the station the form edits; null while it adds one

export function renderCustom() {
  const box = $('custom-list');
  if (!S.customStations.length) {
    box.replaceChildren(emptyState('list', 'No stations of your own', 'Add a station by its stream address, for a station that is not in the catalogue.',
      h('button', { class: 'btn primary', type: 'button', onclick: () => openCustomForm(null) }, icon('plus'), 'Add station')));
    return;
  }
  keepFocus(box, () => box.replaceChildren(...S.customStations.map((st) => stationCard(st))));
}
// Opens the form for a new station (null) or for editing `st`.
export function openCustomForm(st) {
  customEditing = st;
  const form = $('custom-form');
  form.reset();
  form.querySelectorAll('[data-err]').forEach((e) => { e.textContent = ''; });
  form.querySelectorAll('.input').forEach((e) => e.removeAttribute('aria-invalid'));
  $('dlg-custom-title').textContent = st ? `Edit ${st.name}` : 'Add a station';
  if (st) for (const k of ['name', 'url', 'country', 'cc', 'lang', 'tags', 'favicon']) form.elements[k].value = str(st[k]);
  $('dlg-custom').showModal();
  form.elements.name.focus();
}
function validateCustom(form) {
  const v = (k) => form.elements[k].value.trim();
  const errors = {};
  if (!v('name')) errors.name = 'Give the station a name.';
  const url = v('url') ? checkWebAddress(v('url')) : { error: 'Enter the station\'s stream address.' };
  if (url.error) errors.url = url.error;
  else {
    const dup = S.customStations.find((s) => s !== customEditing && str(s.url).toLowerCase() === url.url.toLowerCase());
    if (dup) errors.url = `You already have this address as ${dup.name}.`;
  }
  if (v('cc') && !/^[a-z]{2}$/i.test(v('cc'))) errors.cc = 'Two letters, such as KE.';
  if (v('favicon')) { const f = checkWebAddress(v('favicon')); if (f.error) errors.favicon = f.error; }
  for (const k of ['name', 'url', 'cc', 'favicon']) {
    form.querySelector(`[data-err="${k}"]`).textContent = errors[k] || '';
    form.elements[k].setAttribute('aria-invalid', String(!!errors[k]));
  }
  const first = Object.keys(errors)[0];
  if (first) { form.elements[first].focus(); return null; }
  const tags = v('tags').split(',').map((t) => t.trim().toLowerCase()).filter(Boolean).join(',');
  return { name: v('name'), url: url.url, country: v('country'), cc: v('cc').toUpperCase(), lang: v('lang'), tags, favicon: v('favicon') };
}
async function saveCustom(ev) {
  ev.preventDefault();
  const form = $('custom-form');
  const values = validateCustom(form);
  if (!values) return;
  const st = customEditing ? { ...customEditing, ...values }
    : { id: `custom_${slug(values.name) || 'station'}_${Date.now().toString(36)}`, ...values, verified: false };
  const submit = form.querySelector('[type=submit]');
  const ok = await busy(submit, () => putCustomStation(st, customEditing));
  if (ok === false) return;
  $('dlg-custom').close();
  toast(customEditing ? `Saved ${st.name}.` : `Added ${st.name} to your stations.`, { kind: 'ok' });
  if (customEditing) stationEdited(st);
  customEditing = null;
}
// Removes an own station, after asking, from every list that names it.
export async function removeCustom(st) {
  if (!await confirmDialog(`Remove ${st.name}?`, 'It will also leave your favorites and presets.', 'Remove')) return;
  removeCustomStation(stationKey(st));
  toast(`Removed ${st.name}.`, { timeout: 2500 });
}

export function wireCustomStations() {
  registerScreen('custom');
  onStateChange((section) => { if (section === 'customStations') renderCustom(); });
  $('custom-add').addEventListener('click', () => openCustomForm(null));
  $('custom-form').addEventListener('submit', saveCustom);
  $('dlg-custom').querySelectorAll('[data-close]').forEach((b) => b.addEventListener('click', () => $('dlg-custom').close()));
}
