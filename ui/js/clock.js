// Alarms and timers: the sleep timer, the alarms and the scheduled
// recordings. The engine keeps all three (so a reload, or a closed page for
// the recordings, loses nothing); this page shows them, counts the sleep
// timer down and fades out, and plays the alarm when the engine says it
// rings.
import { api } from './api.js';
import { $, emptyState, h, icon } from './dom.js';
import { busy, confirmDialog, toast, toastError } from './notices.js';
import { fadeShare, setFade } from './audio-output.js';
import { currentStation, play, playback, stationMedia, stop } from './player.js';
import { recordableStream } from './playlist.js';
import { registerScreen } from './screens.js';
import { S, setSettingsHere } from './state.js';
import { findStation, stationKey } from './stations.js';
import { asArray, audioExtOf, fmtBytes, fmtClock, fmtDayTime, fmtTime, str } from './util.js';

const DAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const DAY_ORDER = [1, 2, 3, 4, 5, 6, 0];
const SLEEP_CHOICES = [15, 30, 45, 60, 90];
const POLL_MS = 5000;
// An alarm station that has not started playing by then gets the tone.
const ALARM_ANSWER_MS = 20000;

const clock = {
  sleep: null, sleepDeadline: 0, sleepTimer: 0, sleepTitle: '',
  alarms: [], ringing: null, ringingId: '', toneTimer: 0, rampTimer: 0,
  schedules: [], history: [], active: null,
  engineRinging: null,  // the alarm the engine's last answer says rings
  recording: null,      // the scheduled recording running now, by the engine's status
  pollTimer: 0,
  sleepChanges: 0,     // counts the page's own changes of the sleep timer (see poll)
  sleepEnding: false,  // the end of the timer is on its way to the engine
};

function daysText(days) {
  const set = new Set(asArray(days));
  if (set.size === 7) return 'Every day';
  if (set.size === 5 && ![0, 6].some((d) => set.has(d))) return 'Weekdays';
  if (set.size === 2 && set.has(0) && set.has(6)) return 'Weekends';
  if (!set.size) return 'Once';
  return DAY_ORDER.filter((d) => set.has(d)).map((d) => DAY_NAMES[d]).join(', ');
}
function dayPicker(box, chosen = []) {
  box.replaceChildren(...DAY_ORDER.map((d) => h('button', {
    class: 'chip', type: 'button', 'aria-pressed': String(chosen.includes(d)), dataset: { day: d }, text: DAY_NAMES[d],
    onclick: (e) => { const b = e.currentTarget; b.setAttribute('aria-pressed', String(b.getAttribute('aria-pressed') !== 'true')); },
  })));
}
function chosenDays(box) {
  return [...box.querySelectorAll('[aria-pressed="true"]')].map((b) => Number(b.dataset.day)).sort();
}
// The stations a listener is likely to wake or record to: presets first,
// then favourites, then the one playing.
function stationChoices() {
  const out = [];
  const seen = new Set();
  const add = (st, label, preset = 0) => {
    if (!st || !str(st.url)) return;
    const key = (preset ? 'p' + preset : '') + stationKey(st);
    if (seen.has(key)) return;
    seen.add(key);
    out.push({ st, label, preset });
  };
  asArray(S.presets).forEach((id, i) => { if (id) { const st = findStation(id); if (st) add(st, `Preset ${i + 1}: ${st.name}`, i + 1); } });
  asArray(S.favorites).forEach((id) => { const st = findStation(id); if (st) add(st, st.name); });
  if (currentStation()) add(currentStation(), `${currentStation().name} (playing)`);
  return out;
}
function renderStationChoices() {
  const choices = stationChoices();
  for (const id of ['alarm-station', 'sched-station']) {
    const sel = $(id);
    const before = sel.value;
    sel.replaceChildren(...choices.map((c, i) => h('option', { value: String(i), text: c.label })));
    if (!choices.length) sel.append(h('option', { value: '', text: 'Add a favourite or a preset first' }));
    if (before && before < choices.length) sel.value = before;
    sel.choices = choices;
  }
}
function chosenStation(id) {
  const sel = $(id);
  return sel.choices && sel.choices[Number(sel.value)];
}

