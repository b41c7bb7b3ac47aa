// The toast: one short message at a time.

import { el } from './elements.js';
import { announce, firstSentence, keepFocus } from './a11y.js';

let toastTimer = 0;
// silent: shown but not read out, when the announcements already tell the same.
// error: stays, with its whole text, until dismissed or replaced; a screen reader hears its first
// sentence (an engine's message can run to several, with addresses).
export function toast(msg, { silent = false, error = false } = {}) {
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

export function hideToast() {
  clearTimeout(toastTimer);
  toastTimer = 0;
  keepFocus(() => {
    el.toast.classList.add('hidden');
    el.toastClose.classList.add('hidden');
  }, () => [el.url]);
}

// an error toast about a fetch is over once a fetch succeeds
export function dropErrorToast() {
  if (el.toast.classList.contains('sticky') && !el.toast.classList.contains('hidden')) hideToast();
}
