// Tolvane page script: the download workflow, preferences and link intake.
// The page reaches the host only through window.__TOLVANE__, which the shell installs
// before this module runs (docs/shell-interface.md).
import { LANGS, T } from './i18n.js';

const TV = window.__TOLVANE__;
const invoke = (command, args = {}) => TV.core.invoke(command, args);

const $ = (id) => document.getElementById(id);

// ---------- tables ----------

const TIERS = [
  [4320, '4320p · 8K'],
  [2160, '2160p · 4K'],
  [1440, '1440p · 2K'],
  [1080, '1080p · FHD'],
  [720, '720p · HD'],
  [480, '480p'],
];
const VIDEO_FORMATS = ['mp4', 'mkv', 'webm'];
const AUDIO_FORMATS = ['mp3', 'm4a', 'opus', 'flac', 'wav'];
const STATUS_KEYS = { merging: 'merging', extracting: 'extracting', processing: 'processing', already: 'completed' };
const CANCEL_MARK = '__cancelled__';
const PAUSE_MARK = '__paused__';
// The browsers the engine reads cookies from, by its names, and as the user knows them.
const COOKIE_BROWSERS = ['chrome', 'chromium', 'edge', 'firefox', 'brave', 'opera', 'vivaldi'];
const COOKIE_LABELS = { chrome: 'Chrome', chromium: 'Chromium', edge: 'Edge', firefox: 'Firefox', brave: 'Brave', opera: 'Opera', vivaldi: 'Vivaldi' };
const MAX_LIMIT = 8;
const SEP = '  ·  ';

// ---------- storage (a missing key and an empty value mean the same) ----------

function load(key) {
  try {
    return localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}
function save(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage unavailable: the preference lasts for this run only */
  }
}
function drop(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    /* ignored */
  }
}

// Text from outside (titles, names, errors, paths) may be right-to-left: each piece is laid out in
// its own direction, so that it neither reorders its neighbours nor is reordered by them.
function isolated(text) {
  const node = document.createElement('bdi');
  node.textContent = text;
  return node;
}

// The rejection reason of a host call is one text; show it as it came.
function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// ---------- page state (lang and folder are read before anything else) ----------

let lang = load('tolvane_lang') || detectLang();
let folder = load('tolvane_folder');
let mode = 'video';
let lastInfo = null;
let lastFetchedUrl = '';
const cards = new Map();

const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');
let osTheme = darkQuery.matches ? 'dark' : 'light';

// ---------- elements ----------

const el = {
  lang: $('lang'),
  themeBtn: $('theme-btn'),
  infoBtn: $('info-btn'),
  url: $('url'),
  clearBtn: $('clear-btn'),
  pickBtn: $('pick-btn'),
  fetchBtn: $('fetch-btn'),
  addMany: $('add-many'),
  preview: $('preview'),
  previewThumb: $('preview-thumb'),
  previewTitle: $('preview-title'),
  previewMeta: $('preview-meta'),
  downloaded: $('downloaded'),
  downloadedText: $('downloaded-text'),
  downloadedOpen: $('downloaded-open'),
  downloadedAgain: $('downloaded-again'),
  modeSeg: $('mode-seg'),
  qualityField: $('quality-field'),
  quality: $('quality'),
  format: $('format'),
  folder: $('folder'),
  browseBtn: $('browse-btn'),
  optSubs: $('opt-subs'),
  optThumb: $('opt-thumb'),
  optPlaylist: $('opt-playlist'),
  optCompatible: $('opt-compatible'),
  compatibleField: $('compatible-field'),
  optMetadata: $('opt-metadata'),
  optSubLangs: $('opt-sub-langs'),
  optRate: $('opt-rate'),
  optCookies: $('opt-cookies'),
  optLimit: $('opt-limit'),
  optNotify: $('opt-notify'),
  listHead: $('list-head'),
  listCount: $('list-count'),
  clearFinished: $('clear-finished'),
  secStart: $('sec-start'),
  secEnd: $('sec-end'),
  downloadBtn: $('download-btn'),
  downloads: $('downloads'),
  downloadsMore: $('downloads-more'),
  main: document.querySelector('main'),
  emptyState: $('empty-state'),
  infoModal: $('info-modal'),
  infoClose: $('info-close'),
  blogLink: $('blog-link'),
  engineVer: $('engine-ver'),
  engineNotes: $('engine-notes'),
  optEngineUpdates: $('opt-engine-updates'),
  updateBtn: $('update-btn'),
  aboutProgress: $('about-progress'),
  aboutOutcome: $('about-outcome'),
  enginesPanel: $('engines-panel'),
  epTitle: $('ep-title'),
  epText: $('ep-text'),
  epList: $('ep-list'),
  epProgress: $('ep-progress'),
  epInstall: $('ep-install'),
  epSize: $('ep-size'),
  epCancel: $('ep-cancel'),
  epClose: $('ep-close'),
  dropOverlay: $('drop-overlay'),
  toast: $('toast'),
  toastClose: $('toast-close'),
};

const MAKER_URL = 'https://tolvane.app';

// ---------- text lookup ----------

function t(key) {
  const own = Object.hasOwn(T, lang) ? T[lang][key] : undefined;
  if (own) return own;
  const en = T.en[key];
  if (en) return en;
  return key;
}

// ---------- formatting ----------

function fmtBytes(b) {
  if (typeof b !== 'number' || !(b > 0)) return '—';
  const units = ['B', 'KB', 'MB', 'GB'];
  let v = b;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  const text = v < 10 && u > 0 ? v.toFixed(1) : String(Math.round(v));
  return `${text} ${units[u]}`;
}

function fmtSpeed(s) {
  return typeof s === 'number' && s > 0 ? `${fmtBytes(s)}/s` : '';
}

function fmtEta(s) {
  if (typeof s !== 'number' || !(s > 0)) return '';
  const m = Math.floor(s / 60);
  const sec = Math.floor(s % 60);
  return `${m}:${String(sec).padStart(2, '0')}`;
}