/* ---------- sleep timer ---------- */
function sleepLeftMs() { return clock.sleep ? Math.max(0, clock.sleepDeadline - Date.now()) : 0; }
function renderSleep() {
  const left = sleepLeftMs();
  const on = !!clock.sleep;
  const text = on ? fmtTime(Math.ceil(left / 1000)) : '';
  $('sleep-left').textContent = text;
  $('p-sleep').classList.toggle('on', on);
  $('p-sleep').setAttribute('aria-label', on ? `Sleep timer: stops in ${text}` : 'Sleep timer');
  $('p-sleep').title = on ? `Stops in ${text}` : 'Sleep timer';
  const now = $('sleep-now');
  if (!on) now.replaceChildren();
  else {
    // The engine counts the timer down whether or not anything plays.
    const idle = playback.intent !== 'playing';
    now.replaceChildren(text, h('small', { text: clock.sleep.mode === 'track' ? `At the end of “${clock.sleep.title}” (at most ${fmtTime(Math.ceil(left / 1000))})` : 'until the sound stops' }),
      idle ? h('small', { class: 'sleep-idle', text: 'Nothing is playing: the timer keeps counting down.' }) : null);
  }
  $('sleep-cancel').hidden = !on;
  $('sleep-choices').querySelectorAll('.chip').forEach((b) => {
    const m = b.dataset.minutes;
    b.setAttribute('aria-pressed', String(on && (m === 'track' ? clock.sleep.mode === 'track' : clock.sleep.mode === 'minutes' && Number(m) === clock.sleep.minutes)));
  });
}
function takeSleep(sleep) {
  const wasOn = !!clock.sleep;
  clock.sleep = sleep && sleep.active ? sleep : null;
  clock.sleepDeadline = clock.sleep ? Date.now() + Number(sleep.remainingMs || 0) : 0;
  if (!clock.sleep && wasOn && fadeShare() < 1) setFade(1);
  clearInterval(clock.sleepTimer);
  if (clock.sleep) clock.sleepTimer = setInterval(sleepStep, 250);
  renderSleep();
}
function currentTitle() { return playback.now && playback.media && playback.media.relayed ? str(playback.now.title) : ''; }
async function sleepEnded() {
  clock.sleepChanges++;
  clearInterval(clock.sleepTimer);
  clock.sleep = null;
  if (playback.intent === 'playing') stop();
  setFade(1);
  renderSleep();
  toast('Sleep timer: playback stopped.', { timeout: 6000 });
  clock.sleepEnding = true;
  try { await api('/api/sleep/cancel', { method: 'POST', body: {} }); } catch (e) { /* the engine ends it by itself */ }
  clock.sleepEnding = false;
  clock.sleepChanges++;
}
function sleepStep() {
  if (!clock.sleep) return;
  const left = sleepLeftMs();
  const fadeMs = Number(clock.sleep.fadeSecs || 0) * 1000;
  // End of track: the title changed on the station the timer was set on.
  const trackOver = clock.sleep.mode === 'track' && currentTitle() && currentTitle() !== clock.sleep.title
    && (!clock.sleep.stationUrl || (playback.media && playback.media.streamUrl === clock.sleep.stationUrl));
  if (trackOver && !clock.sleep.ending) { clock.sleep.ending = true; clock.sleepDeadline = Math.min(clock.sleepDeadline, Date.now() + fadeMs); }
  if (left <= 0) { sleepEnded(); return; }
  setFade(fadeMs > 0 && left < fadeMs ? left / fadeMs : 1);
  renderSleep();
}
async function setSleep(body, btn) {
  await busy(btn, async () => {
    const data = await api('/api/sleep', { method: 'POST', body: { ...body, fadeSecs: Number($('sleep-fade').value) } });
    clock.sleepChanges++;
    takeSleep(data.sleep);
  });
}
function renderSleepChoices() {
  $('sleep-choices').replaceChildren(
    ...SLEEP_CHOICES.map((m) => h('button', {
      class: 'chip', type: 'button', dataset: { minutes: m }, text: m < 60 || m % 60 ? `${m} min` : `${m / 60} h`,
      'aria-pressed': 'false', onclick: (e) => setSleep({ minutes: m }, e.currentTarget),
    })),
    h('button', {
      class: 'chip', type: 'button', dataset: { minutes: 'track' }, text: 'End of track', 'aria-pressed': 'false',
      onclick: (e) => setSleep({ endOfTrack: true, title: currentTitle(), stationUrl: playback.media && playback.media.streamUrl || '' }, e.currentTarget),
    }));
}

