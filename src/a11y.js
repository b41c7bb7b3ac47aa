// Assistive technology: announcements, focus, names.

import { $, el } from './elements.js';
import { fill, t } from './text.js';
import { cards } from './cards.js';

export const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
const ANNOUNCED_KEPT = 5;

// Each line is a new node, so that the same words said twice (two downloads of one video) are
// still heard; the log keeps only the last few.
export function announce(text) {
  const log = $('announcer');
  const line = document.createElement('div');
  line.textContent = text;
  log.append(line);
  while (log.childElementCount > ANNOUNCED_KEPT) log.firstElementChild.remove();
}

// An engine's message can run to several sentences and addresses: an announcement carries its
// first sentence only (the card or list that shows it keeps all of it).
const SPOKEN_MAX = 160;
export function firstSentence(text) {
  const s = String(text ?? '').trim();
  const m = /^[\s\S]*?[.!?。！？](?=\s|$)/.exec(s);
  const first = (m ? m[0] : s.split('\n')[0]).trim();
  const chars = Array.from(first);
  return chars.length > SPOKEN_MAX ? `${chars.slice(0, SPOKEN_MAX - 1).join('')}…` : first;
}

// A card is told once per phase and once at its end, never per progress report. It runs after the
// change that set the phase has finished, so that a failure's reason is already on the card.
export function announceCard(card) {
  if (card.spoken === card.statusKey || cards.get(card.id) !== card) return;
  card.spoken = card.statusKey;
  const status = t(card.statusKey).replace(/…$/, '');
  const title = card.titleEl.textContent;
  const reason = card.statusKey === 'failed' ? firstSentence(card.statEl.textContent) : '';
  announce(reason ? fill('cardFailed', { status, title, reason }) : fill('cardPhase', { status, title }));
}

// A button at work stays focusable: it is marked aria-disabled and its handler checks busy().
export function setBusy(button, on) {
  if (on) button.setAttribute('aria-disabled', 'true');
  else button.removeAttribute('aria-disabled');
}

export function busy(button) {
  return button.getAttribute('aria-disabled') === 'true';
}

export function usable(node) {
  return !!node && node.isConnected && !node.disabled && !node.closest('[inert], .hidden') &&
    node.getClientRects().length > 0;
}

// A change that hides, removes or disables the focused control would drop the focus on the body;
// it goes to the first of next() that can hold it instead.
export function keepFocus(change, next) {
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
export function showBarValue(card) {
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

export function cardActionsBuilt(card, hadFocus) {
  describeCard(card);
  if (hadFocus && card.actionsEl.firstElementChild) card.actionsEl.firstElementChild.focus();
}

// After Remove: the next card down, else the one above, else the Download button.
export function focusAfterRemoval(root) {
  for (const card of [root.nextElementSibling, root.previousElementSibling]) {
    const button = card && card.querySelector('.dl-actions button');
    if (button) return button;
  }
  return el.downloadBtn;
}
