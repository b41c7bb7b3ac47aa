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
  preview: $('preview'),
  previewThumb: $('preview-thumb'),
  previewTitle: $('preview-title'),
  previewMeta: $('preview-meta'),
  modeSeg: $('mode-seg'),
  qualityField: $('quality-field'),
  quality: $('quality'),
  format: $('format'),
  folder: $('folder'),
  browseBtn: $('browse-btn'),
  optSubs: $('opt-subs'),
  optThumb: $('opt-thumb'),
  optPlaylist: $('opt-playlist'),
  secStart: $('sec-start'),
  secEnd: $('sec-end'),
  downloadBtn: $('download-btn'),
  downloads: $('downloads'),
  emptyState: $('empty-state'),
  infoModal: $('info-modal'),
  infoClose: $('info-close'),
  blogLink: $('blog-link'),
  engineVer: $('engine-ver'),
  updateBtn: $('update-btn'),
  dropOverlay: $('drop-overlay'),
  toast: $('toast'),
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
function toast(msg) {
  el.toast.textContent = msg;
  el.toast.classList.remove('hidden');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.toast.classList.add('hidden'), 2600);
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
  });
}

function applyI18n() {
  document.documentElement.lang = lang;
  for (const node of document.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  for (const node of document.querySelectorAll('[data-i18n-ph]')) node.placeholder = t(node.dataset.i18nPh);
  for (const node of document.querySelectorAll('[data-i18n-title]')) node.title = t(node.dataset.i18nTitle);
  buildQuality(lastInfo ? lastInfo.heights : undefined);
  buildFormat();
  for (const card of cards.values()) renderCardStatus(card);
}

// ---------- theme ----------

function currentTheme() {
  return load('tolvane_theme') || osTheme;
}

function applyTheme() {
  const theme = currentTheme();
  document.documentElement.dataset.theme = theme;
  el.themeBtn.textContent = theme === 'dark' ? '☀️' : '🌙';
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
}

// ---------- save folder ----------

function showFolder() {
  el.folder.value = folder;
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
  mode = button.dataset.mode;
  el.qualityField.classList.toggle('hidden', mode === 'audio');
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
  el.fetchBtn.disabled = true;
  el.fetchBtn.textContent = t('fetching');
  try {
    const info = await invoke('get_video_info', { url });
    lastInfo = info;
    lastFetchedUrl = url;
    setImage(el.previewThumb, info.thumbnail || '');
    el.previewTitle.textContent = info.title ?? '';
    el.previewMeta.textContent = [info.uploader, fmtDuration(info.duration), info.extractor]
      .filter((part) => part)
      .join(SEP);
    el.preview.classList.remove('hidden');
    buildQuality(info.heights);
  } catch (e) {
    toast(errText(e));
  } finally {
    el.fetchBtn.disabled = false;
    el.fetchBtn.textContent = t('fetch');
  }
}

// ---------- downloads ----------

async function startDownload() {
  const url = el.url.value.trim();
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
  const id = crypto.randomUUID();
  const secStart = el.secStart.value.trim();
  const secEnd = el.secEnd.value.trim();
  const options = {
    id,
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
  const useLast = lastFetchedUrl === url && lastInfo != null;
  addCard(id, useLast ? lastInfo : { title: url, thumbnail: '' });
  if (!useLast) {
    invoke('get_video_info', { url }).then(
      (info) => updateCardInfo(id, info),
      () => {},
    );
  }
  try {
    await invoke('start_download', { options });
  } catch (e) {
    failCard(id, errText(e));
  }
}

function addCard(id, info) {
  const root = document.createElement('div');
  root.className = 'dl-card';

  const thumb = document.createElement('img');
  thumb.className = 'dl-thumb';
  thumb.alt = '';
  thumb.referrerPolicy = 'no-referrer';
  if (info && info.thumbnail) thumb.src = info.thumbnail;

  const main = document.createElement('div');
  main.className = 'dl-main';
  const title = document.createElement('div');
  title.className = 'dl-title';
  title.textContent = (info && info.title) || id;
  const sub = document.createElement('div');
  sub.className = 'dl-sub';
  const status = document.createElement('span');
  status.className = 'dl-status';
  const stat = document.createElement('span');
  stat.className = 'dl-stat';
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
    file: '',
    last: null,
    dirty: false,
    // element handles, so that painting touches nothing but what changes
    thumbEl: thumb,
    titleEl: title,
    statusEl: status,
    statEl: stat,
    fillEl: fill,
    actionsEl: actions,
  };
  cards.set(id, card);
  renderCardStatus(card);
  setActions(card);
  el.downloads.prepend(root);
  updateEmpty();
  return card;
}

function updateCardInfo(id, info) {
  const card = cards.get(id);
  if (!card || !info) return;
  if (info.thumbnail) card.thumbEl.src = info.thumbnail;
  if (info.title) card.titleEl.textContent = info.title;
}

function renderCardStatus(card) {
  card.statusEl.textContent = t(card.statusKey);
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
  box.replaceChildren();
  const removeBtn = () => miniButton('remove', () => removeCard(card.id));
  if (card.statusKey === 'completed') {
    box.append(miniButton('openFolder', () => openCardFolder(card), 'ok'), removeBtn());
  } else if (card.statusKey === 'failed' || card.statusKey === 'cancelled') {
    box.append(removeBtn());
  } else {
    box.append(
      miniButton('cancel', () => {
        invoke('cancel_download', { id: card.id }).catch(() => {});
      }),
    );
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
  card.el.remove();
  cards.delete(id);
  updateEmpty();
}

function failCard(id, msg) {
  const card = cards.get(id);
  if (!card) return;
  card.statusKey = 'failed';
  card.el.classList.add('error');
  renderCardStatus(card);
  card.statEl.textContent = msg ? Array.from(String(msg)).slice(0, 80).join('') : '';
  setActions(card);
}

function updateEmpty() {
  el.emptyState.classList.toggle('hidden', cards.size > 0);
}

// ---------- progress painting: one pass per animation frame ----------

let paintQueued = false;

function queuePaint() {
  if (paintQueued) return;
  paintQueued = true;
  requestAnimationFrame(flushPaint);
}

function figures(p) {
  const a = [];
  if (typeof p.percent === 'number' && p.percent >= 0) a.push(`${p.percent.toFixed(1)}%`);
  if (typeof p.total === 'number' && p.total > 0) a.push(`${fmtBytes(p.downloaded)} / ${fmtBytes(p.total)}`);
  const parts = [a.join('  '), fmtSpeed(p.speed)];
  const eta = fmtEta(p.eta);
  if (eta) parts.push(`ETA ${eta}`);
  return parts.filter((part) => part).join(SEP);
}

function flushPaint() {
  paintQueued = false;
  for (const card of cards.values()) {
    if (!card.dirty || !card.last) continue;
    card.dirty = false;
    const p = card.last;
    if (card.statusKey === 'queued') {
      card.statusKey = 'downloading';
      renderCardStatus(card);
    }
    if (typeof p.percent === 'number' && p.percent >= 0) {
      const width = `${p.percent}%`;
      if (card.fillEl.style.width !== width) card.fillEl.style.width = width;
    }
    const text = figures(p);
    if (card.statEl.textContent !== text) card.statEl.textContent = text;
  }
}

// ---------- native events ----------

async function wireEvents() {
  await TV.event.listen('dl:progress', (e) => {
    const p = e && e.payload;
    const card = p && cards.get(p.id);
    if (!card) return;
    card.last = p;
    card.dirty = true;
    queuePaint();
  });
  await TV.event.listen('dl:status', (e) => {
    const p = e && e.payload;
    const card = p && cards.get(p.id);
    if (!card) return;
    const key = Object.hasOwn(STATUS_KEYS, p.message) ? STATUS_KEYS[p.message] : null;
    if (!key) return;
    card.statusKey = key;
    renderCardStatus(card);
  });
  await TV.event.listen('dl:done', (e) => {
    const p = e && e.payload;
    const card = p && cards.get(p.id);
    if (!card) return;
    card.dirty = false;
    if (p.success === true) {
      card.statusKey = 'completed';
      card.file = typeof p.file === 'string' ? p.file : '';
      card.el.classList.add('done');
      card.fillEl.style.width = '100%';
      card.statEl.textContent = '';
      renderCardStatus(card);
      setActions(card);
      toast(`✓ ${t('completed')}`);
    } else if (p.error === CANCEL_MARK) {
      card.statusKey = 'cancelled';
      renderCardStatus(card);
      setActions(card);
    } else {
      failCard(card.id, p.error || t('failed'));
    }
  });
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
  fetchInfo();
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

function wireDragDrop() {
  let depth = 0;
  window.addEventListener('dragenter', (e) => {
    e.preventDefault();
    depth += 1;
    el.dropOverlay.classList.remove('hidden');
  });
  window.addEventListener('dragover', (e) => {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', (e) => {
    e.preventDefault();
    depth -= 1;
    if (depth <= 0) {
      depth = 0;
      el.dropOverlay.classList.add('hidden');
    }
  });
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
    el.dropOverlay.classList.add('hidden');
    const url = extractUrl(e.dataTransfer);
    if (isUrl(url)) loadUrl(url);
    else toast(t('needUrl'));
  });
}

function wirePicker() {
  let picking = false;
  el.pickBtn.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    picking = true;
    try {
      el.pickBtn.setPointerCapture(e.pointerId);
    } catch {
      /* ignored */
    }
    document.body.classList.add('picking');
    toast(t('pickHint'));
  });
  el.pickBtn.addEventListener('pointerup', async (e) => {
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
      toast(errText(err));
    }
  });
}

