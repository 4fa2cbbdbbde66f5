// The publish window opened right after a click in Notes' list, as a user opens it: from its first frame it
// shows the note in front or says it is reading it, never the note before, and 生成 pressed at once writes
// the note in front, ten times of ten, with the window closed in between or kept open. What it says of a
// run stands under the note and platform it was of only.
// Usage: node publish-window.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually, inWindow, menuRow, openFromList, statusItem, titleInFront, windowNamed, withSession } from './page.mjs';

const programs = process.argv.slice(2);
const reading = '正在读取备忘录里打开的笔记…';

await withSession(programs, { defaults: { publishPlatform: 'md' } }, async (session) => {
  const { browser, home } = session;
  const pictures = path.join(home, 'Pictures', 'Quorvel');
  await eventually('a note in Notes', () => browser.evaluate('scene.note !== null'));

  // The chosen note of the publish window's picker; null while there is no window.
  const chosenNote = `(${windowNamed('发布')} ? [...${windowNamed('发布')}.querySelectorAll('.qpicker')]
    .find((each) => each.querySelector('.qlabel')?.textContent === '笔记')?.querySelector('.qchosen')?.textContent.replace('▾', '').trim() ?? '' : null)`;
  // The note picker at every scene the page draws.
  await browser.evaluate(`(() => {
    window.publishFrames = [];
    const drawScene = window.draw;
    window.draw = () => {
      drawScene();
      const chosen = ${chosenNote};
      const last = publishFrames[publishFrames.length - 1];
      if (!last || last.chosen !== chosen) publishFrames.push({ at: Date.now(), chosen });
    };
    return true;
  })()`);

  // Every Markdown file written so far, with when it was last written. A run writes into a hidden folder
  // of its own and moves the files out when they are whole: those are not written yet.
  const written = () => {
    const files = new Map();
    const walk = (folder) => {
      if (!fs.existsSync(folder)) return;
      for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        const at = path.join(folder, entry.name);
        if (entry.name.startsWith('.')) continue;
        if (entry.isDirectory()) walk(at);
        else if (entry.name.endsWith('.md')) files.set(at, fs.statSync(at).mtimeMs);
      }
    };
    walk(pictures);
    return files;
  };
  const titles = [...new Set(await browser.evaluate(`[...document.querySelectorAll('#notelist .entry')].map((entry) => entry.firstElementChild.textContent)`))]
    .filter((title) => title.trim() !== '');
  assert.ok(titles.length >= 4, JSON.stringify(titles));

  let previous = await browser.evaluate(titleInFront);
  for (let round = 0; round < 10; ++round) {
    const title = titles.filter((each) => each !== previous)[round % (titles.length - 1)];
    const keptOpen = round % 2 === 1;
    if (!keptOpen && (await browser.centre(windowNamed('发布')))) {
      await browser.click(await eventually('the close button', () => browser.uncovered(`${windowNamed('发布')}?.querySelector('.qclose')`)));
      await eventually('the window closed', async () => !(await browser.centre(windowNamed('发布'))));
    }
    await openFromList(browser, title);

    const before = written();
    const from = await browser.evaluate('publishFrames.length');
    await browser.click(await eventually('the status item', () => browser.uncovered(statusItem)));
    await browser.click(await eventually('the publish row', () => browser.uncovered(menuRow('发布当前笔记'))));
    // 生成 at once: as soon as the window stands with it.
    const generate = await eventually('生成', () => browser.uncovered(inWindow('发布', 'button', '生成')), 30);
    if (round === 0) await browser.screenshot(path.join(process.cwd(), 'page-publish-first-frame.png'));
    await browser.click(generate);

    // What the window showed from the moment it took the opening: the note in front or the reading, and a
    // window that was closed shows no other note in its first frame.
    await eventually(`${title} chosen`, async () => (await browser.evaluate(chosenNote))?.startsWith(title + ' — '));
    const frames = (await browser.evaluate(`publishFrames.slice(${from})`)).filter((frame) => frame.chosen !== null);
    const ours = (chosen) => chosen === reading || chosen.startsWith(title + ' — ');
    const taken = keptOpen ? frames.findIndex((frame) => ours(frame.chosen)) : 0;
    assert.ok(taken >= 0, `round ${round}: ${JSON.stringify(frames)}`);
    const shown = frames.slice(taken).map((frame) => frame.chosen);
    assert.ok(shown.every(ours), `round ${round}: ${title} in front, the window showed ${JSON.stringify(shown)}`);

    // The press makes the note in front, and nothing else.
    const changed = await eventually(`${title} written in round ${round}`, () => {
      const after = written();
      const news = [...after].filter(([file, at]) => before.get(file) !== at).map(([file]) => file);
      return news.length > 0 ? news : undefined;
    });
    await eventually('the generation told', () => browser.centre(inWindow('发布', '.qnode', '已生成。')));
    const after = written();
    const all = [...after].filter(([file, at]) => before.get(file) !== at).map(([file]) => file);
    assert.equal(all.length, 1, `round ${round}: ${title}: wrote ${all.join(', ')}`);
    assert.deepEqual(all, changed);
    assert.ok(fs.readFileSync(all[0], 'utf8').includes(title), `round ${round}: ${title} in front, ${all[0]} written`);
    if (round === 0) await browser.screenshot(path.join(process.cwd(), 'page-publish-generated.png'));
    previous = title;
  }

  // The message under 生成 speaks of the note and platform shown: another note chosen in the picker, or
  // another platform for the note just made, shows neither "已生成。" nor anything else said of the run.
  const generated = () => browser.centre(inWindow('发布', '.qnode', '已生成。'));
  const nothingYet = () => browser.centre(inWindow('发布', '.qnode', '还没有生成。'));
  assert.ok(await generated());
  const picker = `[...${windowNamed('发布')}.querySelectorAll('.qpicker')].find((each) => each.querySelector('.qlabel')?.textContent === '笔记')`;
  await browser.click(await eventually('the note picker', () => browser.uncovered(`${picker}?.querySelector('.qchosen')`)));
  // Another note the picker lists.
  const other = await eventually('another note in the picker', () => browser.evaluate(`(() => {
    const choice = [...(${picker}?.querySelectorAll('.qchoice') ?? [])]
      .find((each) => each.dataset.value && !each.textContent.startsWith(${JSON.stringify(previous + ' — ')}));
    return choice?.textContent.split(' — ')[0];
  })()`));
  await browser.click(await eventually(`${other} in the picker`, () => browser.uncovered(
    `[...(${picker}?.querySelectorAll('.qchoice') ?? [])].find((choice) => choice.textContent.startsWith(${JSON.stringify(other + ' — ')}))`)));
  await eventually(`${other} chosen`, async () => (await browser.evaluate(chosenNote))?.startsWith(other + ' — '));
  await eventually('nothing generated for it yet', nothingYet);
  assert.equal(await generated(), undefined, `"已生成。" shown for ${other}`);
  await browser.screenshot(path.join(process.cwd(), 'page-publish-other-note.png'));
  await browser.click(await eventually('the note picker', () => browser.uncovered(`${picker}?.querySelector('.qchosen')`)));
  await browser.click(await eventually(`${previous} in the picker`, () => browser.uncovered(
    `[...(${picker}?.querySelectorAll('.qchoice') ?? [])].find((choice) => choice.textContent.startsWith(${JSON.stringify(previous + ' — ')}))`)));
  await eventually('the run told again for its note', generated);
  await browser.click(await eventually('小红书', () => browser.uncovered(inWindow('发布', '.qchoice', '小红书'))));
  await eventually('nothing generated on 小红书 yet', nothingYet);
  assert.equal(await generated(), undefined, '"已生成。" shown for 小红书');
  console.log('the publish window shows and makes the note in front');
});
