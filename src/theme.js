// The theme: light, dark, or the system's.

import { invoke, TV } from './host.js';
import { drop, load, save } from './storage.js';
import { el } from './elements.js';

const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');
let osTheme = darkQuery.matches ? 'dark' : 'light';

function currentTheme() {
  return load('tolvane_theme') || osTheme;
}

function applyTheme() {
  const theme = currentTheme();
  document.documentElement.dataset.theme = theme;
  el.themeBtn.textContent = theme === 'dark' ? '☀️' : '🌙';
  el.themeBtn.setAttribute('aria-pressed', String(theme === 'dark'));
}

export async function initTheme() {
  if (load('tolvane_theme_migrated') !== '1') {
    drop('tolvane_theme');
    save('tolvane_theme_migrated', '1');
  }
  try {
    osTheme = (await invoke('system_dark')) ? 'dark' : 'light';
  } catch {
    try {
      const theme = await TV.window.theme();
      if (theme) osTheme = theme;
    } catch {
      /* keep the media query's value */
    }
  }
  applyTheme();
  try {
    await TV.window.onThemeChanged((e) => {
      if (e && e.payload) osTheme = e.payload;
      if (!load('tolvane_theme')) applyTheme();
    });
  } catch {
    /* no window notifications: the media query still follows the system */
  }
  darkQuery.addEventListener('change', () => {
    osTheme = darkQuery.matches ? 'dark' : 'light';
    if (!load('tolvane_theme')) applyTheme();
  });
}

export function toggleTheme() {
  const next = currentTheme() === 'dark' ? 'light' : 'dark';
  save('tolvane_theme', next);
  applyTheme();
  tellLook();
}

// The host keeps the chosen theme and the language, to paint the next start's first frame (and
// speak its own dialogs) in them before this page has run.
export function tellLook() {
  invoke('page_look', { theme: load('tolvane_theme') || null, language: el.lang.value || null }).catch(() => {});
}
