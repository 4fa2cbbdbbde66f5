// quorvel's panels at the note on the desktop session's page, as a user meets them: each stands inside the
// note's text area and off its title (the toolbar and a skill's progress at the first line under the
// title, the slash menu at the note's end, the messages of a template's write while the user types on,
// the outline beside the open assistant, the toolbar at a wrapped row's end and at a long note's last line
// with the assistant open), and the toolbar goes as soon as a write takes its selection.
// The model is a local stand-in that answers when the test lets it.
// Usage: node panels.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import path from 'node:path';
import { addStandInProvider, eventually, glyphOf, panelWith, standInModel, withSession } from './page.mjs';

const programs = process.argv.slice(2);

const model = standInModel('第一行，改好了', { held: true });
const port = await model.listen();
const lines = [];
for (let section = 1; section <= 4; ++section) for (let line = 1; line <= 5; ++line) lines.push(`第${section}节第${line}行`);

try {
  await withSession(programs, {}, async (session) => {
    const { browser } = session;
    const shot = (name) => browser.screenshot(path.join(process.cwd(), `page-panels-${name}.png`));

    // The stand-in model as a user adds it.
    await eventually('a note in Notes', () => browser.evaluate('scene.note !== null'));
    await addStandInProvider(browser, port);

    // A note of a title and twenty short lines, in front.
    await session.velloran(['create', '--folder', '工作', '--title', '分节笔记', '--stdin'], { input: lines.join('\n\n') + '\n' });
    await session.velloran(['open', '分节笔记']);
    await eventually('the note in front', () => browser.evaluate(`scene.note?.text.startsWith('分节笔记\\n第1节第1行')`));
    await browser.click(await eventually('the body', () => browser.centre(glyphOf(0))));
    await eventually('Notes in front', () => browser.evaluate(`scene.frontmost === 'com.apple.Notes'`));

    // Where a panel stands against what the user must still see: the title's glyphs, the note's text area
    // (the scroll area that shows it) and Notes' list.
    const standing = (expression) => browser.evaluate(`(() => {
      const panel = ${expression};
      if (!panel) return undefined;
      const box = (element) => { const at = element.getBoundingClientRect(); return { left: at.left, top: at.top, right: at.right, bottom: at.bottom }; };
      const at = box(panel);
      const meets = (other) => other.left < at.right - 0.5 && other.right > at.left + 0.5 && other.top < at.bottom - 0.5 && other.bottom > at.top + 0.5;
      const titleEnd = scene.note.text.indexOf('\\n');
      const title = [...document.querySelectorAll('#body span.g')].filter((glyph) => Number(glyph.dataset.unit) < titleEnd).map(box);
      const text = [...document.querySelectorAll('#body span.g')].filter((glyph) => Number(glyph.dataset.unit) > titleEnd).map(box);
      const area = box(document.querySelector('#scrollarea'));
      return { at, overTitle: title.some(meets), overText: text.some(meets), overList: meets(box(document.querySelector('#notelist'))),
               inNote: at.left >= area.left - 0.5 && at.right <= area.right + 0.5 && at.top >= area.top - 0.5 && at.bottom <= area.bottom + 0.5 };
    })()`);
    const keepsToTheNote = async (what, expression, { textFree = false } = {}) => {
      const seen = await eventually(what, () => standing(expression));
      assert.deepEqual({ overTitle: seen.overTitle, overList: seen.overList, inNote: seen.inNote },
        { overTitle: false, overList: false, inNote: true }, `${what}: ${JSON.stringify(seen.at)}`);
      if (textFree) assert.equal(seen.overText, false, `${what} covers the note's text: ${JSON.stringify(seen.at)}`);
    };

    // The first line under the title, selected with the mouse: the toolbar, then a skill's progress and
    // the toolbar back beside it.
    const first = lines[0].length;
    const from = await browser.centre(glyphOf(5));
    const to = await browser.centre(glyphOf(5 + first - 1));
    await browser.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: from[0] - 3, y: from[1], button: 'left', buttons: 1, clickCount: 1 });
    await browser.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: to[0] + 3, y: to[1], button: 'left', buttons: 1 });
    await browser.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: to[0] + 3, y: to[1], button: 'left', buttons: 0, clickCount: 1 });
    const toolbar = panelWith('链接');
    // Above stands the title and below the next line: the toolbar stands after the selected line instead.
    await keepsToTheNote('the toolbar', toolbar, { textFree: true });
    await shot('toolbar-first-line');
    await browser.click(await eventually('Skills', () => browser.uncovered(`[...${toolbar}.querySelectorAll('button')].find((button) => button.textContent.startsWith('Skills'))`)));
    await browser.click(await eventually('润色 in the menu', () => browser.uncovered(`[...document.querySelectorAll('#quorvel .popup .row')].find((row) => row.textContent.startsWith('润色'))`)));
    await eventually('the model asked', () => model.asked() === 1);
    await keepsToTheNote('the skill\'s progress', panelWith('正在执行「润色」'));
    await keepsToTheNote('the toolbar back beside the progress', toolbar, { textFree: true });
    await shot('skill-first-line');

    // 替换原文: the result takes the selection's place, and the toolbar goes with the selection at once.
    model.release();
    const replace = `[...(${panelWith('替换原文')})?.querySelectorAll('button') ?? []].find((button) => button.textContent === '替换原文')`;
    await keepsToTheNote('the skill\'s result', panelWith('替换原文'));
    await keepsToTheNote('the toolbar beside the result', toolbar);
    const pressed = Date.now();
    await browser.click(await eventually('替换原文', () => browser.uncovered(replace)));
    await eventually('the result written', () => browser.evaluate(`scene.note.text.startsWith('分节笔记\\n第一行，改好了\\n第1节第2行')`));
    const written = (await session.untilQuiet()).filter((record) => record.at >= pressed);
    const withToolbar = written.filter((record) => record.panels.some((text) => text.includes('链接')));
    assert.deepEqual(withToolbar, [], 'the toolbar stood while the write took its selection');
    assert.equal(await browser.evaluate('scene.note.selection[1]'), 0);

    // The slash menu at the note's end.
    const end = await browser.evaluate('scene.note.text.length');
    const last = await browser.centre(glyphOf(end - 1));
    await browser.click([last[0] + 12, last[1]]);
    await eventually('the caret at the end', () => browser.evaluate(`scene.note.selection[0] === ${end}`));
    await browser.type('\n/rb');
    await keepsToTheNote('the slash menu at the note\'s end', panelWith('回车执行'));
    await shot('slash-menu-end');

    // The template's messages while the user types on under 今日完成: beside the line typed on, over no
    // glyph of the note and off its title.
    await browser.evaluate(`(() => {
      window.messagesOver = [];
      const drawn = draw;
      window.draw = () => {
        drawn();
        for (const panel of document.querySelectorAll('#quorvel .qpanel')) {
          if (!/正在写入|按键已暂存/.test(panel.textContent)) continue;
          const at = panel.getBoundingClientRect();
          const covered = [...document.querySelectorAll('#body span.g')].filter((glyph) => {
            const box = glyph.getBoundingClientRect();
            return box.left < at.right - 0.5 && box.right > at.left + 0.5 && box.top < at.bottom - 0.5 && box.bottom > at.top + 0.5;
          }).map((glyph) => glyph.textContent).join('');
          if (covered) window.messagesOver.push(panel.textContent.trim() + ' over ' + covered);
        }
      };
    })()`);
    await browser.press('Enter');
    await browser.type('abcdefghij');
    await eventually('the letters under 今日完成', () => browser.evaluate(`scene.note.text.includes('今日完成\\nabcdefghij\\n')`));
    const shown = await session.untilQuiet();
    assert.ok(shown.some((record) => record.panels.some((text) => /正在写入|按键已暂存/.test(text))), 'no message of the write showed');
    assert.deepEqual(await browser.evaluate('window.messagesOver'), []);
    await browser.evaluate('window.draw = draw');

    // The outline beside the open assistant: both shortcuts, the second back in the note.
    await browser.key('a', 'KeyA', 65, 1 | 2);
    await eventually('the assistant', () => browser.centre(panelWith('AI 助手')));
    await browser.click(await browser.centre(glyphOf(0)));
    await eventually('Notes in front with the keys', () => browser.evaluate(`scene.frontmost === 'com.apple.Notes' &&
      !scene.quorvel.clients.some(({ scene: presented }) => presented.windows.some((shown) => shown.key))`));
    await browser.key('o', 'KeyO', 79, 8 | 2);
    const outline = panelWith('反链（');
    const seen = await eventually('the outline', () => standing(outline));
    assert.deepEqual({ overTitle: seen.overTitle, overList: seen.overList }, { overTitle: false, overList: false },
      `the outline beside the assistant: ${JSON.stringify(seen.at)}`);
    const assistant = await standing(panelWith('AI 助手'));
    assert.equal(assistant.overTitle, false, `the assistant: ${JSON.stringify(assistant.at)}`);
    await shot('outline-and-assistant');

    // A paragraph that wraps over the whole text area, a word near the right end of one of its middle rows
    // selected with the mouse: the toolbar stands inside the area, with the assistant and the outline open
    // over it and without them.
    await session.velloran(['create', '--folder', '工作', '--title', '长段落', '--stdin'], { input: 'word '.repeat(900).trim() + '\n' });
    await session.velloran(['open', '长段落']);
    await eventually('the paragraph in front', () => browser.evaluate(`scene.note?.text.startsWith('长段落\\nword word')`));
    // Of the words on a row below the area's middle, the one furthest right that a click can reach.
    const wordAtARowsEnd = () => browser.evaluate(`(() => {
      const area = document.querySelector('#scrollarea').getBoundingClientRect();
      const reached = (unit) => {
        const glyph = document.querySelector('#body span.g[data-unit="' + unit + '"]');
        const box = glyph?.getBoundingClientRect();
        return box && glyph.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)) ? box : undefined;
      };
      let best;
      for (const glyph of document.querySelectorAll('#body span.g')) {
        const unit = Number(glyph.dataset.unit);
        if (scene.note.text.slice(unit, unit + 4) !== 'word' || scene.note.text[unit - 1] !== ' ') continue;
        const first = reached(unit);
        const last = reached(unit + 3);
        if (!first || !last || first.top < (area.top + area.bottom) / 2 || last.top !== first.top) continue;
        if (!best || last.right > best.right) best = { unit, right: last.right };
      }
      return best?.unit;
    })()`);
    const selectWithTheMouse = async (first, last) => {
      const from = await eventually('the first character', () => browser.centre(glyphOf(first)));
      const to = await eventually('the last character', () => browser.centre(glyphOf(last)));
      await browser.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: from[0] - 2, y: from[1], button: 'left', buttons: 1, clickCount: 1 });
      await browser.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: to[0] + 2, y: to[1], button: 'left', buttons: 1 });
      await browser.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: to[0] + 2, y: to[1], button: 'left', buttons: 0, clickCount: 1 });
      await eventually('the selection', () => browser.evaluate(`scene.note.selection[0] === ${first} && scene.note.selection[1] === ${last - first + 1}`));
    };
    for (const [what, keys] of [['with the assistant and the outline open', []],
      ['alone', [['a', 'KeyA', 65, 1 | 2], ['o', 'KeyO', 79, 8 | 2]]]]) {
      await browser.click(await browser.centre(glyphOf(0)));
      for (const key of keys) await browser.key(...key);
      if (keys.length) await eventually('the assistant and the outline closed', async () =>
        !(await browser.centre(panelWith('AI 助手'))) && !(await browser.centre(outline)));
      const word = await eventually('a word at a row\'s end', wordAtARowsEnd);
      await selectWithTheMouse(word, word + 3);
      await keepsToTheNote(`the toolbar at a wrapped row's end, ${what}`, toolbar);
      await shot(`toolbar-wrapped-row-${keys.length ? 'alone' : 'assistant'}`);
    }

    // The last line of a long note, selected from the keyboard, with the assistant open over the text
    // area's right part: the toolbar stands above it inside the area, off the list and the window's edge.
    const longNote = Array.from({ length: 60 }, (_, line) => `第${line + 1}行，一行不长的文字`).join('\n\n');
    await session.velloran(['create', '--folder', '工作', '--title', '长笔记', '--stdin'], { input: longNote });
    await session.velloran(['open', '长笔记']);
    await eventually('the long note in front', () => browser.evaluate(`scene.note?.text.startsWith('长笔记\\n第1行')`));
    await browser.click(await browser.centre(glyphOf(0)));
    await browser.key('a', 'KeyA', 65, 1 | 2);
    await eventually('the assistant', () => browser.centre(panelWith('AI 助手')));
    await browser.click(await browser.centre(glyphOf(0)));
    await eventually('Notes with the keys', () => browser.evaluate(`scene.frontmost === 'com.apple.Notes' &&
      !scene.quorvel.clients.some(({ scene: presented }) => presented.windows.some((shown) => shown.key))`));
    await browser.key('ArrowDown', 'ArrowDown', 40, 2);
    await browser.key('ArrowLeft', 'ArrowLeft', 37, 8 | 2);
    await eventually('the last line selected', () => browser.evaluate(`(() => {
      const [start, length] = scene.note.selection;
      return length > 0 && start + length === scene.note.text.length && scene.note.text.slice(start).startsWith('第60行');
    })()`));
    await keepsToTheNote('the toolbar at the last line, the assistant open', toolbar);
    await shot('toolbar-last-line-assistant');
    console.log('the panels keep to the note on the session page');
  });
} finally {
  await model.close();
}
