// The clear button, link drops, the target picker and the About dialog (its engine update: engines.test.mjs).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, settle, isHidden, engineStatus, MISSING, MANAGED } from './harness.mjs';

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

/** Dispatch a drag event carrying the given data, on the element at `sel`. */
const drag = (page, type, sel, data) =>
  page.evaluate(
    ([type, sel, data]) => {
      const dt = new DataTransfer();
      for (const [k, v] of Object.entries(data || {})) dt.setData(k, v);
      const ev = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
      document.querySelector(sel).dispatchEvent(ev);
      return { prevented: ev.defaultPrevented, effect: dt.dropEffect };
    },
    [type, sel, data],
  );

describe('clear button', () => {
  it('shows while the field holds text; a click empties it and focuses the field, keeping the preview', async () => {
    const { page } = await env.open();
    assert.equal(await isHidden(page, '#clear-btn'), true);
    await page.fill('#url', 'https://example.com/a');
    await page.click('#fetch-btn');
    await page.waitForFunction(() => !document.querySelector('#preview').classList.contains('hidden'));
    assert.equal(await isHidden(page, '#clear-btn'), false);
    await page.click('#clear-btn');
    assert.equal(await page.inputValue('#url'), '');
    assert.equal(await isHidden(page, '#clear-btn'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url');
    assert.equal(await isHidden(page, '#preview'), false);
    await page.keyboard.type('x');
    assert.equal(await isHidden(page, '#clear-btn'), false);
    await page.keyboard.press('Backspace');
    assert.equal(await isHidden(page, '#clear-btn'), true);
  });
});

describe('a link handed over from outside', () => {
  it('is taken once at start and on each link:open, put in the field and fetched', async () => {
    const first = 'https://www.youtube.com/watch?v=given';
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:take_opened_link': [{ value: first }, { value: null }] } });
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:get_video_info').length === 1);
    assert.equal(await page.inputValue('#url'), first);
    assert.equal(await isHidden(page, '#clear-btn'), false);

    // A later launch: the host says a link waits; the page takes it. A second event with nothing
    // left to take (already taken at start, say) changes nothing.
    const later = 'https://example.com/later';
    await dbl.queue('core.invoke:take_opened_link', { value: later }, { value: null });
    await dbl.emit('link:open', null);
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:get_video_info').length === 2);
    await dbl.emit('link:open', null);
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:take_opened_link').length === 3);
    await settle(page);
    assert.equal(await page.inputValue('#url'), later);
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url: first }, { url: later }]);
  });

  it('leaves the page as it is when the host cannot say', async () => {
    const { page, dbl, errors } = await env.open({ behaviours: { 'core.invoke:take_opened_link': { error: 'no such command' } } });
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:take_opened_link').length === 1);
    await settle(page);
    assert.equal(await page.inputValue('#url'), '');
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), []);
    assert.deepEqual(errors, []);
  });
});

/** Paste the text into the link field as the system's paste would; whether the page took it over. */
const paste = (page, text) =>
  page.evaluate((text) => {
    const dt = new DataTransfer();
    dt.setData('text/plain', text);
    const field = document.querySelector('#url');
    field.focus();
    const ev = new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: dt });
    field.dispatchEvent(ev);
    return ev.defaultPrevented;
  }, text);

