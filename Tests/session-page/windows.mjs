// quorvel's windows on the desktop session's page, driven as a user drives them: headless Chromium
// clicks and types on the page, and the test checks what reached the user defaults and the disk.
// Usage: node windows.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { environmentFor, eventually, glyphOf, inWindow, menuRow, panelWith, pause, run, statusItem, windowNamed, withSession } from './page.mjs';

const programs = process.argv.slice(2);
const [quorvel, notesSim] = programs;

// Without a session, a file where the state folder goes leaves the notes served: quorvel runs on, and tells
// whoever started it on the standard error which file is in the way.
const alone = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-state-'));
try {
  const notAFolder = path.join(alone, 'not-a-folder');
  fs.writeFileSync(notAFolder, 'a file where the state folder goes');
  const state = path.join(notAFolder, 'state.sqlite');
  const running = spawn(quorvel, [], { env: { ...environmentFor(alone, notesSim), VELLORAN_STATE: state },
                                       stdio: ['ignore', 'ignore', 'pipe'] });
  const ended = new Promise((resolve) => running.on('exit', (code, signal) => resolve({ code, signal })));
  let told = '';
  running.stderr.on('data', (data) => { told += data; });
  try {
    await eventually('quorvel started', () => told.split('\n').length > 2);
    const [problem, started] = told.split('\n');
    assert.equal(problem, `Quorvel 的状态库没有打开：“${notAFolder}”是一个文件，不是文件夹。` +
                          '笔记照常读写，搜索和 Skill 要等解决后重启 Quorvel 才能用。');
    assert.match(started, /^quorvel 已启动（进程 \d+），在 .* 上应答/);
    assert.equal(running.exitCode, null, 'quorvel ended with its state folder in the way');
  } finally {
    running.kill('SIGTERM');
  }
  assert.deepEqual(await ended, { code: 0, signal: null });
} finally {
  fs.rmSync(alone, { recursive: true, force: true });
}

