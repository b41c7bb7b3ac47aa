// Progress painting: one pass per animation frame.

import { ENDED, SEP } from './tables.js';
import { fill, fmtBytes, fmtEta, fmtSpeed } from './text.js';
import { showBarValue } from './a11y.js';
import { cards, paintCard } from './cards.js';
import { storedLimit } from './prefs.js';

let paintQueued = false;

export function queuePaint() {
  if (paintQueued) return;
  paintQueued = true;
  requestAnimationFrame(flushPaint);
}

// moving: a running download's speed and time left; a stopped one shows only how far it got
export function figures(p, moving = true) {
  const a = [];
  if (typeof p.percent === 'number' && p.percent >= 0) a.push(`${p.percent.toFixed(1)}%`);
  if (typeof p.total === 'number' && p.total > 0) a.push(`${fmtBytes(p.downloaded)} / ${fmtBytes(p.total)}`);
  // a playlist's item first, out of those the engine downloads
  const item = Number.isInteger(p.item) && Number.isInteger(p.items) && p.item > 0 && p.item <= p.items
    ? fill('itemOf', { n: p.item, m: p.items })
    : '';
  const parts = [item, a.join('  ')];
  if (moving) {
    parts.push(fmtSpeed(p.speed));
    const eta = fmtEta(p.eta);
    if (eta) parts.push(`ETA ${eta}`);
  }
  return parts.filter((part) => part).join(SEP);
}

// A finished card: the size of its file and its format (the file's own extension, else the one asked for).
export function finishedFacts(card) {
  const ext = /\.([A-Za-z0-9]{1,5})$/.exec(card.file || '');
  const asked = card.options && typeof card.options.format === 'string' ? card.options.format : '';
  const format = (ext ? ext[1] : asked).toUpperCase();
  return [card.size > 0 ? fmtBytes(card.size) : '', format].filter((part) => part).join(SEP);
}

// The host starts waiting downloads in the order they were started or resumed, as many at once as
// the limit allows: a queued card that waits for a free place says where it is in the line.
let startSeq = 0;

export function nextSeq() {
  startSeq += 1;
  return startSeq;
}

export function showQueuePlaces() {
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
export function showFigures(card, text) {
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
      paintCard(card, 'downloading');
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
