// The logo of a station (or of anything with a name and a glyph).
import { engineUrl } from './api.js';
import { h, icon } from './dom.js';
import { logoSrc } from './stations.js';
import { hashHue, initials } from './util.js';

// Logos from the stations' own servers are fetched by the engine, which may
// take seconds for a dead server. The browser gives a host six connections,
// so at most two logos load at a time (the visible ones first) and the rest
// stay free for the API and the audio. The observer is made on the first
// logo that needs it.
const REMOTE_AT_ONCE = 2;
const remote = { wanted: new WeakMap(), queue: [], active: 0, seen: null };
function pumpRemote() {
  while (remote.active < REMOTE_AT_ONCE && remote.queue.length) {
    const img = remote.queue.shift();
    if (!img.isConnected) continue;
    remote.active++;
    const done = () => { remote.active--; pumpRemote(); };
    img.addEventListener('load', done, { once: true });
    img.addEventListener('error', done, { once: true });
    img.src = remote.wanted.get(img);
  }
}
function loadWhenSeen(img, src) {
  if (!remote.seen) {
    remote.seen = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        remote.seen.unobserve(e.target);
        remote.queue.push(e.target);
      }
      pumpRemote();
    }, { rootMargin: '200px' });
  }
  remote.wanted.set(img, src);
  remote.seen.observe(img);
}

// A coloured square with initials or the glyph, covered by the picture once
// it loads. The initials are drawn by the style sheet (data-initials): they
// are part of the picture, not text of the button or card around it. The
// colour keeps white initials at 4.5:1 or more whatever the hue.
export function logo(st, size = '') {
  const name = (st && (st.name || st.title)) || '?';
  const glyph = st && st.glyph;
  const box = h('span', {
    class: 'logo' + (size ? ' ' + size : ''), 'aria-hidden': 'true', style: `--logo-bg:hsl(${hashHue(name)} 55% 30%)`,
    dataset: glyph ? undefined : { initials: initials(name) },
  }, glyph ? icon(glyph) : null);
  const src = st && (st.logoUrl || logoSrc(st));
  if (src) {
    const img = h('img', { alt: '', decoding: 'async' });
    img.addEventListener('error', () => img.remove());
    box.append(img);
    if (src.startsWith('/api/media/icon')) loadWhenSeen(img, engineUrl(src));
    else img.src = engineUrl(src);
  }
  return box;
}
