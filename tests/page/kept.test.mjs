// The cards the host keeps: rebuilt at load in their states, Resume and Retry on the same card,
// Remove and Clear finished reaching the host, the download preferences, notifications and the
// cookies failure.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, settle, cardState, startDownloadVia } from './harness.mjs';

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const OPTIONS = (id, extra = {}) => ({
  id, url: `https://example.com/${id}`, output_dir: '/home/user/Downloads', mode: 'video', quality: 'best', format: 'mp4',
  subtitles: false, embed_thumbnail: false, playlist: false, section_start: null, section_end: null, ...extra,
});
const record = (id, state, extra = {}) => ({
  id, added: 1, options: OPTIONS(id), title: `Title ${id}`, thumbnail: '', state, phase: null, progress: null, file: '', error: '', ...extra,
});
const listing = (downloads, notice = null) => ({ 'core.invoke:list_downloads': { value: { downloads, limit: 0, notice } } });
const texts = (c) => c.buttons.map((b) => b.text);

describe('cards the host kept', () => {
  it('come back newest first, each in its state with its buttons, and announce nothing', async () => {
    const { page } = await env.open({ behaviours: listing([
      record('done', 'completed', { file: '/home/user/Downloads/a.mp4' }),
      record('bad', 'failed', { error: 'ERROR: gone' }),
      record('stopped', 'cancelled', { progress: { percent: 30, downloaded: 3, total: 10, speed: 1, eta: 7 } }),
      record('cut', 'interrupted', { progress: { percent: 42, downloaded: 42, total: 100, speed: null, eta: null } }),
      record('going', 'running', { phase: 'merging', progress: { percent: 99, downloaded: 99, total: 100, speed: 5, eta: 0 } }),
      record('waiting', 'queued'),
      record('future', 'paused-by-schedule'),
    ]) });
    const all = [];
    for (let i = 0; i < 7; i++) all.push(await cardState(page, i));
    assert.deepEqual(all.map((c) => [c.title, c.status, texts(c)]), [
      ['Title future', 'Interrupted', ['Resume', 'Remove from list']],
      ['Title waiting', 'Queued', ['Cancel', 'Pause']],
      ['Title going', 'Merging…', ['Cancel', 'Pause']],
      ['Title cut', 'Interrupted', ['Resume', 'Remove from list']],
      ['Title stopped', 'Cancelled', ['Retry', 'Remove from list']],
      ['Title bad', 'Failed', ['Retry', 'Remove from list']],
      ['Title done', 'Completed', ['Open', 'Open folder', 'Remove from list']],
    ]);
    assert.equal(all[3].width, '42%');
    assert.equal(all[5].stat, 'ERROR: gone');
    assert.equal(all[6].width, '100%');
    assert.equal(await page.isVisible('#clear-finished'), true);
    assert.equal(await page.isVisible('#empty-state'), false);
  });

  it('a list of 2,000 shows its newest at once and builds the older ones in order as the end nears the view', async () => {
    const many = Array.from({ length: 2000 }, (_, i) => record(`r${i}`, i % 2 ? 'completed' : 'interrupted'));
    // A download still going, however old, is built at once with everything newer than it.
    many[1900] = record('r1900', 'running');
    const { page } = await env.open({ behaviours: listing(many) });
    await page.waitForFunction(() => !document.querySelector('main').hasAttribute('aria-busy'));
    const titles = () => page.$$eval('#downloads .dl-card .dl-title', (els) => els.map((e) => e.textContent));
    let ids = await titles();
    assert.ok(ids.length >= 100 && ids.length < 400, `${ids.length} cards built at first`);
    assert.deepEqual([ids[0], ids[99]], ['Title r1999', 'Title r1900']);
    assert.equal(await page.textContent('#list-count'), '2000');
    assert.equal(await page.isVisible('#clear-finished'), true);
    // scrolling to the end builds the rest, newest first, one slice after another
    for (let i = 0; i < 200 && ids.length < 2000; i++) {
      await page.evaluate(() => { const m = document.querySelector('main'); m.scrollTop = m.scrollHeight; });
      await page.waitForTimeout(20);
      ids = await titles();
    }
    assert.equal(ids.length, 2000);
    assert.deepEqual([ids[0], ids[1000], ids[1999]], ['Title r1999', 'Title r999', 'Title r0']);
    assert.equal(await page.textContent('#list-count'), '2000');
  });

  it('Clear finished with cards not built yet clears those too, and the count follows', async () => {
    const many = Array.from({ length: 300 }, (_, i) => record(`r${i}`, i % 3 ? 'completed' : 'interrupted'));
    const { page, dbl } = await env.open({ behaviours: listing(many) });
    await page.waitForFunction(() => !document.querySelector('main').hasAttribute('aria-busy'));
    await page.click('#clear-finished');
    assert.deepEqual(await dbl.calls('core.invoke:forget_download'), [{ ended: true }]);
    assert.equal(await page.textContent('#list-count'), '100');
    assert.equal(await page.isVisible('#clear-finished'), false);
    for (let i = 0; i < 100; i++) {
      await page.evaluate(() => { const m = document.querySelector('main'); m.scrollTop = m.scrollHeight; });
      await page.waitForTimeout(20);
      if (await page.locator('.dl-card').count() === 100) break;
    }
    const states = await page.$$eval('.dl-card .dl-status', (els) => els.map((e) => e.textContent));
    assert.equal(states.length, 100);
    assert.ok(states.every((s) => s === 'Interrupted'), states.join());
  });

  it('a damaged list is told once, naming the copy kept aside', async () => {
    const { page } = await env.open({ behaviours: listing([], { kind: 'damaged', file: '/data/downloads.json.damaged-1' }) });
    await page.waitForFunction(() => document.querySelector('#toast').textContent.includes('damaged-1'));
    assert.equal(await page.textContent('#toast'),
      'The list of downloads could not be read. It was kept as /data/downloads.json.damaged-1 and a new list was started.');
  });

  it('an end that arrives while the list is read is not lost', async () => {
    const { page, dbl } = await env.open({ wait: false, behaviours: { 'core.invoke:list_downloads': { hold: true } } });
    await page.waitForFunction(() => window.__DOUBLE__.heldCount('core.invoke:list_downloads') === 1);
    await dbl.emit('dl:done', { id: 'late', success: true, file: '/x.mp4', error: '' });
    await dbl.settle('core.invoke:list_downloads', { value: { downloads: [record('late', 'running')], limit: 0, notice: null } });
    await page.waitForFunction(() => document.querySelector('.dl-card .dl-status')?.textContent === 'Completed');
  });

  it('a download still going whose title never reached the host asks for it again; an ended one does not', async () => {
    const { page, dbl } = await env.open({ behaviours: {
      // The page starts a card without a fetched title under its address; the host may also have none.
      ...listing([record('old', 'failed', { title: '' }), record('bare', 'queued', { title: '' }),
        record('going', 'running', { title: 'https://example.com/going' })]),
      'core.invoke:get_video_info': { value: { title: 'Found again', thumbnail: 'https://example.com/t.jpg' } },
    } });
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.dl-card .dl-title')).filter((t) => t.textContent === 'Found again').length === 2);
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url: 'https://example.com/bare' }, { url: 'https://example.com/going' }]);
    assert.equal((await cardState(page, 2)).title, 'https://example.com/old');
    assert.deepEqual((await dbl.calls('core.invoke:describe_download')).map((c) => c.id).sort(), ['bare', 'going']);
  });

  it('Resume and Retry start the same options on the same card; Remove and Clear finished reach the host', async () => {
    const { page, dbl } = await env.open({ behaviours: listing([
      record('old', 'completed'), record('bad', 'failed', { error: 'x' }), record('cut', 'interrupted'),
    ]) });
    await page.click('.dl-card:nth-child(1) .mini-btn'); // Resume "cut"
    let calls = await dbl.calls('core.invoke:start_download');
    assert.deepEqual(calls, [{ options: OPTIONS('cut'), title: 'Title cut', thumbnail: '' }]);
    assert.deepEqual([(await cardState(page, 0)).status, texts(await cardState(page, 0))], ['Queued', ['Cancel', 'Pause']]);
    await page.click('.dl-card:nth-child(2) .mini-btn'); // Retry "bad"
    calls = await dbl.calls('core.invoke:start_download');
    assert.equal(calls[1].options.id, 'bad');
    const bad = await cardState(page, 1);
    assert.deepEqual([bad.status, bad.stat, bad.classes], ['Queued', '', ['dl-card']]);
    assert.equal(await page.locator('.dl-card').count(), 3);

    await page.click('#clear-finished'); // only "old" has ended
    assert.deepEqual(await dbl.calls('core.invoke:forget_download'), [{ ended: true }]);
    assert.equal(await page.locator('.dl-card').count(), 2);
    assert.equal(await page.isVisible('#clear-finished'), false);
    await dbl.emit('dl:done', { id: 'bad', success: false, file: '', error: '__cancelled__' });
    await page.click('.dl-card:nth-child(2) .mini-btn:last-child'); // Remove "bad"
    assert.deepEqual((await dbl.calls('core.invoke:forget_download'))[1], { id: 'bad' });
  });
});

