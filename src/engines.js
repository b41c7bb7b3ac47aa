// Engines: the first-run panel, the About list, automatic updates.

import { invoke } from './host.js';
import { ENDED, SEP } from './tables.js';
import { drop, load, save } from './storage.js';
import { el } from './elements.js';
import { errText, fill, fmtBytes, isolated, t } from './text.js';
import { toast } from './toast.js';
import { announce, firstSentence, keepFocus, setBusy } from './a11y.js';
import { cards } from './cards.js';

const ENGINE_NAMES = ['yt-dlp', 'deno', 'ffmpeg'];
const ENGINE_LABELS = { 'yt-dlp': 'yt-dlp', deno: 'deno', ffmpeg: 'FFmpeg' };
const ROLE_KEYS = { 'yt-dlp': 'roleYtdlp', deno: 'roleDeno', ffmpeg: 'roleFfmpeg' };
const SOURCE_KEYS = { managed: 'srcManaged', bundled: 'srcBundled', system: 'srcSystem' };
const PHASE_KEYS = {
  checking: 'phaseChecking',
  downloading: 'phaseDownloading',
  verifying: 'phaseVerifying',
  installing: 'phaseInstalling',
};
const DAY_MS = 24 * 60 * 60 * 1000;
const OLD_MS = 365 * DAY_MS;
// Long enough that the first look at the window is not competing with a network check.
const AUTO_DELAY_MS = 8000;
const PREF_AUTO = 'tolvane_engine_updates'; // "off" when the user turned automatic updates off
const PREF_CHECKED = 'tolvane_engine_checked'; // when the page last asked for the latest releases (ms)

export const eng = {
  status: null, // the last engines_status answer
  sizes: {}, // name → bytes an install would fetch, from the last check of this run
  panel: false, // something was missing or old at start: the panel belongs to this run
  closed: false, // the user closed the panel
  running: null, // { origin, step: engines:progress payload | null, cancelling }
  outcome: null, // { ok, results, error, origin } of the last install of this run
  installs: 0, // installs seen this run, so that a waiting update knows one happened meanwhile
};

const engineLabel = (name) => (Object.hasOwn(ENGINE_LABELS, name) ? ENGINE_LABELS[name] : String(name));

function entryOf(name) {
  const list = eng.status && Array.isArray(eng.status.engines) ? eng.status.engines : [];
  return list.find((e) => e && e.name === name) || null;
}

// yt-dlp's versions are release dates ("2023.03.04", nightlies add a fourth part).
function versionAgeMs(version, now = Date.now()) {
  const m = /^(\d{4})\.(\d{1,2})\.(\d{1,2})/.exec(String(version ?? ''));
  if (!m) return null;
  const released = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isFinite(released) ? now - released : null;
}

/** What the panel is about: engines missing that Tolvane can install, and an old yt-dlp. */
function assessNeeds() {
  const missing = ENGINE_NAMES.filter((n) => {
    const e = entryOf(n);
    return e && e.found === false && (n !== 'ffmpeg' || e.updatable === true);
  });
  const y = entryOf('yt-dlp');
  const age = y && y.found ? versionAgeMs(y.version) : null;
  const old = age !== null && age > OLD_MS ? String(y.version) : null;
  return { missing, old };
}

function panelInstallSet() {
  const { missing, old } = assessNeeds();
  const names = [...missing];
  if (old && !names.includes('yt-dlp')) names.unshift('yt-dlp');
  return names;
}

function autoOn() {
  return load(PREF_AUTO) !== 'off';
}

function checkDue(now = Date.now()) {
  const last = Number(load(PREF_CHECKED));
  // a clock set back makes a stored time lie in the future: that must not stop checks for good
  return !(last > 0) || now - last >= DAY_MS || now < last;
}

export async function refreshStatus() {
  try {
    eng.status = await invoke('engines_status', {});
  } catch {
    /* keep what we knew */
  }
  renderEngines();
}

// The only automatic call that reaches the network. The time is stored first, so that a check
// that fails or never answers still counts for the day.
async function checkLatest() {
  save(PREF_CHECKED, String(Date.now()));
  try {
    const answer = await invoke('engines_status', { check: true });
    if (answer && Array.isArray(answer.engines)) {
      eng.status = answer;
      eng.sizes = {};
      for (const e of answer.engines) {
        if (e && typeof e.download_size === 'number' && e.download_size > 0) eng.sizes[e.name] = e.download_size;
      }
    }
    renderEngines();
    return answer && !answer.check_error ? answer : null;
  } catch {
    return null;
  }
}

// ---- waiting for the downloads to end ----

const idleWaiters = [];

function downloadsRunning() {
  for (const card of cards.values()) if (!ENDED.has(card.statusKey)) return true;
  return false;
}