await withSession(programs, {}, async (session) => {
  const { browser, home, env, storedDefaults } = session;
  const velloran = programs[3];

  const toggleIn = (title, label) => `[...document.querySelectorAll('.qwindow')]
    .filter((window) => window.querySelector('.qtitle')?.textContent === ${JSON.stringify(title)})
    .flatMap((window) => [...window.querySelectorAll('label.qnode')])
    .find((toggle) => toggle.textContent.trim() === ${JSON.stringify(label)})`;

  // The page's panels: quick open over the notes the user types for, then the assistant beside Notes.
  await eventually('a note in Notes', () => browser.evaluate('scene.note !== null'));
  await browser.click(await eventually('the body', () => browser.centre(`document.querySelector('#body span.g')`)));
  // Pressed again until the application, which has just started, has its shortcuts.
  const opened = async (what, press) => {
    for (let tries = 0; tries < 30; ++tries) {
      await press();
      for (let wait = 0; wait < 20; ++wait) {
        if (await browser.centre(what)) return;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
    throw new Error(`gave up waiting for ${what}`);
  };
  // Nine recent rows tell that the index the search reads is there.
  await opened(panelWith('⌘9'), async () => {
    await browser.key('Escape', 'Escape', 27);
    await browser.key('o', 'KeyO', 79, 1 | 2);
  });
  await browser.send('Input.insertText', { text: '日记' });
  // The rows the search for the whole text found: the notes' header that a typed query gives, over
  // nine rows that hold it.
  await eventually('nine rows for the query', () => browser.evaluate(`(() => {
    const panel = ${panelWith('⌘9')};
    if (panel?.querySelector('.qbox')?.textContent !== '日记') return false;
    const header = panel.querySelector('.clips .qtext')?.textContent;
    const rows = [...panel.querySelectorAll('.clips button')];
    return header === '笔记' && rows.length === 9 && rows.every((row) => row.textContent.includes('日记'));
  })()`));
  // Each row's ⌘ digit stands inside its row, and every row whole inside the list, also after ↑
  // wraps the highlight round to the ninth row.
  const rowsSeen = () => browser.evaluate(`(() => {
    const list = ${panelWith('⌘9')}.querySelector('.clips').getBoundingClientRect();
    return [...${panelWith('⌘9')}.querySelectorAll('button')].map((row) => {
      const box = row.getBoundingClientRect();
      const digit = [...row.querySelectorAll('span')].pop().getBoundingClientRect();
      return { digit: digit.right <= box.right + 0.5 && digit.bottom <= box.bottom + 0.5,
               highlighted: row.style.background !== '', inList: box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5 };
    });
  })()`);
  for (const press of [null, ['ArrowUp', 'ArrowUp', 38]]) {
    if (press) {
      await browser.key(...press);
      await eventually('the ninth row highlighted', async () => (await rowsSeen())[8]?.highlighted);
    }
    const rows = await rowsSeen();
    assert.equal(rows.length, 9);
    assert.ok(rows.every((row) => row.digit), JSON.stringify(rows));
    assert.ok(rows.every((row) => row.inList), JSON.stringify(rows));
  }
  await browser.screenshot(path.join(process.cwd(), 'page-quick-open.png'));
  await browser.key('Escape', 'Escape', 27);
  await eventually('quick open closed', async () => !(await browser.centre(panelWith('⌘1'))));

  // A few words of the line under the title, selected with the mouse: the selection toolbar leaves the
  // title readable.
  const glyphOf = (unit) => `document.querySelector('#body span.g[data-unit="${unit}"]')`;
  const secondLine = await browser.evaluate('scene.note.text.indexOf("\\n") + 1');
  const from = await eventually('the second line', () => browser.centre(glyphOf(secondLine)));
  const to = await browser.centre(glyphOf(secondLine + 3));
  await browser.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: from[0] - 3, y: from[1], button: 'left', buttons: 1, clickCount: 1 });
  await browser.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: to[0] + 3, y: to[1], button: 'left', buttons: 1 });
  await browser.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: to[0] + 3, y: to[1], button: 'left', buttons: 0, clickCount: 1 });
  const toolbarOverTitle = await eventually('the selection toolbar', () => browser.evaluate(`(() => {
    const toolbar = ${panelWith('链接')};
    if (!toolbar) return undefined;
    const at = toolbar.getBoundingClientRect();
    const title = [...document.querySelectorAll('#body span.g')].filter((glyph) => Number(glyph.dataset.unit) < ${secondLine});
    return title.some((glyph) => { const box = glyph.getBoundingClientRect();
      return box.left < at.right && box.right > at.left && box.top < at.bottom && box.bottom > at.top; }) ? 'covered' : 'readable';
  })()`));
  await browser.screenshot(path.join(process.cwd(), 'page-toolbar.png'));
  assert.equal(toolbarOverTitle, 'readable');
  await browser.key('Escape', 'Escape', 27);
  await eventually('the toolbar gone', async () => !(await browser.centre(panelWith('链接'))));
  // The selection still stands, and the toolbar stays away from it.
  await pause(1000);
  assert.ok(!(await browser.centre(panelWith('链接'))), 'the toolbar came back after Escape');

  // The assistant's input: the panel's width less the send button, at least 44 high, its placeholder
  // inside it, and a long question wrapping onto further lines.
  await browser.click(await eventually('the body', () => browser.centre(`document.querySelector('#body span.g')`)));
  const assistantInput = `${panelWith('AI 助手')}?.querySelector('.qfield')`;
  // Pressed once: the shortcut has long been there, and a second press, made while a loaded machine had
  // not yet drawn the first, would close the assistant again.
  await browser.key('a', 'KeyA', 65, 1 | 2);
  await eventually('the assistant', () => browser.centre(assistantInput));
  const inputLook = await browser.evaluate(`(() => {
    const field = ${assistantInput};
    const box = field.querySelector('.qbox').getBoundingClientRect();
    return { width: box.width, height: box.height, label: field.querySelector('.qlabel') !== null,
             placeholder: field.querySelector('.qbox .qplaceholder')?.textContent,
             wraps: getComputedStyle(field.querySelector('.qbox')).whiteSpace };
  })()`);
  assert.ok(inputLook.width >= 400 - 24 - 56 - 6 - 1, JSON.stringify(inputLook));
  assert.ok(inputLook.height >= 44, JSON.stringify(inputLook));
  assert.deepEqual([inputLook.label, inputLook.placeholder, inputLook.wraps], [false, '提问。@ 引用笔记，# 选择 Skill', 'pre-wrap']);
  await browser.screenshot(path.join(process.cwd(), 'page-assistant.png'));

  // ↑ in a question of two lines goes up a line: what is typed next lands at the end of the first.
  const inputText = () => browser.evaluate(`${assistantInput}?.querySelector('.qbox')?.textContent`);
  await browser.click(await browser.centre(`${assistantInput}?.querySelector('.qbox')`));
  await browser.send('Input.insertText', { text: '第一行' });
  await browser.key('Enter', 'Enter', 13, 1);
  await browser.send('Input.insertText', { text: '第二行' });
  await eventually('two lines typed', async () => (await inputText()) === '第一行\n第二行');
  await browser.key('ArrowUp', 'ArrowUp', 38);
  await browser.send('Input.insertText', { text: 'X' });
  await eventually('the caret a line up', async () => (await inputText()) === '第一行X\n第二行');
  // A question of 1500 characters: the input grows to its limit and scrolls inside, and the transcript
  // keeps its room.
  // Typed a hundred characters at a time, as a user's paste-free typing would come.
  for (let typed = 100; typed <= 1500; typed += 100) {
    await browser.send('Input.insertText', { text: '长'.repeat(100) });
    await eventually('typed characters', async () => (await inputText()).length >= typed + 8);
  }
  const squeezed = await eventually('the long question', () => browser.evaluate(`(() => {
    const box = ${assistantInput}?.querySelector('.qbox');
    if (!box) return undefined;
    const transcript = ${panelWith('AI 助手')}.querySelector('.followsEnd').getBoundingClientRect();
    return { input: box.getBoundingClientRect().height, scrolls: box.scrollHeight > box.clientHeight, transcript: transcript.height };
  })()`));
  assert.ok(squeezed.input <= 8 * 18 + 8 + 0.5 && squeezed.scrolls && squeezed.transcript >= 120, JSON.stringify(squeezed));
  await browser.screenshot(path.join(process.cwd(), 'page-assistant-long-question.png'));
  await browser.key('a', 'KeyA', 65, 2);
  await browser.key('Backspace', 'Backspace', 8);
  await eventually('the input emptied', async () => (await inputText()) === '提问。@ 引用笔记，# 选择 Skill');

  // The transcript follows its end as an answer grows past the panel, piece by piece, unless the user
  // scrolled up. The pieces are drawn as the application's scene would bring them.
  const grow = (count) => browser.evaluate(`(() => {
    const find = (node) => node.identifier === 'transcript' ? node : (node.children || []).map(find).find(Boolean);
    for (const { scene: presented } of scene.quorvel.clients)
      for (const window of presented.windows) {
        const transcript = find(window.content);
        if (!transcript) continue;
        const text = transcript.children[0];
        for (let piece = 0; piece < ${count}; ++piece) text.title = (text.title || '') + '回答的一段，足够长，占满一行。\\n\\n';
      }
    drawQuorvel();
    const shown = document.querySelector('.qpanel .followsEnd');
    return { top: shown.scrollTop, end: shown.scrollHeight - shown.clientHeight };
  })()`);
  let transcript = await grow(40);
  assert.ok(transcript.end > 0 && Math.abs(transcript.top - transcript.end) <= 1, JSON.stringify(transcript));
  transcript = await grow(1);
  assert.ok(Math.abs(transcript.top - transcript.end) <= 1, JSON.stringify(transcript));
  await browser.evaluate(`document.querySelector('.qpanel .followsEnd').scrollTop = 100`);
  transcript = await grow(1);
  assert.equal(transcript.top, 100);

  // A long result in a panel's scroll view, as a skill's is drawn: its lines break at the view's visible
  // width, beside the scroll bar, with nothing to scroll sideways.
  const wrapped = await browser.evaluate(`(() => {
    const presented = scene.quorvel.clients[0].scene;
    const line = '修改后的一行文字，足够长，'.repeat(10);
    presented.windows.push({ id: 99999, kind: 'panel', frame: [200, 200, 440, 260], level: 3, content: { kind: 'view',
      frame: [0, 0, 440, 260], children: [{ kind: 'scroll', frame: [14, 38, 412, 176], children: [
        { kind: 'text', title: (line + '\\n').repeat(40), styles: ['wrapping'], frame: [0, 0, 412, 176] }] }] } });
    drawQuorvel();
    const scroll = document.querySelector('[data-window="99999"] .scroll');
    const text = scroll.firstElementChild.getBoundingClientRect();
    const seen = { sideways: scroll.scrollWidth - scroll.clientWidth, down: scroll.scrollHeight - scroll.clientHeight,
      past: text.right - (scroll.getBoundingClientRect().left + scroll.clientLeft + scroll.clientWidth) };
    presented.windows.pop();
    drawQuorvel();
    return seen;
  })()`);
  assert.ok(wrapped.sideways <= 0 && wrapped.past <= 0.5 && wrapped.down > 0, JSON.stringify(wrapped));

  // 设置… from the status item's menu opens the settings window and brings quorvel forward; on its
  // editor tab the user switches the slash commands off and types a date format for templates.
  await browser.click(await eventually('the status item', () => browser.centre(statusItem)));
  await browser.click(await eventually('the settings row', () => browser.centre(menuRow('设置…'))));
  await eventually('quorvel in front', () => browser.evaluate(`scene.frontmost === 'com.velloran.Velloran'`));
  // The settings window opens beside the assistant, which floats above every window: the whole window,
  // its messages among it, stays in sight.
  const above = await eventually('the settings window', () => browser.evaluate(`(() => {
    const settings = [...document.querySelectorAll('.qwindow')].find((window) => window.querySelector('.qtitle')?.textContent === 'Quorvel 设置');
    const panel = ${panelWith('AI 助手')};
    if (!settings || !panel) return undefined;
    const a = settings.getBoundingClientRect();
    const b = panel.getBoundingClientRect();
    const left = Math.max(a.left, b.left);
    const right = Math.min(a.right, b.right);
    const top = Math.max(a.top, b.top);
    const bottom = Math.min(a.bottom, b.bottom);
    if (left >= right || top >= bottom) return 'apart';
    return panel.contains(document.elementFromPoint((left + right) / 2, (top + bottom) / 2)) ? 'panel' : 'window';
  })()`));
  assert.equal(above, 'apart');
  await browser.screenshot(path.join(process.cwd(), 'page-settings-and-assistant.png'));
  await browser.click(await browser.centre(`[...${panelWith('AI 助手')}.querySelectorAll('button')].find((button) => button.textContent === '关闭')`));
  await eventually('the assistant closed', async () => !(await browser.centre(panelWith('AI 助手'))));
  // Closing it hands the keys back to Notes, whose window then stands in front of the settings
  // window; 设置… brings that forward again.
  await eventually('Notes in front', () => browser.evaluate(`scene.frontmost === 'com.apple.Notes'`));
  await browser.click(await eventually('the status item', () => browser.centre(statusItem)));
  await browser.click(await eventually('the settings row', () => browser.centre(menuRow('设置…'))));
  await eventually('quorvel in front', () => browser.evaluate(`scene.frontmost === 'com.velloran.Velloran'`));
  await browser.click(await eventually('the editor tab', () => browser.centre(inWindow('Quorvel 设置', '.qchoice', '编辑增强'))));
  await browser.click(await eventually('the slash switch', () => browser.centre(toggleIn('Quorvel 设置', '斜杠命令'))));
  await eventually('the slash switch off', () => browser.evaluate(`${toggleIn('Quorvel 设置', '斜杠命令')}?.querySelector('input').checked === false`));
  const field = `[...document.querySelectorAll('.qwindow .qfield')].find((each) => each.querySelector('.qlabel')?.textContent === '模板日期格式')`;
  await browser.click(await eventually('the date format field', () => browser.centre(`${field}?.querySelector('.qbox')`)));
  await eventually('the focused field', () => browser.evaluate(`${field}?.querySelector('.qbox.focused') !== null`));
  for (const type of ['keyDown', 'keyUp'])
    await browser.send('Input.dispatchKeyEvent', { type, key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, modifiers: 2 });
  await browser.send('Input.insertText', { text: 'yyyy/MM/dd' });
  await eventually('the stored date format', () => storedDefaults()['editor.templateDateFormat'] === 'yyyy/MM/dd');
  assert.equal(storedDefaults()['editor.features'].slash, false);

  // 发布当前笔记 from the status item's menu opens the publish window with the library's notes.
  await browser.click(await eventually('the status item', () => browser.centre(statusItem)));
  await browser.click(await eventually('the publish row', () => browser.centre(menuRow('发布当前笔记'))));
  // The note picker shows the chosen note: the library's notes are listed and one is chosen.
  await eventually('a chosen note', () => browser.evaluate(`(() => {
    const picker = [...document.querySelectorAll('.qwindow .qpicker')]
      .find((each) => each.querySelector('.qlabel')?.textContent === '笔记');
    const chosen = picker?.querySelector('.qchosen')?.textContent.replace('▾', '').trim();
    return chosen && chosen !== '选择一条笔记' ? chosen : undefined;
  })()`));

  // Markdown, then 生成: the bundle is written and 在访达中显示 lists its files on the page.
  await browser.click(await eventually('the Markdown segment', () => browser.centre(inWindow('发布', '.qchoice', 'Markdown'))));
  // 公众号 has 在访达中显示 too: its own 复制到公众号 gone tells that the Markdown choices are laid out.
  await eventually('the Markdown actions', async () => !(await browser.centre(inWindow('发布', 'button', '复制到公众号'))) &&
    browser.centre(inWindow('发布', 'button', '在访达中显示')));
  await browser.click(await browser.centre(inWindow('发布', 'button', '生成')));
  await eventually('the generation', () => browser.centre(inWindow('发布', '.qnode', '已生成。')));
  // The preview shows the Markdown's lines as its text breaks them.
  const preview = await browser.evaluate(`(() => {
    const text = [...document.querySelectorAll('.qwindow')]
      .find((window) => window.querySelector('.qtitle')?.textContent === '发布').querySelector('.scroll > .qnode');
    return { text: text.textContent, shown: text.innerText };
  })()`);
  assert.ok(preview.text.trim().split('\n').length > 2, preview.text);
  assert.equal(preview.shown.trim(), preview.text.trim());
  await browser.screenshot(path.join(process.cwd(), 'page-publish-markdown.png'));
  await browser.click(await browser.centre(inWindow('发布', 'button', '在访达中显示')));
  const listed = await eventually('the revealed files', () => browser.evaluate(
    `(() => { const rows = [...document.querySelectorAll('#revealed li')].map((row) => row.textContent);
      return rows.length ? rows : undefined; })()`));
  for (const file of listed) {
    assert.ok(file.startsWith(path.join(home, 'Pictures', 'Quorvel')), file);
    assert.ok(fs.existsSync(file), file);
  }
  assert.ok(listed.some((file) => file.endsWith('.md')), listed.join('\n'));
  assert.equal(storedDefaults().publishPlatform, 'md');
  // 小红书 after the Markdown run shows no result of its own, not the Markdown's body.
  await browser.click(await browser.centre(inWindow('发布', '.qchoice', '小红书')));
  await eventually('the card actions', () => browser.centre(inWindow('发布', 'button', '复制标题')));
  await eventually('no cards yet', () => browser.centre(inWindow('发布', '.qnode', '还没有生成。')));
  await browser.screenshot(path.join(process.cwd(), 'page-publish-cards-none.png'));

  // 公众号: the article shows in a sandboxed frame at a phone's width, without scripts or network.
  await browser.click(await browser.centre(inWindow('发布', '.qchoice', '公众号')));
  await eventually('the WeChat actions', () => browser.centre(inWindow('发布', 'button', '复制到公众号')));
  await browser.click(await browser.centre(inWindow('发布', 'button', '生成')));
  const frame = await eventually('the article preview', () => browser.evaluate(`(() => {
    const frame = document.querySelector('.qwindow iframe.qweb');
    if (!frame || !frame.srcdoc.includes('<p')) return undefined;
    return { sandbox: frame.getAttribute('sandbox'), width: frame.getBoundingClientRect().width, page: frame.srcdoc };
  })()`));
  assert.equal(frame.sandbox, '');
  assert.ok(Math.abs(frame.width - 375) <= 2, String(frame.width));
  assert.match(frame.page, /Content-Security-Policy/);
  assert.match(frame.page, /body\{width:375px;margin:0;padding:12px;\}/);

  // 使用引导… opens the welcome window: a finished step shows its check mark in the badge, and each
  // permission its symbol, where a missing symbol would leave an empty badge.
  await browser.click(await eventually('the status item', () => browser.centre(statusItem)));
  await browser.click(await eventually('the guide row', () => browser.centre(menuRow('使用引导…'))));
  const guide = await eventually('the welcome window', () => browser.evaluate(`(() => {
    const window = [...document.querySelectorAll('.qwindow')].find((each) => each.querySelector('.qtitle')?.textContent === '欢迎使用 Quorvel');
    if (!window) return undefined;
    return { badges: [...window.querySelectorAll('.badge')].map((badge) => badge.textContent),
      permissions: [...window.querySelectorAll('.qtext')].map((text) => text.textContent).filter((text) => text.includes('已授权')) };
  })()`));
  assert.deepEqual(guide.badges.slice(0, 3), ['✓', '✓', '✓'], JSON.stringify(guide));
  assert.ok(guide.permissions.length >= 2 && guide.permissions.every((text) => text.startsWith('✔')), JSON.stringify(guide));
  await browser.screenshot(path.join(process.cwd(), 'page-welcome.png'));

  // 复制 MCP 配置命令 tells what it copied in a sheet on the welcome window, which 好 dismisses; the
  // window under it waits for the answer.
  await browser.click(await eventually('the status item', () => browser.centre(statusItem)));
  await browser.click(await eventually('the copy row', () => browser.centre(menuRow('复制 MCP 配置命令'))));
  const sheet = await eventually('the alert', () => browser.evaluate(`(() => {
    const sheet = document.querySelector('#quorvel .qalert');
    if (!sheet) return undefined;
    const window = [...document.querySelectorAll('.qwindow')].find((each) => each.querySelector('.qtitle')?.textContent === '欢迎使用 Quorvel');
    const on = window.getBoundingClientRect();
    const at = sheet.getBoundingClientRect();
    return { message: sheet.querySelector('.qalertmessage').textContent, text: sheet.querySelector('.qalertinformative').textContent,
      buttons: [...sheet.querySelectorAll('button')].map((button) => button.textContent),
      onWindow: at.left >= on.left && at.right <= on.right && Math.abs(at.top - (on.top + 28)) < 1,
      inFront: document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2)?.closest('.qalert') === sheet };
  })()`));
  assert.equal(sheet.message, 'Quorvel');
  assert.match(sheet.text, /^已复制：claude mcp add velloran -- \/.*\/velloran mcp$/);
  assert.deepEqual([sheet.buttons, sheet.onWindow, sheet.inFront], [['好'], true, true], JSON.stringify(sheet));
  await browser.screenshot(path.join(process.cwd(), 'page-alert.png'));
  await browser.click(await browser.centre(`[...document.querySelectorAll('#quorvel .qalert button')].find((button) => button.textContent === '好')`));
  await eventually('the alert dismissed', async () => !(await browser.centre(`document.querySelector('#quorvel .qalert')`)));

  // 发布当前笔记 shows the note in front at every opening, after a click in Notes' list or `velloran
  // open`, with the window kept open or closed in between, and 生成 makes that note.
  const openRow = async (row) => {
    await browser.click(await eventually('the status item', () => browser.uncovered(statusItem)));
    await browser.click(await eventually(`the row ${row}`, () => browser.uncovered(menuRow(row))));
  };
  const closeWindow = async (title) => {
    await browser.click(await eventually(`the close button of ${title}`, () => browser.uncovered(`${windowNamed(title)}?.querySelector('.qclose')`)));
    await eventually(`${title} closed`, async () => !(await browser.centre(windowNamed(title))));
  };
  const chosenNote = `[...document.querySelectorAll('.qwindow .qpicker')]
    .find((each) => each.querySelector('.qlabel')?.textContent === '笔记')?.querySelector('.qchosen')?.textContent.replace('▾', '').trim()`;
  const inFront = `scene.notes.find((note) => note.uuid === scene.note?.uuid)?.title`;
  const titles = await browser.evaluate(`[...document.querySelectorAll('#notelist .entry')].map((entry) => entry.firstElementChild.textContent)`);
  const openings = [['list', titles[3], 'open'], ['velloran', titles[5], 'open'], ['list', titles[6], 'closed'],
    ['velloran', titles[2], 'closed'], ['list', titles[4], 'open']];
  for (const [how, title, window] of openings) {
    if (window === 'closed' && (await browser.centre(windowNamed('发布')))) await closeWindow('发布');
    if (how === 'list') {
      // Near its left end: the publish window may cover the rest of the list.
      const [x, y] = await browser.evaluate(`(() => { const box = [...document.querySelectorAll('#notelist .entry')]
        .find((entry) => entry.firstElementChild.textContent === ${JSON.stringify(title)}).getBoundingClientRect();
        return [box.left + 20, box.top + box.height / 2]; })()`);
      await browser.click([x, y]);
    } else {
      await run(velloran, ['open', title], { env });
    }
    await eventually(`${title} in front`, async () => (await browser.evaluate(inFront)) === title);
    await openRow('发布当前笔记');
    await eventually(`${title} chosen after ${how}`, async () => {
      const chosen = await browser.evaluate(chosenNote);
      if (!chosen?.startsWith(title + ' — ')) throw new Error(`the window shows ${chosen}`);
      return true;
    });
  }
  await browser.screenshot(path.join(process.cwd(), 'page-publish-follows.png'));
  await browser.click(await eventually('the Markdown segment', () => browser.uncovered(inWindow('发布', '.qchoice', 'Markdown'))));
  // 生成 moves up once the Markdown choices are laid out.
  await eventually('the Markdown actions', async () => !(await browser.centre(inWindow('发布', 'button', '复制到公众号'))));
  await browser.click(await browser.uncovered(inWindow('发布', 'button', '生成')));
  // The window says 已生成。 of the run before as well: the preview holding the note tells this run's end.
  await eventually(`${titles[4]} published`, async () => {
    const published = await browser.evaluate(`${windowNamed('发布')}.querySelector('.scroll > .qnode')?.textContent`);
    if (!published?.includes(titles[4])) throw new Error(`the preview reads ${published?.slice(0, 80)}`);
    return true;
  });

  // One click after closing a window acts in the window behind it: 设置 over 发布, 反馈问题 over 设置, and
  // the settings opened from the guide's 配置模型 over the guide.
  await openRow('设置…');
  await closeWindow('Quorvel 设置');
  await browser.click(await browser.uncovered(inWindow('发布', '.qchoice', 'X')));
  await eventually('X chosen with one click', () => browser.uncovered(toggleIn('发布', '加上 1/n 编号')));
  await openRow('设置…');
  await openRow('反馈问题…');
  await closeWindow('反馈问题');
  await browser.click(await browser.uncovered(inWindow('Quorvel 设置', '.qchoice', '编辑增强')));
  await eventually('the editor tab with one click', () => browser.uncovered(toggleIn('Quorvel 设置', '斜杠命令')));
  await openRow('使用引导…');
  await browser.click(await eventually('配置模型', () => browser.uncovered(inWindow('欢迎使用 Quorvel', 'button', '配置模型'))));
  await eventually('the model tab', () => browser.uncovered(inWindow('Quorvel 设置', 'button', '只保存')));
  await closeWindow('Quorvel 设置');
  await browser.click(await browser.uncovered(toggleIn('欢迎使用 Quorvel', '开启编辑增强')));
  await eventually('the editor switched off with one click', () => storedDefaults()['editor.enabled'] === false);
  await browser.screenshot(path.join(process.cwd(), 'page-one-click.png'));
  await browser.click(await browser.uncovered(toggleIn('欢迎使用 Quorvel', '开启编辑增强')));
  await eventually('the editor switched on again', () => storedDefaults()['editor.enabled'] === true);

  // The feedback report names this build, and this computer.
  await openRow('反馈问题…');
  const report = await eventually('the report', () => browser.evaluate(`(() => {
    const text = ${windowNamed('反馈问题')}?.textContent ?? '';
    return text.includes('Quorvel 诊断信息') ? text : undefined;
  })()`));
  assert.ok(report.includes('（build 151）') && report.includes('下面是这台电脑上 Quorvel 的诊断信息'), report.slice(0, 400));
  await closeWindow('反馈问题');

  // 重建索引 says when it is done, with how many notes the index holds.
  await openRow('重建索引');
  const rebuilt = await eventually('the rebuild told', () => browser.evaluate(
    `document.querySelector('#quorvel .qalert .qalertinformative')?.textContent`), 120);
  assert.match(rebuilt, /^索引已重建，共 \d+ 条笔记。$/);
  await browser.click(await browser.centre(`[...document.querySelectorAll('#quorvel .qalert button')].find((button) => button.textContent === '好')`));
  await eventually('the alert dismissed', async () => !(await browser.centre(`document.querySelector('#quorvel .qalert')`)));

  // A narrower page: at 900 points the status item stays at its right edge, its menu there too; at 1400
  // the drawer folds there and opens whole over the screen.
  const viewport = (width) => browser.send('Emulation.setDeviceMetricsOverride', { width, height: 860, deviceScaleFactor: 1, mobile: false });
  await viewport(900);
  await eventually('the status item in sight', () => browser.evaluate(`(() => {
    const box = document.querySelector('#statusitems .sitem')?.getBoundingClientRect();
    return box && box.left >= 0 && box.right <= document.documentElement.clientWidth;
  })()`));
  await openRow('设置…');
  await eventually('quorvel in front', () => browser.evaluate(`scene.frontmost === 'com.velloran.Velloran'`));
  await closeWindow('Quorvel 设置');
  await browser.screenshot(path.join(process.cwd(), 'page-narrow-900.png'));
  await viewport(1400);
  const drawerSeen = () => browser.evaluate(`(() => {
    const width = document.documentElement.clientWidth;
    return [...document.querySelectorAll('#drawer label, #drawer h3')].filter((label) => label.offsetParent)
      .map((label) => ({ text: label.textContent.trim(), inSight: label.getBoundingClientRect().right <= width + 0.5 }));
  })()`);
  await eventually('the drawer folded', async () => (await drawerSeen()).map((seen) => seen.text).join() === '会话控制');
  await browser.click(await browser.uncovered(`document.querySelector('#drawer-title')`));
  const drawerOpen = await eventually('the drawer open', async () => {
    const seen = await drawerSeen();
    return seen.some((each) => each.text === '辅助功能') ? seen : undefined;
  });
  assert.deepEqual(drawerOpen.filter((seen) => !seen.inSight), [], 'labels past the page\'s edge');
  await browser.screenshot(path.join(process.cwd(), 'page-narrow-1400.png'));
  await browser.click(await browser.uncovered(`document.querySelector('#drawer-title')`));
  await browser.send('Emulation.clearDeviceMetricsOverride');

  // Return on an empty checklist item ends the list, and `get` keeps an item left empty.
  await session.velloran(['create', '--folder', '工作', '--title', '买东西', '--stdin'], { input: '' });
  await run(velloran, ['open', '买东西'], { env });
  await eventually('the new note in front', async () => (await browser.evaluate(inFront)) === '买东西');
  const titleEnd = await browser.evaluate(`scene.note.text.indexOf('\\n') < 0 ? scene.note.text.length : scene.note.text.indexOf('\\n')`);
  const [titleX, titleY] = await eventually('the title', () => browser.centre(glyphOf(titleEnd - 1)));
  await browser.click([titleX + 12, titleY]);
  await browser.press('Enter');
  await browser.key('l', 'KeyL', 76, 8 | 2);
  await browser.type('牛奶\n\n');
  await browser.type('就这些');
  const markdown = async () => (await run(velloran, ['get', '买东西', '--format', 'markdown'], { env })).stdout;
  await eventually('the list ended', async () => /- \[ \] 牛奶\n\n就这些/.test(await markdown()));
  const milk = await browser.evaluate(`scene.note.text.indexOf('牛奶') + 2`);
  const [milkX, milkY] = await browser.centre(glyphOf(milk - 1));
  await browser.click([milkX + 8, milkY]);
  await eventually('the caret after 牛奶', () => browser.evaluate(`scene.note.selection[0] === ${milk}`));
  await browser.press('Enter');
  await eventually('the empty item kept', async () => /- \[ \] 牛奶\n- \[ \] *\n\n就这些/.test(await markdown()));
  await browser.screenshot(path.join(process.cwd(), 'page-checklist.png'));
  console.log('the windows on the session page work');
});
