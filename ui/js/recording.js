// Recording the playing station into the offline files.
import { ApiError, api } from './api.js';
import { $, icon } from './dom.js';
import { toast, toastError } from './notices.js';
import { loadOfflineFiles } from './offline.js';
import { onPlayerChange, playback } from './player.js';
import { recordableStream } from './playlist.js';
import { goTo } from './screens.js';
import { S, addRecording } from './state.js';
import { audioExtOf, fmtBytes, fmtTime } from './util.js';

// `scheduled`: the recording a schedule runs now ({station, endsInSecs}, from
// the engine's listener status), shown on the button while this page records nothing.
export const R = { active: false, fileName: '', station: '', timer: 0, busy: false, scheduled: null };

function canRecord() {
  return !!(playback.media && playback.media.kind === 'station' && playback.media.streamUrl && playback.intent === 'playing');
}
export function renderRecordButton() {
  const btn = $('p-rec');
  if (!btn) return;
  if (!R.active && !R.busy && R.scheduled) {
    const until = new Date(Date.now() + 1000 * Number(R.scheduled.endsInSecs || 0)).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    const text = `Recording now: ${R.scheduled.station}, by schedule until ${until}`;
    btn.setAttribute('aria-pressed', 'true');
    btn.disabled = true;
    btn.setAttribute('aria-label', text);
    btn.title = text;
    btn.replaceChildren(icon('record'));
    $('rec-info').textContent = 'Recording now';
    return;
  }
  btn.setAttribute('aria-pressed', String(R.active));
  btn.disabled = R.busy || (!R.active && !canRecord());
  btn.setAttribute('aria-label', R.active ? `Stop recording ${R.station}` : 'Record this station');
  btn.title = R.active ? 'Stop recording' : 'Record this station';
  btn.replaceChildren(icon(R.busy ? 'spinner' : R.active ? 'stop' : 'record', R.busy ? 'spin' : ''));
  if (!R.active) $('rec-info').textContent = '';
}
export async function startRecording() {
  if (!canRecord()) { toastError('Start playing a live station first before recording.'); return; }
  const m = playback.media;
  R.busy = true; renderRecordButton();
  try {
    const url = await recordableStream(m.streamUrl);
    const data = await api('/api/media/record/start', {
      method: 'POST', body: { url, station: m.title, ext: audioExtOf(url), splitByTrack: S.settings.recordSplitByTrack === true, overlapSecs: 2 },
    });
    R.active = true;
    R.fileName = data.fileName || '';
    R.station = data.station || m.title;
    R.stationId = m.key;
    R.startedAt = Date.now();
    $('rec-info').textContent = 'REC 0:00';
    toast(`Recording ${R.station}…`, { timeout: 2500 });
    pollRecording();
  } catch (e) {
    toastError(e.message);
  } finally {
    R.busy = false; renderRecordButton();
  }
}
// auto: the stream ended by itself.
export async function stopRecording(auto = false) {
  clearTimeout(R.timer);
  R.busy = true; renderRecordButton();
  try {
    let data;
    try {
      data = await api('/api/media/record/stop', { method: 'POST', body: {} });
    } catch (e) {
      if (!(e instanceof ApiError) || !e.data) throw e;
      R.active = false;
      toastError(e.message);
      return;
    }
    R.active = false;
    addRecording({
      fileName: data.fileName, station: data.station, stationId: R.stationId || '', sizeBytes: data.sizeBytes,
      durationSecs: data.durationSecs, localUrl: data.localUrl, recordedAt: new Date().toISOString(),
    });
    const tracks = Array.isArray(data.files) && data.files.length > 1 ? `, ${data.files.length} tracks` : '';
    toast(`${auto ? 'The stream ended. ' : ''}Saved recording of ${data.station} (${fmtTime(data.durationSecs)}, ${fmtBytes(data.sizeBytes)}${tracks}).`, {
      kind: 'ok', timeout: 7000, action: { label: 'Show', run: () => goTo('offline') },
    });
    loadOfflineFiles();
  } catch (e) {
    toastError(e.message);
  } finally {
    R.busy = false;
    R.active = false;
    renderRecordButton();
  }
}
async function pollRecording() {
  clearTimeout(R.timer);
  if (!R.active) return;
  try {
    const s = await api('/api/media/record/status');
    if (!R.active) return;
    if (!s.recording) {
      // curl ended by itself (stream over, connection lost): collect the file.
      await stopRecording(true);
      return;
    }
    $('rec-info').textContent = `REC ${fmtTime(s.durationSecs)} · ${fmtBytes(s.sizeBytes)}`;
  } catch (e) {
    $('rec-info').textContent = 'REC';
  }
  R.timer = setTimeout(pollRecording, 1000);
}
// Picks up a recording that runs since before the page was opened.
export async function restoreRecording() {
  try {
    const s = await api('/api/media/record/status');
    if (s.recording) {
      R.active = true;
      R.fileName = s.fileName;
      R.station = s.station;
      renderRecordButton();
      pollRecording();
    }
  } catch (e) { /* media service unavailable: the button stays off */ }
}

// A scheduled recording started or ended (null).
export function showScheduledRecording(recording) {
  R.scheduled = recording;
  renderRecordButton();
}

// The player bar's record button: it follows the player.
export function wireRecording() {
  $('p-rec').addEventListener('click', () => (R.active ? stopRecording() : startRecording()));
  onPlayerChange(renderRecordButton);
}
