// The language shown, its direction, and the page's words in it.

import { LANGS, T } from './i18n.js';
import { load, save } from './storage.js';
import { el } from './elements.js';
import { t } from './text.js';
import { tellLook } from './theme.js';
import { buildFormat, buildQuality } from './choices.js';
import { lastInfo } from './preview.js';
import { renderDownloaded } from './already-downloaded.js';
import { cards, renderCardStatus } from './cards.js';
import { showQueuePlaces } from './progress.js';
import { buildPrefSelects } from './prefs.js';
import { showManyOffer } from './many-links.js';
import { renderEngines } from './engines.js';

export let lang = load('tolvane_lang') || detectLang();

function detectLang() {
  const tag = String(navigator.language || 'en').toLowerCase();
  if (tag.startsWith('zh')) return 'zh';
  const base = tag.split('-')[0];
  return Object.hasOwn(T, base) ? base : 'en';
}

export function fillLangSelect() {
  for (const { code, name } of LANGS) {
    const opt = document.createElement('option');
    opt.value = code;
    opt.textContent = name;
    el.lang.append(opt);
  }
  el.lang.value = Object.hasOwn(T, lang) ? lang : 'en';
  el.lang.addEventListener('change', () => {
    lang = el.lang.value;
    save('tolvane_lang', lang);
    applyI18n();
    tellLook();
  });
}

// The direction of the language shown (a stored code the table lacks shows English).
export function langDir() {
  const shown = Object.hasOwn(T, lang) ? lang : 'en';
  const entry = LANGS.find((l) => l.code === shown);
  return (entry && entry.dir) || 'ltr';
}

export function applyI18n() {
  document.documentElement.lang = lang;
  document.documentElement.dir = langDir();
  for (const node of document.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  for (const node of document.querySelectorAll('[data-i18n-ph]')) node.placeholder = t(node.dataset.i18nPh);
  for (const node of document.querySelectorAll('[data-i18n-title]')) node.title = t(node.dataset.i18nTitle);
  for (const node of document.querySelectorAll('[data-i18n-label]')) {
    node.setAttribute('aria-label', t(node.dataset.i18nLabel));
  }
  buildQuality(lastInfo ? lastInfo.heights : undefined);
  buildFormat();
  buildPrefSelects();
  for (const card of cards.values()) renderCardStatus(card);
  renderDownloaded();
  showQueuePlaces();
  renderEngines();
  showManyOffer();
}
