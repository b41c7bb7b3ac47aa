// Download cards, their states and buttons, progress painting, formatting, toast; cards at every
// size (a narrow window, a large zoom), their place in the queue, what a finished card tells, and
// the same look before and after a restart.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, settle, nextFrame, isHidden, cardState, startDownloadVia } from './harness.mjs';

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const MB = 1024 * 1024;
const prog = (id, percent, downloaded, total, speed, eta) => ({ id, percent, downloaded, total, speed, eta });

// Counts the page's animation-frame requests (the page's only use of rAF is painting).
const COUNT_RAF = () => {
  const orig = window.requestAnimationFrame.bind(window);
  window.__rafCount = 0;
  window.requestAnimationFrame = (cb) => {
    window.__rafCount += 1;
    return orig(cb);
  };
};

describe('a card through each of its states', () => {
  it('queued → downloading → merging → completed, with its bar and buttons', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl, 'https://example.com/v');
    let c = await cardState(page);
    assert.equal(c.status, 'Queued');
    assert.equal(c.stat, '');
    assert.equal(c.width, '');
    assert.equal(c.renderedWidth, 0);
    assert.equal(c.animation, 'barflow');
    assert.deepEqual(c.buttons, [{ text: 'Cancel', classes: ['mini-btn'] }, { text: 'Pause', classes: ['mini-btn'] }]);
    assert.deepEqual(c.classes, ['dl-card']);

    await dbl.emit('dl:progress', prog(id, 42.37, 1572864, 3145728, 524288, 3));
    await nextFrame(page);
    c = await cardState(page);
    assert.equal(c.status, 'Downloading');
    assert.equal(c.width, '42.37%');
    assert.equal(c.stat, '42.4%  1.5 MB / 3.0 MB  ·  512 KB/s  ·  ETA 0:03');

    await dbl.emit('dl:status', { id, message: 'merging' });
    c = await cardState(page);
    assert.equal(c.status, 'Merging…');
    assert.deepEqual(c.buttons.map((b) => b.text), ['Cancel', 'Pause']);
    // Progress still paints in merging, and does not change the status back.
    await dbl.emit('dl:progress', prog(id, 99, 3 * MB, 3 * MB, -1, -1));
    await nextFrame(page);
    c = await cardState(page);
    assert.equal(c.status, 'Merging…');
    assert.equal(c.stat, '99.0%  3.0 MB / 3.0 MB');

    // the finished file's size (the streams' totals do not add up to it) and its own format
    await dbl.emit('dl:done', { id, success: true, file: '/home/user/Downloads/v [x].mkv', error: '', size: 5.5 * MB });
    c = await cardState(page);
    assert.equal(c.status, 'Completed');
    assert.equal(c.stat, '5.5 MB  ·  MKV');
    assert.equal(c.width, '100%');
    assert.deepEqual(c.classes, ['dl-card', 'done']);
    assert.equal(c.animation, 'none');
    assert.equal(c.fillColor, 'rgb(18, 130, 59)'); // --ok (docs/contrast.md)
    assert.deepEqual(c.buttons, [
      { text: 'Open', classes: ['mini-btn', 'ok'] },
      { text: 'Open folder', classes: ['mini-btn'] },
      { text: 'Remove from list', classes: ['mini-btn'] },
    ]);
    assert.equal(await page.textContent('#toast'), '✓ Completed');

    // Open asks the host to open the card's file, naming the card and never the path.
    await page.click('.dl-card .mini-btn.ok');
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:open_download'), [{ id }]);
    // Open folder reveals the file.
    await page.click('.dl-card .mini-btn >> text="Open folder"');
    await settle(page);
    assert.deepEqual(await dbl.calls('opener.revealItemInDir'), ['/home/user/Downloads/v [x].mkv']);
    assert.deepEqual(await dbl.calls('opener.openPath'), []);

    // Remove forgets the card; the empty state comes back.
    await page.click('.dl-card .mini-btn >> text="Remove from list"');
    assert.equal(await page.locator('.dl-card').count(), 0);
    assert.equal(await isHidden(page, '#empty-state'), false);
    // Events of a removed card are ignored.
    await dbl.emit('dl:progress', prog(id, 50, 1, 2, 3, 4));
    await dbl.emit('dl:status', { id, message: 'merging' });
    await dbl.emit('dl:done', { id, success: false, file: '', error: 'x' });
    await nextFrame(page);
    assert.equal(await page.locator('.dl-card').count(), 0);
  });

  it('scrolls a new card fully into view in a short window, where the options fill the view', async () => {
    const { page, dbl } = await env.open({ viewport: { width: 780, height: 580 } });
    await startDownloadVia(page, dbl);
    await page.waitForFunction(() => {
      const m = document.querySelector('main').getBoundingClientRect();
      const c = document.querySelector('.dl-card').getBoundingClientRect();
      return c.top >= m.top && c.bottom <= m.bottom;
    });
  });

  it('maps every phase word, from any state, and ignores others', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl);
    for (const [message, want] of [
      ['extracting', 'Extracting audio…'],
      ['processing', 'Processing…'],
      ['merging', 'Merging…'],
      ['downloading', 'Merging…'],
      ['MERGING', 'Merging…'],
      ['already', 'Completed'],
    ]) {
      await dbl.emit('dl:status', { id, message });
      assert.equal((await cardState(page)).status, want, message);
    }
    // "already": Completed while Cancel remains until dl:done; no class, bar untouched.
    const c = await cardState(page);
    assert.deepEqual(c.buttons.map((b) => b.text), ['Cancel', 'Pause']);
    assert.deepEqual(c.classes, ['dl-card']);
    assert.equal(c.animation, 'barflow');
    // A status never turns the card back to queued, and progress from "completed" keeps it.
    await dbl.emit('dl:progress', prog(id, 10, 1, 10, 1, 1));
    await nextFrame(page);
    assert.equal((await cardState(page)).status, 'Completed');
  });

  it('cancel: calls cancel_download, changes nothing until dl:done, then keeps how far it got, without speed or time left', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl);
    await dbl.emit('dl:progress', prog(id, 30, 3 * MB, 10 * MB, 2 * MB, 4));
    await nextFrame(page);
    await page.click('.dl-card .mini-btn');
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:cancel_download'), [{ id }]);
    let c = await cardState(page);
    assert.equal(c.status, 'Downloading');
    assert.deepEqual(c.buttons.map((b) => b.text), ['Cancel', 'Pause']);
    // A progress received but not painted is dropped by dl:done.
    await dbl.emitAll([
      ['dl:progress', prog(id, 35, 3.5 * MB, 10 * MB, 2 * MB, 3)],
      ['dl:done', { id, success: false, file: '', error: '__cancelled__' }],
    ]);
    await nextFrame(page);
    c = await cardState(page);
    assert.equal(c.status, 'Cancelled');
    assert.equal(c.stat, '30.0%  3.0 MB / 10 MB');
    assert.equal(c.width, '30%');
    assert.deepEqual(c.classes, ['dl-card']);
    assert.equal(c.animation, 'barflow');
    assert.deepEqual(c.buttons, [{ text: 'Retry', classes: ['mini-btn'] }, { text: 'Remove from list', classes: ['mini-btn'] }]);
    assert.equal(await page.textContent('#toast'), '');
  });

  it('a failed cancel is not reported and leaves the card as it was', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:cancel_download': { error: 'boom' } } });
    await startDownloadVia(page, dbl);
    await page.click('.dl-card .mini-btn');
    await settle(page);
    assert.equal(await page.textContent('#toast'), '');
    assert.equal((await cardState(page)).status, 'Queued');
  });

  it('failed: the whole error on the card, wrapped and selectable, a full-width error bar even at 0% that says 0', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl);
    const error = 'ERROR: [youtube] abc: Private video. Sign in if you have been granted access: https://www.youtube.com/account ' + 'x'.repeat(190);
    await dbl.emit('dl:done', { id, success: false, file: '', error });
    const c = await cardState(page);
    assert.equal(c.status, 'Failed');
    assert.equal(c.stat, error);
    const stat = await page.$eval('.dl-stat', (n) => ({ title: n.title, select: getComputedStyle(n).userSelect, cut: n.scrollWidth > n.clientWidth || n.scrollHeight > n.clientHeight, lines: Math.round(n.getBoundingClientRect().height / parseFloat(getComputedStyle(n).lineHeight)) }));
    assert.deepEqual([stat.title, stat.select, stat.cut], ['', 'text', false]);
    assert.ok(stat.lines >= 2, `${stat.lines} line(s)`);
    await page.click('.dl-stat', { clickCount: 3 });
    assert.equal(await page.evaluate(() => String(getSelection()).trim()), error);
    assert.equal(await page.$eval('.dl-card [role=progressbar]', (n) => n.getAttribute('aria-valuenow')), '0');
    // a screen reader hears the first sentence only
    await settle(page);
    assert.equal(await page.$eval('#announcer', (n) => n.lastElementChild.textContent), 'Failed: Big Buck Bunny — 4K open movie — ERROR: [youtube] abc: Private video.');
    assert.deepEqual(c.classes, ['dl-card', 'error']);
    assert.equal(c.animation, 'none');
    assert.equal(c.fillColor, 'rgb(225, 29, 72)');
    await page.waitForTimeout(250); // past the width transition
    const c2 = await cardState(page);
    assert.equal(c2.renderedWidth, c2.trackWidth);
    assert.deepEqual(c.buttons.map((b) => b.text), ['Retry', 'Remove from list']);
  });

  it('failed without an error text shows "Failed" in the current language', async () => {
    const { page, dbl } = await env.open({ storage: { tolvane_lang: 'ko' } });
    const a = await startDownloadVia(page, dbl);
    const b = await startDownloadVia(page, dbl);
    await dbl.emit('dl:done', { id: a, success: false, file: '' });
    await dbl.emit('dl:done', { id: b, success: false, file: '', error: '' });
    assert.equal((await cardState(page, 1)).stat, '실패');
    assert.equal((await cardState(page, 0)).stat, '실패');
  });

  it('dl:done drops progress not yet painted: a completed card with no file or size named shows the format asked for and a full bar', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl);
    await dbl.emitAll([
      ['dl:progress', prog(id, 97, 97, 100, 5, 1)],
      ['dl:done', { id, success: true, file: '', error: '' }],
    ]);
    await nextFrame(page);
    const c = await cardState(page);
    assert.equal(c.status, 'Completed');
    assert.equal(c.stat, 'MP4');
    assert.equal(c.width, '100%');
  });

  it('Open folder without a file opens the save folder of the moment of the click; a failed reveal falls back', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'opener.revealItemInDir': { error: 'gone' } } });
    const a = await startDownloadVia(page, dbl);
    const b = await startDownloadVia(page, dbl);
    await dbl.emit('dl:done', { id: a, success: true, error: '' });
    await dbl.emit('dl:done', { id: b, success: true, file: '/x/y.mp4', error: '' });
    await dbl.set('dialog.open', { value: '/new/folder' });
    await page.click('#browse-btn');
    await page.waitForFunction(() => document.querySelector('#folder').value === '/new/folder');
    await page.click('.dl-card:nth-child(2) .mini-btn >> text="Open folder"'); // card a, no file
    await page.click('.dl-card:nth-child(1) .mini-btn >> text="Open folder"'); // card b, reveal fails
    await settle(page);
    assert.deepEqual(await dbl.calls('opener.revealItemInDir'), ['/x/y.mp4']);
    assert.deepEqual(await dbl.calls('opener.openPath'), ['/new/folder', '/new/folder']);
  });
});

