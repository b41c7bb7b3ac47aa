// Benchmark: progress painting of the page under load (issue 4).
// 200 download cards each receive dl:progress at 20 events per second for 10 seconds
// (4,000 events/s, pushed through the shell's test double as the host would deliver them),
// in Debian's chromium at 960 × 720. Measured from an init script of this benchmark, with no
// hooks in src/:
//   - the longest gap between two animation frames (target: no gap over 50 ms);
//   - the painting cost per frame: time spent in the page's requestAnimationFrame callback
//     (target: median ≤ 4 ms).
// A baseline, the same page with 200 idle cards, runs first in the same browser.
// Run: node bench/page-paint.mjs [--cards 200] [--rate 20] [--seconds 10] [--strict]
import { setup } from '../tests/page/harness.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? Number(process.argv[i + 1]) : dflt;
};
const CARDS = arg('cards', 200);
const RATE = arg('rate', 20); // events per second per card
const SECONDS = arg('seconds', 10);
const STRICT = process.argv.includes('--strict');
const GAP_TARGET = 50;
const PAINT_TARGET = 4;

// Installed before the double and the page: wraps requestAnimationFrame so that the time of
// every callback the page registers is recorded, and keeps the original for the frame clock.
const PROBE = () => {
  const raf = window.requestAnimationFrame.bind(window);
  const probe = { paints: [], frames: [], recording: false };
  window.__probe = probe;
  window.requestAnimationFrame = (cb) =>
    raf((ts) => {
      const t0 = performance.now();
      try {
        cb(ts);
      } finally {
        if (probe.recording) probe.paints.push(performance.now() - t0);
      }
    });
  const tick = (ts) => {
    if (probe.recording) probe.frames.push(ts);
    raf(tick);
  };
  raf(tick);
};

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const q = (p) => (v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : NaN);
  return { n: v.length, median: q(0.5), p95: q(0.95), p99: q(0.99), max: v.length ? v[v.length - 1] : NaN };
}
const gaps = (frames) => frames.slice(1).map((t, i) => t - frames[i]);
const ms = (x) => `${x.toFixed(2)} ms`;

