// Backups: status, a run now with its progress and outcome, the archives on
// disk (download, restore), restore from a chosen or uploaded file, the
// schedule and retention, the backup password, and the remote cloud copy.
import { api } from './api.js';
import { markNeeds } from './access.js';
import { $, h } from './dom.js';
import { confirmDialog, toast } from './notices.js';
import {
  banner, base64ToBytes, checkbox, clearErrors, dialog, field, fieldError, fileToBase64, glyph, loadInfo, pill, progressLine,
  saveFile,
} from './suite-ui.js';
import { asArray, fmtBytes, str } from './util.js';

const B = { status: null, cloud: null };
const INTERVALS = [['hourly', 'Every hour'], ['6hours', 'Every 6 hours'], ['daily', 'Every day'], ['weekly', 'Every week']];
const STATUS_KIND = { ok: 'ok', warning: 'warn', error: 'error' };
const STATUS_TEXT = { ok: 'Saved', warning: 'Saved with a warning', error: 'Failed', never: 'Never run' };
const DEVICE_LABEL = 'On This Device';

const cfg = () => (B.status && B.status.config) || {};

async function loadStatus() {
  B.status = await api('/api/zavora/backup/status');
  return B.status;
}

// ------------------------------------------------------------ status

function renderStatus() {
  const c = cfg();
  const box = $('bk-status');
  if (!box) return;
  const last = str(c.lastBackupStatus) || 'never';
  const kv = (k, v) => [h('dt', { text: k }), h('dd', {}, v)];
  box.replaceChildren(
    h('h3', {}, glyph('archive'), 'Backup status'),
    h('dl', { class: 'kv' },
      kv('Last backup', [str(c.lastBackupAt) || 'Never', ' ', pill(STATUS_TEXT[last] || last, STATUS_KIND[last] || '')]),
      c.lastBackupMessage ? kv('Outcome', str(c.lastBackupMessage)) : null,
      kv('Next automatic backup', c.enabled ? (str(c.nextBackupAt) || 'Soon') : 'Automatic backups are off'),
      kv('Saved to', h('code', { text: str(c.localFolder) })),
      kv('Second folder', c.networkFolder ? h('code', { text: str(c.networkFolder) }) : 'None'),
      kv('Remote cloud', c.cloudEmail ? `${c.remoteCloudEnabled ? 'Every backup is uploaded' : 'Connected, not uploading'} (${str(c.cloudEmail)})${c.lastCloudBackupAt ? ', last upload ' + str(c.lastCloudBackupAt) : ''}` : 'Not connected'),
      kv('Backup password', c.passphraseConfigured ? 'Set' : h('span', { class: 'warn-text', text: 'Not set: choose one below before the first backup' }))));
}

// ------------------------------------------------------------ run now

