// Runs before the page is first painted, so that it never shows the other palette while it
// starts: the theme the user chose, else the system's. The page's own start-up takes over from
// here (initTheme in main.js).
(() => {
  let chosen = null;
  try {
    // A theme kept from before the theme's storage was reset is not a choice (see initTheme).
    if (localStorage.getItem('tolvane_theme_migrated') === '1') chosen = localStorage.getItem('tolvane_theme');
  } catch {
    /* no storage: the system's theme */
  }
  const dark = chosen === 'dark' || (chosen !== 'light' && matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
})();