describe('texts from outside', () => {
  // Where each character of an element's text is drawn, by its index in the text.
  const layout = (page, sel) =>
    page.$eval(sel, (node) => {
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      const at = [];
      for (let t = walker.nextNode(); t; t = walker.nextNode()) {
        for (let i = 0; i < t.data.length; i++) {
          const r = document.createRange();
          r.setStart(t, i);
          r.setEnd(t, i + 1);
          const b = r.getBoundingClientRect();
          at.push({ ch: t.data[i], left: b.left, right: b.right });
        }
      }
      const box = node.getBoundingClientRect();
      return { text: at.map((a) => a.ch).join(''), at, box: { left: box.left, right: box.right } };
    });
  const HEBREW = 'סרטון 4K מדהים';
  const ARABIC = 'فيلم وثائقي كامل عن تاريخ الحضارة الإسلامية في الأندلس بجودة عالية جداً وبدون إعلانات مزعجة أبداً';

  it('lays out right-to-left titles, names and reasons in their own direction, in a narrow window', async () => {
    const { page, dbl } = await env.open({
      viewport: { width: 780, height: 580 },
      behaviours: { 'core.invoke:get_video_info': { value: { title: HEBREW, uploader: 'ערוץ הטבע', duration: 3725, extractor: 'Youtube', thumbnail: '', heights: [] } } },
    });
    await page.fill('#url', 'https://example.com/he');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true');
    await dbl.set('core.invoke:get_video_info', { value: { title: ARABIC, uploader: '', duration: 0, extractor: '', thumbnail: '', heights: [] } });
    const id = await startDownloadVia(page, dbl, 'https://example.com/ar');
    await page.waitForFunction((t) => document.querySelector('.dl-title').textContent === t, ARABIC);
    const failed = await startDownloadVia(page, dbl, 'https://example.com/ar2');
    await dbl.emit('dl:done', { id: failed, success: false, file: '', error: `${ARABIC}: 403` });
    void id;

    // The first word of a right-to-left text is its rightmost, the "4K" inside stays in its place.
    const he = await layout(page, '#preview-title');
    assert.equal(he.text, HEBREW);
    assert.ok(he.at[0].left > he.at.at(-1).left, JSON.stringify(he.at));
    const k = he.text.indexOf('4K');
    assert.ok(he.at[0].left > he.at[k].left && he.at[k].left > he.at.at(-1).left, 'the 4K between the two words');
    // The details keep the page's order: uploader, duration, extractor from left to right.
    const meta = await layout(page, '#preview-meta');
    const x = (needle) => meta.at[meta.text.indexOf(needle)].left;
    assert.ok(x('ע') < x('1:02:05') && x('1:02:05') < x('Youtube'), meta.text);
    // A title or a reason cut by the card's width keeps its beginning in view: the cut is at its end.
    for (const sel of ['.dl-card:nth-child(2) .dl-title', '.dl-card:nth-child(1) .dl-stat']) {
      const t = await layout(page, sel);
      assert.ok(t.at[0].right <= t.box.right + 0.5 && t.at[0].left >= t.box.left, `${sel}: ${JSON.stringify([t.at[0], t.box])}`);
      assert.ok(t.at[0].left > t.at[1].left, sel);
    }
  });
});

