// Test media made in code: WAV tones, a silent MP3 with an ID3v1 tag, a
// podcast feed, and a small HTTP server on 127.0.0.1 that plays the part of
// radio stations (endless MP3 streams, one with ICY titles), a podcast host
// and a file host.
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const RATE = 8000; // 8 kHz, 16-bit mono: 16 KB per second

function wavHeader(dataBytes) {
  const b = Buffer.alloc(44);
  b.write('RIFF', 0);
  b.writeUInt32LE(Math.min(36 + dataBytes, 0xffffffff), 4);
  b.write('WAVE', 8);
  b.write('fmt ', 12);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); // PCM
  b.writeUInt16LE(1, 22); // mono
  b.writeUInt32LE(RATE, 24);
  b.writeUInt32LE(RATE * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(dataBytes, 40);
  return b;
}

function tone(samples, freq, start = 0) {
  const b = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) {
    b.writeInt16LE(Math.round(6000 * Math.sin((2 * Math.PI * freq * (start + i)) / RATE)), i * 2);
  }
  return b;
}

export function wavFile(seconds, freq = 440) {
  const pcm = tone(Math.round(seconds * RATE), freq);
  return Buffer.concat([wavHeader(pcm.length), pcm]);
}

// MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, mono) whose side information
// is all zero decode as silence; the last 128 bytes are an ID3v1 tag.
export function taggedMp3({ title, artist, album, frames = 120 }) {
  const frame = Buffer.alloc(417);
  frame.set([0xff, 0xfb, 0x90, 0xc0]);
  const field = (text) => { const f = Buffer.alloc(30); f.write(text, 'latin1'); return f; };
  const tag = Buffer.concat([Buffer.from('TAG'), field(title), field(artist), field(album), Buffer.alloc(4 + 30 + 1)]);
  return Buffer.concat([...Array.from({ length: frames }, () => frame), tag]);
}

export function makeMusicFolder(root) {
  fs.mkdirSync(path.join(root, 'Albums', 'Evening'), { recursive: true });
  fs.writeFileSync(path.join(root, 'Test Artist - Morning Song.wav'), wavFile(30, 523));
  fs.writeFileSync(path.join(root, 'tagged.mp3'), taggedMp3({ title: 'Tagged Title', artist: 'Tag Artist', album: 'Tag Album' }));
  fs.writeFileSync(path.join(root, 'Albums', 'Evening', 'evening_tune.wav'), wavFile(3, 330));
  fs.writeFileSync(path.join(root, 'notes.txt'), 'not music');
  return root;
}

// An HLS stream (a segment playlist and AAC segments of a tone), made by ffmpeg.
export function makeHlsFolder(root) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=440:d=24', '-c:a', 'aac', '-b:a', '64k',
    '-f', 'hls', '-hls_time', '4', '-hls_list_size', '0', '-hls_playlist_type', 'vod', path.join(root, 'live.m3u8')]);
  return root;
}

function feedXml(base) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd">
<channel>
  <title>Test Morning Show</title>
  <link>${base}/</link>
  <item>
    <title>Episode 2: Rain &amp; Sunshine</title>
    <guid>ep-2</guid>
    <pubDate>Tue, 03 Feb 2026 07:00:00 GMT</pubDate>
    <itunes:duration>00:04</itunes:duration>
    <description><![CDATA[<p>Weather talk <b>and</b> music.</p><img src="${base}/never-loaded.png"><script>window.__feedScriptRan = true</script>]]></description>
    <enclosure url="${base}/episode.wav" type="audio/wav" length="64044"/>
  </item>
  <item>
    <title>Headlines without audio</title>
    <guid>news-1</guid>
    <link>${base}/story</link>
    <description>Text only.</description>
  </item>
</channel>
</rss>`;
}

function atomXml(base) {
  return `<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>Atom Show</title>
  <id>urn:test:atom</id>
  <entry>
    <title>Atom Episode</title>
    <id>urn:test:atom:1</id>
    <updated>2026-01-05T08:00:00Z</updated>
    <summary>An episode in an Atom feed.</summary>
    <link rel="alternate" href="${base}/atom-story"/>
    <link rel="enclosure" type="audio/wav" href="episode.wav"/>
  </entry>
