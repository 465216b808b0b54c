// The real engine, copied from the build's app folder into a temporary folder
// and started headless on a free port, as a listener would run it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const HEADLESS_LINE = /\[ZavoraCode\] Local engine listening at (http:\/\/127\.0\.0\.1:(\d+)\/)/;

// A port nothing listens on now (for a program about to bind it).
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// A temporary app folder with a copy of the build's `program` and its pages
// folder `pages`, as a test runs a program: { root, app }.
export function copyProgram(appDir, program, pages) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `${program}-browser-`));
  const app = path.join(root, 'app');
  fs.mkdirSync(app);
  fs.copyFileSync(path.join(appDir, program), path.join(app, program));
  fs.chmodSync(path.join(app, program), 0o755);
  fs.cpSync(path.join(appDir, pages), path.join(app, pages), { recursive: true });
  return { root, app };
}

// `env`: variables added to the engine's environment (fake tools first on
// PATH, the addresses of fake providers and of the maker's service).
export async function startEngine(appDir, { home, env = {} } = {}) {
  if (!fs.existsSync(path.join(appDir, 'zavora-radio'))) throw new Error(`no zavora-radio in ${appDir}: build it first`);
  const { root, app } = copyProgram(appDir, 'zavora-radio', 'ui');
  const port = await freePort();
  const child = spawn(path.join(app, 'zavora-radio'), ['--headless'], {
    cwd: app,
    env: { ...process.env, ...env, ZAVORA_PORT: String(port), HOME: home || root, USERPROFILE: home || root },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the engine printed no address in 30 s:\n' + output)), 30000);
    const onData = (chunk) => {
      output += chunk;
      const m = HEADLESS_LINE.exec(output);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the engine ended (${code}):\n${output}`)); });
  });
  child.removeAllListeners('exit');
  return {
    url,
    root,
    appDir: app,
    mediaDir: path.join(app, 'data', 'media'),
    output: () => output,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => {
          const t = setTimeout(() => { child.kill('SIGKILL'); resolve(); }, 15000);
          child.on('exit', () => { clearTimeout(t); resolve(); });
        });
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