describe('what is not finished stays', () => {
  it('Clear finished leaves an interrupted card with Resume, here and in the host', async () => {
    const { page, dbl } = await env.open({ behaviours: listing([
      record('old', 'completed'), record('bad', 'failed', { error: 'x' }), record('stop', 'cancelled'), record('cut', 'interrupted'),
    ]) });
    await page.click('#clear-finished');
    assert.deepEqual(await dbl.calls('core.invoke:forget_download'), [{ ended: true }]);
    const left = await cardState(page, 0);
    assert.deepEqual([await page.locator('.dl-card').count(), left.title, left.status, texts(left)], [1, 'Title cut', 'Interrupted', ['Resume', 'Remove from list']]);
    assert.equal(await page.isVisible('#clear-finished'), false, 'nothing finished is left to clear');
  });

  it('a resumed card keeps its progress until the engine reports, and asks for a title it never had', async () => {
    const url = 'https://example.com/bare';
    const { page, dbl } = await env.open({ behaviours: {
      ...listing([record('bare', 'interrupted', { title: url, progress: { percent: 42, downloaded: 42, total: 100, speed: null, eta: null } })]),
      // the query made when the card came back fails (offline then); Resume asks again
      'core.invoke:get_video_info': [{ error: 'offline' }, { value: { title: 'Found at last', thumbnail: '' } }],
    } });
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:get_video_info').length === 1);
    await settle(page);
    assert.equal((await cardState(page, 0)).title, url);
    await page.click('.dl-card .mini-btn'); // Resume
    const card = await cardState(page, 0);
    assert.deepEqual([card.status, card.width], ['Queued', '42%']);
    await page.waitForFunction(() => document.querySelector('.dl-card .dl-title').textContent === 'Found at last');
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url }, { url }]);
    await dbl.emit('dl:progress', { id: 'bare', percent: 43, downloaded: 43, total: 100, speed: 1, eta: 1 });
    await page.waitForFunction(() => document.querySelector('.dl-card .bar > div').style.width === '43%');
  });

  it('Resume of a card whose address and options another card downloads is refused and shows that card', async () => {
    const same = OPTIONS('twin');
    const { page, dbl } = await env.open({ behaviours: listing([
      record('cut', 'interrupted', { options: { ...same, id: 'cut' } }), record('twin', 'running', { options: same }),
    ]) });
    await page.click('.dl-card:nth-child(2) .mini-btn'); // Resume "cut"
    assert.equal(await page.textContent('#toast'), 'This link is already downloading.');
    assert.equal((await dbl.calls('core.invoke:start_download')).length, 0);
    assert.deepEqual(texts(await cardState(page, 1)), ['Resume', 'Remove from list']);
    assert.equal((await cardState(page, 1)).status, 'Interrupted');
  });
});

