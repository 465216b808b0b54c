// Provider settings: payments (Paystack, PayPal), SMS (MSpace and the other
// SMS providers), e-mail and WhatsApp providers, desktop notices, and the
// address of the Zavora Cloud service (a shop's own, or the maker's).
//
// Secrets never come back from the engine: a stored one is shown as its mask
// ("********9f3a"). A masked field left as it is keeps the secret; emptying
// it removes the secret; typing a new one replaces it.
import { api } from './api.js';
import { $, h } from './dom.js';
import { toast } from './notices.js';
import { banner, checkbox, clearErrors, field, fieldError, glyph, info, loadInfo, loadInfoInto } from './suite-ui.js';
import { str } from './util.js';

// Provider ids and their configuration members: [member, label, secret, required].
const PROVIDERS = {
  sms: [
    ['mspace', 'MSpace Bulk SMS (below)', []],
    ['africastalking', "Africa's Talking", [['username', 'Username', false, true], ['apiKey', 'API key', true, true], ['senderId', 'Sender ID']]],
    ['twilio', 'Twilio', [['accountSid', 'Account SID', false, true], ['authToken', 'Auth token', true, true], ['fromNumber', 'From number', false, true]]],
    ['vonage', 'Vonage', [['apiKey', 'API key', true, true], ['apiSecret', 'API secret', true, true], ['senderId', 'Sender ID']]],
    ['clicksend', 'ClickSend', [['username', 'Username', false, true], ['apiKey', 'API key', true, true]]],
  ],
  email: ['resend', 'sendgrid', 'brevo', 'mailgun', 'postmark'].map((id) => [id, id === 'sendgrid' ? 'SendGrid' : id[0].toUpperCase() + id.slice(1),
    [['apiKey', 'API key', true, true], ['fromEmail', 'From address', false, true], ['fromName', 'From name'], ...(id === 'mailgun' ? [['domain', 'Domain', false, true]] : [])]]),
  wa: [
    ['direct_wa', 'WhatsApp link (nothing to set up)', []],
    ['meta_cloud', 'Meta WhatsApp Cloud', [['phoneNumberId', 'Phone number ID', false, true], ['accessToken', 'Access token', true, true]]],
    ['twilio_wa', 'Twilio WhatsApp', [['accountSid', 'Account SID', false, true], ['authToken', 'Auth token', true, true], ['fromNumber', 'From number', false, true]]],
    ['ultramsg', 'UltraMsg', [['instanceUrl', 'Instance address', false, true], ['accessToken', 'Access token', true, true]]],
  ],
};
const CHANNEL = { sms: ['smsProvider', 'smsProviderConfig', 'SMS provider'], email: ['emailProvider', 'emailProviderConfig', 'E-mail provider'], wa: ['waProvider', 'waProviderConfig', 'WhatsApp provider'] };

const view = () => (info.data && info.data.integrations) || {};

// A secret field showing the stored secret's mask.
function secretField(label, id, mask) {
  const f = field(label, { id, value: mask || '', spellcheck: 'false', dataset: { mask: mask || '' }, placeholder: mask ? '' : 'Not set' },
    { hint: mask ? 'Stored. Leave it as it is to keep it; empty it to remove it.' : '' });
  const input = f.input;
  input.addEventListener('input', () => { input.type = input.value && input.value !== input.dataset.mask ? 'password' : 'text'; });
  input.addEventListener('focus', () => { if (input.value === input.dataset.mask) input.select(); });
  return f;
}
// What to send for a top-level secret: nothing (keep), a clear flag, or the new value.
function secretChange(body, id, member, clearFlag) {
  const input = $(id);
  const v = input.value.trim();
  if (v === input.dataset.mask) return;
  if (!v) { if (input.dataset.mask && clearFlag) body[clearFlag] = true; return; }
  body[member] = v;
}

function text(label, id, value, attrs = {}) { return field(label, { id, value: str(value), ...attrs }); }
function select(label, id, options, value) {
  const f = field(label, { id }, { tag: 'select', options });
  f.input.value = value;
  if (f.input.value !== value && options.length) f.input.value = options[0][0];
  return f;
}

