// Messages: a test message on any channel, a message to one or many
// customers, the GSM modem's port from the hardware scan, and the SMS log.
//
// SMS through MSpace or the GSM modem goes by "/api/zavora/sms/send" (one
// request for every recipient, logged by the engine); the other SMS
// providers, e-mail and WhatsApp go by "/api/zavora/messaging/send", one
// request per recipient.
import { api } from './api.js';
import { markNeeds, may, mayWrite } from './access.js';
import { $, h } from './dom.js';
import { toast } from './notices.js';
import { customerBook, customerLabel, loadCustomers, takeHandoff } from './customers.js';
import { banner, clearErrors, field, fieldError, glyph, info, loadInfo, loadInfoInto, pill, progressLine } from './suite-ui.js';
import { asArray, str } from './util.js';

const CHANNELS = [['sms', 'SMS'], ['email', 'E-mail'], ['whatsapp', 'WhatsApp']];
const PROVIDER_NAMES = {
  mspace: 'MSpace Bulk SMS', modem: 'GSM modem', africastalking: "Africa's Talking", twilio: 'Twilio', vonage: 'Vonage', clicksend: 'ClickSend',
  resend: 'Resend', sendgrid: 'SendGrid', brevo: 'Brevo', mailgun: 'Mailgun', postmark: 'Postmark',
  direct_wa: 'WhatsApp link', meta_cloud: 'Meta WhatsApp Cloud', twilio_wa: 'Twilio WhatsApp', ultramsg: 'UltraMsg',
};
const TEST_TEXT = 'Test message from Zavora Radio: messages to your customers are set up.';

// The modem port chosen on this page (the saved one until another is chosen).
const M = { port: null, scan: null };
const settings = () => (info.data && info.data.integrations) || {};
const modemPort = () => (M.port !== null ? M.port : str(settings().modemPort));

// The ways an SMS can go: MSpace and the modem by the SMS route, and the
// SMS provider of the settings when it is another one.
function smsWays() {
  const s = settings();
  const ways = [['mspace', PROVIDER_NAMES.mspace], ['modem', PROVIDER_NAMES.modem]];
  const other = str(s.smsProvider).toLowerCase();
  if (other && other !== 'mspace') ways.push([other, PROVIDER_NAMES[other] || other]);
  return ways;
}
function defaultSmsWay() {
  const s = settings();
  if (str(s.defaultSmsChannel).toLowerCase() === 'modem') return 'modem';
  const other = str(s.smsProvider).toLowerCase();
  return other && other !== 'mspace' ? other : 'mspace';
}
function providerOf(channel) {
  const s = settings();
  return str(channel === 'email' ? s.emailProvider : s.waProvider).toLowerCase() || (channel === 'email' ? 'resend' : 'direct_wa');
}
const contactOf = (c, channel) => str(channel === 'email' ? c.email : c.phone);

// An engine answer that says ok false with status 200 (MSpace refused every
// recipient) fails as well; its own sentence is the reason.
function outcomeOf(r) {
  if (r && r.ok === true) return r;
  throw new Error(str(r && (r.error || r.message)) || 'The message was not accepted.');
}

