// Staff access in the page: who is signed in, what their role allows, the
// sign-in and lock screen, and the idle lock.
//
// The engine refuses what a role may not do; this module only hides and
// disables it, so that nobody is offered a button that will be refused. While
// staff access is off the page behaves as if the owner were signed in.
import { api, useStaffAccess } from './api.js';
import { $, h } from './dom.js';
import { toast } from './notices.js';
import { currentView, goTo } from './screens.js';
import { glyph as icon } from './suite-ui.js';
import { asArray, str } from './util.js';

const TOKEN_KEY = 'zavora.staffToken';
export const PERMISSIONS = [
  ['canCreate', 'Create'], ['canEdit', 'Edit'], ['canDelete', 'Delete'], ['canExport', 'Export'],
  ['canPrint', 'Print'], ['canViewFinancials', 'View financials'], ['canManageSettings', 'Manage settings'],
  ['canManageUsers', 'Manage users'],
];
// Listener screens, in the order of the navigation; a number in a role's
// `allowedViews` names one of them by its position.
const LISTENER_VIEWS = ['radio', 'favorites', 'recent', 'custom', 'music', 'offline', 'feeds', 'settings'];
const VIEW_NAMES = { radio: 'Radio', favorites: 'Favorites', recent: 'Recent', custom: 'My stations', music: 'Music', offline: 'Offline', feeds: 'Feeds', settings: 'Settings' };
// Screens open to every role: the business screens (each tab decides), and
// the settings, whose personal part (theme, equaliser, volume...) is
// everyone's; the shop-wide part asks for manage-settings there.
const OPEN_VIEWS = new Set(['business', 'settings']);

export const A = { config: null, token: '' };
try { A.token = sessionStorage.getItem(TOKEN_KEY) || ''; } catch { /* storage off: sign in each time */ }

function keepToken(token) {
  A.token = token || '';
  try { if (A.token) sessionStorage.setItem(TOKEN_KEY, A.token); else sessionStorage.removeItem(TOKEN_KEY); } catch { /* ignore */ }
}

export const staffEnabled = () => !!(A.config && A.config.enabled === true);
export const currentUser = () => (A.config && A.config.currentUser) || null;
export const roles = () => asArray(A.config && A.config.roles);
export const users = () => asArray(A.config && A.config.users);
export const sameId = (a, b) => str(a).toLowerCase() === str(b).toLowerCase();
export const roleOf = (user) => roles().find((r) => user && sameId(r.id, user.roleId)) || null;

// The engine's own rule: an active user; a full-access role or the admin
// role id passes everything; else the user's own actions when they replace
// the role's, else the role's.
export function userMay(user, perm) {
  if (!user || user.active === false) return false;
  const role = roleOf(user);
  if (role && role.fullAccess === true) return true;
  if (sameId(user.roleId, 'admin')) return true;
  const actions = user.useCustomPermissions === true && user.actions ? user.actions : role && role.actions;
  return !!(actions && actions[perm] === true);
}
export function may(perm) {
  if (!staffEnabled()) return true;
  return userMay(currentUser(), perm);
}
export const mayWrite = () => may('canCreate') || may('canEdit');
// Staff access is on and nobody is signed in: controls stay in view and ask
// for a sign-in when used (the engine refuses them until then).
export const signedOut = () => staffEnabled() && !currentUser();

// The screen lists that apply to the user: the user's own when they replace
// the role's permissions, else the role's.
function listOf(name) {
  const user = currentUser();
  if (!user) return [];
  const role = roleOf(user);
  if (sameId(user.roleId, 'admin') || (role && role.fullAccess === true)) return ['*'];
  const own = user.useCustomPermissions === true ? user[name] : null;
  return asArray(own || (role && role[name]) || user[name]).map((x) => str(x));
}
export function tabAllowed(tab) {
  if (!staffEnabled()) return true;
  const list = listOf('allowedSuiteTabs');
  return list.includes('*') || list.includes(tab);
}
export function viewAllowed(view) {
  if (OPEN_VIEWS.has(view)) return true;
  if (!staffEnabled()) return true;
  if (!currentUser()) return true;
  const list = listOf('allowedViews');
  if (list.includes('*') || list.some((v) => v.startsWith('__preset_'))) return true;
  return list.some((v) => v === view || (/^\d+$/.test(v) && LISTENER_VIEWS[Number(v)] === view));
}

