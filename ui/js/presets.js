// The twelve preset slots on the Radio screen.
import { $, h, icon, keepFocus } from './dom.js';
import { toast } from './notices.js';
import { logo } from './logo.js';
import { currentStation, onPlayerChange, togglePlayStation } from './player.js';
import { runSearch } from './radio.js';
import { S, catalogue, onStateChange, setPreset, whenCatalogue } from './state.js';
import { findStation, nameFromId, sameKey, stationKey } from './stations.js';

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
  } else if (currentStation()) assignSlot(i, currentStation());
  else toast('Play a station first, then tap an empty preset to save it there. Or use a station\'s ⋮ button.');
}

export function wirePresets() {
  onStateChange((section) => { if (section === 'presets' || section === 'customStations') renderSlots(); });
  onPlayerChange(() => markSlots());
  $('slots-edit').addEventListener('click', () => {
    editingSlots = !editingSlots;
    $('slots-edit').setAttribute('aria-pressed', String(editingSlots));
    $('slots-edit').textContent = editingSlots ? 'Done' : 'Edit';
    renderSlots();
  });
}