describe('Pause', () => {
  it('a running card is paused through the host and resumed on the same card; a queued one simply leaves the queue', async () => {
    const { page, dbl } = await env.open({ behaviours: listing([
      record('done', 'completed'),
      record('wait', 'queued'),
      record('going', 'running', { progress: { percent: 30, downloaded: 30, total: 100, speed: 5, eta: 14 } }),
    ]) });
    await page.click('.dl-card:nth-child(1) .mini-btn:last-child'); // Pause "going"
    assert.deepEqual(await dbl.calls('core.invoke:pause_download'), [{ id: 'going' }]);
    // the card changes when the host's end says it paused, not before
    assert.equal((await cardState(page, 0)).status, 'Downloading');
    await dbl.emit('dl:done', { id: 'going', success: false, file: '', error: '__paused__' });
    await dbl.emit('dl:done', { id: 'wait', success: false, file: '', error: '__paused__' });
    const paused = await cardState(page, 0);
    assert.deepEqual([paused.status, texts(paused), paused.width, paused.stat, paused.classes],
      ['Paused', ['Resume', 'Remove from list'], '30%', '30.0%  30 B / 100 B', ['dl-card']]);
    assert.deepEqual([(await cardState(page, 1)).status, texts(await cardState(page, 1))], ['Paused', ['Resume', 'Remove from list']]);
    // paused cards are not finished: Clear finished takes only the completed one
    await page.click('#clear-finished');
    assert.deepEqual((await page.$$eval('.dl-card .dl-title', (t) => t.map((x) => x.textContent))), ['Title going', 'Title wait']);
    assert.equal(await page.isVisible('#clear-finished'), false);

    await page.click('.dl-card:nth-child(1) .mini-btn'); // Resume "going"
    assert.deepEqual(await dbl.calls('core.invoke:start_download'), [{ options: OPTIONS('going'), title: 'Title going', thumbnail: '' }]);
    const resumed = await cardState(page, 0);
    assert.deepEqual([resumed.status, resumed.width, texts(resumed)], ['Queued', '30%', ['Cancel', 'Pause']]);
  });

  it('a paused card the host kept comes back Paused, where it stopped, in every language', async () => {
    const { page } = await env.open({ behaviours: listing([
      record('held', 'paused', { progress: { percent: 64, downloaded: 64, total: 100, speed: 3, eta: 12 } }),
    ]) });
    const card = await cardState(page, 0);
    assert.deepEqual([card.status, texts(card), card.width, card.stat], ['Paused', ['Resume', 'Remove from list'], '64%', '64.0%  64 B / 100 B']);
    // nothing moves until Resume
    assert.equal(card.animation, 'none');
    assert.equal(await page.isVisible('#clear-finished'), false);
    await page.selectOption('#lang', 'ko');
    assert.equal((await cardState(page, 0)).status, '일시정지됨');
  });
});

