// Language, text table, theme and save folder.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { setup, waitReady, settle, nextFrame, cardState, startDownloadVia } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { LANGS, T } = await import(pathToFileURL(path.resolve(here, '../../src/i18n.js')).href);

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const ALL_KEYS = [
  'tagline', 'urlPlaceholder', 'fetch', 'fetching', 'video', 'audio', 'qualityLabel', 'best', 'formatLabel', 'saveTo',
  'browse', 'advanced', 'subtitles', 'embedThumb', 'playlist', 'plItems', 'plCount', 'selectAll', 'selectNone', 'plItem', 'itemOf', 'trim', 'start', 'end', 'trimHint', 'downloadBtn',
  'cancel', 'openFolder', 'openFile', 'downloadedOn', 'downloadedBefore', 'downloadAgain', 'queued', 'downloading', 'merging', 'extracting', 'processing', 'completed', 'failed',
  'cancelled', 'info', 'developer', 'versionLabel', 'freeNoAds', 'engineLabel', 'updateEngine', 'updating', 'licenses',
  'needUrl', 'needFolder', 'supportedSites', 'remove', 'emptyTitle', 'emptyHint', 'dropOverlay', 'pickTitle', 'pickHint',
  'pickWayland',
  // the engines: first-run panel, install progress and outcome, the About list, the preference
  'setupTitle', 'setupText', 'roleYtdlp', 'roleDeno', 'roleFfmpeg', 'oldTitle', 'oldText', 'installEngines', 'downloadSize',
  'installingTitle', 'readyTitle', 'installFailed', 'retry', 'phaseChecking', 'phaseDownloading', 'phaseVerifying',
  'phaseInstalling', 'outInstalled', 'outUpToDate', 'outCancelled', 'enginesUpdated', 'srcManaged', 'srcBundled',
  'srcSystem', 'notFound', 'autoUpdate', 'updateEngines',
  // the kept list of downloads, the queue, notifications and cookies
  'interrupted', 'resume', 'retryDownload', 'pause', 'paused', 'addMany', 'clearFinished', 'limitLabel', 'unlimited', 'notifyLabel', 'cookiesLabel',
  'cookiesNone', 'cookiesFailed', 'listDamaged', 'alreadyDownloading',
  // names and announcements for assistive technology
  'language', 'darkTheme', 'aboutTitle', 'pickPaste', 'cardPhase', 'cardFailed',
  // the further download options
  'subLangsLabel', 'subLangsBoth', 'subLangsPage', 'subLangsEn', 'subLangsAll', 'subLangsAllHint', 'compatibleLabel',
  'metadataLabel', 'rateLabel',
  // the list's heading, the queue, outcomes told to assistive technology
  'downloadsHeading', 'queuePlace', 'fetched', 'dismiss',
];
const ENGLISH_ONLY = ['remove', 'emptyTitle', 'emptyHint', 'dropOverlay', 'pickTitle', 'pickHint'];
const TWELVE = [
  ['ko', '한국어'], ['en', 'English'], ['ja', '日本語'], ['zh', '中文'], ['es', 'Español'], ['fr', 'Français'], ['de', 'Deutsch'], ['pt', 'Português'],
  ['ar', 'العربية'], ['ru', 'Русский'], ['it', 'Italiano'], ['tr', 'Türkçe'],
];
// Rows a complete language may share with English: the pure formats, and words that are the same
// in that language.
const SAME_AS_ENGLISH = { all: ['cardPhase', 'cardFailed'], ar: [], ru: [], it: ['video', 'audio'], tr: ['video'] };

