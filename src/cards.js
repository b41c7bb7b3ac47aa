// The download cards: building them, painting their state, removing them.

import { invoke, TV } from './host.js';
import { COOKIE_LABELS, ENDED, FINISHED } from './tables.js';
import { el } from './elements.js';
import { errText, t } from './text.js';
import { toast } from './toast.js';
import { announceCard, cardActionsBuilt, focusAfterRemoval, reducedMotion, showBarValue } from './a11y.js';
import { folder } from './folder.js';
import { videoOf } from './already-downloaded.js';
import { restartCard } from './downloads.js';
import { dropFinishedRecords, restoreQueue } from './kept-list.js';
import { figures, finishedFacts, showFigures, showQueuePlaces } from './progress.js';
import { noteDownloadEnded } from './engines.js';

export const cards = new Map();
export function addCard(id, info, { quiet = false } = {}) {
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
export function askCardInfo(id, url) {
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
  const face = {
    id,
    title: typeof info.title === 'string' ? info.title : '',
    thumbnail: typeof info.thumbnail === 'string' ? info.thumbnail : '',
    ...videoOf(info),
  };
  invoke('describe_download', face).catch(() => {});
}

// A long title is cut at the card's edge: the whole of it is the tooltip (and the heading's text).
function setCardTitle(card, text) {
  card.titleEl.textContent = text;
  card.titleEl.title = text;
}

// Puts a card in a state and paints what goes with it. Without `detail` only the status word
// changes (a new phase of the same run). With it, the card's mark and the line under its title are
// painted too: a finished card shows its file's facts, a failed one its reason (`error`), any other
// `progress` when given (null: nothing), else keeps its line; a stopped or waiting card's figures
// have no speed or time left. The buttons are rebuilt only when the card ends or starts again.
export function paintCard(card, state, detail = null) {
  const was = card.statusKey;
  card.statusKey = state;
  if (detail) {
    card.el.classList.toggle('done', state === 'completed');
    card.el.classList.toggle('error', state === 'failed');
    const p = detail.progress;
    if (state === 'completed') {
      card.fillEl.style.width = '100%';
      showFigures(card, finishedFacts(card));
    } else if (p && typeof p.percent === 'number' && p.percent >= 0) {
      card.fillEl.style.width = `${p.percent}%`;
    }
    if (state === 'failed') {
      showFailure(card, detail.error);
    } else if (state !== 'completed' && 'progress' in detail) {
      card.statEl.title = '';
      showFigures(card, p ? figures(p, !ENDED.has(state) && state !== 'queued') : '');
    }
  }
  renderCardStatus(card);
  if (detail && (ENDED.has(state) || ENDED.has(was))) setActions(card);
}

export function renderCardStatus(card) {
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

export function setActions(card) {
  const box = card.actionsEl;
  const hadFocus = box.contains(document.activeElement);
  box.replaceChildren();
  const removeBtn = () => miniButton('remove', () => forgetCard(card.id));
  if (card.statusKey === 'completed') {
    box.append(
      miniButton('openFile', () => openDownloaded(card.id), 'ok'),
      miniButton('openFolder', () => openCardFolder(card)),
      removeBtn(),
    );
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
export async function openDownloaded(id) {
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

export function removeCard(id) {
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

export function clearFinished() {
  const hadFocus = document.activeElement === el.clearFinished;
  // nor are the finished ones not built yet brought back afterwards
  dropFinishedRecords();
  for (const card of [...cards.values()]) if (FINISHED.has(card.statusKey)) removeCard(card.id);
  updateEmpty();
  updateListHead();
  invoke('forget_download', { ended: true }).catch(() => {});
  // the button hides with the last ended card: focus goes to what is left
  if (hadFocus) (el.downloads.querySelector('.dl-card button') || el.downloadBtn).focus();
}

// The list's heading counts the cards; Clear finished is offered while there is a finished one.
export function updateListHead() {
  let ended = false;
  for (const card of cards.values()) if (FINISHED.has(card.statusKey)) ended = true;
  // cards not built yet count as they will be shown
  if (!ended) ended = restoreQueue.some((r) => FINISHED.has(r.state));
  el.clearFinished.classList.toggle('hidden', !ended);
}

export function failCard(id, msg) {
  const card = cards.get(id);
  if (!card) return;
  paintCard(card, 'failed', { error: msg });
  updateListHead();
  showQueuePlaces();
  noteDownloadEnded();
}

function showFailure(card, msg) {
  let text = msg ? String(msg) : '';
  // The engine's words for unreadable cookies name no browser the user picked: say which.
  const browser = card.options && card.options.cookies_from_browser;
  if (browser && /cookie/i.test(text)) {
    text = t('cookiesFailed').replace('{browser}', COOKIE_LABELS[browser] || browser);
  }
  // the whole reason stays on the card, over as many lines as it takes, selectable and copyable;
  // the engine's own words stay behind a reason the page put in its own
  card.statEl.textContent = text;
  card.statEl.title = msg && String(msg) !== text ? String(msg) : '';
  card.statEl.dir = 'auto';
}

// The direction of a text by its first letter, as dir="auto" decides it; null when it has none.
const RTL_LETTER =
  /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}]/u;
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

export function updateEmpty() {
  const count = cards.size + restoreQueue.length;
  el.emptyState.classList.toggle('hidden', count > 0);
  el.listHead.classList.toggle('hidden', count === 0);
  el.listCount.textContent = String(count);
}
