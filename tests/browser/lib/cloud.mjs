// The real zavora-cloud of this build, copied with its pages into a
// temporary folder and started on a free loopback port.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

export async function startCloud(APP_DIR) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zavora-cloud-browser-'));
  const app = path.join(root, 'app');
  fs.mkdirSync(app);
  fs.copyFileSync(path.join(APP_DIR, 'zavora-cloud'), path.join(app, 'zavora-cloud'));
  fs.chmodSync(path.join(app, 'zavora-cloud'), 0o755);
  fs.cpSync(path.join(APP_DIR, 'cloud-ui'), path.join(app, 'cloud-ui'), { recursive: true });
  const data = path.join(root, 'data');
  const port = await freePort();
  const child = spawn(path.join(app, 'zavora-cloud'), ['serve', '--data', data, '--listen', `127.0.0.1:${port}`],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`zavora-cloud did not start:\n${output}`)), 15000);
    const onData = (chunk) => { output += chunk; if (output.includes('[ZavoraCloud] listening at')) { clearTimeout(timer); resolve(); } };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
  });
  return {
    url: `http://127.0.0.1:${port}`,
    token() {
      const printed = execFileSync(path.join(app, 'zavora-cloud'), ['admin-token', '--data', data], { encoding: 'utf8' }).trim();
      return printed.slice(printed.lastIndexOf('\n') + 1);
    },
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.on('exit', resolve));
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// A JSON POST: the status and the parsed answer.
export async function post(url, body) {
  const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return { status: r.status, body: await r.json() };
}