describe('many links at once', () => {
  it('pasted text with several links offers to add each once, with the current options, each with its own card and title', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { value: { title: 'Found', thumbnail: '' } } } });
    // one link, or text without links: pasted as it always was
    assert.equal(await paste(page, 'https://example.com/one'), false);
    assert.equal(await paste(page, 'no links here\nnor here'), false);
    assert.equal(await isHidden(page, '#add-many'), true);
    await page.click('#mode-seg [data-mode="audio"]');
    await page.selectOption('#format', 'mp3');
    const text = 'https://example.com/a\r\nsee also:  https://example.com/b\thttps://example.com/a\n\nftp://example.com/x https://example.com/c\n';
    assert.equal(await paste(page, text), true);
    assert.equal(await page.inputValue('#url'), 'https://example.com/a https://example.com/b https://example.com/c');
    assert.deepEqual([await isHidden(page, '#add-many'), await page.textContent('#add-many')], [false, 'Add 3 downloads']);
    await page.selectOption('#lang', 'ko');
    assert.equal(await page.textContent('#add-many'), '다운로드 3개 추가');
    await page.selectOption('#lang', 'en');

    await page.click('#add-many');
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:start_download').length === 3);
    const starts = await dbl.calls('core.invoke:start_download');
    assert.deepEqual(starts.map((c) => [c.options.url, c.options.mode, c.options.format]), [
      ['https://example.com/a', 'audio', 'mp3'], ['https://example.com/b', 'audio', 'mp3'], ['https://example.com/c', 'audio', 'mp3'],
    ]);
    assert.equal(new Set(starts.map((c) => c.options.id)).size, 3);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.dl-card .dl-title')).every((t) => t.textContent === 'Found'));
    assert.equal(await page.locator('.dl-card').count(), 3);
    assert.deepEqual((await dbl.calls('core.invoke:get_video_info')).map((c) => c.url).sort(),
      ['https://example.com/a', 'https://example.com/b', 'https://example.com/c']);
    // the links became cards: the field and the offer are cleared
    assert.deepEqual([await page.inputValue('#url'), await isHidden(page, '#add-many')], ['', true]);
  });

  it('a link already downloading is shown, not started again; Download with several links adds them all; a drop offers them too', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:get_video_info': { error: 'no' } } });
    await page.fill('#url', 'https://example.com/going');
    await page.click('#download-btn');
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:start_download').length === 1);
    await page.fill('#url', 'https://example.com/going https://example.com/new');
    assert.equal(await page.textContent('#add-many'), 'Add 2 downloads');
    await page.click('#download-btn');
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:start_download').length === 2);
    await settle(page);
    assert.deepEqual((await dbl.calls('core.invoke:start_download')).map((c) => c.options.url), ['https://example.com/going', 'https://example.com/new']);
    assert.equal(await page.textContent('#toast'), 'This link is already downloading.');
    assert.equal(await page.locator('.dl-card').count(), 2);

    const asked = (await dbl.calls('core.invoke:get_video_info')).length;
    const r = await drag(page, 'drop', 'body', { 'text/uri-list': '# two links\r\nhttps://example.com/d1\r\nhttps://example.com/d2\r\n' });
    assert.equal(r.prevented, true);
    assert.equal(await page.inputValue('#url'), 'https://example.com/d1 https://example.com/d2');
    assert.equal(await page.textContent('#add-many'), 'Add 2 downloads');
    // nothing is fetched for a list of links
    assert.equal((await dbl.calls('core.invoke:get_video_info')).length, asked);
  });
});

