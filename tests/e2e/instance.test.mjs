// One window per user data folder, in the real window: a later launch hands its link to the
// running window and ends, before it reads or writes anything; the companion runs beside it and
// leaves the kept list alone.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bin, launchApp, makeHome } from './lib/app.mjs';
import { mediaFolder, serveMedia } from './lib/media.mjs';

const LONG = 180000;

// The windows on the screen titled as ours.
function ourWindows() {
  const tree = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', timeout: 20000 }).stdout;
  return tree.split('\n').filter((line) => /"Tolvane — /.test(line)).length;
}

describe('one window per data folder', () => {
  let media;
  let server;
  let home;
  let app;
  let kept;
  const env = () => ({ ...process.env, ...home.env });
  // The packaged program, started as a desktop would start it a second time.
  const launch = (...args) => spawnSync(bin('tolvane'), args, { env: env(), encoding: 'utf8', timeout: 60000 });
  const js = (script) => app.driver.executeScript(script);
  const fileState = () => {
    const s = statSync(kept);
    return { ino: s.ino, mtime: s.mtimeMs, bytes: readFileSync(kept, 'utf8') };
  };

  before(async () => {
    media = mediaFolder();
    server = await serveMedia(media);
    home = makeHome();
    // A kept card from an earlier run: the window reads it, a later launch must not.
    kept = path.join(home.env.XDG_DATA_HOME, 'tolvane', 'downloads.json');
    mkdirSync(path.dirname(kept), { recursive: true });
    writeFileSync(kept, JSON.stringify({ version: 1, downloads: [{
      id: 'kept-1', added: 1, title: 'Kept earlier', state: 'completed', file: '/tmp/kept.mp4',
      options: { id: 'kept-1', url: `${server.base}/kept`, output_dir: '/tmp', mode: 'video', quality: 'best', format: 'mp4',
        subtitles: false, embed_thumbnail: false, playlist: false } }] }));
    app = await launchApp({ home });
    await app.driver.wait(async () => js('return document.querySelectorAll("#downloads .dl-card").length === 1'), LONG, 'the kept card');
  });
  after(async () => {
    await app?.quit();
    await server?.stop();
    home?.remove();
  });

  test('a later launch hands its link over and ends; the link is fetched in the one window', async () => {
    const before = fileState();
    const link = `${server.base}/page.html`;
    const second = launch(link);
    assert.equal(second.status, 0, second.stderr);
    await app.driver.wait(async () => js(`return document.getElementById('url').value === ${JSON.stringify(link)}`), LONG, 'the link in the field');
    await app.driver.wait(async () => js('return /^Fixture Clip/.test(document.getElementById("preview-title").textContent)'), LONG, 'its information');
    assert.equal(await js('return document.getElementById("preview").classList.contains("hidden")'), false);
    // Nothing but "come to the front": the field keeps what it has.
    const bare = launch();
    assert.equal(bare.status, 0, bare.stderr);
    assert.equal(await js('return document.getElementById("url").value'), link);
    assert.equal(ourWindows(), 1);
    assert.deepEqual(fileState(), before, 'a later launch touched the kept list');
  });

  test('a launch given anything but one link says why and leaves the window alone', async () => {
    const field = await js('return document.getElementById("url").value');
    for (const args of [['https://a.example/1', 'https://b.example/2'], ['https://a.example/1 https://b.example/2'], ['--help']]) {
      const r = launch(...args);
      assert.equal(r.status, 2, `${args}: ${r.stderr}`);
      assert.notEqual(r.stderr.trim(), '');
    }
    assert.equal(await js('return document.getElementById("url").value'), field);
    assert.equal(ourWindows(), 1);
  });

  test('the companion runs beside the window and never writes the kept list', async () => {
    const before = fileState();
    const listed = spawnSync(bin('tolvane-cli'), ['list_downloads'], { env: env(), encoding: 'utf8', timeout: 60000 });
    assert.equal(listed.status, 0, listed.stdout);
    assert.deepEqual(JSON.parse(listed.stdout.split('\n')[0]).downloads.map((d) => d.id), ['kept-1']);
    const forgot = spawnSync(bin('tolvane-cli'), ['forget_download', '{"ended": true}'], { env: env(), encoding: 'utf8', timeout: 60000 });
    assert.notEqual(forgot.status, 0, forgot.stdout);
    assert.deepEqual(fileState(), before);
    assert.equal(existsSync(path.join(path.dirname(kept), 'instance.lock')), true);
  });
});

test('the first launch given a link fills it in and fetches it', async () => {
  const media = mediaFolder();
  const server = await serveMedia(media);
  const home = makeHome();
  const link = `${server.base}/page.html`;
  let app;
  try {
    app = await launchApp({ home, args: [link] });
    await app.driver.wait(async () => app.driver.executeScript(
      'return /^Fixture Clip/.test(document.getElementById("preview-title").textContent)'), LONG, 'its information');
    assert.equal(await app.driver.executeScript('return document.getElementById("url").value'), link);
  } finally {
    await app?.quit();
    await server.stop();
    home.remove();
  }
});
