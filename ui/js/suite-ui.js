// Small building blocks of the business screens: icons, fields, dialogs,
// files, and the engine's information answer that several screens read.
import { api } from './api.js';
import { h, icon } from './dom.js';
import { str } from './util.js';

// The business screens name their icons `glyph`: dom.js's icon, one table for all.
export { icon as glyph };

let fieldSeq = 0;
// A labelled input; `attrs` go to the control. Returns the <label>; the
// control is label.input.
export function field(label, attrs = {}, { hint = '', tag = 'input', options = null } = {}) {
  const id = attrs.id || 'sf-' + (++fieldSeq);
  const control = tag === 'select'
    ? h('select', { class: 'input', ...attrs, id }, (options || []).map(([v, t]) => h('option', { value: v, text: t })))
    : h(tag, { class: 'input', autocomplete: 'off', ...attrs, id });
  const lbl = h('label', { class: 'field', for: id }, h('span', { text: label }), control,
    hint ? h('small', { class: 'field-hint', text: hint }) : null);
  lbl.input = control;
  return lbl;
}
export function checkbox(label, attrs = {}, hint = '') {
  const box = h('input', { type: 'checkbox', role: 'switch', ...attrs });
  return h('label', { class: 'switch setting-switch' },
    h('span', { class: 'lbl' }, h('b', { text: label }), hint ? h('small', { text: hint }) : null), box);
}

// A modal dialog built on the fly; `body` is an array of nodes. Resolves
// with the value of the button that closed it ('' for Escape).
export function dialog({ id, title, body, buttons, wide = false, onSubmit = null }) {
  const old = document.getElementById(id);
  if (old) old.remove();
  const titleId = id + '-title';
  const form = h('form', { method: 'dialog', novalidate: true },
    h('div', { class: 'dlg-head' }, h('h2', { id: titleId, text: title }),
      h('button', { class: 'icon-btn', type: 'button', 'aria-label': 'Close', value: '', onclick: () => dlg.close('') }, icon('close'))),
    h('div', { class: 'dlg-body' }, body),
    h('div', { class: 'dlg-foot' }, buttons.map((b) => h('button', {
      class: 'btn' + (b.kind ? ' ' + b.kind : ''), value: b.value, type: b.submit ? 'submit' : 'button', id: b.id,
      onclick: b.submit ? null : () => dlg.close(b.value),
    }, b.icon ? icon(b.icon) : null, b.label))));
  const dlg = h('dialog', { id, class: wide ? 'wide' : '', 'aria-labelledby': titleId }, form);
  document.body.append(dlg);
  return new Promise((resolve) => {
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const submitter = e.submitter;
      if (onSubmit) {
        if (submitter) submitter.disabled = true;
        try {
          if (!(await onSubmit(form))) return;
        } finally {
          if (submitter) submitter.disabled = false;
        }
      }
      dlg.close(submitter ? submitter.value : 'ok');
    });
    dlg.addEventListener('close', () => { resolve(dlg.returnValue); dlg.remove(); }, { once: true });
    dlg.showModal();
    const first = dlg.querySelector('.dlg-body input:not([type=hidden]), .dlg-body select, .dlg-body textarea');
    if (first) first.focus();
  });
}

// Hands bytes to the browser as a downloaded file.
export function saveFile(name, bytes, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = h('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 30000);
}
export function base64ToBytes(text) {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
export function fileToBase64(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result).replace(/^data:[^,]*,/, ''));
    r.onerror = () => reject(new Error('That file could not be read.'));
    r.readAsDataURL(file);
  });
}

// The engine's information answer (version, address, integrations,
// notifications), read again by whoever needs it fresh.
export const info = { data: null };
const infoListeners = new Set();
export function onInfo(fn) { infoListeners.add(fn); }
export async function loadInfo() {
  info.data = await api('/api/zavora/info');
  for (const fn of infoListeners) fn(info.data);
  return info.data;
}

// A tab's first paint: a skeleton while the information answer (and what
// else the tab loads with it) comes in, the engine's sentence when any of it
// fails. False when the tab cannot be drawn.
export async function loadInfoInto(panel, ...alsoLoad) {
  panel.replaceChildren(h('div', { class: 'skeleton' }));
  try {
    await Promise.all([loadInfo(), ...alsoLoad.map((load) => load())]);
    return true;
  } catch (ex) {
    panel.replaceChildren(h('p', { class: 'err', role: 'alert', text: ex.message }));
    return false;
  }
}

// A status pill: kind ok, warn, error or plain.
export function pill(text, kind = '') { return h('span', { class: 'pill' + (kind ? ' ' + kind : ''), text: str(text) }); }

// A block of work in progress: a bar and a line counting the seconds.
export function progressLine(label) {
  const started = Date.now();
  const line = h('span', { text: label });
  const box = h('div', { class: 'work', role: 'status' }, h('div', { class: 'progress indeterminate' }, h('i')), line);
  const timer = setInterval(() => { line.textContent = `${label} ${Math.round((Date.now() - started) / 1000)} s`; }, 1000);
  return { box, done() { clearInterval(timer); box.remove(); } };
}

// A field's own error, under the field it is about (a `field()` label, or a
// control inside a label): the
// control is marked invalid and described by it, and typing there clears it.
// `text` '' clears. Errors that are about no one field go to the form's banner.
export function fieldError(lbl, text) {
  // A bare control (not built by field()) is found its label.
  if (!lbl.input) { const control = lbl; lbl = control.closest('label.field') || control.parentElement; lbl.input = control; }
  const control = lbl.input;
  let note = lbl.querySelector('.field-err');
  if (!text) {
    if (note) note.remove();
    control.removeAttribute('aria-invalid');
    control.setAttribute('aria-describedby', str(control.getAttribute('aria-describedby')).split(' ').filter((x) => x && x !== control.id + '-err').join(' '));
    if (!control.getAttribute('aria-describedby')) control.removeAttribute('aria-describedby');
    return;
  }
  if (!note) {
    note = h('small', { class: 'err field-err', id: control.id + '-err', role: 'alert' });
    lbl.append(note);
    control.addEventListener('input', () => fieldError(lbl, ''), { once: true });
  }
  note.textContent = text;
  control.setAttribute('aria-invalid', 'true');
  const described = str(control.getAttribute('aria-describedby')).split(' ').filter(Boolean);
  if (!described.includes(note.id)) control.setAttribute('aria-describedby', [...described, note.id].join(' '));
  control.focus();
}
// Takes away the field errors and the banner inside `root`.
export function clearErrors(root) {
  root.querySelectorAll('.field-err').forEach((note) => {
    const control = note.id && root.querySelector(`#${CSS.escape(note.id.replace(/-err$/, ''))}`);
    note.remove();
    if (!control) return;
    control.removeAttribute('aria-invalid');
    const described = str(control.getAttribute('aria-describedby')).split(' ').filter((x) => x && x !== note.id);
    if (described.length) control.setAttribute('aria-describedby', described.join(' ')); else control.removeAttribute('aria-describedby');
  });
  root.querySelectorAll('.form-banner').forEach((n) => n.remove());
}
// The one banner of a form, for what is about no one field: `box` is the
// form's element kept for it; `kind` "error", "warn" or "ok"; `detail` a
// second line.
export function banner(box, kind, text, detail = '') {
  box.replaceChildren(h('div', { class: `outcome ${kind} form-banner`, role: kind === 'error' ? 'alert' : 'status' },
    icon(kind === 'ok' ? 'ok' : 'warn'), h('div', {}, h('b', { text }), detail ? h('small', { text: detail }) : null)));
}
