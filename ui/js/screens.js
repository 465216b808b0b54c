// The screens of the page and the navigation between them.
//
// A screen is a <section class="view" id="view-ID"> of index.html with a
// <button data-view="ID"> in the #nav bar; its module registers it here with
// registerScreen(). The address's hash names the screen shown ("#feeds"),
// optionally followed by a part the screen reads itself ("#settings/eq").
import { $ } from './dom.js';

const DEFAULT_SCREEN = 'radio';
const screens = new Map();  // id -> {onShow(rest)}

// onShow(rest) runs each time the screen is shown; `rest` is what follows
// "ID/" in the hash, or ''.
export function registerScreen(id, { onShow = null } = {}) {
  screens.set(id, { onShow });
}

export function currentView() {
  const v = location.hash.replace(/^#/, '').split('/')[0];
  return screens.has(v) ? v : DEFAULT_SCREEN;
}

// Sets the hash; the screen follows through the "hashchange" event.
export function goTo(route) { location.hash = '#' + route; }

export function showView() {
  const view = currentView();
  for (const id of screens.keys()) $('view-' + id).classList.toggle('active', id === view);
  document.querySelectorAll('#nav button').forEach((b) => {
    if (b.dataset.view === view) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  });
  const { onShow } = screens.get(view) || {};
  if (onShow) {
    const route = location.hash.replace(/^#/, '');
    onShow(route.startsWith(view + '/') ? route.slice(view.length + 1) : '');
  }
  const active = document.querySelector('#nav [aria-current="page"]');
  if (active && active.scrollIntoView && matchMedia('(max-width: 700px)').matches) active.scrollIntoView({ inline: 'nearest', block: 'nearest' });
}

export function wireScreens() {
  $('nav').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-view]');
    if (b) goTo(b.dataset.view);
  });
  document.querySelectorAll('[data-go]').forEach((b) => b.addEventListener('click', () => goTo(b.dataset.go)));
  window.addEventListener('hashchange', showView);
}