describe('progress painting', () => {
  it('coalesces any number of events into one pass per frame, painting only the latest payload', async () => {
    const { page, dbl } = await env.open({ initScript: COUNT_RAF });
    const ids = [];
    for (let i = 0; i < 3; i++) ids.push(await startDownloadVia(page, dbl));
    const events = [];
    for (let k = 1; k <= 50; k++) for (const id of ids) events.push(['dl:progress', prog(id, k, k * MB, 100 * MB, MB, 100 - k)]);
    // Emit 150 events in one task and look at once: one frame requested, nothing painted yet.
    const seen = await page.evaluate((list) => {
      window.__rafCount = 0;
      window.__DOUBLE__.emitAll(list);
      return [window.__rafCount, document.querySelector('.dl-status').textContent, document.querySelector('.dl-stat').textContent];
    }, events);
    assert.deepEqual(seen, [1, 'Queued', '']);
    await nextFrame(page);
    for (let i = 0; i < 3; i++) {
      const c = await cardState(page, i);
      assert.equal(c.width, '50%');
      assert.equal(c.stat, '50.0%  50 MB / 100 MB  ·  1.0 MB/s  ·  ETA 0:50');
    }
  });

  it('leaves the fill for percent -1 or null and builds the figures from the present parts', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl);
    const paint = async (p) => {
      await dbl.emit('dl:progress', { id, ...p });
      await nextFrame(page);
      return cardState(page);
    };
    let c = await paint({ percent: 20, downloaded: -1, total: -1, speed: -1, eta: -1 });
    assert.equal(c.width, '20%');
    assert.equal(c.stat, '20.0%');
    c = await paint({ percent: -1, downloaded: 0, total: 0, speed: 2000000, eta: 0 });
    assert.equal(c.width, '20%');
    assert.equal(c.stat, '1.9 MB/s');
    c = await paint({ percent: null, downloaded: 1023, total: 5 * 1024 ** 4, speed: null, eta: null });
    assert.equal(c.width, '20%');
    assert.equal(c.stat, '1023 B / 5120 GB');
    c = await paint({ percent: 0, downloaded: 0, total: 512, speed: 0, eta: 3725 });
    assert.equal(c.width, '0%');
    assert.equal(c.stat, '0.0%  — / 512 B  ·  ETA 62:05');
    c = await paint({ percent: 100, downloaded: null, total: 1536, speed: -5, eta: -1 });
    assert.equal(c.stat, '100.0%  — / 1.5 KB');
  });
});

