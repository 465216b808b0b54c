// The marks on the rows of tracks, files and episodes (data-media): which
// one is loaded, and whether its button plays or pauses it.
import { icon } from './dom.js';
import { playback } from './player.js';

export function markItems() {
  document.querySelectorAll('.item[data-media]').forEach((row) => {
    const current = playback.media && playback.media.kind !== 'station' && playback.media.key === row.dataset.media;
    const active = current && playback.intent === 'playing';
    row.classList.toggle('current', !!current);
    const btn = row.querySelector('.play-btn');
    if (btn) {
      const name = row.querySelector('.t').textContent;
      btn.replaceChildren(icon(active ? 'pause' : 'play', active ? '' : 'fa-play'));
      btn.setAttribute('aria-label', (active ? 'Pause ' : 'Play ') + name);
    }
  });
}