/* ---------- alarms ---------- */
async function loadAlarms() {
  try { takeAlarms(await api('/api/alarms')); } catch (e) { $('alarm-list').replaceChildren(emptyState('warn', 'Could not read the alarms', e.message)); }
}
function takeAlarms(data) {
  clock.alarms = asArray(data.alarms);
  const ringing = data.ringing && data.ringing.id ? data.ringing : null;
  clock.engineRinging = ringing && clock.dismissed !== `${ringing.id}@${ringing.firedAt}` ? ringing : null;
  renderAlarms();
}
function ringingNow(a) {
  return (clock.ringing && clock.ringing.id === a.id) || (clock.engineRinging && clock.engineRinging.id === a.id);
}
function nextText(a) {
  if (ringingNow(a)) return 'Ringing';
  if (!a.enabled || a.inSecs == null) return 'Off';
  const mins = Math.round(Number(a.inSecs) / 60);
  if (mins < 60) return `Rings in ${mins} min`;
  if (mins < 24 * 60) return `Rings in ${Math.floor(mins / 60)} h ${mins % 60} min`;
  return `Next: ${fmtDayTime(a.nextAt)}`;
}
function alarmStationName(a) {
  if (a.preset) { const id = asArray(S.presets)[a.preset - 1]; const st = id && findStation(id); return `Preset ${a.preset}${st ? ': ' + st.name : ''}`; }
  return str(a.stationName) || 'Station';
}
function renderAlarms() {
  $('alarm-meta').textContent = clock.alarms.length ? `${clock.alarms.filter((a) => a.enabled).length} on` : '';
  if (!clock.alarms.length) {
    $('alarm-list').replaceChildren(emptyState('info', 'No alarms yet', 'Choose a time and a station above to wake up to the radio.'));
    return;
  }
  $('alarm-list').replaceChildren(h('div', { class: 'list card', role: 'list' }, clock.alarms.map((a) => h('div', {
    class: 'item' + (a.enabled ? '' : ' off') + (ringingNow(a) ? ' ringing' : ''), role: 'listitem', dataset: { key: a.id },
  },
  h('span', { class: 'big-time', text: fmtClock(a.time) }),
  h('div', { class: 'main' },
    h('div', { class: 't', text: (str(a.label) ? a.label + ' · ' : '') + alarmStationName(a) }),
    h('div', { class: 's', text: `${daysText(a.days)} · ${nextText(a)} · volume ${a.volumeFrom}% → ${a.volumeTo}% over ${fmtTime(a.rampSecs)}` })),
  ringingNow(a) ? h('span', { class: 'badge rec', text: 'Ringing' }) : null,
  h('div', { class: 'acts' },
    h('button', { class: 'btn small', type: 'button', text: 'Try', title: 'Ring it now', 'aria-label': `Try the alarm at ${fmtClock(a.time)}`, onclick: (e) => tryAlarm(a, e.currentTarget) }),
    h('label', { class: 'switch', title: a.enabled ? 'Turn off' : 'Turn on' },
      h('input', { type: 'checkbox', role: 'switch', 'aria-label': `Alarm at ${fmtClock(a.time)} on`, checked: a.enabled, onchange: (e) => saveAlarm({ ...a, enabled: e.currentTarget.checked }) })),
    h('button', { class: 'icon-btn', type: 'button', 'aria-label': `Delete the alarm at ${fmtClock(a.time)}`, title: 'Delete', onclick: (e) => deleteAlarm(a, e.currentTarget) }, icon('trash')))))));
}
async function saveAlarm(alarm, btn) {
  const run = async () => takeAlarms(await api('/api/alarms', { method: 'POST', body: alarm }));
  try { if (btn) await busy(btn, run); else await run(); } catch (e) { toastError(e.message); loadAlarms(); }
}
async function tryAlarm(a, btn) {
  await busy(btn, async () => {
    const data = await api('/api/alarms/test', { method: 'POST', body: { id: a.id } });
    takeAlarms(data);
    if (data.ringing) ring(data.ringing);
  });
}
async function deleteAlarm(a, btn) {
  if (!await confirmDialog(`Delete the alarm at ${fmtClock(a.time)}?`, 'It will not ring again.', 'Delete')) return;
  await busy(btn, async () => takeAlarms(await api('/api/alarms/delete', { method: 'POST', body: { id: a.id } })));
}
async function submitAlarm(e) {
  e.preventDefault();
  $('alarm-err').textContent = '';
  const c = chosenStation('alarm-station');
  const body = {
    time: $('alarm-time').value, days: chosenDays($('alarm-days')), label: $('alarm-label').value.trim(),
    volumeFrom: Number($('alarm-vol-from').value), volumeTo: Number($('alarm-vol-to').value), rampSecs: Number($('alarm-ramp').value),
    preset: c ? c.preset : 0, stationId: c ? stationKey(c.st) : '', stationUrl: c ? c.st.url : '', stationName: c ? c.st.name : '',
  };
  const saved = await busy(e.submitter || $('alarm-form').querySelector('[type=submit]'), async () => {
    try {
      takeAlarms(await api('/api/alarms', { method: 'POST', body }));
      return true;
    } catch (err) { $('alarm-err').textContent = err.message; return false; }
  });
  if (saved) toast(`Alarm set for ${fmtClock(body.time)}.`, { kind: 'ok' });
}

