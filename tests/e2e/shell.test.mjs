// The shell in the real WebKitGTK window: the page's bridge, the refusals, the events, the window
// and the page's storage, driven through WebDriver.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { bin, fakeEnginePath, inPage, launchApp, makeHome, waitForPage } from './lib/app.mjs';

describe('the bridge in the real window', () => {
  let app;
  let home;
  before(async () => {
    home = makeHome();
    app = await launchApp({
      home,
      env: { PATH: fakeEnginePath(), TOLVANE_FAKE_SCRIPT: 'progress 5000;out [Merger] Merging formats into "/tmp/x.mp4";exit 0' },
    });
  });
  after(async () => { await app?.quit(); home?.remove(); });

  const call = (cmd, args) => inPage(app.driver, (c, a) => window.__TOLVANE__.core.invoke(c, a), cmd, args);
  const service = (fn, ...args) => inPage(app.driver, fn, ...args);

  test('the window shows the compiled-in page at its configured size', async () => {
    const d = app.driver;
    assert.equal(await d.getTitle(), 'Tolvane — 4K Video & YouTube Downloader');
    assert.equal(await d.getCurrentUrl(), 'tolvane://app/index.html');
    const rect = await d.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [960, 720]);
    // Centred on the 1600 × 1000 test screen.
    assert.deepEqual([rect.x, rect.y], [320, 140]);
    assert.equal((await service(() => window.__TOLVANE__.window.isResizable())).value, true);
    assert.equal((await service(() => window.__TOLVANE__.window.isDecorated())).value, true);
    // Module scripts ran, so the page was served with a JavaScript type.
    assert.ok(await d.executeScript('return document.querySelectorAll("[data-i18n]")[0].textContent.length > 0'));
  });

  test('the window cannot be made smaller than 700 × 460, which fits a 960 × 540 screen', async () => {
    const d = app.driver;
    await d.manage().window().setRect({ width: 500, height: 400 });
    const rect = await d.manage().window().getRect();
    assert.ok(rect.width >= 700 && rect.height >= 460, JSON.stringify(rect));
    assert.ok(rect.width < 960 && rect.height < 540, JSON.stringify(rect));
    await d.manage().window().setRect({ width: 960, height: 720 });
  });

  test('commands answer by exact name, and argument errors name the command and the key', async () => {
    const cases = [
      ['cancel_download', { id: 'no-such-job' }, { value: null }],
      ['cancel_download', { id: 'no-such-job', extra: [1, 2] }, { value: null }],
      ['CANCEL_DOWNLOAD', { id: 'x' }, { error: "Unknown command 'CANCEL_DOWNLOAD'." }],
      ['cancel-download', { id: 'x' }, { error: "Unknown command 'cancel-download'." }],
      ['cancel_download', {}, { error: "Invalid arguments for command 'cancel_download': missing required key 'id'." }],
      ['cancel_download', { id: 7 }, { error: "Invalid arguments for command 'cancel_download': the key 'id' must be a string." }],
      ['get_video_info', { url: 42 }, { error: "Invalid arguments for command 'get_video_info': the key 'url' must be a string." }],
      ['cancel_download', [1], { error: "Invalid arguments for command 'cancel_download': the arguments must be a JSON object." }],
    ];
    for (const [cmd, args, expected] of cases) assert.deepEqual(await call(cmd, args), expected, cmd);
    assert.equal(typeof (await call('system_dark', { ignored: true })).value, 'boolean');
  });

  test('every call is answered exactly once, also in a burst of ten thousand', async () => {
    const result = await service(async () => {
      const calls = [];
      for (let i = 0; i < 10000; i++) calls.push(window.__TOLVANE__.core.invoke(i % 2 ? 'cancel_download' : 'nope', { id: String(i) }).then(() => 'ok', () => 'err'));
      const answers = await Promise.all(calls);
      return [answers.filter((a) => a === 'ok').length, answers.filter((a) => a === 'err').length];
    });
    assert.deepEqual(result.value, [5000, 5000]);
  });

  test('calls the host cannot read get a clear error, never silence', async () => {
    // Half of a surrogate pair in a text; a call of more than 16 MiB of UTF-8 though under 16 M
    // UTF-16 units (three bytes for each of these characters).
    const lone = await service(() => window.__TOLVANE__.core.invoke('get_video_info', { url: `https://example.org/${String.fromCharCode(0xd83d)}` }));
    assert.equal(lone.error, "Invalid arguments for command 'get_video_info': a text holds half of a surrogate pair, which is no Unicode character.");
    const big = await service(() => window.__TOLVANE__.core.invoke('get_video_info', { url: '한'.repeat(6 * 1024 * 1024) }));
    assert.equal(big.error, 'The arguments of get_video_info are too large to send.');
    // The host reads nothing nested deeper than 512 levels; the message itself is one of them.
    const deep = await service((n) => { let v = 1; for (let i = 0; i < n; i++) v = i % 2 ? [v] : { k: v }; return window.__TOLVANE__.core.invoke('cancel_download', { id: 'deep', extra: v }); }, 1000);
    assert.equal(deep.error, 'The arguments of cancel_download are nested too deeply to send.');
    const deepest = await service((n) => { let v = '[{"'; for (let i = 0; i < n; i++) v = [v]; return window.__TOLVANE__.core.invoke('cancel_download', { id: 'deepest', extra: v }); }, 509);
    assert.deepEqual(deepest, { value: null }, 'brackets in texts are no nesting');
    // The bridge still answers afterwards.
    assert.deepEqual(await call('cancel_download', { id: 'after' }), { value: null });
  });

  test('the page gets only the granted shell services', async () => {
    const refused = await call('shell:window.set_title', { title: 'x' });
    assert.equal(refused.error, "The page is not allowed to use the shell service 'window.set_title'.");
    for (const name of ['window.set_size', 'window.close', 'webview.open_devtools', 'app.version', 'shell.execute'])
      assert.match((await call(`shell:${name}`, {})).error, /not allowed/, name);
    assert.equal((await service(() => window.__TOLVANE__.window.title())).value, 'Tolvane — 4K Video & YouTube Downloader');
    assert.equal((await service(() => window.__TOLVANE__.path.downloadDir())).value, path.join(home.dir, 'Downloads'));
    assert.equal((await service(() => window.__TOLVANE__.path.join('/a', 'b', '../c'))).value, '/a/c');
    assert.match((await service(() => window.__TOLVANE__.window.theme())).value, /^(dark|light)$/);
  });

  test('the opener takes web addresses of four schemes and folders only', async () => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://x.org', 'HTTP://x.org', 'smb://host/share'])
      assert.match((await service((u) => window.__TOLVANE__.opener.openUrl(u), url)).error, /only mailto:, tel:, http:\/\/ and https:\/\//, url);
    assert.match((await service(() => window.__TOLVANE__.opener.openPath('/bin/sh'))).error, /Only an existing folder/);
    assert.match((await service(() => window.__TOLVANE__.opener.openPath('relative/folder'))).error, /Only an existing folder/);
    assert.match((await service(() => window.__TOLVANE__.opener.revealItemInDir('/no/such/file'))).error, /nothing to show/);
  });

  test('events reach the listeners one by one, in order, with one end event', async () => {
    const result = await service(async () => {
      const id = crypto.randomUUID();
      const seen = [];
      const un = await Promise.all(['dl:progress', 'dl:status', 'dl:done'].map((name) =>
        window.__TOLVANE__.event.listen(name, (e) => { if (e.payload.id === id) seen.push(e); })));
      const done = new Promise((resolve) => window.__TOLVANE__.event.listen('dl:done', (e) => e.payload.id === id && resolve()));
      await window.__TOLVANE__.core.invoke('start_download', { options: {
        id, url: 'https://example.org/v', output_dir: '/tmp', mode: 'video', quality: 'best', format: 'mp4',
        subtitles: false, embed_thumbnail: false, playlist: false } });
      await done;
      un.forEach((f) => f());
      const progress = seen.filter((e) => e.event === 'dl:progress');
      return {
        progress: progress.length,
        ordered: progress.every((e, i) => e.payload.downloaded === i * 1024),
        tail: seen.slice(-2).map((e) => [e.event, e.payload.message ?? e.payload.success]),
        file: seen.at(-1).payload.file,
      };
    });
    assert.deepEqual(result.value, { progress: 5000, ordered: true, tail: [['dl:status', 'merging'], ['dl:done', true]], file: '/tmp/x.mp4' });
  });

  test('the view never leaves the page', async () => {
    const d = app.driver;
    await d.executeScript('window.location.href = "https://example.org/"');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await d.getCurrentUrl(), 'tolvane://app/index.html');
  });

  test('a page reloaded while jobs run gets their cards back and goes on working', async () => {
    const d = app.driver;
    const started = await service(async () => {
      const id = crypto.randomUUID();
      await window.__TOLVANE__.core.invoke('start_download', { options: {
        id, url: 'https://example.org/slow', output_dir: '/tmp', mode: 'video', quality: 'best', format: 'mp4',
        subtitles: false, embed_thumbnail: false, playlist: false } });
      return id;
    });
    assert.equal(typeof started.value, 'string');
    await d.navigate().refresh();
    await waitForPage(d);
    // The host kept the job: its card comes back on the new page, and its events reach it.
    const slowCard = `return Array.from(document.querySelectorAll('.dl-card')).filter((c) =>
      c.querySelector('.dl-title').textContent === 'https://example.org/slow').map((c) => [
      c.querySelector('.dl-status').textContent, Array.from(c.querySelectorAll('.dl-actions button')).map((b) => b.textContent)])`;
    // (The scripted job may have ended meanwhile; either way the card ends as the job did.)
    await d.wait(async () => (await d.executeScript(slowCard)).length > 0, 20000, 'the card to come back');
    assert.deepEqual(await call('cancel_download', { id: started.value }), { value: null });
    await d.wait(async () => ['Cancelled', 'Completed'].includes((await d.executeScript(slowCard))[0][0]), 20000, 'the card to end');
    assert.deepEqual(await call('cancel_download', { id: 'after-reload' }), { value: null });
  });

  test('local storage survives a restart', async () => {
    await app.driver.executeScript('localStorage.setItem("tolvane_probe", "kept")');
    await app.quit();
    app = await launchApp({ home });
    await waitForPage(app.driver);
    assert.equal(await app.driver.executeScript('return localStorage.getItem("tolvane_probe")'), 'kept');
    assert.ok(existsSync(path.join(home.env.XDG_DATA_HOME, 'tolvane')));
  });
});

