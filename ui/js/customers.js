// Customers: the list kept for quick recall at the counter, its search, the
// add and edit form, removal (asked first), and a message or a charge for one
// customer straight from their row.
//
// The engine keeps the list in one record file and answers the whole list
// after every change; the page keeps that answer in `customerBook.list`, which the
// Messages and Payments tabs read too.
import { api } from './api.js';
import { markNeeds, mayWrite } from './access.js';
import { $, h } from './dom.js';
import { confirmDialog, toast } from './notices.js';
import { goTo } from './screens.js';
import { dialog, field, fieldError, glyph } from './suite-ui.js';
import { asArray, initials, str } from './util.js';

export const customerBook = { list: null, query: '' };

// The customer a row's "Message" or "Charge" hands to the next tab; that tab
// takes it once (`takeHandoff`).
let handoff = null;
export function takeHandoff(tab) {
  if (!handoff || handoff.tab !== tab) return null;
  const c = handoff.customer;
  handoff = null;
  return c;
}
function handTo(tab, customer) {
  handoff = { tab, customer };
  goTo('business/' + tab);
}

export async function loadCustomers() {
  const r = await api('/api/zavora/customers');
  customerBook.list = asArray(r.customers).filter((c) => c && typeof c === 'object');
  return customerBook.list;
}
export const customerLabel = (c) => [str(c.name), str(c.phone) || str(c.email)].filter(Boolean).join(' · ');

// Every word of the search appears somewhere in the customer's texts.
function matches(c, query) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const text = ['name', 'phone', 'email', 'kraPin', 'address', 'nfcTag', 'notes', 'id'].map((k) => str(c[k])).join(' ').toLowerCase();
  const digits = text.replace(/[\s-]/g, '');
  return words.every((w) => text.includes(w) || (/^\+?[\d\s-]+$/.test(w) && digits.includes(w.replace(/[\s-]/g, ''))));
}

// ------------------------------------------------------------ add and edit

const FORM = [
  ['name', 'Name', { maxlength: '120', autocomplete: 'off' }],
  ['phone', 'Phone', { type: 'tel', inputmode: 'tel', maxlength: '40', placeholder: 'e.g. 0712 345 678' }],
  ['email', 'E-mail', { type: 'email', inputmode: 'email', maxlength: '120' }],
  ['kraPin', 'KRA PIN (tax number)', { maxlength: '20', style: 'text-transform:uppercase' }],
  ['address', 'Address', { maxlength: '200' }],
  ['nfcTag', 'NFC card or tag', { maxlength: '64', style: 'text-transform:uppercase' }],
];

export async function editCustomer(customer) {
  const isNew = !customer;
  const c = customer || {};
  const fields = Object.fromEntries(FORM.map(([k, label, attrs]) => [k, field(label + (k === 'name' ? '' : ' (optional)'), { id: 'cu-' + k, value: str(c[k]), ...attrs })]));
  const notes = field('Notes (optional)', { id: 'cu-notes', rows: '3', maxlength: '1000' }, { tag: 'textarea' });
  notes.input.value = str(c.notes);
  const err = h('p', { class: 'err', role: 'alert', id: 'cu-err' });
  let saved = null;
  await dialog({
    id: 'dlg-customer', title: isNew ? 'Add a customer' : `Edit ${str(c.name)}`, wide: true,
    body: [fields.name, h('div', { class: 'row' }, fields.phone, fields.email), h('div', { class: 'row' }, fields.kraPin, fields.nfcTag), fields.address, notes, err],
    buttons: [{ label: 'Cancel', value: 'cancel' }, { label: isNew ? 'Add customer' : 'Save changes', value: 'save', kind: 'primary', icon: 'check', submit: true, id: 'cu-save' }],
    onSubmit: async () => {
      err.textContent = '';
      for (const f of Object.values(fields)) fieldError(f, '');
      const body = Object.fromEntries(FORM.map(([k]) => [k, fields[k].input.value.trim()]));
      body.notes = notes.input.value.trim();
      // Every wrong field says so beside it; the first one gets the focus.
      const wrong = [
        !body.name && [fields.name, 'Enter the customer\'s name.'],
        body.phone && !/^\+?[\d\s()-]{6,}$/.test(body.phone) && [fields.phone, 'A phone number holds digits, spaces and dashes, with + in front if you like.'],
        body.email && !/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(body.email) && [fields.email, 'That e-mail address is not complete.'],
      ].filter(Boolean);
      if (wrong.length) {
        for (const [f, text] of [...wrong].reverse()) fieldError(f, text);
        return false;
      }
      if (!isNew) body.id = c.id;
      try {
        const r = await api('/api/zavora/customers', { method: 'POST', body });
        customerBook.list = asArray(r.customers);
        saved = r.customer || null;
        toast(isNew ? `${body.name} added.` : `${body.name} saved.`, { kind: 'ok' });
        return true;
      } catch (ex) {
        err.textContent = ex.message;
        return false;
      }
    },
  });
  if (saved) renderList();
  return saved;
}