describe('download preferences', () => {
  it('sends the limit at start and on change, and keeps all three across a restart', async () => {
    const { page, dbl } = await env.open();
    assert.deepEqual(await dbl.calls('core.invoke:set_download_limit'), [{ limit: 0 }]);
    assert.deepEqual(await page.$$eval('#opt-limit option', (o) => o.map((x) => x.textContent)),
      ['Unlimited', '1', '2', '3', '4', '5', '6', '7', '8']);
    assert.deepEqual(await page.$$eval('#opt-cookies option', (o) => o.map((x) => [x.value, x.textContent])), [
      ['', 'None'], ['chrome', 'Chrome'], ['chromium', 'Chromium'], ['edge', 'Edge'], ['firefox', 'Firefox'],
      ['brave', 'Brave'], ['opera', 'Opera'], ['vivaldi', 'Vivaldi'],
    ]);
    assert.equal(await page.isChecked('#opt-notify'), true);
    await page.click('details.advanced summary');
    await page.selectOption('#opt-limit', '3');
    await page.selectOption('#opt-cookies', 'brave');
    await page.uncheck('#opt-notify');
    assert.deepEqual((await dbl.calls('core.invoke:set_download_limit')).at(-1), { limit: 3 });
    await page.reload();
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:set_download_limit').length > 0);
    assert.deepEqual(await page.evaluate(() => window.__DOUBLE__.callsOf('core.invoke:set_download_limit')), [{ limit: 3 }]);
    assert.equal(await page.inputValue('#opt-cookies'), 'brave');
    assert.equal(await page.isChecked('#opt-notify'), false);
  });

  it('None sends no cookies key at all; a browser sends its name, and a failure to read its cookies names it', async () => {
    const { page, dbl } = await env.open();
    await startDownloadVia(page, dbl);
    assert.equal('cookies_from_browser' in (await dbl.calls('core.invoke:start_download'))[0].options, false);
    await page.click('details.advanced summary');
    await page.selectOption('#opt-cookies', 'edge');
    const id = await startDownloadVia(page, dbl);
    assert.equal((await dbl.calls('core.invoke:start_download'))[1].options.cookies_from_browser, 'edge');
    await dbl.emit('dl:done', { id, success: false, file: '', error: 'ERROR: Could not copy Chrome cookie database.' });
    const c = await cardState(page);
    assert.equal(c.stat, 'Could not read the cookies of Edge');
    assert.equal(await page.getAttribute('.dl-card .dl-stat', 'title'), 'ERROR: Could not copy Chrome cookie database.');
  });

  it('the further options send nothing until chosen, then their keys; they last across a restart', async () => {
    const { page, dbl } = await env.open();
    const sent = async () => (await dbl.calls('core.invoke:start_download')).at(-1).options;
    const further = ['sub_langs', 'compatible', 'embed_metadata', 'rate_limit'];
    await startDownloadVia(page, dbl);
    const plain = await sent();
    assert.deepEqual(further.filter((k) => k in plain), []);
    await page.click('details.advanced summary');
    assert.deepEqual(await page.$$eval('#opt-rate option', (o) => o.map((x) => [x.value, x.textContent])), [
      ['', 'Unlimited'], ['500K', '500 KB/s'], ['1M', '1 MB/s'], ['2M', '2 MB/s'], ['5M', '5 MB/s'], ['10M', '10 MB/s'],
    ]);
    // Subtitles ask for this language and English by default; in English that is English.
    await page.check('#opt-subs');
    await page.check('#opt-compatible');
    await page.check('#opt-metadata');
    await page.selectOption('#opt-rate', '2M');
    await startDownloadVia(page, dbl);
    const options = await sent();
    assert.deepEqual(Object.fromEntries(further.map((k) => [k, options[k]])),
      { sub_langs: 'en.*,-live_chat', compatible: true, embed_metadata: true, rate_limit: '2M' });
    // Each choice of languages, in Korean.
    await page.selectOption('#lang', 'ko');
    const selectors = {};
    for (const choice of ['both', 'page', 'en', 'all']) {
      await page.selectOption('#opt-sub-langs', choice);
      await startDownloadVia(page, dbl);
      selectors[choice] = (await sent()).sub_langs;
    }
    assert.deepEqual(selectors, { both: 'ko.*,en.*,-live_chat', page: 'ko.*,-live_chat', en: 'en.*,-live_chat', all: 'all' });
    assert.match(await page.getAttribute('#opt-sub-langs', 'title'), /YouTube/);
    // Audio: no compatible video, and its box is hidden.
    await page.click('#mode-seg [data-mode="audio"]');
    assert.equal(await page.isVisible('#opt-compatible'), false);
    await startDownloadVia(page, dbl);
    assert.equal('compatible' in (await sent()), false);
    await page.reload();
    await page.waitForFunction(() => !!document.querySelector('#opt-rate option[value="2M"]'));
    assert.equal(await page.inputValue('#opt-rate'), '2M');
    assert.equal(await page.inputValue('#opt-sub-langs'), 'all');
    assert.equal(await page.isChecked('#opt-compatible'), true);
    assert.equal(await page.isChecked('#opt-metadata'), true);
  });

  it('notifies each end with the title and the outcome, unless turned off', async () => {
    const { page, dbl } = await env.open();
    const a = await startDownloadVia(page, dbl, 'https://example.com/a');
    await dbl.emit('dl:done', { id: a, success: true, file: '/a.mp4', error: '' });
    const b = await startDownloadVia(page, dbl, 'https://example.com/b');
    await dbl.emit('dl:done', { id: b, success: false, file: '', error: 'ERROR: 404' });
    const c = await startDownloadVia(page, dbl, 'https://example.com/c');
    await dbl.emit('dl:done', { id: c, success: false, file: '', error: '__cancelled__' });
    await settle(page);
    // (the card's title is the one the page's information query brought)
    assert.deepEqual(await dbl.calls('notification.notify'), [
      { title: 'Big Buck Bunny — 4K open movie', body: 'Completed' },
      { title: 'Big Buck Bunny — 4K open movie', body: 'Failed: ERROR: 404' },
    ]);
    await page.click('details.advanced summary');
    await page.uncheck('#opt-notify');
    const d = await startDownloadVia(page, dbl, 'https://example.com/d');
    await dbl.emit('dl:done', { id: d, success: true, file: '/d.mp4', error: '' });
    await settle(page);
    assert.equal((await dbl.calls('notification.notify')).length, 2);
  });
});