// Sends one message to the recipients; resolves with {sent, total, message,
// directWa}. `onStep(i, n)` follows a send made one recipient at a time.
async function send({ channel, way, recipients, message, subject }, onStep = () => {}) {
  if (channel === 'sms' && (way === 'mspace' || way === 'modem')) {
    const body = { recipients: recipients.join(','), message, channel: way };
    if (way === 'modem' && modemPort()) body.modemPort = modemPort();
    const r = outcomeOf(await api('/api/zavora/sms/send', { method: 'POST', body, mode: 'bare' }));
    return { sent: Number(r.sentCount ?? recipients.length), total: Number(r.totalCount ?? recipients.length), message: str(r.message), failures: [] };
  }
  const provider = channel === 'sms' ? way : providerOf(channel);
  let sent = 0, last = '';
  const failures = [];
  for (const [i, recipient] of recipients.entries()) {
    onStep(i, recipients.length);
    try {
      const r = outcomeOf(await api('/api/zavora/messaging/send', { method: 'POST', mode: 'bare', body: { channel, provider, recipient, message, subject } }));
      if (r.directWa) {
        window.open(`https://wa.me/${recipient.replace(/\D/g, '')}?text=${encodeURIComponent(message)}`, '_blank', 'noopener');
        return { sent: 1, total: 1, message: 'WhatsApp opens with the message written: press send there.', failures: [] };
      }
      sent += 1;
      last = str(r.message);
    } catch (ex) {
      failures.push(`${recipient}: ${ex.message}`);
      // The same refusal for everybody (settings missing): stop at the first.
      if (sent === 0 && i === 0 && ex.status === 422) throw ex;
    }
  }
  if (!sent) throw new Error(failures[0] || 'Nothing was sent.');
  return { sent, total: recipients.length, message: last, failures };
}

function outcomeBox(box, result) {
  const all = result.sent >= result.total;
  box.replaceChildren(h('div', { class: 'outcome ' + (all ? 'ok' : 'warn'), role: 'status' }, glyph(all ? 'ok' : 'warn'),
    h('div', {}, h('b', { text: result.message || 'Sent.' }),
      result.total > 1 ? h('small', { text: `${result.sent} of ${result.total} sent.` }) : null,
      result.failures.length ? h('p', { text: result.failures.join(' ') }) : null)));
}
function failureBox(box, ex) { banner(box, 'error', ex.message); }

// Why a channel cannot send yet (not set up in Integrations), or ''.
export function setupProblem(s, channel, way, port) {
  const filled = (config) => !!config && typeof config === 'object' && Object.values(config).some((v) => str(v).trim());
  if (channel === 'sms') {
    if (way === 'mspace') return s.mspaceApiKeyConfigured === true ? '' : 'SMS is not set up yet: MSpace needs its API key in Integrations.';
    if (way === 'modem') return port ? '' : 'SMS through the GSM modem needs its port: scan below and choose the modem.';
    return filled(s.smsProviderConfig) ? '' : `SMS is not set up yet: ${PROVIDER_NAMES[way] || way} needs its keys in Integrations.`;
  }
  if (channel === 'email') {
    const p = str(s.emailProvider).toLowerCase() || 'resend';
    return filled(s.emailProviderConfig) ? '' : `E-mail is not set up yet: ${PROVIDER_NAMES[p] || p} needs its keys in Integrations.`;
  }
  const p = str(s.waProvider).toLowerCase() || 'direct_wa';
  return p === 'direct_wa' || filled(s.waProviderConfig) ? '' : `WhatsApp is not set up yet: ${PROVIDER_NAMES[p] || p} needs its keys in Integrations.`;
}
// The line under the channel: how it goes, or first what is missing, with
// the way to Integrations for who may go there.
function renderWayNote(note, channel, way) {
  const problem = setupProblem(settings(), channel, way, modemPort());
  if (!problem) { note.className = 'hint'; note.replaceChildren(wayNote(channel, way)); return; }
  note.className = 'warn-text setup-warn';
  const toIntegrations = problem.includes('Integrations');
  note.replaceChildren(glyph('warn'), ' ', problem, ' ',
    toIntegrations && may('canManageSettings') ? h('a', { href: '#business/integrations', text: 'Open Integrations' })
      : toIntegrations ? 'Ask a manager to set it up.' : '');
}