// Controls marked data-needs="canDelete" (or "write", "export") are hidden
// (class "not-allowed") from whom the engine would refuse; those marked
// data-needs-disable too are disabled instead.
function needMet(need) {
  if (signedOut()) return true;
  if (need === 'write') return mayWrite();
  if (need === 'export') return may('canExport') || may('canManageSettings');
  return may(need);
}
export function markNeeds(root) {
  root.querySelectorAll('[data-needs]').forEach((el) => {
    const met = el.dataset.needs.split(' ').every(needMet);
    if (el.hasAttribute('data-needs-disable')) el.disabled = !met;
    else el.classList.toggle('not-allowed', !met);
  });
}

// A screen the role does not open (a link, the address bar) is left for the
// first one it does, saying so.
function leaveRefusedView() {
  const view = currentView();
  if (viewAllowed(view)) return;
  const to = LISTENER_VIEWS.find(viewAllowed) || 'business';
  goTo(to);
  toast(`${VIEW_NAMES[view] || 'That screen'} is not open to your role; here is ${VIEW_NAMES[to] || 'Business'}.`, { timeout: 5000 });
}

const listeners = new Set();
export function onAccessChange(fn) { listeners.add(fn); }

// While nobody is signed in, what each control asks for before it runs.
const SIGN_IN_FIRST = [
  ['.station .fav, #p-fav', 'Sign in to keep favorites.'],
  ['#feed-form', 'Sign in to add feeds.'],
  ['#download-form', 'Sign in to download by address.'],
  ['#custom-add', 'Sign in to add a station.'],
  ['#upload-btn', 'Sign in to add music.'],
  ['#slots-edit', 'Sign in to change the presets.'],
  ['#recent-clear', 'Sign in to clear the recent list.'],
  ['#lp-list button', 'Sign in to choose a listening preset.'],
  ['#theme-quick', 'Sign in to change the theme.'],
  ['[data-needs]', 'Sign in with your staff account to do that.'],
];
function signInFirst(target) {
  for (const [selector, message] of SIGN_IN_FIRST) {
    const el = target.closest(selector);
    if (el) return { el, message };
  }
  return null;
}
// Clicks on such controls (and submits of such forms) wait for a sign-in,
// then go on; a cancelled sign-in drops them.
function holdForSignIn(e) {
  if (!signedOut() || !(e.target instanceof Element)) return;
  const found = signInFirst(e.target);
  if (!found) return;
  const isSubmit = e.type === 'submit';
  if (!isSubmit && found.el.tagName === 'FORM') {
    // A click inside a form asks only when it submits it.
    const btn = e.target.closest('button, input[type=submit]');
    if (!btn || (btn.type && btn.type !== 'submit')) return;
  }
  e.preventDefault();
  e.stopImmediatePropagation();
  const control = isSubmit ? null : (e.target.closest('button, a, input, label, [role=button]') || found.el);
  askSignIn(found.message).then((ok) => {
    if (!ok) return;
    if (isSubmit) { if (found.el.isConnected) found.el.requestSubmit(); return; }
    if (control.isConnected && !control.disabled && !control.closest('.not-allowed')) control.click();
  });
}

// Shows and hides what the signed-in role allows, through marks on <body>
// that the style sheet reads, and the navigation buttons themselves.
function applyAccess() {
  const b = document.body.dataset;
  const out = signedOut();
  b.staff = staffEnabled() ? 'on' : 'off';
  b.signedOut = String(out);
  b.maySettings = String(out || may('canManageSettings'));
  b.mayWrite = String(out || mayWrite());
  b.mayDelete = String(out || may('canDelete'));
  b.mayExport = String(out || may('canExport') || may('canManageSettings'));
  document.querySelectorAll('#nav button[data-view]').forEach((btn) => { btn.hidden = !viewAllowed(btn.dataset.view); });
  markNeeds(document);
  leaveRefusedView();
  renderUserChip();
  for (const fn of listeners) fn();
}

export function takeConfig(config) {
  // The engine lists the staff to signed-in members only; once the page is
  // locked it keeps the list it was shown, for the sign-in screen.
  const keep = config && config.enabled === true && !config.currentUser && !asArray(config.users).length;
  if (keep && A.config && asArray(A.config.users).length) config = { ...config, users: A.config.users };
  A.config = config;
  if (config && config.token && config.currentUser) keepToken(config.token);
  if (config && !config.currentUser && staffEnabled()) keepToken('');
  applyAccess();
}
// Reads the staff access document for this page's token.
export async function loadAccess() {
  takeConfig(await api('/api/zavora/rbac/config'));
  return A.config;
}

// ------------------------------------------------------------ sign-in

let signInDialog = null;
let pending = null;  // {promise, resolve} while the sign-in screen is open

// Who is signing in: the staff member chosen, or, when the engine lists
// nobody (it keeps its staff list from whoever is not signed in), the
// username typed.
const typedName = () => !!$('signin-user').closest('label').hidden;
const chosenUser = () => (typedName() ? $('signin-name').value.trim() : $('signin-user').value);