describe('drag and drop', () => {
  it('shows the overlay while something is dragged over, counting nested enters and leaves', async () => {
    const { page } = await env.open();
    let r = await drag(page, 'dragenter', 'main', {});
    assert.equal(r.prevented, true);
    assert.equal(await isHidden(page, '#drop-overlay'), false);
    await drag(page, 'dragenter', '#drop-overlay .drop-box', {});
    await drag(page, 'dragleave', 'main', {});
    assert.equal(await isHidden(page, '#drop-overlay'), false); // no flicker across children
    r = await drag(page, 'dragover', '#drop-overlay .drop-box', {});
    assert.equal(r.prevented, true);
    await drag(page, 'dragleave', '#drop-overlay .drop-box', {});
    assert.equal(await isHidden(page, '#drop-overlay'), true);
    // An extra leave does not drive the count below 0.
    await drag(page, 'dragleave', 'main', {});
    await drag(page, 'dragenter', 'main', {});
    assert.equal(await isHidden(page, '#drop-overlay'), false);
    await drag(page, 'dragleave', 'main', {});
    assert.equal(await isHidden(page, '#drop-overlay'), true);
  });

  it('loads the link of a dropped link list, past its comment line', async () => {
    const { page, dbl } = await env.open();
    await drag(page, 'dragenter', 'main', {});
    await drag(page, 'dragenter', '.drop-box', {});
    const r = await drag(page, 'drop', '.drop-box', {
      'text/uri-list': '# dragged from a browser\r\nhttps://www.youtube.com/watch?v=aqz-KE-bpKQ\r\n',
      'text/plain': 'https://ignored.example.com/',
    });
    assert.equal(r.prevented, true);
    assert.equal(await isHidden(page, '#drop-overlay'), true);
    assert.equal(await page.inputValue('#url'), 'https://www.youtube.com/watch?v=aqz-KE-bpKQ');
    assert.equal(await isHidden(page, '#clear-btn'), false);
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url: 'https://www.youtube.com/watch?v=aqz-KE-bpKQ' }]);
    // The count was reset by the drop: one enter and one leave hide the overlay again.
    await drag(page, 'dragenter', 'main', {});
    await drag(page, 'dragleave', 'main', {});
    assert.equal(await isHidden(page, '#drop-overlay'), true);
  });

  it('takes a real drag of a link from another program, with the copy drop effect', async () => {
    const { page, dbl } = await env.open();
    await page.evaluate(() => {
      window.__effects = [];
      for (const t of ['dragenter', 'dragover', 'drop']) window.addEventListener(t, (e) => window.__effects.push(t + ':' + e.dataTransfer.dropEffect), true);
    });
    // The browser's own drag input, as a drag from outside the page arrives: no dragstart here.
    const cdp = await page.context().newCDPSession(page);
    const b = await page.locator('#download-btn').boundingBox();
    const data = { items: [{ mimeType: 'text/uri-list', data: 'https://www.youtube.com/watch?v=real' }], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await cdp.send('Input.dispatchDragEvent', { type, x: b.x + 20, y: b.y + 20, data });
    }
    await page.waitForFunction(() => document.querySelector('#url').value !== '');
    assert.equal(await page.inputValue('#url'), 'https://www.youtube.com/watch?v=real');
    assert.equal(await isHidden(page, '#drop-overlay'), true);
    const effects = await page.evaluate(() => window.__effects);
    assert.ok(effects.includes('drop:copy'), JSON.stringify(effects));
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url: 'https://www.youtube.com/watch?v=real' }]);
  });

  const PICTURE = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="9"><rect width="16" height="9" fill="teal"/></svg>');
  for (const [what, source, target, ready] of [
    ['the preview picture', '#preview-thumb', '#download-btn', async (page) => {
      await page.fill('#url', 'https://example.com/a');
      await page.click('#fetch-btn');
      await page.waitForFunction(() => document.querySelector('#preview-thumb').complete && !document.querySelector('#preview').classList.contains('hidden'));
    }],
    ["a card's picture", '.dl-thumb', '#download-btn', async (page) => {
      await page.fill('#url', 'https://example.com/a');
      await page.click('#download-btn');
      await page.waitForFunction(() => document.querySelector('.dl-thumb')?.complete && document.querySelector('.dl-thumb').hasAttribute('src'));
    }],
    ['the developer link', '#blog-link', '.licenses', (page) => page.click('#info-btn')],
  ]) {
    it(`ignores a drag of ${what}: a thing of the page is not a link brought in`, async () => {
      const { page, dbl } = await env.open({
        behaviours: { 'core.invoke:get_video_info': { value: { title: 't', uploader: '', duration: 0, extractor: '', thumbnail: PICTURE, heights: [] } } },
      });
      await ready(page);
      await page.evaluate(() => {
        window.__overlay = false;
        new MutationObserver(() => {
          if (!document.querySelector('#drop-overlay').classList.contains('hidden')) window.__overlay = true;
        }).observe(document.querySelector('#drop-overlay'), { attributes: true });
        window.__dragged = false;
        window.addEventListener('dragend', () => (window.__dragged = true));
      });
      const url = await page.inputValue('#url');
      const queries = (await dbl.calls('core.invoke:get_video_info')).length;
      await page.dragAndDrop(source, target);
      await page.waitForFunction(() => window.__dragged); // a drag did take place
      await settle(page);
      assert.equal(await page.evaluate(() => window.__overlay), false);
      assert.equal(await page.inputValue('#url'), url);
      assert.equal((await dbl.calls('core.invoke:get_video_info')).length, queries);
      assert.equal(await page.textContent('#toast').then((t) => t.includes('link')), false);
    });
  }

  it('takes plain text when there is no link list, stripped of spaces', async () => {
    const { page, dbl } = await env.open();
    await drag(page, 'drop', 'main', { 'text/plain': '   https://vimeo.com/76979871  \n' });
    assert.equal(await page.inputValue('#url'), 'https://vimeo.com/76979871');
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url: 'https://vimeo.com/76979871' }]);
  });

  for (const [what, data] of [
    ['an address with no dot after the scheme', { 'text/plain': 'http://localhost/video' }],
    ['another scheme', { 'text/uri-list': 'ftp://example.com/video.mp4' }],
    ['a file list with no text', {}],
    ['only a comment', { 'text/uri-list': '# nothing here' }],
  ]) {
    it(`toasts needUrl and fetches nothing for ${what}`, async () => {
      const { page, dbl } = await env.open();
      await drag(page, 'dragenter', 'main', {});
      await drag(page, 'drop', 'main', data);
      assert.equal(await isHidden(page, '#drop-overlay'), true);
      assert.equal(await page.textContent('#toast'), 'Please enter a video link first.');
      await settle(page);
      assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), []);
      assert.equal(await page.inputValue('#url'), '');
    });
  }

  it('accepts any letter case of the scheme and anything after the dotted part', async () => {
    const { page } = await env.open();
    await drag(page, 'drop', 'main', { 'text/plain': 'HTTPS://Example.COM and more text' });
    assert.equal(await page.inputValue('#url'), 'HTTPS://Example.COM and more text');
  });
});