function downloadsIdle() {
  return downloadsRunning() ? new Promise((resolve) => idleWaiters.push(resolve)) : Promise.resolve();
}

export function noteDownloadEnded() {
  if (downloadsRunning()) return;
  for (const resolve of idleWaiters.splice(0)) resolve();
}

// ---- automatic updates ----

let autoTimer = 0;

function scheduleAutoCheck() {
  clearTimeout(autoTimer);
  autoTimer = 0;
  if (!autoOn() || !checkDue()) return;
  autoTimer = setTimeout(async () => {
    autoTimer = 0;
    if (!autoOn() || !checkDue()) return;
    const checked = await checkLatest();
    if (checked) await autoInstall(checked);
  }, AUTO_DELAY_MS);
}

async function autoInstall(checked) {
  const names = checked.engines
    .filter((e) =>
      e && ENGINE_NAMES.includes(e.name) && e.found === true && e.outdated === true && e.updatable === true
    )
    .map((e) => e.name);
  if (names.length === 0) return;
  const seen = eng.installs;
  await downloadsIdle();
  // the user may have turned updates off, or installed, while downloads ran
  if (!autoOn() || eng.running || eng.installs !== seen) return;
  await install(names, 'auto');
}

export async function startEngines() {
  await refreshStatus();
  const { missing, old } = assessNeeds();
  eng.panel = missing.length > 0 || old !== null;
  renderEngines();
  if (eng.panel && autoOn() && checkDue()) {
    // the panel shows the download size at once; the same check serves the day's update
    const checked = await checkLatest();
    if (checked) await autoInstall(checked);
  } else {
    scheduleAutoCheck();
  }
}

// ---- installing ----

export async function install(names, origin) {
  if (eng.running) return;
  const run = { origin, step: null, cancelling: false };
  eng.running = run;
  eng.installs += 1;
  eng.outcome = null;
  renderEngines();
  try {
    // Update in About is the user asking for new builds: ffmpeg's daily-rebuilt one included,
    // which other installs keep for 30 days.
    const args = names ? { engines: names } : {};
    if (origin === 'about') args.renew = true;
    await invoke('install_engines', args);
  } catch (e) {
    // refused (another install runs, bad arguments): no engines:done will come for this call
    if (eng.running !== run) return;
    eng.running = null;
    eng.outcome = { ok: false, results: [], error: errText(e), origin };
    renderEngines();
    if (origin !== 'auto') announce(firstSentence(eng.outcome.error));
  }
}

export function cancelInstall() {
  if (!eng.running || eng.running.cancelling) return;
  eng.running.cancelling = true;
  renderEngines();
  invoke('cancel_install', {}).catch(() => {});
}

export function onEnginesProgress(p) {
  if (!p || typeof p.engine !== 'string') return;
  // an install the page did not start (a host command, an earlier page) still shows
  const fresh = !eng.running;
  if (fresh) {
    eng.running = { origin: 'host', step: null, cancelling: false };
    eng.installs += 1;
  }
  eng.running.step = p;
  // each engine's start is told once, not each of its steps (a background update is told by its toast)
  if (eng.running.origin !== 'auto' && Object.hasOwn(PHASE_KEYS, p.phase)) {
    const told = (eng.running.told ??= new Set());
    if (!told.has(p.engine)) {
      told.add(p.engine);
      announce(fill(PHASE_KEYS[p.phase], { name: engineLabel(p.engine) }).replace(/…$/, ''));
    }
  }
  if (fresh) renderEngines();
  paintProgress(el.epProgress);
  paintProgress(el.aboutProgress);
}

export async function onEnginesDone(p) {
  const origin = eng.running ? eng.running.origin : 'host';
  eng.running = null;
  const results = p && Array.isArray(p.results) ? p.results.filter((r) => r && typeof r === 'object') : [];
  eng.outcome = { ok: !!(p && p.ok === true), results, error: '', origin };
  // what was installed is in place now: the panel and About say so at once, and the status
  // asked next confirms it
  assumeInstalled(results);
  renderEngines();
  if (origin !== 'auto') { for (const r of results) announce(firstSentence(resultLine(r))); }
  await refreshStatus();
  if (origin === 'auto') {
    const changed = results.filter((r) => r.outcome === 'installed' || r.outcome === 'updated').map(resultLine);
    if (changed.length > 0) toast(fill('enginesUpdated', { list: changed.join(SEP) }));
  }
}

function assumeInstalled(results) {
  if (!eng.status || !Array.isArray(eng.status.engines)) return;
  const placed = new Map();
  for (const r of results) if (r.outcome === 'installed' || r.outcome === 'updated') placed.set(r.engine, r);
  if (placed.size === 0) return;
  const engines = eng.status.engines.map((e) => {
    const r = e && placed.get(e.name);
    if (!r) return e;
    return { ...e, found: true, version: r.version ?? e.version, source: 'managed', managed: true, outdated: false };
  });
  eng.status = { ...eng.status, engines };
}

