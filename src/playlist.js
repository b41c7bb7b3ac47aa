// A playlist's items.

import { invoke } from './host.js';
import { $, el } from './elements.js';
import { errText, fill, fmtDuration } from './text.js';
import { toast } from './toast.js';
import { setBusy } from './a11y.js';

// The entries of the link fetched last, when it is a playlist: each with a check box, all ticked at
// first. Downloading sends the ticked places only when some are not.
const pl = {
  box: $('pl-box'),
  title: $('pl-title'),
  count: $('pl-count'),
  all: $('pl-all'),
  none: $('pl-none'),
  items: $('pl-items'),
};
let listed = null; // { url, total } of the list shown

// A link that names a list ("…&list=…") is taken for a playlist before its information comes.
function namesList(url) {
  try {
    return new URL(url).searchParams.has('list');
  } catch {
    return false;
  }
}

// The playlist's entries, or null when the host cannot list them; its error is shown only when the
// user asked for the playlist.
export function listPlaylist(url) {
  const asked = el.optPlaylist.checked;
  return invoke('get_playlist_info', { url }).catch((e) => {
    if (asked) toast(errText(e), { error: true });
    return null;
  });
}

// A new fetch forgets the list shown, and lists the entries at once when the box is ticked or the
// link names a list.
export function startListing(url) {
  hideListing();
  listed = null;
  return el.optPlaylist.checked || namesList(url) ? listPlaylist(url) : null;
}

export async function showListing(url, listing) {
  const info = listing ? await listing : null;
  const entries = info && Array.isArray(info.entries)
    ? info.entries.filter((e) => e && Number.isInteger(e.index) && e.index > 0)
    : [];
  // one entry leaves nothing to choose; a link changed meanwhile is not this list's
  if (entries.length < 2 || el.url.value.trim() !== url) return;
  pl.title.textContent = typeof info.title === 'string' ? info.title : '';
  pl.items.replaceChildren(...entries.map(entryRow));
  listed = { url, total: entries.length };
  // the list is what Download takes: the playlist it belongs to
  el.optPlaylist.checked = true;
  pl.box.classList.remove('hidden');
  countTicked();
}

function entryRow(entry) {
  const row = document.createElement('li');
  const label = document.createElement('label');
  label.className = 'check';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = true;
  box.value = String(entry.index);
  const num = document.createElement('span');
  num.className = 'pl-num';
  num.textContent = String(entry.index);
  num.setAttribute('aria-hidden', 'true');
  const name = document.createElement('span');
  name.className = 'pl-name';
  name.dir = 'auto';
  const title = typeof entry.title === 'string' && entry.title ? entry.title : fill('plItem', { n: entry.index });
  name.textContent = title;
  name.title = title;
  const dur = document.createElement('span');
  dur.className = 'pl-dur';
  dur.textContent = fmtDuration(entry.duration);
  label.append(box, num, name, dur);
  row.append(label);
  return row;
}

function hideListing() {
  pl.box.classList.add('hidden');
  setBusy(el.downloadBtn, false);
}

function listShown() {
  return !!listed && !pl.box.classList.contains('hidden') && el.url.value.trim() === listed.url;
}

function tickedPlaces() {
  return Array.from(pl.items.querySelectorAll('input:checked'), (box) => Number(box.value));
}

function countTicked() {
  const n = tickedPlaces().length;
  pl.count.textContent = fill('plCount', { n, m: listed ? listed.total : 0 });
  setBusy(el.downloadBtn, listShown() && n === 0);
}

// Places as the engine reads them: runs of neighbours as ranges, "1-3,7".
function placeRanges(places) {
  const sorted = [...new Set(places)].sort((a, b) => a - b);
  const parts = [];
  for (let i = 0; i < sorted.length; i++) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    parts.push(j > i ? `${sorted[i]}-${sorted[j]}` : String(sorted[i]));
    i = j;
  }
  return parts.join(',');
}

// Adds the ticked places to a download's choices when some are not ticked; false when none is.
export function choosePlaylistItems(choice) {
  if (!listShown() || !choice.playlist) return true;
  const places = tickedPlaces();
  if (places.length === 0) return false;
  if (places.length < listed.total) choice.playlist_items = placeRanges(places);
  return true;
}

export function wirePlaylist() {
  const tickAll = (on) => {
    for (const box of pl.items.querySelectorAll('input')) box.checked = on;
    countTicked();
  };
  pl.all.addEventListener('click', () => tickAll(true));
  pl.none.addEventListener('click', () => tickAll(false));
  pl.items.addEventListener('change', countTicked);
  // The list goes with the box, and with the link it was fetched for.
  el.optPlaylist.addEventListener('change', () => {
    if (!el.optPlaylist.checked) hideListing();
    else if (listed && el.url.value.trim() === listed.url) {
      pl.box.classList.remove('hidden');
      countTicked();
    }
  });
  el.url.addEventListener('input', () => {
    if (listed && el.url.value.trim() !== listed.url) hideListing();
  });
}
