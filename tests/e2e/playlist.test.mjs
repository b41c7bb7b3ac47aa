// A playlist item by item, in the real window with the real engine: Fetch lists the three items
// of a page the local server serves, one is unticked, the card counts the items the engine takes,
// the two files are exactly the served ones, and Open hands the card's file to the program the
// desktop names for it.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { launchApp, makeHome } from './lib/app.mjs';
import { pageOf } from './lib/cards.mjs';
import { mediaFolder, processesMentioning, serveMedia } from './lib/media.mjs';

const LONG = 240000;
const DEADLINE = 900000;

// The desktop's default program for MP4 in this home: a script that writes down what it is given.
function registerPlayer(home) {
  const record = path.join(home.dir, 'opened.txt');
  const player = path.join(home.dir, 'player.sh');
  writeFileSync(player, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(player, 0o755);
  const applications = path.join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, 'tolvane-test-player.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test player\nExec=${player} %f\nMimeType=video/mp4;\nNoDisplay=true\n`);
  writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nvideo/mp4=tolvane-test-player.desktop\n');
  return record;
}

describe('a playlist with one item unticked, then Open', { timeout: DEADLINE }, () => {
  let media;
  let server;
  let home;
  let app;
  let record;
  let downloads;

  before(async () => {
    media = mediaFolder();
    server = await serveMedia(media);
    home = makeHome();
    downloads = path.join(home.dir, 'Downloads');
    record = registerPlayer(home);
    app = await launchApp({ home });
  });
  after(async () => {
    await app?.quit();
    await server?.stop();
    for (const p of processesMentioning(server?.base ?? 'no-such-server')) process.kill(p.pid, 'SIGKILL');
    home?.remove();
  });

  const d = () => app.driver;
  const page = () => pageOf(app);
  const js = (body, ...args) => page().js(body, ...args);
  const waitFor = (what, fn, ms = LONG) => page().waitFor(what, fn, ms);
  const items = () => js(`return Array.from(document.querySelectorAll('#pl-items li')).map((li) => ({
    text: li.textContent.trim(), ticked: li.querySelector('input').checked }))`);

  test('the items are listed, the unticked one is left out, and Open reaches the desktop\'s player', async () => {
    const link = `${server.base}/three.html`;
    const field = await d().findElement(By.css('#url'));
    await js('arguments[0].scrollIntoView({ block: "center" })', field);
    await field.sendKeys(link);
    await js('document.querySelector("details.advanced").open = true');
    await js('arguments[0].scrollIntoView({ block: "center" })', await d().findElement(By.css('#opt-playlist')));
    await d().findElement(By.css('#opt-playlist')).click();
    assert.equal(await js('return document.getElementById("opt-playlist").checked'), true);
    await d().findElement(By.css('#fetch-btn')).click();

    // A toast would say why the items never came.
    const toast = () => js('const t = document.getElementById("toast"); return t.classList.contains("hidden") ? "" : t.textContent');
    await waitFor('the three items', async () => {
      const said = await toast();
      if (said) throw new Error(`the page said: ${said}`);
      return (await items()).length === 3;
    });
    let listed = await items();
    assert.deepEqual(listed.map((i) => i.ticked), [true, true, true], JSON.stringify(listed));
    assert.equal(await js('return document.getElementById("pl-count").textContent'), '3 of 3 selected');

    const second = await d().findElement(By.css('#pl-items li:nth-child(2) input'));
    await js('arguments[0].scrollIntoView({ block: "center" })', second);
    await second.click();
    listed = await items();
    assert.deepEqual(listed.map((i) => i.ticked), [true, false, true]);
    assert.equal(await js('return document.getElementById("pl-count").textContent'), '2 of 3 selected');

    const button = await d().findElement(By.css('#download-btn'));
    await js('arguments[0].scrollIntoView({ block: "center" })', button);
    await button.click();
    await waitFor('the card', async () => (await page().cards()).length === 1, 30000);

    // The engine counts the items it takes: two, whatever their places in the list.
    const seen = new Set();
    await waitFor('the card to end', async () => {
      const [card] = await page().cards();
      const count = /Item \d of \d/.exec(`${card.status} ${card.stat}`);
      if (count) seen.add(count[0]);
      return ['Completed', 'Failed', 'Cancelled'].includes(card.status);
    });
    const [card] = await page().cards();
    assert.equal(card.status, 'Completed', JSON.stringify(card));
    assert.ok(seen.has('Item 2 of 2'), [...seen].join(', '));
    assert.ok(![...seen].some((s) => s.endsWith('of 3')), [...seen].join(', '));

    // The first and third items, each exactly as served, in a folder named for the playlist; the
    // second was never fetched.
    const folder = path.join(downloads, 'Fixture Three');
    const files = readdirSync(folder).sort();
    assert.deepEqual(files, ['Fixture Three (1) [three-1].mp4', 'Fixture Three (3) [three-3].mp4']);
    assert.ok(readFileSync(path.join(folder, files[0])).equals(readFileSync(path.join(media, 'progressive.mp4'))));
    assert.ok(readFileSync(path.join(folder, files[1])).equals(readFileSync(path.join(media, 'third.mp4'))));
    assert.deepEqual(processesMentioning(server.base), []);

    // Open gives the card's own file to the program the desktop chose, and nothing else.
    assert.ok(card.buttons.includes('Open'), card.buttons.join(', '));
    await page().press(0, 'Open');
    await waitFor('the player to be started', async () => existsSync(record), 30000);
    const opened = readFileSync(record, 'utf8').trim().split('\n');
    assert.equal(opened.length, 1, opened.join(' | '));
    assert.equal(path.dirname(opened[0]), folder);
    assert.ok(files.includes(path.basename(opened[0])), opened[0]);
  });
});
