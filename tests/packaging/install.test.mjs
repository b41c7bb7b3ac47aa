// The installed layout: programs in bin/, the engines' folder in lib/tolvane/binaries (the
// resource directory, searched first), and the desktop entry, icons and metainfo.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('an installed application finds the engine in its own binaries folder', () => {
  const prefix = mkdtempSync(path.join(os.tmpdir(), 'tolvane-prefix-'));
  try {
    execFileSync('cmake', ['--install', path.join(root, 'build'), '--prefix', prefix], { stdio: 'pipe' });
    for (const f of ['bin/tolvane', 'bin/tolvane-cli', 'lib/tolvane/binaries/README.txt', 'lib/tolvane/tolvane-fetch.so',
      'share/applications/app.tolvane.tolvane.desktop', 'share/metainfo/app.tolvane.tolvane.metainfo.xml',
      'share/icons/hicolor/128x128/apps/app.tolvane.tolvane.png', 'share/icons/hicolor/scalable/apps/app.tolvane.tolvane.svg'])
      assert.ok(existsSync(path.join(prefix, f)), f);

    // The fake engine placed in the resource directory wins over the system's yt-dlp on PATH.
    copyFileSync(path.join(root, 'build/tests/fake_engine'), path.join(prefix, 'lib/tolvane/binaries/yt-dlp'));
    const run = spawnSync(path.join(prefix, 'bin/tolvane-cli'), ['engine_info'], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const info = JSON.parse(run.stdout);
    const fakeVersion = execFileSync(path.join(root, 'build/tests/fake_engine'), ['--version'], { encoding: 'utf8' }).trim();
    assert.equal(info.ytdlp_version, fakeVersion);

    // The release check reaches the network through the download library in lib/tolvane, loaded
    // only then; without it the check says so and nothing else breaks.
    const home = mkdtempSync(path.join(os.tmpdir(), 'tolvane-home-'));
    const checkError = () => {
      const status = spawnSync(path.join(prefix, 'bin/tolvane-cli'), ['engines_status', '{"check": true}'], {
        encoding: 'utf8',
        env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), TOLVANE_RELEASES: 'http://127.0.0.1:9' },
      });
      assert.equal(status.status, 0, status.stdout + status.stderr);
      return JSON.parse(status.stdout).check_error;
    };
    try {
      const refused = checkError();
      assert.ok(refused && !/download library/.test(refused), refused);
      rmSync(path.join(prefix, 'lib/tolvane/tolvane-fetch.so'));
      assert.match(checkError(), / Tolvane's download library could not be loaded \(tolvane-fetch\.so is missing\); reinstalling Tolvane should bring it back\.$/);
      assert.equal(spawnSync(path.join(prefix, 'bin/tolvane-cli'), ['engine_info'], { encoding: 'utf8' }).status, 0);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }

    const check = spawnSync('appstreamcli', ['validate', '--no-net', path.join(prefix, 'share/metainfo/app.tolvane.tolvane.metainfo.xml')], { encoding: 'utf8' });
    if (check.error?.code !== 'ENOENT') assert.equal(check.status, 0, check.stdout);
  } finally {
    rmSync(prefix, { recursive: true, force: true });
  }
});
