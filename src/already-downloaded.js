// Already downloaded: the kept download of the video in the preview.

import { invoke } from './host.js';
import { el } from './elements.js';
import { fill, t } from './text.js';
import { keepFocus } from './a11y.js';
import { lang } from './language.js';
import { lastInfo } from './preview.js';
import { startDownload } from './downloads.js';

// Which video a VideoInfo is, as the engine names it: sent with a card's face, so that the host can
// tell later that this video was downloaded. `idKey` names the id as the face carries it.
export function videoOf(info, idKey = 'id') {
  const extractor = info && typeof info.extractor === 'string' ? info.extractor : '';
  const id = info && typeof info[idKey] === 'string' ? info[idKey] : '';
  return extractor && id ? { extractor, video_id: id } : {};
}

// The host's kept download of the video in the preview ({ id, date }), while its file is there.
export let downloadedHit = null;

export async function checkDownloaded(info) {
  downloadedHit = null;
  renderDownloaded();
  const video = videoOf(info);
  if (!video.extractor) return;
  let hit = null;
  try {
    hit = await invoke('find_downloaded', { extractor: video.extractor, id: video.video_id });
  } catch {
    return; // the preview stays as it is
  }
  // a later Fetch has the preview now
  if (lastInfo !== info || !hit || hit.exists !== true || typeof hit.id !== 'string') return;
  downloadedHit = hit;
  renderDownloaded();
}

export function renderDownloaded() {
  const hit = downloadedHit;
  keepFocus(() => el.downloaded.classList.toggle('hidden', !hit), () => [el.downloadBtn]);
  if (!hit) return;
  const when = typeof hit.date === 'number' ? new Date(hit.date * 1000) : null;
  let date = '';
  if (when && !Number.isNaN(when.getTime())) {
    try {
      date = new Intl.DateTimeFormat(lang, { dateStyle: 'long' }).format(when);
    } catch {
      date = when.toLocaleDateString();
    }
  }
  el.downloadedText.textContent = date ? fill('downloadedOn', { date }) : t('downloadedBefore');
}

export function downloadAgain() {
  downloadedHit = null;
  renderDownloaded();
  startDownload();
}
