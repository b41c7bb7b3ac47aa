// Link intake: dropped, pasted and handed links.

import { invoke } from './host.js';
import { el } from './elements.js';
import { fetchInfo } from './preview.js';
import { showManyOffer } from './many-links.js';

export function isUrl(text) {
  return /^https?:\/\/\S+\.\S+/i.test(String(text ?? '').trim());
}

export function toggleClear() {
  el.clearBtn.classList.toggle('hidden', el.url.value === '');
}

export function loadUrl(url) {
  el.url.value = url;
  toggleClear();
  showManyOffer();
  fetchInfo();
}

// A link handed to the application from outside (its command line, or a later launch): taken
// from the host once, then into the field and fetched as a dropped one is.
export async function openHandedLink() {
  const url = await invoke('take_opened_link').catch(() => null);
  if (typeof url === 'string' && url) loadUrl(url);
}

export function extractUrl(data) {
  let raw = '';
  if (data) raw = data.getData('text/uri-list') || data.getData('text/plain') || '';
  for (const line of raw.split('\n')) {
    const candidate = line.replace(/\r$/, '').trim();
    if (isUrl(candidate)) return candidate;
  }
  return raw.trim();
}