describe('formatting functions', () => {
  // fmtBytes, fmtSpeed and fmtEta are observed through the figures, fmtDuration through the preview.
  it('fmtBytes, fmtSpeed and fmtEta follow their rules', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl);
    const figure = async (p) => {
      await dbl.emit('dl:progress', { id, percent: -1, downloaded: -1, total: -1, speed: -1, eta: -1, ...p });
      await nextFrame(page);
      return (await cardState(page)).stat;
    };
    const bytes = [
      [512, '512 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [10240, '10 KB'], [10188, '9.9 KB'],
      [1048064, '1024 KB'], [1048576, '1.0 MB'], [5 * 1024 ** 3, '5.0 GB'], [5 * 1024 ** 4, '5120 GB'],
      [1.5, '2 B'], [2.5, '3 B'],
    ];
    for (const [b, want] of bytes) assert.equal(await figure({ downloaded: b, total: 1 }), `${want} / 1 B`, String(b));
    for (const b of [0, -1, null, 'abc']) assert.equal(await figure({ downloaded: b, total: 1 }), '— / 1 B', String(b));
    for (const [s, want] of [[524288, '512 KB/s'], [1, '1 B/s'], [0, ''], [-1, ''], [null, '']]) {
      assert.equal(await figure({ speed: s }), want, String(s));
    }
    for (const [s, want] of [[3, 'ETA 0:03'], [59, 'ETA 0:59'], [60, 'ETA 1:00'], [3725, 'ETA 62:05'], [3.9, 'ETA 0:03'], [0, ''], [-1, ''], [null, '']]) {
      assert.equal(await figure({ eta: s }), want, String(s));
    }
  });

  it('fmtDuration: 5 → 0:05, 65 → 1:05, 3725 → 1:02:05, 59.9 → 0:59, 0 → empty', async () => {
    const { page, dbl } = await env.open();
    for (const [d, want] of [[5, '0:05'], [65, '1:05'], [3725, '1:02:05'], [59.9, '0:59'], [36000, '10:00:00'], [0, '']]) {
      await dbl.set('core.invoke:get_video_info', {
        value: { title: 't', uploader: '', duration: d, extractor: '', thumbnail: '', heights: [] },
      });
      await page.fill('#url', 'https://example.com/a');
      await page.click('#fetch-btn');
      await page.waitForFunction(() => document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true');
      assert.equal(await page.textContent('#preview-meta'), want, String(d));
    }
  });
});