function providerFields(channel) {
  const [providerKey, configKey] = CHANNEL[channel];
  const box = $(`int-${channel}-fields`);
  const id = $(`int-${channel}-provider`).value;
  const stored = view()[providerKey] === id ? view()[configKey] || {} : {};
  const spec = (PROVIDERS[channel].find((p) => p[0] === id) || [id, id, []])[2];
  box.replaceChildren(...spec.map(([m, label, secret, required]) => {
    const fid = `int-${channel}-${m}`;
    const lbl = label + (required ? '' : ' (optional)');
    const f = secret ? secretField(lbl, fid, str(stored[m])) : text(lbl, fid, stored[m]);
    f.input.dataset.member = m;
    return f;
  }));
}
function providerConfig(channel) {
  const out = {};
  for (const input of $(`int-${channel}-fields`).querySelectorAll('[data-member]')) out[input.dataset.member] = input.value.trim();
  return out;
}

function providerCard(channel, icon, title) {
  const [providerKey, , label] = CHANNEL[channel];
  const sel = select(label, `int-${channel}-provider`, PROVIDERS[channel].map(([id, name]) => [id, name]), str(view()[providerKey]));
  sel.input.addEventListener('change', () => providerFields(channel));
  return h('section', { class: 'card panel', 'aria-labelledby': `int-${channel}-h` },
    h('h3', { id: `int-${channel}-h` }, glyph(icon), title), sel, h('div', { class: 'fields', id: `int-${channel}-fields` }));
}

// The Zavora Cloud address, with a test that asks the service for its health.
function cloudCard() {
  const service = (info.data && info.data.cloudService) || {};
  const addr = field('Zavora Cloud address', { id: 'int-cloud-url', type: 'url', inputmode: 'url', spellcheck: 'false', value: str(view().cloudServiceUrl), placeholder: 'https://cloud.example.com' },
    { hint: 'Cloud backups, team sync, updates and support go to this address. Leave it empty for the maker\'s service.' });
  const out = h('p', { class: 'hint', id: 'int-cloud-out', role: 'status' });
  const test = h('button', { class: 'btn', type: 'button', id: 'int-cloud-test' }, glyph('plug'), 'Test connection');
  test.addEventListener('click', async () => {
    test.disabled = true;
    out.className = 'hint';
    out.textContent = 'Asking the service…';
    try {
      const r = await api('/api/zavora/cloud/test', { method: 'POST', body: { cloudServiceUrl: addr.input.value.trim() } });
      out.className = 'hint';
      out.textContent = str(r.message) + (r.version ? ` Version ${str(r.version)}.` : '');
    } catch (ex) {
      out.className = 'err';
      out.textContent = ex.message;
    } finally {
      test.disabled = false;
    }
  });
  // Set on this computer, ZAVORA_API_BASE takes team sync, updates and support elsewhere.
  const env = service.from === 'environment'
    ? h('p', { class: 'hint', id: 'int-cloud-env', text: `This computer's ZAVORA_API_BASE sends team sync, updates and support to ${str(service.address)}; cloud backups use the address above.` })
    : null;
  return h('section', { class: 'card panel', 'aria-labelledby': 'int-cloud-h' },
    h('h3', { id: 'int-cloud-h' }, glyph('cloud'), 'Zavora Cloud'), addr, env,
    h('div', { class: 'row' }, test), out);
}

