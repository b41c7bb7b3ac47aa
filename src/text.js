// Words from the text table, filled in; outside text set apart; numbers, sizes and times as shown.

import { T } from './i18n.js';
import { lang, langDir } from './language.js';

// Text from outside (titles, names, errors, paths) may be right-to-left: each piece is laid out in
// its own direction, so that it neither reorders its neighbours nor is reordered by them.
export function isolated(text) {
  const node = document.createElement('bdi');
  node.textContent = text;
  return node;
}

// The rejection reason of a host call is one text; show it as it came.
export function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

export function t(key) {
  const own = Object.hasOwn(T, lang) ? T[lang][key] : undefined;
  if (own) return own;
  const en = T.en[key];
  if (en) return en;
  return key;
}

export function fmtBytes(b) {
  if (typeof b !== 'number' || !(b > 0)) return '—';
  const units = ['B', 'KB', 'MB', 'GB'];
  let v = b;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  const text = v < 10 && u > 0 ? v.toFixed(1) : String(Math.round(v));
  return `${text} ${units[u]}`;
}

export function fmtSpeed(s) {
  return typeof s === 'number' && s > 0 ? `${fmtBytes(s)}/s` : '';
}

export function fmtEta(s) {
  if (typeof s !== 'number' || !(s > 0)) return '';
  const m = Math.floor(s / 60);
  const sec = Math.floor(s % 60);
  return `${m}:${String(sec).padStart(2, '0')}`;
}

export function fmtDuration(s) {
  if (typeof s !== 'number' || !(s > 0)) return '';
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = Math.floor(s % 60);
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

// In a right-to-left page each value filled in keeps its own direction (a size, a path or a
// version stays left to right), set apart from the words around it by Unicode isolates.
export function fill(key, vars) {
  const isolate = langDir() === 'rtl' ? (v) => `\u2068${v}\u2069` : (v) => v;
  return t(key).replace(/\{(\w+)\}/g, (m, k) => (Object.hasOwn(vars, k) ? isolate(String(vars[k])) : m));
}