function runCard() {
  const pass = field('Backup password', { type: 'password', name: 'passphrase', id: 'bk-run-pass', minlength: '4' },
    { hint: 'At least 4 characters. It becomes the saved backup password.' });
  const upload = checkbox('Also upload to the remote cloud', { id: 'bk-run-cloud' });
  const btn = h('button', { class: 'btn primary', type: 'submit', id: 'bk-run', dataset: { needs: 'canManageSettings' } }, glyph('archive'), 'Back up now');
  const out = h('div', { id: 'bk-run-out', 'aria-live': 'polite' });
  const form = h('form', { class: 'card panel', id: 'bk-run-form', novalidate: true },
    h('h3', {}, glyph('save'), 'Back up now'),
    h('p', { class: 'hint', text: 'Seals your stations, settings and business records into one encrypted file.' }),
    pass, upload, h('div', { class: 'row' }, btn), out);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const passphrase = pass.input.value.trim();
    clearErrors(form);
    if (!cfg().passphraseConfigured && passphrase.length < 4) {
      out.replaceChildren();
      fieldError(pass, 'Enter a backup password of at least 4 characters.');
      return;
    }
    btn.disabled = true;
    const work = progressLine('Backing up…');
    out.replaceChildren(work.box);
    try {
      const r = await api('/api/zavora/backup/run-now', { method: 'POST', body: { passphrase, uploadToCloud: upload.querySelector('input').checked } });
      work.done();
      const kind = STATUS_KIND[r.status] || 'ok';
      out.replaceChildren(h('div', { class: 'outcome ' + kind, role: 'status' }, glyph(kind === 'ok' ? 'ok' : 'warn'),
        h('div', {}, h('b', { text: str(r.message) }),
          h('small', { text: `${r.packedFiles} file${r.packedFiles === 1 ? '' : 's'}, ${fmtBytes(r.sizeBytes)}${r.cloudSaved ? ', uploaded to the remote cloud' : ''}` }))));
      pass.input.value = '';
      await refresh();
      loadInfo().catch(() => {});
    } catch (ex) {
      work.done();
      banner(out, 'error', ex.message);
      await refresh().catch(() => {});
    } finally {
      btn.disabled = false;
    }
  });
  return form;
}
function renderRunCard() {
  const c = cfg();
  const passField = $('bk-run-pass');
  if (passField) passField.closest('.field').hidden = !!c.passphraseConfigured;
  const cloud = $('bk-run-cloud');
  if (cloud) cloud.closest('label').hidden = !c.cloudEmail || !!c.remoteCloudEnabled;
}

// ------------------------------------------------------------ archives

async function download(entry, btn) {
  btn.disabled = true;
  try {
    const source = entry.location === DEVICE_LABEL ? 'local' : 'network';
    const r = await api(`/api/zavora/backup/download?file=${encodeURIComponent(entry.fileName)}&source=${source}`);
    saveFile(r.fileName, base64ToBytes(r.dataBase64));
  } catch (ex) {
    toast(ex.message, { kind: 'error' });
  } finally {
    btn.disabled = false;
  }
}

// What each file of an archive holds, in the person's words.
const HOLDS = {
  'zavora_radio.sqlite3': 'Stations, favorites, presets, settings, alarms and recordings list',
  'zavora_business.json': 'Business profile',
  'zavora_customers.json': 'Customers',
  'zavora_tickets.json': 'Support tickets',
  'zavora_rbac.json': 'Staff and roles',
  'zavora_integrations.json': 'Integrations (SMS, e-mail, payments)',
  'zavora_sms_log.json': 'Message log',
  'zavora_error_reports.json': 'Error reports not yet sent',
  'zavora_sync_inbox.json': 'Team sync changes not yet applied',
};
export function holdsLabel(name) {
  const n = str(name);
  return HOLDS[n.toLowerCase()] || n.replace(/^zavora_/i, '').replace(/\.(json|sqlite3|db)$/i, '').replace(/_/g, ' ');
}

