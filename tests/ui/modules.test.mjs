// The page's modules as a whole: each imports under Node (importing does no
// work, so nothing reaches for `document` or starts a timer), and no module
// imports one that imports it back.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const UI_JS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui/js');
// Entry scripts that index.html loads to run: they are the page's start.
const ENTRIES = new Set(['main.js', 'early-theme.js']);
const modules = readdirSync(UI_JS).filter((f) => f.endsWith('.js')).sort();

// The modules a module imports (static imports and re-exports of ./x.js).
function importsOf(file) {
  const text = readFileSync(path.join(UI_JS, file), 'utf8');
  const found = new Set();
  for (const m of text.matchAll(/^\s*(?:import|export)\s[^;]*?from\s+'\.\/([\w.-]+\.js)'/gms)) found.add(m[1]);
  for (const m of text.matchAll(/^\s*import\s+'\.\/([\w.-]+\.js)'/gm)) found.add(m[1]);
  return [...found];
}

test('every module but the entry scripts imports under Node without a page, and starts no timer', async () => {
  const failed = [];
  const timers = [];
  const real = { setTimeout, setInterval };
  globalThis.setTimeout = (...args) => { timers.push('setTimeout'); return 0; };
  globalThis.setInterval = (...args) => { timers.push('setInterval'); return 0; };
  try {
    for (const file of modules.filter((f) => !ENTRIES.has(f))) {
      const before = timers.length;
      try {
        await import(pathToFileURL(path.join(UI_JS, file)).href);
      } catch (e) {
        failed.push(`${file}: ${e.message}`);
      }
      if (timers.length > before) failed.push(`${file} (or what it imports) started a timer`);
    }
  } finally {
    Object.assign(globalThis, real);
  }
  assert.deepEqual(failed, []);
});

test('no module imports one that imports it back', () => {
  const graph = new Map(modules.map((f) => [f, importsOf(f)]));
  for (const [file, deps] of graph) {
    for (const dep of deps) assert.ok(graph.has(dep), `${file} imports ${dep}, which is not in ui/js`);
  }
  // Depth-first search; a module met again while on the path closes a circle.
  const circles = [];
  const done = new Set();
  const walk = (file, trail) => {
    const at = trail.indexOf(file);
    if (at >= 0) { circles.push([...trail.slice(at), file].join(' -> ')); return; }
    if (done.has(file)) return;
    for (const dep of graph.get(file)) walk(dep, [...trail, file]);
    done.add(file);
  };
  for (const file of modules) walk(file, []);
  assert.deepEqual(circles, []);
});

test('the import reader sees both forms of import and re-exports', () => {
  // suite-ui.js re-exports dom.js's icon; main.js imports across lines.
  assert.ok(importsOf('main.js').includes('player.js'));
  assert.ok(importsOf('backups.js').includes('suite-ui.js'));
});

test('index.html asks at once for every module the page loads, and for no other', () => {
  const reached = new Set();
  const reach = (file) => {
    if (reached.has(file)) return;
    reached.add(file);
    for (const dep of importsOf(file)) reach(dep);
  };
  reach('main.js');
  const html = readFileSync(path.join(UI_JS, '..', 'index.html'), 'utf8');
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="\/js\/([\w.-]+\.js)">/g)].map((m) => m[1]);
  assert.deepEqual([...preloaded].sort(), [...reached].sort());
});

test('a module loaded later (import("./x.js").then((m) => m.name)) is in ui/js and exports what is taken from it', async () => {
  const wrong = [];
  let seen = 0;
  for (const file of modules) {
    const text = readFileSync(path.join(UI_JS, file), 'utf8');
    for (const m of text.matchAll(/import\('\.\/([\w.-]+\.js)'\)(?:\.then\(\((\w+)\) => \2\.(\w+)\))?/g)) {
      seen++;
      const [, dep, , name] = m;
      if (!modules.includes(dep)) { wrong.push(`${file}: ${dep} is not in ui/js`); continue; }
      if (!name) continue;
      const loaded = await import(pathToFileURL(path.join(UI_JS, dep)).href);
      if (typeof loaded[name] !== 'function') wrong.push(`${file}: ${dep} exports no function ${name}`);
    }
  }
  assert.ok(seen > 0, 'the Business tabs load their modules later');
  assert.deepEqual(wrong, []);
});
