// Zavora Radio web application. Everything it needs comes from the engine that
// serves this page (same origin); the only other hosts it reaches are the audio
// streams, episode files and logos that the listener asked for, and those go
// through the engine's /api/media/ routes.
//
// One module per screen (radio, favorites, recent, custom-stations, music,
// offline, feeds, settings), each registering itself with screens.js; the
// player, recording and presets beside them; api.js carries every request.
import { startAccess, wireAccess } from './access.js';
import { wireBusiness } from './business.js';
import { startClock, wireClock } from './clock.js';
import { wireCustomStations, renderCustom } from './custom-stations.js';
import { $ } from './dom.js';
import { renderFavorites, updateCounts } from './favorites.js';
import { renderFeeds, wireFeeds } from './feeds.js';
import { renderMusic, wireMusic } from './music.js';
import { toastError } from './notices.js';
import { startNotifications } from './notifications.js';
import { wireOffline } from './offline.js';
import { P, applyVolume, renderPlayer, stationMedia, wirePlayer } from './player.js';
import { renderSlots, wirePresets } from './presets.js';
import { fillCountrySelects, renameResults, renderListeningPresets, showFirstPage, startFirstPage, wireRadio } from './radio.js';
import { renderRecent, wireRecent } from './recent.js';
import { restoreRecording } from './recording.js';
import { showView, wireScreens } from './screens.js';
import { buildEqControls, renderSettings, wireSettings } from './settings.js';
import { wireStationTools } from './station-tools.js';
import { S, readState, rememberedCountry } from './state.js';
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
  wireStationTools();
  wireAccess();
  wireBusiness();
  wireClock();
}

// The first paint needs the listener's sections of the state document and
// the first page of stations, both asked for at once; the catalogue (most of
// the state document) arrives after it and fills in what it names.
let booted = false;
async function boot() {
  $('engine-addr').textContent = location.host;
  $('boot-err').hidden = true;
  $('boot-retry').hidden = true;
  $('boot-msg').textContent = 'Tuning in to your stations…';
  const first = startFirstPage(rememberedCountry());
  let painted = false;
  try {
    await readState({
      onSections: () => { painted = true; return paint(first); },
      onCatalogue: catalogueArrived,
    });
  } catch (e) {
    if (painted) {
      toastError('Some stations could not be loaded: ' + e.message);
      return;
    }
    $('boot-msg').textContent = 'Zavora Radio could not start.';
    $('boot-err').textContent = e.message;
    $('boot-err').hidden = false;
    $('boot-retry').hidden = false;
    return;
  }
  booted = true;
}
async function paint(first) {
  fillCountrySelects();
  buildEqControls();
  renderSettings();
  applyVolume();
  renderListeningPresets();
  $('search-cc').value = countryFilterOf(S.settings.defaultCountry);
  if (!$('search-cc').value) $('search-cc').value = 'ALL';
  $('music-folder').value = str(S.settings.musicFolder);
  renderAll();
  // Staff access is read before the first screen shows, so a locked
  // workstation never shows what it hides.
  await startAccess();
  showView();
  showFirstPage(first);
  $('boot').remove();
  document.body.dataset.ready = 'true';
  restoreRecording();
  startNotifications();
  startClock();
}
function renderAll() {
  if (!P.media) {
    const last = findStation(S.settings.lastStationId);
    if (last) { P.media = stationMedia(last); P.message = 'Press play to listen again.'; }
  }
  renderPlayer();
  renderSlots();
  renderFavorites();
  renderRecent();
  renderCustom();
  renderMusic();
  renderFeeds();
  updateCounts();
}
function catalogueArrived() {
  fillCountrySelects();
  renameResults();
  renderSettings();
  if (!P.media) renderAll();
  else { renderSlots(); renderFavorites(); renderRecent(); renderCustom(); updateCounts(); }
}
// Back on the page after a while: another device may have changed the
// listener's stations. An unchanged state document costs a 304.
const RELOAD_AFTER_MS = 30000;
let hiddenAt = 0;
document.addEventListener('visibilitychange', () => {
  if (document.hidden) { hiddenAt = Date.now(); return; }
  if (!booted || Date.now() - hiddenAt < RELOAD_AFTER_MS) return;
  readState({ onSections: renderAll, onCatalogue: catalogueArrived }).catch(() => { /* kept as it was */ });
});
$('boot-retry').addEventListener('click', boot);
wire();
boot();
