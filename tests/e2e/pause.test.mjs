// Several links at once and Pause, in the real window with the real engine: three links pasted from
// the system clipboard with a limit of one download at a time, the first paused mid-way and resumed
// from its partial file, and all three files exactly as the local server serves them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { launchApp, makeHome } from './lib/app.mjs';
import { pageOf } from './lib/cards.mjs';
import { mediaFolder, processesMentioning, serveMedia } from './lib/media.mjs';

// The engine and the window share two slow cores with everything else: waits are generous and
// nothing is timed, but the whole road ends at a deadline.
const LONG = 240000;
const DEADLINE = 900000;

describe('three pasted links, a limit of one, one paused and resumed', { timeout: DEADLINE }, () => {
  let served;
  let server;
  let home;
  let app;
  let clipboard;
  let downloads;

  before(async () => {
    const media = mediaFolder();
    // Three files of their own (the engine names each after its address).
    served = mkdtempSync(path.join(os.tmpdir(), 'tolvane-three-'));
    copyFileSync(path.join(media, 'progressive.mp4'), path.join(served, 'one.mp4'));
    copyFileSync(path.join(media, 'second.mp4'), path.join(served, 'two.mp4'));
    copyFileSync(path.join(media, 'progressive.mp4'), path.join(served, 'three.mp4'));
    // 1.4 MB at 120 KB/s: about twelve seconds a file, long enough to be paused mid-way.
    server = await serveMedia(served, { throttle: 120000 });
    home = makeHome();
    downloads = path.join(home.dir, 'Downloads');
    app = await launchApp({ home });
  });
  after(async () => {
    if (clipboard && clipboard.exitCode === null) clipboard.kill();
    await app?.quit();
    await server?.stop();
    // an engine the window left behind would be a fault the test reports; it is ended all the same
    for (const p of processesMentioning(server?.base ?? 'no-such-server')) process.kill(p.pid, 'SIGKILL');
    home?.remove();
    if (served) rmSync(served, { recursive: true, force: true });
  });

  const d = () => app.driver;
  const page = () => pageOf(app);
  const js = (body, ...args) => page().js(body, ...args);
  const waitFor = (what, fn, ms = LONG) => page().waitFor(what, fn, ms);
  const cards = () => page().cards();
  // Newest first: the three cards' places once all are added.
  const PLACE = { three: 0, two: 1, one: 2 };
  const card = async (title) => (await cards())[PLACE[title]];
  const press = (title, label) => page().press(PLACE[title], label);
  // The system clipboard holds the text while the window pastes it: the copy program serves it
  // from the foreground, and is ended once the paste is done.
  async function copyToClipboard(text) {
    clipboard = spawn('xclip', ['-quiet', '-selection', 'clipboard'], { stdio: ['pipe', 'ignore', 'ignore'] });
    clipboard.stdin.end(text);
    await new Promise((r) => setTimeout(r, 300));
  }

  test('the pasted links become three cards through the host\'s queue; the paused one resumes; all three files are whole', async () => {
    await page().choose('opt-limit', '1');

    const link = (name) => `${server.base}/${name}.mp4`;
    await copyToClipboard(`${link('one')}\n${link('two')}  not a link\n${link('one')}\n${link('three')}\n`);
    const field = await d().findElement(By.css('#url'));
    await js('arguments[0].scrollIntoView({ block: "center" })', field);
    await field.click();
    await field.sendKeys(Key.chord(Key.CONTROL, 'v'));
    await waitFor('the offer', async () => (await js('return document.getElementById("add-many").textContent')) === 'Add 3 downloads', 20000);
    clipboard.kill();
    assert.equal(await js('return document.getElementById("url").value'), `${link('one')} ${link('two')} ${link('three')}`);
    const offer = await d().findElement(By.css('#add-many'));
    await js('arguments[0].scrollIntoView({ block: "center" })', offer);
    await offer.click();

    // Each card learns its title in the background; one runs, two wait their turn.
    let all;
    await waitFor('three cards with their titles', async () => {
      all = await cards();
      return all.length === 3 && all.map((c) => c.title).join() === 'three,two,one';
    }, 60000);
    await waitFor('the first to move', async () => parseFloat((await card('one')).fill) >= 10);
    all = await cards();
    assert.deepEqual(all.map((c) => c.status), ['Queued', 'Queued', 'Downloading'], JSON.stringify(all));
    assert.deepEqual(all[2].buttons, ['Cancel', 'Pause']);
    assert.equal(await js('return document.getElementById("url").value'), '');

    await press('one', 'Pause');
    await waitFor('the first to be paused', async () => (await card('one')).status === 'Paused');
    const paused = await card('one');
    assert.deepEqual(paused.buttons, ['Resume', 'Remove from list']);
    const at = parseFloat(paused.fill);
    assert.ok(at >= 10 && at < 100, paused.fill);
    assert.ok(readdirSync(downloads).some((f) => f.startsWith('one') && f.endsWith('.part')), readdirSync(downloads).join(', '));
    await waitFor('the first one\'s engine to end', async () => processesMentioning(link('one')).length === 0, 60000);
    // its place in the limit goes to the next
    await waitFor('the second to start', async () => (await card('two')).status === 'Downloading');
    assert.equal((await card('three')).status, 'Queued');
    // Clear finished is not offered: nothing is finished yet
    assert.equal(await js('return document.getElementById("clear-finished").classList.contains("hidden")'), true);

    // Every width the resumed card's bar takes: the engine goes on from the partial file, so its
    // reports never go back below where the pause left it.
    await js(`const fill = Array.from(document.querySelectorAll('#downloads .dl-card')).find((c) => c.querySelector('.dl-title').textContent === 'one').querySelector('.bar > div');
      window.__widths = [];
      new MutationObserver(() => window.__widths.push(parseFloat(fill.style.width))).observe(fill, { attributes: true, attributeFilter: ['style'] });`);
    await press('one', 'Resume');
    await waitFor('all three to end', async () => (await cards()).every((c) => ['Completed', 'Failed', 'Cancelled'].includes(c.status)), LONG * 2);
    all = await cards();
    assert.deepEqual(all.map((c) => c.status), ['Completed', 'Completed', 'Completed'], JSON.stringify(all));
    const widths = await js('return window.__widths');
    assert.ok(widths.length > 0 && widths.every((w) => w >= at - 0.5), `${at}: ${widths.join(' ')}`);

    const files = readdirSync(downloads).sort();
    assert.deepEqual(files, ['one [one].mp4', 'three [three].mp4', 'two [two].mp4']);
    for (const name of ['one', 'two', 'three']) {
      assert.ok(readFileSync(path.join(downloads, `${name} [${name}].mp4`)).equals(readFileSync(path.join(served, `${name}.mp4`))), `${name} is the served file`);
    }
    assert.deepEqual(processesMentioning(server.base), []);
  });
});