// Asks for the password, shows what the archive holds (and that records it
// does not hold are kept), then restores. What the restore replaces is kept
// first as a "Before restore" backup that "Undo restore" brings back.
// `from` names the archive for the person; `body` is what the route takes
// besides the password; `undo`: this is the way back of the last restore.
export async function restoreDialog(from, body, route = '/api/zavora/backup/restore', { undo = false } = {}) {
  const stored = !!cfg().passphraseConfigured;
  const pass = field('Backup password', { type: 'password', name: 'passphrase', id: 'bk-restore-pass', placeholder: stored ? 'Leave empty to use the saved password' : '' });
  const err = h('div', { id: 'bk-restore-err' });
  const holds = h('div', { id: 'bk-restore-holds', 'aria-live': 'polite' });
  const look = h('button', { class: 'btn small', type: 'button', id: 'bk-restore-look' }, glyph('search'), 'Show what it holds');
  // The cloud's archives are opened only by the restore itself.
  const canLook = route === '/api/zavora/backup/restore';
  let answer = null;
  let contents = null;
  async function showContents() {
    if (!canLook) return;
    err.replaceChildren();
    const work = progressLine('Opening the backup…');
    holds.replaceChildren(work.box);
    try {
      contents = await api('/api/zavora/backup/contents', { method: 'POST', body: { ...body, passphrase: pass.input.value.trim() } });
      const files = asArray(contents.files);
      holds.replaceChildren(
        h('p', { text: files.length ? 'This backup holds, and puts back as it was then:' : 'This backup holds no records to put back.' }),
        h('ul', { class: 'holds' }, files.map((f) => h('li', {}, h('b', { text: holdsLabel(f.name) }), h('small', { text: ` ${fmtBytes(f.sizeBytes)}` })))),
        h('p', { class: 'hint', text: 'Records this backup does not hold are kept as they are now.' }));
    } catch (ex) {
      contents = null;
      holds.replaceChildren();
      banner(err, 'error', ex.message);
    } finally {
      work.done();
    }
  }
  look.addEventListener('click', showContents);
  const shown = dialog({
    id: 'dlg-restore', title: undo ? 'Undo the last restore?' : 'Restore this backup?',
    body: [
      h('div', { class: 'outcome warn' }, glyph('warn'), h('div', {},
        h('b', { text: undo ? 'Your records go back to how they were before the last restore.' : `Records are put back as they were in ${from}.` }),
        h('p', { text: 'What the restore replaces is kept first as a "Before restore" backup, so you can undo it from this screen.' }))),
      holds, pass, canLook ? h('div', { class: 'row' }, look) : null, err,
    ],
    buttons: [{ label: 'Cancel', value: 'cancel' }, { label: undo ? 'Undo restore' : 'Restore', value: 'restore', kind: 'primary danger-fill', icon: 'undo', submit: true, id: 'bk-restore-go' }],
    onSubmit: async () => {
      err.replaceChildren();
      const work = progressLine('Restoring…');
      err.before(work.box);
      try {
        answer = await api(route, { method: 'POST', body: { ...body, passphrase: pass.input.value.trim() } });
        return true;
      } catch (ex) {
        banner(err, 'error', ex.message);
        return false;
      } finally {
        work.done();
      }
    },
  });
  if (stored) showContents();
  const choice = await shown;
  if (choice !== 'restore' || !answer) return;
  const n = Number(answer.restoredFiles) || 0;
  toast(`${n} record file${n === 1 ? '' : 's'} put back from ${from}; records the backup does not hold were kept. Undo restore is on the Backups screen. Reload the page to see them.`, {
    kind: 'ok', timeout: 15000, action: { label: 'Reload', run: () => location.reload() },
  });
  await refresh().catch(() => {});
  loadInfo().catch(() => {});
}
// The newest "Before restore" archive of this application: the way back of
// the last restore.
function undoEntry() {
  return asArray(B.status && B.status.backups).find((e) => e.beforeRestore === true && e.matchesApp !== false) || null;
}
function renderUndo() {
  const box = $('bk-undo');
  if (!box) return;
  const e = undoEntry();
  box.hidden = !e;
  if (!e) { box.replaceChildren(); return; }
  box.replaceChildren(h('div', { class: 'outcome warn' }, glyph('undo'),
    h('div', {}, h('b', { text: 'A restore was made' }),
      h('p', { text: `What it replaced was kept on ${e.modifiedAt || 'this device'}. Undo it to bring those records back.` })),
    h('button', { class: 'btn', type: 'button', id: 'bk-undo-btn', dataset: { needs: 'canManageSettings' },
      onclick: () => restoreDialog('the records kept before the last restore', { filePath: e.fullPath }, undefined, { undo: true }) }, glyph('undo'), 'Undo restore')));
  markNeeds(box);
}