test('closing the window while jobs run stops their engines, and the next start shows them interrupted', async () => {
  const home = makeHome();
  const marker = `tolvane-close-${process.pid}-${Date.now()}`;
  const env = { PATH: fakeEnginePath(), TOLVANE_FAKE_SCRIPT: 'sleep 20000;exit 0' };
  let app = await launchApp({ home, env });
  try {
    const r = await inPage(app.driver, (url) => window.__TOLVANE__.core.invoke('start_download', { options: {
      id: 'closed-1', url, output_dir: '/tmp', mode: 'video', quality: 'best', format: 'mp4',
      subtitles: false, embed_thumbnail: false, playlist: false }, title: 'Closed mid-way' }), `https://example.org/${marker}`);
    assert.deepEqual(r, { value: null });
    const hostPids = () => spawnSync('pgrep', ['-f', bin('tolvane-webdriver')], { encoding: 'utf8' }).stdout.trim();
    const enginePids = () => spawnSync('pgrep', ['-f', marker], { encoding: 'utf8' }).stdout.trim();
    assert.notEqual(enginePids(), '');
    await app.driver.close();  // the window's own close: the host stops what runs, then ends
    for (let i = 0; i < 100 && (hostPids() !== '' || enginePids() !== ''); i++) await new Promise((res) => setTimeout(res, 100));
    assert.equal(hostPids(), '', 'the host is still running');
    assert.equal(enginePids(), '', 'the engine outlived the host');
    await app.quit();

    app = await launchApp({ home, env });
    await app.driver.wait(async () => app.driver.executeScript(
      'return document.querySelector("#downloads .dl-card .dl-status")?.textContent === "Interrupted"'), 20000, 'the card to come back');
    assert.deepEqual(await app.driver.executeScript(`const c = document.querySelector('#downloads .dl-card');
      return [c.querySelector('.dl-title').textContent, Array.from(c.querySelectorAll('.dl-actions button')).map((b) => b.textContent)]`),
    ['Closed mid-way', ['Resume', 'Remove from list']]);
    // The companion reads the same list from a terminal.
    const listed = spawnSync(bin('tolvane-cli'), ['list_downloads'], { env: { ...process.env, ...home.env }, encoding: 'utf8' });
    assert.equal(listed.status, 0, listed.stdout);
    const [record] = JSON.parse(listed.stdout.split('\n')[0]).downloads;
    assert.deepEqual([record.id, record.state, record.title], ['closed-1', 'interrupted', 'Closed mid-way']);
  } finally {
    spawnSync('pkill', ['-f', marker]);
    await app.quit();
    home.remove();
  }
});

