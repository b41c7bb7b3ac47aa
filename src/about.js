// The About dialog.

import { el } from './elements.js';
import { usable } from './a11y.js';
import { refreshStatus, renderAbout } from './engines.js';

export const MAKER_URL = 'https://tolvane.app';

// The dialog is modal by hand rather than a <dialog> in the top layer: the toast and the drop
// overlay lie above it (and the live regions stay audible) only outside the top layer.
export function openInfo() {
  el.infoModal.classList.remove('hidden');
  setPageInert(true);
  el.infoClose.focus();
  renderAbout();
  refreshStatus();
}

export function closeInfo() {
  el.infoModal.classList.add('hidden');
  setPageInert(false);
  el.infoBtn.focus();
}

function setPageInert(on) {
  for (const part of document.querySelectorAll('body > header, body > main')) part.inert = on;
}

// Escape closes; Tab and Shift+Tab go round the dialog's controls.
export function dialogKeys(e) {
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
