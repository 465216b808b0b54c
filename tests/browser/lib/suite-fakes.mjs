// Fakes for the hardware, team sync, update and support screens: CUPS's lp and
// lpstat as scripts first on the engine's PATH, and the maker's web service
// on 127.0.0.1 (the engine finds it through ZAVORA_API_BASE), with an update
// signed under a key made here (ZAVORA_UPDATE_KEY_FILE).
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const LISTING = [
  'system default destination: Receipt',
  'printer Receipt is idle.  enabled since Mon 01 Jan 2024',
  'printer Office is idle.  enabled since Mon 01 Jan 2024',
  'printer Paused disabled since Mon 01 Jan 2024 -',
  'device for Receipt: usb://EPSON/TM-T20II?serial=123',
  'device for Office: ipp://printhost/office',
  'Receipt accepting requests since Mon 01 Jan 2024',
  'Office accepting requests since Mon 01 Jan 2024',
  'Paused accepting requests since Mon 01 Jan 2024',
  '',
].join('\n');

// lpstat prints the listing; lp keeps its arguments and a copy of the file it
// was given as job.<n>.args and job.<n>.bytes.
export function fakeCups(root) {
  const dir = path.join(root, 'fake-cups');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'listing'), LISTING);
  const write = (name, text) => { fs.writeFileSync(path.join(dir, name), text); fs.chmodSync(path.join(dir, name), 0o755); };
  write('lpstat', `#!/bin/sh\n/bin/cat '${dir}/listing'\n`);
  write('lp', `#!/bin/sh\nn=$(date +%s%N)\nfor a in "$@"; do printf '%s\\n' "$a"; done > '${dir}/job.'$n.args\n`
    + `for last in "$@"; do :; done\n/bin/cp "$last" '${dir}/job.'$n.bytes\necho "request id is Receipt-1 (1 file(s))"\n`);
  return {
    dir,
    jobs() {
      return fs.readdirSync(dir).filter((f) => f.endsWith('.args')).sort().map((f) => ({
        args: fs.readFileSync(path.join(dir, f), 'utf8').split('\n').filter(Boolean),
        bytes: fs.readFileSync(path.join(dir, f.replace(/\.args$/, '.bytes'))),
      }));
    },
  };
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
  });
}

// The maker's service. `vendor.offer(version, notes)` makes the manifest
// offer a signed executable of that version; `vendor.ticketsAccepted`
// switches the help desk on and off; `vendor.queued` holds the actions the
// next team sync brings in. Every request is kept in `vendor.seen`.
export async function fakeVendor(root, slug = 'zavora-radio') {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const keyFile = path.join(root, 'update-key.pem');
  fs.writeFileSync(keyFile, publicKey.export({ type: 'spki', format: 'pem' }));
  const vendor = { keyFile, seen: [], ticketsAccepted: true, queued: [], manifest: { latest_version: '1.2.0', release_notes: '' } };
  let binary = Buffer.alloc(0);
  const server = http.createServer(async (req, res) => {
    const body = await readBody(req);
    const url = new URL(req.url, 'http://127.0.0.1');
    vendor.seen.push({ method: req.method, path: url.pathname, body });
    const json = (status, value) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(value)); };
    if (url.pathname === `/api/suite/${slug}/update-manifest`) return json(200, vendor.manifest);
    if (url.pathname === '/engine.bin') { res.writeHead(200, { 'Content-Type': 'application/octet-stream' }); return res.end(binary); }
    if (url.pathname === `/api/suite/${slug}/cloud-sync/push`) {
      const queued = vendor.queued;
      vendor.queued = [];
      return json(200, { ok: true, queued_actions: queued });
    }
    if (url.pathname === '/api/suite/support-ticket') {
      if (!vendor.ticketsAccepted) return json(503, { ok: false });
      return json(200, { ok: true, ticket_ref: `TCK-${2040 + vendor.seen.filter((s) => s.path === url.pathname).length}` });
    }
    return json(404, { ok: false });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  vendor.base = `http://127.0.0.1:${server.address().port}`;
  vendor.offer = (version, notes) => {
    binary = crypto.randomBytes(4096);
    const sha = crypto.createHash('sha256').update(binary).digest('hex');
    const message = `ZVRUPDATE|${slug}|linux-x64|${version}|${sha}`;
    vendor.manifest = {
      latest_version: version, release_notes: notes, binary_update_url: vendor.base + '/engine.bin',
      binary_sha256: sha, binary_sig: crypto.sign('sha256', Buffer.from(message), privateKey).toString('hex'),
    };
  };
  vendor.close = () => new Promise((resolve) => server.close(resolve));
  return vendor;
}
