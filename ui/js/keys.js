// The keyboard: a list of stations is one Tab stop (the arrow keys move
// inside it), the "Skip to player" link, and space to play or pause
// wherever focus is not on a control that takes keys itself.
import { $ } from './dom.js';

const LISTS = ['results', 'favorites-list', 'recent-list', 'custom-list'];
const ITEM = '.station';
const CONTROL = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled])';

function items(box) { return [...box.querySelectorAll(`:scope > ${ITEM}`)]; }
function controls(item) { return [...item.querySelectorAll(CONTROL)]; }

// One control of the list keeps tabindex 0: the one last focused while it is
// still there, else the play button of the first station; all others -1.
function settle(box) {
  const all = items(box).flatMap(controls);
  if (!all.length) return;
  const focused = box.contains(document.activeElement) ? document.activeElement : null;
  let keep = all.includes(focused) ? focused : all.find((c) => c.getAttribute('tabindex') === '0');
  if (!keep) {
    const first = items(box)[0];
    keep = first.querySelector('.play-btn') || controls(first)[0];
  }
  for (const c of all) c.setAttribute('tabindex', c === keep ? '0' : '-1');
}

function move(box, from, key) {
  const list = items(box);
  const item = from.closest(ITEM);
  const row = list.indexOf(item);
  if (row < 0) return null;
  const own = controls(item);
  const col = own.indexOf(from);
  if (key === 'ArrowLeft') return own[col - 1] || null;
  if (key === 'ArrowRight') return own[col + 1] || null;
  const target = key === 'Home' ? list[0] : key === 'End' ? list[list.length - 1]
    : list[row + (key === 'ArrowDown' ? 1 : -1)];
  if (!target) return null;
  // The same kind of control in the other station (its play button for
  // play, and so on), or its last one.
  const there = controls(target);
  const same = from.classList.contains('play-btn') ? target.querySelector('.play-btn')
    : from.classList.contains('fav') ? target.querySelector('.fav') : there[Math.min(col, there.length - 1)];
  return same || there[there.length - 1] || null;
}

function rovingList(box) {
  new MutationObserver(() => settle(box)).observe(box, { childList: true });
  box.addEventListener('focusin', (e) => {
    if (!e.target.closest(ITEM)) return;
    for (const c of box.querySelectorAll('[tabindex="0"]')) if (c !== e.target && c.closest(ITEM)) c.setAttribute('tabindex', '-1');
    e.target.setAttribute('tabindex', '0');
  });
  box.addEventListener('keydown', (e) => {
    if (!['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key) || e.altKey || e.ctrlKey || e.metaKey) return;
    if (!e.target.closest(ITEM) || e.target.matches('input, select')) return;
    const next = move(box, e.target, e.key);
    e.preventDefault();
    if (next) { next.focus(); next.scrollIntoView({ block: 'nearest' }); }
  });
  settle(box);
}

// Space plays or pauses unless focus is where space means something else:
// a field, a button or link (which it presses), a dialog.
function takesSpace(el) {
  return !!(el && el.closest && el.closest('input, select, textarea, button, a[href], [contenteditable], [role=slider], [role=switch], [role=tab], dialog, summary'));
}

export function startKeyboard() {
  for (const id of LISTS) if ($(id)) rovingList($(id));
  document.addEventListener('keydown', (e) => {
    if (e.key !== ' ' || e.repeat || e.ctrlKey || e.metaKey || e.altKey || takesSpace(e.target)) return;
    if (document.querySelector('dialog[open]')) return;
    const play = $('p-play');
    if (!play || play.disabled) return;
    e.preventDefault();
    play.click();
  });
  $('skip-player').addEventListener('click', (e) => {
    e.preventDefault();
    const play = $('p-play');
    const target = play && !play.disabled ? play : $('player');
    target.focus();
  });
}