function renderArchives() {
  const box = $('bk-list');
  if (!box) return;
  const list = asArray(B.status && B.status.backups);
  $('bk-count').textContent = list.length ? `${list.length} archive${list.length === 1 ? '' : 's'}` : '';
  if (!list.length) {
    box.replaceChildren(h('div', { class: 'empty' }, glyph('archive'), h('h4', { text: 'No backups yet' }),
      h('p', { text: 'Back up now, or turn on automatic backups below.' })));
    return;
  }
  box.replaceChildren(h('div', { class: 'list' }, list.map((e) => h('div', { class: 'item', dataset: { file: e.fileName } },
    h('span', { class: 'ico' }, glyph('archive')),
    h('div', { class: 'main' }, h('div', { class: 't' }, e.fileName, e.beforeRestore ? [' ', pill('Before restore', 'warn')] : null),
      h('div', { class: 's', text: [e.location, e.modifiedAt, fmtBytes(e.sizeBytes)].filter(Boolean).join(' · ') }),
      e.matchesApp === false ? h('div', { class: 'd', text: 'From another application: it cannot be restored here.' }) : null),
    h('div', { class: 'acts' },
      h('button', { class: 'btn small', type: 'button', dataset: { needs: 'export' }, 'aria-label': `Download ${e.fileName}`, onclick: (ev) => download(e, ev.currentTarget) }, glyph('download'), h('span', { class: 'lbl', text: 'Download' })),
      e.matchesApp === false ? null : h('button', { class: 'btn small', type: 'button', dataset: { needs: 'canManageSettings' }, 'aria-label': `Restore ${e.fileName}`,
        onclick: () => restoreDialog(`the backup of ${e.modifiedAt || e.fileName}`, { filePath: e.fullPath }) }, glyph('undo'), h('span', { class: 'lbl', text: 'Restore' })))))));
  markNeeds(box);
}

function restoreFileCard() {
  const file = h('input', { type: 'file', id: 'bk-file', accept: '.zvrbkp', hidden: true });
  const pick = h('button', { class: 'btn', type: 'button', id: 'bk-file-btn', onclick: () => file.click() }, glyph('upload'), 'Choose a backup file…');
  file.addEventListener('change', async () => {
    const f = file.files && file.files[0];
    file.value = '';
    if (!f) return;
    let data;
    try { data = await fileToBase64(f); } catch (ex) { toast(ex.message, { kind: 'error' }); return; }
    await restoreDialog(`the file ${f.name}`, { dataBase64: data });
  });
  const path = field('Or the full path of an archive on this computer', { id: 'bk-path', name: 'filePath', placeholder: '/media/usb/zavora-radio_20260101_080000.zvrbkp' });
  const go = h('button', { class: 'btn', type: 'submit' }, glyph('undo'), 'Restore from path');
  const form = h('form', { class: 'card panel', id: 'bk-restore-form', dataset: { needs: 'canManageSettings' }, novalidate: true },
    h('h3', {}, glyph('undo'), 'Restore from a file'),
    h('p', { class: 'hint', text: 'A .zvrbkp archive from a USB disk, another computer or a download.' }),
    h('div', { class: 'row' }, pick, file), h('div', { class: 'row', style: 'margin-top:10px' }, path, go));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const p = path.input.value.trim();
    clearErrors(form);
    if (!p) { fieldError(path, 'Type the path of a .zvrbkp archive, or choose a file.'); return; }
    restoreDialog(`the archive ${p.split(/[\\/]/).pop()}`, { filePath: p });
  });
  return form;
}

// ------------------------------------------------------------ settings

async function pickFolder(input) {
  try {
    const r = await api('/api/zavora/backup/pick-folder', { method: 'POST', body: { initialPath: input.value }, mode: 'bare' });
    if (r.ok && r.path) input.value = r.path;
  } catch (ex) {
    toast(ex.message, { kind: 'error' });
  }
}

