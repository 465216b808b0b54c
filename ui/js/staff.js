// Staff access: switching it on (with the owner's PIN), the sign-in rules,
// staff members and roles, and the audit log.
//
// Every change is one save of the whole staff access document (switches,
// roles, users); PINs travel only as `pin` of the user they belong to and come
// back only as `hasPin`.
import { api } from './api.js';
import { A, PERMISSIONS, askSignIn, currentUser, roleOf, roles, sameId, staffEnabled, takeConfig, users } from './access.js';
import { $, h } from './dom.js';
import { confirmDialog, toast } from './notices.js';
import { checkbox, dialog, field, fieldError, glyph, pill } from './suite-ui.js';
import { ROLE_TABS, suiteTabLabel } from './suite-tabs.js';
import { asArray, str } from './util.js';

const PIN_RULE = /^\d{4,8}$/;
const PIN_HINT = '4 to 8 digits.';
const ADMIN_ID = 'usr-admin';
// The name the owner's account has until the owner gives theirs.
const DEFAULT_OWNER_NAME = 'Admin / Owner';

function localTimestamp(d = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// Saves the document with `change` applied to a copy of what the page holds.
async function save(change, note) {
  const body = {
    token: A.token,
    enabled: staffEnabled(),
    requireLoginOnStart: A.config.requireLoginOnStart === true,
    autoLockMinutes: Number(A.config.autoLockMinutes) || 0,
    roles: structuredClone(roles()),
    users: structuredClone(users()),
    auditNote: note,
  };
  change(body);
  const config = await api('/api/zavora/rbac/save', { method: 'POST', body });
  takeConfig(config);
  return config;
}

function pinFields(required) {
  const p1 = field(required ? 'PIN' : 'New PIN', { type: 'password', inputmode: 'numeric', maxlength: '8', id: 'pin-1', name: 'pin', autocomplete: 'new-password' }, { hint: required ? PIN_HINT : `${PIN_HINT} Leave empty to keep the PIN.` });
  const p2 = field('Repeat the PIN', { type: 'password', inputmode: 'numeric', maxlength: '8', id: 'pin-2', autocomplete: 'new-password' });
  return [p1, p2];
}
// The typed PIN, '' for none, or null (with the reason shown) when wrong.
function readPin(p1, p2, err, required) {
  const a = p1.input.value.trim(), b = p2.input.value.trim();
  if (!a && !required) return '';
  if (!PIN_RULE.test(a)) { err.textContent = 'A PIN is 4 to 8 digits.'; p1.input.focus(); return null; }
  if (a !== b) { err.textContent = 'The two PINs differ.'; p2.input.focus(); return null; }
  return a;
}

// ------------------------------------------------------------ on and off

async function turnOn() {
  const owner = users().find((u) => sameId(u.id, ADMIN_ID)) || users().find((u) => sameId(u.roleId, 'admin'));
  if (!owner) { toast('There is no owner account to protect staff access with.', { kind: 'error' }); return; }
  const err = h('p', { class: 'err', role: 'alert', id: 'on-err' });
  const has = owner.hasPin === true;
  const [p1, p2] = pinFields(true);
  // The owner is asked for their name the first time (the account comes
  // named after its role); the sign-in screen and the audit log show it.
  const named = str(owner.name) && str(owner.name) !== DEFAULT_OWNER_NAME;
  const ownerName = field('Your name', { id: 'owner-name', value: named ? str(owner.name) : '', maxlength: '80', autocomplete: 'name', placeholder: 'e.g. Amina Otieno' },
    { hint: 'You are the owner: the one who adds staff members and chooses what they may do.' });
  const body = has
    ? [h('p', { text: `Enter the PIN of ${str(owner.name)} to switch staff access on.` }), p1, err]
    : [h('p', { text: 'Choose the owner\'s PIN. From now on every change needs a signed-in staff member; keep this PIN safe.' }), ownerName, p1, p2, err];
  await dialog({
    id: 'dlg-staff-on', title: 'Turn on staff access', body,
    buttons: [{ label: 'Cancel', value: 'cancel' }, { label: 'Turn on', value: 'on', kind: 'primary', icon: 'lock', submit: true, id: 'staff-on-go' }],
    onSubmit: async () => {
      err.textContent = '';
      let pin;
      if (has) {
        pin = p1.input.value.trim();
        if (!pin) { err.textContent = 'Enter the owner\'s PIN.'; return false; }
      } else {
        if (!ownerName.input.value.trim()) { fieldError(ownerName, 'Enter your name.'); return false; }
        pin = readPin(p1, p2, err, true);
        if (pin === null) return false;
      }
      try {
        if (has) {
          // The PIN is checked by signing in with it.
          const signed = await api('/api/zavora/rbac/login', { method: 'POST', body: { userId: owner.id, pin } });
          A.token = signed.token;
          try { sessionStorage.setItem('zavora.staffToken', signed.token); } catch { /* ignore */ }
          takeConfig(signed.config);
        }
        await save((b) => {
          b.enabled = true;
          if (!has) b.users = b.users.map((u) => (u.id === owner.id ? { ...u, pin, name: ownerName.input.value.trim() } : u));
        }, 'Staff access switched on');
        return true;
      } catch (ex) {
        err.textContent = ex.message;
        return false;
      }
    },
  });
  if (staffEnabled()) toast(`Staff access is on. You are signed in as ${str((currentUser() || owner).name)}.`, { kind: 'ok' });
}

async function turnOff() {
  if (!(await confirmDialog('Turn off staff access?', 'Anybody using this computer or the phone address can then change everything, without signing in.', 'Turn off'))) return;
  try {
    await save((b) => { b.enabled = false; }, 'Staff access switched off');
    toast('Staff access is off.', { kind: 'ok' });
  } catch (ex) { toast(ex.message, { kind: 'error' }); }
}

function accessCard() {
  const on = staffEnabled();
  const start = checkbox('Sign in when the application opens', { id: 'staff-start', checked: A.config.requireLoginOnStart === true });
  const lock = field('Lock after this many idle minutes (0: never)', { id: 'staff-lock', type: 'number', min: '0', max: '1440', inputmode: 'numeric', value: String(Number(A.config.autoLockMinutes) || 0) });
  const form = h('form', { class: 'card panel', id: 'staff-access', novalidate: true },
    h('h3', {}, glyph('shield'), 'Staff access ', pill(on ? 'On' : 'Off', on ? 'ok' : '')),
    h('p', { class: 'hint', text: on
      ? 'Each staff member signs in with a PIN; their role decides what they may change.'
      : 'Off: this computer behaves as if the owner were signed in. Turn it on to give each staff member a PIN and a role.' }),
    start, h('div', { class: 'row' }, lock),
    h('div', { class: 'row' },
      h('button', { class: 'btn', type: 'submit', id: 'staff-rules-save' }, glyph('check'), 'Save sign-in rules'),
      on ? h('button', { class: 'btn danger', type: 'button', id: 'staff-off', onclick: turnOff }, glyph('unlock'), 'Turn off staff access')
        : h('button', { class: 'btn primary', type: 'button', id: 'staff-on', onclick: turnOn }, glyph('lock'), 'Turn on staff access')));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const minutes = Math.max(0, Math.min(1440, Math.round(Number(lock.input.value) || 0)));
    try {
      await save((b) => { b.requireLoginOnStart = $('staff-start').checked; b.autoLockMinutes = minutes; }, 'Changed the sign-in rules');
      toast('Sign-in rules saved.', { kind: 'ok' });
    } catch (ex) { toast(ex.message, { kind: 'error' }); }
  });
  return form;
}

