// Fetching information, quality and format lists, the mode switch, starting a download.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, settle, isHidden, cardState, startDownloadVia } from './harness.mjs';

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const INFO = {
  title: 'A <b>title</b> & more',
  id: 'abc',
  uploader: 'Someone',
  duration: 3725.0,
  thumbnail: 'http://127.0.0.1:9/thumb.jpg',
  webpage_url: 'https://example.com/watch?v=abc',
  extractor: 'Youtube',
  heights: [1080, 720, 360],
};

const options = (page, sel) => page.$$eval(`${sel} option`, (os) => os.map((o) => [o.value, o.textContent]));
const selected = (page, sel) => page.$eval(sel, (s) => s.value);

describe('fetchInfo', () => {
  it('toasts needUrl for an empty or blank field and queries nothing', async () => {
    const { page, dbl } = await env.open();
    await page.click('#fetch-btn');
    assert.equal(await page.textContent('#toast'), 'Please enter a video link first.');
    assert.equal(await isHidden(page, '#toast'), false);
    await page.fill('#url', '    ');
    await page.press('#url', 'Enter');
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), []);
  });

  it('queries once for a held Enter: its repeats are not presses', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { value: INFO } } });
    await page.fill('#url', 'https://example.com/a');
    for (let i = 0; i < 4; i++) await page.keyboard.down('Enter'); // the first and three repeats
    await page.keyboard.up('Enter');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url: 'https://example.com/a' }, { url: 'https://example.com/a' }]);
  });

  it('shows the preview, writes texts as text and caps the quality list', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { value: INFO } } });
    await page.selectOption('#quality', '2160');
    await page.fill('#url', '  https://example.com/watch?v=abc  ');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => !document.querySelector('#preview').classList.contains('hidden'));
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url: 'https://example.com/watch?v=abc' }]);
    const p = await page.evaluate(() => ({
      title: document.querySelector('#preview-title').textContent,
      titleHtml: document.querySelector('#preview-title').innerHTML,
      meta: document.querySelector('#preview-meta').textContent,
      src: document.querySelector('#preview-thumb').getAttribute('src'),
      policy: document.querySelector('#preview-thumb').referrerPolicy,
    }));
    assert.equal(p.title, 'A <b>title</b> & more');
    assert.equal(p.titleHtml, 'A &lt;b&gt;title&lt;/b&gt; &amp; more');
    assert.equal(p.meta, 'Someone  ·  1:02:05  ·  Youtube');
    assert.equal(p.src, INFO.thumbnail);
    assert.equal(p.policy, 'no-referrer');
    // Heights [1080, 720, 360] with 2160 chosen before: best, 1080, 720, 480; best selected.
    assert.deepEqual(await options(page, '#quality'), [
      ['best', 'Best quality'], ['1080', '1080p · FHD'], ['720', '720p · HD'], ['480', '480p'],
    ]);
    assert.equal(await selected(page, '#quality'), 'best');
  });

  it('keeps the chosen quality when it is still offered', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { value: INFO } } });
    await page.selectOption('#quality', '720');
    await page.fill('#url', 'https://example.com/a');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => !document.querySelector('#preview').classList.contains('hidden'));
    assert.equal(await selected(page, '#quality'), '720');
    // cap 1000 gives best, 720, 480; cap 360 gives only best; empty heights give all six.
    for (const [heights, want] of [
      [[1000, 500], ['best', '720', '480']],
      [[360], ['best']],
      [[], ['best', '4320', '2160', '1440', '1080', '720', '480']],
    ]) {
      await dbl.set('core.invoke:get_video_info', { value: { ...INFO, heights } });
      await page.click('#fetch-btn');
      await page.waitForFunction(
        (n) => document.querySelectorAll('#quality option').length === n && document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true',
        want.length,
      );
      assert.deepEqual((await options(page, '#quality')).map(([v]) => v), want);
    }
  });

  it('offers all six tiers before any information', async () => {
    const { page } = await env.open();
    assert.deepEqual(await options(page, '#quality'), [
      ['best', 'Best quality'], ['4320', '4320p · 8K'], ['2160', '2160p · 4K'], ['1440', '1440p · 2K'],
      ['1080', '1080p · FHD'], ['720', '720p · HD'], ['480', '480p'],
    ]);
    assert.equal(await selected(page, '#quality'), 'best');
    assert.deepEqual(await options(page, '#format'), [['mp4', 'MP4'], ['mkv', 'MKV'], ['webm', 'WEBM']]);
    assert.equal(await selected(page, '#format'), 'mp4');
  });

  it('shows "Fetching…" on a busy button while the query runs, then restores it', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { hold: true } } });
    await page.fill('#url', 'https://example.com/a');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => window.__DOUBLE__.heldCount('core.invoke:get_video_info') === 1);
    assert.deepEqual(await page.$eval('#fetch-btn', (b) => [b.getAttribute('aria-disabled') === 'true', b.textContent]), [true, 'Fetching…']);
    await dbl.settle('core.invoke:get_video_info', { value: INFO });
    await page.waitForFunction(() => document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true');
    assert.equal(await page.textContent('#fetch-btn'), 'Fetch');
  });

  it('toasts a failure as received and keeps the previous preview', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { value: INFO } } });
    await page.fill('#url', 'https://example.com/a');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => !document.querySelector('#preview').classList.contains('hidden'));
    await dbl.set('core.invoke:get_video_info', { error: 'ERROR: [generic] Unsupported URL: https://x.y' });
    await page.fill('#url', 'https://x.y');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('ERROR'));
    assert.equal(await page.textContent('#toast'), 'ERROR: [generic] Unsupported URL: https://x.y');
    assert.equal(await page.textContent('#preview-title'), INFO.title);
    assert.equal((await options(page, '#quality')).length, 4);
    assert.deepEqual(await page.$eval('#fetch-btn', (b) => [b.getAttribute('aria-disabled') === 'true', b.textContent]), [false, 'Fetch']);
  });

  it('shows only the present parts of the details line', async () => {
    const { page, dbl } = await env.open();
    for (const [info, want] of [
      [{ uploader: '', duration: 0, extractor: 'Vimeo' }, 'Vimeo'],
      [{ uploader: '', duration: 0, extractor: '' }, ''],
      [{ uploader: 'U', duration: 65, extractor: '' }, 'U  ·  1:05'],
      [{ uploader: '', duration: 5, extractor: 'X' }, '0:05  ·  X'],
      [{ uploader: '', duration: 59.9, extractor: '' }, '0:59'],
    ]) {
      await dbl.set('core.invoke:get_video_info', { value: { ...INFO, ...info, thumbnail: '' } });
      await page.fill('#url', 'https://example.com/a');
      await page.click('#fetch-btn');
      await page.waitForFunction(() => document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true');
      assert.equal(await page.textContent('#preview-meta'), want);
      assert.equal(await page.$eval('#preview-thumb', (i) => i.hasAttribute('src')), false);
    }
  });

  it('lets overlapping queries answer in their own order; the first to end re-enables the button', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { hold: true } } });
    await page.fill('#url', 'https://example.com/one');
    await page.press('#url', 'Enter');
    await page.fill('#url', 'https://example.com/two');
    await page.press('#url', 'Enter');
    await page.waitForFunction(() => window.__DOUBLE__.heldCount('core.invoke:get_video_info') === 2);
    await dbl.settle('core.invoke:get_video_info', { value: { ...INFO, title: 'one' } });
    await page.waitForFunction(() => document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true');
    assert.equal(await page.textContent('#preview-title'), 'one');
    await dbl.settle('core.invoke:get_video_info', { value: { ...INFO, title: 'two' } });
    await page.waitForFunction(() => document.querySelector('#preview-title').textContent === 'two');
  });
});

