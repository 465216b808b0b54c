// About: the application, its version and update state, and the address a
// phone on the same network opens, with its QR code drawn here.
import { h } from './dom.js';
import { toast } from './notices.js';
import { qrMatrix, qrPath } from './qr.js';
import { glyph, loadInfo, pill } from './suite-ui.js';
import { S } from './state.js';
import { str } from './util.js';

const SVG = 'http://www.w3.org/2000/svg';
const UPDATE_TEXT = {
  up_to_date: ['Up to date', 'ok'], checking: ['Checking…', ''], downloading: ['Downloading an update…', ''],
  ready_to_restart: ['An update is ready', 'warn'], update_available: ['An update is available', 'warn'], error: ['The last check failed', 'error'],
  offline: ['Zavora Cloud could not be reached', 'error'],
};

export function qrSvg(text) {
  const { d, size } = qrPath(qrMatrix(text));
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', `0 0 ${size} ${size}`);
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', `QR code of ${text}`);
  svg.setAttribute('class', 'qr');
  svg.setAttribute('shape-rendering', 'crispEdges');
  const bg = document.createElementNS(SVG, 'rect');
  bg.setAttribute('width', String(size));
  bg.setAttribute('height', String(size));
  bg.setAttribute('fill', '#fff');
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', d);
  path.setAttribute('fill', '#000');
  svg.append(bg, path);
  return svg;
}

export async function showAbout(panel) {
  let data;
  try {
    data = await loadInfo();
  } catch (ex) {
    panel.replaceChildren(h('p', { class: 'err', role: 'alert', text: ex.message }));
    return;
  }
  const url = str(data.lanPhoneURL);
  const update = data.update || {};
  const [updText, updKind] = UPDATE_TEXT[str(update.status)] || [str(update.status) || 'Unknown', ''];
  const kv = (k, v) => [h('dt', { text: k }), h('dd', {}, v)];
  const copy = h('button', { class: 'btn small', type: 'button', id: 'about-copy', onclick: async () => {
    try { await navigator.clipboard.writeText(url); toast('Address copied.', { kind: 'ok', timeout: 2000 }); } catch { toast('Copying is not allowed here: select the address instead.', { kind: 'error' }); }
  } }, glyph('copy'), 'Copy');
  panel.replaceChildren(h('div', { class: 'biz-grid' },
    h('section', { class: 'card panel', 'aria-labelledby': 'about-app-h' },
      h('div', { class: 'about-head' }, h('img', { src: '/app-icon.png', alt: '' }),
        h('div', {}, h('h3', { id: 'about-app-h', text: str(data.appName) }), h('p', { class: 'hint', text: `Version ${str(data.version)}` }))),
      h('dl', { class: 'kv' },
        kv('Updates', [pill(updText, updKind), update.status !== 'offline' && update.latestVersion && update.latestVersion !== update.currentVersion ? ` Version ${str(update.latestVersion)}` : '',
          update.selfUpdate === false ? h('span', { class: 'hint', text: ' The system\'s package manager updates this copy.' }) : null]),
        update.releaseNotes ? kv('Release notes', str(update.releaseNotes)) : null,
        kv('Computer ID', h('code', { text: str(data.machineId) })),
        data.productPageURL ? kv('Product page', h('code', { text: str(data.productPageURL) })) : null)),
    h('section', { class: 'card panel phone-card', 'aria-labelledby': 'about-phone-h' },
      h('h3', { id: 'about-phone-h' }, glyph('mobile'), 'Open on a phone'),
      ...(url ? [
        h('p', { class: 'hint', text: 'On a phone connected to the same network, scan the code or type the address.' }),
        h('div', { class: 'qr-box' }, qrSvg(url)),
        h('div', { class: 'row addr' }, h('code', { id: 'about-url', text: url }), copy)] : phoneAccessOff()))));
}

// The engine serves this computer only: no address to show or copy, but what
// switches phone access on. The setting takes effect when the engine starts
// again, so with it already on only the restart (or the ZAVORA_LISTEN
// variable the engine was started with) is left.
function phoneAccessOff() {
  const settingOn = S.settings.lanAccess !== false;
  return [
    h('div', { class: 'outcome warn', id: 'about-phone-off' }, glyph('lock'),
      h('div', {}, h('b', { text: 'Phone access is off' }),
        h('p', { text: settingOn
          ? 'Zavora Radio serves this computer only. “Open on a phone” is on in Settings: it takes effect the next time Zavora Radio starts (unless it is started with ZAVORA_LISTEN=loopback).'
          : 'Zavora Radio serves this computer only. To open it on a phone, switch on “Open on a phone” in Settings, Network, and start Zavora Radio again.' }))),
    settingOn ? null : h('div', { class: 'row' }, h('a', { class: 'btn', href: '#settings', id: 'about-phone-settings' }, glyph('cog'), 'Open Settings')),
  ];
}
