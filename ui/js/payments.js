// Payments from the business's own customers: Paystack (an M-Pesa prompt on
// the customer's phone, or a hosted checkout link) and PayPal orders with
// their approval link. Every payment started here is watched until the
// provider says it is paid or failed; its reference stays on screen all the
// while, and for this browser tab's session (a reload keeps watching).
import { api } from './api.js';
import { currentUser, markNeeds, mayWrite } from './access.js';
import { qrSvg } from './about.js';
import { $, h } from './dom.js';
import { toast } from './notices.js';
import { customerBook, customerLabel, loadCustomers, takeHandoff } from './customers.js';
import { checkbox, field, glyph, info, loadInfoInto, pill } from './suite-ui.js';
import { asArray, str } from './util.js';

const STORE_KEY = 'zavora.payments';
const POLL_MS = 3000;
const WATCH_LIMIT_MS = 15 * 60 * 1000;  // a checkout left open longer is checked by hand
const MAX_AMOUNT = 1000000;
// Provider states that end a payment without the money.
const FAILED = new Set(['failed', 'abandoned', 'reversed', 'voided', 'cancelled', 'declined']);

// The payments of this session, newest first: {kind, reference, amount,
// currency, who, method, link, state ('waiting', 'paid', 'failed',
// 'stopped'), status (the provider's word), note (the engine's word when it
// started, shown while waiting), detail (the provider's or the failure's
// sentence), startedAt, checkedAt}.
// The list belongs to whoever is signed in (nobody while staff access is
// off): another staff member signing in on this tab starts with their own.
const sessionPayments = { list: [], timers: new Map(), user: undefined };
const signedIn = () => str(currentUser() && currentUser().id);
function loadFor(user) {
  if (sessionPayments.user === user) return;
  for (const t of sessionPayments.timers.values()) clearTimeout(t);
  sessionPayments.timers.clear();
  sessionPayments.user = user;
  let stored = null;
  try { stored = JSON.parse(sessionStorage.getItem(STORE_KEY) || 'null'); } catch { stored = null; }
  sessionPayments.list = stored && stored.user === user ? asArray(stored.list) : [];
}
function keep() {
  try { sessionStorage.setItem(STORE_KEY, JSON.stringify({ user: sessionPayments.user, list: sessionPayments.list.slice(0, 30) })); } catch { /* storage off: this page only */ }
}

