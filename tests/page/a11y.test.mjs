// Usable by everyone: the page under axe-core in its main states, names and states as assistive
// technology reads them, announcements, the keyboard alone, reduced motion and contrast.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setup, settle, nextFrame, startDownloadVia, engineStatus, MANAGED } from './harness.mjs';
import { ratios, table, TABLE } from './contrast.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const AXE = fs.readFileSync(path.resolve(here, '../../node_modules/axe-core/axe.min.js'), 'utf8');

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const TITLE = 'Big Buck Bunny — 4K open movie'; // the double's video
const prog = (id, percent) => ({ id, percent, downloaded: percent * 1e5, total: 1e7, speed: 1e6, eta: 6 });

/** Serious and critical findings of axe-core, once the fades have ended (axe reads colours mid-fade). */
async function axeFindings(page) {
  await page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))),
  );
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

/** Where the focus is: an id, a card's button as "card N: text", or "body". */
const focusAt = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    const card = a.closest('.dl-card');
    if (card) return `card ${Array.from(card.parentElement.children).indexOf(card)}: ${a.textContent}`;
    return a.id ? `#${a.id}` : a.className;
  });

/** Press Tab (or Shift+Tab) until the focus is on `selector`; fails when it never gets there. */
async function tabTo(page, selector, { back = false, most = 40 } = {}) {
  for (let i = 0; i < most; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s), selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  assert.fail(`${selector} not reached by ${back ? 'Shift+Tab' : 'Tab'}; focus at ${await focusAt(page)}`);
}

const announced = (page) => page.$$eval('#announcer > *', (ns) => ns.map((n) => n.textContent));

describe('axe-core', () => {
  for (const theme of ['light', 'dark']) {
    for (const lang of ['en', 'ko']) {
      it(`finds nothing serious in nine states, ${theme}, ${lang}`, async () => {
        const { page, dbl, errors } = await env.open({ storage: { tolvane_theme: theme, tolvane_theme_migrated: '1', tolvane_lang: lang } });
        const found = {};
        found.empty = await axeFindings(page);

        await dbl.set('core.invoke:get_video_info', { error: 'ERROR: [generic] Unsupported URL: https://x.y' });
        await page.fill('#url', 'https://x.y');
        await page.click('#fetch-btn');
        await page.waitForFunction(() => !document.querySelector('#toast').classList.contains('hidden'));
        found['error toast'] = await axeFindings(page);

        await dbl.set('core.invoke:get_video_info', { value: { title: TITLE, uploader: 'Blender', duration: 634, extractor: 'Youtube', heights: [1080, 720], thumbnail: '' } });
        await page.fill('#url', 'https://example.com/watch?v=a');
        await page.click('#fetch-btn');
        await page.waitForFunction(() => !document.querySelector('#preview').classList.contains('hidden'));
        found['fetched preview'] = await axeFindings(page);

        await page.fill('#url', 'https://example.com/watch?v=a&list=PLopen');
        await page.click('#fetch-btn');
        await page.waitForFunction(() => !document.querySelector('#pl-box').classList.contains('hidden'));
        found['playlist items'] = await axeFindings(page);

        const done = await startDownloadVia(page, dbl, 'https://example.com/watch?v=a');
        const cancelled = await startDownloadVia(page, dbl);
        await dbl.emit('dl:progress', prog(done, 42));
        await nextFrame(page);
        found['downloading and queued'] = await axeFindings(page);

        await dbl.emit('dl:done', { id: done, success: true, file: '/home/user/Downloads/a.mp4', error: '' });
        found.completed = await axeFindings(page);

        const failed = await startDownloadVia(page, dbl);
        await dbl.emit('dl:done', { id: failed, success: false, file: '', error: 'ERROR: Unable to download webpage: HTTP Error 404' });
        found.failed = await axeFindings(page);

        await dbl.emit('dl:done', { id: cancelled, success: false, file: '', error: '__cancelled__' });
        found.cancelled = await axeFindings(page);

        await page.click('#info-btn');
        await page.waitForFunction(() => document.querySelectorAll('#engine-ver .eng-item').length === 3);
        found['About open'] = await axeFindings(page);

        assert.deepEqual(found, Object.fromEntries(Object.keys(found).map((k) => [k, []])));
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
        assert.deepEqual(errors, []);
      });
    }
  }
});

