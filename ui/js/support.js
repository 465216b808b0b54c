// Support: a message to the maker's help desk, a request to add a messaging
// or payment provider, and the tickets sent from here with their state (a
// ticket the help desk has not received yet is sent again in the background).
import { api } from './api.js';
import { markNeeds } from './access.js';
import { $, h } from './dom.js';
import { toast } from './notices.js';
import { banner, clearErrors, field, fieldError, glyph, info, loadInfo, loadInfoInto, pill, progressLine } from './suite-ui.js';
import { asArray, str } from './util.js';

const CHANNELS = [['SMS', 'SMS'], ['Email', 'E-mail'], ['WhatsApp', 'WhatsApp'], ['Payments', 'Payments']];
const tickets = () => asArray(info.data && info.data.tickets).filter((t) => t && typeof t === 'object');
const profile = () => (info.data && info.data.businessProfile) || {};
// The service tickets go to, by its address as set in Integrations (or ZAVORA_API_BASE).
const serviceAddress = () => str(info.data && info.data.cloudService && info.data.cloudService.address);

function outcome(box, r) {
  box.replaceChildren(h('div', { class: 'outcome ' + (r.synced ? 'ok' : 'warn'), role: 'status' }, glyph(r.synced ? 'ok' : 'clock'),
    h('div', {}, h('b', { text: r.synced ? `Sent. Your reference is ${str(r.ticketRef)}.` : `Saved as ${str(r.ticketRef)}.` }),
      h('small', { text: r.synced ? 'The help desk answers by e-mail or WhatsApp.' : 'The help desk could not be reached: it is sent by itself once it can be.' }))));
}

// Sends a form's body to `route`; the engine's sentence shows when it refuses.
async function send(form, route, body, outBox) {
  const err = form.querySelector('.form-err');
  const btn = form.querySelector('button[type=submit]');
  err.replaceChildren();
  btn.disabled = true;
  const work = progressLine('Sending…');
  outBox.replaceChildren(work.box);
  try {
    const r = await api(route, { method: 'POST', body });
    work.done();
    outcome(outBox, r);
    await loadInfo().catch(() => {});
    renderTickets();
    return true;
  } catch (ex) {
    work.done();
    banner(err, 'error', ex.message);
    return false;
  } finally {
    btn.disabled = false;
  }
}

function ticketCard() {
  const p = profile();
  const name = field('Your name', { id: 'sup-name', name: 'name', maxlength: '120', value: str(p.ownerName) || str(p.contactName) || '', autocomplete: 'name' });
  const email = field('E-mail', { id: 'sup-email', name: 'email', type: 'email', maxlength: '160', value: str(p.email), autocomplete: 'email' });
  const phone = field('WhatsApp phone', { id: 'sup-phone', name: 'phone', type: 'tel', maxlength: '40', value: str(p.phone), autocomplete: 'tel' });
  const subject = field('Subject (optional)', { id: 'sup-subject', name: 'subject', maxlength: '160' });
  const message = field('How can we help?', { id: 'sup-message', name: 'message', rows: '5', maxlength: '5000' }, { tag: 'textarea' });
  const out = h('div', { id: 'sup-out', 'aria-live': 'polite' });
  const form = h('form', { class: 'card panel', id: 'sup-form', dataset: { needs: 'write' }, novalidate: true },
    h('h3', {}, glyph('support'), 'Ask the help desk'),
    h('p', { class: 'hint', text: 'Your message goes with this computer\'s ID and the version of Zavora Radio. Give an e-mail address or a WhatsApp phone (or both) for the answer.' }),
    serviceAddress() ? h('p', { class: 'hint', id: 'sup-service' }, 'Sent to the help desk at ', h('b', { text: serviceAddress(), style: 'overflow-wrap:anywhere' }), '.') : null,
    name, h('div', { class: 'row' }, email, phone), subject, message,
    h('div', { class: 'form-err', id: 'sup-err' }),
    h('div', { class: 'row' }, h('button', { class: 'btn primary', type: 'submit', id: 'sup-send' }, glyph('send'), 'Send')), out);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const body = Object.fromEntries(['name', 'email', 'phone', 'subject', 'message'].map((k) => [k, form.elements[k].value.trim()]));
    clearErrors(form);
    if (!body.name) { fieldError(name, 'Enter your name.'); return; }
    if (!body.email && !body.phone) { fieldError(email, 'Enter an e-mail address or a WhatsApp phone for the answer.'); return; }
    if (!body.message) { fieldError(message, 'Describe how we can help.'); return; }
    if (await send(form, '/api/zavora/support-ticket', body, out)) { form.elements.subject.value = ''; form.elements.message.value = ''; }
  });
  return form;
}

