// The host's events: a job's progress, phases and end; the engine installer's.

import { TV } from './host.js';
import { CANCEL_MARK, PAUSE_MARK, STATUS_KEYS } from './tables.js';
import { t } from './text.js';
import { toast } from './toast.js';
import { firstSentence } from './a11y.js';
import { cards, failCard, paintCard, updateListHead } from './cards.js';
import { heldEvents } from './kept-list.js';
import { queuePaint, showQueuePlaces } from './progress.js';
import { notifyEnd } from './prefs.js';
import { openHandedLink } from './intake.js';
import { noteDownloadEnded, onEnginesDone, onEnginesProgress } from './engines.js';

// A job's event waits while the list of downloads is being read (see restoreDownloads).
function jobEvent(handler) {
  return (e) => {
    if (heldEvents) heldEvents.push([handler, e]);
    else handler(e);
  };
}

export async function wireEvents() {
  await TV.event.listen(
    'dl:progress',
    jobEvent((e) => {
      const p = e && e.payload;
      const card = p && cards.get(p.id);
      if (!card) return;
      card.last = p;
      card.dirty = true;
      queuePaint();
    }),
  );
  await TV.event.listen(
    'dl:status',
    jobEvent((e) => {
      const p = e && e.payload;
      const card = p && cards.get(p.id);
      if (!card) return;
      const key = Object.hasOwn(STATUS_KEYS, p.message) ? STATUS_KEYS[p.message] : null;
      if (!key) return;
      paintCard(card, key);
      showQueuePlaces();
    }),
  );
  await TV.event.listen(
    'dl:done',
    jobEvent((e) => {
      const p = e && e.payload;
      const card = p && cards.get(p.id);
      if (!card) return;
      card.dirty = false;
      if (p.success === true) {
        card.file = typeof p.file === 'string' ? p.file : '';
        card.size = typeof p.size === 'number' && p.size > 0 ? p.size : null;
        paintCard(card, 'completed', {});
        toast(`✓ ${t('completed')}`, { silent: true });
        notifyEnd(card, t('completed'));
      } else if (p.error === CANCEL_MARK || p.error === PAUSE_MARK) {
        // where it stopped, without a speed or time left: as the card will look after a restart
        paintCard(card, p.error === PAUSE_MARK ? 'paused' : 'cancelled', { progress: card.shown });
      } else {
        failCard(card.id, p.error || t('failed'));
        notifyEnd(card, `${t('failed')}: ${firstSentence(card.statEl.textContent)}`);
      }
      updateListHead();
      showQueuePlaces();
      noteDownloadEnded();
    }),
  );
  await TV.event.listen('engines:progress', (e) => onEnginesProgress(e && e.payload));
  await TV.event.listen('engines:done', (e) => onEnginesDone(e && e.payload));
  await TV.event.listen('link:open', openHandedLink);
}
