// Starting, resuming and retrying downloads.

import { invoke } from './host.js';
import { COOKIE_BROWSERS, ENDED } from './tables.js';
import { el } from './elements.js';
import { errText, t } from './text.js';
import { toast } from './toast.js';
import { reducedMotion } from './a11y.js';
import { chooseFolder, folder } from './folder.js';
import { mode } from './choices.js';
import { lastFetchedUrl, lastInfo } from './preview.js';
import { choosePlaylistItems } from './playlist.js';
import { videoOf } from './already-downloaded.js';
import {
  addCard,
  askCardInfo,
  cards,
  failCard,
  paintCard,
  removeCard,
  renderCardStatus,
  setActions,
  updateListHead,
} from './cards.js';
import { nextSeq, showQueuePlaces } from './progress.js';
import { RATE_LIMITS, subtitleLanguages } from './prefs.js';

// link: one of several links added at once, else the field's.
export async function startDownload(link) {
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
  const face = useLast
    ? { title: lastInfo.title || url, thumbnail: lastInfo.thumbnail || '', ...videoOf(lastInfo) }
    : { title: url, thumbnail: '' };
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
  card.seq = nextSeq();
  showQueuePlaces();
  try {
    await invoke('start_download', {
      options: card.options,
      title: face.title || '',
      thumbnail: face.thumbnail || '',
      ...videoOf(face, 'video_id'),
    });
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
export function restartCard(card) {
  if (!card.options || !ENDED.has(card.statusKey) || card.statusKey === 'completed') return;
  const going = activeCardLike(card.options, card.id);
  if (going) return showAlreadyDownloading(going);
  const was = {
    statusKey: card.statusKey,
    file: card.file,
    size: card.size,
    className: card.el.className,
    stat: card.statEl.textContent,
    title: card.statEl.title,
    dir: card.statEl.dir,
  };
  card.file = '';
  card.size = null;
  card.last = null;
  card.shown = null;
  card.dirty = false;
  paintCard(card, 'queued', { progress: null });
  updateListHead();
  const undo = () => {
    Object.assign(card, { statusKey: was.statusKey, file: was.file, size: was.size });
    card.el.className = was.className;
    card.statEl.textContent = was.stat;
    card.statEl.title = was.title;
    if (was.dir) card.statEl.dir = was.dir;
    else card.statEl.removeAttribute('dir');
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

export function forgetLastStart() {
  lastStart = null;
}

function repeatedStart(choice) {
  if (!lastStart || lastStart.key !== JSON.stringify(choice)) return false;
  const card = cards.get(lastStart.id);
  return !!card && card.statusKey === 'queued';
}

// The options that decide what a download writes: the same address with the same ones is the same
// file, and two engines never write one file.
const OUTPUT_KEYS = [
  'url',
  'output_dir',
  'mode',
  'quality',
  'format',
  'subtitles',
  'embed_thumbnail',
  'playlist',
  'section_start',
  'section_end',
  'cookies_from_browser',
];

function sameOutput(a, b) {
  return OUTPUT_KEYS.every((k) => (a[k] ?? null) === (b[k] ?? null));
}

// A card other than `exceptId` that is running or waiting with the same address and options.
function activeCardLike(options, exceptId = null) {
  if (!options || typeof options !== 'object') return null;
  for (const card of cards.values()) {
    if (card.id !== exceptId && !ENDED.has(card.statusKey) && card.options && sameOutput(card.options, options)) {
      return card;
    }
  }
  return null;
}

function showAlreadyDownloading(card) {
  toast(t('alreadyDownloading'));
  card.el.scrollIntoView({ block: 'nearest', behavior: reducedMotion.matches ? 'auto' : 'smooth' });
}
