// The settings file broken by hand while quorvel runs (cut short mid-edit, then a folder in its place), as
// a user breaks it: what was in effect stays (the editor runs, the switches show what they did), the
// settings window and the log say where and why, and a switch ticked then keeps every other setting.
// Usage: node settings-file.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually, inWindow, menuRow, panelWith, statusItem, windowNamed, withSession } from './page.mjs';

const programs = process.argv.slice(2);

await withSession(programs, {}, async (session) => {
  const { browser, support, storedDefaults } = session;
  const file = path.join(support, 'defaults.json');
  const settings = 'Quorvel 设置';
  const toggle = (label) => `[...(${windowNamed(settings)}?.querySelectorAll('label.qnode') ?? [])]
    .find((each) => each.textContent.trim() === ${JSON.stringify(label)})`;
  const isOn = (label) => browser.evaluate(`${toggle(label)}?.querySelector('input').checked`);
  const shownText = () => browser.evaluate(`${windowNamed(settings)}?.textContent ?? ''`);
  await eventually('a note in Notes', () => browser.evaluate('scene.note !== null'));

  // The user's own settings: slash commands off, on the editor tab.
  await browser.click(await eventually('the status item', () => browser.uncovered(statusItem)));
  await browser.click(await eventually('the settings row', () => browser.uncovered(menuRow('设置…'))));
  await browser.click(await eventually('the editor tab', () => browser.uncovered(inWindow(settings, '.qchoice', '编辑增强'))));
  await browser.click(await eventually('the slash switch', () => browser.uncovered(toggle('斜杠命令'))));
  await eventually('slash commands stored off', () => storedDefaults()['editor.features']?.slash === false);

  // Quick open answers ⌥⌘O while the editor runs: asked with the settings window closed, in the note.
  const quickOpenAnswers = async () => {
    await browser.click(await eventually('the close button', () => browser.uncovered(`${windowNamed(settings)}?.querySelector('.qclose')`)));
    await eventually('the settings window closed', async () => !(await browser.centre(windowNamed(settings))));
    await browser.click(await eventually('the body', () => browser.uncovered(`document.querySelector('#body span.g')`)));
    for (let tries = 0; tries < 30; ++tries) {
      await browser.key('o', 'KeyO', 79, 1 | 2);
      const shown = await eventually('quick open', () => browser.centre(panelWith('⌘1')), 2).catch(() => undefined);
      if (shown) {
        await browser.key('Escape', 'Escape', 27);
        await eventually('quick open closed', async () => !(await browser.centre(panelWith('⌘1'))));
        return true;
      }
    }
    return false;
  };

  for (const [breakage, why, breakFile] of [
    ['cut short', '读不了：JSON 没有写完，到文件末尾还缺内容。Quorvel 照旧用它读坏之前的设置',
      () => fs.writeFileSync(file, '{"editor.enabled": true, ')],
    ['a folder', '读不了：不是普通文件（是一个文件夹）。Quorvel 照旧用它读坏之前的设置',
      () => { fs.rmSync(file); fs.mkdirSync(file); }],
  ]) {
    const inEffect = storedDefaults();
    breakFile();
    const told = `设置文件 ${file} ${why}`;
    await eventually(`the settings window telling of ${breakage}`, async () => (await shownText()).includes(told), 30);
    assert.equal(await isOn('开启编辑增强'), true, breakage);
    assert.equal(await isOn('斜杠命令'), false, breakage);
    await browser.screenshot(path.join(process.cwd(), `page-settings-${breakage.replace(' ', '-')}.png`));
    await eventually(`the log telling of ${breakage}`,
      () => fs.readFileSync(path.join(support, 'velloran.log'), 'utf8').includes(told));
    assert.ok(await quickOpenAnswers(), `quick open after ${breakage}`);

    // A switch ticked now is stored with every setting in effect, and the broken file is kept beside it.
    await browser.click(await eventually('the settings row', async () => {
      await browser.click(await eventually('the status item', () => browser.uncovered(statusItem)));
      return eventually('the row', () => browser.uncovered(menuRow('设置…')), 5);
    }));
    const fullWidth = await eventually('the full-width switch drawn', async () => {
      const on = await isOn('全角别名');
      return typeof on === 'boolean' ? { on } : undefined;
    }).then(({ on }) => on);
    await browser.click(await eventually('the full-width switch', () => browser.uncovered(toggle('全角别名'))));
    // Read only once the file is whole again: until the switch is stored it is still broken.
    await eventually(`the switch stored after ${breakage}`, () => {
      try {
        return storedDefaults()['editor.fullWidth'] === !fullWidth;
      } catch {
        return false;
      }
    });
    const stored = storedDefaults();
    for (const [key, value] of Object.entries(inEffect))
      if (key !== 'editor.fullWidth') assert.deepEqual(stored[key], value, `${key} after ${breakage}`);
    // The page draws the window as quorvel sends it, which on a busy machine comes after the file.
    await eventually(`the switch drawn as stored after ${breakage}`, async () => (await isOn('全角别名')) === !fullWidth);
    const aside = fs.readdirSync(support).filter((name) => name.startsWith('defaults.json.unreadable'));
    assert.equal(aside.length, breakage === 'cut short' ? 1 : 2, aside.join(', '));
    await eventually('the window no longer telling', async () => !(await shownText()).includes('读不了'));
  }
  assert.equal(fs.readFileSync(path.join(support, 'defaults.json.unreadable'), 'utf8'), '{"editor.enabled": true, ');
  console.log('a broken settings file leaves the settings in effect and says why');
});
