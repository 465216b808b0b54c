// The Business screen: the suite's tabs (suite-tabs.js lists them, named as
// the staff roles name them in `allowedSuiteTabs`), each drawn by the
// `show(panel, {again})` of its own module. A tab the signed-in role does not
// reach stays out of the tab bar, and "#business/<id>" says so.
import { askSignIn, currentUser, markNeeds, may, onAccessChange, staffEnabled, tabAllowed } from './access.js';
import { showAbout } from './about.js';
import { showBackups } from './backups.js';
import { showCustomers } from './customers.js';
import { $, h } from './dom.js';
import { showHardware } from './hardware.js';
import { showIntegrations } from './integrations.js';
import { showMessages } from './messages.js';
import { onNoticesChange, openNotifications, unreadCount } from './notifications.js';
import { showPayments } from './payments.js';
import { goTo, registerScreen } from './screens.js';
import { showStaff } from './staff.js';
import { showSupport } from './support.js';
import { showSync } from './sync.js';
import { showUpdates } from './updates.js';
import { glyph } from './suite-ui.js';
import { SUITE_TABS } from './suite-tabs.js';

const SHOW = {
  customers: showCustomers, messages: showMessages, payments: showPayments, hardware: showHardware,
  backups: showBackups, sync: showSync, integrations: showIntegrations, staff: showStaff,
  updates: showUpdates, support: showSupport, about: showAbout,
};
const TABS = SUITE_TABS.map((t) => ({ ...t, show: SHOW[t.id] }));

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
  const tabs = offered();
  const wanted = TABS.find((t) => t.id === rest);
  const panel = $('biz-panel');
  const signedOut = staffEnabled() && !currentUser();
  let tab = wanted && granted(wanted) ? wanted : null;
  if (!tab && !wanted) tab = tabs[0] || null;
  renderTabBar(tab ? tab.id : '');
  renderHead();
  const who = currentUser() && currentUser().id;
  if (tab && tab.id === shownTab && who === shownFor && panel.childElementCount) { tab.show(panel, { again: true }); return; }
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
  tab.show(panel, { again: false });
  markNeeds(panel);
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