async function removeCustomer(c, btn) {
  if (!(await confirmDialog(`Delete ${str(c.name)}?`, 'The customer is removed from the list for good. Payments and messages already sent are not affected.', 'Delete'))) return;
  btn.disabled = true;
  try {
    const r = await api('/api/zavora/customers?id=' + encodeURIComponent(str(c.id)), { method: 'DELETE' });
    customerBook.list = asArray(r.customers);
    toast(`${str(c.name)} deleted.`, { kind: 'ok' });
    renderList();
    const search = $('cu-q');
    if (search) search.focus();
  } catch (ex) {
    toast(ex.message, { kind: 'error' });
    if (btn.isConnected) btn.disabled = false;
  }
}

// ------------------------------------------------------------ the list

function row(c) {
  const name = str(c.name) || str(c.id);
  const sub = [str(c.phone), str(c.email)].filter(Boolean).join(' · ') || 'No phone or e-mail';
  const more = [str(c.kraPin) && 'KRA ' + str(c.kraPin), str(c.address), str(c.notes)].filter(Boolean).join(' · ');
  const act = (label, icon, onclick, needs, kind = '') => h('button', { class: 'btn small' + kind, type: 'button', 'aria-label': `${label} ${name}`, dataset: { needs }, onclick }, glyph(icon), h('span', { class: 'lbl', text: label }));
  return h('div', { class: 'item customer', dataset: { key: str(c.id) } },
    h('span', { class: 'ico initials', 'aria-hidden': 'true', text: initials(name) }),
    h('div', { class: 'main' }, h('div', { class: 't', text: name }), h('div', { class: 's', text: sub }), more ? h('div', { class: 'd', text: more }) : null),
    h('div', { class: 'acts' },
      act('Message', 'comments', () => handTo('messages', c), 'write'),
      act('Charge', 'card', () => handTo('payments', c), 'write'),
      act('Edit', 'pencil', () => editCustomer(c), 'write'),
      act('Delete', 'trash', (e) => removeCustomer(c, e.currentTarget), 'canDelete', ' danger')));
}

function renderList() {
  const box = $('cu-list');
  if (!box) return;
  const all = asArray(customerBook.list);
  const shown = all.filter((c) => matches(c, customerBook.query));
  $('cu-count').textContent = all.length
    ? (customerBook.query ? `${shown.length} of ${all.length}` : `${all.length} customer${all.length === 1 ? '' : 's'}`)
    : '';
  if (!all.length) {
    box.replaceChildren(h('div', { class: 'empty' }, glyph('users'), h('h4', { text: 'No customers yet' }),
      h('p', { text: mayWrite() ? 'Add the customers you serve often: their phone and e-mail are then one click away for messages and payments.' : 'Customers added by your colleagues appear here.' })));
    return;
  }
  if (!shown.length) {
    box.replaceChildren(h('div', { class: 'empty' }, glyph('users'), h('h4', { text: 'No customer matches' }), h('p', { text: `Nobody's name, phone, e-mail or notes hold “${customerBook.query}”.` })));
    return;
  }
  box.replaceChildren(h('div', { class: 'list', role: 'list', 'aria-label': 'Customers' }, shown.map((c) => {
    const r = row(c);
    r.setAttribute('role', 'listitem');
    return r;
  })));
  markNeeds(box);
}

export async function showCustomers(panel, { again }) {
  if (!again || !$('cu-list')) {
    const q = h('input', { class: 'input', type: 'search', id: 'cu-q', placeholder: 'Name, phone, e-mail or notes', autocomplete: 'off', value: customerBook.query,
      'aria-label': 'Search customers', oninput: (e) => { customerBook.query = e.target.value; renderList(); } });
    panel.replaceChildren(
      h('div', { class: 'list-head cu-head' },
        h('div', { class: 'q cu-search', role: 'search' }, glyph('search'), q),
        h('span', { class: 'meta', id: 'cu-count', 'aria-live': 'polite' }), h('span', { class: 'grow' }),
        h('button', { class: 'btn primary', type: 'button', id: 'cu-add', dataset: { needs: 'write' }, onclick: () => editCustomer(null) }, glyph('userPlus'), 'Add customer')),
      h('div', { id: 'cu-list' }, h('div', { class: 'skeleton' })));
    markNeeds(panel);
  }
  try {
    await loadCustomers();
  } catch (ex) {
    $('cu-list').replaceChildren(h('p', { class: 'err', role: 'alert', text: ex.message }));
    return;
  }
  renderList();
}
