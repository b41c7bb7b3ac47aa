// Progress events from engine pipes to the page's listeners, in the real application window:
// eight jobs of a fake engine each print 125,000 progress lines as fast as they can; the page
// counts the events its listeners receive and watches the gaps between animation frames.
//   node bench/events.mjs          (needs a display and the test build)
import { mkdtempSync, symlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { inPage, launchApp, makeHome, root } from '../tests/e2e/lib/app.mjs';

const jobs = 8;
const linesPerJob = 125000;
const engineDir = mkdtempSync(path.join(os.tmpdir(), 'tolvane-bench-engine-'));
symlinkSync(path.join(root, 'build/tests/fake_engine'), path.join(engineDir, 'yt-dlp'));
const home = makeHome();
const app = await launchApp({
  home,
  env: { PATH: `${engineDir}:${process.env.PATH}`, TOLVANE_FAKE_SCRIPT: `progress ${linesPerJob};exit 0` },
});
try {
  const result = await inPage(app.driver, async (jobCount) => {
    // WebKit's frames come irregularly for a second or two after the page has loaded, with no
    // events at all (gaps of 1 to 2.4 s measured on an idle page): start once 60 frames in a row
    // have come at most 25 ms apart, so the gaps measured are the events' doing.
    await new Promise((resolve) => {
      let steady = 0;
      let before = performance.now();
      const settle = (t) => {
        steady = t - before <= 25 ? steady + 1 : 0;
        before = t;
        if (steady >= 60) resolve(); else requestAnimationFrame(settle);
      };
      requestAnimationFrame(settle);
      setTimeout(resolve, 15000);
    });
    let events = 0;
    let first = 0;
    let last = 0;
    let done = 0;
    let maxGap = 0;
    let prev = performance.now();
    let running = true;
    const frame = (t) => {
      if (first && running) maxGap = Math.max(maxGap, t - prev);
      prev = t;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    await window.__TOLVANE__.event.listen('dl:progress', () => {
      if (!first) first = performance.now();
      events++;
    });
    const finished = new Promise((resolve) => window.__TOLVANE__.event.listen('dl:done', () => {
      if (++done === jobCount) { last = performance.now(); resolve(); }
    }));
    for (let i = 0; i < jobCount; i++) {
      await window.__TOLVANE__.core.invoke('start_download', { options: {
        id: crypto.randomUUID(), url: 'https://example.org/v', output_dir: '/tmp', mode: 'video',
        quality: 'best', format: 'mp4', subtitles: false, embed_thumbnail: false, playlist: false } });
    }
    await finished;
    running = false;
    return { events, seconds: (last - first) / 1000, maxGap };
  }, jobs);
  if (result.error) throw new Error(result.error);
  const { events, seconds, maxGap } = result.value;
  console.log(`${events} events in ${seconds.toFixed(2)} s from ${jobs} jobs`);
  console.log(`longest gap between animation frames while they flowed: ${maxGap.toFixed(1)} ms (target at most 50)`);
  console.log(`events per second delivered to the page's listeners: ${Math.round(events / seconds)} (target at least 100000)`);
} finally {
  await app.quit();
  home.remove();
}
