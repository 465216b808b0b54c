// Zavora Radio web application. Everything it needs comes from the engine that
// serves this page (same origin); the only other hosts it reaches are the audio
// streams, episode files and logos that the listener asked for, and those go
// through the engine's /api/media/ routes.
//
// This module wires the page together and is the only one that does work
// when loaded. State lives in state modules (state.js: the listener's
// sections; player.js and audio-output.js: what plays and how it sounds),
// changed only through their functions; views render from them and follow
// their changes (onStateChange, onPlayerChange). One module per screen
// (radio, favorites, recent, custom-stations, music, offline, feeds,
// settings, clock, business), each registering itself with screens.js in
// its wire function; what a station's card and dialog do is handed in here.
// api.js carries every request.
import { startAccess, wireAccess } from './access.js';
import { applyVolume, startAudioOutput } from './audio-output.js';
import { loadBusinessTabs, wireBusiness } from './business.js';
import { onScheduledRecording, startClock, wireClock } from './clock.js';
import { openCustomForm, removeCustom, renderCustom, wireCustomStations } from './custom-stations.js';
import { $ } from './dom.js';
import { renderFavorites, toggleFavorite, updateCounts, wireFavorites } from './favorites.js';
import { renderFeeds, wireFeeds } from './feeds.js';
import { startKeyboard } from './keys.js';
import { renderMusic, wireMusic } from './music.js';
import { toastError } from './notices.js';
import { startNotifications } from './notifications.js';
import { wireOffline } from './offline.js';
import { renderPlayerBar, wirePlayerBar } from './player-bar.js';
import { offerMedia, playback, startPlayer, stationMedia, togglePlayStation } from './player.js';
import { assignSlot, renderSlots, wirePresets } from './presets.js';
import { fillCountrySelects, renameResults, renderListeningPresets, showFirstPage, startFirstPage, wireRadio } from './radio.js';
import { renderRecent, wireRecent } from './recent.js';
import { renderRecordButton, restoreRecording, showScheduledRecording, wireRecording } from './recording.js';
import { showView, wireScreens } from './screens.js';
import { buildEqControls, renderSettings, wireSettings } from './settings.js';
import { startStationMarks, useCardActions } from './station-card.js';
import { openStation, useDetailsActions } from './station-details.js';
import { wireStationTools } from './station-tools.js';
import { S, onSaveFailure, readState, rememberedCountry } from './state.js';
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
  onSaveFailure(toastError);
  startAudioOutput($('audio-direct'), $('audio-fx'));
  startPlayer();
  // What the buttons of a station do, wherever its card or dialog shows.
  useCardActions({ open: openStation, favorite: toggleFavorite, play: togglePlayStation });
  useDetailsActions({ favorite: toggleFavorite, assignSlot, edit: openCustomForm, remove: removeCustom });
  startStationMarks();
  wireScreens();
  wireRadio({ settingsRead: renderSettings });
  wirePresets();
  wirePlayerBar({ openStation, favorite: toggleFavorite });
  wireRecording();
  wireFavorites();
  wireCustomStations();
  wireRecent();
  wireMusic();
  wireOffline();
  wireFeeds();
  wireSettings();
  wireStationTools({ catalogueRead: () => { renderFavorites(); renderSlots(); updateCounts(); } });
  wireAccess();
  wireBusiness();
  wireClock();
  onScheduledRecording(showScheduledRecording);
  startKeyboard();
}

// The first paint needs the listener's sections (the state document without
// the catalogue), staff access and the first page of stations, all asked for
// at once; the catalogue (most of the state document) is asked for once that
// list is on screen, and fills in what it names.
let booted = false;
async function boot() {
  $('engine-addr').textContent = location.host;
  $('boot-err').hidden = true;
  $('boot-retry').hidden = true;
  $('boot-msg').textContent = 'Tuning in to your stations…';
  const first = startFirstPage(rememberedCountry());
  const access = startAccess();
  try {
    await readState({ withoutCatalogue: true });
    // The first page's stations name the countries the first screen shows.
    await first.answer.catch(() => {});
    await paint(access);
  } catch (e) {
    $('boot-msg').textContent = 'Zavora Radio could not start.';
    $('boot-err').textContent = e.message;
    $('boot-err').hidden = false;
    $('boot-retry').hidden = false;
    return;
  }
  await showFirstPage(first).catch(() => { /* the search shows its own failure */ });
  try {
    await readState({ onCatalogue: catalogueArrived });
  } catch (e) {
    toastError('Some stations could not be loaded: ' + e.message);
    return;
  } finally {
    loadBusinessTabs();
  }
  booted = true;
}
async function paint(access) {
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
  await access;
  showView();
  $('boot').remove();
  document.body.dataset.ready = 'true';
  restoreRecording();
  startNotifications();
  startClock();
}
function renderAll() {
  if (!playback.media) {
    const last = findStation(S.settings.lastStationId);
    if (last) offerMedia(stationMedia(last), 'Press play to listen again.');
  }
  renderPlayerBar();
  renderRecordButton();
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
  if (!playback.media) renderAll();
  else { renderSlots(); renderFavorites(); renderRecent(); renderCustom(); updateCounts(); }
}
// Back on the page after a while: another device may have changed the
// listener's stations. An unchanged state document costs a 304.
const RELOAD_AFTER_MS = 30000;
function startReloadOnReturn() {
  let hiddenAt = 0;
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) { hiddenAt = Date.now(); return; }
    if (!booted || Date.now() - hiddenAt < RELOAD_AFTER_MS) return;
    readState({ onSections: renderAll, onCatalogue: catalogueArrived }).catch(() => { /* kept as it was */ });
  });
}

// The page's entry: index.html loads this module, and this is all it does.
$('boot-retry').addEventListener('click', boot);
wire();
startReloadOnReturn();
boot();
