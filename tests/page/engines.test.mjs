// The engines: the first-run panel, install progress and outcome, the About list's Update, and
// the preference that keeps them up to date (what may go to the network, and when).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { setup, settle, isHidden, waitReady, startDownloadVia, engineStatus, checkedStatus, MISSING, MANAGED } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { T } = await import(pathToFileURL(path.resolve(here, '../../src/i18n.js')).href);

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const MB = 1024 * 1024;
const DAY = 24 * 60 * 60 * 1000;
const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);
const FFMPEG_NOTE = "ffmpeg is not installed. Install the package 'ffmpeg' with your package manager (sudo apt install ffmpeg).";
const RECENT = '2026.11.20';

// The calls that reach the network: a check for the latest releases, and an install.
const NETWORK = (calls) => calls.filter((c) => (c.key === 'core.invoke:engines_status' && c.args && c.args.check) || c.key === 'core.invoke:install_engines');

/** Open the page with these engines; `sizes` answer the check. The page's clock is fake (at NOW). */
async function openWith(status, { sizes = {}, latest = {}, storage, behaviours = {}, clock = true, ...rest } = {}) {
  return env.open({
    ...rest,
    storage,
    behaviours: {
      'core.invoke:engines_status': { value: status },
      ...(status ? { 'core.invoke:engines_status?check': { value: checkedStatus(status, { sizes, latest }) } } : {}),
      ...behaviours,
    },
    beforeGoto: clock ? (page) => page.clock.install({ time: NOW }) : undefined,
  });
}

const panel = (page) =>
  page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const shown = (s) => !q(s).classList.contains('hidden');
    return {
      shown: shown('#engines-panel'),
      mode: q('#engines-panel').dataset.mode ?? null,
      title: q('#ep-title').textContent,
      text: shown('#ep-text') ? q('#ep-text').textContent : null,
      list: shown('#ep-list') ? Array.from(q('#ep-list').children).map((n) => n.textContent) : [],
      bad: Array.from(q('#ep-list').querySelectorAll('.bad')).map((n) => n.textContent),
      button: shown('#ep-install') && shown('.ep-actions') ? q('#ep-install').textContent : null,
      size: shown('#ep-size') && shown('.ep-actions') ? q('#ep-size').textContent : null,
      cancel: shown('#ep-cancel') && shown('.ep-actions') ? q('#ep-cancel').textContent : null,
      close: shown('#ep-close'),
      progress: shown('#ep-progress')
        ? [q('#ep-progress .eng-phase').textContent, q('#ep-progress .eng-figs').textContent, q('#ep-progress .bar > div').style.width]
        : null,
    };
  });

const waitMode = (page, mode) => page.waitForFunction((m) => document.querySelector('#engines-panel').dataset.mode === m, mode);
const waitCalls = (page, key, n) => page.waitForFunction(([k, c]) => window.__DOUBLE__.callsOf(k).length >= c, [key, n]);
const done = (ok, ...results) => ({ ok, results: results.map(([engine, outcome, version = null, previous = null, error = null]) => ({ engine, outcome, version, previous, error })) });

