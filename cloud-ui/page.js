// What the service's pages share: the request helper for its JSON API, the
// element builder and the status line.

// Calls the service: GET without a body, POST with one (sent as JSON) unless
// `method` says otherwise. Answers the JSON answer; throws an Error with the
// service's own message (and the HTTP status as `status`) when the call
// failed or answered "ok": false.
export async function call(path, { method, body } = {}) {
  const r = await fetch(path, {
    method: method || (body === undefined ? 'GET' : 'POST'),
    credentials: 'same-origin',
    headers: { Accept: 'application/json', ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  let answer = {};
  try { answer = await r.json(); } catch { answer = {}; }
  if (!r.ok || answer.ok === false) {
    const error = new Error(answer.error || `The service answered ${r.status}.`);
    error.status = r.status;
    throw error;
  }
  return answer;
}

// An element with attributes, text ("text"), a click handler ("on") and children.
export function el(doc, tag, props = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') node.textContent = v;
    else if (k === 'on') node.addEventListener('click', v);
    else node.setAttribute(k, v);
  }
  for (const c of children) node.append(c);
  return node;
}

// Writes a line into the page's status element (#status): "ok" or "err".
export function statusLine(doc) {
  return (text, kind = 'ok') => {
    const status = doc.getElementById('status');
    status.className = kind;
    status.textContent = text;
  };
}
