// The first screen in a fresh Chromium: from navigation to the station list
// of the default view on screen (the start overlay gone, the first station
// card painted), on loopback and with the network emulated as a phone on a
// busy Wi-Fi (20 Mbit/s both ways, 40 ms latency, Chromium's emulation).
// Each run is a new browser (no cache) against one engine with the shipped
// catalogue; the figures are the median of 5 (ZAVORA_BENCH_RUNS). Also the
// end of the frame that first painted the list ("painted": the main thread's
// work for that frame, layout and paint, done), the first paint, the moment
// the whole catalogue has arrived and the bytes the page read from the engine
// until the list showed. A second line splits the time before the list:
// the page's HTML in, the last module it waits for in, its first API request
// sent, and the answers the first screen needs (state without catalogue,
// staff access, first page of stations) in.
//
//   node bench/first_screen.mjs [app folder]   (default build/app)
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { DESKTOP, launchBrowser } from '../tests/browser/lib/browser.mjs';
import { startEngine } from '../tests/browser/lib/engine.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP_DIR = process.argv[2] || process.env.ZAVORA_APP_DIR || path.resolve(here, '../build/app');
const RUNS = Math.max(1, Number(process.env.ZAVORA_BENCH_RUNS) || 5);

const NETWORKS = [
  { label: 'loopback', conditions: null },
  {
    label: 'throttled (20 Mbit/s, 40 ms)',
    conditions: { offline: false, latency: 40, downloadThroughput: 20e6 / 8, uploadThroughput: 20e6 / 8 },
  },
];

// Runs in the page before its own scripts: notes when the list first shows
// and when the catalogue has arrived (the country filter then counts the
// stations of each country).
function watchFirstScreen() {
  const marks = {};
  window.__firstScreen = marks;
  const check = () => {
    if (!marks.list && !document.getElementById('boot') && document.querySelector('#results .station')) {
      const seen = performance.now();
      // On screen: the frame after the change has been painted.
      requestAnimationFrame(() => setTimeout(() => {
        if (marks.list) return;
        marks.painted = performance.now();
        marks.list = seen;
      }, 0));
    }
    const cc = document.getElementById('search-cc');
    if (!marks.catalogue && cc && /\(\d/.test(cc.textContent)) marks.catalogue = performance.now();
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true, characterData: true });
}

async function oneRun(url, conditions) {
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext(DESKTOP);
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    if (conditions) await cdp.send('Network.emulateNetworkConditions', conditions);
    let bytes = 0;
    cdp.on('Network.dataReceived', (e) => { bytes += e.encodedDataLength; });
    await page.addInitScript(watchFirstScreen);
    await page.goto(url);
    await page.waitForFunction(() => window.__firstScreen && window.__firstScreen.list, null, { timeout: 30000 });
    const listBytes = bytes;
    await page.waitForFunction(() => window.__firstScreen.catalogue, null, { timeout: 60000 });
    const marks = await page.evaluate(() => {
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      const before = performance.getEntriesByType('resource').filter((e) => e.startTime < window.__firstScreen.list);
      const path = (e) => new URL(e.name).pathname;
      const last = (list) => Math.max(...list.map((e) => e.responseEnd));
      const api = before.filter((e) => path(e).startsWith('/api/'));
      const firstScreen = ['/api/state', '/api/zavora/rbac/config', '/api/stations/search'];
      return {
        ...window.__firstScreen,
        paint: paint ? paint.startTime : NaN,
        html: performance.getEntriesByType('navigation')[0].responseEnd,
        modules: last(before.filter((e) => path(e).startsWith('/js/'))),
        request: Math.min(...api.map((e) => e.startTime)),
        answers: last(api.filter((e) => firstScreen.includes(path(e)))),
      };
    });
    return { ...marks, listBytes };
  } finally {
    await browser.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const engine = await startEngine(APP_DIR);
try {
  // The engine is up and its station index is ready, as after a start
  // some seconds before the page opens.
  await fetch(engine.url + 'api/stations/search?q=fm');
  console.log(`First screen in a fresh Chromium, median of ${RUNS} (21,863-station catalogue):`);
  for (const { label, conditions } of NETWORKS) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await oneRun(engine.url, conditions));
    const ms = (key) => median(runs.map((r) => r[key])).toFixed(0).padStart(6);
    const kb = (median(runs.map((r) => r.listBytes)) / 1024).toFixed(0);
    console.log(`  ${label.padEnd(30)} station list ${ms('list')} ms   painted ${ms('painted')} ms   first paint ${ms('paint')} ms   ` +
      `catalogue in ${ms('catalogue')} ms   ${kb} KiB read before the list`);
    console.log(`  ${''.padEnd(30)} before it: HTML in ${ms('html')} ms   modules in ${ms('modules')} ms   ` +
      `first request ${ms('request')} ms   its answers in ${ms('answers')} ms`);
  }
} finally {
  await engine.stop();
}
