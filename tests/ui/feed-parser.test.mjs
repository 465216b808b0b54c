// The feed parser of the web application (ui/js/feed-parser.js) under Node.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { parseDuration, parseFeed, readFeed } from '../../ui/js/feed-parser.js';
import { xmlDom } from './xml-dom.mjs';

const FEED_URL = 'https://podcasts.example.org/shows/morning/feed.xml';

const RSS = `\uFEFF  <?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"
     xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:media="http://search.yahoo.com/mrss/">
  <channel>
    <title>Morning &amp; Co</title>
    <item>
      <title>Episode 1</title>
      <guid>ep-1</guid>
      <link>https://podcasts.example.org/ep1</link>
      <pubDate>Mon, 06 Jan 2025 06:00:00 GMT</pubDate>
      <description><![CDATA[<p>Rain &amp; <b>sunshine</b></p><script>window.ran = 1</script>
        <style>p { color: red }</style>]]></description>
      <enclosure url="audio/ep1.mp3" type="audio/mpeg" length="1000"/>
      <itunes:duration>1:02:03</itunes:duration>
    </item>
    <item>
      <title>Media content only</title>
      <link>https://podcasts.example.org/ep2</link>
      <content:encoded>ignored while a description exists</content:encoded>
      <description>Plain text</description>
      <media:content url="https://cdn.example.org/ep2.ogg?x=1" type="video/ogg"/>
      <itunes:duration>95</itunes:duration>
    </item>
    <item><description>   </description></item>
  </channel>
</rss>`;

const RDF = `<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
         xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel rdf:about="https://news.example.org/"><title>News One</title></channel>
  <item rdf:about="https://news.example.org/a"><title>Story A</title><link>/a</link><dc:date>2025-01-01</dc:date></item>
  <item rdf:about="https://news.example.org/b"><title>Story B</title><link>https://news.example.org/b</link></item>
</rdf:RDF>`;

const ATOM = `<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>Atom Show</title>
  <entry>
    <title>Atom Episode</title>
    <id>urn:uuid:1</id>
    <updated>2025-02-01T10:00:00Z</updated>
    <link rel="enclosure" type="audio/mpeg" href="../media/atom.mp3"/>
    <link href="entries/1"/>
    <summary type="html">&lt;i&gt;Short&lt;/i&gt;   and   sweet</summary>
  </entry>
  <entry>
    <title>No audio</title>
    <published>2025-02-02T10:00:00Z</published>
    <updated>2025-02-03T10:00:00Z</updated>
    <link rel="alternate" href="https://atom.example.org/2"/>
    <content>Body</content>
  </entry>
</feed>`;

const JSON_FEED = JSON.stringify({
  version: 'https://jsonfeed.org/version/1.1',
  title: 'JSON Show',
  items: [
    {
      id: 42, title: 'JSON Episode', url: 'episodes/42', date_published: '2025-03-01T00:00:00Z',
      content_html: '<p>Hello <em>there</em></p>',
      attachments: [
        { url: 'https://json.example.org/cover.jpg', mime_type: 'image/jpeg' },
        { url: '/audio/42.m4a', mime_type: 'audio/mp4', duration_in_seconds: 1800 },
      ],
    },
    { url: 'https://json.example.org/7', content_text: 'Text wins', content_html: '<p>not this</p>', attachments: [{ url: 'a.bin' }] },
    { id: '', summary: 'Only a summary' },
  ],
});