function fmtDuration(s) {
  if (typeof s !== 'number' || !(s > 0)) return '';
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = Math.floor(s % 60);
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

// ---------- toast ----------

let toastTimer = 0;
// silent: shown but not read out, when the announcements already tell the same.
// error: stays, with its whole text, until dismissed or replaced; a screen reader hears its first
// sentence (an engine's message can run to several, with addresses).
function toast(msg, { silent = false, error = false } = {}) {
  el.toast.textContent = msg;
  if (silent || error) el.toast.setAttribute('aria-hidden', 'true');
  else el.toast.removeAttribute('aria-hidden');
  el.toast.classList.remove('hidden');
  el.toast.classList.toggle('sticky', error);
  // a short message in place of an error takes its button away, and the focus, if there, moves on
  keepFocus(() => el.toastClose.classList.toggle('hidden', !error), () => [el.url]);
  clearTimeout(toastTimer);
  toastTimer = 0;
  if (error) announce(firstSentence(msg));
  else toastTimer = setTimeout(hideToast, 2600);
}

function hideToast() {
  clearTimeout(toastTimer);
  toastTimer = 0;
  keepFocus(() => {
    el.toast.classList.add('hidden');
    el.toastClose.classList.add('hidden');
  }, () => [el.url]);
}

// an error toast about a fetch is over once a fetch succeeds
function dropErrorToast() {
  if (el.toast.classList.contains('sticky') && !el.toast.classList.contains('hidden')) hideToast();
}

// ---------- assistive technology: announcements, focus, names ----------

const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
const ANNOUNCED_KEPT = 5;

// Each line is a new node, so that the same words said twice (two downloads of one video) are
// still heard; the log keeps only the last few.
function announce(text) {
  const log = $('announcer');
  const line = document.createElement('div');
  line.textContent = text;
  log.append(line);
  while (log.childElementCount > ANNOUNCED_KEPT) log.firstElementChild.remove();
}

// An engine's message can run to several sentences and addresses: an announcement carries its
// first sentence only (the card or list that shows it keeps all of it).
const SPOKEN_MAX = 160;
function firstSentence(text) {
  const s = String(text ?? '').trim();
  const m = /^[\s\S]*?[.!?。！？](?=\s|$)/.exec(s);
  const first = (m ? m[0] : s.split('\n')[0]).trim();
  const chars = Array.from(first);
  return chars.length > SPOKEN_MAX ? `${chars.slice(0, SPOKEN_MAX - 1).join('')}…` : first;
}

// A card is told once per phase and once at its end, never per progress report. It runs after the
// change that set the phase has finished, so that a failure's reason is already on the card.
function announceCard(card) {
  if (card.spoken === card.statusKey || cards.get(card.id) !== card) return;
  card.spoken = card.statusKey;
  const status = t(card.statusKey).replace(/…$/, '');
  const title = card.titleEl.textContent;
  const reason = card.statusKey === 'failed' ? firstSentence(card.statEl.textContent) : '';
  announce(reason ? fill('cardFailed', { status, title, reason }) : fill('cardPhase', { status, title }));
}

// A button at work stays focusable: it is marked aria-disabled and its handler checks busy().
function setBusy(button, on) {
  if (on) button.setAttribute('aria-disabled', 'true');
  else button.removeAttribute('aria-disabled');
}

function busy(button) {
  return button.getAttribute('aria-disabled') === 'true';
}

function usable(node) {
  return !!node && node.isConnected && !node.disabled && !node.closest('[inert], .hidden') && node.getClientRects().length > 0;
}

// A change that hides, removes or disables the focused control would drop the focus on the body;
// it goes to the first of next() that can hold it instead.
function keepFocus(change, next) {
  const had = document.activeElement;
  change();
  if (!had || had === document.body || usable(had)) return;
  const to = next().find(usable);
  if (to) to.focus();
}

let titleSeq = 0;

// The card's buttons and bar are named by its title (ids of our own: a job id is any text).
function describeCard(card) {
  if (!card.titleEl.id) card.titleEl.id = `dl-title-${++titleSeq}`;
  const bar = card.fillEl.parentElement;
  if (!bar.hasAttribute('role')) {
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    bar.setAttribute('aria-labelledby', card.titleEl.id);
  }
  for (const b of card.actionsEl.querySelectorAll('button')) b.setAttribute('aria-describedby', card.titleEl.id);
}

// The bar's value follows the fill's width, whole percents only, so that painting stays cheap.
function showBarValue(card) {
  let width = parseFloat(card.fillEl.style.width);
  // a failed card's bar tells how far it got, nothing at all being 0
  if (!Number.isFinite(width)) {
    if (card.statusKey !== 'failed') return;
    width = 0;
  }
  const value = String(Math.round(width));
  const bar = card.fillEl.parentElement;
  if (bar.getAttribute('aria-valuenow') !== value) bar.setAttribute('aria-valuenow', value);
}

function cardActionsBuilt(card, hadFocus) {
  describeCard(card);
  if (hadFocus && card.actionsEl.firstElementChild) card.actionsEl.firstElementChild.focus();
}

// After Remove: the next card down, else the one above, else the Download button.
function focusAfterRemoval(root) {
  for (const card of [root.nextElementSibling, root.previousElementSibling]) {
    const button = card && card.querySelector('.dl-actions button');
    if (button) return button;
  }
  return el.downloadBtn;
}

// ---------- language ----------

function detectLang() {
  const tag = String(navigator.language || 'en').toLowerCase();
  if (tag.startsWith('zh')) return 'zh';
  const base = tag.split('-')[0];
  return Object.hasOwn(T, base) ? base : 'en';
}

function fillLangSelect() {
  for (const { code, name } of LANGS) {
    const opt = document.createElement('option');
    opt.value = code;
    opt.textContent = name;
    el.lang.append(opt);
  }
  el.lang.value = Object.hasOwn(T, lang) ? lang : 'en';
  el.lang.addEventListener('change', () => {
    lang = el.lang.value;
    save('tolvane_lang', lang);
    applyI18n();
    tellLook();
  });
}

// The direction of the language shown (a stored code the table lacks shows English).
function langDir() {
  const shown = Object.hasOwn(T, lang) ? lang : 'en';
  const entry = LANGS.find((l) => l.code === shown);
  return (entry && entry.dir) || 'ltr';
}

function applyI18n() {
  document.documentElement.lang = lang;
  document.documentElement.dir = langDir();
  for (const node of document.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  for (const node of document.querySelectorAll('[data-i18n-ph]')) node.placeholder = t(node.dataset.i18nPh);
  for (const node of document.querySelectorAll('[data-i18n-title]')) node.title = t(node.dataset.i18nTitle);
  for (const node of document.querySelectorAll('[data-i18n-label]')) node.setAttribute('aria-label', t(node.dataset.i18nLabel));
  buildQuality(lastInfo ? lastInfo.heights : undefined);
  buildFormat();
  buildPrefSelects();
  for (const card of cards.values()) renderCardStatus(card);
  renderDownloaded();
  showQueuePlaces();
  renderEngines();
  showManyOffer();
}

// ---------- theme ----------

function currentTheme() {
  return load('tolvane_theme') || osTheme;
}

function applyTheme() {
  const theme = currentTheme();
  document.documentElement.dataset.theme = theme;
  el.themeBtn.textContent = theme === 'dark' ? '☀️' : '🌙';
  el.themeBtn.setAttribute('aria-pressed', String(theme === 'dark'));
}

async function initTheme() {
  if (load('tolvane_theme_migrated') !== '1') {
    drop('tolvane_theme');
    save('tolvane_theme_migrated', '1');
  }
  try {
    osTheme = (await invoke('system_dark')) ? 'dark' : 'light';
  } catch {
    try {
      const theme = await TV.window.theme();
      if (theme) osTheme = theme;
    } catch {
      /* keep the media query's value */
    }
  }
  applyTheme();
  try {
    await TV.window.onThemeChanged((e) => {
      if (e && e.payload) osTheme = e.payload;
      if (!load('tolvane_theme')) applyTheme();
    });
  } catch {
    /* no window notifications: the media query still follows the system */
  }
  darkQuery.addEventListener('change', () => {
    osTheme = darkQuery.matches ? 'dark' : 'light';
    if (!load('tolvane_theme')) applyTheme();
  });
}

function toggleTheme() {
  const next = currentTheme() === 'dark' ? 'light' : 'dark';
  save('tolvane_theme', next);
  applyTheme();
  tellLook();
}

// The host keeps the chosen theme and the language, to paint the next start's first frame (and
// speak its own dialogs) in them before this page has run.
function tellLook() {
  invoke('page_look', { theme: load('tolvane_theme') || null, language: el.lang.value || null }).catch(() => {});
}

// ---------- save folder ----------

function showFolder() {
  el.folder.value = folder;
  el.folder.title = folder;
  showFolderEnd();
}

// A long path shows its end, the folder's own name. The field scrolls back to its start whenever
// it loses focus, and a change of its width moves the end out of view, so both scroll it again.
function showFolderEnd() {
  const f = el.folder;
  if (document.activeElement === f) return;
  f.scrollLeft = f.scrollWidth;
  f.parentElement.classList.toggle('cut', f.scrollLeft > 0);
}

async function settleFolder() {
  if (!folder) {
    try {
      folder = (await TV.path.downloadDir()) || '';
    } catch {
      folder = '';
    }
  }
  showFolder();
}

async function chooseFolder() {
  const opts = { directory: true };
  if (folder) opts.defaultPath = folder;
  let picked;
  try {
    picked = await TV.dialog.open(opts);
  } catch {
    return;
  }
  if (Array.isArray(picked)) picked = picked[0];
  if (typeof picked === 'string' && picked) {
    folder = picked;
    save('tolvane_folder', folder);
    showFolder();
  }
}

function wireFolderField() {
  // the browser scrolls the field back after the blur listeners have run
  el.folder.addEventListener('blur', () => requestAnimationFrame(showFolderEnd));
  new ResizeObserver(showFolderEnd).observe(el.folder);
}

// ---------- quality, format, mode ----------

function addOption(select, value, label) {
  const opt = document.createElement('option');
  opt.value = value;
  opt.textContent = label;
  select.append(opt);
}

function hasOption(select, value) {
  return Array.from(select.options).some((o) => o.value === value);
}

function buildQuality(heights) {
  const prev = el.quality.value;
  el.quality.replaceChildren();
  addOption(el.quality, 'best', t('best'));
  const cap = Array.isArray(heights) && heights.length > 0 ? heights[0] : 4320;
  for (const [height, label] of TIERS) {
    if (height <= cap) addOption(el.quality, String(height), label);
  }
  el.quality.value = hasOption(el.quality, prev) ? prev : 'best';
}

function buildFormat() {
  const prev = el.format.value;
  el.format.replaceChildren();
  for (const f of mode === 'audio' ? AUDIO_FORMATS : VIDEO_FORMATS) addOption(el.format, f, f.toUpperCase());
  if (hasOption(el.format, prev)) el.format.value = prev;
}

function switchMode(button) {
  for (const b of el.modeSeg.querySelectorAll('.seg-item')) b.classList.remove('active');
  button.classList.add('active');
  for (const b of el.modeSeg.querySelectorAll('.seg-item')) b.setAttribute('aria-pressed', String(b === button));
  mode = button.dataset.mode;
  el.qualityField.classList.toggle('hidden', mode === 'audio');
  el.compatibleField.classList.toggle('hidden', mode === 'audio');
  buildFormat();
}

// ---------- fetching information ----------

function setImage(img, src) {
  if (src) img.src = src;
  else img.removeAttribute('src');
}

async function fetchInfo() {
  const url = el.url.value.trim();
  if (!url) {
    toast(t('needUrl'));
    return;
  }
  setBusy(el.fetchBtn, true);
  el.fetchBtn.textContent = t('fetching');
  let listing = startListing(url);
  try {
    const info = await invoke('get_video_info', { url });
    lastInfo = info;
    lastFetchedUrl = url;
    setImage(el.previewThumb, info.thumbnail || '');
    el.previewTitle.textContent = info.title ?? '';
    const parts = [info.uploader, fmtDuration(info.duration), info.extractor].filter((part) => part);
    el.previewMeta.replaceChildren(...parts.flatMap((part, i) => [i > 0 ? SEP : '', isolated(String(part))]));
    el.preview.classList.remove('hidden');
    buildQuality(info.heights);
    dropErrorToast();
    announce(fill('fetched', { title: info.title || url }));
    checkDownloaded(info);
    if (!listing && info.playlist === true) listing = listPlaylist(url);
    await showListing(url, listing);
  } catch (e) {
    toast(errText(e), { error: true });
  } finally {
    setBusy(el.fetchBtn, false);
    el.fetchBtn.textContent = t('fetch');
  }
}

// ---------- a playlist's items ----------

// The entries of the link fetched last, when it is a playlist: each with a check box, all ticked at
// first. Downloading sends the ticked places only when some are not.
const pl = {
  box: $('pl-box'),
  title: $('pl-title'),
  count: $('pl-count'),
  all: $('pl-all'),
  none: $('pl-none'),
  items: $('pl-items'),
};
let listed = null; // { url, total } of the list shown

// A link that names a list ("…&list=…") is taken for a playlist before its information comes.
function namesList(url) {
  try {
    return new URL(url).searchParams.has('list');
  } catch {
    return false;
  }
}

// The playlist's entries, or null when the host cannot list them; its error is shown only when the
// user asked for the playlist.
function listPlaylist(url) {
  const asked = el.optPlaylist.checked;
  return invoke('get_playlist_info', { url }).catch((e) => {
    if (asked) toast(errText(e), { error: true });
    return null;
  });
}

// A new fetch forgets the list shown, and lists the entries at once when the box is ticked or the
// link names a list.
function startListing(url) {
  hideListing();
  listed = null;
  return el.optPlaylist.checked || namesList(url) ? listPlaylist(url) : null;
}

async function showListing(url, listing) {
  const info = listing ? await listing : null;
  const entries = info && Array.isArray(info.entries) ? info.entries.filter((e) => e && Number.isInteger(e.index) && e.index > 0) : [];
  // one entry leaves nothing to choose; a link changed meanwhile is not this list's
  if (entries.length < 2 || el.url.value.trim() !== url) return;
  pl.title.textContent = typeof info.title === 'string' ? info.title : '';
  pl.items.replaceChildren(...entries.map(entryRow));
  listed = { url, total: entries.length };
  // the list is what Download takes: the playlist it belongs to
  el.optPlaylist.checked = true;
  pl.box.classList.remove('hidden');
  countTicked();
}

function entryRow(entry) {
  const row = document.createElement('li');
  const label = document.createElement('label');
  label.className = 'check';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = true;
  box.value = String(entry.index);
  const num = document.createElement('span');
  num.className = 'pl-num';
  num.textContent = String(entry.index);
  num.setAttribute('aria-hidden', 'true');
  const name = document.createElement('span');
  name.className = 'pl-name';
  name.dir = 'auto';
  const title = typeof entry.title === 'string' && entry.title ? entry.title : fill('plItem', { n: entry.index });
  name.textContent = title;
  name.title = title;
  const dur = document.createElement('span');
  dur.className = 'pl-dur';
  dur.textContent = fmtDuration(entry.duration);
  label.append(box, num, name, dur);
  row.append(label);
  return row;
}

function hideListing() {
  pl.box.classList.add('hidden');
  setBusy(el.downloadBtn, false);
}

function listShown() {
  return !!listed && !pl.box.classList.contains('hidden') && el.url.value.trim() === listed.url;
}

function tickedPlaces() {
  return Array.from(pl.items.querySelectorAll('input:checked'), (box) => Number(box.value));
}

function countTicked() {
  const n = tickedPlaces().length;
  pl.count.textContent = fill('plCount', { n, m: listed ? listed.total : 0 });
  setBusy(el.downloadBtn, listShown() && n === 0);
}

// Places as the engine reads them: runs of neighbours as ranges, "1-3,7".
function placeRanges(places) {
  const sorted = [...new Set(places)].sort((a, b) => a - b);
  const parts = [];
  for (let i = 0; i < sorted.length; i++) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    parts.push(j > i ? `${sorted[i]}-${sorted[j]}` : String(sorted[i]));
    i = j;
  }
  return parts.join(',');
}

// Adds the ticked places to a download's choices when some are not ticked; false when none is.
function choosePlaylistItems(choice) {
  if (!listShown() || !choice.playlist) return true;
  const places = tickedPlaces();
  if (places.length === 0) return false;
  if (places.length < listed.total) choice.playlist_items = placeRanges(places);
  return true;
}

function wirePlaylist() {
  const tickAll = (on) => {
    for (const box of pl.items.querySelectorAll('input')) box.checked = on;
    countTicked();
  };
  pl.all.addEventListener('click', () => tickAll(true));
  pl.none.addEventListener('click', () => tickAll(false));
  pl.items.addEventListener('change', countTicked);
  // The list goes with the box, and with the link it was fetched for.
  el.optPlaylist.addEventListener('change', () => {
    if (!el.optPlaylist.checked) hideListing();
    else if (listed && el.url.value.trim() === listed.url) {
      pl.box.classList.remove('hidden');
      countTicked();
    }
  });
  el.url.addEventListener('input', () => {
    if (listed && el.url.value.trim() !== listed.url) hideListing();
  });
}

// ---------- already downloaded ----------

// Which video a VideoInfo is, as the engine names it: sent with a card's face, so that the host can
// tell later that this video was downloaded. `idKey` names the id as the face carries it.
function videoOf(info, idKey = 'id') {
  const extractor = info && typeof info.extractor === 'string' ? info.extractor : '';
  const id = info && typeof info[idKey] === 'string' ? info[idKey] : '';
  return extractor && id ? { extractor, video_id: id } : {};
}

// The host's kept download of the video in the preview ({ id, date }), while its file is there.
let downloadedHit = null;

async function checkDownloaded(info) {
  downloadedHit = null;
  renderDownloaded();
  const video = videoOf(info);
  if (!video.extractor) return;
  let hit = null;
  try {
    hit = await invoke('find_downloaded', { extractor: video.extractor, id: video.video_id });
  } catch {
    return; // the preview stays as it is
  }
  // a later Fetch has the preview now
  if (lastInfo !== info || !hit || hit.exists !== true || typeof hit.id !== 'string') return;
  downloadedHit = hit;
  renderDownloaded();
}

function renderDownloaded() {
  const hit = downloadedHit;
  keepFocus(() => el.downloaded.classList.toggle('hidden', !hit), () => [el.downloadBtn]);
  if (!hit) return;
  const when = typeof hit.date === 'number' ? new Date(hit.date * 1000) : null;
  let date = '';
  if (when && !Number.isNaN(when.getTime())) {
    try {
      date = new Intl.DateTimeFormat(lang, { dateStyle: 'long' }).format(when);
    } catch {
      date = when.toLocaleDateString();
    }
  }
  el.downloadedText.textContent = date ? fill('downloadedOn', { date }) : t('downloadedBefore');
}

function downloadAgain() {
  downloadedHit = null;
  renderDownloaded();
  startDownload();
}

// ---------- downloads ----------

// link: one of several links added at once, else the field's.
async function startDownload(link) {
  const url = typeof link === 'string' ? link : el.url.value.trim();
  if (!url) {
    toast(t('needUrl'));
    return;
  }
  if (!folder) {
    await chooseFolder();
    if (!folder) {
      toast(t('needFolder'));
      return;
    }
  }
  const secStart = el.secStart.value.trim();
  const secEnd = el.secEnd.value.trim();
  const choice = {
    url,
    output_dir: folder,
    mode,
    quality: el.quality.value,
    format: el.format.value,
    subtitles: el.optSubs.checked,
    embed_thumbnail: el.optThumb.checked,
    playlist: el.optPlaylist.checked,
    section_start: secStart || null,
    section_end: secEnd || null,
  };
  // None sends no key at all: the options are then exactly what they always were.
  const browser = el.optCookies.value;
  if (COOKIE_BROWSERS.includes(browser)) choice.cookies_from_browser = browser;
  if (choice.subtitles) choice.sub_langs = subtitleLanguages();
  if (mode === 'video' && el.optCompatible.checked) choice.compatible = true;
  if (el.optMetadata.checked) choice.embed_metadata = true;
  if (RATE_LIMITS.includes(el.optRate.value)) choice.rate_limit = el.optRate.value;
  if (!choosePlaylistItems(choice)) return;
  if (repeatedStart(choice)) return;
  const going = activeCardLike(choice);
  if (going) return showAlreadyDownloading(going);
  const id = crypto.randomUUID();
  const options = { id, ...choice };
  lastStart = { key: JSON.stringify(choice), id };
  const useLast = lastFetchedUrl === url && lastInfo != null;
  const face = useLast ? { title: lastInfo.title || url, thumbnail: lastInfo.thumbnail || '', ...videoOf(lastInfo) } : { title: url, thumbnail: '' };
  const card = addCard(id, face);
  card.options = options;
  if (!useLast) askCardInfo(id, url);
  await runCard(card, face);
}

// The host's answer to a start of what is already running or waiting (docs/shell-interface.md).
const ALREADY_DOWNLOADING = 'This link is already downloading.';

// Hands the card's options to the host, which starts the download or queues it; the card shows
// Queued until the engine reports. `undo` puts a restarted card back as it was when the host
// refuses because another card already downloads the same.
async function runCard(card, face = {}, undo = null) {
  card.seq = ++startSeq;
  showQueuePlaces();
  try {
    await invoke('start_download', { options: card.options, title: face.title || '', thumbnail: face.thumbnail || '', ...videoOf(face, 'video_id') });
  } catch (e) {
    const msg = errText(e);
    if (msg !== ALREADY_DOWNLOADING) return failCard(card.id, msg);
    const going = activeCardLike(card.options, card.id);
    if (!undo) removeCard(card.id); // the host never took it
    else if (going) undo();
    // else it is this card's own engine that still runs: its events bring the card up to date
    showAlreadyDownloading(going || card);
  }
}

// Resume (an interrupted or paused card: the engine goes on with its partial file) and Retry (a failed or
// cancelled one) start the same options again on the same card. The bar keeps where it was
// until the engine reports anew.
function restartCard(card) {
  if (!card.options || !ENDED.has(card.statusKey) || card.statusKey === 'completed') return;
  const going = activeCardLike(card.options, card.id);
  if (going) return showAlreadyDownloading(going);
  const was = { statusKey: card.statusKey, file: card.file, size: card.size, className: card.el.className, stat: card.statEl.textContent, title: card.statEl.title };
  card.statusKey = 'queued';
  card.file = '';
  card.size = null;
  card.last = null;
  card.shown = null;
  card.dirty = false;
  card.el.classList.remove('error', 'done');
  card.statEl.textContent = '';
  card.statEl.title = '';
  renderCardStatus(card);
  setActions(card);
  updateListHead();
  const undo = () => {
    Object.assign(card, { statusKey: was.statusKey, file: was.file, size: was.size });
    card.el.className = was.className;
    card.statEl.textContent = was.stat;
    card.statEl.title = was.title;
    renderCardStatus(card);
    setActions(card);
    updateListHead();
  };
  runCard(card, { title: card.titleEl.textContent, thumbnail: card.thumbEl.getAttribute('src') || '' }, undo);
  // A card that never learned its title (the host was stopped before it came) asks again.
  const url = typeof card.options.url === 'string' ? card.options.url : null;
  const title = card.titleEl.textContent;
  if (url && !card.asking && (title === url || title === card.id)) askCardInfo(card.id, url);
}

// A double click, or a second press while nothing has happened yet, would start a second job
// writing the same file: the same choices again while the card they started is still queued are
// taken as one press, however long it waits.
let lastStart = null; // { key, id } of the latest download started

function repeatedStart(choice) {
  if (!lastStart || lastStart.key !== JSON.stringify(choice)) return false;
  const card = cards.get(lastStart.id);
  return !!card && card.statusKey === 'queued';
}

// The options that decide what a download writes: the same address with the same ones is the same
// file, and two engines never write one file.
const OUTPUT_KEYS = ['url', 'output_dir', 'mode', 'quality', 'format', 'subtitles', 'embed_thumbnail', 'playlist', 'section_start', 'section_end', 'cookies_from_browser'];

function sameOutput(a, b) {
  return OUTPUT_KEYS.every((k) => (a[k] ?? null) === (b[k] ?? null));
}

// A card other than `exceptId` that is running or waiting with the same address and options.
function activeCardLike(options, exceptId = null) {
  if (!options || typeof options !== 'object') return null;
  for (const card of cards.values()) {
    if (card.id !== exceptId && !ENDED.has(card.statusKey) && card.options && sameOutput(card.options, options)) return card;
  }
  return null;
}

function showAlreadyDownloading(card) {
  toast(t('alreadyDownloading'));
  card.el.scrollIntoView({ block: 'nearest', behavior: reducedMotion.matches ? 'auto' : 'smooth' });
}

function addCard(id, info, { quiet = false } = {}) {
  const root = document.createElement('li');
  root.className = 'dl-card';

  const thumb = document.createElement('img');
  thumb.className = 'dl-thumb';
  thumb.alt = '';
  thumb.referrerPolicy = 'no-referrer';
  if (info && info.thumbnail) thumb.src = info.thumbnail;

  const main = document.createElement('div');
  main.className = 'dl-main';
  const title = document.createElement('h3');
  title.className = 'dl-title';
  title.dir = 'auto';
  const sub = document.createElement('div');
  sub.className = 'dl-sub';
  const status = document.createElement('span');
  status.className = 'dl-status';
  const stat = document.createElement('span');
  stat.className = 'dl-stat';
  stat.dir = 'ltr';
  sub.append(status, stat);
  const bar = document.createElement('div');
  bar.className = 'bar';
  const fill = document.createElement('div');
  bar.append(fill);
  main.append(title, sub, bar);

  const actions = document.createElement('div');
  actions.className = 'dl-actions';

  root.append(thumb, main, actions);

  const card = {
    id,
    el: root,
    statusKey: 'queued',
    options: null, // what Resume and Retry start again
    file: '',
    size: null, // bytes of the finished file, when the host could tell
    seq: 0, // when it was started or resumed: waiting downloads start in this order
    last: null,
    dirty: false,
    // element handles, so that painting touches nothing but what changes
    thumbEl: thumb,
    titleEl: title,
    statusEl: status,
    subEl: sub,
    statEl: stat,
    fillEl: fill,
    actionsEl: actions,
  };
  setCardTitle(card, (info && info.title) || id);
  cards.set(id, card);
  alignSub(card);
  renderCardStatus(card);
  setActions(card);
  el.downloads.prepend(root);
  updateEmpty();
  // in a short window the options fill the view and a new card would start below its edge
  if (!quiet) root.scrollIntoView({ block: 'nearest', behavior: reducedMotion.matches ? 'auto' : 'smooth' });
  return card;
}

// Reads the link's information in the background and gives the card its title and thumbnail; a
// failure leaves the card as it is.
function askCardInfo(id, url) {
  const card = cards.get(id);
  if (card) card.asking = true;
  invoke('get_video_info', { url }).then(
    (info) => updateCardInfo(id, info),
    () => {},
  ).finally(() => {
    if (card) card.asking = false;
  });
}

function updateCardInfo(id, info) {
  const card = cards.get(id);
  if (!card || !info) return;
  if (info.thumbnail) card.thumbEl.src = info.thumbnail;
  if (info.title) {
    setCardTitle(card, info.title);
    alignSub(card);
  }
  // the host keeps the card's face too, for a reload or the next start
  const face = { id, title: typeof info.title === 'string' ? info.title : '', thumbnail: typeof info.thumbnail === 'string' ? info.thumbnail : '', ...videoOf(info) };
  invoke('describe_download', face).catch(() => {});
}

// A long title is cut at the card's edge: the whole of it is the tooltip (and the heading's text).
function setCardTitle(card, text) {
  card.titleEl.textContent = text;
  card.titleEl.title = text;
}

function renderCardStatus(card) {
  if (card.el.dataset.state !== card.statusKey) card.el.dataset.state = card.statusKey;
  card.statusEl.textContent = t(card.statusKey);
  showBarValue(card);
  queueMicrotask(() => announceCard(card));
}

function miniButton(key, onClick, extra) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = extra ? `mini-btn ${extra}` : 'mini-btn';
  b.textContent = t(key);
  b.addEventListener('click', onClick);
  return b;
}