// ------------------------------------------------------------ users

async function editUser(user) {
  const isNew = !user;
  const u = user || { name: '', username: '', roleId: 'cashier', active: true, useCustomPermissions: false, allowedViews: ['*'], allowedSuiteTabs: [] };
  const name = field('Name', { id: 'user-name', value: str(u.name), maxlength: '80', required: true });
  const username = field('Sign-in name', { id: 'user-username', value: str(u.username), maxlength: '40', required: true });
  const role = field('Role', { id: 'user-role' }, { tag: 'select', options: roles().map((r) => [r.id, str(r.name) || r.id]) });
  role.input.value = u.roleId;
  const active = checkbox('Active', { id: 'user-active', checked: u.active !== false }, 'A suspended member cannot sign in.');
  const [p1, p2] = pinFields(isNew);
  const err = h('p', { class: 'err', role: 'alert', id: 'user-err' });
  await dialog({
    id: 'dlg-user', title: isNew ? 'Add a staff member' : `Edit ${str(u.name)}`,
    body: [h('div', { class: 'row' }, name, username), role, active, h('div', { class: 'row' }, p1, p2),
      !isNew && u.hasPin ? h('p', { class: 'hint', text: 'A PIN is set. Type a new one to reset it.' }) : null, err],
    buttons: [{ label: 'Cancel', value: 'cancel' }, { label: isNew ? 'Add' : 'Save', value: 'save', kind: 'primary', icon: 'check', submit: true, id: 'user-save' }],
    onSubmit: async () => {
      err.textContent = '';
      const n = name.input.value.trim(), un = username.input.value.trim();
      if (!n) { fieldError(name, 'Enter the name.'); return false; }
      if (!/^[\w.@-]{2,40}$/.test(un)) { fieldError(username, 'A sign-in name is 2 to 40 letters, digits, dots or dashes.'); return false; }
      if (users().some((x) => x.id !== u.id && (sameId(x.username, un) || sameId(x.id, un)))) { fieldError(username, 'Another staff member has that sign-in name.'); return false; }
      const pin = readPin(p1, p2, err, isNew);
      if (pin === null) return false;
      const next = { ...u, name: n, username: un, roleId: role.input.value, active: $('user-active').checked };
      if (pin) next.pin = pin;
      try {
        await save((b) => {
          if (isNew) b.users.push({ id: '', ...next, createdAt: localTimestamp() });
          else b.users = b.users.map((x) => (x.id === u.id ? { ...x, ...next } : x));
        }, isNew ? `Added staff member ${n}` : `Changed staff member ${n}${pin ? ' (new PIN)' : ''}`);
        toast(isNew ? `${n} added: they sign in as “${un}” with their PIN.` : `${n} saved${pin ? ', with the new PIN' : ''}.`, { kind: 'ok' });
        return true;
      } catch (ex) { err.textContent = ex.message; return false; }
    },
  });
}