function settingsCard() {
  const enabled = checkbox('Automatic backups', { id: 'bk-enabled' }, 'Back up on a schedule while Zavora Radio runs.');
  const interval = field('How often', { id: 'bk-interval' }, { tag: 'select', options: INTERVALS });
  const keep = field('Backups to keep in each folder', { id: 'bk-keep', type: 'number', min: '3', max: '365', inputmode: 'numeric' }, { hint: 'From 3 to 365; the oldest are removed.' });
  const local = field('Backup folder', { id: 'bk-local' });
  const network = field('Second folder (a synced drive, USB disk or shared folder)', { id: 'bk-network', placeholder: 'None' });
  const drives = h('div', { class: 'chips', id: 'bk-drives' });
  const notify = checkbox('Desktop notices', { id: 'bk-notify' }, 'Show backups, restores and updates on the desktop.');
  const err = h('div', { id: 'bk-settings-err' });
  const pickBtn = (input) => h('button', { class: 'btn', type: 'button', onclick: () => pickFolder(input) }, glyph('folder'), 'Choose…');
  const form = h('form', { class: 'card panel', id: 'bk-settings', dataset: { needs: 'canManageSettings' }, novalidate: true },
    h('h3', {}, glyph('clock'), 'Schedule and folders'),
    enabled, h('div', { class: 'row' }, interval, keep),
    h('div', { class: 'row' }, local, pickBtn(local.input)),
    h('div', { class: 'row' }, network, pickBtn(network.input)), drives,
    notify, err,
    h('div', { class: 'row' }, h('button', { class: 'btn primary', type: 'submit', id: 'bk-settings-save' }, glyph('check'), 'Save schedule')));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    err.replaceChildren();
    const btn = $('bk-settings-save');
    btn.disabled = true;
    try {
      B.status = await api('/api/zavora/backup/config', { method: 'POST', body: {
        enabled: $('bk-enabled').checked, interval: interval.input.value, keepCount: Number(keep.input.value) || 30,
        localFolder: local.input.value, networkFolder: network.input.value, notificationsEnabled: $('bk-notify').checked,
      } });
      fillSettings();
      renderAll();
      toast('Backup schedule saved.', { kind: 'ok' });
    } catch (ex) {
      banner(err, 'error', ex.message);
    } finally {
      btn.disabled = false;
    }
  });
  return form;
}
function fillSettings() {
  const c = cfg();
  if (!$('bk-enabled')) return;
  $('bk-enabled').checked = !!c.enabled;
  $('bk-interval').value = INTERVALS.some(([v]) => v === c.interval) ? c.interval : 'daily';
  $('bk-keep').value = String(c.keepCount || 30);
  $('bk-local').value = str(c.localFolder);
  $('bk-network').value = str(c.networkFolder);
  $('bk-notify').checked = c.notificationsEnabled !== false;
  const drives = asArray(B.status && B.status.detectedDrives);
  $('bk-drives').replaceChildren(...(drives.length ? [h('span', { class: 'hint', text: 'Found on this computer:' })] : []),
    ...drives.map((d) => h('button', { class: 'btn small', type: 'button', onclick: () => { $('bk-network').value = d.path; } }, glyph('hdd'), str(d.name))));
}

function passwordCard() {
  const p1 = field('New backup password', { type: 'password', id: 'bk-pass1', minlength: '4' });
  const p2 = field('Repeat it', { type: 'password', id: 'bk-pass2' });
  const err = h('div', { id: 'bk-pass-err' });
  const form = h('form', { class: 'card panel', id: 'bk-password', dataset: { needs: 'canManageSettings' }, novalidate: true },
    h('h3', {}, glyph('key'), 'Backup password'),
    h('p', { class: 'hint', id: 'bk-pass-state' }),
    h('div', { class: 'row' }, p1, p2), err,
    h('details', { class: 'where' }, h('summary', { text: 'Where the password is kept' }),
      h('p', { text: 'The settings store the password encrypted. Its key is kept outside the application folder, in your user\'s configuration folder: ~/.config/zavora-suite/backup-password.key (or $XDG_CONFIG_HOME/zavora-suite/), readable only by you.' }),
      h('p', { text: 'Copying the data folder to another computer does not carry the password along. If the key file is lost (another user account, a cleaned home folder), enter the password here again. Archives are not affected: they open with the password, wherever they are.' })),
    h('div', { class: 'row' }, h('button', { class: 'btn primary', type: 'submit', id: 'bk-pass-save' }, glyph('key'), 'Save password')));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    err.replaceChildren();
    clearErrors(form);
    const a = p1.input.value.trim(), b = p2.input.value.trim();
    if (a.length < 4) { fieldError(p1, 'Choose a password of at least 4 characters.'); return; }
    if (a !== b) { fieldError(p2, 'The two passwords differ.'); return; }
    try {
      B.status = await api('/api/zavora/backup/config', { method: 'POST', body: { passphrase: a } });
      p1.input.value = '';
      p2.input.value = '';
      renderAll();
      toast('Backup password saved. Keep it somewhere safe: without it no backup can be opened.', { kind: 'ok', timeout: 8000 });
    } catch (ex) {
      banner(err, 'error', ex.message);
    }
  });
  return form;
}