function setActions(card) {
  const box = card.actionsEl;
  const hadFocus = box.contains(document.activeElement);
  box.replaceChildren();
  const removeBtn = () => miniButton('remove', () => forgetCard(card.id));
  if (card.statusKey === 'completed') {
    box.append(miniButton('openFile', () => openDownloaded(card.id), 'ok'), miniButton('openFolder', () => openCardFolder(card)), removeBtn());
  } else if (card.statusKey === 'interrupted' || card.statusKey === 'paused') {
    box.append(miniButton('resume', () => restartCard(card)), removeBtn());
  } else if (card.statusKey === 'failed' || card.statusKey === 'cancelled') {
    if (card.options) box.append(miniButton('retryDownload', () => restartCard(card)));
    box.append(removeBtn());
  } else {
    box.append(
      miniButton('cancel', () => {
        invoke('cancel_download', { id: card.id }).catch(() => {});
      }),
      miniButton('pause', () => pauseCard(card)),
    );
  }
  cardActionsBuilt(card, hadFocus);
}

// Pause ends the engine as Cancel does, but the host keeps the partial file and the card comes back
// Paused, to be resumed from where it stopped; a waiting card simply leaves the queue. The card
// changes when the host's end arrives.
function pauseCard(card) {
  invoke('pause_download', { id: card.id }).catch(() => {});
}