const env = await setup();
try {
  const { page, dbl } = await env.open({ initScript: PROBE });

  // 200 cards, made through the page's own download button.
  // each its own link: the same choices again within a second are taken as the same press
  await page.evaluate((n) => {
    const url = document.querySelector('#url');
    for (let i = 0; i < n; i++) {
      url.value = `https://www.youtube.com/watch?v=aqz-KE-bpKQ&n=${i}`;
      document.querySelector('#download-btn').click();
    }
  }, CARDS);
  await page.waitForFunction((n) => window.__DOUBLE__.callsOf('core.invoke:start_download').length === n, CARDS);
  const ids = (await dbl.calls('core.invoke:start_download')).map((c) => c.options.id);
  if ((await page.locator('.dl-card').count()) !== CARDS) throw new Error('cards were not created');
  // Scroll the list into view, so that the window shows as many running cards as it can.
  await page.evaluate(() => {
    const m = document.querySelector('main');
    m.scrollTop = document.querySelector('#downloads').offsetTop - m.offsetTop;
  });
  await page.waitForTimeout(500);

  // Chromium's own accounting of the renderer main thread: busy time per wall second tells the
  // page's cost apart from other processes competing for the machine.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => {
    const { metrics: list } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(list.map((x) => [x.name, x.value]));
    return { task: m.TaskDuration, script: m.ScriptDuration, layout: m.LayoutDuration, style: m.RecalcStyleDuration, at: m.Timestamp };
  };
  const busy = (a, b) => ({
    task: (b.task - a.task) / (b.at - a.at),
    script: (b.script - a.script) / (b.at - a.at),
    layout: (b.layout - a.layout) / (b.at - a.at),
    style: (b.style - a.style) / (b.at - a.at),
  });
  const pct = (x) => `${(x * 100).toFixed(0)}%`;

  // Baseline: the same page, idle, for 2 s.
  const m0 = await metrics();
  const base = await page.evaluate(async () => {
    const p = window.__probe;
    p.frames = [];
    p.paints = [];
    p.recording = true;
    await new Promise((r) => setTimeout(r, 2000));
    p.recording = false;
    return { frames: p.frames };
  });

  const m1 = await metrics();

  // Subject: RATE events per second for every card, for SECONDS seconds, delivered in small
  // batches every 10 ms (the host delivers queued events in batches), round robin over cards.
  const run = await page.evaluate(
    async ({ ids, rate, seconds }) => {
      const p = window.__probe;
      const total = ids.length * rate * seconds;
      const perMs = (ids.length * rate) / 1000;
      const state = ids.map(() => ({ done: 0 }));
      let sent = 0;
      let next = 0;
      p.frames = [];
      p.paints = [];
      p.recording = true;
      const t0 = performance.now();
      await new Promise((resolve) => {
        const timer = setInterval(() => {
          const due = Math.min(total, Math.floor((performance.now() - t0) * perMs));
          while (sent < due) {
            const i = next;
            next = (next + 1) % ids.length;
            const s = state[i];
            s.done += 1;
            const totalBytes = 500 * 1024 * 1024;
            const percent = Math.min(100, (s.done / (rate * seconds)) * 100);
            window.__DOUBLE__.emit('dl:progress', {
              id: ids[i],
              percent,
              downloaded: (percent / 100) * totalBytes,
              total: totalBytes,
              speed: 2.5e6 + (s.done % 7) * 1e5,
              eta: Math.max(0, seconds - s.done / rate),
            });
            sent += 1;
          }
          if (sent >= total) {
            clearInterval(timer);
            resolve();
          }
        }, 10);
      });
      const elapsed = performance.now() - t0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      p.recording = false;
      return { frames: p.frames, paints: p.paints, sent, elapsed };
    },
    { ids, rate: RATE, seconds: SECONDS },
  );

  const m2 = await metrics();
  const idleBusy = busy(m0, m1);
  const loadBusy = busy(m1, m2);
  const painted = await page.evaluate(() =>
    Array.from(document.querySelectorAll('.dl-status')).filter((s) => s.textContent === 'Downloading').length,
  );
  const baseGaps = stats(gaps(base.frames));
  const runGaps = stats(gaps(run.frames));
  const paint = stats(run.paints);

  console.log(`cards: ${CARDS}, events: ${run.sent} in ${(run.elapsed / 1000).toFixed(2)} s (${Math.round(run.sent / (run.elapsed / 1000))}/s), cards painted downloading: ${painted}`);
  console.log(`baseline (idle, 2 s): ${baseGaps.n} frames, gap median ${ms(baseGaps.median)}, max ${ms(baseGaps.max)}`);
  console.log(`under load: ${runGaps.n} frames (${(runGaps.n / (run.elapsed / 1000)).toFixed(1)}/s), gap median ${ms(runGaps.median)}, p95 ${ms(runGaps.p95)}, p99 ${ms(runGaps.p99)}`);
  console.log(`renderer main thread busy: idle ${pct(idleBusy.task)}; under load ${pct(loadBusy.task)} (script ${pct(loadBusy.script)}, style ${pct(loadBusy.style)}, layout ${pct(loadBusy.layout)})`);
  console.log(`paint passes: ${paint.n}, cost p95 ${ms(paint.p95)}, max ${ms(paint.max)}`);
  console.log(`ratio, longest gap under load / idle: ${(runGaps.max / baseGaps.max).toFixed(2)}`);
  const gapOk = runGaps.max <= GAP_TARGET;
  const paintOk = paint.median <= PAINT_TARGET;
  console.log(`longest frame gap: ${ms(runGaps.max)}   target ≤ ${GAP_TARGET} ms   ${gapOk ? 'met' : 'MISSED'}`);
  console.log(`median paint per frame: ${ms(paint.median)}   target ≤ ${PAINT_TARGET} ms   ${paintOk ? 'met' : 'MISSED'}`);
  if (STRICT && !(gapOk && paintOk)) process.exitCode = 1;
} finally {
  await env.close();
}