// The channel fields on the page, told again when what they depend on
// changes (the modem chosen below).
const channelSyncs = new Set();
// A channel choice and, for SMS, the way it goes; `onChange` follows both.
function channelFields(prefix, onChange) {
  const channel = field('Channel', { id: prefix + '-channel' }, { tag: 'select', options: CHANNELS });
  const way = field('Send SMS through', { id: prefix + '-way' }, { tag: 'select', options: smsWays() });
  way.input.value = defaultSmsWay();
  const sync = () => {
    way.hidden = channel.input.value !== 'sms';
    onChange(channel.input.value, way.input.value);
  };
  channel.input.addEventListener('change', sync);
  way.input.addEventListener('change', sync);
  const again = () => { if (channel.input.isConnected) sync(); else channelSyncs.delete(again); };
  channelSyncs.add(again);
  return { channel, way, sync };
}
function wayNote(channel, way) {
  if (channel === 'sms') return way === 'modem' ? (modemPort() ? `Through the GSM modem on ${modemPort()}.` : 'Choose the modem\'s port below first.') : `Through ${PROVIDER_NAMES[way] || way}, as set up in Integrations.`;
  const p = providerOf(channel);
  return p === 'direct_wa' ? 'WhatsApp opens on this computer with the message written; you press send.' : `Through ${PROVIDER_NAMES[p] || p}, as set up in Integrations.`;
}

// ------------------------------------------------------------ test message

function testCard() {
  const to = field('Phone number', { id: 'msg-test-to', type: 'tel', inputmode: 'tel', placeholder: '0712 345 678' });
  const subject = field('Subject', { id: 'msg-test-subject', value: 'Zavora Radio test' });
  const text = field('Message', { id: 'msg-test-text', rows: '3', maxlength: '918' }, { tag: 'textarea' });
  text.input.value = TEST_TEXT;
  const note = h('p', { class: 'hint', id: 'msg-test-note' });
  const out = h('div', { id: 'msg-test-out', 'aria-live': 'polite' });
  const ch = channelFields('msg-test', (channel, way) => {
    const email = channel === 'email';
    to.querySelector('span').textContent = email ? 'E-mail address' : 'Phone number';
    to.input.type = email ? 'email' : 'tel';
    to.input.setAttribute('inputmode', email ? 'email' : 'tel');
    to.input.placeholder = email ? 'you@example.com' : '0712 345 678';
    subject.hidden = !email;
    renderWayNote(note, channel, way);
  });
  const btn = h('button', { class: 'btn primary', type: 'submit', id: 'msg-test-send' }, glyph('send'), 'Send test message');
  const form = h('form', { class: 'card panel', id: 'msg-test', novalidate: true, dataset: { needs: 'write' } },
    h('h3', {}, glyph('send'), 'Send a test message'),
    h('p', { class: 'hint', text: 'Check the provider settings by sending one message to yourself.' }),
    h('div', { class: 'row' }, ch.channel, ch.way), note, to, subject, text, h('div', { class: 'row' }, btn), out);
  ch.sync();
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const channel = ch.channel.input.value;
    const recipient = to.input.value.trim();
    const message = text.input.value.trim();
    clearErrors(form);
    out.replaceChildren();
    if (!recipient) { fieldError(to, channel === 'email' ? 'Enter the e-mail address to send to.' : 'Enter the phone number to send to.'); return; }
    if (!message) { fieldError(text, 'Write the message first.'); return; }
    btn.disabled = true;
    const work = progressLine('Sending…');
    out.replaceChildren(work.box);
    try {
      outcomeBox(out, await send({ channel, way: ch.way.input.value, recipients: [recipient], message, subject: subject.input.value.trim() }));
    } catch (ex) {
      failureBox(out, ex);
    } finally {
      work.done();
      btn.disabled = false;
      refreshLog();
    }
  });
  return form;
}

// ------------------------------------------------------------ customers

