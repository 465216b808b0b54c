// A station's logo and its card in the lists, marked while it plays.
import { engineUrl } from './api.js';
import { eqBars, h, icon } from './dom.js';
import { toggleFavorite } from './favorites.js';
import { P, togglePlayStation } from './player.js';
import { markSlots } from './presets.js';
import { S } from './state.js';
import { openStation } from './station-details.js';
import { isCustom, isFavorite, logoSrc, sameKey, stationKey, stationMeta } from './stations.js';
import { hashHue, initials, str } from './util.js';

// Logos from the stations' own servers are fetched by the engine, which may
// take seconds for a dead server. The browser gives a host six connections,
// so at most two logos load at a time (the visible ones first) and the rest
// stay free for the API and the audio.
const remoteIcons = (() => {
  const MAX = 2;
  const wanted = new WeakMap();
  const queue = [];
  let active = 0;
  const pump = () => {
    while (active < MAX && queue.length) {
      const img = queue.shift();
      if (!img.isConnected) continue;
      active++;
      const done = () => { active--; pump(); };
      img.addEventListener('load', done, { once: true });
      img.addEventListener('error', done, { once: true });
      img.src = wanted.get(img);
    }
  };
  const seen = new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      seen.unobserve(e.target);
      queue.push(e.target);
    }
    pump();
  }, { rootMargin: '200px' });
  return { observe(img, src) { wanted.set(img, src); seen.observe(img); } };
})();

// The logo of a station (or of anything with a name and a glyph): a coloured
// square with initials or the glyph, covered by the picture once it loads.
// The initials are drawn by the style sheet (data-initials): they are part of
// the picture, not text of the button or card around it. The colour keeps
// white initials at 4.5:1 or more whatever the hue.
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
    if (src.startsWith('/api/media/icon')) remoteIcons.observe(img, engineUrl(src));
    else img.src = engineUrl(src);
  }
  return box;
}

// opts.onMissing(st): what the card of a station that is in no list any more does;
// opts.note: a line of its own under the station's details.
export function stationCard(st, opts = {}) {
  const key = stationKey(st);
  const badges = [];
  if (st.missing) badges.push(h('span', { class: 'badge', text: 'Unavailable' }));
  else if (isCustom(st)) badges.push(h('span', { class: 'badge', text: 'Mine' }));
  else if (st.verified === true) badges.push(h('span', { class: 'verified', title: 'Verified stream', role: 'img', 'aria-label': 'verified' }, icon('ok')));
  const tags = str(st.tags).split(',').map((t) => t.trim()).filter(Boolean).slice(0, 5).join(' · ');
  const card = h('article', { class: 'station', dataset: { key } },
    logo(st),
    h('div', { class: 'info', onclick: () => (st.missing ? opts.onMissing && opts.onMissing(st) : openStation(st)) },
      h('div', { class: 'name' }, h('span', { class: 'nm', text: st.name }), badges),
      h('div', { class: 'meta', text: st.missing ? 'This station is no longer in your catalogue.' : stationMeta(st) || ' ' }),
      opts.note ? h('div', { class: 'note', text: opts.note }) : null,
      tags ? h('div', { class: 'tags', text: tags }) : null),
    h('div', { class: 'acts' },
      st.missing ? null : h('button', {
        class: 'icon-btn fav', type: 'button', 'aria-pressed': String(isFavorite(st)),
        'aria-label': `Favorite ${st.name}`, title: 'Favorite', onclick: () => toggleFavorite(st),
      }, icon(isFavorite(st) ? 'heart' : 'heartO')),
      st.missing ? h('button', { class: 'icon-btn', type: 'button', 'aria-label': `Remove ${st.name}`, title: 'Remove', onclick: () => opts.onMissing && opts.onMissing(st) }, icon('trash'))
        : h('button', { class: 'icon-btn', type: 'button', 'aria-label': `More about ${st.name}`, title: 'More', onclick: () => openStation(st) }, icon('more')),
      st.missing ? null : h('button', { class: 'play-btn', type: 'button', 'aria-label': `Play ${st.name}`, onclick: () => togglePlayStation(st) }, icon('play', 'fa-play'))));
  markCard(card);
  return card;
}
function markCard(card) {
  const key = card.dataset.key;
  const current = P.media && P.media.kind === 'station' && sameKey(P.media.key, key);
  const active = current && P.intent === 'playing';
  card.classList.toggle('current', !!current);
  const btn = card.querySelector('.play-btn');
  const name = card.querySelector('.name .nm').textContent;
  if (btn) {
    btn.replaceChildren(icon(active ? 'stop' : 'play', active ? '' : 'fa-play'));
    btn.setAttribute('aria-label', (active ? 'Stop ' : 'Play ') + name);
  }
  const fav = card.querySelector('.fav');
  if (fav) {
    const on = S.favorites.some((f) => sameKey(f, key));
    fav.setAttribute('aria-pressed', String(on));
    fav.replaceChildren(icon(on ? 'heart' : 'heartO'));
  }
  const nameRow = card.querySelector('.name');
  const bars = nameRow.querySelector('.eqbars');
  if (active && !bars) nameRow.prepend(eqBars());
  if (!active && bars) bars.remove();
}
// Brings every station card and preset slot in line with the player and the favorites.
export function refreshStationMarks() { document.querySelectorAll('.station[data-key]').forEach(markCard); markSlots(); }
