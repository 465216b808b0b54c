// The markup parsers the feed parser takes, for Node: Debian's node-xmldom
// (installed by scripts/install-deps.sh browser) where the page uses the
// browser's DOMParser.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

function loadXmldom() {
  for (const name of ['@xmldom/xmldom', '/usr/share/nodejs/@xmldom/xmldom']) {
    try { return require(name); } catch (e) { /* try the next place */ }
  }
  throw new Error('The feed parser tests need node-xmldom: run sh scripts/install-deps.sh browser');
}
const { DOMParser } = loadXmldom();

const quiet = { warning() {}, error() {}, fatalError() {} };

export const xmlDom = {
  // As the browser does, a document with errors is no document at all.
  parseXml(text) {
    let failed = false;
    const fail = () => { failed = true; };
    const doc = new DOMParser({ errorHandler: { warning() {}, error: fail, fatalError: fail } }).parseFromString(text, 'application/xml');
    return failed || !doc || !doc.documentElement ? null : doc.documentElement;
  },
  htmlToText(html) {
    const doc = new DOMParser({ errorHandler: quiet }).parseFromString(`<body>${html}</body>`, 'text/html');
    for (const tag of ['script', 'style', 'template']) {
      for (const el of Array.from(doc.getElementsByTagName(tag))) el.parentNode.removeChild(el);
    }
    return doc.documentElement ? doc.documentElement.textContent : '';
  },
};
