// Preferences kept in the page's storage (a missing key and an empty value mean the same).

export function load(key) {
  try {
    return localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}
export function save(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage unavailable: the preference lasts for this run only */
  }
}
export function drop(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    /* ignored */
  }
}
