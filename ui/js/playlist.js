// Playlist files (.pls, .m3u and the like) that stations give instead of
// their stream. The relay resolves them by itself; the recorder needs the
// stream, which the engine's playlist reader finds ("/api/stations/stream").
// No DOM, so Node imports it too (tests/ui).
import { api } from './api.js';
import { extOf } from './util.js';

const PLAYLIST_EXTS = ['pls', 'm3u', 'xspf', 'asx'];
// True for an address whose path ends like a playlist file's.
export function isPlaylistAddress(address) { return PLAYLIST_EXTS.includes(extOf(address)); }

// The address the recorder reads for a station: its own address, or the
// first stream of its playlist that answers. A playlist with none is refused
// with the engine's reason, since recording the playlist file itself would
// keep no audio.
export async function recordableStream(address) {
  if (!isPlaylistAddress(address)) return address;
  const { url } = await api('/api/stations/stream?url=' + encodeURIComponent(address));
  return url;
}
