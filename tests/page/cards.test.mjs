// Download cards, their states and buttons, progress painting, formatting, toast.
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
    assert.deepEqual(c.buttons, [{ text: 'Cancel', classes: ['mini-btn'] }]);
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
    assert.deepEqual(c.buttons.map((b) => b.text), ['Cancel']);
    // Progress still paints in merging, and does not change the status back.
    await dbl.emit('dl:progress', prog(id, 99, 3 * MB, 3 * MB, -1, -1));
    await nextFrame(page);
    c = await cardState(page);
    assert.equal(c.status, 'Merging…');
    assert.equal(c.stat, '99.0%  3.0 MB / 3.0 MB');

    await dbl.emit('dl:done', { id, success: true, file: '/home/user/Downloads/v [x].mp4', error: '' });
    c = await cardState(page);
    assert.equal(c.status, 'Completed');
    assert.equal(c.stat, '');
    assert.equal(c.width, '100%');
    assert.deepEqual(c.classes, ['dl-card', 'done']);
    assert.equal(c.animation, 'none');
    assert.equal(c.fillColor, 'rgb(18, 130, 59)'); // --ok (docs/contrast.md)
    assert.deepEqual(c.buttons, [
      { text: 'Open folder', classes: ['mini-btn', 'ok'] },
      { text: 'Remove from list', classes: ['mini-btn'] },
    ]);
    assert.equal(await page.textContent('#toast'), '✓ Completed');

    // Open folder reveals the file.
    await page.click('.dl-card .mini-btn.ok');
    await settle(page);
    assert.deepEqual(await dbl.calls('opener.revealItemInDir'), ['/home/user/Downloads/v [x].mp4']);
    assert.deepEqual(await dbl.calls('opener.openPath'), []);

    // Remove forgets the card; the empty state comes back.
    await page.click('.dl-card .mini-btn:not(.ok)');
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
    assert.deepEqual(c.buttons.map((b) => b.text), ['Cancel']);
    assert.deepEqual(c.classes, ['dl-card']);
    assert.equal(c.animation, 'barflow');
    // A status never turns the card back to queued, and progress from "completed" keeps it.
    await dbl.emit('dl:progress', prog(id, 10, 1, 10, 1, 1));
    await nextFrame(page);
    assert.equal((await cardState(page)).status, 'Completed');
  });

  it('cancel: calls cancel_download, changes nothing until dl:done, then keeps the last figures', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl);
    await dbl.emit('dl:progress', prog(id, 30, 3 * MB, 10 * MB, 2 * MB, 4));
    await nextFrame(page);
    await page.click('.dl-card .mini-btn');
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:cancel_download'), [{ id }]);
    let c = await cardState(page);
    assert.equal(c.status, 'Downloading');
    assert.deepEqual(c.buttons.map((b) => b.text), ['Cancel']);
    // A progress received but not painted is dropped by dl:done.
    await dbl.emitAll([
      ['dl:progress', prog(id, 35, 3.5 * MB, 10 * MB, 2 * MB, 3)],
      ['dl:done', { id, success: false, file: '', error: '__cancelled__' }],
    ]);
    await nextFrame(page);
    c = await cardState(page);
    assert.equal(c.status, 'Cancelled');
    assert.equal(c.stat, '30.0%  3.0 MB / 10 MB  ·  2.0 MB/s  ·  ETA 0:04');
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

  it('failed: the first 80 characters of the error, a full-width error bar even at 0%', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl);
    const error = 'ERROR: ' + 'x'.repeat(193);
    assert.equal(error.length, 200);
    await dbl.emit('dl:done', { id, success: false, file: '', error });
    const c = await cardState(page);
    assert.equal(c.status, 'Failed');
    assert.equal(c.stat, error.slice(0, 80));
    // the card's width cuts the line again: the whole reason is in its tooltip, and selectable
    assert.deepEqual(await page.$eval('.dl-stat', (n) => [n.title, getComputedStyle(n).userSelect]), [error, 'text']);
    await page.click('.dl-stat', { clickCount: 3 });
    assert.equal(await page.evaluate(() => String(getSelection())), error.slice(0, 80));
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

  it('dl:done drops progress not yet painted: a completed card has an empty figures line and a full bar', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl);
    await dbl.emitAll([
      ['dl:progress', prog(id, 97, 97, 100, 5, 1)],
      ['dl:done', { id, success: true, file: '', error: '' }],
    ]);
    await nextFrame(page);
    const c = await cardState(page);
    assert.equal(c.status, 'Completed');
    assert.equal(c.stat, '');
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
    await page.click('.dl-card:nth-child(2) .mini-btn.ok'); // card a, no file
    await page.click('.dl-card:nth-child(1) .mini-btn.ok'); // card b, reveal fails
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
