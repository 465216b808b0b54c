// The operator console: signs in with a token (the service answers with an
// HttpOnly session cookie) and shows the service's lists.
import { call, el, statusLine } from './page.js';

export function formatBytes(n) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = Number(n) || 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit += 1; }
  return `${unit ? value.toFixed(1) : value} ${units[unit]}`;
}

function table(doc, caption, headers, rows) {
  if (!rows.length) return el(doc, 'p', { class: 'hint', text: `No ${caption.toLowerCase()} yet.` });
  // On a narrow screen the table scrolls inside its own frame, not the page.
  return el(doc, 'div', { class: 'table-frame', tabindex: '0', role: 'region', 'aria-label': caption }, [
    el(doc, 'table', {}, [
      el(doc, 'caption', { class: 'visually-hidden', text: caption }),
      el(doc, 'thead', {}, [el(doc, 'tr', {}, headers.map((h) => el(doc, 'th', { scope: 'col', text: h })))]),
      el(doc, 'tbody', {}, rows.map((cells) => el(doc, 'tr', {}, cells.map((c) => el(doc, 'td', {}, [c]))))),
    ]),
  ]);
}

export function startAdmin(doc) {
  const $ = (id) => doc.getElementById(id);
  let tab = 'vaults';
  const say = statusLine(doc);

  const views = {
    async vaults() {
      const { vaults } = await call('/api/admin/vaults');
      return table(doc, 'Vaults', ['Vault', 'App', 'Archives', 'Stored', 'Last upload'],
        vaults.map((v) => [v.name, v.app, String(v.archives), formatBytes(v.bytes), v.last_upload || '—']));
    },
    async rooms() {
      const { rooms } = await call('/api/admin/rooms');
      return table(doc, 'Rooms', ['Room', 'Members', 'Last push', 'Queued'],
        rooms.map((r) => [r.code, r.members.map((m) => m.machine_id).join(', ') || '—', r.last_push || '—', String(r.queued)]));
    },
    async releases() {
      const { releases } = await call('/api/admin/releases');
      return table(doc, 'Releases', ['Channel', 'Version', 'Published', 'Size', 'Notes'],
        releases.map((r) => [r.channel, r.version, r.published_at, formatBytes(r.size), r.notes]));
    },
    async tickets() {
      const q = encodeURIComponent($('q').value.trim());
      const { tickets } = await call(`/api/admin/tickets?q=${q}`);
      return table(doc, 'Tickets', ['Reference', 'Kind', 'From', 'Message', 'State'],
        tickets.map((t) => [
          t.ticket_ref,
          t.kind === 'error' ? 'Error report' : 'Ticket',
          [t.name, t.email, t.phone, t.machine_id].filter(Boolean).join(' · '),
          t.kind === 'error' ? `${t.error_message || ''} (${t.section || ''})` : `${t.subject || ''}: ${t.message || ''}`,
          t.handled ? el(doc, 'span', { class: 'ok', text: 'Handled' }) : el(doc, 'button', {
            type: 'button', class: 'quiet', 'aria-label': `Mark handled: ${t.ticket_ref}`, text: 'Mark handled',
            on: async () => {
              try {
                await call(`/api/admin/tickets/${encodeURIComponent(t.ticket_ref)}/handled`, { method: 'POST', body: { handled: true } });
                say(`${t.ticket_ref} marked handled.`);
                show(tab);
              } catch (e) { say(e.message, 'err'); }
            },
          }),
        ]));
    },
  };

  async function show(name) {
    tab = name;
    for (const t of Object.keys(views)) $(`tab-${t}`).setAttribute('aria-selected', String(t === name));
    $('panel').setAttribute('aria-labelledby', `tab-${name}`);
    $('search').hidden = name !== 'tickets';
    try {
      $('panel').replaceChildren(await views[name]());
    } catch (e) {
      if (e.status === 401) { signedOut(); return; }
      say(e.message, 'err');
    }
  }
  function signedIn() { $('signin').hidden = true; $('console').hidden = false; show(tab); }
  function signedOut() { $('signin').hidden = false; $('console').hidden = true; }

  $('signin').addEventListener('submit', async (e) => {
    e.preventDefault();
    $('signin-error').textContent = '';
    try {
      await call('/api/admin/session', { method: 'POST', body: { token: $('token').value.trim() } });
      $('token').value = '';
      signedIn();
    } catch (ex) { $('signin-error').textContent = ex.message; }
  });
  $('signout').addEventListener('click', async () => {
    try { await call('/api/admin/logout', { method: 'POST', body: {} }); } finally { signedOut(); }
  });
  for (const name of Object.keys(views)) $(`tab-${name}`).addEventListener('click', () => show(name));
  $('search').addEventListener('submit', (e) => { e.preventDefault(); show('tickets'); });

  call('/api/admin/vaults').then(signedIn, () => signedOut());
}
