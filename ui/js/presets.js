// The twelve preset slots on the Radio screen.
import { api } from './api.js';
import { $, h, icon, keepFocus } from './dom.js';
import { dialog } from './suite-ui.js';
import { toast } from './notices.js';
import { logo } from './logo.js';
import { currentStation, onPlayerChange, togglePlayStation } from './player.js';
import { runSearch } from './radio.js';
import { S, catalogue, isStation, learnStations, onStateChange, setPreset, whenCatalogue } from './state.js';
import { findStation, nameFromId, sameKey, stationKey, stationMeta } from './stations.js';
import { asArray, debounce } from './util.js';

let editingSlots = false;

// Saves a station into slot `index`, or clears the slot (st null).
export function assignSlot(index, st) {
  setPreset(index, st ? stationKey(st) : null);
  if (st) toast(`Saved ${st.name} to preset ${index + 1}.`, { kind: 'ok', timeout: 2500 });
}
export function renderSlots() {
  const box = $('slots');
  if (!box) return;
  box.classList.toggle('editing', editingSlots);
  keepFocus(box, () => box.replaceChildren(...S.presets.map((id, i) => {
    const n = i + 1;
    const st = id ? findStation(id) : null;
    // Until the catalogue has arrived a slot it names shows the name its id holds.
    const pending = !!id && !st && !catalogue.loaded;
    const label = st ? `Preset ${n}: ${st.name}` : pending ? `Preset ${n}: ${nameFromId(id)}`
      : id ? `Preset ${n}: ${nameFromId(id)} (not available)` : `Preset ${n}: empty`;
    const kind = !id ? ' empty-slot' : pending ? ' pending' : !st ? ' missing' : '';
    const slot = editingSlots
      ? h('div', { class: 'slot' + kind, role: 'group', 'aria-label': label, dataset: { slot: String(i) } })
      : h('button', { class: 'slot' + kind, type: 'button', 'aria-label': label, dataset: { slot: String(i) }, onclick: () => activateSlot(i) });
    // The blank keeps the number and the name apart in the visible text, so
    // that the button's name ("Preset 1: ...") contains it.
    slot.append(h('span', { class: 'no', text: String(n) }), ' ');
    if (st) slot.append(logo(st, 'tiny'), h('span', { class: 'nm', text: st.name }));
    else if (pending) slot.append(logo({ name: nameFromId(id) }, 'tiny'), h('span', { class: 'nm', text: nameFromId(id) }));
    else if (id) slot.append(icon('warn'), h('span', { class: 'nm', text: nameFromId(id) }));
    else slot.append(icon('plus'), h('span', { class: 'nm', text: 'Empty' }));
    if (editingSlots) {
      const canAssign = !!currentStation();
      slot.append(h('span', { class: 'slot-edit' },
        h('button', { type: 'button', disabled: !canAssign, title: 'Save the playing station here', 'aria-label': `Save the playing station to preset ${n}`, onclick: () => assignSlot(i, currentStation()) }, icon('save')),
        h('button', { type: 'button', disabled: !id, title: 'Clear', 'aria-label': `Clear preset ${n}`, onclick: () => { assignSlot(i, null); toast(`Preset ${n} cleared.`, { timeout: 2000 }); } }, icon('trash'))));
    }
    return slot;
  })));
  markSlots(false);
  renderFold();
}
// Highlights the slot of the playing station (and, while editing, whether the
// playing station can be saved) without rebuilding the slots.
export function markSlots(rebuildWhileEditing = true) {
  const box = $('slots');
  if (!box) return;
  if (editingSlots && rebuildWhileEditing) { renderSlots(); return; }
  box.querySelectorAll('.slot').forEach((slot) => {
    const id = S.presets[Number(slot.dataset.slot)];
    const playing = currentStation();
    slot.classList.toggle('current', !!(id && playing && sameKey(stationKey(playing), id)));
  });
}
async function activateSlot(i) {
  const id = S.presets[i];
  if (id && !findStation(id) && !catalogue.loaded) await whenCatalogue();
  const st = id ? findStation(id) : null;
  if (st) togglePlayStation(st);
  else if (id) {
    $('search-q').value = nameFromId(id);
    $('search-field').value = 'name';
    $('search-cc').value = 'ALL';
    runSearch.flush();
    toast(`That station is not in the catalogue any more; searching for ${nameFromId(id)}.`);
  } else chooseForSlot(i);
}

