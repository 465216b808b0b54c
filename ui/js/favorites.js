// The Favorites screen, and the heart on every station.
import { $, emptyState, h, keepFocus, skeletons } from './dom.js';
import { toast } from './notices.js';
import { goTo, registerScreen } from './screens.js';
import { S, catalogue, saveSection } from './state.js';
import { refreshStationMarks, stationCard } from './station-card.js';
import { findStation, isFavorite, nameFromId, sameKey, stationKey } from './stations.js';

registerScreen('favorites');

export function toggleFavorite(st) {
  const k = stationKey(st);
  if (!k) return;
  const was = isFavorite(st);
  S.favorites = was ? S.favorites.filter((f) => !sameKey(f, k)) : [k, ...S.favorites];
  saveSection('favorites');
  toast(was ? `Removed ${st.name} from favorites.` : `Added ${st.name} to favorites.`, { kind: 'ok', timeout: 2500 });
  refreshStationMarks();
  renderFavorites();
  updateCounts();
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
    onMissing: (s) => { S.favorites = S.favorites.filter((f) => !sameKey(f, s.id)); saveSection('favorites'); renderFavorites(); updateCounts(); },
  }));
  keepFocus(box, () => box.replaceChildren(...list.map(card)));
}
// The numbers beside Favorites and My stations in the navigation.
export function updateCounts() {
  $('count-favorites').textContent = S.favorites.length ? String(S.favorites.length) : '';
  $('count-custom').textContent = S.customStations.length ? String(S.customStations.length) : '';
}
