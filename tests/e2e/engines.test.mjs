// The first run of a machine without engines, in the real window: the page offers to install
// them, Tolvane fetches them from a local release server laid out as the official release pages
// (a real standalone yt-dlp built from Debian's module, the real deno runtime), checks them, and
// the next download runs through the engine it installed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, symlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { launchApp, makeHome, root } from './lib/app.mjs';
import { mediaFolder, probe, serveFixture, serveMedia } from './lib/media.mjs';

const LONG = 240000;

// The releases the local server offers: the same builders the companion's install tests use,
// yt-dlp's checksums signed with a throw-away key made for the run; gives the folder and that key.
function makeReleases(work) {
  const script = [
    'import sys',
    `sys.path.insert(0, ${JSON.stringify(path.join(root, 'native/tests/engine'))})`,
    'import engine_install_test as t',
    't.WORK = sys.argv[1]',
    'try:',
    '    r = t.Releases()',
    '    r.ytdlp()',
    '    r.deno()',
    '    print(r.folder)',
    '    print(t.release_keys().public_key())',
    'finally:',
    '    t.release_keys().close()',
  ].join('\n');
  const made = spawnSync('python3', ['-c', script, work], { encoding: 'utf8', timeout: 300000 });
  if (made.status !== 0) throw new Error(`making the releases failed: ${made.stderr}`);
  const [folder, key] = made.stdout.trim().split('\n');
  return { folder, key };
}

// A PATH on which the system's yt-dlp cannot be found, while its helpers can: ffmpeg for merging,
// python3 for the standalone engine the release holds.
function pathWithoutEngine() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tolvane-path-'));
  for (const tool of ['ffmpeg', 'ffprobe', 'python3']) {
    // The system's own first: the standalone engine is built from the system's module.
    const found = existsSync(`/usr/bin/${tool}`) ? `/usr/bin/${tool}`
      : spawnSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).stdout.trim();
    if (found) symlinkSync(found, path.join(dir, tool));
  }
  return dir;
}

describe('engines installed on first run', () => {
  let work;
  let releases;
  let media;
  let home;
  let app;

  before(async () => {
    work = mkdtempSync(path.join(os.tmpdir(), 'tolvane-e2e-releases-'));
    const made = makeReleases(work);
    releases = await serveFixture('release-server.py', [made.folder]);
    media = await serveMedia(mediaFolder());
    home = makeHome();
    app = await launchApp({
      home,
      env: { PATH: pathWithoutEngine(), TOLVANE_RELEASES: releases.base, TOLVANE_YTDLP_KEY: made.key },
    });
  });
  after(async () => {
    await app?.quit();
    await releases?.stop();
    await media?.stop();
    home?.remove();
    if (work) spawnSync('rm', ['-rf', work]);
  });

  const d = () => app.driver;
  const js = (body, ...args) => d().executeScript(body, ...args);
  const waitFor = (what, fn, ms = LONG) => d().wait(fn, ms, `waiting for ${what}`);
  const shown = (id) => js('const e = document.getElementById(arguments[0]); return !!e && !e.closest(".hidden")', id);

  test('from no engine through "Install engines" to a finished download', async () => {
    // The panel says what is missing and offers one button, with the size to download.
    await waitFor('the engines panel', async () => shown('ep-install'));
    const offer = await js('return document.getElementById("engines-panel").textContent');
    assert.match(offer, /yt-dlp/);
    assert.match(offer, /deno/);
    await waitFor('the size to download', async () => /Install engines/.test(await js('return document.getElementById("ep-install").textContent'))
      && /\d/.test(await js('return document.getElementById("engines-panel").textContent')));

    await (await d().findElement(By.id('ep-install'))).click();
    await waitFor('Tolvane to be ready', async () => /Tolvane is ready/.test(await js('return document.getElementById("ep-title").textContent')));

    // Both engines are in the managed folder, checked and runnable.
    const managed = path.join(home.dir, 'data', 'tolvane', 'engines');
    assert.deepEqual(readdirSync(managed).filter((f) => !f.startsWith('.')).sort(), ['deno', 'engines.json', 'install.lock', 'yt-dlp']);
    const manifest = JSON.parse(readFileSync(path.join(managed, 'engines.json'), 'utf8'));
    assert.equal(manifest['yt-dlp'].version, '2026.12.01');

    // A download now runs through the installed engine.
    const field = await d().findElement(By.id('url'));
    await field.clear();
    await field.sendKeys(`${media.base}/progressive.mp4`);
    await (await d().findElement(By.id('fetch-btn'))).click();
    await waitFor('the preview', async () => {
      if (await js('return !document.getElementById("preview").classList.contains("hidden")')) return true;
      const toast = await js('const t = document.getElementById("toast"); return t.classList.contains("hidden") ? "" : t.textContent');
      if (toast) throw new Error(`the query failed: ${toast}`);
      return false;
    });
    await waitFor('the toast to go', async () => js('return document.getElementById("toast").classList.contains("hidden")'));
    await (await d().findElement(By.id('download-btn'))).click();
    await waitFor('the download to complete', async () => (await js(
      'return document.querySelector("#downloads .dl-card .dl-status")?.textContent')) === 'Completed');
    const downloads = path.join(home.dir, 'Downloads');
    const saved = readdirSync(downloads).filter((f) => f.endsWith('.mp4'));
    assert.equal(saved.length, 1, String(saved));
    assert.ok(existsSync(path.join(downloads, saved[0])));
    const streams = probe(path.join(downloads, saved[0])).streams;
    assert.ok(streams.some((s) => s.codec_type === 'video'), JSON.stringify(streams));
  });
});