describe('axe-core, narrow and zoomed', () => {
  for (const [theme, lang, viewport] of [['light', 'en', { width: 700, height: 600 }], ['dark', 'de', { width: 640, height: 400 }]]) {
    it(`finds nothing serious in the list, the queue, an error kept on screen, the advanced options and the engines panel, ${theme}, ${lang}, ${viewport.width} px`, async () => {
      const progress = { percent: 42, downloaded: 42e6, total: 1e8, speed: 3e6, eta: 19 };
      const { page, dbl, errors } = await env.open({
        viewport,
        storage: { tolvane_theme: theme, tolvane_theme_migrated: '1', tolvane_lang: lang, tolvane_limit: '1', tolvane_engine_updates: 'off' },
        behaviours: {
          'core.invoke:engines_status': { value: engineStatus({ 'yt-dlp': { found: false, path: null, version: null, source: null, managed: false } }) },
          'core.invoke:list_downloads': { value: { downloads: [{ id: 'cut', added: 1, options: null, title: 'Cut short', thumbnail: '', state: 'interrupted', phase: 'downloading', progress, file: '', error: '' }], limit: 1, notice: null } },
        },
      });
      await page.waitForFunction(() => document.querySelector('#engines-panel').dataset.mode === 'offer');
      const found = {};
      for (let i = 0; i < 3; i++) await startDownloadVia(page, dbl);
      const failed = await startDownloadVia(page, dbl);
      await dbl.emit('dl:done', { id: failed, success: false, file: '', error: 'ERROR: [youtube] x: Private video. Sign in if you have been granted access to this video: https://www.youtube.com/account and https://example.com/help' });
      await dbl.set('core.invoke:get_video_info', { error: 'ERROR: [generic] Unsupported URL: https://x.y. Please report this issue on https://example.com/issues' });
      await page.fill('#url', 'https://x.y');
      await page.click('#fetch-btn');
      await page.waitForFunction(() => !document.querySelector('#toast-close').classList.contains('hidden'));
      await page.click('details.advanced summary');
      // axe takes a caption scrolled out of the main area for a hidden one: the options in view
      await page.$eval('.trim', (n) => n.scrollIntoView({ block: 'start' }));
      found['list, queue, error toast, advanced'] = await axeFindings(page);
      await page.click('details.advanced summary');
      await page.click('#ep-install');
      await dbl.emit('engines:progress', { engine: 'yt-dlp', phase: 'downloading', done: 1e6, total: 3e6 });
      found['installing'] = await axeFindings(page);
      await dbl.set('core.invoke:engines_status', { value: engineStatus({ 'yt-dlp': MANAGED('2026.12.01'), deno: MANAGED('2.1.4') }) });
      await dbl.emit('engines:done', { ok: true, results: [{ engine: 'yt-dlp', outcome: 'installed', version: '2026.12.01', previous: null, error: null }, { engine: 'deno', outcome: 'installed', version: '2.1.4', previous: null, error: null }] });
      await page.waitForFunction(() => document.querySelector('#engines-panel').dataset.mode === 'ready');
      found['engines ready'] = await axeFindings(page);
      assert.deepEqual(found, Object.fromEntries(Object.keys(found).map((k) => [k, []])));
      assert.deepEqual(errors, []);
    });
  }
});

