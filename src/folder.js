// The save folder.

import { TV } from './host.js';
import { load, save } from './storage.js';
import { el } from './elements.js';

export let folder = load('tolvane_folder');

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

export async function settleFolder() {
  if (!folder) {
    try {
      folder = (await TV.path.downloadDir()) || '';
    } catch {
      folder = '';
    }
  }
  showFolder();
}

export async function chooseFolder() {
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

export function wireFolderField() {
  // the browser scrolls the field back after the blur listeners have run
  el.folder.addEventListener('blur', () => requestAnimationFrame(showFolderEnd));
  new ResizeObserver(showFolderEnd).observe(el.folder);
}
