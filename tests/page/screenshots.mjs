// Renders the window at 960 × 720 into build/screenshots/: light and dark, empty and with
// cards in every state, the About dialog, the drop overlay, the engines panel in each of its
// states, CJK languages, German and Arabic (mirrored); and the smallest window in German with
// right-to-left titles and a long save folder; then the advanced options, the list and an error
// kept on screen at 1280 × 800, in a 700 px window and at 200 % zoom.
// Run: node tests/page/screenshots.mjs [outDir]   (SHOTS_ONLY=sizes for the last ones alone)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setup, nextFrame, settle, startDownloadVia, engineStatus, checkedStatus, MISSING, MANAGED } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(process.argv[2] ?? path.join(here, '../../build/screenshots'));
fs.mkdirSync(outDir, { recursive: true });

const MB = 1024 * 1024;

// Stand-in thumbnails: small SVG "frames" as data addresses (no network in the screenshots).
function frame(a, b, c) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 90"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient></defs><rect width="160" height="90" fill="url(#g)"/><circle cx="118" cy="30" r="14" fill="${c}" opacity=".85"/><path d="M0 90 L45 48 L80 78 L108 56 L160 90Z" fill="#000" opacity=".28"/></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}
const THUMBS = [
  frame('#3a7bd5', '#00d2ff', '#ffe66d'),
  frame('#ff7e5f', '#feb47b', '#fff3b0'),
  frame('#134e5e', '#71b280', '#f9f871'),
  frame('#5f2c82', '#49a09d', '#ffd194'),
  frame('#232526', '#414345', '#e0e0e0'),
  frame('#c33764', '#1d2671', '#ffcc70'),
  frame('#0f2027', '#2c5364', '#9be15d'),
  frame('#f7971e', '#ffd200', '#ffffff'),
];

// Newest first: the list shows them in this order, top to bottom.
const STATES = [
  { title: 'Big Buck Bunny — 4K 60fps open movie', state: 'queued' },
  { title: 'Sintel: the complete short film (Blender Foundation)', state: 'downloading', p: [42.37, 1572864 * 80, 3145728 * 80, 524288 * 9, 97] },
  { title: 'Tears of Steel — 4K HDR', state: 'merging', p: [100, 812 * MB, 812 * MB, 6.2 * MB, 0] },
  { title: 'Lo-fi beats to relax and study to (1 hour mix)', state: 'extracting', mode: 'audio', p: [100, 98 * MB, 98 * MB, 3.4 * MB, 0] },
  { title: 'Cosmos Laundromat — first cycle', state: 'processing', p: [100, 1.2 * 1024 * MB, 1.2 * 1024 * MB, 11 * MB, 0] },
  { title: 'Spring — Blender open movie', state: 'completed' },
  { title: 'https://www.youtube.com/watch?v=private-video', state: 'failed', noInfo: true },
  { title: 'Agent 327: Operation Barbershop', state: 'cancelled', p: [63.1, 201 * MB, 318.6 * MB, 4.8 * MB, 25] },
];

async function addCards(page, dbl, { count = STATES.length } = {}) {
  const list = STATES.slice(0, count);
  const ids = [];
  for (let i = list.length - 1; i >= 0; i--) {
    const s = list[i];
    await dbl.set('core.invoke:get_video_info', s.noInfo ? { error: 'x' } : { value: { title: s.title, thumbnail: THUMBS[i], heights: [] } });
    const url = s.noInfo ? s.title : `https://www.youtube.com/watch?v=${i}abc`;
    ids[i] = await startDownloadVia(page, dbl, url);
  }
  await settle(page);
  for (let i = 0; i < list.length; i++) {
    const s = list[i];
    const id = ids[i];
    const [percent, downloaded, total, speed, eta] = s.p ?? [0, 0, 0, 0, 0];
    if (s.p) await dbl.emit('dl:progress', { id, percent, downloaded, total, speed, eta });
    await nextFrame(page);
    if (['merging', 'extracting', 'processing'].includes(s.state)) await dbl.emit('dl:status', { id, message: s.state });
    if (s.state === 'completed') await dbl.emit('dl:done', { id, success: true, file: `/home/user/Downloads/${s.title}.mp4`, error: '', size: 1.4 * 1024 * MB });
    if (s.state === 'failed') {
      await dbl.emit('dl:done', { id, success: false, file: '', error: 'ERROR: [youtube] private-video: Private video. Sign in if you\'ve been granted access to this video' });
    }
    if (s.state === 'cancelled') await dbl.emit('dl:done', { id, success: false, file: '', error: '__cancelled__' });
  }
  await page.fill('#url', '');
  await page.evaluate(() => {
    document.querySelector('#clear-btn').classList.add('hidden');
    document.querySelector('#toast').classList.add('hidden');
  });
  return ids;
}

async function showPreview(page) {
  await page.evaluate((src) => window.__DOUBLE__.set('core.invoke:get_video_info', {
    value: {
      title: 'Big Buck Bunny — 4K 60fps open movie (Blender Foundation, 2008) remastered in ultra high definition with Dolby sound',
      id: 'aqz-KE-bpKQ', uploader: 'Blender', duration: 634.5, thumbnail: src, webpage_url: '',
      extractor: 'Youtube', heights: [2160, 1440, 1080, 720, 480, 360],
    },
  }), THUMBS[0]);
  await page.fill('#url', 'https://www.youtube.com/watch?v=aqz-KE-bpKQ');
  await page.click('#fetch-btn');
  await page.waitForFunction(() => document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true');
  await page.evaluate(() => document.querySelector('#toast').classList.add('hidden'));
}

const MISSING_BOTH = engineStatus({ 'yt-dlp': MISSING });

async function enginesScenes(theme) {
  const base = { colorScheme: theme, behaviours: { 'core.invoke:system_dark': { value: theme === 'dark' } } };
  const panelUp = (page) => page.waitForFunction(() => !document.querySelector('#engines-panel').classList.contains('hidden'));
  const open = (status, sizes = {}) =>
    env.open({
      ...base,
      behaviours: {
        ...base.behaviours,
        'core.invoke:engines_status': { value: status },
        'core.invoke:engines_status?check': { value: checkedStatus(status, { sizes }) },
      },
    });

  // yt-dlp and deno missing, sizes known
  let { page, dbl } = await open(MISSING_BOTH, { 'yt-dlp': 3.1 * MB, deno: 41.7 * MB });
  await panelUp(page);
  await page.waitForFunction(() => document.querySelector('#ep-size').textContent !== '');
  await shoot(page, `${theme}-engines-missing`);

  // installing, mid-download
  await page.click('#ep-install');
  await dbl.emit('engines:progress', { engine: 'yt-dlp', phase: 'downloading', done: 3.1 * MB, total: 3.1 * MB });
  await dbl.emit('engines:progress', { engine: 'deno', phase: 'downloading', done: 17.2 * MB, total: 41.7 * MB });
  await shoot(page, `${theme}-engines-installing`);

  // the About dialog while the install runs
  await page.click('#info-btn');
  await shoot(page, `${theme}-about-installing`);
  await page.click('#info-close');

  // done
  await dbl.set('core.invoke:engines_status', {
    value: engineStatus({ 'yt-dlp': MANAGED('2026.12.01'), deno: MANAGED('2.1.4') }),
  });
  await dbl.emit('engines:done', {
    ok: true,
    results: [
      { engine: 'yt-dlp', outcome: 'installed', version: '2026.12.01', previous: null, error: null },
      { engine: 'deno', outcome: 'installed', version: '2.1.4', previous: null, error: null },
    ],
  });
  await page.waitForFunction(() => document.querySelector('#engines-panel').dataset.mode === 'ready');
  await shoot(page, `${theme}-engines-ready`);
  await page.click('#info-btn');
  await page.waitForFunction(() => document.querySelector('#engine-ver').textContent.includes('2.1.4'));
  await shoot(page, `${theme}-about-engines`);

  // a failure
  ({ page, dbl } = await open(MISSING_BOTH));
  await panelUp(page);
  await page.click('#ep-install');
  await dbl.emit('engines:done', {
    ok: false,
    results: [
      { engine: 'yt-dlp', outcome: 'installed', version: '2026.12.01', previous: null, error: null },
      { engine: 'deno', outcome: 'failed', version: null, previous: null, error: 'The download of deno-x86_64-unknown-linux-gnu.zip did not match its published checksum.' },
    ],
  });
  await page.waitForFunction(() => document.querySelector('#engines-panel').dataset.mode === 'failed');
  await shoot(page, `${theme}-engines-failed`);

  // an old yt-dlp, deno present, ffmpeg missing on Linux
  ({ page, dbl } = await open(
    engineStatus({
      deno: MANAGED('2.1.4'),
      ffmpeg: { ...MISSING, note: "ffmpeg is not installed. Install the package 'ffmpeg' with your package manager (sudo apt install ffmpeg)." },
    }),
    { 'yt-dlp': 3.1 * MB },
  ));
  await panelUp(page);
  await shoot(page, `${theme}-engines-old`);
  await page.click('#info-btn');
  await page.waitForFunction(() => document.querySelector('#engine-ver').textContent.includes('2023'));
  await shoot(page, `${theme}-about-missing`);
}

const shots = [];
async function shoot(page, name, { keepFocus = false } = {}) {
  await page.mouse.move(955, 715); // park the pointer where it hovers nothing
  if (!keepFocus) await page.evaluate(() => document.activeElement?.blur());
  await nextFrame(page);
  const file = path.join(outDir, `${name}.png`);
  await page.screenshot({ path: file, animations: 'disabled', caret: 'hide' });
  shots.push(file);
}

// The advanced options on their grid, the list under its heading, a narrow window and 1280 × 800
// at 200 % (as the page sees it: 640 × 400 at twice the pixels), and an engine's error kept on screen.
// scrolls the main area alone (scrollIntoView would scroll the window's body too)
function scrollMainTo(page, selector, where) {
  return page.$eval(selector, (n, at) => {
    const m = document.querySelector('main');
    const r = n.getBoundingClientRect();
    const mr = m.getBoundingClientRect();
    m.scrollTop += at === 'center' ? r.top + r.height / 2 - (mr.top + mr.height / 2) : r.top - mr.top - 12;
  }, where);
}

async function sizeScenes() {
  for (const [name, viewport, scale, lang, theme] of [
    ['size-1280', { width: 1280, height: 800 }, 1, 'en', 'light'],
    ['size-700', { width: 700, height: 600 }, 1, 'en', 'dark'],
    ['size-zoom200', { width: 640, height: 400 }, 2, 'de', 'light'],
  ]) {
    const { page, dbl } = await env.open({
      viewport,
      deviceScaleFactor: scale,
      colorScheme: theme,
      storage: { tolvane_lang: lang, tolvane_limit: '2' },
      behaviours: { 'core.invoke:system_dark': { value: theme === 'dark' } },
    });
    await page.click('details.advanced summary');
    await page.selectOption('#opt-cookies', 'firefox');
    await addCards(page, dbl);
    await scrollMainTo(page, '.adv-prefs', 'center');
    await shoot(page, `${name}-advanced`);
    await scrollMainTo(page, '#list-head', 'start');
    await shoot(page, `${name}-list`);
    await page.evaluate(() => (document.querySelector('main').scrollTop = 1e6));
    await shoot(page, `${name}-list-end`);
    await dbl.set('core.invoke:get_video_info', {
      error: 'ERROR: [youtube] private-video: Private video. Sign in if you\'ve been granted access to this video. Use --cookies-from-browser or --cookies for the authentication. See  https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for how to manually pass cookies.',
    });
    await page.fill('#url', 'https://www.youtube.com/watch?v=private-video');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => !document.querySelector('#toast-close').classList.contains('hidden'));
    await shoot(page, `${name}-error-toast`);
  }
}

async function allScenes() {
  for (const theme of ['light', 'dark']) {
    const opts = {
      colorScheme: theme,
      behaviours: { 'core.invoke:system_dark': { value: theme === 'dark' } },
    };

    let { page, dbl } = await env.open(opts);
    await shoot(page, `${theme}-empty`);

    await page.click('details.advanced summary');
    await page.click('#opt-subs');
    await page.fill('#sec-start', '01:30');
    await page.fill('#sec-end', '03:00');
    await showPreview(page);
    await page.click('#url');
    await shoot(page, `${theme}-preview-advanced`, { keepFocus: true });

    ({ page, dbl } = await env.open(opts));
    await showPreview(page);
    await addCards(page, dbl);
    await page.evaluate(() => (document.querySelector('main').scrollTop = 0));
    await shoot(page, `${theme}-cards-top`);
    await page.evaluate(() => {
      const m = document.querySelector('main');
      m.scrollTop = document.querySelector('#downloads').offsetTop - m.offsetTop - 12;
    });
    await shoot(page, `${theme}-cards`);

    await page.click('.seg-item[data-mode=audio]');
    await page.evaluate(() => (document.querySelector('main').scrollTop = 0));
    await page.click('#info-btn');
    await page.waitForFunction(() => document.querySelectorAll('#engine-ver .eng-item').length === 3);
    await shoot(page, `${theme}-about`);
    await page.click('#info-close');

    await page.evaluate(() => {
      const dt = new DataTransfer();
      document.querySelector('main').dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    await shoot(page, `${theme}-drop`);
    await page.evaluate(() => {
      document.querySelector('main').dispatchEvent(new DragEvent('dragleave', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
    });

    await page.evaluate(() => document.querySelector('#fetch-btn').click()); // toast needUrl (empty URL)
    await shoot(page, `${theme}-toast`);

    await enginesScenes(theme);
  }

  // CJK, long-text and right-to-left languages, with cards.
  for (const [lang, theme] of [['ko', 'light'], ['ja', 'dark'], ['zh', 'light'], ['de', 'dark'], ['ar', 'light'], ['ar', 'dark']]) {
    const { page, dbl } = await env.open({
      storage: { tolvane_lang: lang },
      colorScheme: theme,
      behaviours: { 'core.invoke:system_dark': { value: theme === 'dark' } },
    });
    await page.click('details.advanced summary');
    await addCards(page, dbl, { count: 4 });
    await page.evaluate(() => (document.querySelector('main').scrollTop = 0));
    await shoot(page, `${lang}-${theme}`);
  }

  // The smallest window, in German (the widest labels), with right-to-left texts from outside.
  {
    const { page, dbl } = await env.open({
      viewport: { width: 780, height: 580 },
      storage: { tolvane_lang: 'de', tolvane_folder: '/home/benutzer/Videos/Sammlung der Dokumentarfilme' },
    });
    const info = (title, uploader, i) => ({ value: { title, uploader, duration: 3725, extractor: 'Youtube', thumbnail: THUMBS[i], heights: [] } });
    await dbl.set('core.invoke:get_video_info', info('סרטון 4K מדהים על הטבע בישראל', 'ערוץ הטבע', 2));
    await page.fill('#url', 'https://www.youtube.com/watch?v=he');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true');
    await dbl.set('core.invoke:get_video_info', info('فيلم وثائقي كامل عن تاريخ الحضارة الإسلامية في الأندلس بجودة عالية 4K', 'قناة الوثائقيات', 3));
    const failed = await startDownloadVia(page, dbl, 'https://www.youtube.com/watch?v=ar1');
    await startDownloadVia(page, dbl, 'https://www.youtube.com/watch?v=ar2');
    await settle(page);
    await dbl.emit('dl:done', { id: failed, success: false, file: '', error: 'ERROR: [youtube] ar1: هذا الفيديو غير متاح في بلدك بسبب قيود حقوق النشر' });
    await page.evaluate(() => document.querySelector('#toast').classList.add('hidden'));
    await page.evaluate(() => (document.querySelector('main').scrollTop = 0));
    await shoot(page, 'narrow-de-rtl-top');
    await page.evaluate(() => (document.querySelector('main').scrollTop = 1e6));
    await shoot(page, 'narrow-de-rtl-cards');
  }
}

const env = await setup();
try {
  // SHOTS_ONLY=sizes: only the sizes (a quicker look at the layout)
  if (process.env.SHOTS_ONLY !== 'sizes') await allScenes();
  await sizeScenes();
} finally {
  await env.close();
}
for (const f of shots) console.log(path.relative(process.cwd(), f));
