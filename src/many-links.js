// Many links at once.

import { invoke } from './host.js';
import { el } from './elements.js';
import { errText, fill, t } from './text.js';
import { toast } from './toast.js';
import { busy, setBusy } from './a11y.js';
import { chooseFolder, folder } from './folder.js';
import { forgetLastStart, startDownload } from './downloads.js';
import { extractUrl, isUrl, loadUrl, toggleClear } from './intake.js';

// The links in a text, each once, in order: one a line or separated by spaces. Whatever is not a
// link is left out.
export function linksIn(text) {
  const links = new Set();
  for (const word of String(text ?? '').split(/\s+/)) if (isUrl(word)) links.add(word);
  return [...links];
}

// Several links in the field: "Add N downloads" offers to start each with the current options.
export function showManyOffer() {
  const n = linksIn(el.url.value).length;
  el.addMany.classList.toggle('hidden', n < 2);
  el.addMany.textContent = n < 2 ? '' : fill('addMany', { n });
}

// Pasted text with several links goes into the field as those links, a space apart (a one-line
// field would run the lines together); anything else is pasted as it always was.
export function pasteLinks(e) {
  const links = linksIn(e.clipboardData ? e.clipboardData.getData('text/plain') : '');
  if (links.length < 2) return;
  e.preventDefault();
  const field = el.url;
  const before = field.value.slice(0, field.selectionStart ?? field.value.length);
  const after = field.value.slice(field.selectionEnd ?? field.value.length);
  const text = links.join(' ');
  field.value = [before.trimEnd(), text, after.trimStart()].filter((part) => part).join(' ');
  const caret = field.value.indexOf(text) + text.length;
  field.setSelectionRange(caret, caret);
  toggleClear();
  showManyOffer();
}

// Each link gets its own card, started in turn through the host's queue and limit; each asks for
// its title in the background. One already running or waiting is shown as such, not started twice.
export async function addManyDownloads() {
  const links = linksIn(el.url.value);
  if (links.length < 2 || busy(el.addMany)) return;
  if (!folder) {
    await chooseFolder();
    if (!folder) return toast(t('needFolder'));
  }
  setBusy(el.addMany, true);
  // a link of the batch that the last press started is shown as downloading, not taken as a
  // second press of it
  forgetLastStart();
  try {
    for (const link of links) await startDownload(link);
  } finally {
    setBusy(el.addMany, false);
  }
  // the links are cards now; a field changed meanwhile is left as the user made it
  if (linksIn(el.url.value).join(' ') === links.join(' ')) {
    el.url.value = '';
    toggleClear();
    showManyOffer();
  }
}

export function wireDragDrop() {
  let depth = 0;
  // A picture or link of the page itself, dragged a little, is not a link brought in: dragstart
  // fires only for drags that begin in this document, and dragend ends them wherever they drop.
  let ownDrag = false;
  window.addEventListener('dragstart', () => {
    ownDrag = true;
  });
  window.addEventListener('dragend', () => {
    ownDrag = false;
  });
  window.addEventListener('dragenter', (e) => {
    if (ownDrag) return;
    e.preventDefault();
    depth += 1;
    el.dropOverlay.classList.remove('hidden');
  });
  window.addEventListener('dragover', (e) => {
    if (ownDrag) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', (e) => {
    if (ownDrag) return;
    e.preventDefault();
    depth -= 1;
    if (depth <= 0) {
      depth = 0;
      el.dropOverlay.classList.add('hidden');
    }
  });
  window.addEventListener('drop', (e) => {
    if (ownDrag) return; // the browser's own handling stands, as for text moved in a field
    e.preventDefault();
    depth = 0;
    el.dropOverlay.classList.add('hidden');
    const links = e.dataTransfer
      ? linksIn(e.dataTransfer.getData('text/uri-list') || e.dataTransfer.getData('text/plain'))
      : [];
    if (links.length > 1) {
      el.url.value = links.join(' ');
      toggleClear();
      showManyOffer();
      return;
    }
    const url = extractUrl(e.dataTransfer);
    if (isUrl(url)) loadUrl(url);
    else toast(t('needUrl'));
  });
}

export function wirePicker() {
  let picking = false;
  let captureLost = false;
  // The release normally comes back to the button, which holds the pointer. When the capture is
  // taken away (some web views drop it while the press goes on) the release lands elsewhere and
  // still ends the pick, asking for the address under the pointer as usual; a cancelled gesture,
  // or a move with no button held after the capture went, ends it without asking. So the picking
  // cursor never stays behind.
  const abandon = () => {
    if (!picking) return;
    picking = false;
    document.body.classList.remove('picking');
  };
  const release = async (e) => {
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
      // the session may have become a Wayland one after start (a host started before it)
      if (errText(err).includes('Wayland')) sayWayland();
      toast(errText(err), { error: true });
    }
  };
  // On Wayland the host can only see XWayland windows: the button says so from the start. The
  // question is not awaited, so the start-up order stays as it is.
  const sayWayland = () => {
    el.pickBtn.dataset.i18nTitle = 'pickWayland';
    el.pickBtn.title = t('pickWayland');
  };
  invoke('session_type')
    .then((type) => {
      if (type === 'wayland') sayWayland();
    })
    .catch(() => {});
  el.pickBtn.addEventListener('lostpointercapture', () => {
    captureLost = true;
  });
  el.pickBtn.addEventListener('pointercancel', abandon);
  el.pickBtn.addEventListener('pointerup', release);
  window.addEventListener('pointerup', release);
  window.addEventListener('pointermove', (e) => {
    if (picking && captureLost && e.buttons === 0) abandon();
  }, true);
  el.pickBtn.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    picking = true;
    captureLost = false;
    try {
      el.pickBtn.setPointerCapture(e.pointerId);
    } catch {
      /* ignored */
    }
    document.body.classList.add('picking');
    toast(t('pickHint'));
  });
}