describe('feed formats', () => {
  test('RSS 2.0: enclosures, media content, durations, and descriptions as plain text', () => {
    const feed = parseFeed(RSS, xmlDom);
    assert.equal(feed.title, 'Morning & Co');
    assert.equal(feed.items.length, 3);
    assert.deepEqual(feed.items[0], {
      id: 'ep-1', title: 'Episode 1', link: 'https://podcasts.example.org/ep1', date: 'Mon, 06 Jan 2025 06:00:00 GMT',
      description: 'Rain & sunshine', audio: 'audio/ep1.mp3', type: 'audio/mpeg', duration: 3723,
    });
    const second = feed.items[1];
    assert.equal(second.id, 'https://podcasts.example.org/ep2', 'the link stands in for a missing guid');
    assert.equal(second.description, 'Plain text');
    assert.equal(second.audio, 'https://cdn.example.org/ep2.ogg?x=1', 'media:content with an audio file name');
    assert.equal(second.duration, 95);
    assert.deepEqual(feed.items[2], { id: '', title: 'Untitled', link: '', date: '', description: '', audio: '', type: '', duration: 0 });
  });

  test('RSS 1.0 (RDF): items beside the channel', () => {
    const feed = parseFeed(RDF, xmlDom);
    assert.equal(feed.title, 'News One');
    assert.deepEqual(feed.items.map((i) => [i.title, i.link, i.date]), [
      ['Story A', '/a', '2025-01-01'],
      ['Story B', 'https://news.example.org/b', ''],
    ]);
  });

  test('Atom: enclosure and alternate links, summary before content, published before updated', () => {
    const feed = parseFeed(ATOM, xmlDom);
    assert.equal(feed.title, 'Atom Show');
    const [first, second] = feed.items;
    assert.equal(first.id, 'urn:uuid:1');
    assert.equal(first.audio, '../media/atom.mp3');
    assert.equal(first.type, 'audio/mpeg');
    assert.equal(first.link, 'entries/1', 'a link without rel is the alternate one');
    assert.equal(first.date, '2025-02-01T10:00:00Z');
    assert.equal(first.description, 'Short and sweet');
    assert.equal(second.audio, '');
    assert.equal(second.link, 'https://atom.example.org/2');
    assert.equal(second.date, '2025-02-02T10:00:00Z');
    assert.equal(second.description, 'Body');
  });

  test('JSON Feed: the audio attachment first, text content before HTML', () => {
    const feed = parseFeed(JSON_FEED, xmlDom);
    assert.equal(feed.title, 'JSON Show');
    assert.deepEqual(feed.items[0], {
      id: '42', title: 'JSON Episode', link: 'episodes/42', date: '2025-03-01T00:00:00Z', description: 'Hello there',
      audio: '/audio/42.m4a', type: 'audio/mp4', duration: 1800,
    });
    assert.equal(feed.items[1].id, 'https://json.example.org/7');
    assert.equal(feed.items[1].description, 'Text wins');
    assert.equal(feed.items[1].audio, 'a.bin', 'without an audio attachment the first one is taken');
    assert.equal(feed.items[2].title, 'Untitled');
    assert.equal(feed.items[2].description, 'Only a summary');
    assert.equal(parseFeed('{"items":[]}', xmlDom).title, 'Untitled feed');
  });
});

test('addresses in a feed are made absolute against the feed address', () => {
  const audio = (text) => readFeed(text, FEED_URL, xmlDom).items.map((i) => i.audio);
  const links = (text) => readFeed(text, FEED_URL, xmlDom).items.map((i) => i.link);
  assert.deepEqual(audio(RSS), ['https://podcasts.example.org/shows/morning/audio/ep1.mp3', 'https://cdn.example.org/ep2.ogg?x=1', '']);
  assert.deepEqual(audio(ATOM), ['https://podcasts.example.org/shows/media/atom.mp3', '']);
  assert.deepEqual(links(ATOM), ['https://podcasts.example.org/shows/morning/entries/1', 'https://atom.example.org/2']);
  assert.deepEqual(links(RDF), ['https://podcasts.example.org/a', 'https://news.example.org/b']);
  assert.deepEqual(audio(JSON_FEED), ['https://podcasts.example.org/audio/42.m4a', 'https://podcasts.example.org/shows/morning/a.bin', '']);
  // An address that cannot be read is dropped, not kept half-resolved.
  const broken = JSON.stringify({ items: [{ attachments: [{ url: 'http://[::1' }] }] });
  assert.deepEqual(readFeed(broken, FEED_URL, xmlDom).items.map((i) => i.audio), ['']);
});

test('text that is no feed is refused', () => {
  const brokenXml = { ...xmlDom, parseXml: () => null };
  for (const [what, text, dom] of [
    ['empty', '', xmlDom],
    ['blanks', ' \n\t', xmlDom],
    ['plain text', 'Not found', xmlDom],
    ['a web page', '<!doctype html><html><head><title>Hi</title></head><body><p>x</p></body></html>', xmlDom],
    ['XHTML', '<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>', xmlDom],
    ['RSS without a channel', '<rss version="2.0"><item><title>x</title></item></rss>', xmlDom],
    ['XML the parser rejects', RSS, brokenXml],
    ['JSON without items', '{"title":"x","items":{}}', xmlDom],
    ['broken JSON', '{"items": [', xmlDom],
    ['a JSON array', '[{"items":[]}]', xmlDom],
  ]) {
    assert.throws(() => parseFeed(text, dom), /not a feed/, what);
  }
});

test('durations', () => {
  for (const [text, secs] of [['', 0], ['95', 95], ['59:30', 3570], ['1:02:03', 3723], [' 7 ', 7], ['1:xx', 0], ['abc', 0], [undefined, 0]]) {
    assert.equal(parseDuration(text), secs, String(text));
  }
});
