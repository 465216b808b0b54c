// The engine's API. Every request of the page goes through this module:
// `api` for JSON routes, `apiUpload` for uploads with progress, `engineFetch`
// for a raw answer, and `engineUrl` for addresses that an element (audio,
// image, download link) loads by itself. Whatever every request must carry
// is added here, once.
import { $ } from './dom.js';
import { parseJson } from './util.js';

export class ApiError extends Error {
  constructor(message, status = 0, data = null) { super(message); this.name = 'ApiError'; this.status = status; this.data = data; }
}
const ENGINE_DOWN = 'The Zavora engine is not answering. Check that it is still running, then try again.';

// Staff access: the sign-in token every request carries, and what to do when
// the engine asks for a sign-in. access.js sets both; until then requests go
// without a token, as they do while staff access is off.
const staff = { token: () => '', signIn: null };
export function useStaffAccess({ token, signIn }) { staff.token = token; staff.signIn = signIn; }

// The path with the sign-in token in its query ("_zvr_tok"), when there is one.
function withToken(path) {
  const token = staff.token();
  if (!token || !path.startsWith('/api/')) return path;
  return path + (path.includes('?') ? '&' : '?') + '_zvr_tok=' + encodeURIComponent(token);
}
// A refusal for want of a sign-in: the gate answered before any route ran, so
// the request may be sent again once somebody has signed in.
function needsSignIn(status, data) { return status === 401 && !!(data && data.rbacRequired) && !!staff.signIn; }

// The address of an engine route for an element that loads it itself.
export function engineUrl(path) { return withToken(path); }

// fetch() against the engine; the answer is not looked at.
export function engineFetch(path, init = {}) { return fetch(engineUrl(path), init); }

// The activity bar shows while any request runs longer than a moment.
let inFlight = 0, activityTimer = 0;
function activity(delta) {
  inFlight = Math.max(0, inFlight + delta);
  clearTimeout(activityTimer);
  if (inFlight > 0) activityTimer = setTimeout(() => { $('activity').hidden = false; }, 250);
  else $('activity').hidden = true;
}
function failureOf(data, res) {
  const msg = data && typeof data.error === 'string' && data.error
    ? data.error
    : `The engine could not do that (HTTP ${res.status}).`;
  const e = new ApiError(msg, res.status, data);
  // Seconds to wait before trying again (RFC 9110, section 10.2.3), for a 429 or 503.
  e.retryAfter = Math.max(0, Math.round(Number(res.headers.get('Retry-After')) || 0));
  return e;
}
async function readJson(res, bare = false) {
  const text = await res.text();
  const data = parseJson(text);
  if (data === undefined || data === null || typeof data !== 'object') {
    if (!res.ok) throw new ApiError(`The engine could not do that (HTTP ${res.status}).`, res.status);
    throw new ApiError('The engine sent an answer this page could not read.', res.status);
  }
  if (!res.ok || (!bare && data.ok !== true)) throw failureOf(data, res);
  return data;
}
// Writes ask for their outcome only (RFC 7240): the page keeps its own copy
// of what it wrote, so the state document need not come back.
const WRITE_HEADERS = { Prefer: 'return=minimal' };
function isWrite(method) { return method !== 'GET' && method !== 'HEAD'; }

// mode: "json" (envelope checked), "bare" (no envelope), "text".
// A request the engine refuses until somebody signs in brings up the sign-in
// (the page keeps whatever was typed) and is sent once more after it.
export async function api(path, options = {}) {
  try {
    return await apiOnce(path, options);
  } catch (e) {
    if (!(e instanceof ApiError) || !needsSignIn(e.status, e.data)) throw e;
    if (!(await staff.signIn(e.message))) throw e;
    return apiOnce(path, options);
  }
}
async function apiOnce(path, { method = 'GET', body, signal, mode = 'json', headers = {} } = {}) {
  activity(1);
  try {
    let res;
    try {
      const init = { method, signal, cache: 'no-store', headers: { ...(isWrite(method) ? WRITE_HEADERS : {}), ...headers } };
      if (body !== undefined) { init.body = JSON.stringify(body); init.headers['Content-Type'] = 'application/json'; }
      res = await engineFetch(path, init);
    } catch (e) {
      if (e.name === 'AbortError') throw e;
      throw new ApiError(ENGINE_DOWN, 0);
    }
    if (mode === 'text') {
      const text = await res.text();
      if (!res.ok) throw failureOf(parseJson(text), res);
      return { text, type: res.headers.get('Content-Type') || '' };
    }
    return await readJson(res, mode === 'bare');
  } finally {
    activity(-1);
  }
}

