// Start-up with 2,000 kept cards against an empty list, in the real window: from launching the
// test build through WebDriver to the page ready with its cards back (the main region no longer
// busy; the newest are built, the heading counts all 2,000 and the older ones are built as the
// list is scrolled), alternated over 7 rounds, who goes first changing each round; median ratio.
//   node bench/kept-startup.mjs [ROUNDS]      (needs a display and the test build)
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { inPage, launchApp, makeHome } from '../tests/e2e/lib/app.mjs';
import { keptList } from './lib/kept-list.mjs';

const rounds = Number(process.argv[2] || 7);
const records = 2000;

async function measure(count) {
  const home = makeHome();
  const data = path.join(home.env.XDG_DATA_HOME, 'tolvane');
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, 'downloads.json'), keptList(count));
  const start = performance.now();
  const app = await launchApp({ home });
  const ms = performance.now() - start;
  try {
    // the heading counts every card; the older ones are built as the list is scrolled
    const shown = (await inPage(app.driver, async () => (document.querySelector('#list-count').textContent))).value;
    if (shown !== String(count) && count > 0) throw new Error(`${shown} cards counted of ${count}`);
  } finally {
    await app.quit();
    home.remove();
  }
  return ms;
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const times = { empty: [], kept: [] };
await measure(0); // the first start warms the caches for both
for (let i = 0; i < rounds; i++) {
  for (const who of i % 2 ? ['kept', 'empty'] : ['empty', 'kept']) times[who].push(await measure(who === 'kept' ? records : 0));
}
console.log(`empty list, ms to ready: ${times.empty.map((t) => t.toFixed(0)).join(' ')}`);
console.log(`${records} cards, ms to ready: ${times.kept.map((t) => t.toFixed(0)).join(' ')}`);
console.log(`start-up ratio ${records} cards / empty list (median of ${rounds}): ${(median(times.kept) / median(times.empty)).toFixed(2)} (target at most 1.10)`);
