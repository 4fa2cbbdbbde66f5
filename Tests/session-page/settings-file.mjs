// The settings file broken by hand while quorvel runs (cut short mid-edit, a folder in its place, removed),
// as a user breaks it: what was in effect stays (the editor runs, the switches show what they did), the
// settings window and the log say where and why, a switch ticked then keeps every other setting, and the
// quick-open key of the file still opens quick open in the note at the first press. A shortcut edited by
// hand is the one the note answers to as soon as the window shows it.
// Usage: node settings-file.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually, inWindow, menuRow, panelWith, statusItem, windowNamed, withSession } from './page.mjs';

const programs = process.argv.slice(2);

await withSession(programs, { defaults: { 'editor.quickOpen': '⌘J' } }, async (session) => {
  const { browser, support, storedDefaults } = session;
  const file = path.join(support, 'defaults.json');
  const settings = 'Quorvel 设置';
  const toggle = (label) => `[...(${windowNamed(settings)}?.querySelectorAll('label.qnode') ?? [])]
    .find((each) => each.textContent.trim() === ${JSON.stringify(label)})`;
  const field = (label) => `[...(${windowNamed(settings)}?.querySelectorAll('.qfield') ?? [])]
    .find((each) => each.querySelector('.qlabel')?.textContent === ${JSON.stringify(label)})?.querySelector('.qbox')`;
  const isOn = (label) => browser.evaluate(`${toggle(label)}?.querySelector('input').checked`);
  const shownText = () => browser.evaluate(`${windowNamed(settings)}?.textContent ?? ''`);
  // Read only once the file is whole again: while it is broken, nothing is stored.
  const storedNow = () => {
    try {
      return storedDefaults();
    } catch {
      return {};
    }
  };
  await eventually('a note in Notes', () => browser.evaluate('scene.note !== null'));

  const openSettings = async () => {
    await browser.click(await eventually('the settings row', async () => {
      await browser.click(await eventually('the status item', () => browser.uncovered(statusItem)));
      return eventually('the row', () => browser.uncovered(menuRow('设置…')), 5);
    }));
    await eventually('the editor tab', async () => {
      const tab = await browser.uncovered(inWindow(settings, '.qchoice', '编辑增强'));
      if (tab) await browser.click(tab);
      return browser.centre(toggle('全角别名'));
    });
  };
  const closeSettings = async () => {
    await browser.click(await eventually('the close button', () => browser.uncovered(`${windowNamed(settings)}?.querySelector('.qclose')`)));
    await eventually('the settings window closed', async () => !(await browser.centre(windowNamed(settings))));
  };
  // Whether ⌘ and the letter, pressed in the note with the settings window closed, open quick open: at
  // every press while `presses` allows (the application, just started, may not listen yet), else at the
  // first, within `seconds`.
  const opensQuickOpen = async (key, code, keyCode, modifiers, { presses = 1, seconds = 10 } = {}) => {
    if (await browser.centre(windowNamed(settings))) await closeSettings();
    await browser.click(await eventually('the body', () => browser.uncovered(`document.querySelector('#body span.g')`)));
    for (let press = 0; press < presses; ++press) {
      await browser.key(key, code, keyCode, modifiers);
      const shown = await eventually('quick open', () => browser.centre(panelWith('⌘1')), seconds).catch(() => undefined);
      if (shown) {
        await browser.key('Escape', 'Escape', 27);
        await eventually('quick open closed', async () => !(await browser.centre(panelWith('⌘1'))));
        return true;
      }
    }
    return false;
  };
  const commandJ = (options) => opensQuickOpen('j', 'KeyJ', 74, 2, options);

  // The user's own settings: slash commands off, on the editor tab.
  await openSettings();
  await browser.click(await eventually('the slash switch', () => browser.uncovered(toggle('斜杠命令'))));
  await eventually('slash commands stored off', () => storedNow()['editor.features']?.slash === false);
  assert.ok(await commandJ({ presses: 30, seconds: 2 }), '⌘J at the start');

  const cases = [
    { breakage: 'cut short', told: '读不了：JSON 没有写完，到文件末尾还缺内容。Quorvel 照旧用它读坏之前的设置',
      breakFile: () => fs.writeFileSync(file, '{"editor.enabled": true, '), aside: 1 },
    { breakage: 'a folder', told: '读不了：那里是一个文件夹，不是文件。Quorvel 照旧用它读坏之前的设置',
      breakFile: () => { fs.rmSync(file); fs.mkdirSync(file); }, aside: 2 },
    { breakage: 'removed', told: '不见了（被删除或移走了）。Quorvel 照旧用它删除之前的设置',
      breakFile: () => fs.rmSync(file), aside: 2 },
  ];
  for (const { breakage, told, breakFile, aside } of cases) {
    const inEffect = storedDefaults();
    await openSettings();
    breakFile();
    const sentence = `设置文件 ${file} ${told}`;
    await eventually(`the settings window telling of ${breakage}`, async () => (await shownText()).includes(sentence), 30);
    assert.equal(await isOn('开启编辑增强'), true, breakage);
    assert.equal(await isOn('斜杠命令'), false, breakage);
    await browser.screenshot(path.join(process.cwd(), `page-settings-${breakage.replace(' ', '-')}.png`));
    await eventually(`the log telling of ${breakage}`,
      () => fs.readFileSync(path.join(support, 'velloran.log'), 'utf8').includes(sentence));
    // The global quick open answers while the editor runs.
    assert.ok(await opensQuickOpen('o', 'KeyO', 79, 1 | 2, { presses: 30, seconds: 2 }), `⌥⌘O after ${breakage}`);

    // A switch ticked now is stored with every setting in effect, and a broken file is kept beside it.
    await openSettings();
    const fullWidth = await isOn('全角别名');
    await browser.click(await eventually('the full-width switch', () => browser.uncovered(toggle('全角别名'))));
    await eventually(`the switch stored after ${breakage}`, () => storedNow()['editor.fullWidth'] === !fullWidth);
    const stored = storedDefaults();
    for (const [key, value] of Object.entries(inEffect))
      if (key !== 'editor.fullWidth') assert.deepEqual(stored[key], value, `${key} after ${breakage}`);
    // The page draws the window as quorvel sends it, which on a busy machine comes after the file.
    await eventually(`the switch drawn as stored after ${breakage}`, async () => (await isOn('全角别名')) === !fullWidth);
    const setAside = fs.readdirSync(support).filter((name) => name.startsWith('defaults.json.unreadable'));
    assert.equal(setAside.length, aside, setAside.join(', '));
    await eventually('the window no longer telling', async () => !(await shownText()).includes(told.split('。')[0]));
    // The shortcut the file and the field say opens quick open in the note at the first press.
    assert.equal(await browser.evaluate(`${field('备忘录内快速打开')}?.textContent`), '⌘J');
    assert.ok(await commandJ(), `⌘J at the first press after the save that followed ${breakage}`);
  }
  assert.equal(fs.readFileSync(path.join(support, 'defaults.json.unreadable'), 'utf8'), '{"editor.enabled": true, ');

  // The shortcut changed by hand in the file: once the window shows it, the note answers to it and no
  // longer to the one before.
  await openSettings();
  fs.writeFileSync(file, JSON.stringify({ ...storedDefaults(), 'editor.quickOpen': '⌘K' }));
  await eventually('the field showing the edit', async () =>
    (await browser.evaluate(`${field('备忘录内快速打开')}?.textContent`)) === '⌘K', 30);
  assert.ok(await opensQuickOpen('k', 'KeyK', 75, 2), '⌘K at the first press after the hand edit');
  assert.equal(await commandJ({ seconds: 2 }), false, '⌘J after it was edited away');
  console.log('a broken or removed settings file leaves the settings in effect and says why');
});
