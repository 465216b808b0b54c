// Building and updating the page's elements.

export const $ = (id) => document.getElementById(id);

// The icon font's code points, one table for every screen.
export const ICONS = {
  play: '\uf04b', stop: '\uf04d', pause: '\uf04c', heart: '\uf004', heartO: '\uf08a', spinner: '\uf110',
  search: '\uf002', more: '\uf142', trash: '\uf1f8', pencil: '\uf040', plus: '\uf067', check: '\uf00c',
  close: '\uf00d', music: '\uf001', file: '\uf1c7', mic: '\uf130', download: '\uf019', save: '\uf0c7',
  rss: '\uf09e', warn: '\uf071', info: '\uf05a', ok: '\uf058', volume: '\uf028', volumeOff: '\uf026',
  volumeDown: '\uf027', globe: '\uf0ac', marker: '\uf041', news: '\uf1ea', list: '\uf03a', star: '\uf005',
  history: '\uf1da', radio: '\uf14e', podcast: '\uf2ce', record: '\uf111', moon: '\uf186',
  sun: '\uf185', refresh: '\uf021', folder: '\uf07c', bars: '\uf0c9', headphones: '\uf025',
  user: '\uf007', lock: '\uf023', users: '\uf0c0', shield: '\uf132', bell: '\uf0f3', briefcase: '\uf0b1',
  cloud: '\uf0c2', upload: '\uf093', undo: '\uf0e2', clock: '\uf017', envelope: '\uf0e0',
  comments: '\uf086', card: '\uf09d', print: '\uf02f', support: '\uf1cd', sync: '\uf0ec',
  cog: '\uf013', archive: '\uf187', userPlus: '\uf234', ban: '\uf05e',
  mobile: '\uf10b', key: '\uf084', plug: '\uf1e6', qrcode: '\uf029', database: '\uf1c0',
  send: '\uf1d8', hdd: '\uf0a0', wifi: '\uf1eb', whatsapp: '\uf232', unlock: '\uf09c', eye: '\uf06e',
  copy: '\uf0c5', money: '\uf0d6', paypal: '\uf1ed', hourglass: '\uf254',
  link: '\uf0c1',      // a chain: a link to pay with, to share
  external: '\uf08e',  // a box with an arrow: opens another site
};
export function icon(name, extra = '') {
  const s = document.createElement('span');
  s.className = 'fa' + (extra ? ' ' + extra : '');
  s.setAttribute('aria-hidden', 'true');
  s.textContent = ICONS[name] || '';
  return s;
}
// Builds an element. Text always goes in as text, never as markup: station
// names, feed items and file names come from outside.
export function h(tag, attrs, ...kids) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  for (const kid of kids.flat(Infinity)) {
    if (kid === undefined || kid === null || kid === false) continue;
    el.append(kid instanceof Node ? kid : String(kid));
  }
  return el;
}
export function eqBars() { return h('span', { class: 'eqbars', 'aria-hidden': 'true' }, h('i'), h('i'), h('i'), h('i')); }
export function emptyState(glyph, title, text, ...actions) {
  return h('div', { class: 'empty' }, icon(glyph), h('h4', { text: title }), h('p', { text }), actions);
}
export function skeletons(count, style) {
  return Array.from({ length: count }, () => h('div', { class: 'skeleton', style }));
}

// Re-renders a list without losing the keyboard focus: the focused control of
// a row (station, slot, track) is focused again in the row's new element.
const FOCUS_HOLDERS = ['key', 'slot', 'media'];
export function keepFocus(box, render) {
  const a = document.activeElement;
  let mark = null;
  if (a && a !== document.body && box.contains(a)) {
    const holder = a.closest('[data-key], [data-slot], [data-media]') || a;
    const attr = FOCUS_HOLDERS.find((k) => holder.dataset[k] !== undefined);
    const controls = [...holder.querySelectorAll('button, a[href], [tabindex="0"]')];
    mark = attr ? { attr, value: holder.dataset[attr], index: holder === a ? -1 : controls.indexOf(a) } : null;
  }
  render();
  if (!mark || box.contains(document.activeElement)) return;
  const holder = [...box.querySelectorAll(`[data-${mark.attr}]`)].find((e) => e.dataset[mark.attr] === mark.value);
  const target = holder && (mark.index < 0 ? holder : holder.querySelectorAll('button, a[href], [tabindex="0"]')[mark.index]);
  if (target) target.focus();
  else { const first = box.querySelector('button, a[href]'); if (first) first.focus(); }
}

// Runs fn once the next frame has been painted, or after 100 ms when no frame
// comes (a page in a hidden tab paints none).
export function afterPaint(fn) {
  let done = false;
  const run = () => { if (!done) { done = true; fn(); } };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, 100);
}
