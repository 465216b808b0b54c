// Updates: the version running, a check for a newer one (which the engine
// runs in the background: the page follows its status), the release notes,
// and the restart into a verified update once one is ready.
import { api, engineFetch } from './api.js';
import { markNeeds } from './access.js';
import { $, h } from './dom.js';
import { confirmDialog } from './notices.js';
import { glyph, info, loadInfo, loadInfoInto, pill, progressLine } from './suite-ui.js';
import { str } from './util.js';

const STATUS = {
  up_to_date: ['Up to date', 'ok'],
  checking: ['Checking…', ''],
  downloading: ['Downloading the update…', ''],
  ready_to_restart: ['Ready to install', 'warn'],
  offline: ['Zavora Cloud could not be reached', 'error'],
};
const BUSY = new Set(['checking', 'downloading']);
const POLL_MS = 1000;
const POLL_LIMIT_MS = 90000;
const RESTART_LIMIT_MS = 60000;

const update = () => (info.data && info.data.update) || {};

// Newer than the running version, by the engine's rule: up to three numeric
// parts after an optional "v".
function newer(a, b) {
  const parts = (v) => str(v).replace(/^v/i, '').split('.').slice(0, 3).map((x) => (/^\d+$/.test(x) ? Number(x) : 0));
  const x = parts(a), y = parts(b);
  for (let i = 0; i < 3; i++) if ((x[i] || 0) !== (y[i] || 0)) return (x[i] || 0) > (y[i] || 0);
  return false;
}

function render(checking = false) {
  const box = $('upd-state');
  if (!box) return;
  const u = update();
  const status = str(u.status);
  const ready = u.readyToRestart === true;
  let [text, kind] = STATUS[status] || [status || 'Unknown', ''];
  // A newer version that is not offered for this computer leaves the
  // engine's status at "checking" once the check has ended.
  if (!checking && status === 'checking' && newer(u.latestVersion, u.currentVersion || info.data.version)) {
    [text, kind] = [`Version ${str(u.latestVersion)} is out, not yet offered for this computer`, 'warn'];
  }
  const kv = (k, v) => [h('dt', { text: k }), h('dd', {}, v)];
  box.replaceChildren(h('dl', { class: 'kv' },
    kv('Running', `Version ${str(info.data.version)}`),
    kv('Status', pill(text, kind)),
    // The service asked, by its address as set in Integrations (or ZAVORA_API_BASE).
    info.data.cloudService && info.data.cloudService.address ? kv('Zavora Cloud address', h('span', { text: str(info.data.cloudService.address), style: 'overflow-wrap:anywhere' })) : null,
    // A version remembered from an earlier check is not the newest one when
    // the service could not be asked.
    status === 'offline' ? kv('Newest version', 'unknown')
      : u.latestVersion ? kv('Newest version', str(u.latestVersion)) : null,
    // An installed package is updated by the system's package manager.
    u.selfUpdate === false ? kv('Installing', 'By the system\'s package manager (for example apt upgrade)') : null));
  const notes = str(u.releaseNotes);
  $('upd-notes').replaceChildren(notes
    ? h('div', { class: 'release-notes', tabindex: '0', 'aria-label': 'Release notes' }, notes)
    : h('p', { class: 'hint', text: 'The notes of the newest version show here after a check.' }));
  $('upd-install-box').hidden = !ready || u.selfUpdate === false;
  $('upd-check').classList.toggle('primary', !ready);
  if (ready) $('upd-install-text').textContent = `Version ${str(u.latestVersion)} is downloaded and verified. Zavora Radio restarts to install it; playback stops for a few seconds.`;
}

