// Pure helpers of the web application (ui/js/util.js) under Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { audioExtOf, checkWebAddress, fileBaseName, fmtBytes, fmtClock, fmtDayTime, fmtTime, initials, slug } from '../../ui/js/util.js';

test('web addresses the engine accepts', () => {
  for (const [text, expected] of [
    ['  https://example.org/live.mp3 ', { url: 'https://example.org/live.mp3' }],
    ['HTTP://example.org', { url: 'HTTP://example.org' }],
    ['', { error: 'Enter an address.' }],
    ['ftp://example.org/a.mp3', { error: 'The address must start with http:// or https://.' }],
    ['example.org/a.mp3', { error: 'The address must start with http:// or https://.' }],
    ['http://exa mple.org/', { error: 'The address must not contain blanks or line breaks.' }],
    ['http://example.org/\nx', { error: 'The address must not contain blanks or line breaks.' }],
    ['http://', { error: 'That is not a valid web address.' }],
    ['http://[::1', { error: 'That is not a valid web address.' }],
  ]) {
    assert.deepEqual(checkWebAddress(text), expected, JSON.stringify(text));
  }
});

test('file names and types of audio addresses', () => {
  for (const [address, type, ext] of [
    ['https://a.example/x/Episode.OGG?dl=1', '', 'ogg'],
    ['https://a.example/x/episode', 'audio/mpeg', 'mp3'],
    ['https://a.example/x/episode', 'audio/aac', 'aac'],
    ['https://a.example/x/episode', 'audio/mp4', 'm4a'],
    ['https://a.example/x/episode.php', 'audio/x-wav', 'wav'],
    ['https://a.example/x/episode', '', 'mp3'],
  ]) {
    assert.equal(audioExtOf(address, type), ext, `${address} ${type}`);
  }
  assert.equal(fileBaseName('https://a.example/shows/My%20Show%20%231.mp3?x=1'), 'My Show #1');
  assert.equal(fileBaseName('https://a.example/'), '');
  assert.equal(fileBaseName('not an address'), '');
  assert.equal(slug('  Test Morning Show: Episode 2 — Rain & Sunshine! '), 'test_morning_show_episode_2_rain_sunshin');
});

test('sizes, times and initials as the page shows them', () => {
  for (const [n, text] of [[0, '0 B'], [1023, '1023 B'], [16044, '15.7 KB'], [150 * 1024, '150 KB'], [5 * 1024 ** 3, '5.0 GB'], ['x', '0 B']]) {
    assert.equal(fmtBytes(n), text, String(n));
  }
  for (const [secs, text] of [[0, '0:00'], [59.9, '0:59'], [3723, '1:02:03'], [-5, '0:00'], [NaN, '0:00'], [Infinity, '0:00']]) {
    assert.equal(fmtTime(secs), text, String(secs));
  }
  for (const [name, text] of [['Hope FM Kenya', 'HF'], ['kiss', 'KI'], ['  ', '?'], ['Radio 100.3', 'R1'], ['', '?']]) {
    assert.equal(initials(name), text, name);
  }
});

test('times of day in the locale\'s one format', () => {
  for (const [locale, hhmm, text] of [['en-US', '17:23', '05:23 PM'], ['en-US', '06:05', '06:05 AM'], ['de-DE', '17:23', '17:23'], ['en-GB', '00:00', '00:00'], ['en-US', 'soon', 'soon'], ['en-US', '', '']]) {
    assert.equal(fmtClock(hhmm, locale), text, `${locale} ${hhmm}`);
  }
  assert.equal(fmtDayTime('2026-02-03 17:23:00', 'en-US'), 'Tue, Feb 3, 05:23 PM');
  assert.equal(fmtDayTime('2026-02-03T07:05', 'de-DE'), 'Di., 3. Feb., 07:05');
  assert.equal(fmtDayTime('not a time', 'en-US'), 'not a time');
});
