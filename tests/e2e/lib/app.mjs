// Starts the application's test build under WebKitWebDriver, in a home of its own, and hands back
// a selenium driver for its one window.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync, symlinkSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
// TOLVANE_BIN_DIR points the suites at the programs of another build.
export const bin = (name) => path.join(process.env.TOLVANE_BIN_DIR || path.join(root, 'build/bin'), name);

// A PATH whose first folder holds the scripted fake engine under the engine's name.
export function fakeEnginePath() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tolvane-engine-'));
  symlinkSync(path.join(root, 'build/tests/fake_engine'), path.join(dir, 'yt-dlp'));
  return `${dir}:${process.env.PATH}`;
}

function onPath(program) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, program);
    if (dir && existsSync(candidate)) return candidate;
  }
  return program;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

// A home for one application: its own XDG folders, so that local storage starts empty and
// survives a restart within one test.
export function makeHome() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tolvane-home-'));
  for (const d of ['data', 'config', 'cache', 'Downloads']) mkdirSync(path.join(dir, d), { recursive: true });
  return {
    dir,
    env: {
      HOME: dir,
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
      // the page checks for engine updates on its own: a closed local port keeps that here
      TOLVANE_RELEASES: 'http://127.0.0.1:9',
    },
    remove: () => {
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
      } catch {
        // A web process that outlives the driver can still be writing its shader cache; the
        // temporary folder is then left to the system's clean-up.
      }
    },
  };
}

export async function launchApp({ home, env = {}, args = [] } = {}) {
  const port = await freePort();
  // Found on the suite's own PATH: the application may be given another one.
  const driverProcess = spawn(onPath('WebKitWebDriver'), [`--port=${port}`], {
    env: { ...process.env, ...(home ? home.env : {}), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  driverProcess.stderr.on('data', (d) => { stderr += d; });
  try {
    await waitForPort(port, driverProcess);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'Tolvane',
        'webkitgtk:browserOptions': { binary: bin('tolvane-webdriver'), args },
      })
      .build();
    await driver.manage().setTimeouts({ script: 60000 });
    await waitForPage(driver);
    return {
      driver,
      stderr: () => stderr,
      async quit() {
        try { await driver.quit(); } catch { /* the window may have gone already */ }
        driverProcess.kill();
        await new Promise((r) => (driverProcess.exitCode !== null ? r() : driverProcess.once('exit', r)));
      },
    };
  } catch (e) {
    driverProcess.kill();
    throw new Error(`${e.message}\n${stderr}`);
  }
}

export async function waitForPage(driver) {
  await driver.wait(async () => driver.executeScript(
    'return document.readyState === "complete" && !!window.__TOLVANE__ && !document.querySelector("main[aria-busy]")'), 20000);
}

// Runs an async function in the page and gives its result; a rejection comes back as
// { error: text }.
export async function inPage(driver, fn, ...args) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    Promise.resolve().then(() => (${fn})(...args))
      .then((value) => done({ value }), (error) => done({ error: String(error) }));
  `, ...args);
}
