// Team sync: the room code and password that join this computer to its team,
// a sync now with its outcome, the background sync, and the state exported to
// a file and imported from one.
import { api } from './api.js';
import { markNeeds } from './access.js';
import { $, h } from './dom.js';
import { confirmDialog, toast } from './notices.js';
import { banner, checkbox, clearErrors, field, fieldError, glyph, info, loadInfo, loadInfoInto, progressLine, saveFile } from './suite-ui.js';
import { asArray, str } from './util.js';

const MIN_CODE = 4;
const STATE_PUT = '/api/state/put';
const settings = () => (info.data && info.data.integrations) || {};

function outcome(box, kind, text, detail = '') {
  box.replaceChildren(h('div', { class: 'outcome ' + kind, role: kind === 'error' ? 'alert' : 'status' },
    glyph(kind === 'ok' ? 'ok' : 'warn'), h('div', {}, h('b', { text }), detail ? h('small', { text: detail }) : null)));
}

function renderLast() {
  const box = $('sync-last');
  if (!box) return;
  const last = str(settings().lastCloudSyncAt);
  box.textContent = last ? `Last synced ${last}` : 'Not synced yet';
}

// The typed code and password, or null with the reason shown beside the
// field. An empty password stands for the saved one.
function readCodes(err) {
  const room = $('sync-room').value.trim().toUpperCase();
  const pass = $('sync-pass').value.trim();
  clearErrors(err.closest('form') || err.parentElement);
  if (room.length < MIN_CODE) { fieldError($('sync-room'), 'The team sync code has at least 4 characters.'); return null; }
  if (pass ? pass.length < MIN_CODE : !settings().syncPasskeyConfigured) {
    fieldError($('sync-pass'), 'The team sync password has at least 4 characters.'); return null;
  }
  return { room, pass };
}

async function syncNow() {
  const err = $('sync-err'), out = $('sync-out'), btn = $('sync-now');
  err.replaceChildren();
  const codes = readCodes(err);
  if (!codes) return;
  btn.disabled = true;
  const work = progressLine('Syncing with your team…');
  out.replaceChildren(work.box);
  try {
    const body = { syncRoomCode: codes.room };
    if (codes.pass) body.syncPasskey = codes.pass;
    const r = await api('/api/zavora/sync/cloud-now', { method: 'POST', body });
    work.done();
    $('sync-pass').value = '';
    await loadInfo().catch(() => {});
    fillForm();
    outcome(out, 'ok', str(r.message) || 'Synced.', `Room ${str(r.roomCode)}, at ${str(r.syncedAt)}.`);
  } catch (ex) {
    work.done();
    outcome(out, 'error', ex.message);
  } finally {
    btn.disabled = false;
    loadWaiting();
  }
}

// ------------------------------------------------------------ waiting changes

// Changes the team queued that the member who synced may not make wait here
// until somebody who may syncs, or the owner discards them.
const SECTION_NAMES = {
  settings: 'settings', presets: 'presets', stations: 'station catalogue', favorites: 'favorites',
  recent: 'recent stations', customStations: 'own stations', alarms: 'alarms', recordingSchedule: 'recording schedule',
};
const sectionName = (k) => SECTION_NAMES[k.trim()] || k.trim();
const members = (o) => (o && typeof o === 'object' && !Array.isArray(o) ? Object.keys(o).filter((k) => k !== '_zvrToken') : []);
function describe(action) {
  let body = action.body;
  if (typeof body === 'string') { try { body = JSON.parse(body); } catch { body = null; } }
  const path = str(action.path).trim();
  if (path === '/api/settings') return { t: 'Settings change', s: members(body).join(', ') || 'No settings named' };
  if (path === '/api/preset') return { t: 'Listening preset', s: str(body && body.preset) || 'The default preset' };
  const sections = body && typeof body.section === 'string' ? [body.section]
    : members(body && body.patch && typeof body.patch === 'object' && !Array.isArray(body.patch) ? body.patch : body);
  return { t: 'Change of ' + (sections.map(sectionName).join(', ') || 'nothing'), s: path };
}

async function discard(body, btn) {
  btn.disabled = true;
  try {
    const r = await api('/api/zavora/sync/inbox/discard', { method: 'POST', body });
    renderWaiting(asArray(r.actions));
  } catch (ex) {
    btn.disabled = false;
    toast(ex.message, { kind: 'error' });
  }
}