// Open: the host opens the card's file with the system's default program once it has checked
// that it is the card's own download; the page names the card, never a path.
async function openDownloaded(id) {
  try {
    await invoke('open_download', { id });
  } catch (e) {
    toast(errText(e), { error: true });
  }
}

async function openCardFolder(card) {
  const dir = folder;
  if (card.file) {
    try {
      await TV.opener.revealItemInDir(card.file);
      return;
    } catch {
      /* fall back to the save folder */
    }
  }
  try {
    await TV.opener.openPath(dir);
  } catch {
    /* not reported */
  }
}

function removeCard(id) {
  const card = cards.get(id);
  if (!card) return;
  const successor = card.el.contains(document.activeElement) ? focusAfterRemoval(card.el) : null;
  card.el.remove();
  cards.delete(id);
  updateEmpty();
  updateListHead();
  showQueuePlaces();
  noteDownloadEnded();
  if (successor) successor.focus();
}

// Remove from list: the host forgets the card too, so it stays gone after a restart.
function forgetCard(id) {
  removeCard(id);
  invoke('forget_download', { id }).catch(() => {});
}

function clearFinished() {
  const hadFocus = document.activeElement === el.clearFinished;
  // nor are the finished ones not built yet brought back afterwards
  restoreQueue = restoreQueue.filter((r) => !FINISHED.has(r.state));
  for (const card of [...cards.values()]) if (FINISHED.has(card.statusKey)) removeCard(card.id);
  updateEmpty();
  updateListHead();
  invoke('forget_download', { ended: true }).catch(() => {});
  // the button hides with the last ended card: focus goes to what is left
  if (hadFocus) (el.downloads.querySelector('.dl-card button') || el.downloadBtn).focus();
}

