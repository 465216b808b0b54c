// The pages of zavora-cloud in Debian's Chromium: the phone page of a team
// sync room at 390×844 and the operator console, each checked by axe-core,
// with screenshots for a person to look at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, DESKTOP, PHONE } from './lib/browser.mjs';
import { axeViolations } from './lib/axe.mjs';
import { startCloud, openRoom, post } from './lib/cloud.mjs';

const APP_DIR = process.env.ZAVORA_APP_DIR;
const SHOTS = process.env.ZAVORA_SCREENSHOT_DIR || path.join(os.tmpdir(), 'zavora-cloud-shots');
fs.mkdirSync(SHOTS, { recursive: true });

const cloud = await startCloud(APP_DIR);
const browser = await launchBrowser();
let failed = 0;
async function step(name, fn) {
  try { await fn(); console.log(`ok - ${name}`); } catch (e) { failed += 1; console.log(`not ok - ${name}\n  ${e.stack || e}`); }
}

try {
  // A shop has pushed its state to the room.
  const state = {
    favorites: ['st_1', 'st_2'],
    presets: ['st_1', null, null, null, null, null, null, null, null, null, null, null],
    recent: ['st_3', 'st_2'],
    stations: [{ id: 'st_1', name: 'Hope FM Kenya' }, { id: 'st_2', name: 'Capital FM' }, { id: 'st_3', name: 'Kiss 100' }],
    settings: { volume: 0.6, theme: 'system' },
  };
  const pushed = await post(`${cloud.url}/api/suite/zavora-radio/cloud-sync/push`,
    { room_code: 'SHOP-ROOM', passkey: 'room pass', machine_id: 'ZVM-0123456789AB', consume_queue: false, state });
  assert.equal(pushed.status, 200);

  await step('the phone page joins a room, adds a favourite and sets preset 7', async () => {
    const context = await browser.newContext({ ...PHONE, bypassCSP: true });
    const page = await context.newPage();
    await page.goto(`${cloud.url}/rooms`);
    assert.deepEqual(await axeViolations(page), []);
    await page.screenshot({ path: path.join(SHOTS, 'cloud-rooms-join.png') });
    await page.getByLabel('Team Sync Code').fill('shop-room');
    await page.getByLabel('Team Sync Password').fill('room pass');
    await page.getByRole('button', { name: 'Open room' }).click();
    await page.getByRole('heading', { name: 'Room SHOP-ROOM' }).waitFor();
    assert.equal(await page.locator('#favorites li').count(), 2);
    await page.getByRole('button', { name: 'Add Kiss 100 to favourites' }).click();
    await page.getByText('Favourite added.', { exact: false }).waitFor();
    await page.getByLabel('Slot', { exact: true }).selectOption('6');
    await page.getByLabel('Station', { exact: true }).selectOption('st_3');
    await page.getByRole('button', { name: 'Put on slot' }).click();
    await page.getByText('Slot 7 set.', { exact: false }).waitFor();
    assert.deepEqual(await axeViolations(page), []);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 390, `the page is ${width}px wide at 390`);
    await page.screenshot({ path: path.join(SHOTS, 'cloud-rooms-phone.png'), fullPage: true });
    await context.close();

    // The shop's next sync takes both actions, once.
    const taken = await post(`${cloud.url}/api/suite/zavora-radio/cloud-sync/push`,
      { room_code: 'SHOP-ROOM', passkey: 'room pass', machine_id: 'ZVM-0123456789AB', consume_queue: true, state });
    assert.equal(taken.body.queued_actions.length, 2);
    assert.deepEqual(taken.body.queued_actions[0].body, { section: 'favorites', data: ['st_1', 'st_2', 'st_3'] });
    assert.equal(taken.body.queued_actions[1].body.data[6], 'st_3');
  });

  await step('a wrong passkey is told on the phone page', async () => {
    const context = await browser.newContext({ ...PHONE, bypassCSP: true });
    const page = await context.newPage();
    await openRoom(page, cloud.url, 'SHOP-ROOM', 'not it');
    await page.getByText('Wrong Team Sync Code or Password.').waitFor();
    await context.close();
  });

  await step('the operator console signs in, shows each list and marks a ticket handled', async () => {
    const ticket = await post(`${cloud.url}/api/suite/support-ticket`,
      { machine_id: 'ZVM-0123456789AB', name: 'Amina', email: 'amina@example.com', subject: 'Drawer', message: 'The cash drawer sticks.' });
    assert.equal(ticket.status, 200);
    const token = cloud.token();
    const context = await browser.newContext({ ...DESKTOP, bypassCSP: true });
    const page = await context.newPage();
    await page.goto(`${cloud.url}/admin`);
    assert.deepEqual(await axeViolations(page), []);
    await page.getByLabel('Operator token').fill('zct_wrong');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByText('That operator token is not known.').waitFor();
    await page.getByLabel('Operator token').fill(token);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('tab', { name: 'Vaults' }).waitFor();
    const cookies = await context.cookies();
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].httpOnly, true);
    assert.equal(cookies[0].sameSite, 'Strict');
    await page.getByRole('tab', { name: 'Rooms' }).click();
    await page.getByRole('cell', { name: 'SHOP-ROOM', exact: true }).waitFor();
    await page.getByRole('tab', { name: 'Releases' }).click();
    await page.getByText('No releases yet.').waitFor();
    await page.getByRole('tab', { name: 'Tickets' }).click();
    await page.getByRole('cell', { name: ticket.body.ticket_ref, exact: true }).waitFor();
    assert.deepEqual(await axeViolations(page), []);
    await page.screenshot({ path: path.join(SHOTS, 'cloud-admin-tickets.png'), fullPage: true });
    // The same list dark, and both at a phone's width.
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page), []);
    await page.screenshot({ path: path.join(SHOTS, 'cloud-admin-tickets-dark.png'), fullPage: true });
    await page.setViewportSize(PHONE.viewport);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= PHONE.viewport.width, `the console is ${wide}px wide at ${PHONE.viewport.width}`);
    await page.screenshot({ path: path.join(SHOTS, 'cloud-admin-tickets-phone-dark.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(await axeViolations(page), []);
    await page.screenshot({ path: path.join(SHOTS, 'cloud-admin-tickets-phone.png'), fullPage: true });
    await page.setViewportSize(DESKTOP.viewport);
    await page.getByRole('button', { name: `Mark handled: ${ticket.body.ticket_ref}` }).click();
    await page.getByText(`${ticket.body.ticket_ref} marked handled.`).waitFor();
    const listed = await fetch(`${cloud.url}/api/admin/tickets`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());
    assert.equal(listed.tickets[0].handled, true);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByLabel('Operator token').waitFor();
    await context.close();
  });
} finally {
  await browser.close();
  await cloud.stop();
}
console.log(`${3 - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