// ------------------------------------------------------------ remote cloud

function cloudEntries(answer) {
  const arr = ['backups', 'items', 'files', 'data'].map((k) => answer && answer[k]).find(Array.isArray) || [];
  return arr.filter((e) => e && typeof e === 'object').map((e) => ({
    id: str(e.id ?? e.backup_id ?? e.backupId),
    name: str(e.filename ?? e.file_name ?? e.fileName ?? e.name),
    at: str(e.created_at ?? e.createdAt ?? e.uploaded_at ?? e.uploadedAt),
    size: Number(e.size_bytes ?? e.sizeBytes ?? e.size) || 0,
  })).filter((e) => e.id);
}

async function cloudCall(path, body) {
  const r = await api(path, { method: 'POST', body, mode: 'bare' });
  if (r.ok === false) throw new Error(str(r.error) || 'The remote cloud refused that.');
  return r;
}

async function listCloud(btn) {
  const box = $('bk-cloud-list');
  if (btn) btn.disabled = true;
  const work = progressLine('Asking the remote cloud…');
  box.replaceChildren(work.box);
  try {
    B.cloud = await cloudCall('/api/zavora/backup/cloud/status', { cloudEmail: $('bk-cloud-email').value.trim() });
    renderCloud();
  } catch (ex) {
    banner(box, 'error', ex.message);
  } finally {
    work.done();
    if (btn) btn.disabled = false;
  }
}
function renderCloud() {
  const box = $('bk-cloud-list');
  const list = cloudEntries(B.cloud);
  if (!list.length) { box.replaceChildren(h('p', { class: 'hint', text: 'No backups in the remote cloud yet.' })); return; }
  box.replaceChildren(h('div', { class: 'list' }, list.map((e) => h('div', { class: 'item' },
    h('span', { class: 'ico' }, glyph('cloud')),
    h('div', { class: 'main' }, h('div', { class: 't', text: e.name || e.id }), h('div', { class: 's', text: [e.at, e.size ? fmtBytes(e.size) : ''].filter(Boolean).join(' · ') })),
    h('div', { class: 'acts' },
      h('button', { class: 'btn small', type: 'button', dataset: { needs: 'write' }, 'aria-label': `Restore ${e.name || e.id} from the cloud`,
        onclick: () => restoreDialog(`the cloud backup ${e.name || e.id}`, { backupId: e.id, cloudEmail: $('bk-cloud-email').value.trim() }, '/api/zavora/backup/cloud/restore') }, glyph('undo'), h('span', { class: 'lbl', text: 'Restore' })),
      h('button', { class: 'btn small danger', type: 'button', dataset: { needs: 'write' }, 'aria-label': `Delete ${e.name || e.id} from the cloud`,
        onclick: async (ev) => {
          const b = ev.currentTarget;
          if (!(await confirmDialog('Delete this cloud backup?', `${e.name || e.id} is removed from the remote cloud for good. Backups on this computer stay.`, 'Delete'))) return;
          b.disabled = true;
          try {
            await cloudCall('/api/zavora/backup/cloud/delete', { backupId: e.id, cloudEmail: $('bk-cloud-email').value.trim() });
            toast('Cloud backup deleted.', { kind: 'ok' });
            await listCloud();
          } catch (ex) { toast(ex.message, { kind: 'error' }); b.disabled = false; }
        } }, glyph('trash'), h('span', { class: 'lbl', text: 'Delete' })))))));
  markNeeds(box);
}

