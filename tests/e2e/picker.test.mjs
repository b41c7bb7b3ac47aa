// The target picker against a real Chromium window on the same display: press the picker in the
// application, release it over the browser, and the browser's address lands in the URL field
// and is fetched, with the user's clipboard text back afterwards.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { launchApp, makeHome } from './lib/app.mjs';
import { mediaFolder, serveMedia } from './lib/media.mjs';

const LONG = 180000;

const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8' });

// xclip stays behind as the selection's owner until another program takes it over, or until it
// has answered the given number of requests.
function setClipboard(textValue, loops = 0) {
  const args = ['-selection', 'clipboard', '-in'];
  if (loops) args.push('-loops', String(loops));
  const run = spawnSync('xclip', args, { input: textValue, stdio: ['pipe', 'ignore', 'ignore'] });
  assert.equal(run.status, 0, 'xclip could not take the clipboard');
}
const readClipboard = () => spawnSync('xclip', ['-selection', 'clipboard', '-out'], { encoding: 'utf8', timeout: 10000 }).stdout;

describe('the target picker over a real browser window', () => {
  let server;
  let home;
  let app;
  let browser;
  let profile;
  let pageUrl;

  before(async () => {
    server = await serveMedia(mediaFolder());
    pageUrl = `${server.base}/page.html`;
    home = makeHome();
    app = await launchApp({ home });
    // The application on the right of the 1600 × 1000 screen, the browser on the left.
    await app.driver.manage().window().setRect({ x: 640, y: 140, width: 960, height: 720 });
    profile = mkdtempSync(path.join(os.tmpdir(), 'tolvane-chromium-'));
    browser = spawn('chromium', [
      '--no-sandbox', '--no-first-run', '--no-default-browser-check', '--disable-gpu',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--password-store=basic', `--user-data-dir=${profile}`,
      '--window-position=0,0', '--window-size=620,900', pageUrl,
    ], { stdio: 'ignore', detached: true });
    // The window's title follows the page's once the page has loaded.
    await app.driver.wait(async () => xdotool('search', '--onlyvisible', '--name', 'Fixture Clip').status === 0,
      LONG, 'waiting for the browser to show the page');
  });
  after(async () => {
    await app?.quit();
    if (browser && browser.exitCode === null) {
      try { process.kill(-browser.pid, 'SIGTERM'); } catch { /* gone already */ }
      await new Promise((r) => (browser.exitCode !== null ? r() : browser.once('exit', r)));
    }
    await server?.stop();
    home?.remove();
    if (profile) rmSync(profile, { recursive: true, force: true, maxRetries: 10 });
  });

  const d = () => app.driver;
  const js = (body, ...args) => d().executeScript(body, ...args);

  // Presses the picker through the driver, moves the real pointer to the point and releases;
  // the pointer capture brings the release back to the button.
  async function pickAt(x, y) {
    const button = await d().findElement(By.css('#pick-btn'));
    await d().actions().move({ origin: button }).press().perform();
    assert.equal(await js('return document.body.classList.contains("picking")'), true);
    assert.equal(xdotool('mousemove', '--sync', String(x), String(y)).status, 0);
    await d().actions().release().perform();
  }

  test('released over the browser, its address is fetched and the clipboard is given back', async () => {
    setClipboard('text from before the grab');
    await pickAt(300, 500);
    await d().wait(async () => (await js('return document.getElementById("url").value')) === pageUrl,
      LONG, 'waiting for the address in the URL field');
    await d().wait(async () => /^Fixture Clip/.test(await js('return document.getElementById("preview-title").textContent')),
      LONG, 'waiting for the fetched preview');
    assert.equal(await js('return document.body.classList.contains("picking")'), false);
    assert.equal(await js('return document.getElementById("clear-btn").classList.contains("hidden")'), false);
    assert.equal(readClipboard(), 'text from before the grab');
  });

  test('released over the application itself, the answer asks for a browser and the clipboard is untouched', async () => {
    // Nothing takes the clipboard over here: the owner leaves after answering our own read.
    setClipboard('still mine', 1);
    await js('document.getElementById("url").value = ""');
    await pickAt(1100, 600);
    await d().wait(async () => (await js('return document.getElementById("toast").textContent')) === '브라우저 창 위에 놓아주세요.',
      LONG, 'waiting for the answer');
    assert.equal(await js('return document.getElementById("url").value'), '');
    assert.equal(readClipboard(), 'still mine');
  });

  test('text copied inside the application survives a grab', async () => {
    // The application's own toolkit owns the clipboard then, on the thread that runs the grab.
    await js('const u = document.getElementById("url"); u.value = "copied inside the application"; u.focus(); u.select()');
    await d().actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
    await d().wait(async () => readClipboard() === 'copied inside the application', LONG, 'waiting for the copy');
    await pickAt(300, 500);
    await d().wait(async () => (await js('return document.getElementById("url").value')) === pageUrl,
      LONG, 'waiting for the address in the URL field');
    assert.equal(readClipboard(), 'copied inside the application');
  });
});