describe('names and states', () => {
  it('names the header, the mode, the fields and the dialog, and says what is chosen, in the page language', async () => {
    const { page } = await env.open();
    const count = (role, opts) => page.getByRole(role, opts).count();
    assert.equal(await count('button', { name: 'Dark theme', pressed: false, exact: true }), 1);
    assert.equal(await count('button', { name: 'About', exact: true }), 1);
    assert.equal(await count('combobox', { name: 'Language', exact: true }), 1);
    assert.equal(await count('button', { name: 'Video', pressed: true, exact: true }), 1);
    assert.equal(await count('button', { name: 'Audio', pressed: false, exact: true }), 1);
    assert.equal(await count('textbox', { name: 'Save to', exact: true }), 1);
    await page.click('details.advanced summary');
    assert.equal(await count('textbox', { name: 'Trim section (optional) Start', exact: true }), 1);
    assert.equal(await count('textbox', { name: 'Trim section (optional) End', exact: true }), 1);
    const described = (sel) => page.$eval(sel, (n) => n.getAttribute('aria-describedby').split(' ').map((id) => document.getElementById(id).textContent).join(' '));
    assert.equal(await described('#sec-start'), 'e.g. 01:30 – 03:00');
    assert.equal(await described('#pick-btn'), 'Pasting a link into the field does the same.');

    await page.click('.seg-item[data-mode=audio]');
    await page.click('#theme-btn');
    assert.equal(await count('button', { name: 'Audio', pressed: true, exact: true }), 1);
    assert.equal(await count('button', { name: 'Video', pressed: false, exact: true }), 1);
    assert.equal(await count('button', { name: 'Dark theme', pressed: true, exact: true }), 1);

    await page.click('#info-btn');
    assert.equal(await count('dialog', { name: 'About Tolvane', exact: true }), 1);
    await page.keyboard.press('Escape');

    await page.selectOption('#lang', 'ko');
    assert.equal(await count('button', { name: '다크 테마', pressed: true, exact: true }), 1);
    assert.equal(await count('button', { name: '정보', exact: true }), 1);
    assert.equal(await count('combobox', { name: '언어', exact: true }), 1);
    assert.equal(await count('textbox', { name: '구간 자르기 (선택) 시작', exact: true }), 1);
    assert.equal(await page.$eval('#lang', (n) => n.title), 'Language'); // the tooltip stays as it was
  });

  it('gives each card a progress bar with its value and buttons that name their download', async () => {
    // no answer to the background query: the titles stay the links
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { error: 'no' } } });
    const a = await startDownloadVia(page, dbl, 'https://example.com/a');
    await startDownloadVia(page, dbl, 'https://example.com/b');
    const bar = (name) => page.getByRole('progressbar', { name, exact: true });
    assert.equal(await bar('https://example.com/a').getAttribute('aria-valuenow'), null); // queued: no value yet
    await dbl.emit('dl:progress', prog(a, 42.37));
    await nextFrame(page);
    assert.equal(await bar('https://example.com/a').getAttribute('aria-valuenow'), '42');
    // each card's Cancel and Pause described by its own title
    const cancels = await page.$$eval('.dl-actions button', (bs) => bs.map((b) => [b.textContent, document.getElementById(b.getAttribute('aria-describedby')).textContent]));
    assert.deepEqual(cancels, [['Cancel', 'https://example.com/b'], ['Pause', 'https://example.com/b'], ['Cancel', 'https://example.com/a'], ['Pause', 'https://example.com/a']]);
    await dbl.emit('dl:done', { id: a, success: true, file: '/x/a.mp4', error: '' });
    assert.equal(await bar('https://example.com/a').getAttribute('aria-valuenow'), '100');
    const finished = await page.$$eval('.dl-card:nth-child(2) .dl-actions button', (bs) => bs.map((b) => document.getElementById(b.getAttribute('aria-describedby')).textContent));
    assert.deepEqual(finished, ['https://example.com/a', 'https://example.com/a', 'https://example.com/a']);
  });
});

describe('the list of downloads', () => {
  it('is a list under a heading that counts it, with Clear finished beside it drawn like the other secondary buttons', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { error: 'no' } } });
    assert.equal(await page.isVisible('#list-title'), false); // nothing to head yet
    const a = await startDownloadVia(page, dbl, 'https://example.com/a');
    await startDownloadVia(page, dbl, 'https://example.com/b');
    const list = page.getByRole('list', { name: 'Downloads 2', exact: true });
    assert.equal(await list.getByRole('listitem').count(), 2);
    assert.equal(await page.getByRole('heading', { name: 'Downloads 2', exact: true, level: 2 }).count(), 1);
    assert.equal(await page.isVisible('#clear-finished'), false);

    await dbl.emit('dl:done', { id: a, success: true, file: '/x/a.mp4', error: '' });
    const look = (sel) => page.$eval(sel, (n) => {
      const c = getComputedStyle(n);
      return { bg: c.backgroundColor, border: c.borderTopColor, radius: c.borderTopLeftRadius, weight: c.fontWeight };
    });
    assert.deepEqual(await look('#clear-finished'), await look('#browse-btn'));
    const [head, button] = await page.$$eval(['#list-title', '#clear-finished'].join(','), (ns) => ns.map((n) => n.getBoundingClientRect().toJSON()));
    assert.ok(button.height >= 32, `Clear finished is ${button.height} px high`);
    assert.ok(button.top < head.bottom && button.bottom > head.top, 'on the heading\'s line');

    await page.click('#clear-finished');
    assert.equal(await page.getByRole('list', { name: 'Downloads 1', exact: true }).getByRole('listitem').count(), 1);
    await page.selectOption('#lang', 'ko');
    assert.equal(await page.getByRole('heading', { name: '다운로드 1', exact: true }).count(), 1);
  });
});

