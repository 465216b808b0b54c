// The Offline screen: files kept in the engine's media folder, downloads and
// uploads with their progress.
import { api, apiUpload, engineUrl } from './api.js';
import { $, emptyState, h, icon } from './dom.js';
import { busy, confirmDialog, toast, toastError } from './notices.js';
import { markItems } from './item-marks.js';
import { playback, stop, toggleItem } from './player.js';
import { currentView, goTo, registerScreen } from './screens.js';
import { S, removeRecording } from './state.js';
import { asArray, audioExtOf, checkWebAddress, fileBaseName, fmtBytes, fmtTime, plural, str } from './util.js';

const O = { files: [], loaded: false, jobs: [], jobSeq: 0 };


function recordingOf(fileName) { return S.recordings.find((r) => r.fileName === fileName); }
function fileMedia(f) {
  const rec = recordingOf(f.fileName);
  const isRec = /^rec_/i.test(f.fileName);
  return {
    kind: 'file', key: f.fileName, title: rec ? `${rec.station} (recording)` : f.fileName,
    subtitle: rec ? f.fileName : 'Offline file', src: f.localUrl || '/api/media/file/' + encodeURIComponent(f.fileName),
    sameOrigin: true, glyph: isRec ? 'mic' : 'file',
  };
}
// Lists the files again; with `btn` the button shows the work and a failure
// becomes a toast, without it the list shows the failure.
export async function loadOfflineFiles(btn) {
  const run = async () => {
    const [data, scheduled] = await Promise.all([api('/api/media/files'), api('/api/recordings/schedule').catch(() => null)]);
    O.scheduled = asArray(scheduled && scheduled.history);
    O.files = asArray(data.files).filter((f) => f && typeof f.fileName === 'string')
      .sort((a, b) => String(b.modifiedAt).localeCompare(String(a.modifiedAt)) || a.fileName.localeCompare(b.fileName));
    O.total = Number(data.totalBytes) || 0;
    O.loaded = true;
    renderOffline();
  };
  if (btn) return busy(btn, run);
  try { await run(); } catch (e) {
    O.loaded = false;
    $('offline-list').replaceChildren(emptyState('warn', 'Could not list your offline files', e.message,
      h('button', { class: 'btn', type: 'button', text: 'Try again', onclick: (ev) => loadOfflineFiles(ev.currentTarget) })));
  }
  return undefined;
}
function renderOffline() {
  const box = $('offline-list');
  $('offline-meta').textContent = O.loaded ? `${plural(O.files.length, 'file', 'files')} · ${fmtBytes(O.total)}` : '';
  if (!O.loaded) { box.replaceChildren(h('div', { class: 'skeleton' })); return; }
  if (!O.files.length) {
    box.replaceChildren(emptyState('download', 'No offline files yet', 'Download an episode, upload a file or record a station.'));
    return;
  }
  const medias = O.files.map(fileMedia);
  // Scheduled recordings: the outcome beside each file, and the ones that
  // left no file (missed, failed) above the files.
  const outcomes = new Map();
  for (const r of asArray(O.scheduled)) for (const f of asArray(r.files)) outcomes.set(f.fileName, r.outcome);
  const OUTCOME = { recorded: 'Scheduled recording', partial: 'Scheduled recording, partly recorded' };
  const lost = asArray(O.scheduled).filter((r) => r.outcome === 'missed' || r.outcome === 'failed').slice(0, 5);
  box.replaceChildren(lost.length ? h('div', { class: 'list', role: 'list' }, lost.map((r) => h('div', { class: 'item', role: 'listitem' },
    h('span', { class: 'ico' }, icon('warn')),
    h('div', { class: 'main' }, h('div', { class: 't', text: `${r.station} · ${str(r.scheduledAt).slice(0, 16)}` }), h('div', { class: 's', text: str(r.error) })),
    h('span', { class: 'badge warn', text: r.outcome === 'missed' ? 'Missed' : 'Failed' })))) : '');
  box.append(h('div', { class: 'list', role: 'list' }, O.files.map((f, i) => {
    const m = medias[i];
    const rec = m.glyph === 'mic';
    const when = str(f.modifiedAt);
    return h('div', { class: 'item', role: 'listitem', dataset: { media: m.key } },
      h('span', { class: 'ico' + (rec ? ' rec' : '') }, icon(m.glyph)),
      h('div', { class: 'main' },
        h('div', { class: 't' }, rec ? h('span', { class: 'badge rec', text: 'REC', style: 'margin-right:6px' }) : null, m.title),
        h('div', { class: 's', text: [fmtBytes(f.sizeBytes), when, m.subtitle !== 'Offline file' ? m.subtitle : '', OUTCOME[outcomes.get(f.fileName)]].filter(Boolean).join(' · ') })),
      h('div', { class: 'acts' },
        h('a', { class: 'icon-btn', href: engineUrl(m.src), download: f.fileName, 'aria-label': `Save ${f.fileName} to this device`, title: 'Save to this device' }, icon('save')),
        h('button', { class: 'icon-btn', type: 'button', 'aria-label': `Delete ${f.fileName}`, title: 'Delete', onclick: (ev) => deleteFile(f, ev.currentTarget) }, icon('trash')),
        h('button', { class: 'play-btn', type: 'button', 'aria-label': `Play ${m.title}`, onclick: () => toggleItem(m, { items: medias, index: i }) }, icon('play', 'fa-play'))));
  })));
  markItems();
}
async function deleteFile(f, btn) {
  if (!await confirmDialog(`Delete ${f.fileName}?`, 'The file is removed from this computer.', 'Delete')) return;
  await busy(btn, async () => {
    if (playback.media && playback.media.kind === 'file' && playback.media.key === f.fileName) stop();
    await api('/api/media/file/' + encodeURIComponent(f.fileName), { method: 'DELETE' });
    if (recordingOf(f.fileName)) removeRecording(f.fileName);
    toast(`Deleted ${f.fileName}.`, { timeout: 2500 });
    await loadOfflineFiles();
  });
}