describe('toast', () => {
  it('shows for 2,600 ms; a second toast replaces the text and restarts the time', async () => {
    const { page } = await env.open({ beforeGoto: (p) => p.clock.install() });
    // Stop the fake clock's natural flow: from here on time moves only by runFor.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.click('#fetch-btn'); // empty URL → needUrl
    assert.equal(await isHidden(page, '#toast'), false);
    await page.clock.runFor(2599);
    assert.equal(await isHidden(page, '#toast'), false);
    await page.clock.runFor(1);
    assert.equal(await isHidden(page, '#toast'), true);

    await page.click('#fetch-btn'); // first toast: needUrl
    await page.clock.runFor(1000);
    // A second toast one second later: the target picker's hint.
    await page.evaluate(() =>
      document.querySelector('#pick-btn').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, pointerId: 1 })),
    );
    assert.equal(await page.textContent('#toast'), 'Drop it on the browser window playing the video');
    await page.clock.runFor(1600); // the first toast's time has run out, the second's has not
    assert.equal(await isHidden(page, '#toast'), false);
    await page.clock.runFor(999);
    assert.equal(await isHidden(page, '#toast'), false);
    await page.clock.runFor(1);
    assert.equal(await isHidden(page, '#toast'), true);
  });

  it('is as wide as its text up to a fixed measure, whatever the window; an error stays until dismissed or replaced', async () => {
    const long = 'ERROR: [generic] Unable to download webpage: HTTP Error 403: Forbidden (caused by <HTTPError 403>). Please report this issue on https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are on the latest version using yt-dlp -U and https://example.com/watch?v=abc.';
    const { page, dbl, context } = await env.open({ viewport: { width: 1280, height: 800 }, beforeGoto: (p) => p.clock.install(), behaviours: { 'core.invoke:get_video_info': { error: long } } });
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const width = () => page.$eval('#toast', (n) => n.getBoundingClientRect().width);
    await page.click('#fetch-btn'); // needUrl: a short text, a short box
    assert.ok((await width()) < 320, `${await width()} px`);
    await page.fill('#url', 'https://example.com/a');
    await page.click('#fetch-btn');
    await page.waitForFunction((t) => document.querySelector('#toast').textContent === t, long);
    assert.equal(await width(), 560);
    await page.setViewportSize({ width: 640, height: 400 }); // 1280 × 800 at 200 %: not half of it
    assert.equal(await width(), 560);
    await page.setViewportSize({ width: 480, height: 400 });
    assert.equal(await width(), 480 - 48);
    // a minute on, it is still there, with its button; a screen reader heard its first sentence
    await page.clock.runFor(60000);
    assert.equal(await isHidden(page, '#toast'), false);
    assert.equal(await page.$eval('#announcer', (n) => n.lastElementChild.textContent), 'ERROR: [generic] Unable to download webpage: HTTP Error 403: Forbidden (caused by <HTTPError 403>).');
    await page.getByRole('button', { name: 'Dismiss', exact: true }).click();
    assert.equal(await isHidden(page, '#toast'), true);
    assert.equal(await page.isVisible('#toast-close'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url');
    // replaced by a success: that one keeps its short life, and takes the error's button with it
    await page.click('#fetch-btn');
    await page.waitForFunction(() => !document.querySelector('#toast').classList.contains('hidden'));
    await page.evaluate(() => {
      const pick = document.querySelector('#pick-btn');
      pick.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, pointerId: 1 }));
      pick.dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 1 }));
    });
    assert.equal(await page.isVisible('#toast-close'), false);
    await page.clock.runFor(2600);
    assert.equal(await isHidden(page, '#toast'), true);
    // and a fetch that works puts an earlier fetch's error away, and says what it found
    await page.click('#fetch-btn');
    await page.waitForFunction(() => !document.querySelector('#toast').classList.contains('hidden'));
    await dbl.set('core.invoke:get_video_info', { value: { title: 'Sintel', heights: [] } });
    await page.click('#fetch-btn');
    await page.waitForFunction(() => document.querySelector('#toast').classList.contains('hidden'));
    assert.equal(await page.$eval('#announcer', (n) => n.lastElementChild.textContent), 'Found: Sintel');
    await context.close();
  });

  it('does not replay its entry animation while it is already showing', async () => {
    const { page } = await env.open();
    const same = await page.evaluate(async () => {
      const t = document.querySelector('#toast');
      document.querySelector('#fetch-btn').click();
      const a = t.getAnimations()[0];
      getComputedStyle(t).display;
      document.querySelector('#download-btn').click();
      getComputedStyle(t).display;
      const b = t.getAnimations()[0];
      return [a?.animationName, a === b, a.effect.getTiming().duration];
    });
    assert.deepEqual(same, ['toast-in', true, 250]);
  });

  it('writes messages as text, never markup', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { error: '<img src=x onerror="window.__pwned=1">' } } });
    await page.fill('#url', 'https://example.com/a');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('<img'));
    assert.equal(await page.$$eval('#toast *', (n) => n.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    void dbl;
  });
});

