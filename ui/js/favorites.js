// The Favorites screen, the heart on every station, and the counts in the
// navigation.
import { $, emptyState, h, keepFocus, skeletons } from './dom.js';
import { toast } from './notices.js';
import { goTo, registerScreen } from './screens.js';
import { S, catalogue, onStateChange, removeFavorite, toggleFavorite as toggleFavoriteKey } from './state.js';
import { stationCard } from './station-card.js';
import { findStation, nameFromId, stationKey } from './stations.js';

// Adds a station to the favourites or takes it out, and says which.
export function toggleFavorite(st) {
  const k = stationKey(st);
  if (!k) return;
  const now = toggleFavoriteKey(k);
  toast(now ? `Added ${st.name} to favorites.` : `Removed ${st.name} from favorites.`, { kind: 'ok', timeout: 2500 });
}
export function renderFavorites() {
  const box = $('favorites-list');
  const list = S.favorites.map((id) => findStation(id) || { id, name: nameFromId(id), url: '', missing: true });
  if (!list.length) {
    box.replaceChildren(emptyState('heartO', 'No favorites yet', 'Tap the heart on any station to keep it here.',
      h('button', { class: 'btn primary', type: 'button', text: 'Find stations', onclick: () => goTo('radio') })));
    return;
  }
  // A favorite the catalogue will name once it has arrived.
  const card = (st) => (st.missing && !catalogue.loaded ? skeletons(1)[0] : stationCard(st, {
    onMissing: (s) => removeFavorite(s.id),
  }));
  keepFocus(box, () => box.replaceChildren(...list.map(card)));
}
// The numbers beside Favorites and My stations in the navigation.
export function updateCounts() {
  $('count-favorites').textContent = S.favorites.length ? String(S.favorites.length) : '';
  $('count-custom').textContent = S.customStations.length ? String(S.customStations.length) : '';
}

export function wireFavorites() {
  registerScreen('favorites');
  onStateChange((section) => {
    if (section === 'favorites' || section === 'customStations') { renderFavorites(); updateCounts(); }
  });
}