describe('target picker', () => {
  const box = (page, sel) => page.locator(sel).boundingBox();

  it('keeps the pointer captured: a release outside the window still calls url_at_cursor', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:url_at_cursor': { value: 'https://www.youtube.com/watch?v=abc' } } });
    const b = await box(page, '#pick-btn');
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    const during = await page.evaluate(() => ({
      picking: document.body.classList.contains('picking'),
      cursor: getComputedStyle(document.querySelector('#download-btn')).cursor,
      scale: getComputedStyle(document.querySelector('#pick-btn')).transform,
      toast: document.querySelector('#toast').textContent,
    }));
    assert.equal(during.picking, true);
    assert.equal(during.cursor, 'crosshair');
    assert.equal(during.toast, 'Drop it on the browser window playing the video');
    await page.mouse.move(2000, 1500, { steps: 4 }); // far outside the 960 × 720 window
    await page.mouse.up();
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:url_at_cursor').length === 1);
    assert.equal(await page.evaluate(() => document.body.classList.contains('picking')), false);
    await page.waitForFunction(() => document.querySelector('#url').value === 'https://www.youtube.com/watch?v=abc');
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:get_video_info'), [{ url: 'https://www.youtube.com/watch?v=abc' }]);
  });

  it('a release over another element of the page is delivered to the picker', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'core.invoke:url_at_cursor': { value: 'about:blank' } } });
    const b = await box(page, '#pick-btn');
    const d = await box(page, '#download-btn');
    await page.mouse.move(b.x + 10, b.y + 10);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => document.querySelector('#pick-btn').hasPointerCapture(1)), true);
    await page.mouse.move(d.x + 20, d.y + 20, { steps: 3 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:url_at_cursor').length === 1);
    // Not a link: toast needUrl, nothing loaded.
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Please enter a video link first.');
    assert.equal(await page.inputValue('#url'), '');
    assert.deepEqual(await dbl.calls('core.invoke:start_download'), []);
  });

  it('toasts the error text of a failed url_at_cursor as received', async () => {
    const { page } = await env.open({ behaviours: { 'core.invoke:url_at_cursor': { error: '커서 아래에서 브라우저 창을 찾지 못했습니다.' } } });
    await page.hover('#pick-btn');
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('#toast').textContent === '커서 아래에서 브라우저 창을 찾지 못했습니다.');
  });

  it('after a Wayland answer the button tooltip gives the same advice, in the page language', async () => {
    const wayland = 'Wayland 세션에서는 Wayland 창의 주소를 가져올 수 없습니다. XWayland(X11)로 실행한 브라우저 창 위에 놓거나 주소를 직접 붙여넣어 주세요.';
    const { page } = await env.open({ behaviours: { 'core.invoke:url_at_cursor': { error: wayland } } });
    assert.equal(await page.getAttribute('#pick-btn', 'title'), 'Drag the target onto a browser video to grab its URL');
    await page.hover('#pick-btn');
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction((w) => document.querySelector('#toast').textContent === w, wayland);
    assert.equal(
      await page.getAttribute('#pick-btn', 'title'),
      'The grab cannot see Wayland windows: drop the target on a browser running under XWayland (X11), or paste the link',
    );
  });

  it('in a Wayland session the button tooltip gives that advice from the start, in the page language', async () => {
    const { page } = await env.open({ behaviours: { 'core.invoke:session_type': { value: 'wayland' } } });
    await page.waitForFunction(() => document.querySelector('#pick-btn').title.includes('Wayland'));
    assert.equal(
      await page.getAttribute('#pick-btn', 'title'),
      'The grab cannot see Wayland windows: drop the target on a browser running under XWayland (X11), or paste the link',
    );
    await page.selectOption('#lang', 'ko');
    assert.match(await page.getAttribute('#pick-btn', 'title'), /^Wayland 창에서는/);
  });

  // A release that lands away from the button still ends the pick and asks for the address under
  // the pointer (the host answers that it is no browser); a cancelled gesture asks for nothing.
  for (const [what, lose, asked] of [
    ['the capture is taken away', () => document.querySelector('#pick-btn').releasePointerCapture(1), 1],
    ['the system cancels the gesture', () => document.querySelector('#pick-btn').dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 1 })), 0],
  ]) {
    it(`ends the pick, and the picking cursor, when ${what}`, async () => {
      const { page, dbl } = await env.open();
      await page.hover('#pick-btn');
      await page.mouse.down();
      assert.equal(await page.evaluate(() => document.body.classList.contains('picking')), true);
      await page.evaluate(lose);
      // The release lands away from the button: the pick ends there, and the cursor is the
      // page's own again.
      await page.mouse.move(5, 5);
      await page.mouse.up();
      await page.waitForFunction(() => !document.body.classList.contains('picking'));
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#download-btn')).cursor), 'pointer');
      await settle(page);
      assert.equal((await dbl.calls('core.invoke:url_at_cursor')).length, asked);
    });
  }

  it('ignores a release without a press', async () => {
    const { page, dbl } = await env.open();
    await page.evaluate(() => document.querySelector('#pick-btn').dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1 })));
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:url_at_cursor'), []);
  });
});