function render(panel) {
  const v = view();
  // autocomplete off: a reload must show what the engine holds, never
  // values the browser kept from before.
  const form = h('form', { id: 'int-form', novalidate: true, autocomplete: 'off' },
    h('div', { class: 'biz-grid' },
      h('section', { class: 'card panel', 'aria-labelledby': 'int-paystack-h' },
        h('h3', { id: 'int-paystack-h' }, glyph('card'), 'Paystack'),
        h('p', { class: 'hint', text: 'Card and mobile money payments from customers.' }),
        text('Public key', 'int-paystack-public', v.paystackPublicKey, { spellcheck: 'false' }),
        secretField('Secret key', 'int-paystack-secret', str(v.paystackSecretMask)),
        text('Currency', 'int-paystack-currency', v.paystackCurrency || 'KES', { maxlength: '3', style: 'text-transform:uppercase' })),
      h('section', { class: 'card panel', 'aria-labelledby': 'int-paypal-h' },
        h('h3', { id: 'int-paypal-h' }, glyph('card'), 'PayPal'),
        text('Client ID', 'int-paypal-id', v.paypalClientId, { spellcheck: 'false' }),
        secretField('Client secret', 'int-paypal-secret', str(v.paypalSecretMask)),
        select('Mode', 'int-paypal-mode', [['live', 'Live'], ['sandbox', 'Sandbox (tests)']], str(v.paypalMode) || 'live')),
      h('section', { class: 'card panel', 'aria-labelledby': 'int-mspace-h' },
        h('h3', { id: 'int-mspace-h' }, glyph('mobile'), 'MSpace Bulk SMS'),
        select('Send SMS through', 'int-sms-channel', [['mspace', 'MSpace Bulk SMS'], ['modem', 'A GSM modem on this computer']], str(v.defaultSmsChannel) || 'mspace'),
        text('Username', 'int-mspace-user', v.mspaceUsername),
        secretField('Secret key', 'int-mspace-key', str(v.mspaceApiKeyMask)),
        text('Sender ID', 'int-mspace-sender', v.mspaceSenderId),
        h('details', { class: 'where' }, h('summary', { text: 'Advanced' }),
          text('Send address', 'int-mspace-endpoint', v.mspaceEndpoint, { inputmode: 'url', spellcheck: 'false' }),
          select('Request form', 'int-mspace-method', [['POST_JSON', 'JSON (recommended)'], ['POST_XML', 'XML'], ['GET', 'Address only (GET)']], str(v.mspaceMethod) || 'POST_JSON'))),
      providerCard('sms', 'comments', 'Other SMS providers'),
      providerCard('email', 'envelope', 'E-mail'),
      providerCard('wa', 'whatsapp', 'WhatsApp'),
      cloudCard(),
      h('section', { class: 'card panel', 'aria-labelledby': 'int-notes-h' },
        h('h3', { id: 'int-notes-h' }, glyph('cog'), 'Notices'),
        checkbox('Desktop notices', { id: 'int-notify', checked: v.notificationsEnabled !== false }, 'Show backups, restores and updates on this computer\'s desktop.'))),
    h('div', { id: 'int-err' }),
    h('div', { class: 'sticky-save' }, h('button', { class: 'btn primary', type: 'submit', id: 'int-save' }, glyph('check'), 'Save settings')));
  panel.replaceChildren(form);
  for (const c of Object.keys(CHANNEL)) providerFields(c);
  form.addEventListener('submit', (e) => { e.preventDefault(); save(panel); });
}

async function save(panel) {
  const err = $('int-err');
  err.replaceChildren();
  clearErrors(panel);
  const currency = $('int-paystack-currency').value.trim();
  if (currency && !/^[A-Za-z]{3}$/.test(currency)) { fieldError($('int-paystack-currency'), 'A currency is three letters, such as KES.'); return; }
  for (const c of Object.keys(CHANNEL)) {
    const missing = [...$(`int-${c}-fields`).querySelectorAll('[data-member]')].find((i) => !i.value.trim() && !/\(optional\)$/.test(i.closest('label').querySelector('span').textContent));
    if (missing) { fieldError(missing, `Fill in ${missing.closest('label').querySelector('span').textContent.toLowerCase()} of the ${CHANNEL[c][2].toLowerCase()}, or choose another provider.`); return; }
  }
  const body = {
    paystackPublicKey: $('int-paystack-public').value, paystackCurrency: currency,
    paypalClientId: $('int-paypal-id').value, paypalMode: $('int-paypal-mode').value,
    defaultSmsChannel: $('int-sms-channel').value, mspaceUsername: $('int-mspace-user').value,
    mspaceSenderId: $('int-mspace-sender').value, mspaceEndpoint: $('int-mspace-endpoint').value, mspaceMethod: $('int-mspace-method').value,
    notificationsEnabled: $('int-notify').checked, cloudServiceUrl: $('int-cloud-url').value.trim(),
  };
  secretChange(body, 'int-paystack-secret', 'paystackSecretKey', 'clearPaystackSecret');
  secretChange(body, 'int-paypal-secret', 'paypalClientSecret', 'clearPaypalSecret');
  secretChange(body, 'int-mspace-key', 'mspaceApiKey', 'clearMspaceApiKey');
  for (const [c, [providerKey, configKey]] of Object.entries(CHANNEL)) {
    body[providerKey] = $(`int-${c}-provider`).value;
    body[configKey] = providerConfig(c);
  }
  const btn = $('int-save');
  btn.disabled = true;
  try {
    const r = await api('/api/zavora/integrations', { method: 'POST', body });
    await loadInfo();
    render(panel);
    toast(str(r.message) || 'Saved.', { kind: 'ok' });
  } catch (ex) {
    banner(err, 'error', ex.message);
  } finally {
    if (btn.isConnected) btn.disabled = false;
  }
}

export async function showIntegrations(panel, { again }) {
  if (again && $('int-form')) return;
  if (!(await loadInfoInto(panel))) return;
  render(panel);
}