test('a close request with a download running asks first: Escape keeps the window, Quit stops the engine', async () => {
  const home = makeHome();
  const marker = `tolvane-ask-${process.pid}-${Date.now()}`;
  const app = await launchApp({ home, env: { PATH: fakeEnginePath(), TOLVANE_FAKE_SCRIPT: 'sleep 30000;exit 0' } });
  const run = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', timeout: 20000 });
  const until = async (what, fn) => {
    for (let i = 0; i < 200; i++) { if (fn()) return; await new Promise((r) => setTimeout(r, 100)); }
    assert.fail(`waiting for ${what}`);
  };
  try {
    const r = await inPage(app.driver, (url) => window.__TOLVANE__.core.invoke('start_download', { options: {
      id: 'asked-1', url, output_dir: '/tmp', mode: 'video', quality: 'best', format: 'mp4',
      subtitles: false, embed_thumbnail: false, playlist: false } }), `https://example.org/${marker}`);
    assert.deepEqual(r, { value: null });
    const host = run('pgrep', '-f', bin('tolvane-webdriver')).stdout.trim().split('\n')[0];
    const windows = () => run('xdotool', 'search', '--onlyvisible', '--pid', host).stdout.trim().split('\n').filter(Boolean);
    const engine = () => run('pgrep', '-f', marker).stdout.trim();
    await until('the window', () => windows().length === 1);
    const [main] = windows();
    const askToClose = () => assert.equal(run('python3', fileURLToPath(new URL('./lib/ask-to-close.py', import.meta.url)), main).status, 0);
    const answer = async (key) => {
      await until('the question', () => windows().length === 2);
      const dialog = windows().find((w) => w !== main);
      run('xdotool', 'windowfocus', '--sync', dialog);
      run('xdotool', 'key', '--clearmodifiers', key);
    };

    askToClose();
    await answer('Escape');
    await until('the question to go', () => windows().length === 1);
    assert.notEqual(engine(), '', 'the engine was stopped though the user kept the window');
    assert.equal(run('pgrep', '-f', bin('tolvane-webdriver')).stdout.trim() !== '', true);

    askToClose();
    await answer('alt+q');
    await until('the host to end', () => run('pgrep', '-f', bin('tolvane-webdriver')).stdout.trim() === '');
    await until('the engine to end', () => engine() === '');
  } finally {
    spawnSync('pkill', ['-f', marker]);
    await app.quit();
    home.remove();
  }
});

