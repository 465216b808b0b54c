// The Business screen: the suite's tabs (suite-tabs.js lists them, named as
// the staff roles name them in `allowedSuiteTabs`), each drawn by the
// `show(panel, {again})` of its own module. A tab the signed-in role does not
// reach stays out of the tab bar, and "#business/<id>" says so.
import { askSignIn, currentUser, markNeeds, may, onAccessChange, staffEnabled, tabAllowed } from './access.js';
import { $, h } from './dom.js';
import { onNoticesChange, openNotifications, unreadCount } from './notifications.js';
import { goTo, registerScreen } from './screens.js';
import { glyph } from './suite-ui.js';
import { SUITE_TABS } from './suite-tabs.js';

// Each tab's module is loaded when the tab first opens (or once the first
// screen is up, loadBusinessTabs), so the page's start waits for none of them.
const LOAD = {
  customers: () => import('./customers.js').then((m) => m.showCustomers),
  messages: () => import('./messages.js').then((m) => m.showMessages),
  payments: () => import('./payments.js').then((m) => m.showPayments),
  hardware: () => import('./hardware.js').then((m) => m.showHardware),
  backups: () => import('./backups.js').then((m) => m.showBackups),
  sync: () => import('./sync.js').then((m) => m.showSync),
  integrations: () => import('./integrations.js').then((m) => m.showIntegrations),
  staff: () => import('./staff.js').then((m) => m.showStaff),
  updates: () => import('./updates.js').then((m) => m.showUpdates),
  support: () => import('./support.js').then((m) => m.showSupport),
  about: () => import('./about.js').then((m) => m.showAbout),
};
const TABS = SUITE_TABS.map((t) => ({ ...t, load: LOAD[t.id] }));

// Loads the modules of every tab, without showing one; a module that does
// not load is asked for again when its tab opens.
export function loadBusinessTabs() {
  return Promise.allSettled(TABS.map((t) => t.load()));
}

// Shows `tab` in `panel` once its module is in; nothing when the panel has
// been drawn again meanwhile (each showTab counts).
let showing = 0;
async function showIn(tab, panel, again) {
  const asked = showing;
  let show;
  try {
    show = await tab.load();
  } catch (e) {
    if (asked !== showing) return;
    panel.replaceChildren(h('div', { class: 'empty' }, glyph('warn'), h('h4', { text: 'This screen could not be loaded' }),
      h('p', { text: e.message }),
      h('button', { class: 'btn primary', type: 'button', onclick: () => { shownTab = ''; showTab(currentRest()); } }, glyph('refresh'), 'Try again')));
    return;
  }
  if (asked !== showing) return;
  show(panel, { again });
  if (!again) markNeeds(panel);
}

function granted(tab) {
  if (tab.grant && tab.grant.perm) return may(tab.grant.perm);
  return tabAllowed((tab.grant && tab.grant.tab) || tab.id);
}
const offered = () => TABS.filter(granted);

let shownTab = '';
let shownFor = null;  // the user the shown tab was built for

function renderTabBar(active) {
  const bar = $('biz-tabs');
  bar.replaceChildren(...offered().map((t) => h('a', {
    href: '#business/' + t.id, class: 'biz-tab', role: 'tab', 'aria-selected': String(t.id === active),
    'aria-controls': 'biz-panel', tabindex: t.id === active ? '0' : '-1', dataset: { tab: t.id },
  }, glyph(t.icon), h('span', { text: t.label }))));
  centreOpenTab(bar);
}

// On a narrow screen the tab bar scrolls sideways: the open tab is brought
// to its middle (without scrolling the page itself).
function centreOpenTab(bar) {
  const open = bar.querySelector('[aria-selected="true"]');
  if (!open || bar.scrollWidth <= bar.clientWidth) return;
  const b = bar.getBoundingClientRect(), r = open.getBoundingClientRect();
  bar.scrollLeft += (r.left + r.width / 2) - (b.left + b.width / 2);
}

function renderHead() {
  const n = unreadCount();
  const bell = $('biz-bell');
  bell.replaceChildren(glyph('bell'), h('span', { class: 'lbl', text: 'Notifications' }),
    ...(n ? [h('span', { class: 'count' }, String(n), h('span', { class: 'sr-only', text: ' unread' }))] : []));
  const count = $('count-business');
  if (count) count.textContent = n ? String(n) : '';
}

function showTab(rest) {
  showing++;
  const tabs = offered();
  const wanted = TABS.find((t) => t.id === rest);
  const panel = $('biz-panel');
  const signedOut = staffEnabled() && !currentUser();
  let tab = wanted && granted(wanted) ? wanted : null;
  if (!tab && !wanted) tab = tabs[0] || null;
  renderTabBar(tab ? tab.id : '');
  renderHead();
  const who = currentUser() && currentUser().id;
  if (tab && tab.id === shownTab && who === shownFor && panel.childElementCount) { showIn(tab, panel, true); return; }
  shownTab = tab ? tab.id : '';
  shownFor = who;
  panel.replaceChildren();
  delete panel.dataset.tab;
  panel.setAttribute('aria-label', (tab || wanted || { label: 'Business' }).label);
  if (signedOut) {
    panel.append(h('div', { class: 'empty' }, glyph('lock'), h('h4', { text: 'Sign in to use the business screens' }),
      h('p', { text: 'Staff access is on: each staff member signs in with a PIN.' }),
      h('button', { class: 'btn primary', type: 'button', onclick: () => askSignIn() }, glyph('user'), 'Sign in')));
    return;
  }
  if (!tab || (wanted && !granted(wanted))) {
    panel.append(h('div', { class: 'empty' }, glyph('lock'), h('h4', { text: 'Not available to your account' }),
      h('p', { text: 'Your role does not include this screen. Ask your administrator if you need it.' })));
    return;
  }
  panel.dataset.tab = tab.id;
  showIn(tab, panel, false);
}

function currentRest() {
  const m = location.hash.match(/^#business\/?(.*)$/);
  return m ? m[1] : '';
}

export function wireBusiness() {
  registerScreen('business', { onShow: (rest) => showTab(rest) });
  $('biz-bell').addEventListener('click', () => openNotifications());
  onNoticesChange(renderHead);
  // Arrow keys move between tabs (the tab pattern); Enter follows the link.
  $('biz-tabs').addEventListener('keydown', (e) => {
    if (!['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key)) return;
    const links = [...$('biz-tabs').querySelectorAll('a')];
    const i = links.indexOf(document.activeElement);
    const next = e.key === 'Home' ? 0 : e.key === 'End' ? links.length - 1 : (i + (e.key === 'ArrowRight' ? 1 : -1) + links.length) % links.length;
    e.preventDefault();
    links[next].focus();
    goTo('business/' + links[next].dataset.tab);
  });
  onAccessChange(() => {
    if (document.getElementById('view-business').classList.contains('active')) showTab(currentRest());
    else { shownTab = ''; renderHead(); }
  });
}