describe('announcements', () => {
  it('tells each phase and end of a card once, never its progress; the toast is a polite status', async () => {
    const { page, dbl } = await env.open();
    const toastRegion = await page.$eval('#toast', (n) => [n.parentElement.getAttribute('role'), n.parentElement.getAttribute('aria-live')]);
    assert.deepEqual(toastRegion, ['status', 'polite']);
    assert.deepEqual(await page.$eval('#announcer', (n) => [n.className, n.getAttribute('aria-live')]), ['sr-only', 'polite']);

    await page.fill('#url', 'https://example.com/a');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => !document.querySelector('#preview').classList.contains('hidden'));
    const a = await startDownloadVia(page, dbl, 'https://example.com/a');
    for (const p of [10, 20, 30]) {
      await dbl.emit('dl:progress', prog(a, p));
      await nextFrame(page);
    }
    await dbl.emit('dl:status', { id: a, message: 'merging' });
    await page.selectOption('#lang', 'de'); // texts rewritten, nothing new to tell
    await page.selectOption('#lang', 'en');
    await dbl.emit('dl:done', { id: a, success: true, file: '/x/a.mp4', error: '' });
    await settle(page);
    // the fetch says what it found; then each phase once
    assert.deepEqual(await announced(page), [`Found: ${TITLE}`, `Queued: ${TITLE}`, `Downloading: ${TITLE}`, `Merging: ${TITLE}`, `Completed: ${TITLE}`]);
    // the completion toast shows, but the log has said it already
    assert.deepEqual(await page.$eval('#toast', (n) => [n.textContent, n.getAttribute('aria-hidden')]), ['✓ Completed', 'true']);

    const b = await startDownloadVia(page, dbl, 'https://example.com/a');
    const c = await startDownloadVia(page, dbl, 'https://example.com/a?2');
    await dbl.emit('dl:done', { id: b, success: false, file: '', error: 'ERROR: HTTP Error 404: Not Found' });
    await dbl.emit('dl:done', { id: c, success: false, file: '', error: '__cancelled__' });
    await settle(page);
    // the log keeps only the last five lines
    assert.deepEqual(await announced(page), [
      `Completed: ${TITLE}`, `Queued: ${TITLE}`, 'Queued: https://example.com/a?2',
      `Failed: ${TITLE} — ERROR: HTTP Error 404: Not Found`, `Cancelled: ${TITLE}`, // titled by then
    ]);

    await page.fill('#url', '');
    await page.click('#download-btn');
    assert.equal(await page.$eval('#toast', (n) => n.getAttribute('aria-hidden')), null); // other toasts are read
  });

  it('says the same words twice when two downloads end alike, in the page language', async () => {
    const { page, dbl } = await env.open({ storage: { tolvane_lang: 'ko' } });
    const ids = [await startDownloadVia(page, dbl, 'https://example.com/same'), await startDownloadVia(page, dbl, 'https://example.com/same?x')];
    await page.evaluate(() => document.querySelectorAll('.dl-title').forEach((n) => (n.textContent = '같은 제목')));
    for (const id of ids) await dbl.emit('dl:done', { id, success: false, file: '', error: '__cancelled__' });
    await settle(page);
    assert.deepEqual((await announced(page)).slice(-2), ['취소됨: 같은 제목', '취소됨: 같은 제목']);
  });
});

