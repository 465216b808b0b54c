// One way for the business screens to say what went wrong: a field's error
// beside that field (marked invalid and read with it), and everything else
// in one banner at the form's end. Importing this module does nothing.
import { h, icon } from './dom.js';

// Shows `text` under the field of `control` (a labelled input from
// suite-ui's field(), or the control itself) and moves the focus there.
export function fieldError(control, text) {
  const input = control.input || control;
  const label = input.closest('label.field') || input.parentElement;
  let note = label.querySelector('.field-err');
  if (!note) {
    note = h('small', { class: 'field-err', id: (input.id || 'fe-' + Math.random().toString(36).slice(2)) + '-err', role: 'alert' });
    label.append(note);
  }
  note.textContent = text;
  input.setAttribute('aria-invalid', 'true');
  input.setAttribute('aria-describedby', note.id);
  input.focus();
}
// Takes away the field errors (and the banner) inside `root`.
export function clearErrors(root) {
  root.querySelectorAll('.field-err').forEach((n) => n.remove());
  root.querySelectorAll('[aria-invalid="true"]').forEach((n) => { n.removeAttribute('aria-invalid'); n.removeAttribute('aria-describedby'); });
  root.querySelectorAll('.form-banner').forEach((n) => n.remove());
}
// The one banner of `box` (an element of the form kept for its outcome):
// `kind` "error", "warn" or "ok"; `detail` a second line.
export function banner(box, kind, text, detail = '') {
  box.replaceChildren(h('div', { class: `outcome ${kind} form-banner`, role: kind === 'error' ? 'alert' : 'status' },
    icon(kind === 'ok' ? 'ok' : 'warn'), h('div', {}, h('b', { text }), detail ? h('small', { text: detail }) : null)));
}