test('a failed start-up says so on standard error and ends with a failure status', () => {
  const env = { ...process.env, DISPLAY: ':9999' };
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(bin('tolvane'), [], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /^Running the application failed: .+/m);
});

test('a page that stops answering is asked about: the question goes when it answers again, Reload brings it back', async () => {
  const home = makeHome();
  const app = await launchApp({ home });
  const run = (cmd, ...args) => spawnSync(cmd, args, { encoding: 'utf8', timeout: 20000 });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, fn, tries = 300) => {
    for (let i = 0; i < tries; i++) { if (fn()) return; await sleep(100); }
    assert.fail(`waiting for ${what}`);
  };
  const host = run('pgrep', '-f', bin('tolvane-webdriver')).stdout.trim().split('\n')[0];
  try {
    const windows = () => run('xdotool', 'search', '--onlyvisible', '--pid', host).stdout.trim().split('\n').filter(Boolean);
    const pageProcess = () => run('pgrep', '-P', host, '-f', 'WebKitWebProcess').stdout.trim();
    await until('the window', () => windows().length === 1);
    const [main] = windows();
    const first = pageProcess();
    assert.notEqual(first, '');
    // The page's script runs without a break for 12 s, answers for 4 s, then runs for 2 min; input
    // makes WebKit wait for the page, which does not answer. (WebDriver gives the session up once
    // the page hangs: from here on, only the X windows and the processes are looked at.)
    await app.driver.executeScript(`
      const spin = (ms) => { const end = Date.now() + ms; while (Date.now() < end); };
      setTimeout(() => { spin(12000); setTimeout(() => spin(120000), 4000); }, 300);`);
    const poke = () => {
      run('xdotool', 'mousemove', '--window', main, '200', '200');
      run('xdotool', 'mousemove', '--window', main, '220', '220');
      run('xdotool', 'key', '--window', main, 'shift');
    };
    const question = () => windows().find((w) => w !== main);
    await sleep(800);
    poke();
    await until('the question', () => windows().length === 2);
    assert.equal(run('xdotool', 'getwindowname', question()).stdout.trim(), 'Tolvane');
    // Nobody answered: once the page answers again, the question goes by itself.
    await until('the question to go by itself', () => windows().length === 1);

    await sleep(4500);
    poke();
    await until('the question again', () => windows().length === 2);
    run('xdotool', 'windowfocus', '--sync', question());
    run('xdotool', 'key', '--clearmodifiers', 'alt+r');
    await until('the question to go', () => windows().length === 1);
    // The stuck process was ended and the page loaded anew, long before it would have answered.
    await until('a new page process', () => pageProcess() !== '' && pageProcess() !== first);
    assert.deepEqual(windows(), [main]);
  } finally {
    await app.quit();
    if (host) run('kill', host);
    home.remove();
  }
});