async function setActive(user, active) {
  if (!active && !(await confirmDialog(`Suspend ${str(user.name)}?`, 'They can no longer sign in, and a session they have open ends at its next action.', 'Suspend'))) return;
  try {
    await save((b) => { b.users = b.users.map((x) => (x.id === user.id ? { ...x, active } : x)); },
      `${active ? 'Reactivated' : 'Suspended'} staff member ${str(user.name)}`);
    toast(`${str(user.name)} is ${active ? 'active again' : 'suspended'}.`, { kind: 'ok' });
  } catch (ex) { toast(ex.message, { kind: 'error' }); }
}

function usersCard() {
  const me = currentUser();
  return h('div', { class: 'card panel', id: 'staff-users' },
    h('div', { class: 'panel-head' }, h('h3', {}, glyph('users'), 'Staff members'), h('span', { class: 'grow' }),
      h('button', { class: 'btn small primary', type: 'button', id: 'user-add', onclick: () => editUser(null) }, glyph('userPlus'), 'Add')),
    h('div', { class: 'list' }, users().map((u) => h('div', { class: 'item' + (u.active === false ? ' inactive' : ''), dataset: { user: u.id } },
      h('span', { class: 'ico' }, glyph('user')),
      h('div', { class: 'main' },
        h('div', { class: 't' }, str(u.name) || str(u.username), me && me.id === u.id ? ' (you)' : ''),
        h('div', { class: 's', text: `${str(u.username)} · ${str((roleOf(u) || {}).name) || str(u.roleId)}` })),
      h('div', { class: 'acts' },
        u.active === false ? pill('Suspended', 'error') : null,
        u.hasPin ? null : pill('No PIN', 'warn'),
        h('button', { class: 'btn small', type: 'button', 'aria-label': `Edit ${str(u.name)}`, onclick: () => editUser(u) }, glyph('pencil'), h('span', { class: 'lbl', text: 'Edit' })),
        me && me.id === u.id ? null : h('button', { class: 'btn small', type: 'button', 'aria-label': `${u.active === false ? 'Reactivate' : 'Suspend'} ${str(u.name)}`, onclick: () => setActive(u, u.active === false) },
          glyph(u.active === false ? 'check' : 'ban'), h('span', { class: 'lbl', text: u.active === false ? 'Reactivate' : 'Suspend' })))))));
}

// ------------------------------------------------------------ roles

