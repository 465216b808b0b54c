// Playlist files (.pls, .m3u) that stations give instead of their stream;
// the recorder needs the stream itself (the relay resolves playlists alone).
// Pure: no DOM, so Node imports it too (tests/ui).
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
