// Fetching a link's information and showing it.

import { invoke } from './host.js';
import { SEP } from './tables.js';
import { el } from './elements.js';
import { errText, fill, fmtDuration, isolated, t } from './text.js';
import { dropErrorToast, toast } from './toast.js';
import { announce, setBusy } from './a11y.js';
import { buildQuality } from './choices.js';
import { listPlaylist, showListing, startListing } from './playlist.js';
import { checkDownloaded } from './already-downloaded.js';

export let lastInfo = null;
export let lastFetchedUrl = '';

function setImage(img, src) {
  if (src) img.src = src;
  else img.removeAttribute('src');
}

export async function fetchInfo() {
  const url = el.url.value.trim();
  if (!url) {
    toast(t('needUrl'));
    return;
  }
  setBusy(el.fetchBtn, true);
  el.fetchBtn.textContent = t('fetching');
  let listing = startListing(url);
  try {
    const info = await invoke('get_video_info', { url });
    lastInfo = info;
    lastFetchedUrl = url;
    setImage(el.previewThumb, info.thumbnail || '');
    el.previewTitle.textContent = info.title ?? '';
    const parts = [info.uploader, fmtDuration(info.duration), info.extractor].filter((part) => part);
    el.previewMeta.replaceChildren(...parts.flatMap((part, i) => [i > 0 ? SEP : '', isolated(String(part))]));
    el.preview.classList.remove('hidden');
    buildQuality(info.heights);
    dropErrorToast();
    announce(fill('fetched', { title: info.title || url }));
    checkDownloaded(info);
    if (!listing && info.playlist === true) listing = listPlaylist(url);
    await showListing(url, listing);
  } catch (e) {
    toast(errText(e), { error: true });
  } finally {
    setBusy(el.fetchBtn, false);
    el.fetchBtn.textContent = t('fetch');
  }
}
