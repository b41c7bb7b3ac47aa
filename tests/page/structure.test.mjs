// The document, its starting state and its style.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

describe('document', () => {
  it('has its head and no content-security policy', async () => {
    const { page, errors } = await env.open();
    const head = await page.evaluate(() => ({
      charset: document.characterSet,
      title: document.title,
      viewport: document.querySelector('meta[name=viewport]').content,
      sheets: Array.from(document.querySelectorAll('link[rel=stylesheet]')).map((l) => l.getAttribute('href')),
      csp: document.querySelectorAll('meta[http-equiv="Content-Security-Policy" i]').length,
      lastIsModule: (() => {
        const last = document.body.lastElementChild;
        return last.tagName === 'SCRIPT' && last.type === 'module' && last.getAttribute('src') === 'main.js';
      })(),
      dragRegion: document.querySelector('header.topbar').hasAttribute('data-tolvane-drag-region'),
    }));
    assert.deepEqual(head, {
      charset: 'UTF-8',
      title: 'Tolvane — 4K Video & YouTube Downloader',
      viewport: 'width=device-width, initial-scale=1.0',
      sheets: ['styles.css'],
      csp: 0,
      lastIsModule: true,
      dragRegion: true,
    });
    assert.deepEqual(errors, []);
  });

  it('holds every element of the inventory, in document order', async () => {
    const { page } = await env.open();
    const order = await page.evaluate(() => {
      const want = [
        'header.topbar', '.brand', '.brand > svg.logo', '.brand-text', '.brand-text h1', '.brand-text p[data-i18n=tagline]',
        '.topbar-actions', '#lang.lang-select', '#theme-btn.icon-btn', '#info-btn.icon-btn',
        'main', '#engines-panel.engines-panel', '#ep-title', '#ep-list', '#ep-progress.eng-progress', '#ep-install.primary-btn',
        '#ep-cancel.mini-btn', '#ep-close', 'section.url-bar', '.url-input-wrap', 'svg.url-icon', 'input#url', '#clear-btn.clear-btn',
        '#pick-btn.pick-btn', '#fetch-btn.primary-btn',
        'section#preview.preview', 'img#preview-thumb', '.preview-info', 'h2#preview-title', 'p#preview-meta',
        'section.options', '#mode-seg.seg', '.seg-item[data-mode=video]', '.seg-item[data-mode=audio]', '.opt-grid',
        'label#quality-field.field', 'select#quality', 'select#format', 'input#folder', '#browse-btn.ghost-btn',
        'details.advanced', 'details.advanced > summary', '.adv-body', 'label.check > input#opt-subs',
        'label.check > input#opt-thumb', 'label.check > input#opt-playlist', '.trim', '.trim-label', '.trim-row',
        'input#sec-start', 'input#sec-end', '#download-btn.download-btn', 'h2#list-title', '#clear-finished.ghost-btn', 'ul#downloads.downloads',
        '#empty-state.empty-state', '#empty-state > svg', '.empty-title', '.empty-hint.muted',
        '#info-modal.modal', '.modal-card', '#info-close.modal-close', '.modal-brand', '.modal-brand > svg.logo.lg',
        '.modal-brand h2', '#about-sites.muted', '.badge', '.about-rows', 'a#blog-link.link', '#engine-ver', '#engine-notes',
        'label.check > input#opt-engine-updates', '#update-btn.ghost-btn.wide', '#about-progress.eng-progress', '#about-outcome', '.licenses.muted', '#drop-overlay.drop-overlay', '.drop-box', '.drop-box p',
        '#toast.toast',
      ];
      const nodes = want.map((s) => [s, document.querySelector(s)]);
      const missing = nodes.filter(([, n]) => !n).map(([s]) => s);
      const outOfOrder = [];
      for (let i = 1; i < nodes.length; i++) {
        const [sa, a] = nodes[i - 1];
        const [sb, b] = nodes[i];
        if (a && b && !(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING)) outOfOrder.push(`${sa} !< ${sb}`);
      }
      return { missing, outOfOrder };
    });
    assert.deepEqual(order, { missing: [], outOfOrder: [] });
  });

  it('binds its texts and starts in the stated state', async () => {
    const { page } = await env.open();
    await page.waitForFunction(() => document.querySelector('#engine-ver').children.length > 0);
    const s = await page.evaluate(() => {
      const q = (sel) => document.querySelector(sel);
      const hidden = (sel) => q(sel).classList.contains('hidden');
      return {
        i18n: Array.from(document.querySelectorAll('[data-i18n]')).map((n) => n.dataset.i18n),
        ph: Array.from(document.querySelectorAll('[data-i18n-ph]')).map((n) => [n.id, n.dataset.i18nPh]),
        titles: Array.from(document.querySelectorAll('[data-i18n-title]')).map((n) => [n.id, n.dataset.i18nTitle]),
        langTitle: q('#lang').title,
        themeTitle: q('#theme-btn').title,
        infoGlyph: q('#info-btn').textContent,
        clear: [q('#clear-btn').textContent, q('#clear-btn').getAttribute('aria-label')],
        close: [q('#info-close').textContent, q('#info-close').getAttribute('aria-label')],
        hidden: ['#engines-panel', '#clear-btn', '#preview', '#pl-box', '#info-modal', '#drop-overlay', '#toast', '#empty-state'].map((x) => [x, hidden(x)]),
        videoActive: q('.seg-item[data-mode=video]').classList.contains('active'),
        audioActive: q('.seg-item[data-mode=audio]').classList.contains('active'),
        advancedOpen: q('details.advanced').open,
        boxes: ['#opt-subs', '#opt-thumb', '#opt-playlist'].map((x) => q(x).checked),
        engine: Array.from(q('#engine-ver').children).map((n) => n.dataset.engine),
        version: q('.about-rows').children[1].lastElementChild.textContent,
        headings: [q('.brand h1').textContent, q('.modal-brand h2').textContent],
        urlAttrs: [q('#url').getAttribute('autocomplete'), q('#url').spellcheck],
        folderReadOnly: q('#folder').readOnly,
        thumbPolicy: q('#preview-thumb').getAttribute('referrerpolicy'),
        thumbAlt: q('#preview-thumb').getAttribute('alt'),
        downloads: q('#downloads').children.length,
        separator: q('.trim-row').textContent.includes('–'),
        decorative: ['.brand svg', '.url-icon', '#pick-btn svg', '#empty-state svg', '.drop-box svg', '.modal-brand svg'].map(
          (x) => q(x).getAttribute('aria-hidden'),
        ),
        blog: [q('#blog-link').textContent, q('#blog-link').getAttribute('href')],
      };
    });
    assert.deepEqual(s.i18n, [
      'tagline', 'pickPaste', 'fetch', 'openFile', 'downloadAgain', 'selectAll', 'selectNone', 'video', 'audio', 'qualityLabel', 'formatLabel', 'saveTo', 'browse', 'advanced',
      'subtitles', 'embedThumb', 'playlist', 'compatibleLabel', 'metadataLabel', 'trim', 'start', 'end', 'trimHint', 'cookiesLabel',
      'limitLabel', 'subLangsLabel', 'rateLabel', 'notifyLabel',
      'downloadBtn', 'downloadsHeading', 'clearFinished', 'emptyTitle', 'emptyHint',
      'supportedSites', 'freeNoAds', 'developer', 'versionLabel', 'engineLabel', 'autoUpdate', 'updateEngines', 'licenses', 'dropOverlay',
    ]);
    assert.deepEqual(s.ph, [['url', 'urlPlaceholder'], ['sec-start', 'start'], ['sec-end', 'end']]);
    assert.deepEqual(s.titles, [['info-btn', 'info'], ['pick-btn', 'pickTitle']]);
    assert.equal(s.langTitle, 'Language');
    assert.equal(s.themeTitle, 'Theme');
    assert.equal(s.infoGlyph, 'ⓘ');
    assert.deepEqual(s.clear, ['×', 'clear']);
    assert.deepEqual(s.close, ['×', 'close']);
    assert.deepEqual(s.hidden, [
      ['#engines-panel', true], ['#clear-btn', true], ['#preview', true], ['#pl-box', true], ['#info-modal', true], ['#drop-overlay', true], ['#toast', true], ['#empty-state', false],
    ]);
    assert.equal(s.videoActive, true);
    assert.equal(s.audioActive, false);
    assert.equal(s.advancedOpen, false);
    assert.deepEqual(s.boxes, [false, false, false]);
    assert.deepEqual(s.engine, ['yt-dlp', 'deno', 'ffmpeg']); // the engines, asked for at start
    assert.equal(s.version, '1.0.0');
    assert.deepEqual(s.headings, ['Tolvane', 'Tolvane']);
    assert.deepEqual(s.urlAttrs, ['off', false]);
    assert.equal(s.folderReadOnly, true);
    assert.equal(s.thumbPolicy, 'no-referrer');
    assert.equal(s.thumbAlt, '');
    assert.equal(s.downloads, 0);
    assert.ok(s.separator);
    assert.deepEqual(s.decorative, ['true', 'true', 'true', 'true', 'true', 'true']);
    assert.deepEqual(s.blog, ['Tolvane Labs · tolvane.app', 'https://tolvane.app']);
  });

  it('has empty text bindings in the document itself, before the texts are applied', async () => {
    const { page } = await env.open({ behaviours: { 'core.invoke:system_dark': { hold: true } }, wait: false });
    await page.waitForFunction(() => window.__DOUBLE__.heldCount('core.invoke:system_dark') === 1);
    const s = await page.evaluate(() => ({
      texts: Array.from(document.querySelectorAll('[data-i18n]')).map((n) => n.textContent).join(''),
      pickTitle: document.querySelector('#pick-btn').title,
      engine: document.querySelector('#engine-ver').textContent,
    }));
    // Until initTheme has its answer: no texts yet.
    assert.deepEqual(s, { texts: '', pickTitle: '', engine: '—' });
  });

  // Before the host has said whether the system is dark (held here), the page is already in the
  // right palette: the one chosen, else the system's; the theme is set before the body exists.
  it('paints its first frame in the chosen theme, else the system\'s', async () => {
    const cases = [
      { scheme: 'dark', storage: {}, want: 'dark' },
      { scheme: 'light', storage: {}, want: 'light' },
      { scheme: 'dark', storage: { tolvane_theme: 'light', tolvane_theme_migrated: '1' }, want: 'light' },
      { scheme: 'light', storage: { tolvane_theme: 'dark', tolvane_theme_migrated: '1' }, want: 'dark' },
      // a theme kept from before the reset is no choice
      { scheme: 'dark', storage: { tolvane_theme: 'light' }, want: 'dark' },
    ];
    const background = { dark: 'rgb(16, 17, 24)', light: 'rgb(246, 247, 251)' };
    for (const { scheme, storage, want } of cases) {
      const { page, context } = await env.open({
        colorScheme: scheme,
        storage,
        behaviours: { 'core.invoke:system_dark': { hold: true } },
        wait: false,
        initScript: () => {
          new MutationObserver((_, observer) => {
            if (!document.body) return;
            window.__themeAtBody = document.documentElement.dataset.theme ?? null;
            observer.disconnect();
          }).observe(document, { childList: true, subtree: true });
        },
      });
      await page.waitForFunction(() => window.__DOUBLE__.heldCount('core.invoke:system_dark') === 1);
      const seen = await page.evaluate(() => ({
        atBody: window.__themeAtBody,
        bg: getComputedStyle(document.body).backgroundColor,
      }));
      assert.deepEqual(seen, { atBody: want, bg: background[want] }, `${scheme} system, ${JSON.stringify(storage)}`);
      await context.close();
    }
  });

  it('tells the host its chosen theme and language at start and on every change', async () => {
    const { page, dbl } = await env.open({ storage: { tolvane_theme: 'dark', tolvane_theme_migrated: '1', tolvane_lang: 'de' } });
    const looks = () => dbl.calls('core.invoke:page_look');
    assert.deepEqual(await looks(), [{ theme: 'dark', language: 'de' }]);
    await page.click('#theme-btn');
    await page.selectOption('#lang', 'fr');
    assert.deepEqual((await looks()).slice(1), [{ theme: 'light', language: 'de' }, { theme: 'light', language: 'fr' }]);
  });
});