// The list's heading counts the cards; Clear finished is offered while there is a finished one.
function updateListHead() {
  let ended = false;
  for (const card of cards.values()) if (FINISHED.has(card.statusKey)) ended = true;
  // cards not built yet count as they will be shown
  if (!ended) ended = restoreQueue.some((r) => FINISHED.has(r.state));
  el.clearFinished.classList.toggle('hidden', !ended);
}

function failCard(id, msg) {
  const card = cards.get(id);
  if (!card) return;
  card.statusKey = 'failed';
  card.el.classList.add('error');
  renderCardStatus(card);
  showFailure(card, msg);
  setActions(card);
  updateListHead();
  showQueuePlaces();
  noteDownloadEnded();
}

function showFailure(card, msg) {
  let text = msg ? String(msg) : '';
  // The engine's words for unreadable cookies name no browser the user picked: say which.
  const browser = card.options && card.options.cookies_from_browser;
  if (browser && /cookie/i.test(text)) text = t('cookiesFailed').replace('{browser}', COOKIE_LABELS[browser] || browser);
  // the whole reason stays on the card, over as many lines as it takes, selectable and copyable;
  // the engine's own words stay behind a reason the page put in its own
  card.statEl.textContent = text;
  card.statEl.title = msg && String(msg) !== text ? String(msg) : '';
  card.statEl.dir = 'auto';
}

// The direction of a text by its first letter, as dir="auto" decides it; null when it has none.
const RTL_LETTER = /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}]/u;
function textDir(text) {
  const first = String(text).match(/\p{L}/u);
  if (!first) return null;
  return RTL_LETTER.test(first[0]) ? 'rtl' : 'ltr';
}

// The status line sits on the same side as the title: a Hebrew or Arabic title in a left-to-right
// page takes its status to the right, a Latin title in an Arabic page to the left.
function alignSub(card) {
  const dir = textDir(card.titleEl.textContent);
  if (dir) card.subEl.dir = dir;
  else card.subEl.removeAttribute('dir');
}

function updateEmpty() {
  const count = cards.size + restoreQueue.length;
  el.emptyState.classList.toggle('hidden', count > 0);
  el.listHead.classList.toggle('hidden', count === 0);
  el.listCount.textContent = String(count);
}

// ---------- the host's list of downloads: the cards come back after a reload or a restart ----------

// Each record as the host keeps it, into a card in the state it was left in.
function restoreCard(record, { below = false } = {}) {
  if (!record || typeof record.id !== 'string' || cards.has(record.id)) return;
  const card = addCard(record.id, { title: record.title || (record.options && record.options.url) || record.id, thumbnail: record.thumbnail || '' }, { quiet: true });
  // an older card than those already back goes under them
  if (below) el.downloads.append(card.el);
  card.options = record.options && typeof record.options === 'object' ? record.options : null;
  const state = RESTORED_STATES.has(record.state) ? record.state : 'interrupted';
  card.file = typeof record.file === 'string' ? record.file : '';
  card.size = typeof record.size === 'number' && record.size > 0 ? record.size : null;
  card.seq = ++startSeq; // the host keeps them oldest first, in the order it starts them
  const p = record.progress && typeof record.progress === 'object' ? record.progress : null;
  if (state === 'completed') {
    card.statusKey = 'completed';
    card.el.classList.add('done');
    card.fillEl.style.width = '100%';
    showFigures(card, finishedFacts(card));
  } else if (state === 'failed') {
    card.statusKey = 'failed';
    card.el.classList.add('error');
    if (p && typeof p.percent === 'number' && p.percent >= 0) card.fillEl.style.width = `${p.percent}%`;
    showFailure(card, record.error);
  } else {
    card.statusKey = state === 'running' ? (STATUS_KEYS[record.phase] || (p ? 'downloading' : 'queued')) : state;
    if (p && typeof p.percent === 'number' && p.percent >= 0) card.fillEl.style.width = `${p.percent}%`;
    // a download that stands (cancelled, interrupted) shows where it stopped, as it did before
    if (p) showFigures(card, figures(p, state === 'running'));
    // and one still going keeps it to show should it be stopped before the engine reports again
    if (p) card.shown = p;
  }
  renderCardStatus(card);
  // a card brought back is not news: nothing is announced for it until it changes
  card.spoken = card.statusKey;
  setActions(card);
  // A download not finished whose title never reached the host (the page was reloaded, or the host
  // stopped, while the link's information was being read): ask again, as the start did.
  const url = card.options && typeof card.options.url === 'string' ? card.options.url : null;
  if ((state === 'running' || state === 'queued' || state === 'interrupted' || state === 'paused') && url && (!record.title || record.title === url)) askCardInfo(record.id, url);
}
const RESTORED_STATES = new Set(['queued', 'running', 'completed', 'failed', 'cancelled', 'interrupted', 'paused']);

// Events that arrive while the list is read wait for it, so that an end is never lost to a card
// not yet rebuilt.
let heldEvents = null;

// The newest cards come back before the page first paints; the older ones (a list can hold
// thousands) are built only as the end of the list nears the view, newest first, each going under
// the last, so that a long history costs the start nothing and a short one is built whole at once.
const RESTORE_FIRST = 30;
const RESTORE_SLICE_MS = 8;
// How far below the view the end of the list may be before more cards are built.
const RESTORE_AHEAD_PX = 1200;
// The records still to be built, oldest first.
let restoreQueue = [];
let moreObserver = null;

// Builds older cards for a slice of time, and again on the next frame while the end of the list
// is still near the view.
function restoreMore() {
  const until = performance.now() + RESTORE_SLICE_MS;
  do restoreCard(restoreQueue.pop(), { below: true });
  while (restoreQueue.length > 0 && performance.now() < until);
  if (restoreQueue.length === 0) {
    moreObserver?.disconnect();
    moreObserver = null;
    return;
  }
  requestAnimationFrame(() => {
    if (restoreQueue.length === 0) return;
    const view = el.main.getBoundingClientRect();
    if (el.downloadsMore.getBoundingClientRect().top < view.bottom + RESTORE_AHEAD_PX) restoreMore();
  });
}

function watchListEnd() {
  if (restoreQueue.length === 0) return;
  if (typeof IntersectionObserver !== 'function') {
    while (restoreQueue.length > 0) restoreCard(restoreQueue.pop(), { below: true });
    return;
  }
  moreObserver = new IntersectionObserver((entries) => {
    if (entries.some((e) => e.isIntersecting) && restoreQueue.length > 0) restoreMore();
  }, { root: el.main, rootMargin: `0px 0px ${RESTORE_AHEAD_PX}px 0px` });
  moreObserver.observe(el.downloadsMore);
}

async function restoreDownloads() {
  heldEvents = [];
  try {
    const answer = await invoke('list_downloads');
    const records = answer && Array.isArray(answer.downloads) ? answer.downloads.filter((r) => r && typeof r.id === 'string') : [];
    // Every download still going is built at once, with all newer than it: its events, the
    // same-link check and the close question need its card. The host keeps records in the order
    // it started them, so these are the newest in all but odd cases.
    let first = Math.max(0, records.length - RESTORE_FIRST);
    for (let i = 0; i < first; i++) {
      if (records[i].state === 'running' || records[i].state === 'queued') {
        first = i;
        break;
      }
    }
    restoreQueue = records.slice(0, first);
    for (const record of records.slice(first)) restoreCard(record);
    const notice = answer && answer.notice;
    if (notice && notice.kind === 'damaged') toast(fill('listDamaged', { file: String(notice.file || '') }), { error: true });
  } catch {
    /* a host without a list: the page starts empty, as it always did */
  } finally {
    const held = heldEvents;
    heldEvents = null;
    for (const [handler, e] of held) handler(e);
  }
  updateEmpty();
  updateListHead();
  showQueuePlaces();
  noteDownloadEnded();
  watchListEnd();
}

// ---------- progress painting: one pass per animation frame ----------

let paintQueued = false;

function queuePaint() {
  if (paintQueued) return;
  paintQueued = true;
  requestAnimationFrame(flushPaint);
}

// moving: a running download's speed and time left; a stopped one shows only how far it got
function figures(p, moving = true) {
  const a = [];
  if (typeof p.percent === 'number' && p.percent >= 0) a.push(`${p.percent.toFixed(1)}%`);
  if (typeof p.total === 'number' && p.total > 0) a.push(`${fmtBytes(p.downloaded)} / ${fmtBytes(p.total)}`);
  // a playlist's item first, out of those the engine downloads
  const item = Number.isInteger(p.item) && Number.isInteger(p.items) && p.item > 0 && p.item <= p.items ? fill('itemOf', { n: p.item, m: p.items }) : '';
  const parts = [item, a.join('  ')];
  if (moving) {
    parts.push(fmtSpeed(p.speed));
    const eta = fmtEta(p.eta);
    if (eta) parts.push(`ETA ${eta}`);
  }
  return parts.filter((part) => part).join(SEP);
}

