// Hardware: the printers and GSM modems this computer has (with their
// status), a test page, the cash drawer behind the receipt printer, the
// default printer, and the modem that sends SMS.
import { api } from './api.js';
import { markNeeds, may } from './access.js';
import { $, h } from './dom.js';
import { toast } from './notices.js';
import { field, glyph, info, loadInfo, loadInfoInto, pill, progressLine } from './suite-ui.js';
import { asArray, str } from './util.js';

const HW = { scan: null };
const settings = () => (info.data && info.data.integrations) || {};
const printers = () => asArray(HW.scan && HW.scan.printers).filter((p) => p && typeof p === 'object');
const modems = () => asArray(HW.scan && HW.scan.modems).filter((m) => m && typeof m === 'object');
const SYSTEM_DEFAULT = 'the system default printer';

// The printer a job without a name goes to, as a person reads it.
function defaultPrinterName() {
  const chosen = str(settings().defaultPrinter);
  if (chosen) return chosen;
  const sys = printers().find((p) => p.isDefault === true);
  return sys ? `${str(sys.name)} (system default)` : SYSTEM_DEFAULT;
}

function outcome(kind, text, detail = '') {
  const box = $('hw-out');
  if (!box) return;
  box.replaceChildren(h('div', { class: 'outcome ' + kind, role: kind === 'error' ? 'alert' : 'status' },
    glyph(kind === 'ok' ? 'ok' : 'warn'), h('div', {}, h('b', { text }), detail ? h('small', { text: detail }) : null)));
}

// ------------------------------------------------------------ scan

async function scan() {
  const btn = $('hw-scan');
  const list = $('hw-found');
  if (!btn || btn.disabled) return;
  btn.disabled = true;
  const work = progressLine('Looking for printers and modems…');
  list.prepend(work.box);
  try {
    HW.scan = await api('/api/zavora/hardware/scan', { method: 'POST', body: {} });
    if (info.data) info.data.hardware = HW.scan;
    renderFound();
    renderDefault();
  } catch (ex) {
    list.replaceChildren(h('p', { class: 'err', role: 'alert', text: ex.message }));
  } finally {
    work.done();
    btn.disabled = false;
  }
}

function statusPill(status) {
  const s = str(status) || 'Unknown';
  return pill(s, s === 'Ready' ? 'ok' : s === 'Offline' ? 'error' : 'warn');
}

function printerRow(p) {
  const name = str(p.name);
  const chosen = name === str(settings().defaultPrinter);
  return h('div', { class: 'item', dataset: { printer: name } },
    h('span', { class: 'ico' }, glyph('print')),
    h('div', { class: 'main' },
      h('div', { class: 't', text: name }),
      h('div', { class: 's', text: str(p.port) }),
      h('div', { class: 'chips' }, statusPill(p.status),
        p.isDefault === true ? pill('System default') : null,
        chosen ? pill('Used by Zavora Radio', 'ok') : null)),
    h('div', { class: 'acts' },
      h('button', { class: 'btn small', type: 'button', dataset: { needs: 'write' }, 'aria-label': `Print a test page on ${name}`,
        onclick: (e) => printTest(e.currentTarget, name) }, glyph('print'), h('span', { class: 'lbl', text: 'Test page' }))));
}

function modemRow(m) {
  const port = str(m.port);
  const inUse = port && port === str(settings().modemPort);
  return h('div', { class: 'item', dataset: { modem: port } },
    h('span', { class: 'ico' }, glyph('mobile')),
    h('div', { class: 'main' },
      h('div', { class: 't wrap', text: str(m.model) || 'GSM modem' }),
      h('div', { class: 's', text: [port, m.imei ? `IMEI ${str(m.imei)}` : ''].filter(Boolean).join(' · ') }),
      h('div', { class: 'chips' }, statusPill(m.status), inUse ? pill('Sends SMS', 'ok') : null)),
    h('div', { class: 'acts' }, inUse ? null
      : h('button', { class: 'btn small', type: 'button', dataset: { needs: 'canManageSettings' }, 'aria-label': `Use for SMS: ${str(m.model) || 'the modem'} on ${port}`,
        onclick: (e) => useModem(e.currentTarget, m) }, glyph('check'), h('span', { class: 'lbl', text: 'Use for SMS' }))));
}

