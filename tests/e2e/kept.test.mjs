// Nothing is lost, in the real window: the cards survive a reload and a killed host (the real
// engine resumes its partial file), a failed download is retried, the simultaneous limit queues
// downloads in order, a browser's cookies reach the engine where they belong, one output never
// gets two engines, Clear finished leaves what is not finished, and no list file can stop the start.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { createInterface } from 'node:readline';
import { bin, fakeEnginePath, inPage, launchApp, makeHome, root, waitForPage } from './lib/app.mjs';
import { pageOf } from './lib/cards.mjs';
import { mediaFolder, probe, processesMentioning, serveMedia } from './lib/media.mjs';


const hostPids = () => spawnSync('pgrep', ['-f', bin('tolvane-webdriver')], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);

describe('the kept list of downloads with the real engine', () => {
  let media;
  let slow;
  let late;
  let lateDir;
  let home;
  let app;
  let page;
  let downloads;

  before(async () => {
    media = mediaFolder();
    // 1.4 MB at 60 KB/s: about 25 seconds a file, long enough to reload or kill the host mid-way.
    slow = await serveMedia(media, { throttle: 60000 });
    lateDir = mkdtempSync(path.join(os.tmpdir(), 'tolvane-late-'));
    late = await serveMedia(lateDir);
    home = makeHome();
    downloads = path.join(home.dir, 'Downloads');
    app = await launchApp({ home });
    page = pageOf(app);
  });
  after(async () => {
    await app?.quit();
    for (const server of [slow, late]) await server?.stop();
    for (const p of processesMentioning(slow?.base ?? 'no-such-server')) process.kill(p.pid, 'SIGKILL');
    home?.remove();
    rmSync(lateDir, { recursive: true, force: true });
  });

  const mp4s = () => readdirSync(downloads).filter((f) => f.endsWith('.mp4'));

  test('a reload while two downloads run brings both cards back, and both finish', async () => {
    await page.download(`${slow.base}/progressive.mp4`);
    await page.download(`${slow.base}/second.mp4`);
    await page.waitFor('both to move', async () => (await page.cards()).every((c) => c.status === 'Downloading' && parseFloat(c.fill) > 0));
    await app.driver.navigate().refresh();
    await waitForPage(app.driver);
    let cards;
    // A title whose query was still running at the reload is asked for again: it may come a
    // moment after the card.
    await page.waitFor('the cards to come back with their titles', async () => {
      cards = await page.cards();
      return cards.length === 2 && cards[0].title === 'second' && cards[1].title === 'progressive';
    }, 20000);
    assert.ok(cards.every((c) => c.buttons.includes('Cancel')), JSON.stringify(cards));
    await page.waitFor('both to end', async () => (cards = await page.cards()).every((c) => c.status === 'Completed'));
    assert.deepEqual(mp4s().sort(), ['progressive [progressive].mp4', 'second [second].mp4']);
    for (const f of mp4s()) assert.match(probe(path.join(downloads, f)).format.format_name, /mp4/);
    // Clear finished takes every ended card away, here and in the host's list.
    await (await app.driver.findElement(By.css('#clear-finished'))).click();
    assert.deepEqual(await page.cards(), []);
  });

  test('a host killed mid-download shows the card as Interrupted; Resume completes a whole file', async () => {
    for (const f of mp4s()) rmSync(path.join(downloads, f));
    await page.download(`${slow.base}/progressive.mp4`);
    await page.waitFor('the download to pass 20%', async () => parseFloat((await page.cards())[0].fill) >= 20);
    for (const pid of hostPids()) process.kill(Number(pid), 'SIGKILL');
    // The engine ends at its next write into the pipe nobody reads any more.
    await page.waitFor('the orphaned engine to end', async () => processesMentioning(slow.base).length === 0, 60000);
    assert.ok(readdirSync(downloads).some((f) => f.endsWith('.part')), readdirSync(downloads).join(', '));
    await app.quit();

    app = await launchApp({ home });
    page = pageOf(app);
    let card;
    await page.waitFor('the card to come back', async () => ([card] = await page.cards()).length > 0, 20000);
    assert.equal(card.status, 'Interrupted', JSON.stringify(card));
    assert.deepEqual(card.buttons, ['Resume', 'Remove from list']);
    assert.ok(parseFloat(card.fill) >= 20, card.fill);
    await page.press(0, 'Resume');
    await page.waitFor('the resumed download to end', async () => ['Completed', 'Failed'].includes(([card] = await page.cards())[0]?.status));
    assert.equal(card.status, 'Completed', JSON.stringify(card));
    assert.deepEqual(mp4s(), ['progressive [progressive].mp4']);
    const streams = probe(path.join(downloads, mp4s()[0])).streams.map((s) => [s.codec_type, s.codec_name]);
    assert.deepEqual(streams.sort(), [['audio', 'aac'], ['video', 'h264']]);
    const whole = spawnSync('ffmpeg', ['-v', 'error', '-i', path.join(downloads, mp4s()[0]), '-f', 'null', '-'], { encoding: 'utf8' });
    assert.equal(whole.stderr.trim(), '', 'the resumed file decodes without an error');
    // The server honours ranges: the engine went on from its partial file, and the two halves
    // make the served file exactly.
    assert.ok(readFileSync(path.join(downloads, mp4s()[0])).equals(readFileSync(path.join(media, 'progressive.mp4'))), 'the resumed file is the served one');
  });

  test('Retry starts a failed download again on the same card', async () => {
    await page.download(`${late.base}/late.mp4`);
    await page.waitFor('the failure', async () => (await page.cards())[0].status === 'Failed');
    assert.deepEqual((await page.cards())[0].buttons, ['Retry', 'Remove from list']);
    const count = (await page.cards()).length;
    copyFileSync(path.join(media, 'progressive.mp4'), path.join(lateDir, 'late.mp4'));
    await page.press(0, 'Retry');
    await page.waitFor('the retried download to end', async () => ['Completed', 'Failed'].includes((await page.cards())[0].status));
    const cards = await page.cards();
    assert.equal(cards.length, count);
    assert.equal(cards[0].status, 'Completed', JSON.stringify(cards[0]));
    assert.ok(mp4s().includes('late [late].mp4'), mp4s().join(', '));
  });

  test('the same link pressed again while it downloads runs no second engine: one card, a whole file', async () => {
    for (const f of readdirSync(downloads)) rmSync(path.join(downloads, f), { recursive: true });
    await page.js('document.getElementById("clear-finished").click()');
    const url = `${slow.base}/progressive.mp4`;
    await page.download(url);
    await page.waitFor('the download to move', async () => (await page.cards())[0].status === 'Downloading');
    const button = await app.driver.findElement(By.css('#download-btn'));
    await page.js('arguments[0].scrollIntoView({ block: "center" })', button);
    await button.click();
    await page.waitFor('the page to tell', async () => (await page.js('return document.getElementById("toast").textContent')) === 'This link is already downloading.', 20000);
    // The host refuses it too, whoever asks.
    const again = await inPage(app.driver, async () => {
      const { downloads: kept } = await window.__TOLVANE__.core.invoke('list_downloads');
      const running = kept.find((r) => r.state === 'running');
      return window.__TOLVANE__.core.invoke('start_download', { options: { ...running.options, id: 'second-press' } });
    });
    assert.deepEqual(again, { error: 'This link is already downloading.' });
    let cards;
    await page.waitFor('the download to end', async () => ['Completed', 'Failed'].includes((cards = await page.cards())[0].status));
    assert.equal(cards.filter((c) => c.title === 'progressive').length, 1, JSON.stringify(cards));
    assert.equal(cards[0].status, 'Completed', JSON.stringify(cards[0]));
    assert.ok(readFileSync(path.join(downloads, 'progressive [progressive].mp4')).equals(readFileSync(path.join(media, 'progressive.mp4'))), 'the file is the served one');
  });
});