// outcomes told in the page's words; any other line carries the host's error text
const OUTCOME_TEXTS = new Set(['installed', 'updated', 'up_to_date', 'cancelled']);

function resultLine(r) {
  const name = engineLabel(r.engine);
  switch (r.outcome) {
    case 'installed':
      return fill('outInstalled', { name, version: r.version ?? '' }).replace(/\s+/g, ' ').trim();
    case 'updated':
      return r.previous
        ? `${name} ${r.previous} → ${r.version ?? ''}`.trim()
        : fill('outInstalled', { name, version: r.version ?? '' });
    case 'up_to_date':
      return fill('outUpToDate', { name, version: r.version ?? '' }).replace(/\s+/g, ' ').trim();
    case 'cancelled':
      return fill('outCancelled', { name });
    default:
      return `${name}: ${r.error || t('failed')}`;
  }
}

function outcomeFailed(o) {
  return !!o && (o.error !== '' || o.results.some((r) => r.outcome === 'failed'));
}

function outcomeCancelled(o) {
  return !!o && o.results.some((r) => r.outcome === 'cancelled');
}

// ---- painting ----

function paintProgress(root) {
  const run = eng.running;
  root.classList.toggle('hidden', !run);
  if (!run) return;
  const step = run.step;
  const phase = root.querySelector('.eng-phase');
  const figs = root.querySelector('.eng-figs');
  const fillEl = root.querySelector('.bar > div');
  let phaseText = t('installingTitle');
  let figText = '';
  let width = '0%';
  if (step && Object.hasOwn(PHASE_KEYS, step.phase)) {
    phaseText = fill(PHASE_KEYS[step.phase], { name: engineLabel(step.engine) });
    const total = typeof step.total === 'number' && step.total > 0 ? step.total : 0;
    const done = typeof step.done === 'number' && step.done > 0 ? step.done : 0;
    if (step.phase === 'downloading') {
      figText = total ? `${fmtBytes(done)} / ${fmtBytes(total)}` : done ? fmtBytes(done) : '';
      width = total ? `${Math.min(100, (done / total) * 100)}%` : '0%';
    } else {
      width = step.phase === 'checking' ? '0%' : '100%';
    }
  }
  phase.textContent = phaseText;
  figs.textContent = figText;
  if (fillEl.style.width !== width) fillEl.style.width = width;
  const cancel = root.querySelector('.eng-cancel');
  if (cancel) {
    cancel.textContent = t('cancel');
    setBusy(cancel, run.cancelling);
  }
}

function renderEngineList() {
  if (!eng.status || !Array.isArray(eng.status.engines)) {
    el.engineVer.textContent = '—';
    el.engineNotes.classList.add('hidden');
    return;
  }
  const lines = [];
  const notes = [];
  for (const name of ENGINE_NAMES) {
    const e = entryOf(name);
    if (!e) continue;
    const line = document.createElement('div');
    line.className = 'eng-item';
    line.dataset.engine = name;
    const label = document.createElement('span');
    label.className = 'eng-name';
    label.textContent = engineLabel(name);
    const ver = document.createElement('span');
    ver.className = 'eng-ver';
    ver.dir = 'auto';
    const src = document.createElement('span');
    src.className = 'eng-src';
    if (e.found) {
      ver.textContent = e.version ? String(e.version) : '';
      src.textContent = Object.hasOwn(SOURCE_KEYS, e.source) ? t(SOURCE_KEYS[e.source]) : '';
    } else {
      line.classList.add('missing');
      ver.textContent = t('notFound');
      if (e.note) notes.push(String(e.note));
    }
    line.append(label, ' ', ver, ' ', src);
    lines.push(line);
  }
  el.engineVer.replaceChildren(...lines);
  el.engineNotes.textContent = notes.join('\n');
  el.engineNotes.classList.toggle('hidden', notes.length === 0);
}

function outcomeItems(o) {
  const items = [];
  if (!o) return items;
  for (const r of o.results) {
    const li = document.createElement('li');
    if (OUTCOME_TEXTS.has(r.outcome)) li.textContent = resultLine(r);
    else li.append(`${engineLabel(r.engine)}: `, isolated(r.error || t('failed')));
    if (r.outcome === 'failed') li.className = 'bad';
    items.push(li);
  }
  if (o.error) {
    const li = document.createElement('li');
    li.className = 'bad';
    li.dir = 'auto';
    li.textContent = o.error;
    items.push(li);
  }
  return items;
}

function fillList(list, items) {
  list.replaceChildren(...items);
  list.classList.toggle('hidden', items.length === 0);
}

