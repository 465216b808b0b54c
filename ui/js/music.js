// The My music screen: a folder of this computer scanned by the engine.
import { api } from './api.js';
import { $, emptyState, h, icon, skeletons } from './dom.js';
import { busy, toast } from './notices.js';
import { markItems } from './item-marks.js';
import { toggleItem } from './player.js';
import { registerScreen } from './screens.js';
import { S, saveSettings } from './state.js';
import { asArray, debounce, fmtBytes, plural, str } from './util.js';

const M = { tracks: [], folder: '', scanned: false, scanning: false };


function trackMedia(t) {
  return {
    kind: 'track', key: t.id, title: str(t.title) || str(t.fileName), subtitle: [str(t.artist), str(t.album)].filter(Boolean).join(' — '),
    album: str(t.album), src: t.localUrl || '/api/media/local/' + encodeURIComponent(t.id), sameOrigin: true, glyph: 'music',
  };
}
async function scanMusic(btn) {
  const folder = $('music-folder').value.trim();
  M.scanning = true;
  $('music-meta').textContent = 'Scanning…';
  $('music-list').replaceChildren(...skeletons(4, 'margin-bottom:8px'));
  const data = await busy(btn || $('music-scan'), async () => {
    try {
      return await api('/api/media/scan-folder', { method: 'POST', body: { folder } });
    } finally {
      M.scanning = false;
    }
  });
  if (!data) { $('music-meta').textContent = ''; renderMusic(); return; }
  M.tracks = asArray(data.tracks);
  M.folder = str(data.folder) || folder;
  M.scanned = true;
  if (S.settings.musicFolder !== folder) saveSettings({ musicFolder: folder });
  renderMusic();
  toast(`Found ${plural(M.tracks.length, 'track', 'tracks')}${M.folder ? ' in ' + M.folder : ''}.`, { kind: 'ok', timeout: 3000 });
}
async function pickMusicFolder(btn) {
  const data = await busy(btn, async () => {
    const res = await api('/api/media/pick-folder', { method: 'POST', body: {}, mode: 'bare' });
    return res;
  });
  if (!data) return;
  if (data.ok && str(data.folder)) {
    $('music-folder').value = data.folder;
    scanMusic();
  } else {
    toast('No folder was chosen. You can also type the folder\'s path and press Scan.');
  }
}
export function renderMusic() {
  const box = $('music-list');
  const filter = $('music-filter').value.trim().toLowerCase();
  const tracks = filter ? M.tracks.filter((t) => [t.title, t.artist, t.album, t.fileName].some((x) => str(x).toLowerCase().includes(filter))) : M.tracks;
  $('music-count').textContent = M.scanned ? plural(M.tracks.length, 'track', 'tracks') : 'Tracks';
  $('music-meta').textContent = M.scanned ? (filter ? `${tracks.length} shown` : M.folder) : '';
  if (!M.scanned) {
    box.replaceChildren(emptyState('folder', 'Scan a folder to list your music', 'Type a folder\'s path, or leave it empty for your Music folder, then press Scan.'));
    return;
  }
  if (!tracks.length) {
    box.replaceChildren(M.tracks.length ? emptyState('search', 'No tracks match', `Nothing matches “${filter}”.`)
      : emptyState('music', 'No music found here', 'This folder has no audio files (MP3, M4A, WAV, OGG, FLAC, AAC, Opus, WebM).'));
    return;
  }
  const medias = tracks.map(trackMedia);
  box.replaceChildren(h('div', { class: 'list', role: 'list' }, tracks.map((t, i) => h('div', { class: 'item', role: 'listitem', dataset: { media: medias[i].key } },
    h('span', { class: 'ico' }, icon('music')),
    h('div', { class: 'main' }, h('div', { class: 't', text: medias[i].title }), h('div', { class: 's', text: medias[i].subtitle || str(t.folder) })),
    h('div', { class: 'side' }, h('div', { text: str(t.ext).toUpperCase() }), h('div', { text: fmtBytes(t.sizeBytes) })),
    h('div', { class: 'acts' }, h('button', {
      class: 'play-btn', type: 'button', 'aria-label': `Play ${medias[i].title}`,
      onclick: () => toggleItem(medias[i], { items: medias, index: i }),
    }, icon('play', 'fa-play')))))));
  markItems();
}

export function wireMusic() {
  // The first visit scans the folder kept in the settings.
  registerScreen('music', {
    onShow() { if (!M.scanned && !M.scanning && str(S.settings.musicFolder)) scanMusic(); },
  });
  $('music-form').addEventListener('submit', (e) => { e.preventDefault(); scanMusic(); });
  $('music-pick').addEventListener('click', (e) => pickMusicFolder(e.currentTarget));
  $('music-filter').addEventListener('input', debounce(renderMusic, 150));
}