function buildSignIn() {
  const user = h('select', { class: 'input', id: 'signin-user', name: 'user', required: true });
  const name = h('input', { class: 'input', id: 'signin-name', name: 'username', autocomplete: 'username', autocapitalize: 'none', spellcheck: 'false', maxlength: '64' });
  const pin = h('input', { class: 'input', id: 'signin-pin', name: 'pin', type: 'password', inputmode: 'numeric', autocomplete: 'off', maxlength: '8' });
  const err = h('p', { class: 'err', id: 'signin-err', role: 'alert' });
  const cancel = h('button', { class: 'btn', type: 'button', id: 'signin-cancel', text: 'Cancel' });
  const submit = h('button', { class: 'btn primary', type: 'submit', id: 'signin-ok' }, icon('check'), 'Sign in');
  const form = h('form', { id: 'signin-form', novalidate: true },
    h('div', { class: 'dlg-head' }, h('img', { src: '/app-icon.png', alt: '', class: 'signin-logo' }), h('h2', { id: 'signin-title', text: 'Sign in' })),
    h('div', { class: 'dlg-body' },
      h('p', { id: 'signin-text', class: 'hint' }),
      h('label', { class: 'field' }, h('span', { text: 'Staff member' }), user),
      h('label', { class: 'field', hidden: true }, h('span', { text: 'Username' }), name),
      h('label', { class: 'field' }, h('span', { text: 'PIN' }), pin),
      err),
    h('div', { class: 'dlg-foot' }, cancel, submit));
  const dlg = h('dialog', { id: 'dlg-signin', 'aria-labelledby': 'signin-title' }, form);
  document.body.append(dlg);
  dlg.addEventListener('cancel', (e) => { if (dlg.classList.contains('locked')) e.preventDefault(); });
  dlg.addEventListener('close', () => { if (pending) { const p = pending; pending = null; p.resolve(false); } });
  cancel.addEventListener('click', () => dlg.close());
  user.addEventListener('change', showLockout);
  name.addEventListener('input', showLockout);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    err.textContent = '';
    submit.disabled = true;
    try {
      const who = typedName() ? { username: chosenUser() } : { userId: chosenUser() };
      const answer = await api('/api/zavora/rbac/login', { method: 'POST', body: { ...who, pin: pin.value } });
      keepToken(answer.token);
      pin.value = '';
      takeConfig(answer.config);
      lastActivity = Date.now();
      const p = pending;
      pending = null;
      dlg.close();
      if (p) p.resolve(true);
      toast(`Signed in as ${str(answer.user && answer.user.name) || chosenUser()}.`, { kind: 'ok', timeout: 2500 });
    } catch (ex) {
      if (ex.status === 429) { waitOut(ex); pin.value = ''; return; }
      err.textContent = ex.message;
      pin.select();
    } finally {
      submit.disabled = false;
      showLockout();
    }
  });
  return dlg;
}

// Too many wrong PINs: the engine refuses that staff member's sign-in for a
// while. The screen counts the seconds down while that member is chosen (the
// others may still sign in) and offers the sign-in again at the end.
let lockoutTimer = 0;
let lockout = null;  // {userId, until}
function showLockout() {
  const err = $('signin-err'), submit = $('signin-ok');
  const left = lockout ? Math.ceil((lockout.until - Date.now()) / 1000) : 0;
  if (left <= 0) {
    if (lockout) {
      lockout = null;
      clearInterval(lockoutTimer);
      lockoutTimer = 0;
      if (err.dataset.lockout) err.textContent = 'You can try again now.';
    }
    delete err.dataset.lockout;
    err.setAttribute('role', 'alert');
    submit.disabled = false;
    return;
  }
  const chosen = chosenUser() === lockout.userId;
  submit.disabled = chosen;
  // A timer is not read out each second; the first sentence was an alert.
  if (chosen) {
    if (err.dataset.lockout) err.setAttribute('role', 'timer');
    err.dataset.lockout = 'true';
    err.textContent = `Too many incorrect PINs. Try again in ${left} second${left === 1 ? '' : 's'}.`;
  } else if (err.dataset.lockout) {
    delete err.dataset.lockout;
    err.setAttribute('role', 'alert');
    err.textContent = '';
  }
}
function waitOut(ex) {
  const fromText = /(\d+)\s*seconds?/.exec(ex.message);
  lockout = { userId: chosenUser(), until: Date.now() + 1000 * (ex.retryAfter || (fromText ? Number(fromText[1]) : 30)) };
  clearInterval(lockoutTimer);
  lockoutTimer = setInterval(showLockout, 1000);
  showLockout();
}