const integrations = () => (info.data && info.data.integrations) || {};
const currency = () => str(integrations().paystackCurrency).toUpperCase() || 'KES';
const money = (amount, cur) => `${cur} ${Number(amount || 0).toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
const clock = (t) => new Date(t).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });

// A typed amount as a number of at most two decimals, or the reason it is not one.
function readAmount(input) {
  const text = input.value.trim().replace(/,/g, '');
  if (!/^\d+(\.\d{1,2})?$/.test(text)) return { error: 'Enter the amount as a number, such as 1500 or 12.50.' };
  const value = Number(text);
  if (!(value > 0)) return { error: 'Enter an amount greater than zero.' };
  if (value > MAX_AMOUNT) return { error: `Enter an amount of at most ${MAX_AMOUNT.toLocaleString()}.` };
  return { value };
}

// ------------------------------------------------------------ watching

function stateOf(p, answer) {
  const status = str(answer.status).toLowerCase() || 'pending';
  if (answer.paid === true) return ['paid', status];
  if (FAILED.has(status)) return ['failed', status];
  return ['waiting', status];
}

async function check(p) {
  const path = p.kind === 'paypal'
    ? '/api/zavora/customer-paypal/verify?orderId=' + encodeURIComponent(p.reference)
    : '/api/zavora/customer-paystack/verify?reference=' + encodeURIComponent(p.reference);
  try {
    const r = await api(path, { mode: 'bare' });
    if (r.ok !== true) throw new Error(str(r.error) || 'The payment could not be checked.');
    const [state, status] = stateOf(p, r);
    const was = p.state;
    Object.assign(p, { state, status, checkedAt: Date.now(), detail: str(r.gateway_response) || p.detail });
    if (!p.amount && Number(r.amount) > 0) Object.assign(p, { amount: Number(r.amount), currency: p.currency || currency() });
    if (state === 'paid' && was !== 'paid') announce(`${money(p.amount, p.currency)} from ${p.who || 'the customer'} is paid (${p.reference}).`, 'ok');
    if (state === 'failed' && was !== 'failed') announce(`The payment ${p.reference} failed: ${status}.`, 'error');
  } catch (ex) {
    Object.assign(p, { state: 'stopped', detail: ex.message, checkedAt: Date.now() });
  }
  if (p.state === 'waiting' && Date.now() - p.startedAt > WATCH_LIMIT_MS) {
    Object.assign(p, { state: 'stopped', detail: 'Not confirmed after 15 minutes. Check again once the customer has paid.' });
  }
  keep();
  renderOne(p);
  if (p.state === 'waiting') watch(p);
}
function watch(p, delay = POLL_MS) {
  clearTimeout(sessionPayments.timers.get(p.reference));
  sessionPayments.timers.set(p.reference, setTimeout(() => {
    sessionPayments.timers.delete(p.reference);
    // A tab that is no longer shown stops watching; showing it again resumes.
    if (!$('pay-list')) return;
    check(p);
  }, delay));
}
function announce(text, kind) {
  toast(text, { kind, timeout: 8000 });
}

function add(p) {
  sessionPayments.list = [p, ...sessionPayments.list.filter((x) => x.reference !== p.reference)];
  keep();
  renderList();
  // The forms stand above the list: the new payment is brought into view.
  const card = $('pay-list') && $('pay-list').querySelector(`li[data-ref="${CSS.escape(p.reference)}"]`);
  if (card) card.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  if (p.state === 'waiting') watch(p);
}

// ------------------------------------------------------------ one payment

const STATE_TEXT = { waiting: ['Waiting for payment', 'warn'], paid: ['Paid', 'ok'], failed: ['Failed', 'error'], stopped: ['Not confirmed', ''] };

function copyButton(text, what) {
  return h('button', { class: 'btn small', type: 'button', 'aria-label': `Copy ${what}`, onclick: async () => {
    try { await navigator.clipboard.writeText(text); toast(`${what[0].toUpperCase() + what.slice(1)} copied.`, { kind: 'ok', timeout: 2000 }); } catch { toast('Copying is not allowed here: select the text instead.', { kind: 'error' }); }
  } }, glyph('copy'), h('span', { class: 'lbl', text: 'Copy' }));
}

function paymentCard(p) {
  const [label, kind] = STATE_TEXT[p.state] || [p.state, ''];
  let qr = null;
  if (p.link && p.state === 'waiting') {
    try { qr = qrSvg(p.link); } catch { qr = null; }
  }
  return h('li', { class: 'card panel pay ' + p.state, dataset: { ref: p.reference, state: p.state } },
    h('div', { class: 'pay-top' },
      h('span', { class: 'pay-amount', text: p.amount ? money(p.amount, p.currency) : 'Payment' }),
      pill(label, kind),
      h('span', { class: 'grow' }),
      h('span', { class: 'pay-method' }, glyph(p.kind === 'paypal' ? 'paypal' : p.link ? 'link' : 'mobile'), p.method)),
    h('div', { class: 'pay-ref' }, h('span', { text: p.kind === 'paypal' ? 'PayPal order' : 'Reference' }), h('code', { class: 'ref', text: p.reference }), copyButton(p.reference, 'the reference')),
    p.who ? h('p', { class: 'pay-who', text: p.who }) : null,
    p.link && p.state !== 'paid' ? h('div', { class: 'pay-link' + (qr ? ' with-qr' : '') },
      h('div', {},
        h('p', { text: p.kind === 'paypal' ? 'The customer approves the order on this page:' : 'The customer pays on this page:' }),
        h('div', { class: 'row' },
          h('a', { class: 'btn small', href: p.link, target: '_blank', rel: 'noopener noreferrer' }, glyph('external'), p.kind === 'paypal' ? 'Open approval page' : 'Open checkout page'),
          copyButton(p.link, 'the payment link')),
        qr ? h('p', { class: 'hint', text: 'Or the customer scans the code with a phone.' }) : null),
      qr) : null,
    p.state === 'waiting' ? h('div', { class: 'work' }, h('div', { class: 'progress indeterminate' }, h('i')),
      h('span', { text: `Checking every few seconds${p.checkedAt ? ` · last checked ${clock(p.checkedAt)}` : ''}${p.status && p.status !== 'pending' ? ` · ${p.status}` : ''}` })) : null,
    p.note && p.state === 'waiting' ? h('p', { class: 'pay-detail hint', text: p.note }) : null,
    p.detail && p.state !== 'paid' ? h('p', { class: p.state === 'failed' || p.state === 'stopped' ? 'pay-detail warn-text' : 'pay-detail hint', text: p.detail }) : null,
    p.state === 'paid' ? h('p', { class: 'pay-detail', text: `Confirmed${p.checkedAt ? ' at ' + clock(p.checkedAt) : ''}${p.detail ? ' · ' + p.detail : ''}` }) : null,
    p.state === 'stopped' || p.state === 'failed' ? h('div', { class: 'row' },
      h('button', { class: 'btn small', type: 'button', 'aria-label': `Check again ${p.reference}`, onclick: () => { p.state = 'waiting'; p.startedAt = Date.now(); p.detail = ''; renderOne(p); check(p); } }, glyph('refresh'), 'Check again')) : null);
}
function renderOne(p) {
  const list = $('pay-list');
  if (!list) return;
  const old = list.querySelector(`li[data-ref="${CSS.escape(p.reference)}"]`);
  const fresh = paymentCard(p);
  if (old) {
    const hadFocus = old.contains(document.activeElement) ? [...old.querySelectorAll('button, a')].indexOf(document.activeElement) : -1;
    old.replaceWith(fresh);
    if (hadFocus >= 0) (fresh.querySelectorAll('button, a')[hadFocus] || fresh.querySelector('button, a') || list).focus?.();
  } else renderList();
}
function renderList() {
  const box = $('pay-list');
  if (!box) return;
  $('pay-count').textContent = sessionPayments.list.length ? `${sessionPayments.list.length} on this page` : '';
  if (!sessionPayments.list.length) {
    box.replaceChildren(h('li', { class: 'empty' }, glyph('card'), h('h4', { text: 'No payments yet' }),
      h('p', { text: 'Payments you start appear here with their reference, watched until they are paid or fail.' })));
    return;
  }
  box.replaceChildren(...sessionPayments.list.map(paymentCard));
}

// ------------------------------------------------------------ starting one

// A provider that is not set up yet takes no payment: its form stays in view
// (the warning above it says what is missing) with every control disabled,
// rather than asking for an amount it cannot charge.
function offUntilSetUp(form, ready) {
  if (ready) return form;
  form.dataset.off = 'not-set-up';
  form.querySelectorAll('input, select, textarea, button').forEach((el) => { el.disabled = true; });
  return form;
}

function customerSelect(id, onPick) {
  const f = field('Customer (optional)', { id }, { tag: 'select', options: [['', 'Nobody in particular'], ...asArray(customerBook.list).map((c) => [c.id, customerLabel(c)])] });
  f.input.addEventListener('change', () => onPick(asArray(customerBook.list).find((c) => c.id === f.input.value) || null));
  return f;
}

function paystackCard() {
  const phone = field('Customer\'s M-Pesa phone', { id: 'pay-phone', type: 'tel', inputmode: 'tel', placeholder: 'e.g. 0712 345 678' });
  const email = field('Customer\'s e-mail (optional)', { id: 'pay-email', type: 'email', inputmode: 'email' }, { hint: 'Paystack sends the receipt there.' });
  const who = customerSelect('pay-customer', (c) => { phone.input.value = str(c && c.phone); email.input.value = str(c && c.email); });
  const amount = field(`Amount (${currency()})`, { id: 'pay-amount', inputmode: 'decimal', placeholder: 'e.g. 1500', autocomplete: 'off' });
  const desc = field('What it is for (optional)', { id: 'pay-desc', maxlength: '120', placeholder: 'Zavora Radio Customer Payment' });
  const how = h('fieldset', { class: 'checks pay-how' }, h('legend', { text: 'How the customer pays' }),
    h('label', {}, h('input', { type: 'radio', name: 'pay-how', value: 'mpesa', id: 'pay-how-mpesa', checked: true }), 'M-Pesa prompt on their phone'),
    h('label', {}, h('input', { type: 'radio', name: 'pay-how', value: 'hosted', id: 'pay-how-hosted' }), 'Checkout link (card or mobile money)'));
  const err = h('p', { class: 'err', role: 'alert', id: 'pay-err' });
  const btn = h('button', { class: 'btn primary', type: 'submit', id: 'pay-charge' }, glyph('money'), 'Request payment');
  const sync = () => { phone.querySelector('span').textContent = form.querySelector('input[name=pay-how]:checked').value === 'mpesa' ? 'Customer\'s M-Pesa phone' : 'Customer\'s phone (optional)'; };
  how.addEventListener('change', sync);
  const form = h('form', { class: 'card panel', id: 'pay-paystack', novalidate: true, dataset: { needs: 'write' } },
    h('h3', {}, glyph('mobile'), 'Charge by mobile money or checkout'),
    integrations().paystackSecretConfigured === false ? h('p', { class: 'warn-text', text: 'Paystack is not set up yet: an administrator enters its secret key in Integrations first.' }) : null,
    who, how, h('div', { class: 'row' }, amount, phone), email, desc, err, h('div', { class: 'row' }, btn));
  form.pick = (c) => {
    if (!c) return;
    who.input.value = c.id;
    phone.input.value = str(c.phone);
    email.input.value = str(c.email);
    amount.input.focus();
  };
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    err.textContent = '';
    const a = readAmount(amount.input);
    if (a.error) { err.textContent = a.error; amount.input.focus(); return; }
    const hosted = form.querySelector('input[name=pay-how]:checked').value === 'hosted';
    const tel = phone.input.value.trim();
    if (!hosted && !tel) { err.textContent = 'Enter the phone that gets the M-Pesa prompt, or choose the checkout link.'; phone.input.focus(); return; }
    const mail = email.input.value.trim();
    if (mail && !/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(mail)) { err.textContent = 'That e-mail address is not complete.'; email.input.focus(); return; }
    const customer = asArray(customerBook.list).find((c) => c.id === who.input.value);
    const base = { kind: 'paystack', amount: a.value, currency: currency(), who: customer ? str(customer.name) : tel || mail, startedAt: Date.now(), state: 'waiting', status: 'pending' };
    btn.disabled = true;
    try {
      const r = await api('/api/zavora/customer-paystack/charge', { method: 'POST', body: { amount: a.value, phone: tel, email: mail, description: desc.input.value.trim(), hostedOnly: hosted } });
      const link = str(r.authorization_url);
      add({ ...base, reference: str(r.reference), link, method: link ? 'Checkout link' : 'M-Pesa prompt',
        note: link && !hosted ? 'The M-Pesa prompt could not be sent: the customer pays through the checkout link instead.' : str(r.message), detail: '' });
      amount.input.value = '';
    } catch (ex) {
      // The engine may not know whether the prompt went out: it gives the
      // reference so the payment is watched rather than charged twice.
      const ref = ex.data && str(ex.data.reference);
      if (ref) add({ ...base, reference: ref, link: '', method: 'M-Pesa prompt', detail: ex.message });
      else err.textContent = ex.message;
    } finally {
      btn.disabled = false;
    }
  });
  setTimeout(sync);
  return offUntilSetUp(form, integrations().paystackSecretConfigured !== false);
}

function paypalCard() {
  const amount = field('Amount (USD)', { id: 'pp-amount', inputmode: 'decimal', placeholder: 'e.g. 25.00', autocomplete: 'off' });
  const who = customerSelect('pp-customer', () => {});
  const desc = field('What it is for (optional)', { id: 'pp-desc', maxlength: '120', placeholder: 'Zavora Radio Customer Payment' });
  const open = checkbox('Open the approval page on this computer', { id: 'pp-open' }, 'When the customer pays here, at the counter.');
  const err = h('p', { class: 'err', role: 'alert', id: 'pp-err' });
  const btn = h('button', { class: 'btn primary', type: 'submit', id: 'pp-create' }, glyph('paypal'), 'Create PayPal order');
  const form = h('form', { class: 'card panel', id: 'pay-paypal', novalidate: true, dataset: { needs: 'write' } },
    h('h3', {}, glyph('paypal'), 'PayPal order'),
    integrations().paypalSecretConfigured === false ? h('p', { class: 'warn-text', text: 'PayPal is not set up yet: an administrator enters its client ID and secret in Integrations first.' }) : null,
    h('p', { class: 'hint', text: 'The customer approves the order on PayPal\'s page; the money is taken once they have.' }),
    who, amount, desc, open, err, h('div', { class: 'row' }, btn));
  form.pick = (c) => { if (c) who.input.value = c.id; };
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    err.textContent = '';
    const a = readAmount(amount.input);
    if (a.error) { err.textContent = a.error; amount.input.focus(); return; }
    const customer = asArray(customerBook.list).find((c) => c.id === who.input.value);
    btn.disabled = true;
    try {
      const r = await api('/api/zavora/customer-paypal/create', { method: 'POST', body: { amountUsd: a.value, description: desc.input.value.trim(), openBrowser: $('pp-open').checked } });
      add({ kind: 'paypal', reference: str(r.orderId), amount: a.value, currency: 'USD', who: customer ? str(customer.name) : '', method: 'PayPal',
        link: str(r.approve_url), state: 'waiting', status: 'created', note: str(r.message), detail: '', startedAt: Date.now() });
      amount.input.value = '';
    } catch (ex) {
      err.textContent = ex.message;
    } finally {
      btn.disabled = false;
    }
  });
  return offUntilSetUp(form, integrations().paypalSecretConfigured !== false);
}

// A payment started elsewhere (another computer, an earlier session),
// looked up by its reference.
function lookupCard() {
  const ref = field('Check a reference or PayPal order', { id: 'pay-lookup-ref', placeholder: 'e.g. MERCH_…', spellcheck: 'false' });
  const err = h('p', { class: 'err', role: 'alert', id: 'pay-lookup-err' });
  const form = h('form', { class: 'pay-lookup', id: 'pay-lookup', novalidate: true },
    ref, h('button', { class: 'btn', type: 'submit', id: 'pay-lookup-go' }, glyph('search'), 'Check'), err);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    err.textContent = '';
    const reference = ref.input.value.trim();
    if (!reference) { err.textContent = 'Enter the payment\'s reference.'; ref.input.focus(); return; }
    const known = sessionPayments.list.find((p) => p.reference === reference);
    const p = known || { kind: /^[A-Z0-9]{17}$/.test(reference) ? 'paypal' : 'paystack', reference, amount: 0, currency: '', who: '', method: 'Looked up', link: '', state: 'waiting', status: 'pending', detail: '', startedAt: Date.now() };
    p.state = 'waiting';
    p.startedAt = Date.now();
    ref.input.value = '';
    add(p);
    check(p);
  });
  return form;
}

// ------------------------------------------------------------ the tab

export async function showPayments(panel, { again }) {
  loadFor(signedIn());
  if (!again || !$('pay-list')) {
    if (!(await loadInfoInto(panel, loadCustomers))) return;
    panel.replaceChildren(
      mayWrite() ? h('div', { class: 'biz-grid' }, paystackCard(), paypalCard())
        : h('p', { class: 'hint', text: 'Your role may check payments but not start them.' }),
      h('div', { class: 'list-head' }, h('h3', { id: 'pay-list-h', text: 'Payments' }), h('span', { class: 'meta', id: 'pay-count' }), h('span', { class: 'grow' }), lookupCard()),
      h('ol', { class: 'pay-list', id: 'pay-list', 'aria-labelledby': 'pay-list-h' }));
    markNeeds(panel);
    renderList();
  }
  for (const p of sessionPayments.list) if (p.state === 'waiting' && !sessionPayments.timers.has(p.reference)) watch(p, 0);
  const picked = takeHandoff('payments');
  if (picked && $('pay-paystack')) $('pay-paystack').pick(picked);
}