const GB = 1024 * MB;
const GERMAN_FAILURE =
  'ERROR: [youtube] dQw4w9WgXcQ: Dieses Video ist in deinem Land nicht verfügbar, weil der Uploader es aufgrund von Urheberrechtsbeschränkungen gesperrt hat. Weitere Informationen: https://support.google.com/youtube/answer/2797370';

/** Cards in every state the list shows, the longest German labels, figures as wide as they get. */
async function fillList(page, dbl) {
  const start = async (title) => {
    await dbl.set('core.invoke:get_video_info', { value: { title, thumbnail: '', heights: [] } });
    const id = await startDownloadVia(page, dbl);
    await settle(page);
    return id;
  };
  const ids = {};
  for (const [key, title] of [
    ['done', 'Ein sehr langer Titel eines Dokumentarfilms über die Geschichte der Eisenbahn in Mitteleuropa, Teil 1 von 12'],
    ['failed', 'Gesperrtes Video'],
    ['cancelled', 'Abgebrochener Download eines Konzertmitschnitts'],
    ['running', 'Laufender Download mit großen Zahlen'],
    ['extracting', 'Tonspur wird gerade herausgelöst'],
    ['waiting1', 'Wartet als Erster'],
    ['waiting2', 'Wartet als Zweiter'],
  ]) ids[key] = await start(title);
  await dbl.emit('dl:progress', prog(ids.done, 100, 1.2 * GB, 1.2 * GB, 11 * MB, 0));
  await dbl.emit('dl:progress', prog(ids.cancelled, 63.1, 201 * MB, 318.6 * MB, 4.8 * MB, 25));
  await nextFrame(page);
  await dbl.emit('dl:done', { id: ids.done, success: true, file: '/home/benutzer/Videos/Dokumentarfilm.mkv', error: '', size: 1.3 * GB });
  await dbl.emit('dl:done', { id: ids.failed, success: false, file: '', error: GERMAN_FAILURE });
  await dbl.emit('dl:done', { id: ids.cancelled, success: false, file: '', error: '__cancelled__' });
  await dbl.emit('dl:progress', prog(ids.running, 42.37, 1023.9 * MB, 2.35 * GB, 98.7 * MB, 35999));
  await dbl.emit('dl:progress', prog(ids.extracting, 100, 998 * MB, 998 * MB, 0, 0));
  await nextFrame(page);
  await dbl.emit('dl:status', { id: ids.extracting, message: 'extracting' });
  await page.evaluate(() => document.querySelector('#toast').classList.add('hidden'));
  return ids;
}