function fillUsers() {
  const select = $('signin-user');
  const active = users().filter((u) => u.active !== false);
  select.closest('label').hidden = active.length === 0;
  $('signin-name').closest('label').hidden = active.length > 0;
  const before = select.value || (currentUser() && currentUser().id) || '';
  select.replaceChildren(...active.map((u) => h('option', { value: u.id, text: `${str(u.name) || str(u.username)} (${str((roleOf(u) || {}).name) || str(u.roleId)})` })));
  if (active.some((u) => u.id === before)) select.value = before;
}

// Opens the sign-in screen; resolves true once somebody has signed in, false
// when it was cancelled. `locked`: the workstation is locked and nothing but
// a sign-in closes it.
export function askSignIn(message = '', { locked = false } = {}) {
  if (!signInDialog) signInDialog = buildSignIn();
  const dlg = signInDialog;
  dlg.classList.toggle('locked', locked);
  $('signin-title').textContent = locked ? 'Locked' : 'Sign in';
  $('signin-text').textContent = message || (locked ? 'Sign in with your staff account to go on.' : 'Sign in with your staff account.');
  $('signin-cancel').hidden = locked;
  $('signin-err').textContent = '';
  fillUsers();
  showLockout();
  if (!pending) {
    let resolve;
    const promise = new Promise((r) => { resolve = r; });
    pending = { promise, resolve };
  }
  if (!dlg.open) dlg.showModal();
  (typedName() && !$('signin-name').value ? $('signin-name') : $('signin-pin')).focus();
  const p = pending.promise;
  // The page's copy of who may sign in may be old: read it again.
  api('/api/zavora/rbac/config').then((c) => { if (A.config && asArray(c.users).length) { A.config.users = c.users; fillUsers(); } }).catch(() => {});
  return p;
}

export async function signOut({ lock = false } = {}) {
  const token = A.token;
  keepToken('');
  try { await api('/api/zavora/rbac/logout', { method: 'POST', body: { token } }); } catch { /* the token is dropped either way */ }
  try { await loadAccess(); } catch { takeConfig({ ...A.config, currentUser: null }); }
  if (staffEnabled()) askSignIn(lock ? 'The workstation was locked.' : 'Signed out.', { locked: lock || !!A.config.requireLoginOnStart });
}

// ------------------------------------------------------------ the idle lock

let lastActivity = Date.now();
function idleCheck() {
  const minutes = Number(A.config && A.config.autoLockMinutes) || 0;
  if (!staffEnabled() || minutes <= 0 || !currentUser()) return;
  if (signInDialog && signInDialog.open) return;
  if (Date.now() - lastActivity >= minutes * 60000) signOut({ lock: true });
}

// ------------------------------------------------------------ who is signed in

function renderUserChip() {
  const box = $('staff-chip');
  if (!box) return;
  if (!staffEnabled()) { box.hidden = true; return; }
  box.hidden = false;
  const user = currentUser();
  box.replaceChildren(
    h('span', { class: 'who' }, icon('user'), user
      ? h('span', {}, h('b', { text: str(user.name) || str(user.username) }), h('small', { text: str((roleOf(user) || {}).name) || str(user.roleId) }))
      : h('span', { text: 'Nobody is signed in' })),
    // Lock keeps the computer for the next one to sign in; Sign out ends
    // this member's session (the sign-in screen can then be closed).
    ...(user
      ? [h('button', { class: 'btn small', type: 'button', onclick: () => signOut({ lock: true }) }, icon('lock'), 'Lock'),
        h('button', { class: 'btn small ghost', type: 'button', onclick: () => signOut() }, icon('unlock'), 'Sign out')]
      : [h('button', { class: 'btn small primary', type: 'button', onclick: () => askSignIn() }, icon('user'), 'Sign in')]));
}

export function wireAccess() {
  useStaffAccess({ token: () => A.token, signIn: (message) => askSignIn(message) });
  document.addEventListener('click', holdForSignIn, true);
  document.addEventListener('submit', holdForSignIn, true);
  for (const ev of ['pointerdown', 'keydown', 'wheel', 'touchstart']) {
    window.addEventListener(ev, () => { lastActivity = Date.now(); }, { passive: true, capture: true });
  }
  setInterval(idleCheck, 15000);
  window.addEventListener('hashchange', () => { if (A.config) leaveRefusedView(); });
}

// At start: read the staff access document; when staff access is on and asks
// for a sign-in at start, lock until somebody signs in.
export async function startAccess() {
  try {
    await loadAccess();
  } catch (e) {
    toast('Staff access could not be read: ' + e.message, { kind: 'error' });
    return;
  }
  if (staffEnabled() && !currentUser() && A.config.requireLoginOnStart === true) askSignIn('', { locked: true });
}
