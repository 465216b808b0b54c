// The suite's notices (backup saved, restore, update ready, tests): the list
// with unread marks, and a notice on screen and on the desktop when one
// arrives. The list is the `notifications` member of the engine's information
// answer, newest first; what this page has seen is kept in its storage.
import { api } from './api.js';
import { h } from './dom.js';
import { toast } from './notices.js';
import { dialog, glyph, info, loadInfo, onInfo, pill } from './suite-ui.js';
import { asArray, str } from './util.js';

const SEEN_KEY = 'zavora.noticesSeen';
// Kinds shown as an alert when they arrive (a failure; a sign-in locked after
// wrong PINs).
const ALERT_KINDS = new Set(['error', 'security']);
const POLL_MS = 30000;
let seen = '';
try { seen = localStorage.getItem(SEEN_KEY) || ''; } catch { /* storage off */ }
let newestKnown = null;  // newest createdAt of the previous look; null before the first
const changeListeners = new Set();
export function onNoticesChange(fn) { changeListeners.add(fn); }

const notes = () => asArray(info.data && info.data.notifications).filter((n) => n && typeof n === 'object');
export const unreadCount = () => notes().filter((n) => str(n.createdAt) > seen).length;

function markAllRead() {
  const newest = str((notes()[0] || {}).createdAt);
  if (newest > seen) {
    seen = newest;
    try { localStorage.setItem(SEEN_KEY, seen); } catch { /* ignore */ }
  }
  for (const fn of changeListeners) fn();
}

// On the engine's own computer the engine shows each notice on the desktop
// itself; a phone or another computer on the network shows it here.
function onEngineHost() { return ['127.0.0.1', 'localhost', '[::1]'].includes(location.hostname); }
function desktopNotice(n) {
  if (onEngineHost() || !('Notification' in window) || Notification.permission !== 'granted') return;
  try { new Notification(str(n.title) || 'Zavora Radio', { body: str(n.body), icon: '/app-icon.png', tag: str(n.createdAt) }); } catch { /* not shown */ }
}

// Called with each new information answer: notices newer than the last look
// are shown once.
function arrived(data) {
  const list = asArray(data && data.notifications);
  const newest = str((list[0] || {}).createdAt);
  if (newestKnown !== null) {
    const fresh = list.filter((n) => n && str(n.createdAt) > newestKnown).reverse();
    for (const n of fresh) {
      toast(`${str(n.title)}: ${str(n.body)}`, { kind: ALERT_KINDS.has(n.kind) ? 'error' : 'info', timeout: n.kind === 'security' ? 15000 : 7000 });
      desktopNotice(n);
    }
  }
  if (newestKnown === null || newest > newestKnown) newestKnown = newest;
  for (const fn of changeListeners) fn();
}

const KIND_LABEL = { backup: ['Backup', 'ok'], restore: ['Restore', 'ok'], error: ['Problem', 'error'], update: ['Update', 'warn'], security: ['Security', 'error'], info: ['Info', ''] };

export async function openNotifications() {
  try { await loadInfo(); } catch (e) { toast(e.message, { kind: 'error' }); }
  const before = seen;
  const list = notes();
  const items = list.length
    ? h('ul', { class: 'notes', id: 'notes-list', tabindex: '0', 'aria-label': 'Notices, newest first' }, list.map((n) => {
      const unread = str(n.createdAt) > before;
      const [label, kind] = KIND_LABEL[str(n.kind)] || [str(n.kind) || 'Info', ''];
      return h('li', { class: 'note' + (unread ? ' unread' : '') + (n.kind === 'security' ? ' security' : ''), dataset: { kind: str(n.kind) } },
        h('div', { class: 'note-top' }, unread ? h('span', { class: 'dot', title: 'Unread' }, h('span', { class: 'sr-only', text: 'Unread: ' })) : null,
          n.kind === 'security' ? glyph('shield') : null, h('b', { text: str(n.title) }), pill(label, kind)),
        h('p', { text: str(n.body) }),
        h('small', { text: str(n.createdAt) }));
    }))
    : h('div', { class: 'empty' }, glyph('bell'), h('h4', { text: 'No notices yet' }), h('p', { text: 'Backups, restores, updates and locked sign-ins leave a notice here.' }));
  const allow = !onEngineHost() && 'Notification' in window && Notification.permission === 'default'
    ? h('button', { class: 'btn small', type: 'button', id: 'notes-allow', onclick: async (e) => { e.currentTarget.remove(); await Notification.requestPermission(); } }, glyph('bell'), 'Show notices on this desktop')
    : null;
  const test = h('button', { class: 'btn small', type: 'button', id: 'notes-test', onclick: async (e) => {
    const b = e.currentTarget;
    b.disabled = true;
    try {
      const r = await api('/api/zavora/notify', { method: 'POST', body: { title: 'Zavora Radio', body: 'Desktop & mobile notification channel active.', kind: 'info' } });
      toast(str(r.message) || 'Notice sent.', { kind: 'ok' });
      await loadInfo();
    } catch (ex) { toast(ex.message, { kind: 'error' }); } finally { b.disabled = false; }
  } }, glyph('send'), 'Send a test notice');
  const done = dialog({
    id: 'dlg-notes', title: 'Notifications', wide: true,
    body: [h('div', { class: 'row notes-acts' }, test, allow), items],
    buttons: [{ label: 'Close', value: 'close', kind: 'primary' }],
  });
  markAllRead();
  await done;
}

export async function startNotifications() {
  onInfo(arrived);
  try { await loadInfo(); } catch { /* the next look tries again */ }
  setInterval(() => { loadInfo().catch(() => {}); }, POLL_MS);
}