/** Every card's texts that must show whole, and where its buttons are against its text. */
function measure(page) {
  return page.evaluate(() => {
    const cut = (n) => n.scrollWidth > n.clientWidth || n.scrollHeight > n.clientHeight;
    return Array.from(document.querySelectorAll('#downloads .dl-card')).map((card) => {
      card.style.contentVisibility = 'visible'; // lay out the cards scrolled out of view too
      const main = card.querySelector('.dl-main').getBoundingClientRect();
      const actions = card.querySelector('.dl-actions').getBoundingClientRect();
      const parts = ['.dl-sub', '.dl-status', '.dl-stat', '.dl-actions button'].flatMap((s) => Array.from(card.querySelectorAll(s)));
      return {
        title: card.querySelector('.dl-title').textContent,
        cut: [card, ...parts].filter(cut).map((n) => `${n.className}: ${n.textContent}`),
        under: actions.top >= main.bottom - 0.5,
        beside: actions.top < main.bottom && actions.left >= main.right - 0.5,
      };
    });
  });
}

describe('cards at every size', () => {
  for (const [what, viewport, scale, narrow] of [
    ['a wide window', { width: 1280, height: 800 }, 1, false],
    ['a 700 px window', { width: 700, height: 600 }, 1, true],
    ['1280 × 800 at 200 %', { width: 640, height: 400 }, 2, true],
  ]) {
    it(`cuts no figure, status or button in ${what}; the buttons go ${narrow ? 'under' : 'beside'} the text`, async () => {
      const { page, dbl, context } = await env.open({ viewport, deviceScaleFactor: scale, storage: { tolvane_lang: 'de', tolvane_limit: '2' } });
      await fillList(page, dbl);
      const cards = await measure(page);
      assert.equal(cards.length, 7);
      for (const c of cards) {
        assert.deepEqual(c.cut, [], c.title);
        assert.equal(narrow ? c.under : c.beside, true, c.title);
      }
      // the whole title is the heading's text, its name, and its tooltip
      const long = cards.find((c) => c.title.startsWith('Ein sehr langer')).title;
      const heading = page.getByRole('heading', { name: long, exact: true, level: 3 });
      assert.equal(await heading.getAttribute('title'), long);
      await context.close();
    });
  }
});