// POSTs a JSON body with XMLHttpRequest, whose upload reports progress
// (fetch does not): `onProgress` gets the sent fraction, 0 to 1.
export async function apiUpload(path, body, onProgress) {
  try {
    return await uploadOnce(path, body, onProgress);
  } catch (e) {
    if (!(e instanceof ApiError) || !needsSignIn(e.status, e.data)) throw e;
    if (!(await staff.signIn(e.message))) throw e;
    return uploadOnce(path, body, onProgress);
  }
}
function uploadOnce(path, body, onProgress) {
  const text = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', engineUrl(path));
    xhr.setRequestHeader('Content-Type', 'application/json');
    for (const [name, value] of Object.entries(WRITE_HEADERS)) xhr.setRequestHeader(name, value);
    xhr.upload.onprogress = (e) => { if (e.lengthComputable) onProgress(e.loaded / e.total); };
    xhr.onload = () => {
      const d = parseJson(xhr.responseText);
      if (xhr.status >= 200 && xhr.status < 300 && d && d.ok === true) resolve(d);
      else reject(new ApiError(d && d.error ? d.error : `The upload failed (HTTP ${xhr.status}).`, xhr.status, d));
    };
    xhr.onerror = () => reject(new ApiError(ENGINE_DOWN));
    activity(1);
    xhr.onloadend = () => activity(-1);
    xhr.send(text);
  });
}

// The state document: GET "/api/state" with the validator of the copy the
// page holds ("If-None-Match"; a 304 means that copy is current). The
// sections are named in byte order, so the catalogue ("stations") comes
// after the listener's own sections: `onHead(sections)` gets those as soon
// as they have arrived, before the catalogue. With `headOnly` the answer is
// not read further; `withoutCatalogue` asks for the document without it
// ("?catalogue=none", a validator of its own). Resolves to {notModified,
// etag, doc}; `doc` is the whole document, or only its head with `headOnly`.
export async function apiState({ etag = '', onHead = null, headOnly = false, withoutCatalogue = false, signal } = {}) {
  activity(1);
  try {
    let res;
    try {
      res = await engineFetch(withoutCatalogue ? '/api/state?catalogue=none' : '/api/state', { signal, cache: 'no-store', headers: etag ? { 'If-None-Match': etag } : {} });
    } catch (e) {
      if (e.name === 'AbortError') throw e;
      throw new ApiError(ENGINE_DOWN, 0);
    }
    const tag = res.headers.get('ETag') || '';
    if (res.status === 304) return { notModified: true, etag: tag || etag, doc: null };
    if (!res.ok || !res.body) {
      const data = await readJson(res, true);
      if (onHead) onHead(data);
      return { notModified: false, etag: tag, doc: data };
    }
    const reader = res.body.getReader();
    const dec = new TextDecoder();
    let text = '', from = 0, head = null;
    for (;;) {
      const { done, value } = await reader.read();
      if (value) text += dec.decode(value, { stream: true });
      if (done) text += dec.decode();
      // A cut before '"stations":' that parses is at the top level.
      while (!head) {
        const at = text.indexOf(',"stations":', from);
        if (at < 0) break;
        from = at + 1;
        const part = parseJson(text.slice(0, at) + '}');
        if (part && typeof part === 'object' && !Array.isArray(part)) {
          head = part;
          if (onHead) onHead(head);
        }
      }
      if (head && headOnly) {
        reader.cancel().catch(() => {});
        return { notModified: false, etag: '', doc: head };
      }
      if (done) break;
    }
    const doc = parseJson(text);
    if (!doc || typeof doc !== 'object' || Array.isArray(doc)) throw new ApiError('The engine sent an answer this page could not read.', res.status);
    if (!head && onHead) onHead(doc);
    return { notModified: false, etag: tag, doc };
  } finally {
    activity(-1);
  }
}
