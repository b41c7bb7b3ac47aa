// Zoom in the real window: Ctrl+plus (Ctrl+= and the keypad's plus too), Ctrl+minus and Ctrl+0
// move the page along its steps, and the factor holds across a restart from the page's start on.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launchApp, makeHome } from './lib/app.mjs';

describe('zoom in the real window', () => {
  let app;
  let home;
  let normalWidth;
  before(async () => {
    home = makeHome();
    app = await launchApp({ home });
    normalWidth = await width();
  });
  after(async () => {
    await app?.quit();
    home?.remove();
  });

  // The page's width in CSS pixels shrinks as the zoom grows: the window stays as wide.
  async function width() {
    return app.driver.executeScript('return window.innerWidth');
  }
  const factor = async () => Math.round((normalWidth / (await width())) * 100) / 100;
  const press = (...keys) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(...keys).keyUp(Key.CONTROL).perform();
  async function expectFactor(want) {
    let now;
    await app.driver
      .wait(async () => (now = await factor()) === want, 5000)
      .catch(() => assert.fail(`zoom ${now}, expected ${want}`));
  }
  const kept = () => JSON.parse(readFileSync(path.join(home.dir, 'data/tolvane/window.json'), 'utf8')).zoom;

  test('the keys step the zoom up, down and back to normal, and the host keeps it', async () => {
    assert.equal(normalWidth, 960);
    for (const [keys, want] of [
      [['='], 1.1],
      [['+'], 1.25],
      [[Key.ADD], 1.5],
      [['-'], 1.25],
      [[Key.SUBTRACT], 1.1],
      [['0'], 1],
      [['-'], 0.9],
      [['-', '-', '-', '-', '-', '-'], 0.5],
      [['0', '=', '='], 1.25],
    ]) {
      await press(...keys);
      await expectFactor(want);
    }
    assert.equal(kept(), 1.25);
    // Without Ctrl the keys are plain typing.
    await app.driver.actions().sendKeys('+-0').perform();
    await expectFactor(1.25);
  });

  test('a restart shows the page at the kept zoom from the start', async () => {
    await app.quit();
    app = await launchApp({ home });
    assert.equal(await factor(), 1.25);
    await press('0');
    await expectFactor(1);
    assert.equal(kept(), 1);
  });
});
