// The real zavora-cloud of this build, copied with its pages into a
// temporary folder and started on a free loopback port.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { copyProgram, freePort } from './engine.mjs';

export async function startCloud(appDir) {
  const { root, app } = copyProgram(appDir, 'zavora-cloud', 'cloud-ui');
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

// Opens the room `code` on the phone page shown in `page` with `passkey`.
// The caller waits for what should follow (the room, or the refusal).
export async function openRoom(page, cloudUrl, code, passkey) {
  await page.goto(`${cloudUrl}/rooms`);
  await page.getByLabel('Team Sync Code').fill(code);
  await page.getByLabel('Team Sync Password').fill(passkey);
  await page.getByRole('button', { name: 'Open room' }).click();
}