describe('list files another run left', () => {
  const dataOf = (home) => path.join(home.env.XDG_DATA_HOME, 'tolvane');
  const record = (id, state) => ({ id, added: 1, title: `Title ${id}`, thumbnail: '', state, phase: null, progress: { percent: 30, downloaded: 3, total: 10, speed: null, eta: null }, file: '', error: '',
    options: { id, url: `https://example.org/${id}`, output_dir: '/tmp', mode: 'video', quality: 'best', format: 'mp4', subtitles: false, embed_thumbnail: false, playlist: false } });
  const statusOf = (app) => app.driver.executeScript(`return Array.from(document.querySelectorAll('#downloads .dl-card')).map((c) => [
    c.querySelector('.dl-title').textContent, c.querySelector('.dl-status').textContent,
    Array.from(c.querySelectorAll('.dl-actions button')).map((b) => b.textContent)])`);

  test('Clear finished takes the Completed card and leaves the Interrupted one with Resume, after a reload too', async () => {
    const home = makeHome();
    mkdirSync(dataOf(home), { recursive: true });
    writeFileSync(path.join(dataOf(home), 'downloads.json'), JSON.stringify({ version: 1, downloads: [record('done', 'completed'), record('cut', 'running')] }));
    const app = await launchApp({ home, env: { PATH: fakeEnginePath() } });
    try {
      await waitForPage(app.driver);
      await app.driver.wait(async () => (await statusOf(app)).length === 2, 20000, 'the two cards');
      await (await app.driver.findElement(By.css('#clear-finished'))).click();
      const left = [['Title cut', 'Interrupted', ['Resume', 'Remove from list']]];
      // The card goes once the host has forgotten it.
      await app.driver.wait(async () => (await statusOf(app)).length === 1, 10000, 'the completed card to go').catch(() => {});
      assert.deepEqual(await statusOf(app), left);
      await app.driver.navigate().refresh();
      await waitForPage(app.driver);
      await app.driver.wait(async () => (await statusOf(app)).length > 0, 20000, 'the card to come back');
      assert.deepEqual(await statusOf(app), left);
    } finally {
      await app.quit();
      home.remove();
    }
  });

  test('a downloads.json and an engines.json nested 100,000 deep: the window starts, the companion answers, the list is set aside', async () => {
    const home = makeHome();
    const deep = `{"downloads": [], "x": ${'['.repeat(100000)}${']'.repeat(100000)}}`;
    mkdirSync(path.join(dataOf(home), 'engines'), { recursive: true });
    writeFileSync(path.join(dataOf(home), 'downloads.json'), deep);
    writeFileSync(path.join(dataOf(home), 'engines', 'engines.json'), deep);
    const cli = (...args) => spawnSync(bin('tolvane-cli'), args, { env: { ...process.env, ...home.env }, encoding: 'utf8', timeout: 60000 });
    const status = cli('engines_status');
    assert.equal(status.status, 0, status.stderr);
    assert.ok(Array.isArray(JSON.parse(status.stdout.split('\n')[0]).engines), status.stdout);
    const app = await launchApp({ home });
    try {
      await waitForPage(app.driver);
      await app.driver.wait(async () => app.driver.executeScript('return document.getElementById("toast").textContent.includes("damaged-")'), 20000, 'the notice');
      const aside = readdirSync(dataOf(home)).filter((f) => f.startsWith('downloads.json.damaged-'));
      assert.equal(aside.length, 1, readdirSync(dataOf(home)).join(', '));
      assert.equal(readFileSync(path.join(dataOf(home), aside[0]), 'utf8'), deep, 'kept as it was');
      const engines = await inPage(app.driver, () => window.__TOLVANE__.core.invoke('engines_status'));
      assert.ok(Array.isArray(engines.value?.engines), JSON.stringify(engines));
      const listed = cli('list_downloads');
      assert.equal(listed.status, 0, listed.stderr);
      assert.deepEqual(JSON.parse(listed.stdout.split('\n')[0]).downloads, []);
    } finally {
      await app.quit();
      home.remove();
    }
  });
});