// The chooser of an empty slot: the playing station (when there is one) and
// a search of the catalogue; nothing is saved until a station is picked.
const CHOOSER_LIMIT = 20;
function chooserPath(q) {
  return '/api/stations/search?' + new URLSearchParams({ q, field: '', cc: 'ALL', limit: String(CHOOSER_LIMIT) }).toString();
}
function chooserRow(st, note = '') {
  return h('li', {}, h('button', { class: 'chooser-pick', type: 'button', value: stationKey(st) },
    logo(st, 'tiny'), h('span', { class: 'main' }, h('b', { text: st.name }), h('small', { text: note || stationMeta(st) || ' ' })), icon('plus')));
}
export function chooseForSlot(i) {
  const n = i + 1;
  const q = h('input', { class: 'input', id: 'slot-q', type: 'search', autocomplete: 'off', placeholder: 'e.g. jazz, Nairobi, news' });
  const meta = h('p', { class: 'hint', id: 'slot-meta', 'aria-live': 'polite' });
  const list = h('ul', { class: 'chooser-list', id: 'slot-results', 'aria-label': 'Stations to choose from' });
  const playing = currentStation();
  const offered = new Map();
  let asked = null;
  const show = async () => {
    if (asked) asked.abort();
    const ctl = new AbortController();
    asked = ctl;
    meta.textContent = 'Searching…';
    try {
      const data = await api(chooserPath(q.value.trim()), { signal: ctl.signal });
      if (ctl !== asked) return;
      const stations = asArray(data.stations).filter(isStation);
      learnStations(stations);
      offered.clear();
      const rows = [];
      if (playing && !q.value.trim()) { offered.set(stationKey(playing), playing); rows.push(chooserRow(playing, 'Playing now')); }
      for (const st of stations) {
        if (offered.has(stationKey(st))) continue;
        offered.set(stationKey(st), st);
        rows.push(chooserRow(st));
      }
      list.replaceChildren(...rows);
      meta.textContent = stations.length ? '' : `Nothing matches “${q.value.trim()}”. Try fewer words or another spelling.`;
    } catch (e) {
      if (e.name !== 'AbortError' && ctl === asked) meta.textContent = e.message;
    }
  };
  const later = debounce(show, 250);
  q.addEventListener('input', () => later());
  q.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); later.flush(); } });
  const picked = dialog({
    id: 'dlg-slot', title: `Choose a station for preset ${n}`,
    body: [h('label', { class: 'field', for: 'slot-q' }, h('span', { text: 'Search stations' }), q), meta, list],
    buttons: [{ label: 'Cancel', value: '' }],
  });
  list.addEventListener('click', (e) => {
    const b = e.target.closest('button.chooser-pick');
    if (b) document.getElementById('dlg-slot').close(b.value);
  });
  show();
  picked.then((key) => {
    const st = key && offered.get(key);
    if (st) assignSlot(i, st);
  });
  return picked;
}

// Folded presets (phones only: wider screens always show them). The
// listener's choice is kept on this device; until there is one, a phone
// starts folded so that the stations found come first.
const FOLD_KEY = 'zavora.presetsFolded';
let foldChoice = null;  // this page's choice, where storage is off
function presetsFolded() {
  let kept = foldChoice;
  try { kept = localStorage.getItem(FOLD_KEY) ?? kept; } catch { /* storage off */ }
  return kept === null ? matchMedia('(max-width: 700px)').matches : kept === 'true';
}
function renderFold(folded = presetsFolded()) {
  const btn = $('slots-fold');
  $('slots-panel').classList.toggle('folded', folded);
  btn.setAttribute('aria-expanded', String(!folded));
  btn.textContent = folded ? 'Show' : 'Hide';
  btn.setAttribute('aria-label', folded ? 'Show presets' : 'Hide presets');
  const saved = S.presets.filter(Boolean).length;
  $('slots-count').textContent = folded && saved ? `${saved} saved` : '';
}

export function wirePresets() {
  renderFold();
  $('slots-fold').addEventListener('click', () => {
    const folded = !presetsFolded();
    foldChoice = String(folded);
    try { localStorage.setItem(FOLD_KEY, foldChoice); } catch { /* this page only */ }
    renderFold(folded);
  });
  onStateChange((section) => { if (section === 'presets' || section === 'customStations') renderSlots(); });
  onPlayerChange(() => markSlots());
  $('slots-edit').addEventListener('click', () => {
    editingSlots = !editingSlots;
    $('slots-edit').setAttribute('aria-pressed', String(editingSlots));
    $('slots-edit').textContent = editingSlots ? 'Done' : 'Edit';
    renderSlots();
  });
}