describe('a video downloaded before', () => {
  // 14 November 2023, at noon UTC: the same day in every time zone the tests run in.
  const HIT = { id: 'done', date: 1699963200, file: '/home/user/Downloads/a.mp4', exists: true };
  const fetched = async (page, url = 'https://www.youtube.com/watch?v=aqz-KE-bpKQ') => {
    await page.fill('#url', url);
    await page.click('#fetch-btn');
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:find_downloaded').length > 0
      && !document.querySelector('#fetch-btn').hasAttribute('aria-disabled'));
    await settle(page);
  };
  const note = (page) => page.evaluate(() => {
    const box = document.querySelector('#downloaded');
    const buttons = [...box.querySelectorAll('button')];
    return {
      shown: !box.classList.contains('hidden') && box.getClientRects().length > 0,
      text: document.querySelector('#downloaded-text').textContent,
      buttons: buttons.map((b) => b.textContent),
      described: buttons.map((b) => document.getElementById(b.getAttribute('aria-describedby'))?.id),
    };
  });

  it('says when, in the page\'s language, with Open and Download again', async () => {
    const { page, dbl } = await env.open({ storage: { tolvane_lang: 'ko' }, behaviours: { 'core.invoke:find_downloaded': { value: HIT } } });
    await fetched(page);
    // the host is asked by the video's extractor and id, as the engine names them
    assert.deepEqual(await dbl.calls('core.invoke:find_downloaded'), [{ extractor: 'Youtube', id: 'aqz-KE-bpKQ' }]);
    assert.deepEqual(await note(page), {
      shown: true, text: '2023년 11월 14일에 다운로드함', buttons: ['열기', '다시 다운로드'], described: ['preview-title', 'preview-title'],
    });
    await page.selectOption('#lang', 'de');
    assert.deepEqual((await note(page)).text, 'Heruntergeladen am 14. November 2023');
    await page.selectOption('#lang', 'en');
    assert.deepEqual((await note(page)).buttons, ['Open', 'Download again']);

    // Open names the kept download; the host opens its file
    await page.click('#downloaded-open');
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:open_download'), [{ id: 'done' }]);

    // Download again starts it anew, telling the host which video the new card is
    await page.click('#downloaded-again');
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:start_download').length === 1);
    const [start] = await dbl.calls('core.invoke:start_download');
    assert.equal(start.options.url, 'https://www.youtube.com/watch?v=aqz-KE-bpKQ');
    assert.equal(start.extractor, 'Youtube');
    assert.equal(start.video_id, 'aqz-KE-bpKQ');
    assert.equal((await note(page)).shown, false);
    assert.equal(await page.locator('.dl-card').count(), 1);
  });

  it('says nothing when the file is gone, nothing matches or the host cannot tell; a refused Open says why', async () => {
    const cases = [
      ['file gone', { value: { ...HIT, exists: false } }],
      ['no match', { value: null }],
      ['host error', { error: 'This application keeps no list of downloads.' }],
    ];
    for (const [what, answer] of cases) {
      const { page } = await env.open({ behaviours: { 'core.invoke:find_downloaded': answer } });
      await fetched(page);
      assert.equal((await note(page)).shown, false, what);
      assert.equal(await page.isVisible('#preview'), true, what);
    }

    // a later Fetch of another video takes the note away; Open's refusal is shown as the host said it
    const refusal = 'The file \'/home/user/Downloads/a.mp4\' is no longer there.';
    const { page, dbl } = await env.open({ behaviours: {
      'core.invoke:find_downloaded': [{ value: HIT }, { value: null }],
      'core.invoke:open_download': { error: refusal },
    } });
    await fetched(page);
    await page.click('#downloaded-open');
    await page.waitForFunction((t) => document.querySelector('#toast').textContent === t, refusal);
    await dbl.set('core.invoke:get_video_info', { value: { title: 'Other', id: 'other', extractor: 'Generic', heights: [] } });
    await fetched(page, 'https://example.com/other.mp4');
    assert.deepEqual((await dbl.calls('core.invoke:find_downloaded')).at(-1), { extractor: 'Generic', id: 'other' });
    assert.equal((await note(page)).shown, false);
  });

  it('a card whose information comes after its start tells the host which video it is', async () => {
    const { page, dbl } = await env.open();
    const id = await startDownloadVia(page, dbl, 'https://www.youtube.com/watch?v=aqz-KE-bpKQ');
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:describe_download').length === 1);
    const [face] = await dbl.calls('core.invoke:describe_download');
    assert.deepEqual(face, { id, title: 'Big Buck Bunny — 4K open movie', thumbnail: '', extractor: 'Youtube', video_id: 'aqz-KE-bpKQ' });
  });
});