// The customers that `channel()` reaches, to tick: a search, All and None,
// and the count chosen. `chosen` holds the ids ticked.
function customerPicker(channel) {
  const filter = h('input', { class: 'input', type: 'search', id: 'msg-cu-q', placeholder: 'Find a customer', 'aria-label': 'Find a customer to message', autocomplete: 'off' });
  const all = h('button', { class: 'btn small', type: 'button', id: 'msg-cu-all' }, glyph('check'), 'All');
  const none = h('button', { class: 'btn small', type: 'button', id: 'msg-cu-none' }, glyph('close'), 'None');
  const list = h('fieldset', { class: 'pick-list', id: 'msg-cu-list' }, h('legend', { class: 'sr-only', text: 'Customers to message' }));
  const count = h('span', { class: 'meta', id: 'msg-cu-count', 'aria-live': 'polite' });
  const chosen = new Set();
  const renderCount = () => { count.textContent = chosen.size ? `${chosen.size} chosen` : 'Nobody chosen'; };
  const pickRow = (c, way) => h('label', { class: 'pick' },
    h('input', { type: 'checkbox', value: c.id, checked: chosen.has(c.id), onchange: (e) => { if (e.target.checked) chosen.add(c.id); else chosen.delete(c.id); renderCount(); } }),
    h('span', {}, h('b', { text: str(c.name) }), h('small', { text: contactOf(c, way) })));
  const nobodyText = (way, q) => (customerBook.list && customerBook.list.length
    ? `No customer ${q ? 'found' : 'has ' + (way === 'email' ? 'an e-mail address' : 'a phone number')}.`
    : 'Add customers in the Customers tab first.');
  function render() {
    const way = channel();
    const q = filter.value.trim().toLowerCase();
    const reachable = asArray(customerBook.list).filter((c) => contactOf(c, way));
    for (const id of [...chosen]) if (!reachable.some((c) => c.id === id)) chosen.delete(id);
    const shown = reachable.filter((c) => !q || customerLabel(c).toLowerCase().includes(q) || str(c.email).toLowerCase().includes(q));
    const legend = list.querySelector('legend');
    list.replaceChildren(legend, ...(shown.length ? shown.map((c) => pickRow(c, way)) : [h('p', { class: 'hint', text: nobodyText(way, q) })]));
    renderCount();
  }
  filter.addEventListener('input', render);
  all.addEventListener('click', () => { list.querySelectorAll('input[type=checkbox]').forEach((b) => { b.checked = true; chosen.add(b.value); }); renderCount(); });
  none.addEventListener('click', () => { chosen.clear(); list.querySelectorAll('input[type=checkbox]').forEach((b) => { b.checked = false; }); renderCount(); });
  // Ticks `customer` alone.
  const only = (customer) => { chosen.clear(); chosen.add(customer.id); filter.value = ''; render(); };
  return { head: h('div', { class: 'pick-head' }, filter, all, none), filter, list, count, chosen, render, only };
}

// What stops a message to `people` from going out, or null.
function customersMessageProblem(channel, people, message) {
  if (!people.length) return { text: 'Choose at least one customer.', field: 'filter' };
  if (!message) return { text: 'Write the message first.', field: 'text' };
  if (channel === 'whatsapp' && providerOf('whatsapp') === 'direct_wa' && people.length > 1) {
    return { text: 'A WhatsApp link opens one chat at a time: choose one customer, or set up a WhatsApp provider in Integrations.' };
  }
  return null;
}

// Sends `message` to each of `people`, with the progress and then the
// outcome in `out`.
async function sendToCustomers(out, { channel, way, people, message, subject }) {
  const work = progressLine(`Sending to ${people.length} customer${people.length === 1 ? '' : 's'}…`);
  out.replaceChildren(work.box);
  try {
    const result = await send({ channel, way, recipients: people.map((c) => contactOf(c, channel)), message, subject },
      (i, n) => { work.box.querySelector('span').textContent = `Sending ${i + 1} of ${n}…`; });
    outcomeBox(out, result);
  } catch (ex) {
    failureBox(out, ex);
  } finally {
    work.done();
    refreshLog();
  }
}

