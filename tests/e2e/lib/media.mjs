// The local media for the end-to-end suites: the fixture folder (made once per run by the test
// command, or here when a suite runs alone) and its servers on 127.0.0.1.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { root } from './app.mjs';

export function mediaFolder() {
  const dir = process.env.TOLVANE_FIXTURES || path.join(os.tmpdir(), 'tolvane-e2e-fixtures');
  const made = spawnSync(path.join(root, 'tests/fixtures/make-media.sh'), [dir], { encoding: 'utf8', timeout: 300000 });
  if (made.status !== 0) throw new Error(`make-media.sh failed: ${made.stderr}`);
  return dir;
}

// Serves the folder; with a throttle every body trickles at about that many bytes a second.
export function serveMedia(dir, { throttle = 0 } = {}) {
  const args = [dir];
  if (throttle) args.push('--throttle', String(throttle));
  return serveFixture('serve.py', args);
}

// Starts one of tests/fixtures' servers, which prints its port on its first line.
export async function serveFixture(script, args) {
  const child = spawn('python3', [path.join(root, 'tests/fixtures', script), ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve(Number(line)));
    child.once('exit', (code) => reject(new Error(`${script} exited with ${code}`)));
  });
  return {
    base: `http://127.0.0.1:${port}`,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill();
      await new Promise((r) => child.once('exit', r));
    },
  };
}

// Processes of this user whose command line mentions the text (the engine and any ffmpeg it
// started carry the media address on theirs).
export function processesMentioning(text) {
  const found = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    let cmdline;
    try { cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { continue; }
    if (cmdline.includes(text)) found.push({ pid: Number(pid), cmdline: cmdline.replaceAll('\0', ' ').trim() });
  }
  return found;
}

// The streams of a media file, as ffprobe reports them.
export function probe(file) {
  const run = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height',
    '-show_entries', 'format=format_name', '-of', 'json', file], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`ffprobe ${file}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

export const exists = existsSync;