function cloudCard() {
  const email = field('Cloud e-mail', { id: 'bk-cloud-email', type: 'email', inputmode: 'email', placeholder: 'owner@example.com' },
    { hint: 'Names your vault. Archives are sealed with your backup password before they leave; the password itself never does.' });
  const upload = checkbox('Upload every backup', { id: 'bk-cloud-on' });
  const err = h('div', { id: 'bk-cloud-err' });
  const form = h('form', { class: 'card panel', id: 'bk-cloud', novalidate: true },
    h('h3', {}, glyph('cloud'), 'Remote cloud'),
    h('p', { class: 'hint', text: 'Keep a copy of each backup away from this computer.' }),
    email, upload, err,
    h('div', { class: 'row' },
      h('button', { class: 'btn primary', type: 'submit', id: 'bk-cloud-save', dataset: { needs: 'canManageSettings' } }, glyph('check'), 'Connect'),
      h('button', { class: 'btn', type: 'button', id: 'bk-cloud-show', onclick: (e) => listCloud(e.currentTarget) }, glyph('list'), 'Show cloud backups')),
    h('div', { id: 'bk-cloud-list', class: 'cloud-list', 'aria-live': 'polite' }));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    err.replaceChildren();
    clearErrors(form);
    const mail = email.input.value.trim();
    if (mail && !/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(mail)) { fieldError(email, 'That is not an e-mail address.'); return; }
    try {
      B.status = await api('/api/zavora/backup/config', { method: 'POST', body: { cloudEmail: mail, remoteCloudEnabled: $('bk-cloud-on').checked } });
      renderAll();
      toast(mail ? 'Remote cloud settings saved.' : 'Remote cloud disconnected.', { kind: 'ok' });
    } catch (ex) {
      banner(err, 'error', ex.message);
    }
  });
  return form;
}
function fillCloud() {
  if (!$('bk-cloud-email')) return;
  $('bk-cloud-email').value = str(cfg().cloudEmail);
  $('bk-cloud-on').checked = !!cfg().remoteCloudEnabled;
}

// ------------------------------------------------------------ the tab

function renderAll() {
  renderStatus();
  renderRunCard();
  renderUndo();
  renderArchives();
  const state = $('bk-pass-state');
  if (state) state.textContent = cfg().passphraseConfigured ? 'A backup password is set. Change it here; archives made before keep the password they were made with.' : 'No backup password yet. Every archive is sealed with it; without it no archive can be opened.';
}
async function refresh() {
  await loadStatus();
  renderAll();
}

export async function showBackups(panel, { again }) {
  if (!again) {
    panel.replaceChildren(
      h('div', { id: 'bk-undo', hidden: true }),
      h('div', { class: 'biz-grid' }, h('div', { class: 'card panel', id: 'bk-status' }, h('div', { class: 'skeleton' })), runCard()),
      h('div', { class: 'list-head' }, h('h3', { text: 'Saved backups' }), h('span', { class: 'meta', id: 'bk-count' }), h('span', { class: 'grow' }),
        h('button', { class: 'btn small', type: 'button', id: 'bk-refresh', onclick: () => refresh().catch((ex) => toast(ex.message, { kind: 'error' })) }, glyph('refresh'), 'Refresh')),
      h('div', { id: 'bk-list' }),
      h('div', { class: 'biz-grid', style: 'margin-top:16px' }, restoreFileCard(), settingsCard(), passwordCard(), cloudCard()));
    markNeeds(panel);
  }
  try {
    await loadStatus();
  } catch (ex) {
    $('bk-status').replaceChildren(h('p', { class: 'err', role: 'alert', text: ex.message }));
    return;
  }
  renderAll();
  if (!again) { fillSettings(); fillCloud(); }
}
