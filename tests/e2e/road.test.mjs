// The road of one download through the real window: the released page in the test build, the
// real engine found on PATH, and local media served from 127.0.0.1. One application instance
// walks the whole road; the preferences are checked across a restart at the end.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { launchApp, makeHome, root } from './lib/app.mjs';
import { mediaFolder, probe, processesMentioning, serveMedia } from './lib/media.mjs';

// The engine and the window share two slow cores with everything else: waits are generous and
// nothing is timed.
const LONG = 180000;
const shots = path.join(root, 'build/screenshots');

describe('the road of one download', () => {
  let media;
  let server;
  let slow;
  let home;
  let app;
  let downloads;

  before(async () => {
    media = mediaFolder();
    server = await serveMedia(media);
    // 1.4 MB at 60 KB/s: long enough to be seen moving and to be cancelled mid-way.
    slow = await serveMedia(media, { throttle: 60000 });
    home = makeHome();
    downloads = path.join(home.dir, 'Downloads');
    app = await launchApp({ home });
    mkdirSync(shots, { recursive: true });
  });
  after(async () => {
    await app?.quit();
    await server?.stop();
    await slow?.stop();
    home?.remove();
  });

  const d = () => app.driver;
  const $ = (css) => d().findElement(By.css(css));
  const js = (body, ...args) => d().executeScript(body, ...args);
  const waitFor = (what, fn, ms = LONG) => d().wait(fn, ms, `waiting for ${what}`);
  // What the element shows, read from the document (the driver's own text reading is unreliable
  // in this web view).
  const text = (css) => js('return document.querySelector(arguments[0]).textContent', css);
  const value = (css) => js('return document.querySelector(arguments[0]).value', css);

  // The toast sits over the lower controls for a moment; the user would wait for it too.
  // An error stays until dismissed: the user would press its Dismiss.
  const toastGone = async () => {
    await js('const close = document.getElementById("toast-close"); if (!close.classList.contains("hidden")) close.click()');
    await waitFor('the toast to go', async () => js('return document.getElementById("toast").classList.contains("hidden")'));
  };
  // The driver does not scroll the page's list for us: like the user, bring the control into view.
  async function inView(css) {
    const element = await $(css);
    await js('arguments[0].scrollIntoView({ block: "center" })', element);
    return element;
  }
  async function clickWhenClear(css) {
    await toastGone();
    await (await inView(css)).click();
  }

  // Each new link starts with the toast of the last one gone: on a fast machine it can still
  // cover the mode buttons.
  async function enterUrl(url) {
    await toastGone();
    const field = await inView('#url');
    await field.clear();
    await field.sendKeys(url);
  }

  async function fetchUrl(url) {
    await enterUrl(url);
    // The button is marked busy for the query (it keeps the focus) and comes back when its answer
    // is in. The click reaches the page a moment after the driver returns, so the busy mark is
    // watched for from before the click: reading the button at once could find the last query's
    // state.
    await js(`const button = document.getElementById('fetch-btn');
      window.__queryEnded = false;
      window.__queryWatch?.disconnect();
      // A record whose old value is the busy mark is the mark going; both can come in one batch.
      window.__queryWatch = new MutationObserver((records) => {
        if (records.some((r) => r.oldValue === 'true') && button.getAttribute('aria-disabled') !== 'true')
          window.__queryEnded = true;
      });
      window.__queryWatch.observe(button, { attributes: true, attributeFilter: ['aria-disabled'], attributeOldValue: true });`);
    await (await $('#fetch-btn')).click();
    await waitFor('the query to end', async () => js('return window.__queryEnded'));
  }

  // Every card on the page, newest first, as the user sees it.
  const cards = () => js(`return Array.from(document.querySelectorAll('#downloads .dl-card')).map((c) => ({
    title: c.querySelector('.dl-title').textContent,
    status: c.querySelector('.dl-status').textContent,
    stat: c.querySelector('.dl-stat').textContent,
    fill: c.querySelector('.bar > div').style.width,
    classes: Array.from(c.classList),
    buttons: Array.from(c.querySelectorAll('.dl-actions button')).map((b) => b.textContent),
  }))`);

  // Presses Download and follows the new card, noting every status it shows, until it reads
  // one of the final texts.
  async function downloadAndFollow(finals = ['Completed', 'Failed', 'Cancelled'], { onStatus } = {}) {
    const before = (await cards()).length;
    // The page notes each status the new card is given: a short one (the audio extraction of a
    // small clip) can come and go between two polls, and on a fast machine the merge's status and
    // the end arrive in one batch of events, so the watch reads every text the status element was
    // given from the records, not what it shows when the batch is through.
    await js(`const list = document.getElementById('downloads');
      window.__statusesSeen = [];
      window.__statusWatch?.disconnect();
      const note = (status) => { if (window.__statusesSeen.at(-1) !== status) window.__statusesSeen.push(status); };
      window.__statusWatch = new MutationObserver((records) => {
        const newest = list.querySelectorAll('.dl-card').length > ${before} ? list.querySelector('.dl-card') : null;
        if (!newest) return;
        for (const r of records) {
          const target = r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target;
          if (r.type === 'characterData' && target?.matches('.dl-status') && newest.contains(target)) note(r.target.data);
          for (const n of r.addedNodes) {
            if (n.nodeType === Node.TEXT_NODE && target?.matches('.dl-status') && newest.contains(target)) note(n.data);
            else if (n === newest) note(newest.querySelector('.dl-status').textContent);
          }
        }
      });
      window.__statusWatch.observe(list, { subtree: true, childList: true, characterData: true });`);
    await clickWhenClear('#download-btn');
    let last;
    let card;
    await waitFor('the card to end', async () => {
      const all = await cards();
      if (all.length <= before) return false;
      card = all[0];
      if (last !== card.status) {
        last = card.status;
        if (onStatus) await onStatus(card);
      }
      return finals.includes(card.status) && card.buttons.includes('Remove from list');
    });
    const seen = await js('window.__statusWatch.disconnect(); return window.__statusesSeen');
    return { card, seen };
  }

  // The window as the X server shows it. The driver's own screenshot waits for a composited
  // frame, which never comes where the view paints without GL compositing (no GPU).
  function windowShot() {
    const found = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tolvane'], { timeout: 20_000 });
    const id = found.toString().trim().split('\n')[0];
    return execFileSync('import', ['-window', id, 'png:-'], { timeout: 20_000, maxBuffer: 64 << 20 });
  }
  async function shoot(name) {
    const theme = await js('return document.documentElement.dataset.theme');
    // The newest card sits below the options at the window's size; bring it into view.
    await js('document.querySelector("#downloads .dl-card")?.scrollIntoView({ block: "end" })');
    // The theme's change of colours is animated (0.2 s): give it time to reach the screen.
    await new Promise((r) => setTimeout(r, 600));
    await d().executeAsyncScript(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
    writeFileSync(path.join(shots, `e2e-${name}-${theme}.png`), windowShot());
  }
  // The same view in both themes; the theme button is pressed twice, so the page ends as it was
  // (with the choice now stored).
  async function shootBothThemes(name) {
    for (let i = 0; i < 2; i++) {
      await shoot(name);
      await (await $('#theme-btn')).click();
    }
  }

  const newFiles = (known) => readdirSync(downloads).filter((f) => !known.includes(f) && !/\.(part|ytdl|temp)/.test(f));

  test('a fetched link shows its title, picture and the quality list capped at its greatest height', async () => {
    await fetchUrl(`${server.base}/page.html`);
    assert.match(await text('#preview-title'), /^Fixture Clip/);
    assert.equal(await js('return document.getElementById("preview").classList.contains("hidden")'), false);
    // The poster came as the thumbnail and the window really loaded it.
    await waitFor('the thumbnail to load', async () => js(`const img = document.getElementById('preview-thumb');
      return img.complete && img.naturalWidth === 640 && img.src.endsWith('/poster.jpg')`));
    // The page's clip reports no heights: every tier is offered.
    assert.deepEqual(await js('return Array.from(document.querySelectorAll("#quality option")).map((o) => o.value)'),
      ['best', '4320', '2160', '1440', '1080', '720', '480']);

    await fetchUrl(`${server.base}/hls/master.m3u8`);
    assert.deepEqual(
      await js('return Array.from(document.querySelectorAll("#quality option")).map((o) => o.textContent)'),
      ['Best quality', '1080p · FHD', '720p · HD', '480p']);
    assert.equal(await value('#quality'), 'best');
  });

  test('Download at 720 in MP4 walks the card to Completed with the merged file on disk', async () => {
    const known = readdirSync(downloads);
    await (await $('#quality option[value="720"]')).click();
    assert.equal(await value('#format'), 'mp4');
    const { card, seen } = await downloadAndFollow();
    assert.equal(card.status, 'Completed', JSON.stringify(card));
    assert.equal(seen[0], 'Queued');
    assert.ok(seen.includes('Merging…'), seen.join(' → '));
    assert.ok(card.classes.includes('done'));
    assert.equal(card.fill, '100%');
    assert.deepEqual(card.buttons, ['Open', 'Open folder', 'Remove from list']);
    // The card took the title of the link fetched last, without asking again.
    assert.equal(card.title, (await text('#preview-title')));

    const files = newFiles(known);
    assert.equal(files.length, 1, files.join(', '));
    assert.match(files[0], /\.mp4$/);
    const { streams, format } = probe(path.join(downloads, files[0]));
    assert.match(format.format_name, /mp4/);
    const video = streams.filter((s) => s.codec_type === 'video');
    const audio = streams.filter((s) => s.codec_type === 'audio');
    assert.deepEqual(video.map((s) => [s.codec_name, s.width, s.height]), [['h264', 1280, 720]]);
    assert.deepEqual(audio.map((s) => s.codec_name), ['aac']);
    await shootBothThemes('completed');
  });

  test('audio mode extracts MP3', async () => {
    const known = readdirSync(downloads);
    await enterUrl(`${server.base}/progressive.mp4`);
    await (await $('#mode-seg [data-mode="audio"]')).click();
    assert.equal(await js('return document.getElementById("quality-field").classList.contains("hidden")'), true);
    await (await $('#format option[value="mp3"]')).click();
    const { card, seen } = await downloadAndFollow();
    assert.equal(card.status, 'Completed', JSON.stringify(card));
    assert.ok(seen.includes('Extracting audio…'), seen.join(' → '));
    const files = newFiles(known);
    assert.equal(files.length, 1, files.join(', '));
    assert.match(files[0], /\.mp3$/);
    const { streams } = probe(path.join(downloads, files[0]));
    assert.deepEqual(streams.map((s) => [s.codec_type, s.codec_name]), [['audio', 'mp3']]);
    await (await $('#mode-seg [data-mode="video"]')).click();
    assert.equal(await value('#format'), 'mp4');
  });

  test('Cancel on a throttled download gives Cancelled and leaves no engine process', async () => {
    const known = readdirSync(downloads);
    await enterUrl(`${slow.base}/progressive.mp4`);
    await (await $('#mode-seg [data-mode="video"]')).click();
    const count = (await cards()).length;
    await clickWhenClear('#download-btn');
    let card;
    await waitFor('the download to move', async () => {
      card = (await cards())[0];
      return (await cards()).length > count && card.status === 'Downloading' && parseFloat(card.fill) >= 10;
    });
    assert.equal(card.title, 'progressive', JSON.stringify(card));
    assert.match(card.stat, /%.*KB\/s/);
    assert.ok(processesMentioning(slow.base).length > 0, 'the engine runs');
    await shootBothThemes('downloading');

    await clickWhenClear('#downloads .dl-card .dl-actions button');
    await waitFor('the card to end', async () => { card = (await cards())[0]; return card.status !== 'Downloading'; });
    assert.equal(card.status, 'Cancelled', JSON.stringify(card));
    assert.deepEqual(card.buttons, ['Retry', 'Remove from list']);
    assert.ok(parseFloat(card.fill) >= 10 && parseFloat(card.fill) < 100, card.fill);
    assert.ok(!card.classes.includes('error') && !card.classes.includes('done'));
    assert.deepEqual(processesMentioning(slow.base), []);
    assert.deepEqual(newFiles(known).filter((f) => f.endsWith('.mp4')), []);
  });

  test('a link that fails gives a Failed card with the engine\'s ERROR line', async () => {
    const url = `${server.base}/no-such-clip.mp4`;
    await fetchUrl(url);
    const toast = await js('return document.getElementById("toast").textContent');
    assert.match(toast, /ERROR: .*404/);
    const { card } = await downloadAndFollow();
    assert.equal(card.status, 'Failed', JSON.stringify(card));
    assert.ok(card.classes.includes('error'));
    assert.deepEqual(card.buttons, ['Retry', 'Remove from list']);
    // The figures show the engine's line, cut to 80 characters.
    assert.match(card.stat, /^ERROR: /);
    assert.ok(toast.startsWith(card.stat) || card.stat.length <= 80, `${card.stat} | ${toast}`);
    assert.equal(card.title, url);
    // Remove takes the card away.
    const count = (await cards()).length;
    await clickWhenClear('#downloads .dl-card .dl-actions button:last-child');
    assert.equal((await cards()).length, count - 1);
  });

  test('the About dialog lists the real engine\'s version', async () => {
    const version = spawnSync('yt-dlp', ['--version'], { encoding: 'utf8' }).stdout.trim();
    await (await $('#info-btn')).click();
    await waitFor('the engine list', async () => (await text('#engine-ver')).includes(`yt-dlp ${version}`));
    assert.doesNotMatch(await text('#engine-ver'), /FFmpeg not found/);
    await (await $('#info-close')).click();
    assert.equal(await js('return document.getElementById("info-modal").classList.contains("hidden")'), true);
  });

  test('the language select and the theme button change the page and are remembered after a restart', async () => {
    const theme = await js('return document.documentElement.dataset.theme');
    const other = theme === 'dark' ? 'light' : 'dark';
    await (await $('#theme-btn')).click();
    assert.equal(await js('return document.documentElement.dataset.theme'), other);
    assert.equal(await text('#theme-btn'), other === 'dark' ? '☀️' : '🌙');
    await (await $('#lang option[value="ko"]')).click();
    assert.equal(await text('#fetch-btn'), '가져오기');
    assert.equal(await js('return document.documentElement.lang'), 'ko');
    // The cards left on the page speak the new language at once.
    assert.ok((await cards()).every((c) => ['완료', '취소됨'].includes(c.status)), JSON.stringify(await cards()));

    await app.quit();
    app = await launchApp({ home });
    assert.equal(await js('return document.documentElement.dataset.theme'), other);
    assert.equal(await value('#lang'), 'ko');
    assert.equal(await text('#fetch-btn'), '가져오기');
    // The default save folder is still the home's Downloads, asked anew.
    assert.equal(await value('#folder'), downloads);

    await (await $('#lang option[value="en"]')).click();
    await (await $('#theme-btn')).click();
    assert.equal(await js('return document.documentElement.dataset.theme'), theme);
  });
});
