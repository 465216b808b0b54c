// The pure rules behind what a person is told: which stations stand in for a
// dead one, the station check's summary, and when a message channel is not
// set up yet.
import assert from 'node:assert/strict';
import test from 'node:test';

import { setupProblem } from '../../ui/js/messages.js';
import { alternativeCandidates } from '../../ui/js/player.js';
import { checkSummary } from '../../ui/js/station-tools.js';

test('stations like a dead one: shared tags first, then the country, never itself', () => {
  const dead = { id: 'a', name: 'A', url: 'http://a/', cc: 'KE', tags: 'jazz,news' };
  const all = [
    dead,
    { id: 'b', name: 'B', url: 'http://b/', cc: 'US', tags: 'jazz,news' },
    { id: 'c', name: 'C', url: 'http://c/', cc: 'KE', tags: 'pop' },
    { id: 'd', name: 'D', url: 'http://d/', cc: 'US', tags: 'pop' },
    { id: 'e', name: 'E', url: 'http://e/', cc: 'KE', tags: 'jazz' },
    { id: 'a-copy', name: 'A again', url: 'HTTP://A/', cc: 'KE', tags: 'jazz' },
  ];
  assert.deepEqual(alternativeCandidates(dead, all).map((s) => s.id), ['b', 'e', 'c']);
  assert.deepEqual(alternativeCandidates(dead, all, 1).map((s) => s.id), ['b']);
  assert.deepEqual(alternativeCandidates({ id: 'x', url: 'http://x/' }, all), []);
});

test('the check summary counts the rows it shows, and says when nothing could be checked', () => {
  const rows = [{ state: 'live' }, { state: 'dead' }, { state: 'dead' }, { state: 'redirected' }, { state: 'odd' }];
  assert.equal(checkSummary(rows, false), '1 station live · 1 moved · 3 not answering.');
  assert.equal(checkSummary([], false), '0 stations live.');
  assert.equal(checkSummary(rows.slice(0, 2), true),
    'No internet connection: 2 stations were not checked. Connect to the internet, then check again.');
});

test('a channel that is not set up says so before anything is written', () => {
  const cases = [
    [{}, 'sms', 'mspace', '', /MSpace needs its API key in Integrations/],
    [{ mspaceApiKeyConfigured: true }, 'sms', 'mspace', '', null],
    [{}, 'sms', 'modem', '', /needs its port/],
    [{}, 'sms', 'modem', '/dev/ttyUSB0', null],
    [{ smsProvider: 'twilio', smsProviderConfig: { accountSid: '' } }, 'sms', 'twilio', '', /Twilio needs its keys/],
    [{ smsProviderConfig: { accountSid: 'AC1' } }, 'sms', 'twilio', '', null],
    [{ emailProvider: 'sendgrid' }, 'email', '', '', /E-mail is not set up yet: SendGrid/],
    [{ emailProviderConfig: { apiKey: '****' } }, 'email', '', '', null],
    [{}, 'whatsapp', '', '', null],
    [{ waProvider: 'ultramsg' }, 'whatsapp', '', '', /WhatsApp is not set up yet: UltraMsg/],
  ];
  for (const [settings, channel, way, port, expected] of cases) {
    const problem = setupProblem(settings, channel, way, port);
    if (expected) assert.match(problem, expected, `${channel} ${way}`);
    else assert.equal(problem, '', `${channel} ${way}`);
  }
});