// A finished card: the size of its file and its format (the file's own extension, else the one asked for).
function finishedFacts(card) {
  const ext = /\.([A-Za-z0-9]{1,5})$/.exec(card.file || '');
  const asked = card.options && typeof card.options.format === 'string' ? card.options.format : '';
  const format = (ext ? ext[1] : asked).toUpperCase();
  return [card.size > 0 ? fmtBytes(card.size) : '', format].filter((part) => part).join(SEP);
}

// The host starts waiting downloads in the order they were started or resumed, as many at once as
// the limit allows: a queued card that waits for a free place says where it is in the line.
let startSeq = 0;

function showQueuePlaces() {
  const limit = storedLimit();
  let running = 0;
  const queued = [];
  for (const card of cards.values()) {
    if (ENDED.has(card.statusKey)) continue;
    if (card.statusKey === 'queued') queued.push(card);
    else running += 1;
  }
  queued.sort((a, b) => a.seq - b.seq);
  const free = limit > 0 ? Math.max(0, limit - running) : queued.length;
  queued.forEach((card, i) => {
    const text = i < free ? '' : fill('queuePlace', { n: i - free + 1 });
    if (card.statEl.textContent === text) return;
    card.statEl.textContent = text;
    card.statEl.removeAttribute('dir');
  });
}

// The figures read left to right in every language; a failure's reason takes its own direction.
function showFigures(card, text) {
  card.statEl.textContent = text;
  card.statEl.dir = 'ltr';
}

function flushPaint() {
  paintQueued = false;
  let queuedStarted = false;
  for (const card of cards.values()) {
    if (!card.dirty || !card.last) continue;
    card.dirty = false;
    const p = card.last;
    card.shown = p;
    if (card.statusKey === 'queued') {
      card.statusKey = 'downloading';
      renderCardStatus(card);
      queuedStarted = true;
    }
    if (typeof p.percent === 'number' && p.percent >= 0) {
      const width = `${p.percent}%`;
      if (card.fillEl.style.width !== width) card.fillEl.style.width = width;
      showBarValue(card);
    }
    const text = figures(p);
    if (card.statEl.textContent !== text) showFigures(card, text);
  }
  if (queuedStarted) showQueuePlaces();
}

// ---------- native events ----------

// A job's event waits while the list of downloads is being read (see restoreDownloads).
function jobEvent(handler) {
  return (e) => {
    if (heldEvents) heldEvents.push([handler, e]);
    else handler(e);
  };
}

async function wireEvents() {
  await TV.event.listen('dl:progress', jobEvent((e) => {
    const p = e && e.payload;
    const card = p && cards.get(p.id);
    if (!card) return;
    card.last = p;
    card.dirty = true;
    queuePaint();
  }));
  await TV.event.listen('dl:status', jobEvent((e) => {
    const p = e && e.payload;
    const card = p && cards.get(p.id);
    if (!card) return;
    const key = Object.hasOwn(STATUS_KEYS, p.message) ? STATUS_KEYS[p.message] : null;
    if (!key) return;
    card.statusKey = key;
    renderCardStatus(card);
    showQueuePlaces();
  }));
  await TV.event.listen('dl:done', jobEvent((e) => {
    const p = e && e.payload;
    const card = p && cards.get(p.id);
    if (!card) return;
    card.dirty = false;
    if (p.success === true) {
      card.statusKey = 'completed';
      card.file = typeof p.file === 'string' ? p.file : '';
      card.size = typeof p.size === 'number' && p.size > 0 ? p.size : null;
      card.el.classList.add('done');
      card.fillEl.style.width = '100%';
      showFigures(card, finishedFacts(card));
      renderCardStatus(card);
      setActions(card);
      toast(`✓ ${t('completed')}`, { silent: true });
      notifyEnd(card, t('completed'));
    } else if (p.error === CANCEL_MARK || p.error === PAUSE_MARK) {
      card.statusKey = p.error === PAUSE_MARK ? 'paused' : 'cancelled';
      // where it stopped, without a speed or time left: as the card will look after a restart
      showFigures(card, card.shown ? figures(card.shown, false) : '');
      renderCardStatus(card);
      setActions(card);
    } else {
      failCard(card.id, p.error || t('failed'));
      notifyEnd(card, `${t('failed')}: ${firstSentence(card.statEl.textContent)}`);
    }
    updateListHead();
    showQueuePlaces();
    noteDownloadEnded();
  }));
  await TV.event.listen('engines:progress', (e) => onEnginesProgress(e && e.payload));
  await TV.event.listen('engines:done', (e) => onEnginesDone(e && e.payload));
  await TV.event.listen('link:open', openHandedLink);
}

// ---------- download preferences: cookies, the simultaneous limit, notifications ----------

const PREF_COOKIES = 'tolvane_cookies'; // the engine's browser name, or empty for none
const PREF_LIMIT = 'tolvane_limit'; // 1 to 8, or empty for no limit
const PREF_NOTIFY = 'tolvane_notify'; // "off" when the user turned notifications off

const PREF_SUB_LANGS = 'tolvane_sub_langs'; // "page", "en" or "all"; empty for this language and English
const PREF_RATE = 'tolvane_rate'; // one of RATE_LIMITS, or empty for no limit
const PREF_COMPATIBLE = 'tolvane_compatible'; // "on" when video should play everywhere
const PREF_METADATA = 'tolvane_metadata'; // "on" when metadata and chapters go into the file
const SUB_LANG_CHOICES = ['both', 'page', 'en', 'all'];
// The engine's rates, in bytes a second.
const RATE_LIMITS = ['500K', '1M', '2M', '5M', '10M'];

// The engine's language selector for the chosen subtitle languages. Its patterns are regular
// expressions over the site's codes ("pt" also takes "pt-BR"); live chat, a subtitle track on some
// sites, is never wanted.
function subtitleLanguages() {
  const own = `${lang}.*`;
  switch (el.optSubLangs.value) {
    case 'all':
      return 'all';
    case 'en':
      return 'en.*,-live_chat';
    case 'page':
      return `${own},-live_chat`;
    default:
      return lang === 'en' ? 'en.*,-live_chat' : `${own},en.*,-live_chat`;
  }
}

function rateLabel(rate) {
  return rate.endsWith('K') ? `${rate.slice(0, -1)} KB/s` : `${rate.slice(0, -1)} MB/s`;
}

function storedLimit() {
  const n = Number(load(PREF_LIMIT));
  return Number.isInteger(n) && n >= 1 && n <= MAX_LIMIT ? n : 0;
}

function buildPrefSelects() {
  const cookies = load(PREF_COOKIES);
  el.optCookies.replaceChildren(
    new Option(t('cookiesNone'), ''),
    ...COOKIE_BROWSERS.map((b) => new Option(COOKIE_LABELS[b], b)),
  );
  el.optCookies.value = COOKIE_BROWSERS.includes(cookies) ? cookies : '';
  const limits = [new Option(t('unlimited'), '0')];
  for (let n = 1; n <= MAX_LIMIT; n++) limits.push(new Option(String(n), String(n)));
  el.optLimit.replaceChildren(...limits);
  el.optLimit.value = String(storedLimit());
  const languages = { both: 'subLangsBoth', page: 'subLangsPage', en: 'subLangsEn', all: 'subLangsAll' };
  el.optSubLangs.replaceChildren(...SUB_LANG_CHOICES.map((c) => new Option(t(languages[c]), c)));
  el.optSubLangs.value = SUB_LANG_CHOICES.includes(load(PREF_SUB_LANGS)) ? load(PREF_SUB_LANGS) : 'both';
  el.optSubLangs.lastElementChild.title = t('subLangsAllHint');
  subLangsHint();
  el.optRate.replaceChildren(new Option(t('unlimited'), ''), ...RATE_LIMITS.map((r) => new Option(rateLabel(r), r)));
  el.optRate.value = RATE_LIMITS.includes(load(PREF_RATE)) ? load(PREF_RATE) : '';
}

// "All" warns, where the choice shows, that a site may refuse that many tracks.
function subLangsHint() {
  if (el.optSubLangs.value === 'all') el.optSubLangs.title = t('subLangsAllHint');
  else el.optSubLangs.removeAttribute('title');
}

// The queue belongs to the host: it hears the limit at every start of the page and every change.
function sendLimit() {
  invoke('set_download_limit', { limit: storedLimit() }).catch(() => {});
}

function wirePrefs() {
  el.optNotify.checked = load(PREF_NOTIFY) !== 'off';
  el.optCookies.addEventListener('change', () => save(PREF_COOKIES, el.optCookies.value));
  el.optCompatible.checked = load(PREF_COMPATIBLE) === 'on';
  el.optMetadata.checked = load(PREF_METADATA) === 'on';
  el.optCompatible.addEventListener('change', () => save(PREF_COMPATIBLE, el.optCompatible.checked ? 'on' : ''));
  el.optMetadata.addEventListener('change', () => save(PREF_METADATA, el.optMetadata.checked ? 'on' : ''));
  el.optSubLangs.addEventListener('change', () => {
    save(PREF_SUB_LANGS, el.optSubLangs.value === 'both' ? '' : el.optSubLangs.value);
    subLangsHint();
  });
  el.optRate.addEventListener('change', () => save(PREF_RATE, el.optRate.value));
  el.optLimit.addEventListener('change', () => {
    const n = Number(el.optLimit.value);
    save(PREF_LIMIT, n > 0 ? String(n) : '');
    sendLimit();
    showQueuePlaces();
  });
  el.optNotify.addEventListener('change', () => save(PREF_NOTIFY, el.optNotify.checked ? '' : 'off'));
  el.clearFinished.addEventListener('click', clearFinished);
  sendLimit();
}

