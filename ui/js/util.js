// Pure helpers: text, numbers, web addresses. No DOM, so Node can import this
// module (tests/ui) as the page does.

export function str(v) { return typeof v === 'string' ? v.trim() : ''; }
export function asArray(v) { return Array.isArray(v) ? v : []; }
export function plural(n, one, many) { return `${n.toLocaleString()} ${n === 1 ? one : many}`; }
export function parseJson(text) { try { return JSON.parse(text); } catch (e) { return undefined; } }

export function fmtBytes(n) {
  n = Number(n) || 0;
  if (n < 1024) return n + ' B';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let i = -1;
  do { n /= 1024; i++; } while (n >= 1024 && i < units.length - 1);
  return (n >= 100 ? Math.round(n) : n.toFixed(1)) + ' ' + units[i];
}
export function fmtTime(secs) {
  if (!Number.isFinite(secs) || secs < 0) secs = 0;
  secs = Math.floor(secs);
  const hh = Math.floor(secs / 3600), mm = Math.floor((secs % 3600) / 60), ss = secs % 60;
  const p = (x) => String(x).padStart(2, '0');
  return hh ? `${hh}:${p(mm)}:${p(ss)}` : `${mm}:${p(ss)}`;
}
export function debounce(fn, ms) {
  let t = 0;
  const d = (...args) => { clearTimeout(t); t = setTimeout(() => fn(...args), ms); };
  d.flush = (...args) => { clearTimeout(t); fn(...args); };
  return d;
}

// A web address the engine accepts for streams, downloads and feeds: http or
// https, parseable, and without blanks or line breaks inside.
export function checkWebAddress(text) {
  const s = String(text || '').trim();
  if (!s) return { error: 'Enter an address.' };
  if (!/^https?:\/\//i.test(s)) return { error: 'The address must start with http:// or https://.' };
  if (/\s/.test(s)) return { error: 'The address must not contain blanks or line breaks.' };
  try {
    const u = new URL(s);
    if (!u.hostname) throw new Error('no host');
  } catch (e) {
    return { error: 'That is not a valid web address.' };
  }
  return { url: s };
}
const AUDIO_EXTS = ['mp3', 'm4a', 'wav', 'ogg', 'flac', 'aac', 'opus', 'weba', 'webm'];
// The lower-case extension of an address's path; a relative address is read
// against the page's own address.
export function extOf(address) {
  try {
    const base = typeof location === 'undefined' ? undefined : location.href;
    const path = new URL(address, base).pathname;
    const m = /\.([a-z0-9]{2,5})$/i.exec(path);
    return m ? m[1].toLowerCase() : '';
  } catch (e) { return ''; }
}
export function audioExtOf(address, type) {
  const e = extOf(address);
  if (AUDIO_EXTS.includes(e)) return e;
  const t = String(type || '').toLowerCase();
  if (t.includes('mpeg')) return 'mp3';
  if (t.includes('mp4') || t.includes('m4a') || t.includes('aac')) return t.includes('aac') ? 'aac' : 'm4a';
  if (t.includes('ogg')) return 'ogg';
  if (t.includes('opus')) return 'opus';
  if (t.includes('wav')) return 'wav';
  if (t.includes('webm')) return 'webm';
  return 'mp3';
}
export function fileBaseName(address) {
  try {
    const segs = new URL(address).pathname.split('/').filter(Boolean);
    const last = decodeURIComponent(segs.pop() || '');
    return last.replace(/\.[a-z0-9]{2,5}$/i, '');
  } catch (e) { return ''; }
}
export function slug(text, max = 40) {
  return String(text).toLowerCase().normalize('NFKD').replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '').slice(0, max);
}
export function hashHue(text) {
  let x = 0;
  for (const ch of String(text)) x = (x * 31 + ch.codePointAt(0)) >>> 0;
  return x % 360;
}
export function initials(name) {
  const words = String(name || '?').replace(/[^\p{L}\p{N} ]+/gu, ' ').trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '?';
  const a = [...words[0]][0] || '';
  const b = words.length > 1 ? [...words[1]][0] || '' : ([...words[0]][1] || '');
  return (a + b).toUpperCase();
}

// Times of day in the locale's one format (the one its time fields show):
// "17:23" as "05:23 PM" in English (US), "17:23" in German. Text that is no
// time comes back as it is.
export function fmtClock(hhmm, locale = undefined) {
  const m = /^(\d{1,2}):(\d{2})/.exec(String(hhmm || '').trim());
  if (!m) return String(hhmm || '');
  return new Date(2000, 0, 1, Number(m[1]), Number(m[2])).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
}
// A local timestamp of the engine ("2026-02-03 17:23:00") as the locale's
// day and time of day.
export function fmtDayTime(stamp, locale = undefined) {
  const m = /^(\d{4})-(\d\d)-(\d\d)[T ](\d\d):(\d\d)/.exec(String(stamp || '').trim());
  if (!m) return String(stamp || '');
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  return `${d.toLocaleDateString(locale, { weekday: 'short', day: 'numeric', month: 'short' })}, ${d.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' })}`;
}
