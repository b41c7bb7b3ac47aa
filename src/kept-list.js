// The host's list of downloads: the cards come back after a reload or a restart.

import { invoke } from './host.js';
import { FINISHED, STATUS_KEYS } from './tables.js';
import { el } from './elements.js';
import { fill } from './text.js';
import { toast } from './toast.js';
import { addCard, askCardInfo, cards, paintCard, updateEmpty, updateListHead } from './cards.js';
import { nextSeq, showQueuePlaces } from './progress.js';
import { noteDownloadEnded } from './engines.js';

// Each record as the host keeps it, into a card in the state it was left in.
function restoreCard(record, { below = false } = {}) {
  if (!record || typeof record.id !== 'string' || cards.has(record.id)) return;
  const card = addCard(record.id, {
    title: record.title || (record.options && record.options.url) || record.id,
    thumbnail: record.thumbnail || '',
  }, { quiet: true });
  // an older card than those already back goes under them
  if (below) el.downloads.append(card.el);
  card.options = record.options && typeof record.options === 'object' ? record.options : null;
  const state = RESTORED_STATES.has(record.state) ? record.state : 'interrupted';
  card.file = typeof record.file === 'string' ? record.file : '';
  card.size = typeof record.size === 'number' && record.size > 0 ? record.size : null;
  card.seq = nextSeq(); // the host keeps them oldest first, in the order it starts them
  const p = record.progress && typeof record.progress === 'object' ? record.progress : null;
  const shownState = state === 'running' ? (STATUS_KEYS[record.phase] || (p ? 'downloading' : 'queued')) : state;
  // a download that stands (cancelled, interrupted) shows where it stopped, as it did before
  paintCard(card, shownState, state === 'failed' ? { error: record.error, progress: p } : p ? { progress: p } : {});
  // and one still going keeps it to show should it be stopped before the engine reports again
  if (p && state !== 'completed' && state !== 'failed') card.shown = p;
  // a card brought back is not news: nothing is announced for it until it changes
  card.spoken = card.statusKey;
  // A download not finished whose title never reached the host (the page was reloaded, or the host
  // stopped, while the link's information was being read): ask again, as the start did.
  const url = card.options && typeof card.options.url === 'string' ? card.options.url : null;
  if (
    (state === 'running' || state === 'queued' || state === 'interrupted' || state === 'paused') && url &&
    (!record.title || record.title === url)
  ) askCardInfo(record.id, url);
}
const RESTORED_STATES = new Set(['queued', 'running', 'completed', 'failed', 'cancelled', 'interrupted', 'paused']);

// Events that arrive while the list is read wait for it, so that an end is never lost to a card
// not yet rebuilt.
export let heldEvents = null;

// The newest cards come back before the page first paints; the older ones (a list can hold
// thousands) are built only as the end of the list nears the view, newest first, each going under
// the last, so that a long history costs the start nothing and a short one is built whole at once.
const RESTORE_FIRST = 30;
const RESTORE_SLICE_MS = 8;
// How far below the view the end of the list may be before more cards are built.
const RESTORE_AHEAD_PX = 1200;
// The records still to be built, oldest first.
export let restoreQueue = [];
let moreObserver = null;

export function dropFinishedRecords() {
  restoreQueue = restoreQueue.filter((r) => !FINISHED.has(r.state));
}

// Builds older cards for a slice of time, and again on the next frame while the end of the list
// is still near the view.
function restoreMore() {
  const until = performance.now() + RESTORE_SLICE_MS;
  do restoreCard(restoreQueue.pop(), { below: true }); while (restoreQueue.length > 0 && performance.now() < until);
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

export async function restoreDownloads() {
  heldEvents = [];
  try {
    const answer = await invoke('list_downloads');
    const records = answer && Array.isArray(answer.downloads)
      ? answer.downloads.filter((r) => r && typeof r.id === 'string')
      : [];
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
    if (notice && notice.kind === 'damaged') {
      toast(fill('listDamaged', { file: String(notice.file || '') }), { error: true });
    }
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