export function renderAbout() {
  renderEngineList();
  el.optEngineUpdates.checked = autoOn();
  setBusy(el.updateBtn, !!eng.running);
  el.updateBtn.textContent = t(eng.running ? 'updating' : 'updateEngines');
  paintProgress(el.aboutProgress);
  fillList(el.aboutOutcome, outcomeItems(eng.running ? null : eng.outcome));
}

function panelMode() {
  if (eng.running) return 'installing';
  const o = eng.outcome;
  if (outcomeFailed(o)) return 'failed';
  const { missing, old } = assessNeeds();
  if (missing.length > 0) return 'offer';
  if (o && !outcomeCancelled(o)) return 'ready';
  return old ? 'offer' : 'ready';
}

export function renderPanel() {
  const panel = el.enginesPanel;
  const shown = eng.panel && !eng.closed;
  panel.classList.toggle('hidden', !shown);
  if (!shown) return;
  const mode = panelMode();
  panel.dataset.mode = mode;
  const { missing, old } = assessNeeds();
  const items = [];
  let title;
  let text = '';
  if (mode === 'installing') {
    title = t('installingTitle');
  } else if (mode === 'ready') {
    title = t('readyTitle');
  } else if (mode === 'failed') {
    title = t('installFailed');
  } else if (missing.length > 0) {
    title = t('setupTitle');
    text = t('setupText');
  } else {
    title = t('oldTitle');
    text = fill('oldText', { version: old ?? '' });
  }
  if (mode === 'offer' && missing.length > 0) {
    for (const name of missing) {
      const li = document.createElement('li');
      const b = document.createElement('b');
      b.textContent = engineLabel(name);
      const role = document.createElement('span');
      role.className = 'muted';
      role.textContent = ` — ${t(ROLE_KEYS[name])}`;
      li.append(b, role);
      items.push(li);
    }
    const ff = entryOf('ffmpeg');
    if (ff && ff.found === false && ff.note && !missing.includes('ffmpeg')) {
      const li = document.createElement('li');
      li.className = 'note';
      li.dir = 'auto';
      li.textContent = String(ff.note);
      items.push(li);
    }
  }
  el.epTitle.textContent = title;
  el.epText.textContent = text;
  el.epText.classList.toggle('hidden', text === '');
  if (mode !== 'installing') items.push(...outcomeItems(eng.outcome));
  fillList(el.epList, items);
  paintProgress(el.epProgress);

  const names = panelInstallSet();
  const offering = mode === 'offer' || mode === 'failed';
  el.epInstall.classList.toggle('hidden', !offering);
  el.epInstall.textContent = t(mode === 'failed' ? 'retry' : missing.length > 0 ? 'installEngines' : 'updateEngine');
  const size = names.reduce((sum, n) => (sum === null || !(eng.sizes[n] > 0) ? null : sum + eng.sizes[n]), 0);
  el.epSize.textContent = offering && size ? fill('downloadSize', { size: fmtBytes(size) }) : '';
  el.epSize.classList.toggle('hidden', el.epSize.textContent === '');
  el.epCancel.classList.toggle('hidden', mode !== 'installing');
  el.epCancel.textContent = t('cancel');
  setBusy(el.epCancel, !!(eng.running && eng.running.cancelling));
  el.epClose.classList.toggle('hidden', mode === 'installing');
  el.epInstall.parentElement.classList.toggle('hidden', mode === 'ready');
}

export function renderEngines() {
  keepFocus(() => {
    renderAbout();
    renderPanel();
  }, engineControls);
}

// where the focus goes when an install hides the control that held it, in this order
export function engineControls() {
  return [el.epCancel, el.epInstall, el.epClose, el.updateBtn, el.aboutProgress.querySelector('.eng-cancel'), el.url];
}

export function panelInstall() {
  const names = panelInstallSet();
  // a retry also takes up what failed last time, even if it is present (an update that failed)
  if (eng.outcome) {
    for (const r of eng.outcome.results) {
      if (r.outcome === 'failed' && ENGINE_NAMES.includes(r.engine) && !names.includes(r.engine)) names.push(r.engine);
    }
  }
  install(names.length > 0 ? names : null, 'panel');
}

export function aboutUpdate() {
  const list = eng.status && Array.isArray(eng.status.engines) ? eng.status.engines : null;
  const names = list
    ? list.filter((e) => e && e.updatable === true && ENGINE_NAMES.includes(e.name)).map((e) => e.name)
    : null;
  install(names && names.length > 0 ? names : null, 'about');
}

export function setAutoUpdates(on) {
  if (on) drop(PREF_AUTO);
  else save(PREF_AUTO, 'off');
  if (on) scheduleAutoCheck();
  else {
    clearTimeout(autoTimer);
    autoTimer = 0;
  }
}