describe('style', () => {
  const palette = async (page) =>
    page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      const names = ['--accent', '--accent-2', '--accent-soft', '--bg', '--card', '--card-2', '--text', '--muted', '--border', '--ok', '--err', '--accent-text', '--field-border', '--radius', '--radius-sm', '--shadow-sm', '--shadow'];
      return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
    });

  it('has the light palette by default and for any other data-theme value', async () => {
    const { page } = await env.open();
    const light = {
      '--accent': '#6d4cff', '--accent-2': '#4d2ddb', '--accent-soft': 'rgba(109, 76, 255, 0.12)', '--bg': '#f6f7fb',
      // --muted and --ok darkened, --accent-text and --field-border added to reach WCAG AA (docs/contrast.md)
      '--card': '#ffffff', '--card-2': '#f4f5fa', '--text': '#171922', '--muted': '#6c7082', '--border': '#e7e9f1',
      '--ok': '#12823b', '--err': '#e11d48', '--accent-text': '#6a4af8', '--field-border': '#8e8f94', '--radius': '16px', '--radius-sm': '11px',
      '--shadow-sm': '0 1px 2px rgba(20, 22, 45, 0.04), 0 2px 8px rgba(20, 22, 45, 0.05)',
      '--shadow': '0 4px 16px rgba(20, 22, 45, 0.07)',
    };
    assert.deepEqual(await palette(page), light);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'sepia'));
    assert.deepEqual(await palette(page), light);
    await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
    assert.deepEqual(await palette(page), light);
  });

  it('has the dark palette under data-theme="dark"', async () => {
    const { page } = await env.open();
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    assert.deepEqual(await palette(page), {
      // --accent darkened for white button text, --accent-text and --field-border added (docs/contrast.md)
      '--accent': '#7760ea', '--accent-2': '#6244ee', '--accent-soft': 'rgba(130, 104, 255, 0.16)', '--bg': '#101118',
      '--card': '#1a1c25', '--card-2': '#232633', '--text': '#edeff7', '--muted': '#9298ad', '--border': '#2a2d3b',
      '--ok': '#22c55e', '--err': '#fb6f84', '--accent-text': '#957fff', '--field-border': '#646771', '--radius': '16px', '--radius-sm': '11px',
      '--shadow-sm': '0 1px 2px rgba(0, 0, 0, 0.25)', '--shadow': '0 8px 28px rgba(0, 0, 0, 0.45)',
    });
  });

  it('lays out the body as a window-high column whose main area scrolls', async () => {
    const { page } = await env.open({ viewport: { width: 960, height: 500 } });
    const s = await page.evaluate(() => {
      const b = getComputedStyle(document.body);
      const m = getComputedStyle(document.querySelector('main'));
      return {
        body: [b.display, b.flexDirection, b.overflow, document.body.getBoundingClientRect().height, b.fontSize, b.lineHeight, b.userSelect],
        font: b.fontFamily,
        main: [m.overflowX, m.overflowY, m.paddingTop, m.paddingRight, m.paddingBottom, m.paddingLeft, m.rowGap],
        mainScrolls: document.querySelector('main').scrollHeight > document.querySelector('main').clientHeight,
        docScroll: document.scrollingElement.scrollHeight <= innerHeight,
      };
    });
    assert.deepEqual(s.body, ['flex', 'column', 'hidden', 500, '14px', '20.3px', 'none']);
    assert.equal(s.font, '"Segoe UI", system-ui, -apple-system, "Malgun Gothic", "Apple SD Gothic Neo", sans-serif');
    assert.deepEqual(s.main, ['hidden', 'auto', '22px', '28px', '30px', '28px', '16px']);
    assert.ok(s.mainScrolls);
    assert.ok(s.docScroll);
  });

  it('allows selecting text only in the URL, folder and trim fields', async () => {
    const { page } = await env.open();
    const sel = await page.evaluate(() => ({
      body: getComputedStyle(document.body).userSelect,
      enabled: Array.from(document.querySelectorAll('body *'))
        .filter((n) => !['none', 'auto'].includes(getComputedStyle(n).userSelect))
        .map((n) => `${n.id}:${getComputedStyle(n).userSelect}`),
    }));
    assert.equal(sel.body, 'none');
    assert.deepEqual(sel.enabled.sort(), ['folder:text', 'sec-end:text', 'sec-start:text', 'url:text']);
    // A triple click on page text selects nothing.
    await page.click('.empty-title', { clickCount: 3 });
    await page.click('.brand h1', { clickCount: 3 });
    assert.equal(await page.evaluate(() => String(getSelection())), '');
  });

  it('sizes the components as designed', async () => {
    const { page } = await env.open();
    await page.evaluate(() => (document.querySelector('details.advanced').open = true));
    await page.waitForTimeout(300); // the marker's 0.15s turn
    const s = await page.evaluate(() => {
      const r = (sel) => {
        const b = document.querySelector(sel).getBoundingClientRect();
        return [Math.round(b.width * 10) / 10, Math.round(b.height * 10) / 10];
      };
      const cs = (sel, p) => getComputedStyle(document.querySelector(sel)).getPropertyValue(p);
      return {
        logo: r('.brand .logo'),
        icon: r('#theme-btn'),
        langH: r('#lang')[1],
        urlWrapH: r('.url-input-wrap')[1],
        urlIcon: r('.url-icon'),
        pick: r('#pick-btn'),
        pickIcon: r('#pick-btn svg'),
        fetchH: r('#fetch-btn')[1],
        downloadH: r('#download-btn')[1],
        selectH: r('#quality')[1],
        browseH: r('#browse-btn')[1],
        trim: r('#sec-start'),
        check: r('#opt-subs'),
        emptyIcon: r('#empty-state svg'),
        topbarPad: cs('.topbar', 'padding'),
        radius: [cs('.options', 'border-top-left-radius'), cs('.icon-btn', 'border-top-left-radius'), cs('.seg', 'border-top-left-radius')],
        fetchColor: cs('#fetch-btn', 'color'),
        fetchShadow: cs('#fetch-btn', 'box-shadow'),
        downloadFont: cs('#download-btn', 'font-size'),
        gridCols: cs('.opt-grid', 'grid-template-columns'),
        accentBox: cs('#opt-subs', 'accent-color'),
        summaryMarker: getComputedStyle(document.querySelector('.advanced summary'), '::before').content,
        summaryTurn: getComputedStyle(document.querySelector('.advanced summary'), '::before').transform,
      };
    });
    assert.deepEqual(s.logo, [38, 38]);
    assert.deepEqual(s.icon, [36, 36]);
    assert.equal(s.langH, 36);
    assert.equal(s.urlWrapH, 52);
    assert.deepEqual(s.urlIcon, [19, 19]);
    assert.deepEqual(s.pick, [52, 52]);
    assert.deepEqual(s.pickIcon, [22, 22]);
    assert.equal(s.fetchH, 52);
    assert.equal(s.downloadH, 52);
    assert.equal(s.selectH, 44);
    assert.equal(s.browseH, 44);
    assert.deepEqual(s.trim, [96, 40]);
    assert.deepEqual(s.check, [24, 24]);
    assert.deepEqual(s.emptyIcon, [40, 40]);
    assert.equal(s.topbarPad, '13px 22px');
    assert.deepEqual(s.radius, ['16px', '11px', '12px']);
    assert.equal(s.fetchColor, 'rgb(255, 255, 255)');
    assert.equal(s.fetchShadow, 'rgba(109, 76, 255, 0.3) 0px 4px 14px 0px');
    assert.equal(s.downloadFont, '15.5px');
    assert.match(s.gridCols, /^(\d+(\.\d+)?)px \1px$/);
    assert.equal(s.accentBox, 'rgb(109, 76, 255)');
    assert.equal(s.summaryMarker, '"▸"');
    assert.equal(s.summaryTurn, 'matrix(0, 1, -1, 0, 0, 0)'); // 90° clockwise
  });

  it('lays the advanced options on the grid of the fields above, with room for their rings, and boxes big enough to hit', async () => {
    for (const viewport of [{ width: 1280, height: 800 }, { width: 700, height: 600 }]) {
      const { page, context } = await env.open({ viewport });
      await page.click('details.advanced summary');
      const box = (sel) => page.$eval(sel, (n) => n.getBoundingClientRect().toJSON());
      const [quality, format, cookies, limit, notify] = await Promise.all(['#quality', '#format', '#opt-cookies', '#opt-limit', '#opt-notify'].map(box));
      for (const [a, b, what] of [[cookies, quality, 'cookies'], [limit, format, 'limit']]) {
        assert.deepEqual([a.left, a.width, a.height], [b.left, b.width, b.height], `${what} at ${viewport.width}`);
      }
      assert.equal(cookies.top, limit.top);
      // the focus ring of a list stays inside the gap above the next row
      await page.focus('#opt-limit');
      const ring = await page.$eval('#opt-limit', (n) => getComputedStyle(n).boxShadow);
      await page.focus('#quality');
      assert.equal(ring, await page.$eval('#quality', (n) => getComputedStyle(n).boxShadow));
      const spread = Number(/(\d+)px\s*$/.exec(ring)[1]);
      assert.ok(notify.top - limit.bottom > spread, `${notify.top - limit.bottom} px between the rows`);
      const small = () => page.$$eval('input[type=checkbox]', (ns) => ns.filter((n) => n.checkVisibility()).map((n) => [n.id, n.getBoundingClientRect()]).filter(([, r]) => r.width < 24 || r.height < 24).map(([id]) => id));
      assert.deepEqual(await small(), []);
      await page.click('#info-btn');
      assert.deepEqual(await small(), []);
      await context.close();
    }
  });

  it('layers the dialog under the toast and both under the drop overlay', async () => {
    const { page } = await env.open();
    const z = await page.evaluate(() =>
      ['#info-modal', '#toast', '#drop-overlay'].map((s) => getComputedStyle(document.querySelector(s)).zIndex),
    );
    assert.deepEqual(z, ['50', '60', '70']);
    // A toast shown while the dialog is open is the topmost element at its centre.
    await page.click('#info-btn');
    await page.click('#download-btn', { force: true, trial: true }).catch(() => {});
    await page.evaluate(() => {
      document.querySelector('#url').value = '';
    });
    await page.evaluate(() => document.querySelector('#download-btn').click());
    const onTop = await page.evaluate(() => {
      const t = document.querySelector('#toast').getBoundingClientRect();
      return document.elementFromPoint(t.x + t.width / 2, t.y + t.height / 2)?.id;
    });
    assert.equal(onTop, 'toast');
  });

  it('keeps the hidden class above every display rule', async () => {
    const { page } = await env.open();
    const d = await page.evaluate(() =>
      ['#clear-btn', '#preview', '#info-modal', '#drop-overlay', '#toast'].map((s) => getComputedStyle(document.querySelector(s)).display),
    );
    assert.deepEqual(d, ['none', 'none', 'none', 'none', 'none']);
  });

  it('replays the entry animation of an element each time it is shown', async () => {
    const { page } = await env.open();
    const names = await page.evaluate(async () => {
      const m = document.querySelector('#info-modal');
      m.classList.remove('hidden');
      const first = m.getAnimations()[0];
      m.classList.add('hidden');
      getComputedStyle(m).display; // a style pass while hidden, as between two real frames
      m.classList.remove('hidden');
      const second = m.getAnimations()[0];
      return [first.animationName, second.animationName, first !== second, first.effect.getTiming().duration];
    });
    assert.deepEqual(names, ['fade-in', 'fade-in', true, 180]);
  });

  it('cancels the context menu everywhere except in input fields', async () => {
    const { page } = await env.open();
    const prevented = await page.evaluate(() =>
      ['#url', '#folder', '#sec-start', '#fetch-btn', 'main', '.brand h1', '#empty-state'].map((s) => {
        const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        document.querySelector(s).dispatchEvent(ev);
        return [s, ev.defaultPrevented];
      }),
    );
    assert.deepEqual(prevented, [
      ['#url', false], ['#folder', false], ['#sec-start', false], ['#fetch-btn', true], ['main', true], ['.brand h1', true], ['#empty-state', true],
    ]);
  });
});
