// Zoom.

import { invoke } from './host.js';

// Ctrl+plus (Ctrl+= and the keypad's plus too), Ctrl+minus and Ctrl+0: the host zooms the window
// and keeps the factor for the next start. The web views' own zoom keys are off.
function zoomStep(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === '+' || e.key === '=' || e.code === 'NumpadAdd') return 'in';
  if (e.key === '-' || e.code === 'NumpadSubtract') return 'out';
  if (e.key === '0' || e.code === 'Numpad0') return 'reset';
  return null;
}

export function zoomKeys(e) {
  const step = zoomStep(e);
  if (!step) return;
  e.preventDefault();
  invoke('zoom', { step }).catch(() => {});
}
