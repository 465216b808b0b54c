// Toasts, busy buttons and the confirmation dialog.
import { $, ICONS, h, icon } from './dom.js';

export function toast(message, { kind = 'info', action = null, timeout } = {}) {
  const box = $('toasts');
  const t = h('div', { class: 'toast ' + kind, role: kind === 'error' ? 'alert' : 'status' },
    icon(kind === 'error' ? 'warn' : kind === 'ok' ? 'ok' : 'info'),
    h('div', { class: 'msg', text: message }));
  if (action) t.append(h('button', { class: 'act', type: 'button', text: action.label, onclick: () => { action.run(); t.remove(); } }));
  t.append(h('button', { type: 'button', 'aria-label': 'Dismiss', onclick: () => t.remove() }, icon('close')));
  box.append(t);
  while (box.children.length > 4) box.firstElementChild.remove();
  setTimeout(() => t.remove(), timeout ?? (kind === 'error' ? 9000 : 4500));
  return t;
}
export const toastError = (message) => toast(message, { kind: 'error' });

// Runs an action behind a button: the button shows a spinner and stays
// disabled while it runs; a failure becomes a plain message.
export async function busy(btn, fn) {
  if (btn && btn.getAttribute('aria-busy') === 'true') return undefined;
  const ic = btn && btn.querySelector('.fa');
  const old = ic ? ic.textContent : '';
  if (btn) { btn.setAttribute('aria-busy', 'true'); btn.disabled = true; }
  if (ic) { ic.textContent = ICONS.spinner; ic.classList.add('spin'); }
  try {
    return await fn();
  } catch (e) {
    if (e && e.name !== 'AbortError') toastError(e.message || String(e));
    return undefined;
  } finally {
    if (btn) { btn.removeAttribute('aria-busy'); btn.disabled = false; }
    if (ic) { ic.textContent = old; ic.classList.remove('spin'); }
  }
}

// Resolves true when the listener chose the OK button.
export function confirmDialog(title, text, okLabel = 'OK') {
  const dlg = $('dlg-confirm');
  $('dlg-confirm-title').textContent = title;
  $('dlg-confirm-text').textContent = text;
  $('dlg-confirm-ok').textContent = okLabel;
  dlg.returnValue = '';
  dlg.showModal();
  return new Promise((resolve) => dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok'), { once: true }));
}
