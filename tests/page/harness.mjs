// Shared set-up of the page tests: Debian's chromium driven by playwright-core, the page
// served from src/ on 127.0.0.1, the shell's test double installed before the page runs.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DOUBLE_PATH = path.join(here, 'double.js');
export const DOUBLE_SOURCE = fs.readFileSync(DOUBLE_PATH, 'utf8');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function chromiumPath() {
  return process.env.CHROMIUM_PATH || '/usr/bin/chromium';
}

/**
 * Launch chromium; returns { browser, close }. playwright's launch gives the browser a
 * fresh user-data dir of its own (a new temporary profile, removed on close).
 */
export async function launchBrowser(extraArgs = []) {
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
  return {
    browser,
    async close() {
      await browser.close().catch(() => {});
    },
  };
}

/**
 * One browser and one server for a test file. Call in `before`, close in `after`.
 */
export async function setup() {
  const server = await startServer();
  const { browser, close } = await launchBrowser();
  return {
    browser,
    server,
    /** Open the page in a fresh context. */
    open: (opts) => openPage(browser, server.url, opts),
    async close() {
      await close();
      await server.close();
    },
  };
}

/**
 * @param {import('playwright-core').Browser} browser
 * @param {string} url
 * @param {object} [opts]
 * @param {object} [opts.behaviours]  initial behaviours of the double
 * @param {Record<string,string>} [opts.storage]  localStorage seeded before the first load
 * @param {string} [opts.locale]  navigator.language
 * @param {'light'|'dark'} [opts.colorScheme]
 * @param {boolean} [opts.wait]  wait for the start-up sequence to end (default true)
 * @param {object} [opts.viewport]
 */