// A desktop notice of a download's end; the host shows it only while the window is not focused.
function notifyEnd(card, outcome) {
  if (!el.optNotify.checked || !TV.notification) return;
  TV.notification.notify(card.titleEl.textContent, outcome).catch(() => {});
}

// ---------- link intake ----------

function isUrl(text) {
  return /^https?:\/\/\S+\.\S+/i.test(String(text ?? '').trim());
}

function toggleClear() {
  el.clearBtn.classList.toggle('hidden', el.url.value === '');
}

function loadUrl(url) {
  el.url.value = url;
  toggleClear();
  showManyOffer();
  fetchInfo();
}

// A link handed to the application from outside (its command line, or a later launch): taken
// from the host once, then into the field and fetched as a dropped one is.
async function openHandedLink() {
  const url = await invoke('take_opened_link').catch(() => null);
  if (typeof url === 'string' && url) loadUrl(url);
}

function extractUrl(data) {
  let raw = '';
  if (data) raw = data.getData('text/uri-list') || data.getData('text/plain') || '';
  for (const line of raw.split('\n')) {
    const candidate = line.replace(/\r$/, '').trim();
    if (isUrl(candidate)) return candidate;
  }
  return raw.trim();
}

// ---------- many links at once ----------

// The links in a text, each once, in order: one a line or separated by spaces. Whatever is not a
// link is left out.
function linksIn(text) {
  const links = new Set();
  for (const word of String(text ?? '').split(/\s+/)) if (isUrl(word)) links.add(word);
  return [...links];
}

// Several links in the field: "Add N downloads" offers to start each with the current options.
function showManyOffer() {
  const n = linksIn(el.url.value).length;
  el.addMany.classList.toggle('hidden', n < 2);
  el.addMany.textContent = n < 2 ? '' : fill('addMany', { n });
}

// Pasted text with several links goes into the field as those links, a space apart (a one-line
// field would run the lines together); anything else is pasted as it always was.
function pasteLinks(e) {
  const links = linksIn(e.clipboardData ? e.clipboardData.getData('text/plain') : '');
  if (links.length < 2) return;
  e.preventDefault();
  const field = el.url;
  const before = field.value.slice(0, field.selectionStart ?? field.value.length);
  const after = field.value.slice(field.selectionEnd ?? field.value.length);
  const text = links.join(' ');
  field.value = [before.trimEnd(), text, after.trimStart()].filter((part) => part).join(' ');
  const caret = field.value.indexOf(text) + text.length;
  field.setSelectionRange(caret, caret);
  toggleClear();
  showManyOffer();
}

// Each link gets its own card, started in turn through the host's queue and limit; each asks for
// its title in the background. One already running or waiting is shown as such, not started twice.
async function addManyDownloads() {
  const links = linksIn(el.url.value);
  if (links.length < 2 || busy(el.addMany)) return;
  if (!folder) {
    await chooseFolder();
    if (!folder) return toast(t('needFolder'));
  }
  setBusy(el.addMany, true);
  // a link of the batch that the last press started is shown as downloading, not taken as a
  // second press of it
  lastStart = null;
  try {
    for (const link of links) await startDownload(link);
  } finally {
    setBusy(el.addMany, false);
  }
  // the links are cards now; a field changed meanwhile is left as the user made it
  if (linksIn(el.url.value).join(' ') === links.join(' ')) {
    el.url.value = '';
    toggleClear();
    showManyOffer();
  }
}

function wireDragDrop() {
  let depth = 0;
  // A picture or link of the page itself, dragged a little, is not a link brought in: dragstart
  // fires only for drags that begin in this document, and dragend ends them wherever they drop.
  let ownDrag = false;
  window.addEventListener('dragstart', () => {
    ownDrag = true;
  });
  window.addEventListener('dragend', () => {
    ownDrag = false;
  });
  window.addEventListener('dragenter', (e) => {
    if (ownDrag) return;
    e.preventDefault();
    depth += 1;
    el.dropOverlay.classList.remove('hidden');
  });
  window.addEventListener('dragover', (e) => {
    if (ownDrag) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', (e) => {
    if (ownDrag) return;
    e.preventDefault();
    depth -= 1;
    if (depth <= 0) {
      depth = 0;
      el.dropOverlay.classList.add('hidden');
    }
  });
  window.addEventListener('drop', (e) => {
    if (ownDrag) return; // the browser's own handling stands, as for text moved in a field
    e.preventDefault();
    depth = 0;
    el.dropOverlay.classList.add('hidden');
    const links = e.dataTransfer ? linksIn(e.dataTransfer.getData('text/uri-list') || e.dataTransfer.getData('text/plain')) : [];
    if (links.length > 1) {
      el.url.value = links.join(' ');
      toggleClear();
      showManyOffer();
      return;
    }
    const url = extractUrl(e.dataTransfer);
    if (isUrl(url)) loadUrl(url);
    else toast(t('needUrl'));
  });
}

function wirePicker() {
  let picking = false;
  let captureLost = false;
  // The release normally comes back to the button, which holds the pointer. When the capture is
  // taken away (some web views drop it while the press goes on) the release lands elsewhere and
  // still ends the pick, asking for the address under the pointer as usual; a cancelled gesture,
  // or a move with no button held after the capture went, ends it without asking. So the picking
  // cursor never stays behind.
  const abandon = () => {
    if (!picking) return;
    picking = false;
    document.body.classList.remove('picking');
  };
  const release = async (e) => {
    if (!picking) return;
    picking = false;
    try {
      el.pickBtn.releasePointerCapture(e.pointerId);
    } catch {
      /* ignored */
    }
    document.body.classList.remove('picking');
    try {
      const text = await invoke('url_at_cursor');
      if (isUrl(text)) loadUrl(text);
      else toast(t('needUrl'));
    } catch (err) {
      // the session may have become a Wayland one after start (a host started before it)
      if (errText(err).includes('Wayland')) sayWayland();
      toast(errText(err), { error: true });
    }
  };
  // On Wayland the host can only see XWayland windows: the button says so from the start. The
  // question is not awaited, so the start-up order stays as it is.
  const sayWayland = () => {
    el.pickBtn.dataset.i18nTitle = 'pickWayland';
    el.pickBtn.title = t('pickWayland');
  };
  invoke('session_type')
    .then((type) => {
      if (type === 'wayland') sayWayland();
    })
    .catch(() => {});
  el.pickBtn.addEventListener('lostpointercapture', () => { captureLost = true; });
  el.pickBtn.addEventListener('pointercancel', abandon);
  el.pickBtn.addEventListener('pointerup', release);
  window.addEventListener('pointerup', release);
  window.addEventListener('pointermove', (e) => { if (picking && captureLost && e.buttons === 0) abandon(); }, true);
  el.pickBtn.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    picking = true;
    captureLost = false;
    try {
      el.pickBtn.setPointerCapture(e.pointerId);
    } catch {
      /* ignored */
    }
    document.body.classList.add('picking');
    toast(t('pickHint'));
  });
}

// ---------- engines: the first-run panel, the About list, automatic updates ----------

const ENGINE_NAMES = ['yt-dlp', 'deno', 'ffmpeg'];
const ENGINE_LABELS = { 'yt-dlp': 'yt-dlp', deno: 'deno', ffmpeg: 'FFmpeg' };
const ROLE_KEYS = { 'yt-dlp': 'roleYtdlp', deno: 'roleDeno', ffmpeg: 'roleFfmpeg' };
const SOURCE_KEYS = { managed: 'srcManaged', bundled: 'srcBundled', system: 'srcSystem' };
const PHASE_KEYS = { checking: 'phaseChecking', downloading: 'phaseDownloading', verifying: 'phaseVerifying', installing: 'phaseInstalling' };
// Nothing runs for these cards; of them, Clear finished takes the finished ones (an interrupted or
// paused card waits for Resume).
const ENDED = new Set(['completed', 'failed', 'cancelled', 'interrupted', 'paused']);
const FINISHED = new Set(['completed', 'failed', 'cancelled']);
const DAY_MS = 24 * 60 * 60 * 1000;
const OLD_MS = 365 * DAY_MS;
// Long enough that the first look at the window is not competing with a network check.
const AUTO_DELAY_MS = 8000;
const PREF_AUTO = 'tolvane_engine_updates'; // "off" when the user turned automatic updates off
const PREF_CHECKED = 'tolvane_engine_checked'; // when the page last asked for the latest releases (ms)

const eng = {
  status: null, // the last engines_status answer
  sizes: {}, // name → bytes an install would fetch, from the last check of this run
  panel: false, // something was missing or old at start: the panel belongs to this run
  closed: false, // the user closed the panel
  running: null, // { origin, step: engines:progress payload | null, cancelling }
  outcome: null, // { ok, results, error, origin } of the last install of this run
  installs: 0, // installs seen this run, so that a waiting update knows one happened meanwhile
};