describe('first-run panel', () => {
  const cases = [
    {
      name: 'yt-dlp missing',
      status: engineStatus({ 'yt-dlp': MISSING, deno: MANAGED('2.1.4') }),
      sizes: { 'yt-dlp': 3 * MB },
      want: { title: 'Tolvane needs its engines', list: ['yt-dlp — downloads the videos'], button: 'Install engines', size: '3.0 MB to download', names: ['yt-dlp'] },
    },
    {
      name: 'deno missing',
      status: engineStatus({ 'yt-dlp': MANAGED(RECENT) }),
      sizes: { deno: 40 * MB },
      want: { title: 'Tolvane needs its engines', list: ['deno — JavaScript runtime, needed for YouTube'], button: 'Install engines', size: '40 MB to download', names: ['deno'] },
    },
    {
      name: 'both missing, ffmpeg missing where Tolvane cannot install it: its note is shown',
      status: engineStatus({ 'yt-dlp': MISSING, ffmpeg: { ...MISSING, note: FFMPEG_NOTE } }),
      sizes: { 'yt-dlp': 3 * MB, deno: 40 * MB },
      want: {
        title: 'Tolvane needs its engines',
        list: ['yt-dlp — downloads the videos', 'deno — JavaScript runtime, needed for YouTube', FFMPEG_NOTE],
        button: 'Install engines',
        size: '43 MB to download',
        names: ['yt-dlp', 'deno'],
      },
    },
    {
      name: 'ffmpeg missing where Tolvane installs it; one size unknown means no size',
      status: engineStatus({ 'yt-dlp': MANAGED(RECENT), deno: MANAGED('2.1.4'), ffmpeg: { ...MISSING, updatable: true } }),
      sizes: {},
      want: { title: 'Tolvane needs its engines', list: ['FFmpeg — merges and converts the files'], button: 'Install engines', size: null, names: ['ffmpeg'] },
    },
    {
      name: 'yt-dlp more than a year old',
      status: engineStatus({ deno: MANAGED('2.1.4') }),
      sizes: { 'yt-dlp': 3 * MB },
      want: {
        title: 'yt-dlp is out of date',
        text: 'Version 2023.03.04 is more than a year old. Sites change often, and an old engine stops working on them.',
        list: [],
        button: 'Update engine',
        size: '3.0 MB to download',
        names: ['yt-dlp'],
      },
    },
    {
      name: 'yt-dlp missing and deno old enough to be dated like yt-dlp: only yt-dlp is offered',
      status: engineStatus({ 'yt-dlp': MISSING, deno: MANAGED('2020.01.01') }),
      sizes: { 'yt-dlp': 3 * MB },
      want: { title: 'Tolvane needs its engines', list: ['yt-dlp — downloads the videos'], button: 'Install engines', size: '3.0 MB to download', names: ['yt-dlp'] },
    },
  ];
  for (const c of cases) {
    it(`offers the install: ${c.name}`, async () => {
      const { page, dbl } = await openWith(c.status, { sizes: c.sizes });
      await page.waitForFunction(() => !document.querySelector('#engines-panel').classList.contains('hidden'));
      await waitCalls(page, 'core.invoke:engines_status', 2); // the check that tells the size
      await settle(page);
      const p = await panel(page);
      assert.equal(p.mode, 'offer');
      assert.equal(p.title, c.want.title);
      if (c.want.text) assert.equal(p.text, c.want.text);
      assert.deepEqual(p.list, c.want.list);
      assert.equal(p.button, c.want.button);
      assert.equal(p.size, c.want.size);
      assert.equal(p.close, true);
      await page.click('#ep-install');
      assert.deepEqual(await dbl.calls('core.invoke:install_engines'), [{ engines: c.want.names }]);
    });
  }

  it('stays out of the way when the engines are fine: nothing shown, nothing moved', async () => {
    const { page } = await openWith(engineStatus({ 'yt-dlp': MANAGED(RECENT), deno: MANAGED('2.1.4') }));
    await waitCalls(page, 'core.invoke:engines_status', 1);
    await settle(page);
    const s = await page.evaluate(() => ({
      display: getComputedStyle(document.querySelector('#engines-panel')).display,
      urlBarTop: document.querySelector('.url-bar').getBoundingClientRect().top,
      mainPadTop: parseFloat(getComputedStyle(document.querySelector('main')).paddingTop),
      mainTop: document.querySelector('main').getBoundingClientRect().top,
    }));
    assert.equal(s.display, 'none');
    assert.equal(s.urlBarTop, s.mainTop + s.mainPadTop);
  });

  it('shows the progress, cancels, and offers again after a cancel', async () => {
    const { page, dbl } = await openWith(engineStatus({ 'yt-dlp': MISSING }), { sizes: { 'yt-dlp': 3 * MB, deno: 40 * MB } });
    await waitMode(page, 'offer');
    await page.click('#ep-install');
    await waitMode(page, 'installing');
    let p = await panel(page);
    assert.deepEqual([p.title, p.button, p.cancel, p.close, p.progress], ['Installing engines…', null, 'Cancel', false, ['Installing engines…', '', '0%']]);
    for (const [step, want] of [
      [{ engine: 'yt-dlp', phase: 'checking', done: 0, total: null }, ['Checking yt-dlp…', '', '0%']],
      [{ engine: 'yt-dlp', phase: 'downloading', done: 0.75 * MB, total: 3 * MB }, ['Downloading yt-dlp…', '768 KB / 3.0 MB', '25%']],
      [{ engine: 'yt-dlp', phase: 'verifying', done: 3 * MB, total: 3 * MB }, ['Verifying yt-dlp…', '', '100%']],
      [{ engine: 'yt-dlp', phase: 'installing', done: 0, total: null }, ['Installing yt-dlp…', '', '100%']],
      [{ engine: 'deno', phase: 'downloading', done: 12 * MB, total: null }, ['Downloading deno…', '12 MB', '0%']],
      [{ engine: 'deno', phase: 'downloading', done: 20 * MB, total: 40 * MB }, ['Downloading deno…', '20 MB / 40 MB', '50%']],
    ]) {
      await dbl.emit('engines:progress', step);
      assert.deepEqual((await panel(page)).progress, want, JSON.stringify(step));
    }
    await page.click('#ep-cancel');
    assert.deepEqual(await dbl.calls('core.invoke:cancel_install'), [{}]);
    assert.equal(await page.$eval('#ep-cancel', (b) => b.getAttribute('aria-disabled')), 'true');
    await dbl.emit('engines:done', done(false, ['yt-dlp', 'installed', '2026.12.01'], ['deno', 'cancelled']));
    await waitMode(page, 'offer');
    p = await panel(page);
    // yt-dlp is in place now (the status is asked again); deno is still to be installed
    assert.equal((await dbl.calls('core.invoke:engines_status')).length >= 3, true);
    assert.equal(p.button, 'Install engines');
    assert.ok(p.list.includes('deno: installation cancelled'), p.list.join('|'));
  });

  it('says Tolvane is ready when the install ends well, and closes for good', async () => {
    const { page, dbl } = await openWith(engineStatus({ 'yt-dlp': MISSING }));
    await waitMode(page, 'offer');
    await page.click('#ep-install');
    await dbl.set('core.invoke:engines_status', { value: engineStatus({ 'yt-dlp': MANAGED('2026.12.01'), deno: MANAGED('2.1.4') }) });
    await dbl.emit('engines:done', done(true, ['yt-dlp', 'installed', '2026.12.01'], ['deno', 'installed', '2.1.4']));
    await waitMode(page, 'ready');
    const p = await panel(page);
    assert.deepEqual([p.title, p.list, p.button, p.size, p.cancel, p.close, p.progress], [
      'Tolvane is ready', ['yt-dlp 2026.12.01 installed', 'deno 2.1.4 installed'], null, null, null, true, null,
    ]);
    // the About list follows at once
    await page.click('#info-btn');
    assert.match(await page.textContent('#engine-ver'), /yt-dlp 2026\.12\.01 managed.*deno 2\.1\.4 managed/);
    await page.click('#info-close');
    await page.click('#ep-close');
    assert.equal(await isHidden(page, '#engines-panel'), true);
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), [{ engines: ['yt-dlp', 'deno'] }]);
  });

  it('tells a screen reader each engine\'s start and end once, however many steps it reports', async () => {
    const { page, dbl } = await openWith(engineStatus({ 'yt-dlp': MISSING }), { sizes: { 'yt-dlp': 3 * MB, deno: 40 * MB } });
    await waitMode(page, 'offer');
    // every change inside a live region, from the press on
    await page.evaluate(() => {
      window.__liveChanges = 0;
      new MutationObserver((records) => {
        for (const r of records) {
          const at = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          if (at && at.closest('[aria-live], [role=log], [role=status], [role=alert]')) window.__liveChanges += 1;
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await page.click('#ep-install');
    for (const step of [
      { engine: 'yt-dlp', phase: 'checking', done: 0, total: null },
      { engine: 'yt-dlp', phase: 'downloading', done: 1 * MB, total: 3 * MB },
      { engine: 'yt-dlp', phase: 'downloading', done: 3 * MB, total: 3 * MB },
      { engine: 'yt-dlp', phase: 'verifying', done: 3 * MB, total: 3 * MB },
      { engine: 'deno', phase: 'downloading', done: 20 * MB, total: 40 * MB },
      { engine: 'deno', phase: 'installing', done: 0, total: null },
    ]) await dbl.emit('engines:progress', step);
    const err = 'The download of deno.zip did not match its published checksum. See https://example.com/a and https://example.com/b for the releases.';
    await dbl.emit('engines:done', done(false, ['yt-dlp', 'installed', '2026.12.01'], ['deno', 'failed', null, null, err]));
    await waitMode(page, 'failed');
    await settle(page);
    const said = await page.$$eval('#announcer > *', (ns) => ns.map((n) => n.textContent));
    assert.deepEqual(said, ['Checking yt-dlp', 'Downloading deno', 'yt-dlp 2026.12.01 installed', 'deno: The download of deno.zip did not match its published checksum.']);
    assert.equal(await page.evaluate(() => window.__liveChanges), said.length);
    // the panel itself is no live region, and none is inside it; its list keeps the whole message
    assert.equal(await page.$$eval('#engines-panel, #engines-panel [aria-live]', (ns) => ns.filter((n) => n.hasAttribute('aria-live')).length), 0);
    assert.deepEqual((await panel(page)).bad, [`deno: ${err}`]);
  });

  it('says ready the moment an install ends well, before the status answers, and leaves the focus be', async () => {
    for (const focusOn of ['#url', '#ep-cancel']) {
      const { page, dbl, context } = await openWith(engineStatus({ 'yt-dlp': MISSING }));
      await waitMode(page, 'offer');
      await page.click('#ep-install');
      await waitMode(page, 'installing');
      await page.focus(focusOn);
      await dbl.set('core.invoke:engines_status', { hold: true });
      // the Install button must never come back on the way
      await page.evaluate(() => {
        window.__installShown = false;
        new MutationObserver(() => {
          const b = document.querySelector('#ep-install');
          if (!b.classList.contains('hidden') && !b.parentElement.classList.contains('hidden')) window.__installShown = true;
        }).observe(document.querySelector('#engines-panel'), { subtree: true, attributes: true, childList: true });
      });
      await dbl.emit('engines:done', done(true, ['yt-dlp', 'installed', '2026.12.01'], ['deno', 'installed', '2.1.4']));
      await page.waitForFunction(() => window.__DOUBLE__.heldCount('core.invoke:engines_status') === 1);
      const p = await panel(page);
      assert.deepEqual([p.mode, p.title, p.list, p.button], ['ready', 'Tolvane is ready', ['yt-dlp 2026.12.01 installed', 'deno 2.1.4 installed'], null], focusOn);
      assert.equal(await page.evaluate(() => window.__installShown), false, focusOn);
      // Cancel went away with the install: the focus moves on to the panel's Close, never to Install
      const want = focusOn === '#url' ? 'url' : 'ep-close';
      assert.equal(await page.evaluate(() => document.activeElement.id), want, focusOn);
      await dbl.settle('core.invoke:engines_status', { value: engineStatus({ 'yt-dlp': MANAGED('2026.12.01'), deno: MANAGED('2.1.4') }) });
      await settle(page);
      assert.equal((await panel(page)).mode, 'ready');
      assert.equal(await page.evaluate(() => document.activeElement.id), want, focusOn);
      await context.close();
    }
  });

  it('shows each failure clearly and retries what is still missing or failed', async () => {
    const { page, dbl } = await openWith(engineStatus({ 'yt-dlp': MISSING }));
    await waitMode(page, 'offer');
    await page.click('#ep-install');
    const err = 'The download of deno-x86_64-unknown-linux-gnu.zip did not match its published checksum.';
    await dbl.set('core.invoke:engines_status', { value: engineStatus({ 'yt-dlp': MANAGED('2026.12.01') }) });
    await dbl.emit('engines:done', done(false, ['yt-dlp', 'installed', '2026.12.01'], ['deno', 'failed', null, null, err]));
    await waitMode(page, 'failed');
    let p = await panel(page);
    assert.deepEqual([p.title, p.list, p.bad, p.button, p.close], [
      'Installation failed', ['yt-dlp 2026.12.01 installed', `deno: ${err}`], [`deno: ${err}`], 'Try again', true,
    ]);
    // a refusal of the call itself is a failure too, with the host's sentence
    await dbl.set('core.invoke:install_engines', { error: 'Engines are already being installed.' });
    await page.click('#ep-install');
    await page.waitForFunction(() => document.querySelector('#ep-list').textContent.includes('already'));
    p = await panel(page);
    assert.deepEqual([p.mode, p.bad, p.button], ['failed', ['Engines are already being installed.'], 'Try again']);
    // a result without an error text still says it failed
    await dbl.set('core.invoke:install_engines', { value: { engines: ['deno'] } });
    await page.click('#ep-install');
    await waitMode(page, 'installing');
    await dbl.emit('engines:done', done(false, ['deno', 'failed']));
    await waitMode(page, 'failed');
    assert.deepEqual((await panel(page)).bad, ['deno: Failed']);
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), [{ engines: ['yt-dlp', 'deno'] }, { engines: ['deno'] }, { engines: ['deno'] }]);
  });

  it('shows an install it did not start (an earlier page, a host command) and its end', async () => {
    const { page, dbl } = await openWith(engineStatus({ 'yt-dlp': MANAGED(RECENT) }), { storage: { tolvane_engine_updates: 'off' } });
    await waitMode(page, 'offer');
    await dbl.emit('engines:progress', { engine: 'deno', phase: 'downloading', done: 10 * MB, total: 40 * MB });
    assert.deepEqual((await panel(page)).progress, ['Downloading deno…', '10 MB / 40 MB', '25%']);
    await dbl.set('core.invoke:engines_status', { value: engineStatus({ 'yt-dlp': MANAGED(RECENT), deno: MANAGED('2.1.4') }) });
    await dbl.emit('engines:done', done(true, ['deno', 'installed', '2.1.4']));
    await waitMode(page, 'ready');
    assert.deepEqual(NETWORK(await page.evaluate(() => window.__DOUBLE__.calls)), []);
  });

  it('speaks every language the page offers', async () => {
    for (const lang of ['ko', 'ja', 'zh', 'es', 'fr', 'de', 'pt']) {
      const { page, context } = await openWith(engineStatus({ 'yt-dlp': MISSING }), { storage: { tolvane_lang: lang }, sizes: { 'yt-dlp': 3 * MB, deno: 40 * MB } });
      await waitMode(page, 'offer');
      await page.waitForFunction(() => document.querySelector('#ep-size').textContent !== '');
      const p = await panel(page);
      assert.equal(p.title, T[lang].setupTitle, lang);
      assert.equal(p.button, T[lang].installEngines, lang);
      assert.equal(p.size, T[lang].downloadSize.replace('{size}', '43 MB'), lang);
      assert.equal(p.list[1], `deno — ${T[lang].roleDeno}`, lang);
      await context.close();
    }
  });
});

describe('About: the engines and their Update', () => {
  it('updates every engine it can in one go, with progress and outcome, and lists the result', async () => {
    const status = engineStatus({ 'yt-dlp': MANAGED('2026.02.01'), deno: MANAGED('2.1.4') });
    const { page, dbl } = await openWith(status, { storage: { tolvane_engine_updates: 'off' } });
    await page.click('#info-btn');
    assert.equal(await page.textContent('#update-btn'), 'Update engines');
    assert.equal(await page.isChecked('#opt-engine-updates'), false);
    await page.click('#update-btn');
    // yt-dlp and deno: ffmpeg comes from the system here and Tolvane does not replace it
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), [{ engines: ['yt-dlp', 'deno'], renew: true }]);
    assert.deepEqual(await page.$eval('#update-btn', (b) => [b.getAttribute('aria-disabled') === 'true', b.textContent]), [true, 'Updating…']);
    await dbl.emit('engines:progress', { engine: 'yt-dlp', phase: 'downloading', done: 1.5 * MB, total: 3 * MB });
    assert.deepEqual(
      await page.evaluate(() => ['.eng-phase', '.eng-figs', '.eng-cancel'].map((s) => document.querySelector(`#about-progress ${s}`).textContent)),
      ['Downloading yt-dlp…', '1.5 MB / 3.0 MB', 'Cancel'],
    );
    assert.equal(await isHidden(page, '#engines-panel'), true); // a user whose engines are fine sees no panel
    await dbl.set('core.invoke:engines_status', { value: engineStatus({ 'yt-dlp': MANAGED('2026.12.01'), deno: MANAGED('2.1.4') }) });
    await dbl.emit('engines:done', done(true, ['yt-dlp', 'updated', '2026.12.01', '2026.02.01'], ['deno', 'up_to_date', '2.1.4']));
    await page.waitForFunction(() => document.querySelector('#engine-ver').textContent.includes('2026.12.01'));
    assert.deepEqual(await page.$$eval('#about-outcome li', (ns) => ns.map((n) => n.textContent)), [
      'yt-dlp 2026.02.01 → 2026.12.01', 'deno 2.1.4 is up to date',
    ]);
    assert.deepEqual(await page.$eval('#update-btn', (b) => [b.getAttribute('aria-disabled') === 'true', b.textContent]), [false, 'Update engines']);
    assert.equal(await isHidden(page, '#about-progress'), true);
    assert.equal(await page.textContent('#toast'), ''); // the user is looking at the outcome already
    // a screen reader hears the start and the outcome too
    assert.deepEqual(await page.$$eval('#announcer > *', (ns) => ns.map((n) => n.textContent)), [
      'Downloading yt-dlp', 'yt-dlp 2026.02.01 → 2026.12.01', 'deno 2.1.4 is up to date',
    ]);
  });

  it('cancels from the dialog and shows a failure as it came', async () => {
    const { page, dbl } = await openWith(engineStatus({ deno: MANAGED('2.1.4'), ffmpeg: { ...MISSING, updatable: true } }), {
      storage: { tolvane_engine_updates: 'off' },
    });
    await page.click('#ep-close'); // the panel offered ffmpeg; the user prefers the dialog
    await page.click('#info-btn');
    await page.click('#update-btn');
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), [{ engines: ['yt-dlp', 'deno', 'ffmpeg'], renew: true }]);
    await dbl.emit('engines:progress', { engine: 'ffmpeg', phase: 'checking', done: 0, total: null });
    await page.click('#about-progress .eng-cancel');
    assert.deepEqual(await dbl.calls('core.invoke:cancel_install'), [{}]);
    await dbl.emit('engines:done', done(false, ['yt-dlp', 'failed', null, null, 'No network: could not resolve github.com.'], ['deno', 'up_to_date', '2.1.4'], ['ffmpeg', 'cancelled']));
    await page.waitForFunction(() => document.querySelector('#update-btn').getAttribute('aria-disabled') !== 'true');
    assert.deepEqual(await page.$$eval('#about-outcome li', (ns) => ns.map((n) => [n.textContent, n.className])), [
      ['yt-dlp: No network: could not resolve github.com.', 'bad'], ['deno 2.1.4 is up to date', ''], ['FFmpeg: installation cancelled', ''],
    ]);
    assert.equal(await isHidden(page, '#engines-panel'), true); // closed stays closed
  });

  it('asks the host for its default set when it never learned which engines there are', async () => {
    const { page, dbl } = await openWith(null, { behaviours: { 'core.invoke:engines_status': { error: 'x' } }, storage: { tolvane_engine_updates: 'off' } });
    await page.click('#info-btn');
    await page.click('#update-btn');
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), [{ renew: true }]);
  });
});

