// Download preferences: cookies, the simultaneous limit, notifications.

import { invoke, TV } from './host.js';
import { COOKIE_BROWSERS, COOKIE_LABELS, MAX_LIMIT } from './tables.js';
import { load, save } from './storage.js';
import { el } from './elements.js';
import { t } from './text.js';
import { lang } from './language.js';
import { clearFinished } from './cards.js';
import { showQueuePlaces } from './progress.js';

const PREF_COOKIES = 'tolvane_cookies'; // the engine's browser name, or empty for none
const PREF_LIMIT = 'tolvane_limit'; // 1 to 8, or empty for no limit
const PREF_NOTIFY = 'tolvane_notify'; // "off" when the user turned notifications off

const PREF_SUB_LANGS = 'tolvane_sub_langs'; // "page", "en" or "all"; empty for this language and English
const PREF_RATE = 'tolvane_rate'; // one of RATE_LIMITS, or empty for no limit
const PREF_COMPATIBLE = 'tolvane_compatible'; // "on" when video should play everywhere
const PREF_METADATA = 'tolvane_metadata'; // "on" when metadata and chapters go into the file
const SUB_LANG_CHOICES = ['both', 'page', 'en', 'all'];
// The engine's rates, in bytes a second.
export const RATE_LIMITS = ['500K', '1M', '2M', '5M', '10M'];

// The engine's language selector for the chosen subtitle languages. Its patterns are regular
// expressions over the site's codes ("pt" also takes "pt-BR"); live chat, a subtitle track on some
// sites, is never wanted.
export function subtitleLanguages() {
  const own = `${lang}.*`;
  switch (el.optSubLangs.value) {
    case 'all':
      return 'all';
    case 'en':
      return 'en.*,-live_chat';
    case 'page':
      return `${own},-live_chat`;
    default:
      return lang === 'en' ? 'en.*,-live_chat' : `${own},en.*,-live_chat`;
  }
}

function rateLabel(rate) {
  return rate.endsWith('K') ? `${rate.slice(0, -1)} KB/s` : `${rate.slice(0, -1)} MB/s`;
}

export function storedLimit() {
  const n = Number(load(PREF_LIMIT));
  return Number.isInteger(n) && n >= 1 && n <= MAX_LIMIT ? n : 0;
}

export function buildPrefSelects() {
  const cookies = load(PREF_COOKIES);
  el.optCookies.replaceChildren(
    new Option(t('cookiesNone'), ''),
    ...COOKIE_BROWSERS.map((b) => new Option(COOKIE_LABELS[b], b)),
  );
  el.optCookies.value = COOKIE_BROWSERS.includes(cookies) ? cookies : '';
  const limits = [new Option(t('unlimited'), '0')];
  for (let n = 1; n <= MAX_LIMIT; n++) limits.push(new Option(String(n), String(n)));
  el.optLimit.replaceChildren(...limits);
  el.optLimit.value = String(storedLimit());
  const languages = { both: 'subLangsBoth', page: 'subLangsPage', en: 'subLangsEn', all: 'subLangsAll' };
  el.optSubLangs.replaceChildren(...SUB_LANG_CHOICES.map((c) => new Option(t(languages[c]), c)));
  el.optSubLangs.value = SUB_LANG_CHOICES.includes(load(PREF_SUB_LANGS)) ? load(PREF_SUB_LANGS) : 'both';
  el.optSubLangs.lastElementChild.title = t('subLangsAllHint');
  subLangsHint();
  el.optRate.replaceChildren(new Option(t('unlimited'), ''), ...RATE_LIMITS.map((r) => new Option(rateLabel(r), r)));
  el.optRate.value = RATE_LIMITS.includes(load(PREF_RATE)) ? load(PREF_RATE) : '';
}

// "All" warns, where the choice shows, that a site may refuse that many tracks.
function subLangsHint() {
  if (el.optSubLangs.value === 'all') el.optSubLangs.title = t('subLangsAllHint');
  else el.optSubLangs.removeAttribute('title');
}

// The queue belongs to the host: it hears the limit at every start of the page and every change.
function sendLimit() {
  invoke('set_download_limit', { limit: storedLimit() }).catch(() => {});
}

export function wirePrefs() {
  el.optNotify.checked = load(PREF_NOTIFY) !== 'off';
  el.optCookies.addEventListener('change', () => save(PREF_COOKIES, el.optCookies.value));
  el.optCompatible.checked = load(PREF_COMPATIBLE) === 'on';
  el.optMetadata.checked = load(PREF_METADATA) === 'on';
  el.optCompatible.addEventListener('change', () => save(PREF_COMPATIBLE, el.optCompatible.checked ? 'on' : ''));
  el.optMetadata.addEventListener('change', () => save(PREF_METADATA, el.optMetadata.checked ? 'on' : ''));
  el.optSubLangs.addEventListener('change', () => {
    save(PREF_SUB_LANGS, el.optSubLangs.value === 'both' ? '' : el.optSubLangs.value);
    subLangsHint();
  });
  el.optRate.addEventListener('change', () => save(PREF_RATE, el.optRate.value));
  el.optLimit.addEventListener('change', () => {
    const n = Number(el.optLimit.value);
    save(PREF_LIMIT, n > 0 ? String(n) : '');
    sendLimit();
    showQueuePlaces();
  });
  el.optNotify.addEventListener('change', () => save(PREF_NOTIFY, el.optNotify.checked ? '' : 'off'));
  el.clearFinished.addEventListener('click', clearFinished);
  sendLimit();
}

// A desktop notice of a download's end; the host shows it only while the window is not focused.
export function notifyEnd(card, outcome) {
  if (!el.optNotify.checked || !TV.notification) return;
  TV.notification.notify(card.titleEl.textContent, outcome).catch(() => {});
}
