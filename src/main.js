// The page's entry: wires the controls, subscribes to the host's events and brings the kept
// downloads back, in this order. The page reaches the host only through window.__TOLVANE__,
// which the shell installs before the page's modules run (docs/shell-interface.md).

import { TV } from './host.js';
import { el } from './elements.js';
import { hideToast } from './toast.js';
import { busy, keepFocus } from './a11y.js';
import { applyI18n, fillLangSelect } from './language.js';
import { initTheme, tellLook, toggleTheme } from './theme.js';
import { chooseFolder, settleFolder, wireFolderField } from './folder.js';
import { switchMode } from './choices.js';
import { fetchInfo } from './preview.js';
import { wirePlaylist } from './playlist.js';
import { downloadAgain, downloadedHit } from './already-downloaded.js';
import { startDownload } from './downloads.js';
import { openDownloaded, updateEmpty } from './cards.js';
import { restoreDownloads } from './kept-list.js';
import { wireEvents } from './events.js';
import { wirePrefs } from './prefs.js';
import { openHandedLink, toggleClear } from './intake.js';
import { addManyDownloads, linksIn, pasteLinks, showManyOffer, wireDragDrop, wirePicker } from './many-links.js';
import {
  aboutUpdate,
  cancelInstall,
  eng,
  engineControls,
  panelInstall,
  renderPanel,
  setAutoUpdates,
  startEngines,
} from './engines.js';
import { closeInfo, dialogKeys, MAKER_URL, openInfo } from './about.js';
import { zoomKeys } from './zoom.js';

function suppressContextMenu() {
  document.addEventListener('contextmenu', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (target && target.closest('input')) return;
    e.preventDefault();
  });
}

function wireControls() {
  el.url.addEventListener('input', toggleClear);
  el.url.addEventListener('input', showManyOffer);
  el.url.addEventListener('paste', pasteLinks);
  el.url.addEventListener('keydown', (e) => {
    // an Enter that only commits an input-method composition (Korean, Japanese…) is not a fetch
    // a held key repeats: one query per press
    if (e.key === 'Enter' && !e.isComposing && !e.repeat) fetchInfo();
  });
  el.clearBtn.addEventListener('click', () => {
    el.url.value = '';
    toggleClear();
    showManyOffer();
    el.url.focus();
  });
  el.fetchBtn.addEventListener('click', () => {
    if (!busy(el.fetchBtn)) fetchInfo();
  });
  wirePicker();
  // with several links in the field, Download adds them all, as "Add N downloads" does
  el.downloadBtn.addEventListener(
    'click',
    () => (linksIn(el.url.value).length > 1 ? addManyDownloads() : startDownload()),
  );
  el.addMany.addEventListener('click', addManyDownloads);
  el.downloadedOpen.addEventListener('click', () => {
    if (downloadedHit) openDownloaded(downloadedHit.id);
  });
  el.downloadedAgain.addEventListener('click', downloadAgain);
  el.browseBtn.addEventListener('click', chooseFolder);
  el.themeBtn.addEventListener('click', toggleTheme);
  el.infoBtn.addEventListener('click', openInfo);
  el.toastClose.addEventListener('click', hideToast);
  el.infoClose.addEventListener('click', closeInfo);
  document.addEventListener('keydown', dialogKeys);
  document.addEventListener('keydown', zoomKeys);
  // a click's target is where press and release meet: a press in the card released on the
  // backdrop (selecting text, say) is a click on the backdrop, and must not close the dialog
  let pressOnBackdrop = false;
  let releaseOnBackdrop = false;
  el.infoModal.addEventListener('pointerdown', (e) => {
    pressOnBackdrop = e.target === el.infoModal;
  });
  el.infoModal.addEventListener('pointerup', (e) => {
    releaseOnBackdrop = e.target === el.infoModal;
  });
  el.infoModal.addEventListener('click', (e) => {
    if (e.target === el.infoModal && pressOnBackdrop && releaseOnBackdrop) closeInfo();
    pressOnBackdrop = false;
    releaseOnBackdrop = false;
  });
  el.blogLink.addEventListener('click', (e) => {
    e.preventDefault();
    TV.opener.openUrl(MAKER_URL).catch(() => {});
  });
  el.updateBtn.addEventListener('click', aboutUpdate);
  el.optEngineUpdates.addEventListener('change', () => setAutoUpdates(el.optEngineUpdates.checked));
  el.aboutProgress.querySelector('.eng-cancel').addEventListener('click', cancelInstall);
  el.epInstall.addEventListener('click', panelInstall);
  el.epCancel.addEventListener('click', cancelInstall);
  el.epClose.addEventListener('click', () => {
    eng.closed = true;
    keepFocus(renderPanel, engineControls);
  });
  for (const b of el.modeSeg.querySelectorAll('.seg-item')) b.addEventListener('click', () => switchMode(b));
}

// The page is shown while it starts: until its controls are wired, the events subscribed and the
// kept cards back, the main region says it is busy (assistive technology waits for it, and so can
// anything driving the window).
async function init() {
  try {
    fillLangSelect();
    await initTheme();
    applyI18n();
    tellLook();
    updateEmpty();
    suppressContextMenu();
    await settleFolder();
    wireControls();
    wireFolderField();
    wireDragDrop();
    wirePrefs();
    wirePlaylist();
    await wireEvents();
    await restoreDownloads();
    openHandedLink();
  } finally {
    document.querySelector('main').removeAttribute('aria-busy');
  }
  startEngines();
}

init();