describe('keeping the engines up to date', () => {
  const fine = engineStatus({ 'yt-dlp': MANAGED(RECENT), deno: MANAGED('2.1.4') });
  const stale = { latest: { 'yt-dlp': '2026.12.01' }, sizes: { 'yt-dlp': 3 * MB } };

  it('is on by default and stored with the other preferences when turned off or on', async () => {
    const { page } = await openWith(fine);
    await page.click('#info-btn');
    assert.equal(await page.isChecked('#opt-engine-updates'), true);
    assert.equal(await page.textContent('label.about-check'), 'Keep engines up to date');
    await page.click('#opt-engine-updates');
    assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_engine_updates')), 'off');
    await page.reload();
    await waitReady(page);
    await page.click('#info-btn');
    assert.equal(await page.isChecked('#opt-engine-updates'), false);
    await page.click('#opt-engine-updates');
    assert.equal(await page.evaluate(() => localStorage.getItem('tolvane_engine_updates')), null);
  });

  it('on: checks a while after start, then updates what is outdated once no download runs', async () => {
    const { page, dbl } = await openWith(fine, stale);
    const id = await startDownloadVia(page, dbl);
    await settle(page);
    assert.deepEqual(NETWORK(await page.evaluate(() => window.__DOUBLE__.calls)), []); // not at start
    await page.clock.runFor(10_000);
    await waitCalls(page, 'core.invoke:engines_status', 2);
    assert.deepEqual((await dbl.calls('core.invoke:engines_status')).at(-1), { check: true });
    const stored = Number(await page.evaluate(() => localStorage.getItem('tolvane_engine_checked')));
    assert.ok(stored >= NOW && stored < NOW + DAY, String(stored));
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), []); // a download runs
    await dbl.emit('dl:done', { id, success: true, file: '/home/user/Downloads/a.mp4', error: '' });
    await waitCalls(page, 'core.invoke:install_engines', 1);
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), [{ engines: ['yt-dlp'] }]);
    // quietly in the background: no panel; a toast says what changed
    assert.equal(await isHidden(page, '#engines-panel'), true);
    await dbl.emit('engines:done', done(true, ['yt-dlp', 'updated', '2026.12.01', RECENT]));
    await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('Engines updated'));
    assert.equal(await page.textContent('#toast'), `Engines updated: yt-dlp ${RECENT} → 2026.12.01`);
  });

  it('on: at most one check a day, across restarts; a clock set back does not stop it', async () => {
    const checks = async (page) => (await page.evaluate(() => window.__DOUBLE__.calls)).filter((c) => c.args && c.args.check === true).length;
    for (const [label, stored, want] of [
      ['never checked', undefined, 1],
      ['checked two hours ago', NOW - 2 * 3600_000, 0],
      ['checked 23 hours ago', NOW - 23 * 3600_000, 0],
      ['checked a day ago', NOW - DAY, 1],
      ['checked "tomorrow" (the clock went back)', NOW + DAY, 1],
      ['a stored value that is no time', 'soon', 1],
    ]) {
      const { page, context } = await openWith(fine, { ...stale, storage: stored === undefined ? undefined : { tolvane_engine_checked: String(stored) } });
      await page.clock.runFor(60_000);
      await settle(page);
      assert.equal(await checks(page), want, label);
      await context.close();
    }
    // a start, a check; a restart the same day: none
    const { page, context } = await openWith(fine, stale);
    await page.clock.runFor(60_000);
    await waitCalls(page, 'core.invoke:install_engines', 1);
    assert.equal(await checks(page), 1);
    await page.reload();
    await waitReady(page);
    await page.clock.runFor(60_000);
    await settle(page);
    assert.equal(await checks(page), 0);
    await context.close();
  });

  it('on, with the panel: the check that tells the size is the day\'s check, and missing engines wait for the button', async () => {
    const { page, dbl } = await openWith(engineStatus({ 'yt-dlp': MANAGED(RECENT) }), { sizes: { deno: 40 * MB } });
    await waitCalls(page, 'core.invoke:engines_status', 2);
    await page.clock.runFor(60_000);
    await settle(page);
    assert.deepEqual(NETWORK(await page.evaluate(() => window.__DOUBLE__.calls)).map((c) => c.args), [{ check: true }]);
    assert.equal((await panel(page)).size, '40 MB to download');
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), []);
  });

  it('off: nothing goes to the network, whatever is missing or old and however long it runs, until a button', async () => {
    for (const status of [fine, engineStatus({ 'yt-dlp': MISSING }), engineStatus()]) {
      const { page, context } = await openWith(status, { ...stale, storage: { tolvane_engine_updates: 'off' } });
      await page.clock.runFor(60_000);
      await page.clock.fastForward(2 * DAY);
      await page.clock.runFor(60_000);
      await settle(page);
      assert.deepEqual(NETWORK(await page.evaluate(() => window.__DOUBLE__.calls)), []);
      if (status !== fine) {
        assert.equal((await panel(page)).size, null); // no size without a check
        await page.click('#ep-install');
        assert.equal(NETWORK(await page.evaluate(() => window.__DOUBLE__.calls)).length, 1);
      }
      await context.close();
    }
  });

  it('turned off while it waits: no check, and no install once the downloads end', async () => {
    let { page, dbl, context } = await openWith(fine, stale);
    await page.click('#info-btn');
    await page.click('#opt-engine-updates');
    await page.clock.runFor(60_000);
    await settle(page);
    assert.deepEqual(NETWORK(await page.evaluate(() => window.__DOUBLE__.calls)), []);
    await context.close();

    ({ page, dbl, context } = await openWith(fine, stale));
    const id = await startDownloadVia(page, dbl);
    await page.clock.runFor(10_000);
    await waitCalls(page, 'core.invoke:engines_status', 2);
    await settle(page);
    await page.click('#info-btn');
    await page.click('#opt-engine-updates');
    await dbl.emit('dl:done', { id, success: false, file: '', error: '__cancelled__' });
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), []);
    await context.close();
  });

  it('an update the user ran while the automatic one waited is not run again', async () => {
    const { page, dbl } = await openWith(fine, stale);
    const id = await startDownloadVia(page, dbl);
    await page.clock.runFor(10_000);
    await waitCalls(page, 'core.invoke:engines_status', 2);
    await page.click('#info-btn');
    await page.click('#update-btn');
    await dbl.emit('engines:done', done(true, ['yt-dlp', 'updated', '2026.12.01', RECENT], ['deno', 'up_to_date', '2.1.4']));
    await dbl.emit('dl:done', { id, success: true, file: '/home/user/Downloads/a.mp4', error: '' });
    await settle(page);
    assert.deepEqual(await dbl.calls('core.invoke:install_engines'), [{ engines: ['yt-dlp', 'deno'], renew: true }]);
  });
});
