// The playlist reader of the web application (ui/js/playlist.js) under Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { firstStreamOf, isPlaylistAddress } from '../../ui/js/playlist.js';

test('the first stream address a playlist names', () => {
  for (const [what, text, stream] of [
    ['pls', '[playlist]\nNumberOfEntries=2\nFile1=http://radio.example.org/live\nTitle1=Live\nFile2=http://b.example.org/2\n', 'http://radio.example.org/live'],
    ['pls with blanks and CRLF', '[playlist]\r\nfile1 =  https://radio.example.org:8000/;stream  \r\nLength1=-1\r\n', 'https://radio.example.org:8000/;stream'],
    ['pls entry that is no web address', '[playlist]\nFile1=ftp://radio.example.org/a\nFile2=HTTP://radio.example.org/b\n', 'HTTP://radio.example.org/b'],
    ['m3u', '#EXTM3U\n#EXTINF:-1,Radio One\nhttp://one.example.org/stream.mp3\nhttp://two.example.org/\n', 'http://one.example.org/stream.mp3'],
    ['m3u with relative entries only', '#EXTM3U\nstream.mp3\n/live\n', ''],
    ['comments only', '#EXTM3U\n#EXTINF:-1,http://not.this/\n', ''],
    ['empty', '', ''],
    ['a web page', '<html><body>http://in.text/ not on its own line</body></html>', ''],
  ]) {
    assert.equal(firstStreamOf(text), stream, what);
  }
});

test('which station addresses are playlists', () => {
  for (const [address, is] of [
    ['http://radio.example.org/listen.pls', true],
    ['https://radio.example.org/LISTEN.M3U?sid=1', true],
    ['http://radio.example.org/live.m3u8', false],
    ['http://radio.example.org/live.mp3', false],
    ['http://radio.example.org/get?file=listen.pls', false],
    ['http://radio.example.org/pls', false],
    ['not an address', false],
  ]) {
    assert.equal(isPlaylistAddress(address), is, address);
  }
});