// The alarm rings: play its station with the volume rising; the tone when
// the station does not answer in time.
async function ring(alarm) {
  const key = `${alarm.id}@${alarm.firedAt}`;
  if (clock.ringingId === key || clock.dismissed === key) return;
  clock.ringingId = key;
  clock.ringing = alarm;
  $('alarm-ring-title').textContent = str(alarm.label) || 'Alarm';
  $('alarm-ring-text').textContent = str(alarm.stationName) ? `Waking you with ${alarm.stationName}` : 'Alarm tone';
  $('alarm-ring').hidden = false;
  renderAlarms();
  const from = Number(alarm.volumeFrom) / 100, to = Number(alarm.volumeTo) / 100;
  if (clock.prevVolume === undefined) clock.prevVolume = S.settings.volume;
  setSettingsHere({ volume: to });  // for this alarm only: not saved
  const rampMs = Math.max(1, Number(alarm.rampSecs)) * 1000;
  const started = Date.now();
  const share = () => (to > 0 ? Math.min(1, (from + (to - from) * Math.min(1, (Date.now() - started) / rampMs)) / to) : 0);
  setFade(share());
  clearInterval(clock.rampTimer);
  clock.rampTimer = setInterval(() => {
    setFade(share());
    const tone = $('alarm-tone');
    if (!tone.paused) tone.volume = Math.max(0, Math.min(1, share() * to));
    if (Date.now() - started > rampMs) clearInterval(clock.rampTimer);
  }, 200);
  const url = str(alarm.stationUrl);
  if (!url) { fallbackTone(alarm, 'no station'); return; }
  const st = findStation(alarm.stationId) || { id: alarm.stationId || url, name: alarm.stationName || 'Alarm station', url };
  play(stationMedia({ ...st, url }));
  clearTimeout(clock.toneTimer);
  const check = () => {
    if (clock.ringingId !== key) return;
    if (playback.played && playback.intent === 'playing') { report(alarm, 'playing'); return; }
    if (playback.status === 'error' || (playback.retries > 0 && !playback.played) || Date.now() - started > ALARM_ANSWER_MS) { stop(); fallbackTone(alarm, playback.message || 'no answer'); return; }
    clock.toneTimer = setTimeout(check, 500);
  };
  clock.toneTimer = setTimeout(check, 500);
}
function report(alarm, outcome, error = '') {
  api('/api/alarms/outcome', { method: 'POST', body: { id: alarm.id, outcome, error } }).catch(() => {});
}
function fallbackTone(alarm, why) {
  const tone = $('alarm-tone');
  tone.volume = Math.max(0.05, Number(alarm.volumeFrom) / 100);
  tone.play().catch(() => {});
  $('alarm-ring-text').textContent = `${str(alarm.stationName) || 'The station'} did not answer: alarm tone`;
  report(alarm, 'fallback', why);
}
async function stopAlarm() {
  clearTimeout(clock.toneTimer);
  clearInterval(clock.rampTimer);
  const tone = $('alarm-tone');
  tone.pause();
  tone.currentTime = 0;
  $('alarm-ring').hidden = true;
  clock.dismissed = clock.ringingId;
  clock.ringingId = '';
  clock.ringing = null;
  clock.engineRinging = null;
  renderAlarms();
  if (playback.intent === 'playing') stop();
  if (clock.prevVolume !== undefined) setSettingsHere({ volume: clock.prevVolume });
  clock.prevVolume = undefined;
  setFade(1);
  try { await api('/api/alarms/dismiss', { method: 'POST', body: {} }); } catch (e) { toastError(e.message); }
  if (location.hash.startsWith('#alarm/')) history.replaceState(null, '', '#clock');
}

