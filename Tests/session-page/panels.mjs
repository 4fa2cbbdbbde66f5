// quorvel's panels at the note on the desktop session's page, as a user meets them: each stands inside the
// note's text area and off its title (the toolbar and a skill's progress at the first line under the
// title, the slash menu at the note's end, the messages of a template's write while the user types on,
// the outline beside the open assistant), and the toolbar goes as soon as a write takes its selection.
// The model is a local stand-in that answers when the test lets it.
// Usage: node panels.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { eventually, glyphOf, inWindow, menuRow, panelWith, statusItem, windowNamed, withSession } from './page.mjs';

const programs = process.argv.slice(2);

// An OpenAI-style model on 127.0.0.1 whose every answer waits until release() lets it go.
function standInModel(answer) {
  let waiting = [];
  let asked = 0;
  const server = http.createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      ++asked;
      waiting.push(() => {
        response.setHeader('content-type', 'application/json');
        response.end(JSON.stringify({ model: 'fake-model', choices: [{ message: { role: 'assistant', content: answer } }],
          usage: { prompt_tokens: 1, completion_tokens: 1 } }));
      });
    });
  });
  return {
    listen: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port))),
    asked: () => asked,
    release() {
      for (const answerNow of waiting) answerNow();
      waiting = [];
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const model = standInModel('第一行，改好了');
const port = await model.listen();
const lines = [];
for (let section = 1; section <= 4; ++section) for (let line = 1; line <= 5; ++line) lines.push(`第${section}节第${line}行`);

try {
  await withSession(programs, {}, async (session) => {
    const { browser } = session;
    const openRow = async (row) => {
      await browser.click(await eventually('the status item', () => browser.uncovered(statusItem)));
      await browser.click(await eventually(`the row ${row}`, () => browser.uncovered(menuRow(row))));
    };
    const shot = (name) => browser.screenshot(path.join(process.cwd(), `page-panels-${name}.png`));

    // The stand-in model as a user adds it: 设置… → 模型 → 新建 OpenAI 兼容, its fields typed, 只保存.
    await eventually('a note in Notes', () => browser.evaluate('scene.note !== null'));
    await openRow('设置…');
    await browser.click(await eventually('the model tab', () => browser.uncovered(inWindow('Quorvel 设置', '.qchoice', '模型'))));
    await browser.click(await eventually('a new provider', () => browser.uncovered(inWindow('Quorvel 设置', 'button', '新建 OpenAI 兼容'))));
    const field = (label) => `[...${windowNamed('Quorvel 设置')}.querySelectorAll('.qfield')]
      .find((each) => each.querySelector('.qlabel')?.textContent === ${JSON.stringify(label)})?.querySelector('.qbox')`;
    for (const [label, text] of [['名称', '本机模型'], ['地址', `http://127.0.0.1:${port}/v1`], ['模型名', 'fake-model'], ['API Key', 'key']]) {
      await browser.click(await eventually(label, () => browser.uncovered(field(label))));
      await eventually(`${label} focused`, () => browser.evaluate(`${field(label)}?.classList.contains('focused')`));
      await browser.key('a', 'KeyA', 65, 2);
      await browser.send('Input.insertText', { text });
      await eventually(`${label} typed`, () => browser.evaluate(
        `${field(label)}?.textContent === ${JSON.stringify(label === 'API Key' ? '•'.repeat(text.length) : text)}`));
    }
    await browser.click(await browser.uncovered(inWindow('Quorvel 设置', 'button', '只保存')));
    await eventually('the provider saved', () => browser.centre(inWindow('Quorvel 设置', '.qnode', '已保存。')));
    await browser.click(await browser.uncovered(`${windowNamed('Quorvel 设置')}?.querySelector('.qclose')`));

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
    console.log('the panels keep to the note on the session page');
  });
} finally {
  await model.close();
}