describe('what a card tells', () => {
  it('a queued card its place in the line, under the limit, as downloads start, end and the limit changes', async () => {
    const { page, dbl } = await env.open({ storage: { tolvane_limit: '1' }, behaviours: { 'core.invoke:get_video_info': { error: 'no' } } });
    const ids = [];
    for (const n of [1, 2, 3]) ids.push(await startDownloadVia(page, dbl, `https://example.com/${n}`));
    const places = async () => {
      await settle(page);
      return page.$$eval('#downloads .dl-card', (cs) => cs.reverse().map((c) => `${c.querySelector('.dl-status').textContent}|${c.querySelector('.dl-stat').textContent}`));
    };
    // the first is being started: it has no place; the others wait behind it
    assert.deepEqual(await places(), ['Queued|', 'Queued|Position 1 in the queue', 'Queued|Position 2 in the queue']);
    await dbl.emit('dl:progress', prog(ids[0], 10, 1 * MB, 10 * MB, 1 * MB, 9));
    await nextFrame(page);
    assert.deepEqual((await places()).slice(1), ['Queued|Position 1 in the queue', 'Queued|Position 2 in the queue']);
    await dbl.emit('dl:done', { id: ids[0], success: true, file: '/x/1.mp4', error: '' });
    assert.deepEqual((await places()).slice(1), ['Queued|', 'Queued|Position 1 in the queue']);
    await page.click('details.advanced summary');
    await page.selectOption('#opt-limit', '2');
    assert.deepEqual((await places()).slice(1), ['Queued|', 'Queued|']);
    await page.selectOption('#opt-limit', '1');
    await page.selectOption('#lang', 'ko');
    assert.deepEqual((await places()).slice(2), ['대기 중|대기열 1번째']);
    await page.selectOption('#lang', 'en');
    // a wait cancelled gives its place up; with no limit nobody waits
    await dbl.emit('dl:done', { id: ids[1], success: false, file: '', error: '__cancelled__' });
    assert.deepEqual((await places()).slice(2), ['Queued|']);
    await dbl.emit('dl:done', { id: ids[2], success: false, file: '', error: '__cancelled__' });
    const more = [await startDownloadVia(page, dbl, 'https://example.com/4'), await startDownloadVia(page, dbl, 'https://example.com/5')];
    await page.selectOption('#opt-limit', '0');
    assert.deepEqual((await places()).slice(3), ['Queued|', 'Queued|']);
    void more;
  });

  it('looks the same before and after a restart: a finished card its size and format, a stopped one how far it got', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { error: 'no' } } });
    const live = {};
    const records = [];
    const OPTIONS = (id, url) => ({ id, url, output_dir: '/home/user/Downloads', mode: 'video', quality: 'best', format: 'mp4', subtitles: false, embed_thumbnail: false, playlist: false, section_start: null, section_end: null });
    // what the host keeps of each: the last progress, the end's file, size and error
    for (const [key, last, done] of [
      ['completed', prog(null, 100, 30 * MB, 30 * MB, 2 * MB, 0), { success: true, file: '/home/user/Downloads/Film.webm', error: '', size: 412 * MB }],
      ['cancelled', prog(null, 63.1, 201 * MB, 318.6 * MB, 4.8 * MB, 25), { success: false, file: '', error: '__cancelled__' }],
      ['failed', prog(null, 12, 12 * MB, 100 * MB, 1 * MB, 88), { success: false, file: '', error: GERMAN_FAILURE }],
    ]) {
      const url = `https://example.com/${key}`;
      const id = await startDownloadVia(page, dbl, url);
      await dbl.emit('dl:progress', { ...last, id });
      await nextFrame(page);
      await dbl.emit('dl:done', { id, ...done });
      const { id: _, ...progress } = last;
      records.push({
        id, added: records.length, options: OPTIONS(id, url), title: url, thumbnail: '', state: key, phase: 'downloading', progress,
        file: done.file, error: done.error, ...(done.size ? { size: done.size } : {}),
      });
    }
    const look = async (p) => {
      const out = [];
      for (let i = 0; i < 3; i++) {
        const c = await cardState(p, i);
        out.push({ title: c.title, status: c.status, stat: c.stat, width: c.width, classes: c.classes, animation: c.animation, fill: c.fillBg, buttons: c.buttons.map((b) => b.text) });
      }
      return out;
    };
    Object.assign(live, { looks: await look(page) });
    assert.deepEqual(live.looks.map((c) => c.stat), ['ERROR: [youtube] dQw4w9WgXcQ: Dieses Video ist in deinem Land nicht verfügbar, weil der Uploader es aufgrund von Urheberrechtsbeschränkungen gesperrt hat. Weitere Informationen: https://support.google.com/youtube/answer/2797370', '63.1%  201 MB / 319 MB', '412 MB  ·  WEBM']);

    const again = await env.open({ behaviours: { 'core.invoke:list_downloads': { value: { downloads: records, limit: 0, notice: null } } } });
    assert.deepEqual(await look(again.page), live.looks);
  });

  it('an interrupted card stands still, in both themes, and says how far it got', async () => {
    for (const theme of ['light', 'dark']) {
      const progress = { percent: 42, downloaded: 42 * MB, total: 100 * MB, speed: 3 * MB, eta: 19 };
      const { page, context } = await env.open({
        storage: { tolvane_theme: theme, tolvane_theme_migrated: '1' },
        behaviours: { 'core.invoke:list_downloads': { value: { downloads: [{ id: 'cut', added: 1, options: null, title: 'Cut short', thumbnail: '', state: 'interrupted', phase: 'downloading', progress, file: '', error: '' }], limit: 0, notice: null } } },
      });
      const c = await cardState(page);
      assert.deepEqual([c.status, c.stat, c.width, c.animation], ['Interrupted', '42.0%  42 MB / 100 MB', '42%', 'none'], theme);
      assert.equal(await page.$$eval('.dl-card .bar > div', (ns) => ns.flatMap((n) => n.getAnimations()).length), 0, theme);
      await context.close();
    }
  });
});