describe('the queue and cookies, with the scripted engine', () => {
  let home;
  let app;
  let page;
  let scratch;

  before(async () => {
    home = makeHome();
    scratch = mkdtempSync(path.join(os.tmpdir(), 'tolvane-args-'));
    app = await launchApp({ home, env: { PATH: fakeEnginePath() } });
    page = pageOf(app);
  });
  after(async () => {
    await app?.quit();
    home?.remove();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('with a limit of 1, three downloads run one at a time, in order', async () => {
    await page.choose('opt-limit', '1');
    // The address is the fake engine's script: each job runs a second and a half.
    for (const n of [1, 2, 3]) await page.download(`script:out PROG|${n}|10|NA|NA|NA;sleep 1500;out [download] Destination: /tmp/q${n}.mp4;exit 0`);
    const started = [];
    await page.waitFor('all three to end', async () => {
      const cards = (await page.cards()).reverse(); // oldest first
      const moving = cards.filter((c) => !['Queued', 'Completed'].includes(c.status));
      assert.ok(moving.length <= 1, JSON.stringify(cards));
      cards.forEach((c, i) => { if (c.status !== 'Queued' && !started.includes(i)) started.push(i); });
      return cards.every((c) => c.status === 'Completed');
    });
    assert.deepEqual(started, [0, 1, 2]);
    await page.choose('opt-limit', '0');
  });

  test('a browser\'s cookies go right after the common arguments, and a failure to read them names the browser', async () => {
    const withCookies = path.join(scratch, 'with.txt');
    const without = path.join(scratch, 'without.txt');
    await page.choose('opt-cookies', 'firefox');
    await page.download(`script:args ${withCookies};err ERROR: could not find firefox cookies database in "/nowhere";exit 1`);
    await page.waitFor('the failure', async () => (await page.cards())[0].status === 'Failed');
    assert.equal((await page.cards())[0].stat, 'Could not read the cookies of Firefox');
    await page.choose('opt-cookies', '');
    await page.download(`script:args ${without};exit 0`);
    await page.waitFor('the end', async () => (await page.cards())[0].status === 'Completed');

    // The file holds each run of the engine (the page's information query runs it too): the
    // download's is the one with its arguments.
    const args = (file) => readFileSync(file, 'utf8').split('END\n')
      .map((run) => run.split('\n').filter(Boolean).map((l) => l.replace(/^ARG:/, '')))
      .find((run) => run.includes('--newline'));
    const a = args(withCookies);
    const b = args(without);
    const at = a.indexOf('--cookies-from-browser');
    assert.ok(at > 0, a.join(' '));
    assert.equal(a[at + 1], 'firefox');
    assert.equal(a[at + 2], '--newline', 'the cookies come right before the download arguments');
    assert.equal(b.indexOf('--cookies-from-browser'), -1);
    // Apart from the two and the address, the lists are the same element for element.
    assert.deepEqual([...a.slice(0, at), ...a.slice(at + 2, -1)], b.slice(0, -1));
  });
  test('a download that ends while the window is not the active one is told by a desktop notification', async () => {
    // A notification service of the test's own on the session bus (the run has a bus of its own).
    const service = spawn('/usr/bin/python3', [path.join(root, 'tests/fixtures/notification-service.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
    const shown = [];
    const lines = createInterface({ input: service.stdout });
    const ready = new Promise((resolve) => lines.on('line', (line) => (line === 'ready' ? resolve() : shown.push(JSON.parse(line)))));
    try {
      await ready;
      // Another window takes the focus, as when the user works elsewhere.
      const other = spawn('/usr/bin/python3', ['-c', 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk; '
        + 'w = Gtk.Window(title="elsewhere"); w.show_all(); w.present(); Gtk.main()'], { stdio: 'ignore' });
      const focused = () => inPage(app.driver, () => window.__TOLVANE__.window.isFocused());
      try {
        const elsewhere = () => spawnSync('xdotool', ['search', '--name', '^elsewhere$'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
        await page.waitFor('the other window', async () => elsewhere() !== '', 20000);
        spawnSync('xdotool', ['windowfocus', '--sync', elsewhere()]);
        await page.waitFor('the focus to leave', async () => (await focused()).value === false, 20000);
        await page.download('script:out [download] Destination: /tmp/told.mp4;exit 0');
        await page.waitFor('the notification', async () => shown.length > 0, 20000);
        assert.deepEqual(shown[0], { id: 1, app: 'Tolvane', summary: 'script:out [download] Destination: /tmp/told.mp4;exit 0', body: 'Completed', actions: ['default', 'Open'] });
        // Clicking it brings the window forward.
        service.stdin.write('click 1\n');
        await page.waitFor('the window to come forward', async () => (await focused()).value === true, 20000);
      } finally {
        other.kill();
      }
    } finally {
      service.kill();
    }
  });
});