describe('text table', () => {
  it('lists the twelve languages in order with their native names, only Arabic right to left', () => {
    assert.deepEqual(LANGS.map((l) => [l.code, l.name]), TWELVE);
    assert.deepEqual(Object.keys(T).sort(), LANGS.map((l) => l.code).sort());
    assert.deepEqual(LANGS.filter((l) => l.dir === 'rtl').map((l) => l.code), ['ar']);
  });

  it('holds all 119 keys in English, Korean, Arabic, Russian, Italian and Turkish, 113 in the other six, in table order', () => {
    assert.equal(ALL_KEYS.length, 119);
    for (const code of ['en', 'ko', 'ar', 'ru', 'it', 'tr']) assert.deepEqual(Object.keys(T[code]), ALL_KEYS, code);
    const short = ALL_KEYS.filter((k) => !ENGLISH_ONLY.includes(k));
    assert.equal(short.length, 113);
    for (const code of ['ja', 'zh', 'es', 'fr', 'de', 'pt']) {
      assert.deepEqual(Object.keys(T[code]), short, code);
      for (const k of short) assert.ok(typeof T[code][k] === 'string' && T[code][k].trim() !== '', `${code}.${k}`);
    }
  });

  it('translates every row of Arabic, Russian, Italian and Turkish: none empty, none left in English', () => {
    // What may stay as it is: names (Tolvane, yt-dlp, YouTube…), numbers, units and the fields.
    const words = (v) => v.replace(/\{\w+\}|Tolvane|yt-dlp|FFmpeg|YouTube|JavaScript|Wayland|XWayland|X11|\d+|4K|8K|%|[\p{P}\p{S}\s]/gu, '');
    for (const code of ['ar', 'ru', 'it', 'tr']) {
      const same = [...SAME_AS_ENGLISH.all, ...SAME_AS_ENGLISH[code]];
      for (const k of ALL_KEYS) {
        const v = T[code][k];
        assert.ok(typeof v === 'string' && v.trim() !== '', `${code}.${k} is empty`);
        if (same.includes(k)) continue;
        assert.notEqual(v, T.en[k], `${code}.${k} is the English text`);
        // more than names and figures: some word of the language itself
        assert.ok(words(v) !== '' || words(T.en[k]) === '', `${code}.${k} has no word of its own: ${v}`);
      }
    }
    // Arabic is written in its own script, Russian in Cyrillic, wherever a row has words.
    for (const k of ALL_KEYS) {
      if (words(T.en[k]) === '') continue;
      assert.match(T.ar[k], /\p{Script=Arabic}/u, `ar.${k}`);
      assert.match(T.ru[k], /\p{Script=Cyrillic}/u, `ru.${k}`);
    }
  });

  it('gives the English and Korean rows exactly, and the sample rows of the other six', () => {
    assert.equal(T.en.subtitles, 'Download & embed subtitles');
    assert.equal(T.en.licenses, 'Powered by yt-dlp & FFmpeg (open-source).');
    assert.equal(T.ko.licenses, 'yt-dlp · FFmpeg 오픈소스 기반으로 동작합니다.');
    assert.equal(T.ko.pickTitle, '표적을 끌어다 브라우저 영상 위에 놓으면 주소를 가져옵니다');
    assert.equal(T.en.trimHint, 'e.g. 01:30 – 03:00');
    assert.deepEqual(
      ['ja', 'zh', 'es', 'fr', 'de', 'pt'].map((c) => T[c].fetch),
      ['取得', '获取', 'Obtener', 'Charger', 'Laden', 'Carregar'],
    );
    assert.deepEqual(
      ['ja', 'zh', 'es', 'fr', 'de', 'pt'].map((c) => T[c].trimHint),
      ['例: 01:30 – 03:00', '例如 01:30 – 03:00', 'ej. 01:30 – 03:00', 'ex. 01:30 – 03:00', 'z. B. 01:30 – 03:00', 'ex. 01:30 – 03:00'],
    );
    assert.equal(T.ja.cancel, 'キャンセル');
  });

  it('gives every language the same fields in the texts the page fills in', () => {
    const fields = (v) => (v.match(/\{\w+\}/g) || []).sort().join(',');
    for (const k of ALL_KEYS) {
      for (const code of Object.keys(T)) {
        if (T[code][k] !== undefined) assert.equal(fields(T[code][k]), fields(T.en[k]), `${code}.${k}`);
      }
    }
    assert.equal(fields(T.en.oldText), '{version}');
    assert.equal(fields(T.en.outInstalled), '{name},{version}');
  });

  it('keeps "…" as one character and never "..." ; no markup anywhere', () => {
    for (const [code, block] of Object.entries(T)) {
      for (const [k, v] of Object.entries(block)) {
        assert.ok(!v.includes('...'), `${code}.${k}`);
        assert.ok(!/[<>]/.test(v), `${code}.${k}`);
      }
      for (const k of ['fetching', 'merging', 'extracting', 'processing', 'updating', 'installingTitle', 'phaseChecking', 'phaseDownloading', 'phaseVerifying', 'phaseInstalling']) {
        assert.ok(block[k].endsWith('…'), `${code}.${k}`);
      }
      assert.ok(block.trimHint.includes('–') && block.freeNoAds.includes('·'), code);
    }
  });
});