function renderFound() {
  const box = $('hw-found');
  if (!box) return;
  const when = str(HW.scan && HW.scan.scannedAt);
  $('hw-when').textContent = when ? `Last looked ${when}` : 'Not looked yet';
  if (!when) {
    box.replaceChildren(h('p', { class: 'hint', text: 'Scan to list the printers and GSM modems connected to this computer.' }));
    return;
  }
  const ps = printers(), ms = modems();
  box.replaceChildren(
    h('h4', { class: 'sub-head', text: `Printers (${ps.length})` }),
    ps.length ? h('div', { class: 'list', id: 'hw-printers' }, ps.map(printerRow))
      : h('p', { class: 'hint', id: 'hw-printers', text: 'No printer is installed. Add the receipt printer in the system\'s printer settings, then scan again.' }),
    h('h4', { class: 'sub-head', text: `GSM modems (${ms.length})` }),
    ms.length ? h('div', { class: 'list', id: 'hw-modems' }, ms.map(modemRow))
      : h('p', { class: 'hint', id: 'hw-modems', text: 'No modem answered. Plug in the USB modem with its SIM card, then scan again.' }));
  markNeeds(box);
}

// ------------------------------------------------------------ jobs

async function printTest(btn, printerName) {
  if (!printerName && !printers().length && HW.scan && HW.scan.scannedAt) return;
  btn.disabled = true;
  const work = progressLine('Sending the test page…');
  $('hw-out').replaceChildren(work.box);
  try {
    const r = await api('/api/zavora/hardware/print', { method: 'POST', body: printerName ? { printerName } : {} });
    work.done();
    outcome('ok', str(r.message) || 'Test page sent.');
  } catch (ex) {
    work.done();
    outcome('error', ex.message);
  } finally {
    btn.disabled = false;
    renderPrinterActions();
  }
}

async function openDrawer(btn) {
  btn.disabled = true;
  const work = progressLine('Opening the cash drawer…');
  $('hw-out').replaceChildren(work.box);
  try {
    const r = await api('/api/zavora/hardware/cash-drawer', { method: 'POST', body: {} });
    work.done();
    outcome('ok', 'The cash drawer was sent the open command.', str(r.message));
  } catch (ex) {
    work.done();
    outcome('error', ex.message, 'The drawer opens through the receipt printer it is plugged into.');
  } finally {
    btn.disabled = false;
    renderPrinterActions();
  }
}

async function saveSettings(body, done) {
  await api('/api/zavora/integrations', { method: 'POST', body });
  await loadInfo();
  renderFound();
  renderDefault();
  toast(done, { kind: 'ok' });
}

async function useModem(btn, m) {
  btn.disabled = true;
  try {
    await saveSettings({ modemPort: str(m.port), modemModel: str(m.model), modemImei: str(m.imei) }, `SMS through the modem go out on ${str(m.port)}.`);
  } catch (ex) {
    toast(ex.message, { kind: 'error' });
    btn.disabled = false;
  }
}

// ------------------------------------------------------------ default printer

