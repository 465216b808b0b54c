// Zavora Radio web application. Everything it needs comes from the engine that
// serves this page (same origin); the only other hosts it reaches are the audio
// streams, episode files and logos that the listener asked for, and those go
// through the engine's /api/media/ routes.
//
// One module per screen (radio, favorites, recent, custom-stations, music,
// offline, feeds, settings), each registering itself with screens.js; the
// player, recording and presets beside them; api.js carries every request.
import { startAccess, wireAccess } from './access.js';
import { api } from './api.js';
import { wireBusiness } from './business.js';
import { wireCustomStations, renderCustom } from './custom-stations.js';
import { $ } from './dom.js';
import { renderFavorites, updateCounts } from './favorites.js';
import { renderFeeds, wireFeeds } from './feeds.js';
import { renderMusic, wireMusic } from './music.js';
import { startNotifications } from './notifications.js';
import { wireOffline } from './offline.js';
import { P, applyVolume, renderPlayer, stationMedia, wirePlayer } from './player.js';
import { renderSlots, wirePresets } from './presets.js';
import { fillCountrySelects, renderListeningPresets, runSearch, wireRadio } from './radio.js';
import { renderRecent, wireRecent } from './recent.js';
import { restoreRecording } from './recording.js';
import { showView, wireScreens } from './screens.js';
import { buildEqControls, renderSettings, wireSettings } from './settings.js';
import { S, loadState } from './state.js';
import { countryFilterOf, findStation } from './stations.js';
import { str } from './util.js';

function wire() {
  // Buttons whose text label is hidden on narrow screens keep it as their
  // name. The navigation's labels stay in the page, hidden only from sight,
  // so its buttons are named by their content, counts included.
  document.querySelectorAll('button .lbl').forEach((l) => {
    const b = l.closest('button');
    if (!b.hasAttribute('aria-label') && !b.closest('#nav')) b.setAttribute('aria-label', l.textContent);
    if (!b.title) b.title = l.textContent;
  });
  wireScreens();
  wireRadio();
  wirePresets();
  wirePlayer();
  wireCustomStations();
  wireRecent();
  wireMusic();
  wireOffline();
  wireFeeds();
  wireSettings();
  wireAccess();
  wireBusiness();
}

async function boot() {
  $('engine-addr').textContent = location.host;
  $('boot-err').hidden = true;
  $('boot-retry').hidden = true;
  $('boot-msg').textContent = 'Tuning in to your stations…';
  let doc;
  try {
    doc = await api('/api/state', { mode: 'bare' });
  } catch (e) {
    $('boot-msg').textContent = 'Zavora Radio could not start.';
    $('boot-err').textContent = e.message;
    $('boot-err').hidden = false;
    $('boot-retry').hidden = false;
    return;
  }
  loadState(doc);
  doc = null;
  fillCountrySelects();
  buildEqControls();
  renderSettings();
  applyVolume();
  renderListeningPresets();
  $('search-cc').value = countryFilterOf(S.settings.defaultCountry);
  if (!$('search-cc').value) $('search-cc').value = 'ALL';
  $('music-folder').value = str(S.settings.musicFolder);
  const last = findStation(S.settings.lastStationId);
  if (last) { P.media = stationMedia(last); P.message = 'Press play to listen again.'; }
  renderPlayer();
  renderSlots();
  renderFavorites();
  renderRecent();
  renderCustom();
  renderMusic();
  renderFeeds();
  updateCounts();
  await startAccess();
  showView();
  runSearch.flush();
  $('boot').remove();
  document.body.dataset.ready = 'true';
  restoreRecording();
  startNotifications();
}
$('boot-retry').addEventListener('click', boot);
wire();
boot();