/* ---------- scheduled recordings ---------- */
async function loadSchedules() {
  try { takeSchedules(await api('/api/recordings/schedule')); } catch (e) { $('sched-list').replaceChildren(emptyState('warn', 'Could not read the scheduled recordings', e.message)); }
}
function takeSchedules(data) {
  clock.schedules = asArray(data.schedules);
  clock.history = asArray(data.history);
  clock.active = data.active || null;
  renderSchedules();
}
const OUTCOME_TEXT = { recorded: 'Recorded', partial: 'Partly recorded', failed: 'Failed', missed: 'Missed' };
function renderSchedules() {
  $('sched-meta').textContent = clock.active ? `Recording ${clock.active.station} now` : '';
  const when = (s) => `${fmtClock(s.start)}–${fmtClock(s.end)}`;
  const rows = clock.schedules.map((s) => h('div', { class: 'item', role: 'listitem', dataset: { key: s.id } },
    h('span', { class: 'ico rec' }, icon('record')),
    h('div', { class: 'main' },
      h('div', { class: 't', text: s.station }),
      h('div', { class: 's', text: `${when(s)} · ${s.days.length ? daysText(s.days) : s.date}${s.splitByTrack ? ' · a file per track' : ''}` })),
    clock.active && clock.active.scheduleId === s.id ? h('span', { class: 'badge rec', text: 'Recording now' }) : null,
    h('button', { class: 'icon-btn', type: 'button', 'aria-label': `Delete the recording of ${s.station} at ${fmtClock(s.start)}`, title: 'Delete', onclick: (e) => deleteSchedule(s, e.currentTarget) }, icon('trash'))));
  const done = clock.history.slice(0, 10).map((r) => h('div', { class: 'item', role: 'listitem' },
    h('span', { class: 'ico' }, icon(r.outcome === 'recorded' ? 'ok' : 'warn')),
    h('div', { class: 'main' },
      h('div', { class: 't', text: `${r.station} · ${fmtDayTime(r.scheduledAt)}` }),
      h('div', { class: 's', text: [str(r.fileName), r.sizeBytes ? fmtBytes(r.sizeBytes) : '', asArray(r.files).length > 1 ? `${r.files.length} files` : '', str(r.error)].filter(Boolean).join(' · ') })),
    h('span', { class: 'badge' + (r.outcome === 'recorded' ? ' ok' : ' warn'), text: OUTCOME_TEXT[r.outcome] || r.outcome })));
  $('sched-list').replaceChildren(...[
    rows.length ? h('div', { class: 'list card', role: 'list' }, rows) : emptyState('record', 'Nothing scheduled', 'Pick a station and a time above.'),
    done.length ? h('div', { class: 'list-head' }, h('h3', { text: 'Last outcomes' })) : null,
    done.length ? h('div', { class: 'list card', role: 'list' }, done) : null].filter(Boolean));
}
async function deleteSchedule(s, btn) {
  if (!await confirmDialog(`Delete the recording of ${s.station} at ${fmtClock(s.start)}?`, 'It will not record again.', 'Delete')) return;
  await busy(btn, async () => takeSchedules(await api('/api/recordings/schedule/delete', { method: 'POST', body: { id: s.id } })));
}
async function submitSchedule(e) {
  e.preventDefault();
  $('sched-err').textContent = '';
  const c = chosenStation('sched-station');
  const saved = await busy(e.submitter || $('sched-form').querySelector('[type=submit]'), async () => {
    try {
      const url = c ? await recordableStream(c.st.url) : '';
      takeSchedules(await api('/api/recordings/schedule', {
        method: 'POST',
        body: {
          station: c ? c.st.name : '', url, ext: audioExtOf(url), start: $('sched-start').value, end: $('sched-end').value,
          days: chosenDays($('sched-days')), date: $('sched-date').value,
          splitByTrack: $('sched-split').checked, overlapSecs: Number($('sched-overlap').value),
        },
      }));
      return true;
    } catch (err) { $('sched-err').textContent = err.message; return false; }
  });
  if (saved) toast('Recording scheduled.', { kind: 'ok' });
}