</feed>`;
}

function jsonFeed(base) {
  return JSON.stringify({
    version: 'https://jsonfeed.org/version/1.1',
    title: 'JSON Show',
    items: [{ id: 'j1', title: 'JSON Episode', content_text: 'From a JSON feed.', date_published: '2026-01-06T08:00:00Z',
      attachments: [{ url: `${base}/episode.wav`, mime_type: 'audio/wav', duration_in_seconds: 4 }] }],
  });
}

// An MPEG-1 Layer III frame (128 kbit/s, 44.1 kHz, mono) of silence: 417
// bytes, 26 ms. A player can join a stream of these anywhere.
const MP3_FRAME = (() => { const f = Buffer.alloc(417); f.set([0xff, 0xfb, 0x90, 0xc0]); return f; })();
const MP3_FRAMES_PER_SEC = 44100 / 1152;

// An ICY metadata block: a length byte (in 16-byte units) and the text,
// padded with NULs; an empty block (one zero byte) when nothing changed.
export function icyBlock(text) {
  if (!text) return Buffer.from([0]);
  const body = Buffer.from(text, 'latin1');
  const units = Math.ceil(body.length / 16);
  const b = Buffer.alloc(1 + units * 16);
  b[0] = units;
  body.copy(b, 1);
  return b;
}

// The fake outside world. Every route answers only on 127.0.0.1.
// `hlsDir`: a folder made by makeHlsFolder, served under "/hls/" (no CORS).
export async function startMediaServer({ hlsDir = '' } = {}) {
  const hits = new Map();
  const count = (p) => { const n = (hits.get(p) || 0) + 1; hits.set(p, n); return n; };
  let flakyFailures = 0;
  const open = new Set();
  // The ICY station's title, its open listeners, and a pause during which
  // it turns listeners away (503) as a restarting server does.
  const icy = { title: 'Test Artist - First Song', listeners: new Set(), downUntil: 0, metaRequests: 0 };
  // An endless MP3 stream: a burst the size of a radio server's buffer, then
  // real time. With `icyTitles`, ICY metadata blocks every 8192 bytes when
  // the listener asks for them ("Icy-MetaData: 1").
  const endless = (req, res, { cors = false, icyTitles = false } = {}) => {
    const meta = icyTitles && req.headers['icy-metadata'] === '1';
    if (meta) icy.metaRequests++;
    const metaint = 8192;
    res.writeHead(200, {
      'Content-Type': 'audio/mpeg', 'Cache-Control': 'no-cache',
      ...(cors ? { 'Access-Control-Allow-Origin': '*' } : {}),
      ...(icyTitles ? { 'icy-name': 'Zavora Test Tones', 'icy-genre': 'Test Signals', 'icy-br': '128' } : {}),
      ...(meta ? { 'icy-metaint': String(metaint) } : {}),
    });
    let untilMeta = metaint, sent = '';
    const write = (bytes) => {
      if (!meta) { res.write(bytes); return; }
      for (let at = 0; at < bytes.length;) {
        const n = Math.min(untilMeta, bytes.length - at);
        res.write(bytes.subarray(at, at + n));
        at += n;
        untilMeta -= n;
        if (untilMeta === 0) {
          const text = icy.title === sent ? '' : `StreamTitle='${icy.title}';StreamUrl='';`;
          sent = icy.title;
          res.write(icyBlock(text));
          untilMeta = metaint;
        }
      }
    };
    const push = (secs) => write(Buffer.concat(Array.from({ length: Math.round(secs * MP3_FRAMES_PER_SEC) }, () => MP3_FRAME)));
    push(4);
    const timer = setInterval(() => push(0.25), 250);
    open.add(res);
    if (icyTitles) icy.listeners.add(res);
    const end = () => { clearInterval(timer); open.delete(res); icy.listeners.delete(res); };
    req.on('close', end);
    res.on('error', end);
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = url.pathname;
    count(p);
    if (p === '/live.mp3') return endless(req, res);
    if (p === '/cors/live.mp3') return endless(req, res, { cors: true });
    if (p === '/icy/live.mp3') {
      if (Date.now() < icy.downUntil) { res.writeHead(503, { 'Content-Type': 'text/plain' }); return res.end('restarting'); }
      return endless(req, res, { icyTitles: true });
    }
    if (p === '/flaky.mp3') {
      if (flakyFailures > 0) { flakyFailures--; res.writeHead(503, { 'Content-Type': 'text/plain' }); return res.end('busy'); }
      return endless(req, res);
    }
    if (p === '/episode.wav' || p === '/slow/episode.wav') {
      const body = wavFile(4, 392);
      const send = () => {
        res.writeHead(200, { 'Content-Type': 'audio/wav', 'Content-Length': body.length, 'Access-Control-Allow-Origin': '*' });
        res.end(body);
      };
      return p.startsWith('/slow/') ? setTimeout(send, 2500) : send();
    }
    if (p === '/feed.xml') {
      res.writeHead(200, { 'Content-Type': 'application/rss+xml' });
      return res.end(feedXml(`http://127.0.0.1:${server.address().port}`));
    }
    if (p === '/atom.xml') {
      res.writeHead(200, { 'Content-Type': 'application/atom+xml' });
      return res.end(atomXml(`http://127.0.0.1:${server.address().port}`));
    }
    if (p === '/feed.json') {
      res.writeHead(200, { 'Content-Type': 'application/feed+json' });
      return res.end(jsonFeed(`http://127.0.0.1:${server.address().port}`));
    }
    if (p === '/page.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      return res.end('<!doctype html><html><body><h1>A web page, not a feed</h1></body></html>');
    }
    const hls = /^\/hls\/([\w-]+\.(m3u8|ts))$/.exec(p);
    if (hls && hlsDir && fs.existsSync(path.join(hlsDir, hls[1]))) {
      res.writeHead(200, { 'Content-Type': hls[2] === 'm3u8' ? 'application/vnd.apple.mpegurl' : 'video/mp2t' });
      return res.end(fs.readFileSync(path.join(hlsDir, hls[1])));
    }
    if (p === '/playlist.pls') {
      res.writeHead(200, { 'Content-Type': 'audio/x-scpls' });
      return res.end(`[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:${server.address().port}/live.mp3\n`);
    }
    res.writeHead(404, { 'Content-Type': 'text/html' });
    res.end('<html><body>Not here</body></html>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    port: server.address().port,
    hits: (p) => hits.get(p) || 0,
    failFlakyTimes(n) { flakyFailures = n; },
    // The ICY station's title from its next metadata block on.
    setIcyTitle(text) { icy.title = text; },
    // Drops the ICY station's listeners and refuses new ones for `ms`.
    dropIcy(ms) { icy.downUntil = Date.now() + ms; for (const res of icy.listeners) res.destroy(); },
    icyMetaRequests: () => icy.metaRequests,
    close() {
      for (const res of open) res.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