export async function openPage(browser, url, opts = {}) {
  const context = await browser.newContext({
    locale: opts.locale ?? 'en-US',
    colorScheme: opts.colorScheme ?? 'light',
    viewport: opts.viewport ?? { width: 960, height: 720 },
    deviceScaleFactor: opts.deviceScaleFactor ?? 1,
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (opts.storage) {
    // Seed storage once per context (not again on reload, so that restarts can be tested).
    await page.addInitScript((items) => {
      if (!localStorage.getItem('__seeded')) {
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
        localStorage.setItem('__seeded', '1');
      }
    }, opts.storage);
  }
  await page.addInitScript({
    content: `window.__TOLVANE_DOUBLE_CONFIG__ = ${JSON.stringify({ behaviours: opts.behaviours ?? {} })};\n${DOUBLE_SOURCE}`,
  });
  if (opts.initScript) await page.addInitScript(opts.initScript);
  if (opts.beforeGoto) await opts.beforeGoto(page);
  await page.goto(url);
  if (opts.wait ?? true) await waitReady(page);
  return { page, context, errors, dbl: doubleHandle(page) };
}

/** The start-up sequence ends with the subscriptions, the engines' last (its last step). */
export async function waitReady(page) {
  await page.waitForFunction(() => window.__DOUBLE__ && window.__DOUBLE__.listenerCount('engines:done') > 0);
}

/**
 * An engines_status answer: yt-dlp from the system (2023.03.04), deno missing, ffmpeg from the
 * system; `over` changes entries by name.
 */
export function engineStatus(over = {}) {
  return {
    folder: '/home/user/.local/share/tolvane/engines',
    engines: [
      { name: 'yt-dlp', found: true, path: '/usr/bin/yt-dlp', version: '2023.03.04', source: 'system', managed: false, updatable: true, note: null },
      { name: 'deno', found: false, path: null, version: null, source: null, managed: false, updatable: true, note: null },
      { name: 'ffmpeg', found: true, path: '/usr/bin/ffmpeg', version: '5.1.6-0+deb12u1', source: 'system', managed: false, updatable: false, note: null },
    ].map((e) => ({ ...e, ...(over[e.name] || {}) })),
  };
}

/** The same answer as engines_status {check: true} gives it: `latest` per name, sizes in bytes. */
export function checkedStatus(status, { latest = {}, sizes = {}, error = null } = {}) {
  return {
    ...status,
    check_error: error,
    engines: status.engines.map((e) => ({
      ...e,
      latest: latest[e.name] ?? e.version,
      outdated: !e.found || (latest[e.name] !== undefined && latest[e.name] !== e.version),
      download_size: sizes[e.name] ?? null,
    })),
  };
}

export const MISSING = { found: false, path: null, version: null, source: null, managed: false };
export const MANAGED = (version) => ({ found: true, version, source: 'managed', managed: true, path: '/home/user/.local/share/tolvane/engines/x' });

/** Node-side handle on the page's double. */
export function doubleHandle(page) {
  return {
    calls: (key) => page.evaluate((k) => window.__DOUBLE__.callsOf(k), key),
    allCalls: () => page.evaluate(() => window.__DOUBLE__.calls.map((c) => ({ key: c.key, args: c.args }))),
    clearCalls: () => page.evaluate(() => window.__DOUBLE__.clearCalls()),
    set: (key, b) => page.evaluate(([k, v]) => window.__DOUBLE__.set(k, v), [key, b]),
    queue: (key, ...bs) => page.evaluate(([k, v]) => window.__DOUBLE__.queue(k, ...v), [key, bs]),
    settle: (key, b) => page.evaluate(([k, v]) => window.__DOUBLE__.settle(k, v), [key, b]),
    heldCount: (key) => page.evaluate((k) => window.__DOUBLE__.heldCount(k), key),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__DOUBLE__.emit(n, p), [name, payload]),
    emitAll: (list) => page.evaluate((l) => window.__DOUBLE__.emitAll(l), list),
    setSystemTheme: (v) => page.evaluate((x) => window.__DOUBLE__.setSystemTheme(x), v),
  };
}

/** Wait until the page has painted the frame after now (lets queued rAF work run). */
export function nextFrame(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}

/** Settle pending microtasks and tasks of the page. */
export function settle(page) {
  return page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

let downloadSeq = 0;

/**
 * Start a download from the UI and return the new card's id (from the recorded call). Each call
 * has its own link unless one is given: the page takes the same choices again, while the first
 * card is queued or running, as the same press.
 */
export async function startDownloadVia(page, dbl, url = `https://example.com/watch?v=${++downloadSeq}`) {
  const before = (await dbl.calls('core.invoke:start_download')).length;
  await page.fill('#url', url);
  await page.click('#download-btn');
  await page.waitForFunction(
    (n) => window.__DOUBLE__.callsOf('core.invoke:start_download').length > n,
    before,
  );
  const calls = await dbl.calls('core.invoke:start_download');
  return calls[calls.length - 1].options.id;
}

export function cardLocator(page, index = 0) {
  return page.locator('#downloads .dl-card').nth(index);
}

/** The state of the first (newest) card, or of the card at `index`. */
export function cardState(page, index = 0) {
  return page.evaluate((i) => {
    const c = document.querySelectorAll('#downloads .dl-card')[i];
    if (!c) return null;
    return {
      title: c.querySelector('.dl-title').textContent,
      status: c.querySelector('.dl-status').textContent,
      stat: c.querySelector('.dl-stat').textContent,
      width: c.querySelector('.bar > div').style.width,
      renderedWidth: c.querySelector('.bar > div').getBoundingClientRect().width,
      trackWidth: c.querySelector('.bar').getBoundingClientRect().width,
      classes: Array.from(c.classList),
      buttons: Array.from(c.querySelectorAll('.dl-actions button')).map((b) => ({
        text: b.textContent,
        classes: Array.from(b.classList),
      })),
      thumb: c.querySelector('.dl-thumb').getAttribute('src'),
      animation: getComputedStyle(c.querySelector('.bar > div')).animationName,
      fillBg: getComputedStyle(c.querySelector('.bar > div')).backgroundImage,
      fillColor: getComputedStyle(c.querySelector('.bar > div')).backgroundColor,
    };
  }, index);
}

export const text = (page, sel) => page.locator(sel).textContent();
export const isHidden = (page, sel) => page.evaluate((s) => document.querySelector(s).classList.contains('hidden'), sel);
