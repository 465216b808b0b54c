// Podcast and news feeds: RSS 2.0, RSS 1.0 (RDF), Atom and JSON Feed.
//
// Pure: the markup parsers come in as `dom` ({parseXml, htmlToText}), so Node
// imports and tests this module with a parser of its own (tests/ui); the page
// uses the browser's DOMParser (browserDom, the default).
import { asArray, parseJson, str } from './util.js';

const browserDom = {
  // The document element, or null when the text is not well-formed XML.
  parseXml(text) {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    if (doc.getElementsByTagName('parsererror').length) return null;
    return doc.documentElement;
  },
  // The text of an HTML fragment, parsed in an inert document: no script
  // runs and nothing is loaded.
  htmlToText(html) {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    doc.querySelectorAll('script, style, template').forEach((e) => e.remove());
    return doc.body ? doc.body.textContent : '';
  },
};

function elementsOf(el) { return Array.prototype.filter.call(el.childNodes, (c) => c.nodeType === 1); }
function childText(el, ...names) {
  for (const name of names) {
    for (const c of elementsOf(el)) if (c.localName === name && c.textContent.trim()) return c.textContent.trim();
  }
  return '';
}
function childEl(el, name, test = () => true) {
  for (const c of elementsOf(el)) if (c.localName === name && test(c)) return c;
  return null;
}
function attr(el, name) { return el ? str(el.getAttribute(name)) : ''; }
// Feed text to plain text: markup in descriptions is only ever kept as text.
function plainText(html, dom) {
  if (!html) return '';
  return String(dom.htmlToText(String(html))).replace(/\s+/g, ' ').trim();
}
// Seconds from "3600", "59:30" or "1:02:03"; 0 when unreadable.
export function parseDuration(v) {
  const s = String(v || '').trim();
  if (!s) return 0;
  if (/^\d+$/.test(s)) return Number(s);
  const parts = s.split(':').map(Number);
  if (parts.some((x) => !Number.isFinite(x))) return 0;
  return parts.reduce((acc, x) => acc * 60 + x, 0);
}

function parseJsonFeed(body, dom) {
  const j = parseJson(body);
  if (!j || !Array.isArray(j.items)) throw new Error('not a feed');
  return {
    title: str(j.title) || 'Untitled feed',
    items: j.items.map((it) => {
      const att = asArray(it.attachments).find((a) => a && /^audio\//i.test(str(a.mime_type))) || asArray(it.attachments)[0];
      return {
        id: str(String(it.id ?? '')) || str(it.url), title: str(it.title) || 'Untitled', link: str(it.url),
        date: str(it.date_published), description: str(it.content_text) || plainText(it.content_html || it.summary, dom),
        audio: att ? str(att.url) : '', type: att ? str(att.mime_type) : '', duration: att ? Number(att.duration_in_seconds) || 0 : 0,
      };
    }),
  };
}
function parseAtom(root, dom) {
  return {
    title: childText(root, 'title') || 'Untitled feed',
    items: elementsOf(root).filter((c) => c.localName === 'entry').map((e) => {
      const enc = childEl(e, 'link', (l) => l.getAttribute('rel') === 'enclosure');
      const alt = childEl(e, 'link', (l) => !l.getAttribute('rel') || l.getAttribute('rel') === 'alternate');
      return {
        id: childText(e, 'id'), title: childText(e, 'title') || 'Untitled', link: attr(alt, 'href'),
        date: childText(e, 'published', 'updated'), description: plainText(childText(e, 'summary', 'content'), dom),
        audio: attr(enc, 'href'), type: attr(enc, 'type'), duration: 0,
      };
    }),
  };
}
function parseRss(root, dom) {
  const channel = root.localName === 'rss' || root.localName === 'RDF' ? childEl(root, 'channel') : null;
  if (!channel) throw new Error('not a feed');
  const itemsParent = root.localName === 'RDF' ? root : channel;
  return {
    title: childText(channel, 'title') || 'Untitled feed',
    items: elementsOf(itemsParent).filter((c) => c.localName === 'item').map((it) => {
      const enc = childEl(it, 'enclosure');
      const media = enc ? null : childEl(it, 'content', (c) => /^audio\//i.test(c.getAttribute('type') || '') || /\.(mp3|m4a|ogg|opus|aac)(\?|$)/i.test(c.getAttribute('url') || ''));
      const src = enc || media;
      return {
        id: childText(it, 'guid') || childText(it, 'link'), title: childText(it, 'title') || 'Untitled', link: childText(it, 'link'),
        date: childText(it, 'pubDate', 'date'), description: plainText(childText(it, 'description', 'summary', 'encoded'), dom),
        audio: attr(src, 'url'), type: attr(src, 'type'), duration: parseDuration(childText(it, 'duration')),
      };
    }),
  };
}

// {title, items: [{id, title, link, date, description, audio, type, duration}]}.
// Throws when the text is none of the feed formats.
export function parseFeed(text, dom = browserDom) {
  const body = String(text).replace(/^\uFEFF/, '').trim();
  if (body.startsWith('{')) return parseJsonFeed(body, dom);
  if (!body.startsWith('<')) throw new Error('not a feed');
  const root = dom.parseXml(body);
  if (!root) throw new Error('not a feed');
  return root.localName === 'feed' ? parseAtom(root, dom) : parseRss(root, dom);
}

// parseFeed, with the items' addresses made absolute: a feed may give them
// relative to its own address `feedUrl`. An address that cannot be read
// becomes ''.
export function readFeed(text, feedUrl, dom = browserDom) {
  const feed = parseFeed(text, dom);
  const absolute = (a) => { if (!a) return ''; try { return new URL(a, feedUrl).href; } catch (e) { return ''; } };
  for (const item of feed.items) { item.audio = absolute(item.audio); item.link = absolute(item.link); }
  return feed;
}
