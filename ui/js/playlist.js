// Playlist files (.pls, .m3u) that stations give instead of their stream;
// the recorder needs the stream itself (the relay resolves playlists alone).
// No DOM, so Node imports it too (tests/ui).
import { ApiError, api } from './api.js';
import { extOf } from './util.js';

// True for an address whose path ends in .pls or .m3u.
export function isPlaylistAddress(address) {
  const ext = extOf(address);
  return ext === 'pls' || ext === 'm3u';
}

// The first http(s) stream address a playlist names ("FileN=" entries of a
// .pls, plain lines of an .m3u); '' when it names none.
export function firstStreamOf(text) {
  for (const raw of String(text ?? '').split(/\r?\n/)) {
    const line = raw.trim();
    const m = /^File\d+\s*=\s*(.+)$/i.exec(line);
    const cand = m ? m[1].trim() : line;
    if (/^https?:\/\//i.test(cand)) return cand;
  }
  return '';
}

// The address the recorder reads for a station: its own address, or the
// first stream its playlist names. A playlist that names none is refused,
// since recording the playlist file itself would keep no audio.
export async function recordableStream(address) {
  if (!isPlaylistAddress(address)) return address;
  const { text } = await api('/api/media/fetch?url=' + encodeURIComponent(address), { mode: 'text' });
  const found = firstStreamOf(text);
  if (!found) throw new ApiError('This station\'s playlist names no stream that can be recorded.');
  return found;
}
