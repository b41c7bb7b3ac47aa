// Many downloads at once with the real engine on the throttled fixture, cancelled at random
// moments, round after round: every job ends with exactly one dl:done, nothing of a round is left
// running afterwards, and the host's memory does not grow from round to round.
//   node --test tests/stress/            (40 jobs × 3 rounds)
//   TOLVANE_STRESS_FULL=1 node --test tests/stress/downloads.test.mjs   (200 jobs × 10 rounds)
// Needs the default build (build/bin/tolvane-cli), yt-dlp and ffmpeg.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import test from 'node:test';
import assert from 'node:assert/strict';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const full = process.env.TOLVANE_STRESS_FULL === '1';
const JOBS = Number(process.env.TOLVANE_STRESS_JOBS || (full ? 200 : 40));
const ROUNDS = Number(process.env.TOLVANE_STRESS_ROUNDS || (full ? 10 : 3));
const cli = path.join(root, process.env.TOLVANE_BUILD || 'build', 'bin/tolvane-cli');
const fixtures = process.env.TOLVANE_FIXTURES || path.join(root, 'build/fixtures');

// A small seeded generator, so that a failing round can be played again.
let seed = Number(process.env.TOLVANE_STRESS_SEED || 20261215);
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

function serve(throttle) {
  const server = spawn('python3', [path.join(root, 'tests/fixtures/serve.py'), fixtures, '--throttle', String(throttle)], {
    stdio: ['ignore', 'pipe', 'ignore'], // cancelled transfers make it print resets
  });
  return new Promise((resolve, reject) => {
    createInterface({ input: server.stdout }).once('line', (port) => resolve({ server, port: Number(port) }));
    server.once('exit', (code) => reject(new Error(`fixture server ended with ${code}`)));
  });
}

// Processes whose command line names the folder: what a round's engines and media tools left.
function processesNaming(folder) {
  const found = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(folder)) found.push(Number(pid));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

function rssKib(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

// One job through tolvane-cli: its events, exit status, and the host's memory when it was asked
// to stop (or at its end).
function download(id, url, folder, cancelAfterMs) {
  const options = {
    id, url, output_dir: folder, mode: 'video', quality: 'best', format: 'mp4',
    subtitles: false, embed_thumbnail: false, playlist: false,
  };
  const proc = spawn(cli, ['start_download', JSON.stringify({ options })], { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  let rss = 0;
  let timer = null;
  // The random moment counts from the command's answer: a job exists from then on (before it, a
  // stop request ends tolvane-cli itself, as its help says).
  createInterface({ input: proc.stdout }).on('line', (l) => {
    lines.push(l);
    if (lines.length !== 1 || cancelAfterMs === null) return;
    timer = setTimeout(() => {
      rss = rssKib(proc.pid);
      proc.kill('SIGTERM');
    }, cancelAfterMs);
  });
  return new Promise((resolve) => {
    proc.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ id, code, signal, lines, stderr, rss });
    });
  });
}

function descriptorsAndThreads() {
  return { fds: readdirSync('/proc/self/fd').length, threads: readdirSync('/proc/self/task').length };
}

test(`${JOBS} concurrent real downloads, cancelled at random moments, ${ROUNDS} rounds`, { timeout: 60 * 60 * 1000 }, async () => {
  spawnSync(path.join(root, 'tests/fixtures/make-media.sh'), [fixtures], { stdio: 'inherit' });
  assert.ok(readdirSync(path.dirname(cli)).includes('tolvane-cli'), `no ${cli}: build the default preset first`);
  // About six seconds for the whole progressive file at this rate, longer for many at once.
  const { server, port } = await serve(100_000);
  const before = descriptorsAndThreads();
  const memory = [];
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const folder = mkdtempSync(path.join(os.tmpdir(), `tolvane-stress-${round}-`));
      const url = `http://127.0.0.1:${port}/progressive.mp4`;
      const jobs = [];
      for (let i = 0; i < JOBS; i++) {
        // One in five runs to its end; the rest are stopped anywhere from at once to mid-transfer.
        const cancelAt = random() < 0.2 ? null : Math.floor(random() * 4000);
        // A folder per job: engines writing the same file at once would fight over its part file.
        jobs.push(download(`r${round}-j${i}`, url, path.join(folder, `j${i}`), cancelAt));
      }
      const results = await Promise.all(jobs);
      let cancelled = 0;
      for (const r of results) {
        const events = r.lines.slice(1).map((l) => JSON.parse(l));
        const done = events.filter((e) => e.event === 'dl:done');
        assert.equal(done.length, 1, `${r.id}: ${done.length} dl:done (exit ${r.code}, ${r.signal}) ${r.stderr}`);
        assert.equal(events.at(-1).event, 'dl:done', r.id);
        assert.equal(done[0].payload.id, r.id);
        assert.equal(r.code, done[0].payload.success ? 0 : 1, r.id);
        if (done[0].payload.error === '__cancelled__') cancelled++;
        else assert.equal(done[0].payload.success, true, `${r.id}: ${JSON.stringify(done[0].payload)}`);
        const rss = r.rss;
        if (rss) memory.push({ round, rss });
      }
      // Nothing of the round is left running, and this process holds what it held before.
      let left = processesNaming(folder);
      for (let i = 0; i < 100 && left.length; i++) {
        await new Promise((r) => setTimeout(r, 50));
        left = processesNaming(folder);
      }
      assert.deepEqual(left, [], `round ${round}: processes left: ${left}`);
      const now = descriptorsAndThreads();
      assert.ok(now.fds <= before.fds + 2, `round ${round}: ${now.fds} descriptors, ${before.fds} before`);
      assert.ok(now.threads <= before.threads + 2, `round ${round}: ${now.threads} threads, ${before.threads} before`);
      const roundRss = memory.filter((m) => m.round === round).map((m) => m.rss).sort((a, b) => a - b);
      console.log(`round ${round}: ${JOBS} jobs, ${cancelled} cancelled, host memory at the cancel: median ${roundRss[roundRss.length >> 1] ?? '-'} KiB`);
      rmSync(folder, { recursive: true, force: true });
    }
  } finally {
    server.kill();
  }
  // Flat memory: the last round's median within a quarter of the first's.
  const median = (round) => {
    const v = memory.filter((m) => m.round === round).map((m) => m.rss).sort((a, b) => a - b);
    return v[v.length >> 1];
  };
  if (ROUNDS > 1 && median(0) && median(ROUNDS - 1)) assert.ok(median(ROUNDS - 1) <= median(0) * 1.25);
});
