// Team sync end to end in Debian's Chromium: two real engines and one
// zavora-cloud on loopback. Engines A and B join one room; a phone (Chromium
// at 390×844 on /rooms) adds a favourite and puts a station on preset slot 7;
// A's next sync applies both, B's next sync follows A, and nothing is
// handed out twice. The phone page is looked at in both colour schemes,
// each checked by axe-core.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, DESKTOP, PHONE } from './lib/browser.mjs';
import { axeViolations } from './lib/axe.mjs';
import { startCloud, openRoom, post } from './lib/cloud.mjs';
import { startEngine } from './lib/engine.mjs';

const APP_DIR = process.env.ZAVORA_APP_DIR;
const SHOTS = process.env.ZAVORA_SCREENSHOT_DIR || path.join(os.tmpdir(), 'zavora-cloud-shots');
fs.mkdirSync(SHOTS, { recursive: true });

const ROOM = { syncRoomCode: 'shop-room', syncPasskey: 'room pass' };
const ADDED = 'st_ke_024_ramogi_fm';  // a station of the shipped catalogue

async function state(engine) {
  return fetch(`${engine.url}api/state`).then((r) => r.json());
}
async function sync(engine) {
  const answer = await post(`${engine.url}api/zavora/sync/cloud-now`, ROOM);
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

const cloud = await startCloud(APP_DIR);
const env = { ZAVORA_API_BASE: cloud.url, ZAVORA_BUILTIN_API_BASE: cloud.url };
const a = await startEngine(APP_DIR, { env });
const b = await startEngine(APP_DIR, { env });
const browser = await launchBrowser();
let failed = 0;
async function step(name, fn) {
  try { await fn(); console.log(`ok - ${name}`); } catch (e) { failed += 1; console.log(`not ok - ${name}\n  ${e.stack || e}`); }
}

try {
  await step('a phone changes the shop through the room; A applies it once, B follows', async () => {
    // Both join; A, which has just played the station the phone will pick,
    // pushes last, so the phone sees A's state (a room shows its newest push).
    await sync(b);
    const put = await post(`${a.url}api/state/put`, { section: 'recent', data: [ADDED] });
    assert.equal(put.status, 200, JSON.stringify(put.body));
    await sync(a);
    const before = await state(a);
    assert.ok(!before.favorites.includes(ADDED));

    const context = await browser.newContext({ ...PHONE, bypassCSP: true });
    const page = await context.newPage();
    await openRoom(page, cloud.url, 'shop-room', 'room pass');
    await page.getByRole('heading', { name: 'Room SHOP-ROOM' }).waitFor();
    await page.getByText('2 computer(s) in this room', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Add Ramogi FM to favourites' }).click();
    await page.getByText('Favourite added.', { exact: false }).waitFor();
    await page.getByLabel('Slot', { exact: true }).selectOption('6');
    await page.getByLabel('Station', { exact: true }).selectOption(ADDED);
    await page.getByRole('button', { name: 'Put on slot' }).click();
    await page.getByText('Slot 7 set.', { exact: false }).waitFor();
    assert.deepEqual(await axeViolations(page), []);
    await page.screenshot({ path: path.join(SHOTS, 'cloud-flow-phone-light.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page), []);
    await page.screenshot({ path: path.join(SHOTS, 'cloud-flow-phone-dark.png'), fullPage: true });

    // A's sync takes both actions and applies them through its own API.
    const applied = await sync(a);
    assert.equal(applied.appliedMobileActions, 2);
    const after = await state(a);
    assert.deepEqual(after.favorites, [...before.favorites, ADDED]);
    assert.equal(after.presets[6], ADDED);
    assert.deepEqual(after.presets.filter((_, i) => i !== 6), before.presets.filter((_, i) => i !== 6));

    // B pushes and pulls: it follows A (what the phone changed, as A has it
    // now, addressed to B alone), and nothing is handed out twice.
    const followed = await sync(b);
    assert.equal(followed.appliedMobileActions, 2);
    const onB = await state(b);
    assert.deepEqual(onB.favorites, after.favorites);
    assert.deepEqual(onB.presets, after.presets);
    for (const engine of [b, a]) assert.equal((await sync(engine)).appliedMobileActions, 0);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByText('Up to date.').waitFor();
    await page.getByText('0 change(s) waiting.', { exact: false }).waitFor();
    await context.close();
  });

  await step('the phone page and the console at desktop size in both schemes', async () => {
    for (const scheme of ['light', 'dark']) {
      const context = await browser.newContext({ ...DESKTOP, bypassCSP: true, colorScheme: scheme });
      const page = await context.newPage();
      await openRoom(page, cloud.url, 'SHOP-ROOM', 'room pass');
      await page.getByRole('heading', { name: 'Room SHOP-ROOM' }).waitFor();
      assert.deepEqual(await axeViolations(page), []);
      await page.screenshot({ path: path.join(SHOTS, `cloud-flow-rooms-desktop-${scheme}.png`), fullPage: true });
      await context.close();
    }
  });
} finally {
  await browser.close();
  await a.stop();
  await b.stop();
  await cloud.stop();
}
console.log(`${2 - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
