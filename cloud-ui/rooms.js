// The phone page of a team sync room: reads the shop's newest pushed state
// and queues actions the shop's engine applies at its next sync. The
// passkey stays in this page's memory only.
import { call, el, statusLine } from './page.js';

export const PRESET_SLOTS = 12;

// The actions the service accepts, built from the lists as the phone shows them.
export function favoritesAction(ids) {
  return { method: 'POST', path: '/api/state/put', body: { section: 'favorites', data: ids } };
}
export function presetsAction(slots) {
  const data = Array.from({ length: PRESET_SLOTS }, (_, i) => slots[i] ?? null);
  return { method: 'POST', path: '/api/state/put', body: { section: 'presets', data } };
}
export function settingsAction(change) {
  return { method: 'POST', path: '/api/settings', body: change };
}

// Adds an id to a list once; removes every copy.
export function withFavorite(ids, id) { return ids.includes(id) ? ids.slice() : [...ids, id]; }
export function withoutFavorite(ids, id) { return ids.filter((x) => x !== id); }

export function startRooms(doc) {
  const $ = (id) => doc.getElementById(id);
  const room = { code: '', passkey: '', names: new Map(), favorites: [], presets: [], recent: [] };

  const say = statusLine(doc);
  const roomPath = (what) => `/api/rooms/${encodeURIComponent(room.code)}/${what}`;

  async function queue(actions, done) {
    try {
      const answer = await call(roomPath('actions'), { body: { passkey: room.passkey, actions } });
      say(`${done} The shop applies it at its next sync (${answer.queued} waiting).`);
      return true;
    } catch (e) {
      say(e.message, 'err');
      return false;
    }
  }

  function nameOf(id) { return room.names.get(id) || id; }

  function render() {
    const favs = $('favorites');
    favs.replaceChildren(...(room.favorites.length ? room.favorites.map((id) => el(doc, 'li', {}, [
      el(doc, 'span', { text: nameOf(id) }),
      el(doc, 'button', { type: 'button', class: 'quiet', 'aria-label': `Remove ${nameOf(id)} from favourites`, text: 'Remove',
        on: async () => { const next = withoutFavorite(room.favorites, id); if (await queue([favoritesAction(next)], 'Favourite removed.')) { room.favorites = next; render(); } } }),
    ])) : [el(doc, 'li', { text: 'No favourites yet.' })]));

    $('presets').replaceChildren(...Array.from({ length: PRESET_SLOTS }, (_, i) => el(doc, 'li', {}, [
      el(doc, 'span', { text: `Slot ${i + 1}` }),
      el(doc, 'span', { text: room.presets[i] ? nameOf(room.presets[i]) : 'Empty' }),
    ])));
    const slot = $('preset-slot').value;
    const station = $('preset-station').value;
    $('preset-slot').replaceChildren(...Array.from({ length: PRESET_SLOTS }, (_, i) => el(doc, 'option', { value: String(i), text: `Slot ${i + 1}` })));
    const choices = [...new Set([...room.favorites, ...room.recent])];
    $('preset-station').replaceChildren(...choices.map((id) => el(doc, 'option', { value: id, text: nameOf(id) })));
    if (slot) $('preset-slot').value = slot;
    if (station && choices.includes(station)) $('preset-station').value = station;

    $('recent').replaceChildren(...(room.recent.length ? room.recent.map((id) => el(doc, 'li', {}, [
      el(doc, 'span', { text: nameOf(id) }),
      room.favorites.includes(id)
        ? el(doc, 'span', { class: 'hint', text: 'In favourites' })
        : el(doc, 'button', { type: 'button', class: 'quiet', 'aria-label': `Add ${nameOf(id)} to favourites`, text: 'Add',
          on: async () => { const next = withFavorite(room.favorites, id); if (await queue([favoritesAction(next)], 'Favourite added.')) { room.favorites = next; render(); } } }),
    ])) : [el(doc, 'li', { text: 'Nothing played lately.' })]));
  }

  async function load() {
    const answer = await call(roomPath('state'), { body: { passkey: room.passkey } });
    const state = answer.state || {};
    room.names = new Map();
    const ids = (list) => (Array.isArray(list) ? list : []).map((e) => {
      if (e && e.id) { room.names.set(e.id, e.name || e.id); return e.id; }
      return null;
    });
    room.favorites = ids(state.favorites).filter(Boolean);
    room.presets = ids(state.presets);
    room.recent = ids(state.recent).filter(Boolean);
    const settings = state.settings || {};
    if (typeof settings.volume === 'number') $('volume').value = String(Math.round(settings.volume * 100));
    if (['light', 'dark', 'system'].includes(settings.theme)) $('theme').value = settings.theme;
    const members = Array.isArray(answer.members) ? answer.members : [];
    $('room-title').textContent = `Room ${room.code}`;
    $('room-info').textContent = members.length
      ? `${members.length} computer(s) in this room; last sync ${members[0].last_push}. ${answer.queued} change(s) waiting.`
      : 'No computer has synced to this room yet.';
    render();
  }

  $('join').addEventListener('submit', async (e) => {
    e.preventDefault();
    $('join-error').textContent = '';
    room.code = $('code').value.trim().toUpperCase();
    room.passkey = $('passkey').value.trim();
    if (room.code.length < 4 || room.passkey.length < 4) {
      $('join-error').textContent = 'Enter the code and the password (at least 4 characters each).';
      return;
    }
    try {
      await load();
      $('join').hidden = true;
      $('room').hidden = false;
      $('room-title').focus();
    } catch (ex) {
      $('join-error').textContent = ex.message;
    }
  });
  $('refresh').addEventListener('click', () => load().then(() => say('Up to date.')).catch((ex) => say(ex.message, 'err')));
  $('set-preset').addEventListener('click', async () => {
    const slot = Number($('preset-slot').value);
    const id = $('preset-station').value;
    if (!id) { say('Choose a station first.', 'err'); return; }
    const next = Array.from({ length: PRESET_SLOTS }, (_, i) => room.presets[i] ?? null);
    next[slot] = id;
    if (await queue([presetsAction(next)], `Slot ${slot + 1} set.`)) { room.presets = next; render(); }
  });
  $('set-volume').addEventListener('click', () => queue([settingsAction({ volume: Number($('volume').value) / 100 })], 'Volume set.'));
  $('set-theme').addEventListener('click', () => queue([settingsAction({ theme: $('theme').value })], 'Theme set.'));
}
