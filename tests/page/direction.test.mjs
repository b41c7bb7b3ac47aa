// Right-to-left: the Arabic page mirrored from its first paint on, the figures, paths and links
// inside it left to right, and a card's status line on the side of its title in either direction.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, startDownloadVia } from './harness.mjs';

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const rect = (page, sel) =>
  page.$eval(sel, (n) => {
    const b = n.getBoundingClientRect();
    return { left: b.left, right: b.right };
  });

// The box of an element's text itself, not of the element.
const textBox = (page, sel) =>
  page.$eval(sel, (n) => {
    const range = document.createRange();
    range.selectNodeContents(n);
    const b = range.getBoundingClientRect();
    return { left: b.left, right: b.right };
  });

const info = (title) => ({ value: { title, uploader: '', duration: 0, extractor: '', thumbnail: '', heights: [] } });

describe('right to left', () => {
  it('paints the Arabic page right to left before the page script runs, and mirrors the layout', async () => {
    // Seen when <body> is parsed: only the script in the head has run by then.
    const { page } = await env.open({
      storage: { tolvane_lang: 'ar' },
      initScript: `new MutationObserver((_, o) => {
        if (!document.body) return;
        window.__dirAtBody = document.documentElement.dir;
        o.disconnect();
      }).observe(document, { childList: true, subtree: true });`,
    });
    assert.equal(await page.evaluate(() => window.__dirAtBody), 'rtl');
    assert.deepEqual(await page.evaluate(() => [document.documentElement.dir, document.documentElement.lang]), ['rtl', 'ar']);
    assert.equal(await page.textContent('#fetch-btn'), 'جلب');
    // The brand is on the right, the buttons of the bar on the left; the caption of the save
    // folder starts at the right edge of its field.
    const brand = await rect(page, '.brand');
    const actions = await rect(page, '.topbar-actions');
    assert.ok(brand.left > actions.right, JSON.stringify({ brand, actions }));
    const folder = await rect(page, '#folder');
    const browse = await rect(page, '#browse-btn');
    assert.ok(folder.left > browse.right, 'the path field right of its button');

    // Back to English: left to right again, at once.
    await page.selectOption('#lang', 'en');
    assert.equal(await page.evaluate(() => document.documentElement.dir), 'ltr');
    assert.ok((await rect(page, '.brand')).right < (await rect(page, '.topbar-actions')).left);
  });

  it('detects Arabic from the system at the first paint too; an unknown stored code stays left to right', async () => {
    for (const [opts, want] of [
      [{ locale: 'ar-EG' }, 'rtl'],
      [{ locale: 'ar-EG', storage: { tolvane_lang: 'en' } }, 'ltr'],
      [{ locale: 'ar-EG', storage: { tolvane_lang: 'xx' } }, 'ltr'],
    ]) {
      const { page } = await env.open(opts);
      assert.equal(await page.evaluate(() => document.documentElement.dir), want, JSON.stringify(opts));
    }
  });

  it('keeps links, paths, figures and sizes left to right inside the Arabic page', async () => {
    const { page, dbl } = await env.open({ storage: { tolvane_lang: 'ar', tolvane_folder: '/home/user/Videos' } });
    // the placeholder reads in the page's direction, a typed link left to right
    assert.equal(await page.$eval('#url', (n) => getComputedStyle(n).direction), 'rtl');
    await page.fill('#url', 'https://example.com/watch?v=1');
    assert.equal(await page.$eval('#url', (n) => getComputedStyle(n).direction), 'ltr');
    assert.equal(await page.$eval('#folder', (n) => getComputedStyle(n).direction), 'ltr');

    const id = await startDownloadVia(page, dbl);
    await dbl.emit('dl:progress', { id, percent: 12.5, downloaded: 7025459, total: 41943040, speed: 1048576, eta: 42 });
    await page.waitForFunction(() => document.querySelector('.dl-stat').textContent.includes('MB'));
    const stat = await page.$eval('.dl-stat', (n) => [n.textContent, getComputedStyle(n).direction]);
    assert.deepEqual(stat, ['12.5%  6.7 MB / 40 MB  ·  1.0 MB/s  ·  ETA 0:42', 'ltr']);
    // "6.7 MB" reads left to right: its digits are left of its unit
    const order = await page.$eval('.dl-stat', (n) => {
      const at = (i) => {
        const r = document.createRange();
        r.setStart(n.firstChild, i);
        r.setEnd(n.firstChild, i + 1);
        return r.getBoundingClientRect().left;
      };
      const s = n.textContent;
      return [at(s.indexOf('6.7')), at(s.indexOf('MB')), at(s.indexOf('40'))];
    });
    assert.ok(order[0] < order[1] && order[1] < order[2], JSON.stringify(order));
  });

  it('fills a path into an Arabic text as an isolated run, into an English text as it is', async () => {
    const file = '/data/downloads.json.damaged-1';
    for (const [lang, want] of [
      ['ar', `تعذّرت قراءة قائمة التنزيلات. حُفظت باسم \u2068${file}\u2069 وبدأت قائمة جديدة.`],
      ['en', `The list of downloads could not be read. It was kept as ${file} and a new list was started.`],
    ]) {
      const { page } = await env.open({
        storage: { tolvane_lang: lang },
        behaviours: { 'core.invoke:list_downloads': { value: { downloads: [], limit: 0, notice: { kind: 'damaged', file } } } },
      });
      await page.waitForFunction(() => document.querySelector('#toast').textContent.includes('damaged-1'));
      assert.equal(await page.textContent('#toast'), want);
    }
  });
});

describe('a card whose title runs the other way', () => {
  const HEBREW = 'סרטון 4K מדהים';
  for (const [lang, title, side] of [
    ['en', HEBREW, 'right'],
    ['ar', 'A documentary in English', 'left'],
    ['ar', 'فيلم وثائقي', 'right'],
    ['en', 'A documentary in English', 'left'],
  ]) {
    it(`puts the status line on the ${side}, with the title, for a ${lang} page and the title "${title}"`, async () => {
      const { page, dbl } = await env.open({
        storage: { tolvane_lang: lang },
        behaviours: { 'core.invoke:get_video_info': info(title) },
      });
      await startDownloadVia(page, dbl);
      await page.waitForFunction((t) => document.querySelector('.dl-title').textContent === t, title);
      const t = await textBox(page, '.dl-title');
      const s = await rect(page, '.dl-status');
      const main = await rect(page, '.dl-main');
      if (side === 'right') {
        assert.ok(Math.abs(t.right - s.right) < 1 && Math.abs(t.right - main.right) < 1, JSON.stringify({ t, s, main }));
      } else {
        assert.ok(Math.abs(t.left - s.left) < 1 && Math.abs(t.left - main.left) < 1, JSON.stringify({ t, s, main }));
      }
    });
  }
});
