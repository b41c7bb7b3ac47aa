// The first second of the real window: from the moment it maps, the page area is in the theme the
// page will show (the system's, or the one chosen in an earlier run), never a light frame first.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { bin, fakeEnginePath, launchApp, makeHome } from './lib/app.mjs';

// The desktop prefers dark (or not) as GTK reads it from the user's settings.
function preferDark(home, dark) {
  mkdirSync(path.join(home.dir, 'config/gtk-3.0'), { recursive: true });
  writeFileSync(path.join(home.dir, 'config/gtk-3.0/settings.ini'),
    `[Settings]\ngtk-application-prefer-dark-theme=${dark ? 1 : 0}\n`);
}

const run = (cmd, args) => spawnSync(cmd, args, { encoding: 'utf8', timeout: 10000 });

// Starts the application itself (no driver in between), finds its window as soon as it is mapped
// and measures the mean brightness (0 black, 1 white) of the page area in every frame it can grab
// for two seconds. The page's own dark palette with its texts stays far below a half; its light
// palette, or WebKit's white, is far above.
async function firstFrames(home) {
  const app = spawn(bin('tolvane'), [], {
    env: { ...process.env, ...home.env, PATH: fakeEnginePath() },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  app.stderr.on('data', (d) => { stderr += d; });
  try {
    let id = '';
    for (let i = 0; i < 200 && !id; i++) {
      id = run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)]).stdout.trim().split('\n')[0];
      if (!id) await new Promise((r) => setTimeout(r, 25));
    }
    assert.ok(id, `the window never mapped\n${stderr}`);
    const means = [];
    const until = Date.now() + 2000;
    while (Date.now() < until) {
      const grab = run('import', ['-silent', '-window', id, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']);
      if (grab.status === 0 && grab.stdout.trim()) means.push(Number(grab.stdout.trim()));
    }
    assert.ok(means.length > 0, 'no frame could be grabbed');
    return means;
  } finally {
    app.kill();
    await new Promise((r) => (app.exitCode !== null || app.signalCode ? r() : app.once('exit', r)));
  }
}

test('a dark desktop: every frame from the first is dark', async () => {
  const home = makeHome();
  try {
    preferDark(home, true);
    const means = await firstFrames(home);
    assert.ok(means.every((m) => m < 0.35), `brightness of the frames: ${means.join(' ')}`);
  } finally {
    home.remove();
  }
});

test('a dark theme chosen on a light desktop is the next start\'s first frame', async () => {
  const home = makeHome();
  try {
    preferDark(home, false);
    // The user chooses dark in one run; the page tells the host, which keeps it.
    const app = await launchApp({ home, env: { PATH: fakeEnginePath() } });
    try {
      await app.driver.executeScript('document.querySelector("#theme-btn").click()');
      const kept = path.join(home.dir, 'data/tolvane/window.json');
      await app.driver.wait(async () => {
        try { return JSON.parse(readFileSync(kept, 'utf8')).theme === 'dark'; } catch { return false; }
      }, 10000, 'the host never kept the chosen theme');
    } finally {
      await app.quit();
    }
    const means = await firstFrames(home);
    assert.ok(means.every((m) => m < 0.35), `brightness of the frames: ${means.join(' ')}`);
  } finally {
    home.remove();
  }
});