function providerCard() {
  const p = profile();
  const channel = field('For', { id: 'prov-channel', name: 'channel' }, { tag: 'select', options: CHANNELS });
  const provider = field('Provider', { id: 'prov-name', name: 'providerName', maxlength: '120' });
  const country = field('Country', { id: 'prov-country', name: 'country', maxlength: '60' });
  const contact = field('Your e-mail or phone', { id: 'prov-contact', name: 'contact', maxlength: '160', value: str(p.email) || str(p.phone) });
  const notes = field('Notes (optional)', { id: 'prov-notes', name: 'notes', rows: '3', maxlength: '2000' }, { tag: 'textarea' });
  const out = h('div', { id: 'prov-out', 'aria-live': 'polite' });
  const form = h('form', { class: 'card panel', id: 'prov-form', dataset: { needs: 'write' }, novalidate: true },
    h('h3', {}, glyph('plug'), 'Ask for a provider'),
    h('p', { class: 'hint', text: 'Missing the SMS, e-mail, WhatsApp or payment company you work with? Tell us which one.' }),
    h('div', { class: 'row' }, channel, provider), h('div', { class: 'row' }, country, contact), notes,
    h('div', { class: 'form-err', id: 'prov-err' }),
    h('div', { class: 'row' }, h('button', { class: 'btn', type: 'submit', id: 'prov-send' }, glyph('send'), 'Send the request')), out);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const body = Object.fromEntries(['channel', 'providerName', 'country', 'contact', 'notes'].map((k) => [k, form.elements[k].value.trim()]));
    const business = str(profile().businessName);
    if (business) body.businessName = business;
    clearErrors(form);
    if (!body.providerName) { fieldError(provider, 'Enter the provider\'s name.'); return; }
    if (!body.contact) { fieldError(contact, 'Enter your e-mail or phone, so that we can tell you when it is added.'); return; }
    if (await send(form, '/api/zavora/provider-request', body, out)) { form.elements.providerName.value = ''; form.elements.notes.value = ''; }
  });
  return form;
}

function renderTickets() {
  const box = $('sup-list');
  if (!box) return;
  const list = tickets();
  $('sup-count').textContent = list.length ? String(list.length) : '';
  if (!list.length) {
    box.replaceChildren(h('div', { class: 'empty' }, glyph('support'), h('h4', { text: 'No tickets yet' }),
      h('p', { text: 'Messages and provider requests sent from this computer are listed here.' })));
    return;
  }
  box.replaceChildren(h('div', { class: 'list tickets', tabindex: '0', 'aria-label': 'Tickets, newest first' }, list.map((t) => h('div', { class: 'item ticket', dataset: { ticket: str(t.ticketRef) } },
    h('span', { class: 'ico' }, glyph(t.synced === true ? 'ok' : 'clock')),
    h('div', { class: 'main' },
      h('div', { class: 't', text: str(t.subject) || 'Support request' }),
      h('div', { class: 's', text: [str(t.ticketRef), str(t.createdAt)].filter(Boolean).join(' · ') }),
      str(t.message) ? h('div', { class: 'd', text: str(t.message) }) : null),
    h('div', { class: 'acts' }, t.synced === true ? pill('Sent', 'ok') : pill('Waiting to send', 'warn'))))));
}

function ticketsCard() {
  return h('section', { class: 'card panel', id: 'sup-tickets', 'aria-labelledby': 'sup-tickets-h' },
    h('div', { class: 'panel-head' }, h('h3', { id: 'sup-tickets-h' }, glyph('list'), 'Your tickets ', h('span', { class: 'pill', id: 'sup-count' })),
      h('span', { class: 'grow' }),
      h('button', { class: 'btn small', type: 'button', id: 'sup-refresh', onclick: async (e) => {
        const b = e.currentTarget;
        b.disabled = true;
        try { await loadInfo(); renderTickets(); } catch (ex) { toast(ex.message, { kind: 'error' }); } finally { b.disabled = false; }
      } }, glyph('refresh'), 'Refresh')),
    h('div', { id: 'sup-list' }));
}

export async function showSupport(panel, { again }) {
  if (again && $('sup-form')) { renderTickets(); return; }
  if (!(await loadInfoInto(panel))) return;
  panel.replaceChildren(h('div', { class: 'biz-grid' },
    ticketCard(), h('div', { class: 'stack' }, ticketsCard(), providerCard())));
  renderTickets();
  markNeeds(panel);
}