describe('mode switch', () => {
  it('hides quality in audio mode, keeps its value, and selects mp4 on the way back', async () => {
    const { page } = await env.open();
    await page.selectOption('#quality', '1080');
    await page.selectOption('#format', 'webm');
    await page.click('.seg-item[data-mode=audio]');
    assert.equal(await isHidden(page, '#quality-field'), true);
    assert.deepEqual(await page.$$eval('.seg-item', (b) => b.map((x) => x.classList.contains('active'))), [false, true]);
    assert.deepEqual(await options(page, '#format'), [['mp3', 'MP3'], ['m4a', 'M4A'], ['opus', 'OPUS'], ['flac', 'FLAC'], ['wav', 'WAV']]);
    assert.equal(await selected(page, '#format'), 'mp3');
    await page.selectOption('#format', 'flac');
    await page.click('.seg-item[data-mode=audio]'); // the mode already selected keeps the choice
    assert.equal(await selected(page, '#format'), 'flac');
    await page.click('.seg-item[data-mode=video]');
    assert.equal(await isHidden(page, '#quality-field'), false);
    assert.equal(await selected(page, '#quality'), '1080');
    assert.equal(await selected(page, '#format'), 'mp4');
  });
});

describe('startDownload', () => {
  it('sends the options record in order, with the quality even in audio mode', async () => {
    const { page, dbl } = await env.open();
    await page.selectOption('#quality', '1440');
    await page.click('.seg-item[data-mode=audio]');
    await page.selectOption('#format', 'opus');
    await page.click('details.advanced summary');
    await page.check('#opt-subs');
    await page.check('#opt-playlist');
    await page.fill('#sec-start', ' 1:30 ');
    await page.fill('#sec-end', '   ');
    const id = await startDownloadVia(page, dbl, ' https://example.com/watch?v=1 ');
    const [call] = await dbl.calls('core.invoke:start_download');
    assert.deepEqual(Object.keys(call.options), [
      'id', 'url', 'output_dir', 'mode', 'quality', 'format', 'subtitles', 'embed_thumbnail', 'playlist', 'section_start', 'section_end',
      'sub_langs',
    ]);
    assert.deepEqual(call.options, {
      id,
      url: 'https://example.com/watch?v=1',
      output_dir: '/home/user/Downloads',
      mode: 'audio',
      quality: '1440',
      format: 'opus',
      subtitles: true,
      embed_thumbnail: false,
      playlist: true,
      section_start: '1:30',
      section_end: null,
      // subtitles in the page's language (English here) only, not every translation
      sub_langs: 'en.*,-live_chat',
    });
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  });

  it('sends both section fields as null when they hold only spaces', async () => {
    const { page, dbl } = await env.open();
    await page.click('details.advanced summary');
    await page.fill('#sec-start', '  ');
    await page.fill('#sec-end', '\t ');
    await startDownloadVia(page, dbl);
    const [call] = await dbl.calls('core.invoke:start_download');
    assert.equal(call.options.section_start, null);
    assert.equal(call.options.section_end, null);
    assert.ok(Object.hasOwn(call.options, 'section_start') && Object.hasOwn(call.options, 'section_end'));
  });

  it('toasts needUrl for a blank URL and adds no card', async () => {
    const { page, dbl } = await env.open();
    await page.fill('#url', '   ');
    await page.click('#download-btn');
    assert.equal(await page.textContent('#toast'), 'Please enter a video link first.');
    assert.equal(await page.locator('.dl-card').count(), 0);
    assert.deepEqual(await dbl.calls('core.invoke:start_download'), []);
  });

  it('asks for a folder when there is none; a cancelled picker toasts needFolder and starts nothing', async () => {
    const { page, dbl } = await env.open({
      behaviours: { 'path.downloadDir': { error: 'unknown folder' }, 'dialog.open': { value: null } },
    });
    assert.equal(await page.inputValue('#folder'), '');
    await page.fill('#url', 'https://example.com/a');
    await page.click('#download-btn');
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Please choose a save folder.');
    assert.deepEqual(await dbl.calls('dialog.open'), [{ directory: true }]);
    assert.equal(await page.locator('.dl-card').count(), 0);
    assert.deepEqual(await dbl.calls('core.invoke:start_download'), []);
    // A picked folder is used, stored and shown.
    await dbl.set('dialog.open', { value: '/media/videos' });
    await page.click('#download-btn');
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:start_download').length === 1);
    const [call] = await dbl.calls('core.invoke:start_download');
    assert.equal(call.options.output_dir, '/media/videos');
    assert.equal(await page.inputValue('#folder'), '/media/videos');
    assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_folder')), '/media/videos');
  });

  it('uses the fetched information for the URL fetched last, without a second query', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { value: INFO } } });
    await page.fill('#url', 'https://example.com/watch?v=abc');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true');
    await startDownloadVia(page, dbl, 'https://example.com/watch?v=abc');
    const card = await cardState(page);
    assert.equal(card.title, INFO.title);
    assert.equal(card.thumb, INFO.thumbnail);
    assert.equal((await dbl.calls('core.invoke:get_video_info')).length, 1);
    assert.equal(await page.$eval('.dl-thumb', (i) => i.referrerPolicy), 'no-referrer');
  });

  it('titles a card by its URL until the background query answers, which leaves the preview alone', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { hold: true } } });
    const first = await startDownloadVia(page, dbl, 'https://example.com/other');
    let card = await cardState(page);
    assert.equal(card.title, 'https://example.com/other');
    assert.equal(card.thumb, null);
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url: 'https://example.com/other' }]);
    await dbl.settle('core.invoke:get_video_info', { value: { ...INFO, title: 'Real title', thumbnail: 'http://127.0.0.1:9/t.png' } });
    await page.waitForFunction(() => document.querySelector('.dl-title').textContent === 'Real title');
    card = await cardState(page);
    assert.equal(card.thumb, 'http://127.0.0.1:9/t.png');
    assert.equal(await isHidden(page, '#preview'), true);
    // Downloading the same URL again still queries: lastFetchedUrl was not touched.
    await dbl.emit('dl:done', { id: first, success: false, file: '', error: 'ERROR: gone' });
    await startDownloadVia(page, dbl, 'https://example.com/other');
    assert.equal((await dbl.calls('core.invoke:get_video_info')).length, 2);
  });

  it('ignores a failed background query, and one that answers after the card was removed', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { hold: true } } });
    const id = await startDownloadVia(page, dbl, 'https://example.com/x');
    await startDownloadVia(page, dbl, 'https://example.com/y');
    await dbl.emit('dl:done', { id, success: false, file: '', error: '__cancelled__' });
    await page.click('.dl-card:nth-child(2) .mini-btn:last-child'); // Remove the card of x
    assert.equal(await page.locator('.dl-card').count(), 1);
    await dbl.settle('core.invoke:get_video_info', { value: { ...INFO, title: 'late' } }); // x's query
    await settle(page);
    assert.equal((await cardState(page)).title, 'https://example.com/y');
    await dbl.settle('core.invoke:get_video_info', { error: 'nope' }); // y's query
    await settle(page);
    assert.equal((await cardState(page)).title, 'https://example.com/y');
    assert.equal(await page.textContent('#toast'), '');
  });

  it('fails the card with the whole of a start_download error', async () => {
    const long = 'E'.repeat(70) + '0123456789' + 'X'.repeat(120);
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:start_download': { error: long } } });
    await startDownloadVia(page, dbl);
    await page.waitForFunction(() => document.querySelector('.dl-card')?.classList.contains('error'));
    const card = await cardState(page);
    assert.equal(card.status, 'Failed');
    assert.equal(card.stat, long);
    assert.deepEqual(card.buttons.map((b) => b.text), ['Retry', 'Remove from list']);
  });

  it('starts one more download per click, each with its own id, newest first', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { hold: true } } });
    for (const url of ['https://example.com/a', 'https://example.com/b', 'https://example.com/c']) {
      await page.fill('#url', url);
      await page.click('#download-btn');
    }
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:start_download').length === 3);
    const ids = (await dbl.calls('core.invoke:start_download')).map((c) => c.options.id);
    assert.equal(new Set(ids).size, 3);
    assert.equal(await page.$eval('#download-btn', (b) => b.disabled), false);
    // The card exists before start_download is called; the newest is on top.
    assert.deepEqual(await page.$$eval('.dl-card .dl-title', (ts) => ts.map((t) => t.textContent)), [
      'https://example.com/c', 'https://example.com/b', 'https://example.com/a',
    ]);
    assert.equal(await isHidden(page, '#empty-state'), true);
  });

  it('takes a second press of the same choices as one while their card waits, refuses it while it runs, and starts it again once it ended', async () => {
    const { page, dbl } = await env.open();
    const started = async () => (await dbl.calls('core.invoke:start_download')).map((c) => c.options);
    await page.fill('#url', 'https://example.com/a');
    await page.dblclick('#download-btn');
    await page.click('#download-btn');
    assert.equal((await started()).length, 1);
    assert.equal(await page.locator('.dl-card').count(), 1);
    assert.equal(await page.$eval('#download-btn', (b) => b.disabled), false);
    assert.equal(await isHidden(page, '#toast'), true, 'a double press is no mistake worth a word');

    // Another format is another file: it starts at once.
    await page.selectOption('#format', 'mkv');
    await page.click('#download-btn');
    let list = await started();
    assert.deepEqual(list.map((o) => o.format), ['mp4', 'mkv']);

    // The same choices while their card downloads: told, and that card brought into view.
    await dbl.emit('dl:progress', { id: list[1].id, percent: 1, downloaded: 1, total: 100, speed: 1, eta: 1 });
    await page.evaluate(() => { document.querySelector('#downloads').scrollTop = 0; });
    await page.click('#download-btn');
    assert.equal((await started()).length, 2);
    assert.equal(await page.textContent('#toast'), 'This link is already downloading.');
    assert.equal(await page.locator('.dl-card').count(), 2);

    // Ended, the same choices start a new download.
    await dbl.emit('dl:done', { id: list[1].id, success: true, file: '/x.mkv', error: '' });
    await page.click('#download-btn');
    list = await started();
    assert.equal(list.length, 3);
    assert.deepEqual({ ...list[2], id: '' }, { ...list[1], id: '' });
  });

  it('a start the host refuses as already downloading leaves no card of its own and shows the one that runs', async () => {
    const { page, dbl } = await env.open({ behaviours: {
      'core.invoke:list_downloads': { value: { downloads: [], limit: 0, notice: null } },
      'core.invoke:start_download': { error: 'This link is already downloading.' },
    } });
    await page.fill('#url', 'https://example.com/elsewhere');
    await page.click('#download-btn');
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:start_download').length === 1);
    await page.waitForFunction(() => document.querySelectorAll('.dl-card').length === 0);
    assert.equal(await page.textContent('#toast'), 'This link is already downloading.');
  });
});