function renderWaiting(actions) {
  const card = $('sync-waiting');
  if (!card) return;
  card.hidden = actions.length === 0;
  $('sync-waiting-clear').disabled = false;
  $('sync-waiting-count').textContent = `${actions.length} change${actions.length === 1 ? '' : 's'} waiting`;
  $('sync-waiting-list').replaceChildren(...actions.map((action) => {
    const d = describe(action);
    return h('div', { class: 'item', role: 'listitem' },
      h('span', { class: 'ico', 'aria-hidden': 'true' }, glyph('hourglass')),
      h('div', { class: 'main' }, h('div', { class: 't', text: d.t }), h('div', { class: 's', text: d.s })),
      h('div', { class: 'acts' },
        h('button', { class: 'btn small danger', type: 'button', 'aria-label': `Discard: ${d.t}`, dataset: { needs: 'canManageSettings' },
          onclick: (e) => discard({ action }, e.currentTarget) }, glyph('trash'), h('span', { class: 'lbl', text: 'Discard' }))));
  }));
  markNeeds(card);
}

async function loadWaiting() {
  try {
    renderWaiting(asArray((await api('/api/zavora/sync/inbox')).actions));
  } catch { /* the card stays as it was */ }
}

function waitingCard() {
  return h('section', { class: 'card panel', id: 'sync-waiting', hidden: true, 'aria-labelledby': 'sync-waiting-h' },
    h('h3', { id: 'sync-waiting-h' }, glyph('hourglass'), 'Waiting changes'),
    h('p', { class: 'hint', text: 'Changes your team queued that the staff member who synced may not make. The next sync by someone who may applies them; the owner can discard them here.' }),
    h('div', { class: 'list-head' }, h('span', { class: 'meta', id: 'sync-waiting-count', 'aria-live': 'polite' }), h('span', { class: 'grow' }),
      h('button', { class: 'btn small', type: 'button', id: 'sync-waiting-clear', dataset: { needs: 'canManageSettings' },
        onclick: async (e) => { if (await confirmDialog('Discard every waiting change?', 'They are not applied here; the phones that queued them keep their own copy.', 'Discard all')) discard({ all: true }, e.currentTarget); } },
      glyph('trash'), 'Discard all')),
    h('div', { class: 'list', role: 'list', id: 'sync-waiting-list', 'aria-label': 'Waiting changes' }));
}

async function saveCodes() {
  const err = $('sync-err'), btn = $('sync-save');
  err.replaceChildren();
  const codes = readCodes(err);
  if (!codes) return;
  btn.disabled = true;
  try {
    const body = { syncRoomCode: codes.room, cloudSyncEnabled: $('sync-auto').checked };
    if (codes.pass) body.syncPasskey = codes.pass;
    await api('/api/zavora/integrations', { method: 'POST', body });
    $('sync-pass').value = '';
    await loadInfo();
    fillForm();
    toast('Team sync settings saved.', { kind: 'ok' });
  } catch (ex) {
    banner(err, 'error', ex.message);
  } finally {
    btn.disabled = false;
  }
}

function fillForm() {
  const s = settings();
  if (!$('sync-room')) return;
  $('sync-room').value = str(s.syncRoomCode);
  $('sync-pass').placeholder = s.syncPasskeyConfigured ? 'Saved' : '';
  $('sync-pass-hint').textContent = s.syncPasskeyConfigured
    ? 'Saved here and never shown again. Leave it empty to keep it, or type a new one.'
    : 'At least 4 characters. It is kept on this computer and never shown again.';
  $('sync-auto').checked = s.cloudSyncEnabled === true;
  renderLast();
}

function teamCard() {
  const room = field('Team sync code', { id: 'sync-room', maxlength: '64', autocapitalize: 'characters', spellcheck: 'false' },
    { hint: 'The same code on every computer and phone of the team.' });
  const pass = field('Team sync password', { id: 'sync-pass', type: 'password', maxlength: '128', autocomplete: 'new-password' },
    { hint: ' ' });
  pass.querySelector('.field-hint').id = 'sync-pass-hint';
  pass.input.setAttribute('aria-describedby', 'sync-pass-hint');
  const auto = checkbox('Sync every minute', { id: 'sync-auto', dataset: { needs: 'canManageSettings' }, 'data-needs-disable': true },
    'While Zavora Radio runs, in the background.');
  const form = h('form', { class: 'card panel', id: 'sync-form', novalidate: true },
    h('h3', {}, glyph('sync'), 'Team sync'),
    h('p', { class: 'hint', text: 'Shares stations, favorites and business records with the other computers and phones of your team, and brings in what their staff queued.' }),
    h('p', { class: 'last' }, glyph('clock'), h('span', { id: 'sync-last' })),
    h('div', { class: 'row' }, room, pass), auto,
    h('div', { id: 'sync-err' }),
    h('div', { class: 'row' },
      h('button', { class: 'btn primary', type: 'submit', id: 'sync-now', dataset: { needs: 'write' } }, glyph('sync'), 'Sync now'),
      h('button', { class: 'btn', type: 'button', id: 'sync-save', dataset: { needs: 'canManageSettings' }, onclick: saveCodes }, glyph('check'), 'Save settings')),
    h('div', { id: 'sync-out', 'aria-live': 'polite' }));
  form.addEventListener('submit', (e) => { e.preventDefault(); syncNow(); });
  return form;
}

// ------------------------------------------------------------ files

