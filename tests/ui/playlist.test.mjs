// ui/js/playlist.js under Node: which station addresses are playlists, and
// how the recorder's stream of one is asked of the engine's playlist reader.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// api.js shows its activity bar on an element of the page.
globalThis.document = { getElementById: () => ({ hidden: true }) };
const asked = [];
let answer = () => ({ status: 200, body: { ok: true, url: 'http://radio.example.org/live' } });
globalThis.fetch = async (path) => {
  asked.push(path);
  const { status, body } = answer();
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
};

const { isPlaylistAddress, recordableStream } = await import('../../ui/js/playlist.js');

test('which station addresses are playlists', () => {
  for (const [address, is] of [
    ['http://radio.example.org/listen.pls', true],
    ['https://radio.example.org/LISTEN.M3U?sid=1', true],
    ['http://radio.example.org/list.xspf', true],
    ['http://radio.example.org/live.asx', true],
    ['http://radio.example.org/live.m3u8', false],
    ['http://radio.example.org/live.mp3', false],
    ['http://radio.example.org/get?file=listen.pls', false],
    ['http://radio.example.org/pls', false],
    ['not an address', false],
  ]) {
    assert.equal(isPlaylistAddress(address), is, address);
  }
});

test('the recorder\'s stream: a stream as it is, a playlist through the engine', async () => {
  assert.equal(await recordableStream('http://radio.example.org/live.mp3'), 'http://radio.example.org/live.mp3');
  assert.deepEqual(asked, [], 'a stream address needs no question');

  assert.equal(await recordableStream('http://radio.example.org/listen.pls'), 'http://radio.example.org/live');
  assert.deepEqual(asked, ['/api/stations/stream?url=http%3A%2F%2Fradio.example.org%2Flisten.pls']);

  answer = () => ({ status: 502, body: { ok: false, error: 'The playlist names no streams.' } });
  await assert.rejects(recordableStream('http://radio.example.org/empty.m3u'), { message: 'The playlist names no streams.' });
});
