// A playlist's items: listed on Fetch with check boxes, the count, select all and none, the places
// a download sends, and the card's "item N of M".
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, settle, nextFrame, isHidden, text, cardState } from './harness.mjs';

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const LIST_LINK = 'https://www.youtube.com/watch?v=a1&list=PLopen';

async function fetchLink(page, url) {
  await page.fill('#url', url);
  await page.click('#fetch-btn');
  await page.waitForFunction(() => document.querySelector('#fetch-btn').getAttribute('aria-disabled') !== 'true');
  await settle(page);
}

// The playlist box sits among the further options, folded away at first.
async function playlistBox(page, on) {
  await page.click('.advanced summary');
  if (on) await page.check('#opt-playlist');
  else await page.uncheck('#opt-playlist');
  await page.click('.advanced summary');
}

const boxes = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#pl-items input'), (b) => b.checked));

// Presses Download and gives the options it sent, or null when it sent none.
async function download(page, dbl) {
  const before = (await dbl.calls('core.invoke:start_download')).length;
  await page.click('#download-btn');
  await settle(page);
  const calls = await dbl.calls('core.invoke:start_download');
  return calls.length > before ? calls[calls.length - 1].options : null;
}

describe('playlist items', () => {
  it('a link naming a list shows its entries ticked; the count follows clicks, keys and select all/none; Download sends the ranges', async () => {
    const { page, dbl, errors } = await env.open();
    await fetchLink(page, LIST_LINK);
    assert.deepEqual((await dbl.calls('core.invoke:get_playlist_info')).map((c) => c.url), [LIST_LINK]);
    assert.equal(await isHidden(page, '#pl-box'), false);
    assert.equal(await text(page, '#pl-title'), 'Open movies');
    assert.deepEqual(await boxes(page), [true, true, true, true, true]);
    assert.equal(await text(page, '#pl-count'), '5 of 5 selected');
    // the list is the playlist Download takes
    assert.equal(await page.isChecked('#opt-playlist'), true);
    // every box is named by its entry; an untitled one by its place
    assert.equal(await page.getByRole('checkbox', { name: /Sintel/ }).count(), 1);
    assert.equal(await page.getByRole('checkbox', { name: /Item 4/ }).count(), 1);
    assert.equal(await page.getByRole('list', { name: 'Playlist items' }).count(), 1);

    // Space on the focused second box, a click on the third.
    await page.getByRole('checkbox', { name: /Sintel/ }).focus();
    await page.keyboard.press('Space');
    await page.getByRole('checkbox', { name: /Tears of Steel/ }).click();
    assert.deepEqual(await boxes(page), [true, false, false, true, true]);
    assert.equal(await text(page, '#pl-count'), '3 of 5 selected');
    const some = await download(page, dbl);
    assert.equal(some.playlist, true);
    assert.equal(some.playlist_items, '1,4-5');
    await dbl.emit('dl:done', { id: some.id, success: true, file: '', error: '' });

    // None ticked: Download is marked unavailable and starts nothing.
    await page.click('#pl-none');
    assert.equal(await text(page, '#pl-count'), '0 of 5 selected');
    assert.equal(await page.getAttribute('#download-btn', 'aria-disabled'), 'true');
    await page.focus('#download-btn');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.equal((await dbl.calls('core.invoke:start_download')).length, 1);

    // All ticked again: the whole playlist, without a selection.
    await page.click('#pl-all');
    assert.equal(await text(page, '#pl-count'), '5 of 5 selected');
    assert.equal(await page.getAttribute('#download-btn', 'aria-disabled'), null);
    const all = await download(page, dbl);
    assert.equal(all.playlist, true);
    assert.equal(Object.hasOwn(all, 'playlist_items'), false);
    assert.deepEqual(errors, []);
  });

  it('ranges: runs of neighbours are joined, single places stand alone', async () => {
    const { page, dbl } = await env.open();
    await fetchLink(page, LIST_LINK);
    const cases = [
      [[1, 2, 3, 4], '1-4'],
      [[2, 3, 4, 5], '2-5'],
      [[1, 3, 5], '1,3,5'],
      [[5], '5'],
      [[1, 2, 4, 5], '1-2,4-5'],
    ];
    let done = 0;
    for (const [ticked, sent] of cases) {
      await page.evaluate((on) => {
        for (const box of document.querySelectorAll('#pl-items input')) box.checked = on.includes(Number(box.value));
        document.querySelector('#pl-items').dispatchEvent(new Event('change', { bubbles: true }));
      }, ticked);
      const options = await download(page, dbl);
      assert.equal(options?.playlist_items, sent, JSON.stringify(ticked));
      await dbl.emit('dl:done', { id: options.id, success: true, file: '', error: '' });
      done++;
    }
    assert.equal(done, cases.length);
  });

  it('a plain link lists nothing until its information says playlist; unticking the box puts the list away', async () => {
    const { page, dbl } = await env.open();
    await fetchLink(page, 'https://example.com/video');
    assert.equal((await dbl.calls('core.invoke:get_playlist_info')).length, 0);
    assert.equal(await isHidden(page, '#pl-box'), true);
    const plain = await download(page, dbl);
    assert.equal(plain.playlist, false);
    assert.equal(Object.hasOwn(plain, 'playlist_items'), false);
    await dbl.emit('dl:done', { id: plain.id, success: true, file: '', error: '' });

    await dbl.set('core.invoke:get_video_info', { value: { title: 'Open movies', id: 'PLopen', uploader: '', duration: 0, thumbnail: '', webpage_url: '', extractor: 'Generic', heights: [], playlist: true } });
    await fetchLink(page, 'https://example.com/several.html');
    assert.equal(await isHidden(page, '#pl-box'), false);
    await page.getByRole('checkbox', { name: /Sintel/ }).click();
    await playlistBox(page, false);
    assert.equal(await isHidden(page, '#pl-box'), true);
    const single = await download(page, dbl);
    assert.equal(single.playlist, false);
    assert.equal(Object.hasOwn(single, 'playlist_items'), false);
    await dbl.emit('dl:done', { id: single.id, success: true, file: '', error: '' });
    // ticked again, the same list comes back as it was left
    await playlistBox(page, true);
    assert.equal(await isHidden(page, '#pl-box'), false);
    assert.equal(await text(page, '#pl-count'), '4 of 5 selected');
    // another link is not this list's
    await page.fill('#url', 'https://example.com/other');
    assert.equal(await isHidden(page, '#pl-box'), true);
    const other = await download(page, dbl);
    assert.equal(Object.hasOwn(other, 'playlist_items'), false);
  });

  it('the ticked box lists any link; a failure to list is shown and lists nothing', async () => {
    const { page, dbl } = await env.open();
    await playlistBox(page, true);
    await dbl.set('core.invoke:get_playlist_info', { error: 'ERROR: [generic] Unable to download webpage: HTTP Error 404' });
    await fetchLink(page, 'https://example.com/gone');
    assert.equal(await isHidden(page, '#pl-box'), true);
    assert.match(await text(page, '#toast'), /HTTP Error 404/);
    // a single video is one entry: nothing to choose
    await dbl.set('core.invoke:get_playlist_info', { value: { title: 'V', id: 'v', entries: [{ index: 1, id: 'v', title: 'V', duration: 5, url: 'https://example.com/v' }] } });
    await fetchLink(page, 'https://example.com/v');
    assert.equal(await isHidden(page, '#pl-box'), true);
    assert.equal(await page.getAttribute('#download-btn', 'aria-disabled'), null);
  });

  it('the card says which item the engine is at, and its bar is that item\'s', async () => {
    const { page, dbl } = await env.open();
    await fetchLink(page, LIST_LINK);
    const { id } = await download(page, dbl);
    const prog = (percent, item, extra = {}) => ({ id, percent, downloaded: percent, total: 100, speed: 10, eta: 3, item, items: 3, ...extra });
    await dbl.emit('dl:progress', prog(80, 1));
    await nextFrame(page);
    let card = await cardState(page);
    assert.equal(card.width, '80%');
    assert.match(card.stat, /^Item 1 of 3 {2}· {2}80\.0%/);
    // the next item starts from nothing
    await dbl.emit('dl:progress', prog(0, 2, { total: -1, speed: -1, eta: -1 }));
    await nextFrame(page);
    card = await cardState(page);
    assert.equal(card.width, '0%');
    assert.equal(card.stat, 'Item 2 of 3  ·  0.0%');
    // a video's progress has no item
    await dbl.emit('dl:progress', { id, percent: 10, downloaded: 10, total: 100, speed: -1, eta: -1 });
    await nextFrame(page);
    assert.doesNotMatch((await cardState(page)).stat, /Item/);
  });
});