function stamp(d = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}_${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
}

async function exportFile(btn) {
  const out = $('sync-file-out');
  btn.disabled = true;
  const work = progressLine('Exporting…');
  out.replaceChildren(work.box);
  try {
    const r = await api('/api/zavora/sync/export', { mode: 'text' });
    work.done();
    const doc = JSON.parse(r.text);
    const name = `${str(doc.appSlug) || 'zavora-radio'}-export_${stamp()}.json`;
    saveFile(name, r.text, 'application/json');
    outcome(out, 'ok', `Exported to ${name}.`, 'Keep it safe: it holds your stations, settings and business records.');
  } catch (ex) {
    work.done();
    outcome(out, 'error', ex.message);
  } finally {
    btn.disabled = false;
  }
}

// The actions a file asks for: its own `actions` (queued by a phone or
// another computer), or, for an export of this application, one write of
// every section it holds. Throws with a reason a person can act on.
function actionsOf(doc, fileName) {
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) throw new Error(`${fileName} is not an export or action file of Zavora Radio.`);
  if (Array.isArray(doc.actions)) return { actions: doc.actions, what: `${doc.actions.length} queued change(s)` };
  const slug = str(info.data && info.data.appSlug);
  if (doc.appSlug && slug && str(doc.appSlug) !== slug) throw new Error(`${fileName} was exported by another application (${str(doc.appName) || str(doc.appSlug)}).`);
  if (!doc.state || typeof doc.state !== 'object' || Array.isArray(doc.state)) throw new Error(`${fileName} holds no application state to import.`);
  return {
    actions: [{ method: 'POST', path: STATE_PUT, body: { patch: doc.state } }],
    what: `everything exported${doc.exportedAt ? ' on ' + str(doc.exportedAt) : ''}${doc.machineId ? ' from computer ' + str(doc.machineId) : ''}`,
    replaces: true,
  };
}

async function importFile(file) {
  const out = $('sync-file-out');
  out.replaceChildren();
  let plan;
  try {
    plan = actionsOf(JSON.parse(await file.text()), file.name);
  } catch (ex) {
    outcome(out, 'error', ex instanceof SyntaxError ? `${file.name} is not a JSON file.` : ex.message);
    return;
  }
  const sure = await confirmDialog(`Import ${file.name}?`, plan.replaces
    ? `Stations, favorites, settings and the other records are replaced by ${plan.what}. What changed here since then is lost; export first to keep it.`
    : `${plan.what} are applied here, as if they were made on this computer.`, 'Import');
  if (!sure) return;
  const btn = $('sync-import');
  btn.disabled = true;
  const work = progressLine('Importing…');
  out.replaceChildren(work.box);
  try {
    const r = await api('/api/zavora/sync/import', { method: 'POST', body: { actions: plan.actions } });
    work.done();
    const n = Number(r.appliedCount) || 0;
    if (n < plan.actions.length) {
      outcome(out, 'error', `${n} of ${plan.actions.length} change(s) were applied.`, 'The others were refused: your role may not make them, or they no longer apply.');
    } else {
      outcome(out, 'ok', `Imported ${file.name}.`, 'Reload the page to see what it brought.');
      toast(`Imported ${file.name}.`, { kind: 'ok', timeout: 15000, action: { label: 'Reload', run: () => location.reload() } });
    }
  } catch (ex) {
    work.done();
    outcome(out, 'error', ex.message);
  } finally {
    btn.disabled = false;
  }
}

function filesCard() {
  const file = h('input', { type: 'file', id: 'sync-file', accept: '.json,application/json', hidden: true });
  file.addEventListener('change', () => {
    const f = file.files && file.files[0];
    file.value = '';
    if (f) importFile(f);
  });
  return h('section', { class: 'card panel', id: 'sync-files', 'aria-labelledby': 'sync-files-h' },
    h('h3', { id: 'sync-files-h' }, glyph('folder'), 'Export and import'),
    h('p', { class: 'hint', text: 'Without the internet: export this computer\'s stations, settings and records to a file, and import it on another computer (or here, to go back to it).' }),
    h('div', { class: 'row' },
      h('button', { class: 'btn', type: 'button', id: 'sync-export', dataset: { needs: 'export' }, onclick: (e) => exportFile(e.currentTarget) }, glyph('download'), 'Export to a file'),
      h('button', { class: 'btn', type: 'button', id: 'sync-import', dataset: { needs: 'write' }, onclick: () => file.click() }, glyph('upload'), 'Import from a file…'),
      file),
    h('div', { id: 'sync-file-out', 'aria-live': 'polite' }));
}

export async function showSync(panel, { again }) {
  if (again && $('sync-form')) return;
  if (!(await loadInfoInto(panel))) return;
  panel.replaceChildren(h('div', { class: 'biz-grid' }, teamCard(), filesCard(), waitingCard()));
  fillForm();
  markNeeds(panel);
  loadWaiting();
}