async function check() {
  const btn = $('upd-check'), out = $('upd-out');
  btn.disabled = true;
  out.replaceChildren();
  const work = progressLine('Asking Zavora Cloud for the newest version…');
  out.append(work.box);
  try {
    // The engine's answer names the service's host; the line keeps naming
    // the service (its address is shown beside the status).
    await api('/api/zavora/check-update', { method: 'POST', body: {} });
    // The check runs in the engine's background: its status is followed
    // until it has left "checking" and "downloading", or for a while.
    const started = Date.now();
    let seenBusy = false;
    for (;;) {
      await new Promise((res) => setTimeout(res, POLL_MS));
      if (!$('upd-state')) { work.done(); return; }
      const status = str(update().status);
      await loadInfo();
      const now = str(update().status);
      seenBusy = seenBusy || BUSY.has(status) || BUSY.has(now);
      render(true);
      if ((!BUSY.has(now) && (seenBusy || Date.now() - started > 3000)) || Date.now() - started > POLL_LIMIT_MS) break;
    }
  } catch (ex) {
    work.done();
    out.replaceChildren(h('p', { class: 'err', role: 'alert', text: ex.message }));
    return;
  } finally {
    btn.disabled = false;
  }
  work.done();
  render();
}

// Waits until the engine answers again after its restart.
async function backAgain() {
  const until = Date.now() + RESTART_LIMIT_MS;
  await new Promise((res) => setTimeout(res, 2000));
  while (Date.now() < until) {
    try {
      const res = await engineFetch('/api/zavora/sync/ping', { cache: 'no-store' });
      if (res.ok) return true;
    } catch { /* still down */ }
    await new Promise((res) => setTimeout(res, 1000));
  }
  return false;
}

async function install() {
  const u = update();
  if (!(await confirmDialog(`Install version ${str(u.latestVersion)} now?`, 'Zavora Radio closes, installs the update and starts again. Whatever plays stops for a few seconds.', 'Install and restart'))) return;
  const btn = $('upd-install'), out = $('upd-out');
  btn.disabled = true;
  const work = progressLine('Restarting into the new version…');
  out.replaceChildren(work.box);
  try {
    await api('/api/zavora/restart-update', { method: 'POST', body: {} });
  } catch (ex) {
    work.done();
    btn.disabled = false;
    out.replaceChildren(h('p', { class: 'err', role: 'alert', text: ex.message }));
    return;
  }
  if (await backAgain()) { location.reload(); return; }
  work.done();
  out.replaceChildren(h('p', { class: 'err', role: 'alert', text: 'Zavora Radio has not started again yet. Start it from the applications menu.' }));
}

export async function showUpdates(panel, { again }) {
  if (again && $('upd-state')) { render(); return; }
  if (!(await loadInfoInto(panel))) return;
  panel.replaceChildren(h('div', { class: 'biz-grid' },
    h('section', { class: 'card panel', 'aria-labelledby': 'upd-h' },
      h('div', { class: 'about-head' }, h('img', { src: '/app-icon.png', alt: '' }),
        h('div', {}, h('h3', { id: 'upd-h', text: str(info.data.appName) || 'Zavora Radio' }),
          h('p', { class: 'hint', text: 'Updates are checked in the background and installed only when you say so.' }))),
      h('div', { id: 'upd-state' }),
      h('div', { class: 'outcome warn', id: 'upd-install-box', hidden: true }, glyph('download'),
        h('div', {}, h('b', { text: 'An update is ready' }), h('p', { id: 'upd-install-text' }),
          h('button', { class: 'btn primary', type: 'button', id: 'upd-install', dataset: { needs: 'write' }, onclick: install }, glyph('refresh'), 'Install and restart'))),
      h('div', { class: 'row' }, h('button', { class: 'btn primary', type: 'button', id: 'upd-check', onclick: check }, glyph('refresh'), 'Check for updates')),
      h('div', { id: 'upd-out', 'aria-live': 'polite' })),
    h('section', { class: 'card panel', 'aria-labelledby': 'upd-notes-h' },
      h('h3', { id: 'upd-notes-h' }, glyph('list'), 'Release notes'),
      h('div', { id: 'upd-notes' }))));
  render();
  markNeeds(panel);
}