function customersCard() {
  const text = field('Message', { id: 'msg-cu-text', rows: '4', maxlength: '918' }, { tag: 'textarea' });
  const subject = field('Subject', { id: 'msg-cu-subject', value: 'A message from us' });
  const note = h('p', { class: 'hint', id: 'msg-cu-note' });
  const out = h('div', { id: 'msg-cu-out', 'aria-live': 'polite' });
  let picker = null;
  const ch = channelFields('msg-cu', (channel, way) => { subject.hidden = channel !== 'email'; renderWayNote(note, channel, way); picker.render(); });
  picker = customerPicker(() => ch.channel.input.value);

  const btn = h('button', { class: 'btn primary', type: 'submit', id: 'msg-cu-send' }, glyph('send'), 'Send');
  const form = h('form', { class: 'card panel', id: 'msg-customers', novalidate: true, dataset: { needs: 'write' } },
    h('h3', {}, glyph('users'), 'Message customers'),
    h('div', { class: 'row' }, ch.channel, ch.way), note,
    picker.head, picker.list, picker.count, subject, text,
    h('div', { class: 'row' }, btn), out);
  // Another tab's "message this customer": the channel that reaches them, them alone.
  form.pick = (customer) => {
    if (!customer) return;
    if (!contactOf(customer, ch.channel.input.value)) {
      ch.channel.input.value = contactOf(customer, 'sms') ? 'sms' : 'email';
      ch.sync();
    }
    picker.only(customer);
    text.input.focus();
  };
  form.refresh = picker.render;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const channel = ch.channel.input.value;
    const people = asArray(customerBook.list).filter((c) => picker.chosen.has(c.id));
    const message = text.input.value.trim();
    const problem = customersMessageProblem(channel, people, message);
    clearErrors(form);
    out.replaceChildren();
    if (problem) {
      if (problem.field === 'text') fieldError(text, problem.text);
      else if (problem.field === 'filter') { banner(out, 'error', problem.text); picker.filter.focus(); }
      else banner(out, 'error', problem.text);
      return;
    }
    btn.disabled = true;
    await sendToCustomers(out, { channel, way: ch.way.input.value, people, message, subject: subject.input.value.trim() });
    btn.disabled = false;
  });
  ch.sync();
  return form;
}

// ------------------------------------------------------------ GSM modem

function renderModems() {
  const box = $('msg-modems');
  if (!box) return;
  const s = settings();
  const saved = str(s.modemPort);
  $('msg-modem-now').replaceChildren(modemPort()
    ? h('span', {}, 'Sending through ', h('code', { text: modemPort() }), saved === modemPort() ? ' (saved)' : ' (this session only)')
    : h('span', { text: 'No modem port chosen yet.' }));
  const scan = M.scan || (info.data && info.data.hardware) || null;
  const modems = asArray(scan && scan.modems);
  if (!scan) { box.replaceChildren(h('p', { class: 'hint', text: 'Scan to find the GSM modems plugged into this computer.' })); return; }
  if (!modems.length) {
    box.replaceChildren(h('p', { class: 'hint', text: `No GSM modem found${scan.scannedAt ? ' at ' + str(scan.scannedAt) : ''}. Plug it in, wait for its light, and scan again.` }));
    return;
  }
  const manage = may('canManageSettings');
  box.replaceChildren(h('fieldset', { class: 'pick-list' }, h('legend', { class: 'sr-only', text: 'GSM modem port' }),
    modems.map((m) => h('label', { class: 'pick' },
      h('input', { type: 'radio', name: 'msg-modem', value: str(m.port), checked: str(m.port) === modemPort(), onchange: () => { M.port = str(m.port); renderModems(); channelSyncs.forEach((fn) => fn()); } }),
      h('span', {}, h('b', { text: str(m.model) || str(m.port) }), h('small', { text: [str(m.port), str(m.imei) && 'IMEI ' + str(m.imei)].filter(Boolean).join(' · ') })),
      pill(str(m.status) || 'Unknown', str(m.status) === 'Ready' ? 'ok' : 'warn')))),
  manage && modemPort() && modemPort() !== saved
    ? h('button', { class: 'btn primary', type: 'button', id: 'msg-modem-save', onclick: (e) => saveModem(e.currentTarget, modems.find((m) => str(m.port) === modemPort())) }, glyph('save'), 'Keep this modem for SMS')
    : null);
}

