// The Feeds screen: podcasts and news feeds, their episodes, played online
// or downloaded.
import { ApiError, api } from './api.js';
import { $, emptyState, h, icon, skeletons } from './dom.js';
import { busy, confirmDialog, toast } from './notices.js';
import { downloadAudio } from './offline.js';
import { markItems } from './item-marks.js';
import { toggleItem } from './player.js';
import { goTo, registerScreen } from './screens.js';
import { S, addFeed as keepFeed, onStateChange, removeFeed as dropFeed, renameFeed } from './state.js';
import { audioExtOf, checkWebAddress, fileBaseName, fmtTime, plural, slug } from './util.js';

// episodes: feed id -> its items, or the Error that loading it gave.
const F = { selected: '', episodes: new Map(), loading: '' };


// The feed reader is loaded with the first feed, not with the page.
async function loadFeed(url) {
  const reader = import('./feed-parser.js');
  reader.catch(() => {});  // looked at once the feed has arrived
  const { text } = await api('/api/media/fetch?url=' + encodeURIComponent(url), { mode: 'text' });
  const { readFeed } = await reader;
  try {
    return readFeed(text, url);
  } catch (e) {
    throw new ApiError('That address did not return a podcast or news feed.');
  }
}
async function addFeed(ev) {
  ev.preventDefault();
  const input = $('feed-url');
  const check = checkWebAddress(input.value);
  $('feed-err').textContent = check.error || '';
  input.setAttribute('aria-invalid', String(!!check.error));
  if (check.error) { input.focus(); return; }
  const existing = S.feeds.find((f) => f.url.toLowerCase() === check.url.toLowerCase());
  if (existing) { input.value = ''; selectFeed(existing.id); return; }
  await busy(ev.submitter || $('feed-form').querySelector('[type=submit]'), async () => {
    const feed = await loadFeed(check.url);
    const entry = { id: 'feed_' + Date.now().toString(36), url: check.url, title: feed.title, addedAt: new Date().toISOString() };
    F.episodes.set(entry.id, feed.items);
    keepFeed(entry);
    input.value = '';
    toast(`Added ${feed.title} (${plural(feed.items.length, 'episode', 'episodes')}).`, { kind: 'ok' });
    selectFeed(entry.id);
  });
}
export function renderFeeds() {
  const box = $('feed-list');
  if (!S.feeds.length) {
    box.replaceChildren(emptyState('rss', 'No feeds yet', 'Add the address of a podcast or news feed above.'));
  } else {
    box.replaceChildren(h('div', { class: 'list' }, S.feeds.map((f) => h('div', { class: 'feed-row' + (f.id === F.selected ? ' current' : '') },
      h('button', { class: 'feed-btn', type: 'button', 'aria-current': String(f.id === F.selected), onclick: () => selectFeed(f.id) },
        h('span', { class: 'ico', style: 'width:34px;height:34px;border-radius:9px;display:grid;place-items:center;background:var(--surface-3);flex:none' }, icon('rss')),
        h('span', {}, h('div', { class: 't', text: f.title || f.url }), h('div', { class: 's', text: f.url }))),
      h('button', { class: 'icon-btn', type: 'button', 'aria-label': `Remove feed ${f.title || f.url}`, title: 'Remove feed', onclick: () => removeFeed(f) }, icon('trash'))))));
  }
  renderEpisodes();
}
async function removeFeed(f) {
  if (!await confirmDialog(`Remove ${f.title || 'this feed'}?`, 'Downloaded episodes stay in your offline files.', 'Remove')) return;
  F.episodes.delete(f.id);
  const rest = S.feeds.filter((x) => x !== f);
  if (F.selected === f.id) F.selected = rest[0] ? rest[0].id : '';
  dropFeed(f);
}
async function selectFeed(id, reload = false) {
  F.selected = id;
  renderFeeds();
  const feed = S.feeds.find((f) => f.id === id);
  if (!feed || (F.episodes.has(id) && !reload)) return;
  F.loading = id;
  renderEpisodes();
  try {
    const parsed = await loadFeed(feed.url);
    F.episodes.set(id, parsed.items);
    if (parsed.title && parsed.title !== feed.title) renameFeed(feed, parsed.title);
  } catch (e) {
    F.episodes.set(id, e);
  } finally {
    F.loading = '';
  }
  if (F.selected === id) renderFeeds();
}
function episodeMedia(feed, ep, i) {
  return {
    kind: 'episode', key: `${feed.id}#${ep.id || i}`, title: ep.title, subtitle: feed.title, album: feed.title,
    remoteUrl: ep.audio, sameOrigin: false, glyph: 'podcast',
  };
}
function renderEpisodes() {
  const box = $('episode-list');
  const feed = S.feeds.find((f) => f.id === F.selected);
  $('feed-reload').hidden = !feed;
  $('episodes-title').textContent = feed ? feed.title || 'Episodes' : 'Episodes';
  $('episodes-meta').textContent = '';
  if (!feed) { box.replaceChildren(emptyState('podcast', 'Pick a feed', 'Its episodes and stories are listed here.')); return; }
  if (F.loading === feed.id) { box.replaceChildren(...skeletons(4, 'margin-bottom:8px')); $('episodes-meta').textContent = 'Loading…'; return; }
  const items = F.episodes.get(feed.id);
  if (items instanceof Error) {
    box.replaceChildren(emptyState('warn', 'This feed could not be loaded', items.message,
      h('button', { class: 'btn', type: 'button', text: 'Try again', onclick: () => selectFeed(feed.id, true) })));
    return;
  }
  if (!items) return;
  $('episodes-meta').textContent = plural(items.length, 'item', 'items');
  if (!items.length) { box.replaceChildren(emptyState('podcast', 'No episodes', 'This feed lists nothing yet.')); return; }
  const playable = items.map((ep, i) => ({ ep, m: episodeMedia(feed, ep, i) }));
  const queueItems = playable.filter((x) => x.ep.audio && checkWebAddress(x.ep.audio).url).map((x) => x.m);
  box.replaceChildren(h('div', { class: 'list', role: 'list' }, playable.map(({ ep, m }) => {
    const date = ep.date && !Number.isNaN(Date.parse(ep.date)) ? new Date(ep.date).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' }) : '';
    const hasAudio = queueItems.includes(m);
    const acts = [];
    if (hasAudio) {
      acts.push(h('button', { class: 'icon-btn', type: 'button', 'aria-label': `Download ${ep.title}`, title: 'Download for offline', onclick: (ev) => downloadEpisode(feed, ep, ev.currentTarget) }, icon('download')));
      acts.push(h('button', { class: 'play-btn', type: 'button', 'aria-label': `Play ${ep.title}`, onclick: () => toggleItem(m, { items: queueItems, index: queueItems.indexOf(m) }) }, icon('play', 'fa-play')));
    } else if (ep.link && checkWebAddress(ep.link).url) {
      acts.push(h('a', { class: 'icon-btn', href: ep.link, target: '_blank', rel: 'noopener noreferrer', 'aria-label': `Open ${ep.title}`, title: 'Open the story' }, icon('external')));
    }
    return h('div', { class: 'item', role: 'listitem', dataset: hasAudio ? { media: m.key } : {} },
      h('span', { class: 'ico' }, icon(hasAudio ? 'podcast' : 'news')),
      h('div', { class: 'main' }, h('div', { class: 't', text: ep.title }),
        h('div', { class: 's', text: [date, ep.duration ? fmtTime(ep.duration) : ''].filter(Boolean).join(' · ') }),
        ep.description ? h('div', { class: 'd', text: ep.description.slice(0, 400) }) : null),
      h('div', { class: 'acts' }, acts));
  })));
  markItems();
}
function downloadEpisode(feed, ep, btn) {
  const name = slug(`${feed.title} ${ep.title}`, 80) || fileBaseName(ep.audio);
  btn.disabled = true;
  toast(`Downloading ${ep.title}…`, { timeout: 2500, action: { label: 'Progress', run: () => goTo('offline') } });
  downloadAudio({ url: ep.audio, name, ext: audioExtOf(ep.audio, ep.type), label: ep.title }).finally(() => { btn.disabled = false; });
}

export function wireFeeds() {
  onStateChange((section) => { if (section === 'feeds') renderFeeds(); });
  // The first visit opens the first feed.
  registerScreen('feeds', {
    onShow() { if (!F.selected && S.feeds.length) selectFeed(S.feeds[0].id); },
  });
  $('feed-form').addEventListener('submit', addFeed);
  $('feed-reload').addEventListener('click', () => { if (F.selected) selectFeed(F.selected, true); });
}