function renderDefault() {
  const select = $('hw-default');
  if (!select) return;
  const chosen = str(settings().defaultPrinter);
  const names = printers().map((p) => str(p.name)).filter(Boolean);
  if (chosen && !names.includes(chosen)) names.unshift(chosen);
  select.replaceChildren(h('option', { value: '', text: 'The system default printer' }),
    ...names.map((n) => h('option', { value: n, text: n + (chosen === n && !printers().some((p) => str(p.name) === n) ? ' (not found in the last scan)' : '') })));
  select.value = chosen;
  $('hw-default-now').textContent = `Receipts, test pages and the cash drawer go to ${defaultPrinterName()}.`;
  renderPrinterActions();
}
// The printer's actions wait for a printer: after a scan that found none
// they are disabled, with the reason beside them.
export const NO_PRINTER = 'No printer was found on this computer: add the receipt printer in the system\'s printer settings, then scan again.';
function renderPrinterActions() {
  const none = !!(HW.scan && HW.scan.scannedAt) && printers().length === 0;
  for (const id of ['hw-test', 'hw-drawer']) {
    const btn = $(id);
    if (!btn) continue;
    btn.disabled = none;
    if (none) btn.setAttribute('aria-describedby', 'hw-no-printer'); else btn.removeAttribute('aria-describedby');
  }
  const why = $('hw-no-printer');
  if (why) { why.hidden = !none; why.textContent = none ? NO_PRINTER : ''; }
}

function deskCard() {
  const select = field('Default printer', { id: 'hw-default', dataset: { needs: 'canManageSettings' }, 'data-needs-disable': true }, { tag: 'select', options: [] });
  const save = h('button', { class: 'btn', type: 'submit', id: 'hw-default-save', dataset: { needs: 'canManageSettings' } }, glyph('check'), 'Save');
  const form = h('form', { class: 'card panel', id: 'hw-desk', novalidate: true },
    h('h3', {}, glyph('print'), 'Receipt printer and cash drawer'),
    h('p', { class: 'hint', id: 'hw-default-now' }),
    h('div', { class: 'row align-end' }, select, save),
    may('canManageSettings') ? null : h('small', { class: 'field-hint', id: 'hw-default-who', text: 'The default printer is a setting: a manager chooses it.' }),
    h('div', { class: 'row' },
      h('button', { class: 'btn', type: 'button', id: 'hw-test', dataset: { needs: 'write' }, onclick: (e) => printTest(e.currentTarget, '') }, glyph('print'), 'Print a test page'),
      h('button', { class: 'btn', type: 'button', id: 'hw-drawer', dataset: { needs: 'write' }, onclick: (e) => openDrawer(e.currentTarget) }, glyph('unlock'), 'Open the cash drawer')),
    h('p', { class: 'hint warn-text', id: 'hw-no-printer', hidden: true }),
    h('div', { id: 'hw-out', 'aria-live': 'polite' }));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    save.disabled = true;
    try {
      const name = $('hw-default').value;
      await saveSettings({ defaultPrinter: name }, name ? `${name} is the default printer.` : 'The system default printer is used.');
    } catch (ex) {
      outcome('error', ex.message);
    } finally {
      save.disabled = false;
    }
  });
  return form;
}

function foundCard() {
  return h('section', { class: 'card panel', id: 'hw-scan-card', 'aria-labelledby': 'hw-found-h' },
    h('div', { class: 'panel-head' }, h('h3', { id: 'hw-found-h' }, glyph('hdd'), 'Connected devices'), h('span', { class: 'grow' }),
      h('button', { class: 'btn small primary', type: 'button', id: 'hw-scan', onclick: scan }, glyph('refresh'), 'Scan')),
    h('p', { class: 'hint', id: 'hw-when' }),
    h('div', { id: 'hw-found', 'aria-live': 'polite' }));
}

export async function showHardware(panel, { again }) {
  if (again && $('hw-desk')) return;
  if (!(await loadInfoInto(panel))) return;
  const cached = info.data && info.data.hardware;
  HW.scan = cached && typeof cached === 'object' && cached.scannedAt ? cached : HW.scan;
  panel.replaceChildren(h('div', { class: 'biz-grid' }, deskCard(), foundCard()));
  renderFound();
  renderDefault();
  markNeeds(panel);
  // The first visit looks at once; later ones show the last scan.
  if (!HW.scan) scan();
}