// In a right-to-left page each value filled in keeps its own direction (a size, a path or a
// version stays left to right), set apart from the words around it by Unicode isolates.
function fill(key, vars) {
  const isolate = langDir() === 'rtl' ? (v) => `\u2068${v}\u2069` : (v) => v;
  return t(key).replace(/\{(\w+)\}/g, (m, k) => (Object.hasOwn(vars, k) ? isolate(String(vars[k])) : m));
}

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

async function refreshStatus() {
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

function noteDownloadEnded() {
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
    .filter((e) => e && ENGINE_NAMES.includes(e.name) && e.found === true && e.outdated === true && e.updatable === true)
    .map((e) => e.name);
  if (names.length === 0) return;
  const seen = eng.installs;
  await downloadsIdle();
  // the user may have turned updates off, or installed, while downloads ran
  if (!autoOn() || eng.running || eng.installs !== seen) return;
  await install(names, 'auto');
}

async function startEngines() {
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

async function install(names, origin) {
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

function cancelInstall() {
  if (!eng.running || eng.running.cancelling) return;
  eng.running.cancelling = true;
  renderEngines();
  invoke('cancel_install', {}).catch(() => {});
}

function onEnginesProgress(p) {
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

async function onEnginesDone(p) {
  const origin = eng.running ? eng.running.origin : 'host';
  eng.running = null;
  const results = p && Array.isArray(p.results) ? p.results.filter((r) => r && typeof r === 'object') : [];
  eng.outcome = { ok: !!(p && p.ok === true), results, error: '', origin };
  // what was installed is in place now: the panel and About say so at once, and the status
  // asked next confirms it
  assumeInstalled(results);
  renderEngines();
  if (origin !== 'auto') for (const r of results) announce(firstSentence(resultLine(r)));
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
      return r.previous ? `${name} ${r.previous} → ${r.version ?? ''}`.trim() : fill('outInstalled', { name, version: r.version ?? '' });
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

function renderAbout() {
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

function renderPanel() {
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

function renderEngines() {
  keepFocus(() => {
    renderAbout();
    renderPanel();
  }, engineControls);
}

// where the focus goes when an install hides the control that held it, in this order
function engineControls() {
  return [el.epCancel, el.epInstall, el.epClose, el.updateBtn, el.aboutProgress.querySelector('.eng-cancel'), el.url];
}

function panelInstall() {
  const names = panelInstallSet();
  // a retry also takes up what failed last time, even if it is present (an update that failed)
  if (eng.outcome) {
    for (const r of eng.outcome.results) if (r.outcome === 'failed' && ENGINE_NAMES.includes(r.engine) && !names.includes(r.engine)) names.push(r.engine);
  }
  install(names.length > 0 ? names : null, 'panel');
}

function aboutUpdate() {
  const list = eng.status && Array.isArray(eng.status.engines) ? eng.status.engines : null;
  const names = list ? list.filter((e) => e && e.updatable === true && ENGINE_NAMES.includes(e.name)).map((e) => e.name) : null;
  install(names && names.length > 0 ? names : null, 'about');
}

function setAutoUpdates(on) {
  if (on) drop(PREF_AUTO);
  else save(PREF_AUTO, 'off');
  if (on) scheduleAutoCheck();
  else {
    clearTimeout(autoTimer);
    autoTimer = 0;
  }
}

// ---------- About dialog ----------

// The dialog is modal by hand rather than a <dialog> in the top layer: the toast and the drop
// overlay lie above it (and the live regions stay audible) only outside the top layer.
function openInfo() {
  el.infoModal.classList.remove('hidden');
  setPageInert(true);
  el.infoClose.focus();
  renderAbout();
  refreshStatus();
}

function closeInfo() {
  el.infoModal.classList.add('hidden');
  setPageInert(false);
  el.infoBtn.focus();
}

function setPageInert(on) {
  for (const part of document.querySelectorAll('body > header, body > main')) part.inert = on;
}

// Escape closes; Tab and Shift+Tab go round the dialog's controls.
function dialogKeys(e) {
  if (el.infoModal.classList.contains('hidden') || e.isComposing) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    closeInfo();
    return;
  }
  if (e.key !== 'Tab') return;
  const items = Array.from(el.infoModal.querySelectorAll('button, a[href], input, select')).filter(usable);
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement);
  if (e.shiftKey && at <= 0) {
    e.preventDefault();
    items[items.length - 1].focus();
  } else if (!e.shiftKey && (at === items.length - 1 || (at < 0 && !el.infoModal.contains(document.activeElement)))) {
    e.preventDefault();
    items[0].focus();
  }
}

// ---------- zoom ----------

// Ctrl+plus (Ctrl+= and the keypad's plus too), Ctrl+minus and Ctrl+0: the host zooms the window
// and keeps the factor for the next start. The web views' own zoom keys are off.
function zoomStep(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === '+' || e.key === '=' || e.code === 'NumpadAdd') return 'in';
  if (e.key === '-' || e.code === 'NumpadSubtract') return 'out';
  if (e.key === '0' || e.code === 'Numpad0') return 'reset';
  return null;
}

function zoomKeys(e) {
  const step = zoomStep(e);
  if (!step) return;
  e.preventDefault();
  invoke('zoom', { step }).catch(() => {});
}

// ---------- wiring ----------

function suppressContextMenu() {
  document.addEventListener('contextmenu', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (target && target.closest('input')) return;
    e.preventDefault();
  });
}

function wireControls() {
  el.url.addEventListener('input', toggleClear);
  el.url.addEventListener('input', showManyOffer);
  el.url.addEventListener('paste', pasteLinks);
  el.url.addEventListener('keydown', (e) => {
    // an Enter that only commits an input-method composition (Korean, Japanese…) is not a fetch
    // a held key repeats: one query per press
    if (e.key === 'Enter' && !e.isComposing && !e.repeat) fetchInfo();
  });
  el.clearBtn.addEventListener('click', () => {
    el.url.value = '';
    toggleClear();
    showManyOffer();
    el.url.focus();
  });
  el.fetchBtn.addEventListener('click', () => {
    if (!busy(el.fetchBtn)) fetchInfo();
  });
  wirePicker();
  // with several links in the field, Download adds them all, as "Add N downloads" does
  el.downloadBtn.addEventListener('click', () => (linksIn(el.url.value).length > 1 ? addManyDownloads() : startDownload()));
  el.addMany.addEventListener('click', addManyDownloads);
  el.downloadedOpen.addEventListener('click', () => {
    if (downloadedHit) openDownloaded(downloadedHit.id);
  });
  el.downloadedAgain.addEventListener('click', downloadAgain);
  el.browseBtn.addEventListener('click', chooseFolder);
  el.themeBtn.addEventListener('click', toggleTheme);
  el.infoBtn.addEventListener('click', openInfo);
  el.toastClose.addEventListener('click', hideToast);
  el.infoClose.addEventListener('click', closeInfo);
  document.addEventListener('keydown', dialogKeys);
  document.addEventListener('keydown', zoomKeys);
  // a click's target is where press and release meet: a press in the card released on the
  // backdrop (selecting text, say) is a click on the backdrop, and must not close the dialog
  let pressOnBackdrop = false;
  let releaseOnBackdrop = false;
  el.infoModal.addEventListener('pointerdown', (e) => {
    pressOnBackdrop = e.target === el.infoModal;
  });
  el.infoModal.addEventListener('pointerup', (e) => {
    releaseOnBackdrop = e.target === el.infoModal;
  });
  el.infoModal.addEventListener('click', (e) => {
    if (e.target === el.infoModal && pressOnBackdrop && releaseOnBackdrop) closeInfo();
    pressOnBackdrop = false;
    releaseOnBackdrop = false;
  });
  el.blogLink.addEventListener('click', (e) => {
    e.preventDefault();
    TV.opener.openUrl(MAKER_URL).catch(() => {});
  });
  el.updateBtn.addEventListener('click', aboutUpdate);
  el.optEngineUpdates.addEventListener('change', () => setAutoUpdates(el.optEngineUpdates.checked));
  el.aboutProgress.querySelector('.eng-cancel').addEventListener('click', cancelInstall);
  el.epInstall.addEventListener('click', panelInstall);
  el.epCancel.addEventListener('click', cancelInstall);
  el.epClose.addEventListener('click', () => {
    eng.closed = true;
    keepFocus(renderPanel, engineControls);
  });
  for (const b of el.modeSeg.querySelectorAll('.seg-item')) b.addEventListener('click', () => switchMode(b));
}

// ---------- start-up, in this order ----------

// The page is shown while it starts: until its controls are wired, the events subscribed and the
// kept cards back, the main region says it is busy (assistive technology waits for it, and so can
// anything driving the window).
async function init() {
  try {
    fillLangSelect();
    await initTheme();
    applyI18n();
    tellLook();
    updateEmpty();
    suppressContextMenu();
    await settleFolder();
    wireControls();
    wireFolderField();
    wireDragDrop();
    wirePrefs();
    wirePlaylist();
    await wireEvents();
    await restoreDownloads();
    openHandedLink();
  } finally {
    document.querySelector('main').removeAttribute('aria-busy');
  }
  startEngines();
}

init();
