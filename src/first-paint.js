// Runs before the page is first painted, so that it never shows the other palette or the other
// direction while it starts: the theme the user chose, else the system's; right to left when the
// language chosen, else the system's, is written so. The page's own start-up takes over from here
// (initTheme in theme.js and applyI18n in language.js).
(() => {
  // The languages of the text table written right to left (LANGS in i18n.js).
  const RIGHT_TO_LEFT = ['ar'];
  let chosen = null;
  let lang = null;
  try {
    // A theme kept from before the theme's storage was reset is not a choice (see initTheme).
    if (localStorage.getItem('tolvane_theme_migrated') === '1') chosen = localStorage.getItem('tolvane_theme');
    lang = localStorage.getItem('tolvane_lang');
  } catch {
    /* no storage: the system's theme and language */
  }
  const dark = chosen === 'dark' || (chosen !== 'light' && matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  const base = String(lang || navigator.language || 'en').toLowerCase().split('-')[0];
  if (RIGHT_TO_LEFT.includes(base)) document.documentElement.dir = 'rtl';
})();