describe('keyboard alone', () => {
  it('fetches, downloads, cancels, opens, removes, uses the dialog and the preferences; the focus is never lost', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { hold: true } } });
    await page.keyboard.press('Tab');
    await tabTo(page, '#url');
    await page.keyboard.type('https://example.com/watch?v=a');
    await tabTo(page, '#fetch-btn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__DOUBLE__.heldCount('core.invoke:get_video_info') === 1);
    assert.equal(await focusAt(page), '#fetch-btn'); // busy, still focused
    assert.equal(await page.$eval('#fetch-btn', (b) => b.getAttribute('aria-disabled')), 'true');
    await page.keyboard.press('Enter'); // busy: no second query
    await settle(page);
    assert.equal((await dbl.calls('core.invoke:get_video_info')).length, 1);
    await dbl.settle('core.invoke:get_video_info', { value: { title: TITLE, heights: [1080], thumbnail: '' } });
    await page.waitForFunction(() => !document.querySelector('#fetch-btn').hasAttribute('aria-disabled'));
    assert.equal(await focusAt(page), '#fetch-btn');

    await tabTo(page, '#download-btn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.dl-card').length === 1);
    assert.equal(await focusAt(page), '#download-btn');
    await tabTo(page, '.dl-card .mini-btn');
    assert.equal(await focusAt(page), 'card 0: Cancel');
    await page.keyboard.press('Enter');
    const [first] = await dbl.calls('core.invoke:start_download');
    assert.deepEqual(await dbl.calls('core.invoke:cancel_download'), [{ id: first.options.id }]);
    await dbl.emit('dl:done', { id: first.options.id, success: false, file: '', error: '__cancelled__' });
    assert.equal(await focusAt(page), 'card 0: Retry'); // the card was rebuilt

    // a second download, which completes while its Cancel has the focus
    await tabTo(page, '#url', { back: true });
    await page.keyboard.press('Control+A');
    await page.keyboard.type('https://example.com/watch?v=b');
    await tabTo(page, '#download-btn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.dl-card').length === 2);
    await tabTo(page, '.dl-card .mini-btn');
    assert.equal(await focusAt(page), 'card 0: Cancel');
    const second = (await dbl.calls('core.invoke:start_download'))[1].options.id;
    await dbl.emit('dl:done', { id: second, success: true, file: '/home/user/Downloads/b.mp4', error: '' });
    assert.equal(await focusAt(page), 'card 0: Open');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:open_download'), [{ id: second }]);
    assert.equal(await focusAt(page), 'card 0: Open');
    await page.keyboard.press('Tab');
    assert.equal(await focusAt(page), 'card 0: Open folder');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.deepEqual(await dbl.calls('opener.revealItemInDir'), ['/home/user/Downloads/b.mp4']);
    assert.equal(await focusAt(page), 'card 0: Open folder');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter'); // Remove: the next card down takes the focus
    assert.equal(await focusAt(page), 'card 0: Retry');
    await page.keyboard.press('Tab');
    assert.equal(await focusAt(page), 'card 0: Remove from list');
    await page.keyboard.press('Enter'); // the last card: the Download button
    assert.equal(await page.locator('.dl-card').count(), 0);
    assert.equal(await focusAt(page), '#download-btn');

    // the About dialog: focus inside, kept inside, back on the About button
    await tabTo(page, '#info-btn', { back: true });
    await page.keyboard.press('Enter');
    assert.equal(await focusAt(page), '#info-close');
    assert.deepEqual(await page.evaluate(() => ['header', 'main'].map((s) => document.querySelector(s).inert)), [true, true]);
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await page.evaluate(() => document.querySelector('.modal-card').contains(document.activeElement)), `Tab ${i + 1} left the dialog`);
    }
    await tabTo(page, '#info-close');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusAt(page), '#update-btn'); // round to the last control
    await page.keyboard.press('Enter'); // an update: the button works and keeps the focus
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), [{ engines: ['yt-dlp', 'deno'], renew: true }]);
    assert.deepEqual([await focusAt(page), await page.$eval('#update-btn', (b) => b.getAttribute('aria-disabled'))], ['#update-btn', 'true']);
    await page.keyboard.press('Enter');
    assert.equal((await dbl.calls('core.invoke:install_engines')).length, 1);
    await dbl.emit('engines:done', { ok: true, results: [] });
    await page.waitForFunction(() => !document.querySelector('#update-btn').hasAttribute('aria-disabled'));
    assert.equal(await focusAt(page), '#update-btn');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#info-modal', (n) => n.classList.contains('hidden')), true);
    assert.equal(await focusAt(page), '#info-btn');
    assert.deepEqual(await page.evaluate(() => ['header', 'main'].map((s) => document.querySelector(s).inert)), [false, false]);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter'); // on ×
    assert.equal(await focusAt(page), '#info-btn');

    // theme and language
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusAt(page), '#theme-btn');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.theme, document.querySelector('#theme-btn').getAttribute('aria-pressed')]), ['dark', 'true']);
    assert.equal(await focusAt(page), '#theme-btn');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusAt(page), '#lang');
    await page.keyboard.press('ArrowDown'); // English → 日本語
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.querySelector('#lang').getAttribute('aria-label')]), ['ja', '言語']);
    assert.equal(await focusAt(page), '#lang');
  });

  it('keeps the focus through an install started from the engines panel', async () => {
    const { page, dbl } = await env.open({ storage: { tolvane_engine_updates: 'off' }, behaviours: { 'core.invoke:engines_status': { value: engineStatus() } } });
    await page.waitForFunction(() => !document.querySelector('#engines-panel').classList.contains('hidden'));
    await page.focus('#ep-install');
    await page.keyboard.press('Enter');
    assert.equal(await focusAt(page), '#ep-cancel'); // the install button hides while it works
    await page.keyboard.press('Enter');
    assert.deepEqual([await focusAt(page), await page.$eval('#ep-cancel', (b) => b.getAttribute('aria-disabled'))], ['#ep-cancel', 'true']);
    await dbl.set('core.invoke:engines_status', { value: engineStatus({ deno: MANAGED('2.1.4') }) });
    await dbl.emit('engines:done', { ok: true, results: [{ engine: 'deno', outcome: 'installed', version: '2.1.4' }] });
    await page.waitForFunction(() => document.querySelector('#engines-panel').dataset.mode === 'ready');
    assert.equal(await focusAt(page), '#ep-close');
    await page.keyboard.press('Enter');
    assert.equal(await focusAt(page), '#url'); // the panel is gone
  });
});

