// The Business screen: the suite's tabs (customers, hardware, backups,
// updates, support, about; staff, integrations, sync, messages, payments),
// named as the staff roles name them in `allowedSuiteTabs`.
//
// Each tab is an entry of TABS. A tab whose module exists has `show(panel)`;
// the others are placeholders (`placeholder: true`): they stay out of the tab
// bar until their engine routes exist and a module is written for them, and
// "#business/<id>" shows what they will hold.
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

// `grant`: how a role reaches the tab: its name in `allowedSuiteTabs` (the
// tab's own id unless given), or a permission.
export const TABS = [
  { id: 'customers', label: 'Customers', icon: 'users', show: showCustomers },
  { id: 'messages', label: 'Messages', icon: 'comments', grant: { tab: 'customers' }, show: showMessages },
  { id: 'payments', label: 'Payments', icon: 'card', grant: { tab: 'customers' }, show: showPayments },
  { id: 'hardware', label: 'Hardware', icon: 'print', show: showHardware },
  { id: 'backups', label: 'Backups', icon: 'archive', show: showBackups },
  { id: 'sync', label: 'Team sync', icon: 'sync', grant: { perm: 'canManageSettings' }, show: showSync },
  { id: 'integrations', label: 'Integrations', icon: 'plug', grant: { perm: 'canManageSettings' }, show: showIntegrations },
  { id: 'staff', label: 'Staff', icon: 'shield', grant: { perm: 'canManageUsers' }, show: showStaff },
  { id: 'updates', label: 'Updates', icon: 'download', show: showUpdates },
  { id: 'support', label: 'Support', icon: 'support', show: showSupport },
  { id: 'about', label: 'About', icon: 'info', show: showAbout },
];

function granted(tab) {
  if (tab.grant && tab.grant.perm) return may(tab.grant.perm);
  return tabAllowed((tab.grant && tab.grant.tab) || tab.id);
}
const offered = () => TABS.filter((t) => !t.placeholder && granted(t));

let shownTab = '';
let shownFor = null;  // the user the shown tab was built for

function renderTabBar(active) {
  const bar = $('biz-tabs');
  bar.replaceChildren(...offered().map((t) => h('a', {
    href: '#business/' + t.id, class: 'biz-tab', role: 'tab', 'aria-selected': String(t.id === active),
    'aria-controls': 'biz-panel', tabindex: t.id === active ? '0' : '-1', dataset: { tab: t.id },
  }, glyph(t.icon), h('span', { text: t.label }))));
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
  let tab = wanted && !wanted.placeholder && granted(wanted) ? wanted : null;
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
  if (wanted && wanted.placeholder) {
    panel.append(h('div', { class: 'empty placeholder', dataset: { placeholder: wanted.id } }, glyph(wanted.icon),
      h('h4', { text: `${wanted.label} is not available in this version yet` }), h('p', { text: wanted.what })));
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