/* ---------- the engine's word ---------- */
// A scheduled recording that starts or ends shows on its row (the schedule
// answer names it) and, through onScheduledRecording, on the record button.
const recordingListeners = new Set();
export function onScheduledRecording(fn) { recordingListeners.add(fn); }
function takeRecording(recording) {
  const was = clock.recording;
  clock.recording = recording;
  if (!!was !== !!recording || (was && recording && was.station !== recording.station)) loadSchedules();
  for (const fn of recordingListeners) fn(recording);
}

async function poll() {
  clearTimeout(clock.pollTimer);
  try {
    const asked = clock.sleepChanges;
    const s = await api('/api/listener/status');
    const sl = s.sleep || {};
    // A timer at the end of its track counts its fade down here.
    const same = clock.sleep && sl.active && sl.mode === clock.sleep.mode
      && (clock.sleep.ending || Math.abs(clock.sleepDeadline - Date.now() - sl.remainingMs) < 2000);
    // An answer asked for before this page set, cancelled or ended the timer
    // itself (or while its end is being sent) is older than the page's word.
    if (!same && asked === clock.sleepChanges && !clock.sleepEnding) takeSleep(sl);
    if (s.alarm && s.alarm.id) ring(s.alarm);
    takeRecording(s.recording && s.recording.station ? s.recording : null);
  } catch (e) { /* the engine is away: try again */ }
  clock.pollTimer = setTimeout(poll, POLL_MS);
}

export function wireClock() {
  registerScreen('clock', { onShow() { renderStationChoices(); loadAlarms(); loadSchedules(); } });
  renderSleepChoices();
  dayPicker($('alarm-days'), [1, 2, 3, 4, 5]);
  dayPicker($('sched-days'));
  $('sleep-cancel').addEventListener('click', (e) => busy(e.currentTarget, async () => {
    const { sleep } = await api('/api/sleep/cancel', { method: 'POST', body: {} });
    clock.sleepChanges++;
    takeSleep(sleep);
  }));
  $('p-sleep').addEventListener('click', () => { location.hash = '#clock'; });
  $('alarm-form').addEventListener('submit', submitAlarm);
  $('sched-form').addEventListener('submit', submitSchedule);
  $('alarm-form').addEventListener('input', () => { $('alarm-err').textContent = ''; });
  $('sched-form').addEventListener('input', () => { $('sched-err').textContent = ''; });
  $('alarm-stop').addEventListener('click', stopAlarm);
  for (const id of ['alarm-vol-from', 'alarm-vol-to'])
    $(id).addEventListener('input', () => { $(id + '-val').textContent = $(id).value + '%'; });
}
export function startClock() { poll(); }
