// Test double of the shell's global object window.__TOLVANE__ (docs/shell-interface.md).
// A classic script, installed before the page's scripts run (playwright's addInitScript in
// the tests, a <script> injected into index.html by `npm run page:dev`). It lives in the
// tests and is never served as part of src/.
//
// Scripting: window.__TOLVANE_DOUBLE_CONFIG__ (set before this script runs) may hold
//   { behaviours: { KEY: BEHAVIOUR | [BEHAVIOUR, ...] }, simulate: bool }
// and window.__DOUBLE__ offers the same at run time (set, queue, settle, emit, calls…).
// KEY names one host call: "core.invoke:get_video_info", "window.theme", "path.downloadDir",
// "dialog.open", "opener.revealItemInDir"… BEHAVIOUR is one of
//   { value: V }              resolve with V
//   { error: "text" }         reject with the text (the shell rejects with one text)
//   { value|error, delay: ms} settle after a delay
//   { hold: true }            stay pending until __DOUBLE__.settle(KEY, {value|error})
// An array is a queue: each call takes the first behaviour, the last one stays.
// engines_status with {check: true} takes its behaviour from "core.invoke:engines_status?check"
// (the call is still recorded under "core.invoke:engines_status", with its arguments).
(() => {
  'use strict';
  if (window.__TOLVANE__ && window.__DOUBLE__) return;

  const cfg = window.__TOLVANE_DOUBLE_CONFIG__ || {};

  const SAMPLE_INFO = {
    title: 'Big Buck Bunny — 4K open movie',
    id: 'aqz-KE-bpKQ',
    uploader: 'Blender',
    duration: 634.0,
    thumbnail: '',
    webpage_url: 'https://www.youtube.com/watch?v=aqz-KE-bpKQ',
    extractor: 'Youtube',
    heights: [2160, 1440, 1080, 720, 480, 360, 240, 144],
  };

  const SAMPLE_PLAYLIST = {
    title: 'Open movies',
    id: 'PLopen',
    entries: [
      { index: 1, id: 'a1', title: 'Big Buck Bunny', duration: 634, url: 'https://www.youtube.com/watch?v=a1' },
      { index: 2, id: 'a2', title: 'Sintel', duration: 888, url: 'https://www.youtube.com/watch?v=a2' },
      { index: 3, id: 'a3', title: 'Tears of Steel', duration: 734, url: 'https://www.youtube.com/watch?v=a3' },
      { index: 4, id: 'a4', title: '', duration: 0, url: 'https://www.youtube.com/watch?v=a4' },
      { index: 5, id: 'a5', title: 'Spring', duration: 464.5, url: 'https://www.youtube.com/watch?v=a5' },
    ],
  };

  // Engines that are all present and recent (yt-dlp released a month before today), so that a
  // page under test shows no first-run panel unless a test says otherwise.
  const recent = new Date(Date.now() - 30 * 86400000);
  const RECENT_YTDLP = `${recent.getUTCFullYear()}.${String(recent.getUTCMonth() + 1).padStart(2, '0')}.${String(recent.getUTCDate()).padStart(2, '0')}`;
  const engine = (name, version, source, extra = {}) => ({
    name, found: true, path: `/usr/bin/${name}`, version, source, managed: source === 'managed',
    updatable: name !== 'ffmpeg', note: null, ...extra,
  });
  const ENGINES = {
    folder: '/home/user/.local/share/tolvane/engines',
    engines: [
      engine('yt-dlp', RECENT_YTDLP, 'managed', { path: '/home/user/.local/share/tolvane/engines/yt-dlp' }),
      engine('deno', '2.1.4', 'managed', { path: '/home/user/.local/share/tolvane/engines/deno' }),
      engine('ffmpeg', '5.1.6-0+deb12u1', 'system'),
    ],
  };
  const checked = (status) => ({
    ...status,
    check_error: null,
    engines: status.engines.map((e) => ({ ...e, latest: e.version, outdated: false, download_size: null })),
  });

  const DEFAULTS = {
    'core.invoke:system_dark': { value: false },
    'core.invoke:get_video_info': { value: SAMPLE_INFO },
    'core.invoke:get_playlist_info': { value: SAMPLE_PLAYLIST },
    'core.invoke:start_download': { value: null },
    'core.invoke:cancel_download': { value: null },
    'core.invoke:pause_download': { value: null },
    'core.invoke:url_at_cursor': { error: '브라우저 창을 찾지 못했습니다.' },
    'core.invoke:engine_info': { value: { ytdlp_version: '2023.03.04', ffmpeg_ready: true } },
    'core.invoke:update_engine': {
      value: 'Current version: 2023.03.04\nLatest version: 2023.03.04\nyt-dlp is up to date (2023.03.04)',
    },
    'core.invoke:engines_status': { value: ENGINES },
    'core.invoke:engines_status?check': { value: checked(ENGINES) },
    'core.invoke:install_engines': { value: null },
    'core.invoke:cancel_install': { value: null },
    'core.invoke:session_type': { value: 'x11' },
    'core.invoke:list_downloads': { value: { downloads: [], limit: 0, notice: null } },
    'core.invoke:forget_download': { value: null },
    'core.invoke:set_download_limit': { value: null },
    'core.invoke:describe_download': { value: null },
    'core.invoke:page_look': { value: null },
    'core.invoke:zoom': { value: 1 },
    'core.invoke:take_opened_link': { value: null },
    'core.invoke:open_download': { value: null },
    'core.invoke:find_downloaded': { value: null },
    'notification.notify': { value: false },
    'window.theme': { value: null },
    'path.downloadDir': { value: '/home/user/Downloads' },
    'path.homeDir': { value: '/home/user' },
    'dialog.open': { value: null },
    'dialog.save': { value: null },
    'dialog.message': { value: undefined },
    'dialog.ask': { value: false },
    'dialog.confirm': { value: false },
    'opener.openUrl': { value: undefined },
    'opener.openPath': { value: undefined },
    'opener.revealItemInDir': { value: undefined },
  };

  const COMMANDS = {
    get_video_info: { url: 'string' },
    get_playlist_info: { url: 'string' },
    start_download: { options: 'object' },
    cancel_download: { id: 'string' },
    pause_download: { id: 'string' },
    system_dark: {},
    url_at_cursor: {},
    engine_info: {},
    update_engine: {},
    engines_status: {},
    install_engines: {},
    cancel_install: {},
    session_type: {},
    list_downloads: {},
    forget_download: {},
    set_download_limit: { limit: 'number' },
    describe_download: { id: 'string' },
    page_look: {},
    zoom: { step: 'string' },
    take_opened_link: {},
    open_download: { id: 'string' },
    find_downloaded: { extractor: 'string', id: 'string' },
  };
  const ENGINE_NAMES = ['yt-dlp', 'deno', 'ffmpeg'];
  const OPTION_KEYS = {
    id: 'string',
    url: 'string',
    output_dir: 'string',
    mode: 'string',
    quality: 'string',
    format: 'string',
    subtitles: 'boolean',
    embed_thumbnail: 'boolean',
    playlist: 'boolean',
  };

  const behaviours = Object.assign({}, DEFAULTS, cfg.behaviours || {});
  const calls = [];
  const held = [];
  const listeners = new Map();
  const themeHandlers = new Set();
  let simulate = !!cfg.simulate;

  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function take(key) {
    let b = behaviours[key];
    if (Array.isArray(b)) {
      const first = b[0];
      if (b.length > 1) behaviours[key] = b.slice(1);
      b = first;
    }
    return b || { value: undefined };
  }

  function settleWith(b, resolve, reject) {
    const run = () => (Object.hasOwn(b, 'error') ? reject(b.error) : resolve(copy(b.value)));
    if (b.delay > 0) setTimeout(run, b.delay);
    else run();
  }

  function answer(key, args, behaviourKey = key) {
    calls.push({ key, args: copy(args), at: performance.now() });
    const b = take(behaviourKey);
    return new Promise((resolve, reject) => {
      if (b.hold) held.push({ key, args: copy(args), resolve, reject });
      else settleWith(b, resolve, reject);
    });
  }

  function argumentError(command, args) {
    const keys = COMMANDS[command];
    if (!args || typeof args !== 'object' || Array.isArray(args)) return `command ${command}: arguments must be an object`;
    for (const [k, type] of Object.entries(keys)) {
      const v = args[k];
      if (v === undefined) return `command ${command} missing required key ${k}`;
      if (type === 'object' ? v === null || typeof v !== 'object' || Array.isArray(v) : typeof v !== type) {
        return `invalid args \`${k}\` for command \`${command}\`: expected ${type}`;
      }
    }
    if (command === 'engines_status' && args.check !== undefined && typeof args.check !== 'boolean') {
      return 'invalid args `check` for command `engines_status`: expected boolean';
    }
    if (command === 'install_engines' && args.engines !== undefined) {
      const list = args.engines;
      if (!Array.isArray(list) || list.some((n) => !ENGINE_NAMES.includes(n))) {
        return 'invalid args `engines` for command `install_engines`: expected a list of yt-dlp, deno, ffmpeg';
      }
    }
    if (command === 'start_download') {
      for (const [k, type] of Object.entries(OPTION_KEYS)) {
        if (typeof args.options[k] !== type) return `invalid args \`options\` for command \`start_download\`: key ${k}`;
      }
      for (const k of ['section_start', 'section_end']) {
        const v = args.options[k];
        if (v !== undefined && v !== null && typeof v !== 'string') {
          return `invalid args \`options\` for command \`start_download\`: key ${k}`;
        }
      }
    }
    return null;
  }

  function invoke(command, args = {}) {
    if (typeof command !== 'string' || !Object.hasOwn(COMMANDS, command)) {
      calls.push({ key: `core.invoke:${command}`, args: copy(args), at: performance.now() });
      return Promise.reject(`command ${command} not found`);
    }
    const bad = argumentError(command, args);
    if (bad) {
      calls.push({ key: `core.invoke:${command}`, args: copy(args), at: performance.now() });
      return Promise.reject(bad);
    }
    const key = `core.invoke:${command}`;
    const p = answer(key, args, command === 'engines_status' && args.check === true ? `${key}?check` : key);
    if (command === 'install_engines') {
      // what the host answers at once: the engines it will look at
      p.then((v) => {
        if (simulate) simulateInstall(args.engines || ENGINE_NAMES);
        return v;
      }, () => {});
    }
    if (simulate && command === 'cancel_install') cancelInstallSimulated();
    if (simulate && command === 'start_download') p.then(() => simulateJob(args.options), () => {});
    if (simulate && command === 'cancel_download') cancelSimulated(args.id);
    return p;
  }

  // ---- events ----

  function deliver(name, payload) {
    const set = listeners.get(name);
    if (!set) return 0;
    for (const h of Array.from(set)) {
      try {
        h({ event: name, payload: copy(payload) });
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
    return set.size;
  }

  const event = {
    listen(name, handler) {
      calls.push({ key: 'event.listen', args: name, at: performance.now() });
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return Promise.resolve(() => listeners.get(name)?.delete(handler));
    },
    emit(name, payload) {
      deliver(name, payload);
      return Promise.resolve();
    },
    emitTo(target, name, payload) {
      if (target === 'main') deliver(name, payload);
      return Promise.resolve();
    },
  };

  // ---- window ----

  const win = {
    label: 'main',
    title: () => Promise.resolve(document.title),
    theme: () => answer('window.theme'),
    onThemeChanged(handler) {
      calls.push({ key: 'window.onThemeChanged', args: null, at: performance.now() });
      const b = behaviours['window.onThemeChanged'];
      if (b && Object.hasOwn(b, 'error')) return Promise.reject(b.error);
      themeHandlers.add(handler);
      return Promise.resolve(() => themeHandlers.delete(handler));
    },
    innerSize: () => Promise.resolve({ width: innerWidth, height: innerHeight }),
    outerSize: () => Promise.resolve({ width: outerWidth, height: outerHeight }),
    innerPosition: () => Promise.resolve({ x: 0, y: 0 }),
    outerPosition: () => Promise.resolve({ x: 0, y: 0 }),
    scaleFactor: () => Promise.resolve(devicePixelRatio),
    isMaximized: () => Promise.resolve(false),
    isMinimized: () => Promise.resolve(false),
    isFullscreen: () => Promise.resolve(false),
    isFocused: () => Promise.resolve(document.hasFocus()),
    isVisible: () => Promise.resolve(true),
    isResizable: () => Promise.resolve(true),
    isDecorated: () => Promise.resolve(true),
    isMaximizable: () => Promise.resolve(true),
    isMinimizable: () => Promise.resolve(true),
    isClosable: () => Promise.resolve(true),
    cursorPosition: () => Promise.resolve({ x: 0, y: 0 }),
    currentMonitor: () => Promise.resolve(null),
    primaryMonitor: () => Promise.resolve(null),
    availableMonitors: () => Promise.resolve([]),
    startDragging: () => answer('window.startDragging'),
    toggleMaximize: () => answer('window.toggleMaximize'),
  };

  // ---- paths, dialogs, opener ----

  const pathNames = ['downloadDir', 'homeDir', 'desktopDir', 'documentDir', 'pictureDir', 'videoDir', 'audioDir', 'resourceDir'];
  const pathApi = {};
  for (const n of pathNames) pathApi[n] = () => answer(`path.${n}`);
  pathApi.join = (...parts) => Promise.resolve(parts.join('/').replace(/\/+/g, '/'));
  pathApi.basename = (p, ext) => {
    let b = String(p).split('/').filter(Boolean).pop() || '';
    if (ext && b.endsWith(ext)) b = b.slice(0, -ext.length);
    return Promise.resolve(b);
  };
  pathApi.dirname = (p) => Promise.resolve(String(p).replace(/\/[^/]*$/, '') || '/');
  pathApi.extname = (p) => Promise.resolve((String(p).match(/\.[^./]*$/) || [''])[0]);
  pathApi.isAbsolute = (p) => Promise.resolve(String(p).startsWith('/'));
  pathApi.normalize = (p) => Promise.resolve(String(p));
  pathApi.resolve = (...parts) => pathApi.join(...parts);

  const dialog = {
    open: (opts) => answer('dialog.open', opts),
    save: (opts) => answer('dialog.save', opts),
    message: (text, opts) => answer('dialog.message', { text, opts }),
    ask: (text, opts) => answer('dialog.ask', { text, opts }),
    confirm: (text, opts) => answer('dialog.confirm', { text, opts }),
  };

  const opener = {
    openUrl: (url) => answer('opener.openUrl', url),
    openPath: (p) => answer('opener.openPath', p),
    revealItemInDir: (p) => answer('opener.revealItemInDir', p),
  };

  const notification = {
    notify: (title, body) => answer('notification.notify', { title, body }),
  };

  window.__TOLVANE__ = { core: { invoke }, event, window: win, path: pathApi, dialog, opener, notification };

  // ---- a simulated engine, for design work (npm run page:dev) ----

  const jobs = new Map();
  function simulateJob(options) {
    const id = options.id;
    const total = 40e6 + Math.random() * 160e6;
    let done = 0;
    const speed = 2e6 + Math.random() * 8e6;
    const timer = setInterval(() => {
      done = Math.min(total, done + speed / 5);
      deliver('dl:progress', {
        id,
        percent: (done / total) * 100,
        downloaded: done,
        total,
        speed,
        eta: Math.round((total - done) / speed),
      });
      if (done >= total) {
        clearInterval(timer);
        deliver('dl:status', { id, message: options.mode === 'audio' ? 'extracting' : 'merging' });
        const t2 = setTimeout(() => {
          jobs.delete(id);
          const name = `${options.output_dir}/Big Buck Bunny [aqz-KE-bpKQ].${options.format}`;
          deliver('dl:done', { id, success: true, file: name, error: '' });
        }, 1200);
        jobs.set(id, { timer: t2 });
      }
    }, 200);
    jobs.set(id, { timer });
  }
  function cancelSimulated(id) {
    const job = jobs.get(id);
    if (!job) return;
    clearInterval(job.timer);
    clearTimeout(job.timer);
    jobs.delete(id);
    setTimeout(() => deliver('dl:done', { id, success: false, file: '', error: '__cancelled__' }), 50);
  }

  // A simulated install: each engine checked, downloaded in steps, verified and installed.
  let install = null;
  function simulateInstall(names) {
    const steps = [];
    for (const engine of names) {
      const total = engine === 'deno' ? 42e6 : engine === 'ffmpeg' ? 96e6 : 3.1e6;
      steps.push({ engine, phase: 'checking', done: 0, total: null });
      for (let i = 1; i <= 10; i++) steps.push({ engine, phase: 'downloading', done: (total * i) / 10, total });
      steps.push({ engine, phase: 'verifying', done: 0, total: null });
      steps.push({ engine, phase: 'installing', done: 0, total: null });
    }
    const results = names.map((engine) => ({
      engine, outcome: 'installed', version: engine === 'deno' ? '2.1.4' : engine === 'yt-dlp' ? RECENT_YTDLP : 'N-118000', previous: null, error: null,
    }));
    let i = 0;
    install = {
      names,
      timer: setInterval(() => {
        if (i < steps.length) {
          deliver('engines:progress', steps[i]);
          i += 1;
          return;
        }
        clearInterval(install.timer);
        install = null;
        deliver('engines:done', { ok: true, results });
      }, 150),
    };
  }
  function cancelInstallSimulated() {
    if (!install) return;
    clearInterval(install.timer);
    const names = install.names;
    install = null;
    setTimeout(() => deliver('engines:done', {
      ok: false,
      results: names.map((engine) => ({ engine, outcome: 'cancelled', version: null, previous: null, error: null })),
    }), 50);
  }

  // ---- the test's handle ----

  window.__DOUBLE__ = {
    calls,
    callsOf: (key) => calls.filter((c) => c.key === key).map((c) => c.args),
    clearCalls: () => calls.splice(0, calls.length),
    set(key, b) {
      behaviours[key] = b;
    },
    queue(key, ...bs) {
      const cur = behaviours[key];
      const tail = Array.isArray(cur) ? cur[cur.length - 1] : cur || { value: undefined };
      behaviours[key] = [...bs, tail];
    },
    heldCount: (key) => held.filter((h) => !key || h.key === key).length,
    settle(key, b) {
      const i = held.findIndex((h) => h.key === key);
      if (i < 0) throw new Error(`no held call for ${key}`);
      const [h] = held.splice(i, 1);
      settleWith(b, h.resolve, h.reject);
      return h.args;
    },
    emit: (name, payload) => deliver(name, payload),
    engines: () => copy(ENGINES),
    emitAll: (list) => {
      for (const [name, payload] of list) deliver(name, payload);
    },
    listenerCount: (name) => (listeners.get(name) ? listeners.get(name).size : 0),
    setSystemTheme(value) {
      for (const h of Array.from(themeHandlers)) h({ event: 'tolvane://theme-changed', payload: value });
    },
    setSimulate(on) {
      simulate = !!on;
    },
  };
})();