async function saveModem(btn, modem) {
  btn.disabled = true;
  try {
    await api('/api/zavora/integrations', { method: 'POST', body: { modemPort: str(modem && modem.port), modemModel: str(modem && modem.model), modemImei: str(modem && modem.imei) } });
    await loadInfo();
    M.port = null;
    toast('The modem port is saved: SMS through the GSM modem goes there.', { kind: 'ok' });
    renderModems();
  } catch (ex) {
    toast(ex.message, { kind: 'error' });
    if (btn.isConnected) btn.disabled = false;
  }
}

function modemCard() {
  const btn = h('button', { class: 'btn', type: 'button', id: 'msg-scan' }, glyph('refresh'), 'Scan hardware');
  const work = h('div', { id: 'msg-scan-work', 'aria-live': 'polite' });
  btn.addEventListener('click', async () => {
    btn.disabled = true;
    const p = progressLine('Looking for modems on every port…');
    work.replaceChildren(p.box);
    try {
      M.scan = await api('/api/zavora/hardware/scan', { method: 'POST', body: {} });
      renderModems();
    } catch (ex) {
      work.replaceChildren(h('p', { class: 'err', role: 'alert', text: ex.message }));
    } finally {
      p.done();
      btn.disabled = false;
    }
  });
  return h('section', { class: 'card panel', id: 'msg-modem', 'aria-labelledby': 'msg-modem-h' },
    h('h3', { id: 'msg-modem-h' }, glyph('mobile'), 'GSM modem'),
    h('p', { class: 'hint', id: 'msg-modem-now' }),
    h('div', { id: 'msg-modems' }), h('div', { class: 'row' }, btn), work);
}

// ------------------------------------------------------------ SMS log

const LOG_KIND = (status) => (/^(sent|dispatched)/i.test(status) ? 'ok' : /^(failed|rejected)/i.test(status) ? 'error' : '');
function renderLog() {
  const box = $('msg-log');
  if (!box) return;
  const log = asArray(info.data && info.data.smsLogs);
  if (!log.length) {
    box.replaceChildren(h('div', { class: 'empty' }, glyph('history'), h('h4', { text: 'No SMS sent yet' }), h('p', { text: 'Every SMS through MSpace or the GSM modem is written here, newest first.' })));
    return;
  }
  box.replaceChildren(h('ol', { class: 'list sms-log', 'aria-label': 'SMS log, newest first' }, log.map((e) => h('li', { class: 'item' },
    h('div', { class: 'main' },
      h('div', { class: 't' }, pill(str(e.status), LOG_KIND(str(e.status))), ' ', str(e.channel)),
      h('div', { class: 's', text: `${str(e.createdAt)} · ${Number(e.recipients) || 0} recipient${Number(e.recipients) === 1 ? '' : 's'}` }),
      str(e.summary) ? h('div', { class: 'd', text: str(e.summary) }) : null)))));
}
async function refreshLog() {
  try { await loadInfo(); } catch { return; }
  renderLog();
}

// ------------------------------------------------------------ the tab

export async function showMessages(panel, { again }) {
  if (!again || !$('msg-log')) {
    if (!(await loadInfoInto(panel, loadCustomers))) return;
    panel.replaceChildren(
      h('div', { class: 'biz-grid' }, customersCard(), h('div', { class: 'stack' }, testCard(), modemCard())),
      h('div', { class: 'list-head' }, h('h3', { id: 'msg-log-h', text: 'SMS log' }), h('span', { class: 'grow' }),
        h('button', { class: 'btn small', type: 'button', id: 'msg-log-refresh', onclick: () => refreshLog() }, glyph('refresh'), 'Refresh')),
      h('div', { id: 'msg-log' }));
    if (!mayWrite()) panel.prepend(h('p', { class: 'hint', text: 'Your role may read the SMS log but not send messages.' }));
    markNeeds(panel);
  } else {
    await Promise.all([loadInfo(), loadCustomers()]).catch(() => {});
    $('msg-customers').refresh();
  }
  renderModems();
  renderLog();
  const picked = takeHandoff('messages');
  if (picked && mayWrite()) $('msg-customers').pick(picked);
}