async function editRole(role) {
  const isNew = !role;
  const r = role || { id: '', name: '', description: '', isSystem: false, fullAccess: false, allowedViews: ['*'], allowedSuiteTabs: [], actions: {} };
  const name = field('Name', { id: 'role-name', value: str(r.name), maxlength: '60' });
  const desc = field('What the role is for', { id: 'role-desc', value: str(r.description), maxlength: '200' });
  const perms = h('fieldset', { class: 'checks' }, h('legend', { text: 'May' }),
    PERMISSIONS.map(([k, label]) => h('label', {}, h('input', { type: 'checkbox', name: k, checked: !!(r.actions && r.actions[k]) }), label)));
  const tabs = h('fieldset', { class: 'checks' }, h('legend', { text: 'Business screens' }),
    ROLE_TABS.map((t) => h('label', {}, h('input', { type: 'checkbox', name: 'tab', value: t, checked: asArray(r.allowedSuiteTabs).includes(t) || asArray(r.allowedSuiteTabs).includes('*') }),
      suiteTabLabel(t))));
  const err = h('p', { class: 'err', role: 'alert', id: 'role-err' });
  await dialog({
    id: 'dlg-role', title: isNew ? 'Add a role' : `Edit the role ${str(r.name)}`, wide: true,
    body: [name, desc, perms, tabs, err],
    buttons: [{ label: 'Cancel', value: 'cancel' }, { label: 'Save role', value: 'save', kind: 'primary', icon: 'check', submit: true, id: 'role-save' }],
    onSubmit: async (form) => {
      const n = name.input.value.trim();
      if (!n) { fieldError(name, 'Enter the role\'s name.'); return false; }
      const actions = Object.fromEntries(PERMISSIONS.map(([k]) => [k, form.querySelector(`input[name=${k}]`).checked]));
      const allowedSuiteTabs = [...form.querySelectorAll('input[name=tab]:checked')].map((i) => i.value);
      const id = r.id || 'role-' + n.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') + '-' + Date.now().toString(36);
      const next = { ...r, id, name: n, description: desc.input.value.trim(), actions, allowedSuiteTabs };
      try {
        await save((b) => {
          if (isNew) b.roles.push(next);
          else b.roles = b.roles.map((x) => (x.id === r.id ? next : x));
        }, `${isNew ? 'Added' : 'Changed'} the role ${n}`);
        toast(`Role ${n} ${isNew ? 'added' : 'saved'}.`, { kind: 'ok' });
        return true;
      } catch (ex) { err.textContent = ex.message; return false; }
    },
  });
}

async function removeRole(role) {
  if (users().some((u) => sameId(u.roleId, role.id))) { toast('Staff members still have this role: give them another one first.', { kind: 'error' }); return; }
  if (!(await confirmDialog(`Remove the role ${str(role.name)}?`, 'Nobody has it; it is removed from the list.', 'Remove'))) return;
  try {
    await save((b) => { b.roles = b.roles.filter((x) => x.id !== role.id); }, `Removed the role ${str(role.name)}`);
    toast(`Role ${str(role.name)} removed.`, { kind: 'ok' });
  } catch (ex) { toast(ex.message, { kind: 'error' }); }
}

function rolesCard() {
  return h('div', { class: 'card panel', id: 'staff-roles' },
    h('div', { class: 'panel-head' }, h('h3', {}, glyph('shield'), 'Roles'), h('span', { class: 'grow' }),
      h('button', { class: 'btn small', type: 'button', id: 'role-add', onclick: () => editRole(null) }, glyph('plus'), 'Add')),
    h('div', { class: 'list' }, roles().map((r) => h('div', { class: 'item role', dataset: { role: r.id } },
      h('div', { class: 'main' },
        h('div', { class: 't', text: str(r.name) || r.id }),
        h('div', { class: 'd', text: str(r.description) }),
        h('div', { class: 'chips' }, r.fullAccess ? pill('Everything', 'ok')
          : PERMISSIONS.filter(([k]) => r.actions && r.actions[k]).map(([, label]) => pill(label)))),
      r.isSystem ? h('div', { class: 'acts' }, pill('Built in'))
        : h('div', { class: 'acts' },
          h('button', { class: 'btn small', type: 'button', 'aria-label': `Edit the role ${str(r.name)}`, onclick: () => editRole(r) }, glyph('pencil'), h('span', { class: 'lbl', text: 'Edit' })),
          h('button', { class: 'icon-btn', type: 'button', 'aria-label': `Remove the role ${str(r.name)}`, title: 'Remove', onclick: () => removeRole(r) }, glyph('trash')))))));
}

function auditCard() {
  const log = asArray(A.config.auditLog);
  return h('div', { class: 'card panel', id: 'staff-audit' },
    h('h3', {}, glyph('history'), 'Audit log'),
    log.length
      ? h('ol', { class: 'audit', tabindex: '0', 'aria-label': 'Audit log entries, newest first' }, log.map((e) => h('li', {}, h('time', { text: str(e.ts) }), h('b', { text: str(e.actor) }), h('span', { text: str(e.event) }))))
      : h('p', { class: 'hint', text: 'Sign-ins, sign-outs and changes to staff access are written here.' }));
}

export function showStaff(panel) {
  if (!A.config) { panel.replaceChildren(h('p', { class: 'hint', text: 'Reading staff access…' })); return; }
  panel.replaceChildren(
    h('div', { class: 'biz-grid' }, accessCard(), auditCard()),
    h('div', { class: 'biz-grid', style: 'margin-top:16px' }, usersCard(), rolesCard()));
  if (staffEnabled() && !currentUser()) askSignIn();
}