describe('About dialog', () => {
  it('opens at once, lists the engines with version and source, and asks again at every opening', async () => {
    const { page, dbl } = await env.open({
      storage: { tolvane_engine_updates: 'off' },
      behaviours: { 'core.invoke:engines_status': { value: engineStatus() } },
    });
    const lines = () => page.$$eval('#engine-ver .eng-item', (ns) => ns.map((n) => n.textContent));
    await page.waitForFunction(() => document.querySelectorAll('#engine-ver .eng-item').length === 3);
    await dbl.set('core.invoke:engines_status', { hold: true });
    await page.click('#info-btn');
    assert.equal(await isHidden(page, '#info-modal'), false);
    // what start-up learned shows at once, while the dialog asks again
    assert.deepEqual(await lines(), ['yt-dlp 2023.03.04 system', 'deno not found ', 'FFmpeg 5.1.6-0+deb12u1 system']);
    await dbl.settle('core.invoke:engines_status', { value: engineStatus({ 'yt-dlp': MANAGED('2026.12.01'), deno: { ...MANAGED('2.1.4'), source: 'bundled', managed: false } }) });
    await page.waitForFunction(() => document.querySelector('#engine-ver').textContent.includes('2026.12.01'));
    assert.deepEqual(await lines(), ['yt-dlp 2026.12.01 managed', 'deno 2.1.4 bundled', 'FFmpeg 5.1.6-0+deb12u1 system']);
    await page.click('#info-close');
    assert.equal(await isHidden(page, '#info-modal'), true);
    await page.click('#info-btn');
    await dbl.settle('core.invoke:engines_status', { error: 'engines: cannot read the folder' });
    await settle(page);
    assert.deepEqual(await lines(), ['yt-dlp 2026.12.01 managed', 'deno 2.1.4 bundled', 'FFmpeg 5.1.6-0+deb12u1 system']);
    assert.equal(await page.textContent('#toast'), '');
    // start-up and two openings; none of them went to the network
    assert.deepEqual(await dbl.calls('core.invoke:engines_status'), [{}, {}, {}]);
    assert.deepEqual(await dbl.calls('core.invoke:engine_info'), []);
  });

  it('keeps "—" when the host cannot tell', async () => {
    const { page } = await env.open({ behaviours: { 'core.invoke:engines_status': { error: 'not found' } } });
    await page.click('#info-btn');
    await settle(page);
    assert.equal(await page.textContent('#engine-ver'), '—');
    assert.equal(await isHidden(page, '#engines-panel'), true);
  });

  it('shows a missing engine and the note that says how to get it, in the language of the page', async () => {
    const note = "ffmpeg is not installed. Install the package 'ffmpeg' with your package manager (sudo apt install ffmpeg).";
    const { page } = await env.open({
      storage: { tolvane_lang: 'fr' },
      behaviours: { 'core.invoke:engines_status': { value: engineStatus({ deno: MANAGED('2.1.4'), ffmpeg: { ...MISSING, note } }) } },
    });
    await page.click('#info-btn');
    await page.waitForFunction(() => document.querySelectorAll('#engine-ver .eng-item').length === 3);
    assert.deepEqual(await page.$$eval('#engine-ver .eng-item', (ns) => ns.map((n) => [n.textContent, n.classList.contains('missing')])), [
      ['yt-dlp 2023.03.04 système', false], ['deno 2.1.4 géré', false], ['FFmpeg introuvable ', true],
    ]);
    assert.equal(await page.textContent('#engine-notes'), note);
    assert.equal(await isHidden(page, '#engine-notes'), false);
  });

  it('closes on the backdrop, the × and Escape, not on the card', async () => {
    const { page } = await env.open();
    await page.click('#info-btn');
    await page.click('.modal-card', { position: { x: 30, y: 300 } });
    await page.click('.licenses');
    assert.equal(await isHidden(page, '#info-modal'), false);
    // A press and a release that are not both on the dark area around the card: a selection
    // dragged out of the card, or a press outside it released inside.
    const c = await page.locator('.modal-card').boundingBox();
    for (const [from, to] of [[[c.x + 40, c.y + c.height - 30], [20, 20]], [[20, 20], [c.x + 40, c.y + c.height - 30]]]) {
      await page.mouse.move(...from);
      await page.mouse.down();
      await page.mouse.move(...to, { steps: 3 });
      await page.mouse.up();
      assert.equal(await isHidden(page, '#info-modal'), false, JSON.stringify(from));
    }
    await page.mouse.click(20, 20); // the dark area around the card
    assert.equal(await isHidden(page, '#info-modal'), true);
    await page.click('#info-btn');
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#info-modal'), true);
  });

  it('opens the maker site through the opener, not by navigating', async () => {
    const { page, dbl } = await env.open();
    await page.click('#info-btn');
    const url = page.url();
    await page.click('#blog-link');
    await settle(page);
    assert.equal(page.url(), url);
    assert.deepEqual(await dbl.calls('opener.openUrl'), ['https://tolvane.app']);
    assert.equal(await page.textContent('#blog-link'), 'Tolvane Labs · tolvane.app');
    await page.selectOption('#lang', 'zh').catch(() => {});
  });
});