// Jobs: downloads and uploads that run longer than a click, each with its progress.
function addJob(label, kind) {
  const job = { id: ++O.jobSeq, label, kind, started: Date.now(), state: 'running', progress: null, message: '' };
  O.jobs.push(job);
  renderJobs();
  return job;
}
function finishJob(job, error) {
  job.state = error ? 'failed' : 'done';
  job.message = error || '';
  renderJobs();
  if (!error) setTimeout(() => { O.jobs = O.jobs.filter((j) => j !== job); renderJobs(); }, 4000);
}
function renderJobs() {
  const box = $('jobs');
  box.replaceChildren(...O.jobs.map((job) => {
    const secs = Math.floor((Date.now() - job.started) / 1000);
    const verb = job.kind === 'upload' ? 'Uploading' : 'Downloading';
    const state = job.state === 'failed' ? 'Failed' : job.state === 'done' ? 'Saved'
      : job.progress !== null ? `${verb} ${Math.round(job.progress * 100)}%` : `${verb}… ${fmtTime(secs)}`;
    const bar = h('div', { class: 'progress' + (job.state === 'running' && job.progress === null ? ' indeterminate' : ''), role: 'progressbar', 'aria-label': job.label },
      h('i', { style: `width:${job.state === 'done' ? 100 : job.progress !== null ? Math.round(job.progress * 100) : 35}%` }));
    if (job.progress !== null) bar.setAttribute('aria-valuenow', String(Math.round(job.progress * 100)));
    return h('div', { class: 'job' + (job.state === 'failed' ? ' failed' : ''), dataset: { job: String(job.id), state: job.state } },
      h('div', { class: 'top' }, h('b', { text: job.label }), h('span', { text: state })),
      job.state === 'failed' ? h('div', { class: 'msg' }, job.message, ' ',
        h('button', { class: 'btn small ghost', type: 'button', text: 'Dismiss', onclick: () => { O.jobs = O.jobs.filter((j) => j !== job); renderJobs(); } })) : bar);
  }));
}

// Has the engine save an audio file from the web; resolves to the engine's
// answer, or null after showing the failure.
export async function downloadAudio({ url, name, ext, label }) {
  const job = addJob(label || name || url, 'download');
  try {
    const body = { url, ext: ext || audioExtOf(url) };
    if (name) body.fileName = name;
    const data = await api('/api/media/download', { method: 'POST', body });
    finishJob(job);
    toast(`Saved ${data.fileName} (${fmtBytes(data.sizeBytes)}) for offline listening.`, { kind: 'ok', action: { label: 'Show', run: () => goTo('offline') } });
    loadOfflineFiles();
    return data;
  } catch (e) {
    finishJob(job, e.message);
    if (currentView() !== 'offline') toastError(e.message);
    return null;
  }
}
function submitDownload(ev) {
  ev.preventDefault();
  const check = checkWebAddress($('download-url').value);
  $('download-err').textContent = check.error || '';
  $('download-url').setAttribute('aria-invalid', String(!!check.error));
  if (check.error) { $('download-url').focus(); return; }
  const name = $('download-name').value.trim() || fileBaseName(check.url) || '';
  downloadAudio({ url: check.url, name, label: name || check.url });
  $('download-url').value = '';
  $('download-name').value = '';
}
const UPLOAD_MAX = 256 * 1024 * 1024;
function readAsBase64(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => { const s = String(r.result); resolve(s.slice(s.indexOf(',') + 1)); };
    r.onerror = () => reject(new Error('This file could not be read.'));
    r.readAsDataURL(file);
  });
}
async function uploadFile(file) {
  if (!file) return;
  if (file.size > UPLOAD_MAX) { toastError(`${file.name} is larger than ${fmtBytes(UPLOAD_MAX)} and cannot be uploaded.`); return; }
  const job = addJob(file.name, 'upload');
  try {
    const dataBase64 = await readAsBase64(file);
    const data = await apiUpload('/api/media/upload', { fileName: file.name, dataBase64 }, (fraction) => { job.progress = fraction; renderJobs(); });
    job.progress = 1;
    finishJob(job);
    toast(`Uploaded ${data.fileName} (${fmtBytes(data.sizeBytes)}).`, { kind: 'ok' });
    loadOfflineFiles();
  } catch (e) {
    finishJob(job, e.message);
  }
}

export function wireOffline() {
  // A job without a known size shows its progress moving every second.
  setInterval(() => { if (O.jobs.some((j) => j.state === 'running' && j.progress === null)) renderJobs(); }, 1000);
  registerScreen('offline', {
    onShow() { if (!O.loaded) loadOfflineFiles(); },
  });
  $('download-form').addEventListener('submit', submitDownload);
  $('upload-btn').addEventListener('click', () => $('upload-file').click());
  $('upload-file').addEventListener('change', (e) => { const f = e.target.files[0]; e.target.value = ''; uploadFile(f); });
  $('offline-refresh').addEventListener('click', (e) => loadOfflineFiles(e.currentTarget));
}