describe('language', () => {
  const shown = (page) =>
    page.evaluate(() => ({
      lang: document.documentElement.lang,
      select: document.querySelector('#lang').value,
      tagline: document.querySelector('[data-i18n=tagline]').textContent,
      fetch: document.querySelector('#fetch-btn').textContent,
      placeholder: document.querySelector('#url').placeholder,
      infoTitle: document.querySelector('#info-btn').title,
      pickTitle: document.querySelector('#pick-btn').title,
      best: document.querySelector('#quality option').textContent,
    }));

  for (const [locale, want] of [
    ['ko-KR', 'ko'],
    ['zh-TW', 'zh'],
    ['zh-Hant-TW', 'zh'],
    ['pt-BR', 'pt'],
    ['en-US', 'en'],
    ['it-IT', 'it'],
    ['ar-EG', 'ar'],
    ['nl-NL', 'en'],
    ['de', 'de'],
  ]) {
    it(`detects ${want} from the browser language ${locale}`, async () => {
      const { page } = await env.open({
        initScript: `Object.defineProperty(Navigator.prototype, 'language', { get: () => ${JSON.stringify(locale)} });`,
      });
      const s = await shown(page);
      assert.equal(s.lang, want);
      assert.equal(s.select, want);
      assert.equal(s.fetch, T[want].fetch);
      assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_lang')), null);
    });
  }

  it('falls back to English when the browser has no language', async () => {
    const { page } = await env.open({ initScript: `Object.defineProperty(Navigator.prototype, 'language', { get: () => undefined });` });
    assert.equal((await shown(page)).lang, 'en');
  });

  it('fills the select with the native names, whatever the current language', async () => {
    const { page } = await env.open({ locale: 'ko-KR' });
    const s = await shown(page);
    assert.deepEqual(s, {
      lang: 'ko', select: 'ko', tagline: '초고속 4K·8K 영상 다운로더', fetch: '가져오기',
      placeholder: '영상 링크를 붙여넣으세요 (YouTube 등)', infoTitle: '정보',
      pickTitle: '표적을 끌어다 브라우저 영상 위에 놓으면 주소를 가져옵니다', best: '최고 화질',
    });
    const names = () => page.$$eval('#lang option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(await names(), TWELVE);
    await page.selectOption('#lang', 'fr');
    assert.deepEqual(await names(), TWELVE);
  });

  it('stores a picked language and uses it at the next start', async () => {
    const { page } = await env.open({ locale: 'en-US' });
    await page.selectOption('#lang', 'ja');
    let s = await shown(page);
    assert.equal(s.lang, 'ja');
    assert.equal(s.fetch, '取得');
    assert.equal(s.pickTitle, T.en.pickTitle); // English fallback
    assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_lang')), 'ja');
    await page.reload();
    await waitReady(page);
    s = await shown(page);
    assert.equal(s.lang, 'ja');
    assert.equal(s.select, 'ja');
  });

  it('a stored code the table lacks shows English, selects English, keeps the code on the root', async () => {
    const { page } = await env.open({ storage: { tolvane_lang: 'xx' }, locale: 'ko-KR' });
    const s = await shown(page);
    assert.equal(s.lang, 'xx');
    assert.equal(s.select, 'en');
    assert.equal(s.fetch, 'Fetch');
  });

  it('a language change rewrites card status texts at once, not the card buttons; Japanese Remove falls back', async () => {
    const { page, dbl } = await env.open();
    const a = await startDownloadVia(page, dbl);
    const b = await startDownloadVia(page, dbl);
    await dbl.emit('dl:done', { id: a, success: false, file: '', error: '__cancelled__' });
    await page.selectOption('#lang', 'ja');
    let running = await cardState(page, 0);
    let cancelled = await cardState(page, 1);
    assert.equal(running.status, '待機中');
    assert.deepEqual(running.buttons.map((x) => x.text), ['Cancel', 'Pause']);
    assert.equal(cancelled.status, 'キャンセル済み');
    // A card made in Japanese: Cancel is "キャンセル", Remove falls back to English.
    const c = await startDownloadVia(page, dbl);
    await dbl.emit('dl:done', { id: b, success: false, file: '', error: 'x' });
    running = await cardState(page, 0);
    assert.deepEqual(running.buttons.map((x) => x.text), ['キャンセル', '一時停止']);
    assert.deepEqual((await cardState(page, 1)).buttons.map((x) => x.text), ['再試行', 'Remove from list']);
    void c;
  });

  it('a running query shows the bound text of the new language; a running engine update keeps saying so', async () => {
    const { page } = await env.open({
      behaviours: { 'core.invoke:get_video_info': { hold: true } },
    });
    await page.fill('#url', 'https://example.com/a');
    await page.click('#fetch-btn');
    await page.click('#info-btn');
    await page.click('#update-btn');
    await page.click('#info-close');
    assert.equal(await page.textContent('#fetch-btn'), 'Fetching…');
    assert.equal(await page.textContent('#update-btn'), 'Updating…');
    await page.selectOption('#lang', 'de');
    assert.equal(await page.textContent('#fetch-btn'), 'Laden');
    assert.equal(await page.textContent('#update-btn'), 'Wird aktualisiert…');
  });

  it('rebuilds the lists in the new language and keeps the choices', async () => {
    const { page } = await env.open();
    await page.selectOption('#quality', '720');
    await page.selectOption('#format', 'mkv');
    await page.selectOption('#lang', 'es');
    assert.equal(await page.$eval('#quality', (s) => [s.value, s.options[0].textContent].join('|')), '720|Máxima calidad');
    assert.equal(await page.$eval('#format', (s) => s.value), 'mkv');
  });

  it('shows a key that no language holds as the key itself', async () => {
    const { page } = await env.open({ storage: { tolvane_lang: 'ko' } });
    await page.evaluate(() => {
      const n = document.createElement('span');
      n.id = 'probe';
      n.dataset.i18n = 'noSuchKey';
      document.body.append(n);
    });
    await page.selectOption('#lang', 'fr');
    assert.equal(await page.textContent('#probe'), 'noSuchKey');
  });
});

describe('theme', () => {
  const theme = (page) =>
    page.evaluate(() => [document.documentElement.dataset.theme, document.querySelector('#theme-btn').textContent]);

  it('system_dark is authoritative over the window theme and the media query', async () => {
    const { page, dbl } = await env.open({
      colorScheme: 'light',
      behaviours: { 'core.invoke:system_dark': { value: true }, 'window.theme': { value: 'light' } },
    });
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    assert.deepEqual(await dbl.calls('window.theme'), []);
  });

  it('falls back to the window theme when system_dark fails, then to the media query', async () => {
    let { page } = await env.open({
      colorScheme: 'light',
      behaviours: { 'core.invoke:system_dark': { error: 'x' }, 'window.theme': { value: 'dark' } },
    });
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    ({ page } = await env.open({
      colorScheme: 'dark',
      behaviours: { 'core.invoke:system_dark': { error: 'x' }, 'window.theme': { value: null } },
    }));
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    ({ page } = await env.open({
      colorScheme: 'dark',
      behaviours: { 'core.invoke:system_dark': { error: 'x' }, 'window.theme': { error: 'y' } },
    }));
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    ({ page } = await env.open({ colorScheme: 'light', behaviours: { 'core.invoke:system_dark': { error: 'x' } } }));
    assert.deepEqual(await theme(page), ['light', '🌙']);
  });

  it('a stored choice wins over everything', async () => {
    const { page } = await env.open({
      storage: { tolvane_theme: 'light', tolvane_theme_migrated: '1' },
      colorScheme: 'dark',
      behaviours: { 'core.invoke:system_dark': { value: true } },
    });
    assert.deepEqual(await theme(page), ['light', '🌙']);
  });

  it('migrates once: an old stored theme is dropped, a theme chosen afterwards holds across restarts', async () => {
    const { page } = await env.open({
      storage: { tolvane_theme: 'dark' },
      behaviours: { 'core.invoke:system_dark': { value: false } },
    });
    assert.deepEqual(await theme(page), ['light', '🌙']);
    assert.deepEqual(
      await page.evaluate(() => [localStorage.getItem('tolvane_theme'), localStorage.getItem('tolvane_theme_migrated')]),
      [null, '1'],
    );
    await page.click('#theme-btn');
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_theme')), 'dark');
    await page.reload();
    await waitReady(page);
    assert.deepEqual(await theme(page), ['dark', '☀️']);
  });

  it('follows system changes without a stored choice, and stops following after the button', async () => {
    const { page, dbl } = await env.open({ colorScheme: 'light' });
    assert.deepEqual(await theme(page), ['light', '🌙']);
    // The media query's change moves the page (each step awaited, so that no change is coalesced)…
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    // …and so does the window's notification; the last one wins.
    await dbl.setSystemTheme('light');
    assert.deepEqual(await theme(page), ['light', '🌙']);
    await dbl.setSystemTheme('dark');
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    // The button: dark is stored; system changes no longer move the page, across restarts too.
    await page.click('#theme-btn');
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    await dbl.setSystemTheme('light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await nextFrame(page);
    await page.emulateMedia({ colorScheme: 'light' });
    await nextFrame(page);
    await settle(page);
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    await page.reload();
    await waitReady(page);
    assert.deepEqual(await theme(page), ['dark', '☀️']);
    await page.click('#theme-btn');
    assert.deepEqual(await theme(page), ['light', '🌙']);
    assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_theme')), 'light');
  });

  it('ignores a failure to subscribe to the window theme', async () => {
    const { page, errors } = await env.open({ behaviours: { 'window.onThemeChanged': { error: 'refused' } } });
    assert.deepEqual(await theme(page), ['light', '🌙']);
    assert.deepEqual(errors, []);
  });

  it("settles the theme before the texts, in the page's start-up order", async () => {
    const { page, dbl } = await env.open();
    await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:engines_status').length > 0);
    const keys = (await dbl.allCalls()).map((c) => (c.key === 'event.listen' ? `listen:${c.args}` : c.key));
    assert.deepEqual(keys, [
      'core.invoke:system_dark', 'window.onThemeChanged', 'core.invoke:page_look', 'path.downloadDir', 'core.invoke:session_type',
      'core.invoke:set_download_limit', 'listen:dl:progress', 'listen:dl:status', 'listen:dl:done',
      'listen:engines:progress', 'listen:engines:done', 'listen:link:open', 'core.invoke:list_downloads',
      'core.invoke:take_opened_link', 'core.invoke:engines_status',
    ]);
  });

  // Until the kept cards are back, the main region is busy; a start-up step that fails does not
  // leave it so.
  for (const [how, answer] of [['answers', { value: [] }], ['fails', { error: 'unreadable' }]]) {
    it(`marks the main region busy until the kept list ${how}`, async () => {
      const { page, dbl } = await env.open({ wait: false, behaviours: { 'core.invoke:list_downloads': { hold: true } } });
      await page.waitForFunction(() => window.__DOUBLE__.callsOf('core.invoke:list_downloads').length > 0);
      assert.equal(await page.getAttribute('main', 'aria-busy'), 'true');
      await dbl.settle('core.invoke:list_downloads', answer);
      await page.waitForFunction(() => !document.querySelector('main').hasAttribute('aria-busy'));
    });
  }
});

describe('save folder', () => {
  it('uses the Downloads folder without storing it, asking the path service at every start', async () => {
    const { page, dbl } = await env.open();
    assert.equal(await page.inputValue('#folder'), '/home/user/Downloads');
    assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_folder')), null);
    await page.reload();
    await waitReady(page);
    assert.equal((await dbl.calls('path.downloadDir')).length, 1); // the double is fresh after reload
    assert.equal(await page.inputValue('#folder'), '/home/user/Downloads');
  });

  it('browse opens the picker at the folder; a pick is stored and used at later starts', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'dialog.open': { value: '/data/vids' } } });
    await page.click('#browse-btn');
    await page.waitForFunction(() => document.querySelector('#folder').value === '/data/vids');
    assert.deepEqual(await dbl.calls('dialog.open'), [{ directory: true, defaultPath: '/home/user/Downloads' }]);
    assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_folder')), '/data/vids');
    await page.reload();
    await waitReady(page);
    assert.equal(await page.inputValue('#folder'), '/data/vids');
    assert.deepEqual(await dbl.calls('path.downloadDir'), []);
  });

  it("shows the end of a long path, the folder's own name, in a narrow window, keeping the value whole", async () => {
    const path = '/home/benutzer/Videos/Sammlung der Dokumentarfilme';
    const { page, dbl } = await env.open({ viewport: { width: 780, height: 580 }, storage: { tolvane_lang: 'de', tolvane_folder: path } });
    const atEnd = () =>
      page.waitForFunction(() => {
        const f = document.querySelector('#folder');
        return f.scrollWidth > f.clientWidth && f.scrollLeft + f.clientWidth >= f.scrollWidth - 1;
      });
    await atEnd();
    assert.deepEqual(await page.$eval('#folder', (f) => [f.value, f.title]), [path, path]);
    // the field scrolls back to its start when it loses focus, or when its width changes
    await page.click('#folder');
    await page.click('.brand h1');
    await atEnd();
    await page.selectOption('#lang', 'en');
    await atEnd();
    await page.setViewportSize({ width: 900, height: 580 });
    await atEnd();
    // a picked folder, too
    await dbl.set('dialog.open', { value: `${path}/Naturfilme aus aller Welt` });
    await page.click('#browse-btn');
    await page.waitForFunction(() => document.querySelector('#folder').value.endsWith('Welt'));
    await atEnd();
  });

  it('a cancelled or failed picker changes nothing', async () => {
    const { page, dbl } = await env.open({ behaviours: { 'dialog.open': { value: null } } });
    await page.click('#browse-btn');
    await settle(page);
    await dbl.set('dialog.open', { error: 'no portal' });
    await page.click('#browse-btn');
    await settle(page);
    assert.equal(await page.inputValue('#folder'), '/home/user/Downloads');
    assert.equal(await page.textContent('#toast'), '');
    assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_folder')), null);
  });
});

describe('zoom keys', () => {
  it('Ctrl with plus, equals, minus, zero or their keypad keys asks the host to zoom; nothing else does', async () => {
    const { page, dbl } = await env.open();
    await page.focus('#url');
    for (const key of ['Control+Equal', 'Control+Shift+Equal', 'Control+NumpadAdd', 'Control+Minus', 'Control+NumpadSubtract', 'Control+Digit0', 'Control+Numpad0']) {
      await page.keyboard.press(key);
    }
    // AltGr (Ctrl+Alt) types characters on many layouts; a plain key is typing
    await page.keyboard.press('Control+Alt+Equal');
    await page.keyboard.press('Equal');
    await page.keyboard.press('Control+KeyA');
    await settle(page);
    assert.deepEqual((await dbl.calls('core.invoke:zoom')).map((a) => a.step), ['in', 'in', 'in', 'out', 'out', 'reset', 'reset']);
    assert.equal(await page.inputValue('#url'), '=');
  });
});