// ---------- About dialog ----------

function openInfo() {
  el.infoModal.classList.remove('hidden');
  invoke('engine_info').then(
    (info) => {
      el.engineVer.textContent = `yt-dlp ${info.ytdlp_version}${info.ffmpeg_ready === true ? ' · FFmpeg ✓' : ''}`;
    },
    () => {},
  );
}

function closeInfo() {
  el.infoModal.classList.add('hidden');
}

async function updateEngine() {
  el.updateBtn.disabled = true;
  el.updateBtn.textContent = t('updating');
  try {
    const report = String((await invoke('update_engine')) ?? '');
    toast(report.slice(report.lastIndexOf('\n') + 1) || 'OK');
  } catch (e) {
    toast(errText(e));
  } finally {
    el.updateBtn.disabled = false;
    el.updateBtn.textContent = t('updateEngine');
  }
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
  el.url.addEventListener('keydown', (e) => {
    // an Enter that only commits an input-method composition (Korean, Japanese…) is not a fetch
    if (e.key === 'Enter' && !e.isComposing) fetchInfo();
  });
  el.clearBtn.addEventListener('click', () => {
    el.url.value = '';
    toggleClear();
    el.url.focus();
  });
  el.fetchBtn.addEventListener('click', fetchInfo);
  wirePicker();
  el.downloadBtn.addEventListener('click', startDownload);
  el.browseBtn.addEventListener('click', chooseFolder);
  el.themeBtn.addEventListener('click', toggleTheme);
  el.infoBtn.addEventListener('click', openInfo);
  el.infoClose.addEventListener('click', closeInfo);
  el.infoModal.addEventListener('click', (e) => {
    if (e.target === el.infoModal) closeInfo();
  });
  el.blogLink.addEventListener('click', (e) => {
    e.preventDefault();
    TV.opener.openUrl(MAKER_URL).catch(() => {});
  });
  el.updateBtn.addEventListener('click', updateEngine);
  for (const b of el.modeSeg.querySelectorAll('.seg-item')) b.addEventListener('click', () => switchMode(b));
}

// ---------- start-up, in this order ----------

async function init() {
  fillLangSelect();
  await initTheme();
  applyI18n();
  updateEmpty();
  suppressContextMenu();
  await settleFolder();
  wireControls();
  wireDragDrop();
  await wireEvents();
}

init();