describe('reduced motion', () => {
  it('runs no animation on a downloading card, the dialog or the toast; states keep their colours', async () => {
    const { page, dbl } = await env.open();
    const running = () => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName || a.transitionProperty));
    const id = await startDownloadVia(page, dbl);
    await dbl.emit('dl:progress', prog(id, 40));
    await nextFrame(page);
    assert.ok((await running()).includes('barflow')); // without the setting the bar flows

    await page.emulateMedia({ reducedMotion: 'reduce' });
    const other = await startDownloadVia(page, dbl);
    await dbl.emit('dl:progress', prog(other, 60));
    await nextFrame(page);
    await page.click('#info-btn');
    await page.evaluate(() => {
      document.querySelector('#url').value = '';
      document.querySelector('#download-btn').click(); // a toast: no link
    });
    assert.deepEqual(await running(), []);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.dl-card .bar > div')].map((f) => getComputedStyle(f).transitionDuration)), ['0s', '0s']);
    await dbl.emit('dl:done', { id, success: true, file: '/x/a.mp4', error: '' });
    const s = await page.evaluate(() => {
      const card = document.querySelectorAll('.dl-card')[1];
      return [card.querySelector('.dl-status').textContent, getComputedStyle(card.querySelector('.bar > div')).backgroundColor];
    });
    assert.deepEqual(s, ['Completed', 'rgb(18, 130, 59)']);
  });
});

describe('contrast', () => {
  it('reaches AA for every text and control pair in both palettes, and docs/contrast.md is current', () => {
    const below = [];
    for (const { pair, light, dark } of ratios()) {
      if (light.after < pair.need) below.push(`light ${pair.what} (${pair.where}): ${light.after.toFixed(3)}`);
      if (dark.after < pair.need) below.push(`dark ${pair.what} (${pair.where}): ${dark.after.toFixed(3)}`);
    }
    assert.deepEqual(below, []);
    assert.equal(fs.readFileSync(TABLE, 'utf8'), table(), 'run node tests/page/contrast.mjs --write');
  });

});
