// The cards of one real window as the user sees them, newest first, and ways to act on them.
import { By } from 'selenium-webdriver';

const LONG = 180000;

export function pageOf(app) {
  const d = () => app.driver;
  const js = (body, ...args) => d().executeScript(body, ...args);
  // A wait that times out says what the cards showed then, and what the host wrote.
  const waitFor = async (what, fn, ms = LONG) => {
    try {
      return await d().wait(fn, ms, `waiting for ${what}`);
    } catch (e) {
      const shown = await cards().then((c) => JSON.stringify(c), (err) => `cards unreadable: ${err.message}`);
      e.message += `\ncards: ${shown}\nthe host's standard error, its end: ${app.stderr().slice(-2000)}`;
      throw e;
    }
  };
  const cards = () => js(`return Array.from(document.querySelectorAll('#downloads .dl-card')).map((c) => ({
    title: c.querySelector('.dl-title').textContent,
    status: c.querySelector('.dl-status').textContent,
    stat: c.querySelector('.dl-stat').textContent,
    fill: c.querySelector('.bar > div').style.width,
    buttons: Array.from(c.querySelectorAll('.dl-actions button')).map((b) => b.textContent),
  }))`);
  return {
    js,
    waitFor,
    cards,
    async download(url) {
      // An error stays until dismissed: the user would press its Dismiss.
      await js('const close = document.getElementById("toast-close"); if (!close.classList.contains("hidden")) close.click()');
      await waitFor('the toast to go', async () => js('return document.getElementById("toast").classList.contains("hidden")'));
      const field = await d().findElement(By.css('#url'));
      await js('arguments[0].scrollIntoView({ block: "center" })', field);
      await field.clear();
      await field.sendKeys(url);
      const before = (await cards()).length;
      const button = await d().findElement(By.css('#download-btn'));
      await js('arguments[0].scrollIntoView({ block: "center" })', button);
      await button.click();
      await waitFor('the new card', async () => (await cards()).length > before);
    },
    // Presses the button of the card at index (newest first) that reads label.
    async press(index, label) {
      await waitFor('the toast to go', async () => js('return document.getElementById("toast").classList.contains("hidden")'));
      const buttons = await d().findElements(By.css(`#downloads .dl-card:nth-child(${index + 1}) .dl-actions button`));
      for (const b of buttons) {
        if ((await js('return arguments[0].textContent', b)) !== label) continue;
        // A card brought back sits where the list left it: the user scrolls to it first.
        await js('arguments[0].scrollIntoView({ block: "center" })', b);
        return b.click();
      }
      throw new Error(`no ${label} button on card ${index}`);
    },
    // Opens Advanced options and picks a value in one of its selects.
    async choose(select, value) {
      await js('document.querySelector("details.advanced").open = true');
      await (await d().findElement(By.css(`#${select} option[value="${value}"]`))).click();
    },
  };
}
