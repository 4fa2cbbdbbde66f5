// A user typing into Notes on the session page while quorvel edits the note: keys at a user's pace, and
// for each case the stored note, the order of the keys and every message the page showed until it was quiet.
// Usage: node typing.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN CASE [busy]
// With busy, quorvel runs on a core kept busy, as on a loaded machine (page.mjs, busyCore).
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { answerAlert, drawnAfter, eventually, glyphOf, median, menuRow, noteEntry, openFromList, panelWith, pause, processesOf, statusItem,
  withSession } from './page.mjs';

const programs = process.argv.slice(2, 6);
const [chosen, mode] = process.argv.slice(6);
assert.ok(mode === undefined || mode === 'busy', `no mode named ${mode}: busy or none`);

const notesBundle = 'com.apple.Notes';
const otherBundle = 'org.notes-sim.other';
const uncheckedSuffix = '未能确认已自动撤销，请检查当前笔记，必要时按 ⌘Z 撤销；修改前的原文已备份。';

// The messages of a failed insertion: never shown while the note is right.
const failureWords = ['校验失败', '未能确认', '已自动撤销', '本次插入已撤销', '迟迟没有完成', '写入被中断'];
const failuresIn = (seen) => seen.flatMap((record) => record.panels.concat(record.status))
  .filter((text) => failureWords.some((word) => text.includes(word)));
const panelsOf = (seen) => JSON.stringify(seen.map((record) => record.panels));

// The page quiet, with no message saying that a write still goes on (a template takes seconds on a loaded
// machine): every record of what it showed.
const writing = ['正在写入', '写入完成后依次输入'];
async function afterTheWrite(session) {
  for (;;) {
    const seen = await session.untilQuiet(3000);
    const last = seen[seen.length - 1];
    if (!last.panels.some((text) => writing.some((words) => text.includes(words)))) return seen;
  }
}

// A note of its own for the case, made through velloran, shown in Notes with the caret at the end of its text.
async function noteInFront(session, title, body) {
  await makeNote(session, title, body);
  await openFromList(session.browser, title);
  await caretAt(session, (await noteText(session)).replace(/\n+$/, '').length);
}

async function makeNote(session, title, body) {
  await session.velloran(['create', '--folder', '工作', '--title', title, '--stdin'], { input: body });
  await eventually(`${title} in the notes list`, () => session.browser.centre(noteEntry(title)));
}


// A click right after the words in the note in front, which puts the caret there.
async function caretAfter(session, words) {
  const text = await noteText(session);
  assert.ok(text.includes(words), `${words} in ${text}`);
  await caretAt(session, text.indexOf(words) + words.length);
}

// A click beside the glyph before the UTF-16 offset, or at the start of the line the offset starts (an
// empty one too), which puts the caret there.
async function caretAt(session, offset) {
  const { browser } = session;
  const lineStart = await browser.evaluate(`scene.note.text[${offset - 1}] === '\\n'`);
  const [x, y] = lineStart
    ? await eventually('the start of the line', () => browser.evaluate(`(() => { const box = unitBox(scene.note, ${offset});
      const body = document.querySelector('#body').getBoundingClientRect();
      return box && [body.x + box.x + 1, body.y + box.top + box.height / 2]; })()`))
    : await eventually('the glyph before the caret', () => browser.centre(glyphOf(offset - 1))).then(([x, y]) => [x + 6, y]);
  await browser.click([x, y]);
  await eventually('the caret placed', () => browser.evaluate(
    `scene.note.selection && scene.note.selection[0] === ${offset} && scene.note.selection[1] === 0`));
}

// "/rb" and Return in a new line: the daily template, its caret under 今日完成.
async function dailyTemplate(session) {
  await dailyTemplateAsked(session);
  await session.browser.press('Enter');
}

// "/rb" in a new line, the slash menu with 日报 first (after "/r" it lists 日期 first, 日报 below).
async function dailyTemplateAsked(session) {
  const { browser } = session;
  await browser.press('Enter');
  await browser.type('/rb', 60);
  await eventually('the slash menu', () => browser.centre(`[...document.querySelectorAll('.qpanel')]
    .find((panel) => panel.textContent.trim().startsWith('日报'))`));
}

// The stored note, as `velloran get` reads it in Markdown, once it passes the check: Notes saves a moment
// after the page draws.
async function storedAs(session, title, check) {
  let stored;
  try {
    await eventually(`${title} stored as expected`, async () => check(stored = await session.stored(title, 'markdown')), 15);
  } catch (error) {
    assert.fail(`${error.message}: ${stored}`);
  }
}

const inFront = (session, bundle) => eventually(`${bundle} in front`,
  () => session.browser.evaluate(`scene.frontmost === ${JSON.stringify(bundle)}`));
const noteText = (session) => session.browser.evaluate('scene.note?.text ?? null');
const faults = (session, names) => session.browser.hands('hands.setFaults', { faults: { array: names } });

// The template's text as the stored note has it, with what the user typed under 今日完成.
const dailyWith = (typed) => new RegExp(`## 今日完成\\s+${typed}\\s+## 明日计划\\s+- \\[ \\] 记录下一步\\s+## 遇到的问题`);

const cases = {
  // Ten letters typed on at 60 ms a key right after the template's Return, staying in the note: they wait
  // for the template, told as kept, never asked not to type, and no failure is shown.
  async 'template-then-letters'(session) {
    await noteInFront(session, 'Plan', '计划\n\n第一行');
    await dailyTemplate(session);
    await session.browser.type('abcdefghij', 60);
    const seen = await afterTheWrite(session);
    assert.deepEqual(failuresIn(seen), [], panelsOf(seen));
    assert.ok(!seen.some((record) => record.panels.some((text) => text.includes('请不要操作键盘'))), panelsOf(seen));
    await storedAs(session, 'Plan', (stored) => dailyWith('abcdefghij').test(stored));
  },

  // One letter typed once 今日完成 shows, while the template's checks go on.
  async 'template-then-one-letter'(session) {
    await noteInFront(session, 'Plan', '计划\n\n第一行');
    await dailyTemplate(session);
    await eventually('the template on screen', async () => (await noteText(session))?.includes('今日完成'), 30);
    await session.browser.type('x', 60);
    const seen = await afterTheWrite(session);
    assert.deepEqual(failuresIn(seen), [], panelsOf(seen));
    await storedAs(session, 'Plan', (stored) => dailyWith('x').test(stored));
  },

  // Notes restyles the paragraph after the one the paste ends in (the session's change-neighbour): the
  // check finds it whatever the user typed on, and says so.
  async 'template-change-neighbour'(session) {
    await noteInFront(session, 'Plan', '计划\n\n第一行\n\n尾声\n\n- [ ] 末尾');
    await faults(session, ['change-neighbour']);
    await caretAfter(session, '第一行');
    await dailyTemplate(session);
    await session.browser.type('abc', 60);
    const seen = await afterTheWrite(session);
    assert.ok(failuresIn(seen).some((text) => text.includes(uncheckedSuffix)), panelsOf(seen));
  },

  // A key typed above the template once it is on screen, with Notes restyling the paragraph after it: the
  // check tells the user's key from Notes' change, and says the note is to be checked.
  async 'template-key-above-change-neighbour'(session) {
    await noteInFront(session, 'Plan', '计划\n\n第一行\n\n尾声\n\n- [ ] 末尾');
    await faults(session, ['change-neighbour']);
    await caretAfter(session, '第一行');
    await dailyTemplate(session);
    await eventually('the template placed', () => session.browser.evaluate(`[...document.querySelectorAll('#quorvel .qpanel')]
      .some((panel) => panel.textContent.includes('内容已放好'))`), 30);
    await caretAfter(session, '计划');
    await session.browser.type('X', 60);
    const seen = await afterTheWrite(session);
    assert.ok(failuresIn(seen).some((text) => text.includes(uncheckedSuffix)), panelsOf(seen));
    await storedAs(session, 'Plan', (stored) => /计划X/.test(stored));
  },

  // The user goes to another application once the template is on screen, while its checks go on: the
  // checks cannot end, and the user is told so back in the note.
  async 'template-away-while-checked'(session) {
    await noteInFront(session, 'Plan', '计划\n\n第一行');
    await dailyTemplate(session);
    await eventually('the template placed', () => session.browser.evaluate(`[...document.querySelectorAll('#quorvel .qpanel')]
      .some((panel) => panel.textContent.includes('内容已放好'))`), 30);
    await session.browser.hands('hands.activate', { bundleID: otherBundle });
    await inFront(session, otherBundle);
    await session.untilQuiet(1000);
    await session.browser.hands('hands.activate', { bundleID: notesBundle });
    await inFront(session, notesBundle);
    const seen = await afterTheWrite(session);
    assert.ok(failuresIn(seen).some((text) => text.includes(uncheckedSuffix)), panelsOf(seen));
    await storedAs(session, 'Plan', (stored) => dailyWith('').test(stored));
  },

  // The user clicks elsewhere in the note once the template is on screen, as its checks say they may go on:
  // the template stays whole, nothing is told, and the caret stays where they clicked.
  async 'template-click-while-checked'(session) {
    await noteInFront(session, 'Plan', '计划\n\n第一行');
    await dailyTemplate(session);
    await eventually('the template placed', () => session.browser.evaluate(`[...document.querySelectorAll('#quorvel .qpanel')]
      .some((panel) => panel.textContent.includes('内容已放好'))`), 30);
    await caretAfter(session, '计划');
    const clicked = (await noteText(session)).indexOf('计划') + 2;
    const seen = await afterTheWrite(session);
    assert.deepEqual(failuresIn(seen), [], panelsOf(seen));
    await storedAs(session, 'Plan', (stored) => dailyWith('').test(stored));
    assert.deepEqual(await session.browser.evaluate('scene.note.selection'), [clicked, 0]);
  },
};

// "/rb", Return and two letters at 20 ms a key, as the first query after quorvel started, while it may still
// be making and reading its templates: the Return waits for the list, and the template goes in with the
// letters under 今日完成.
cases['quick-return'] = async (session) => {
  const { browser } = session;
  await noteInFront(session, 'Plan', '计划\n\n第一行');
  await browser.press('Enter');
  await browser.type('/rb', 20);
  await new Promise((resolve) => setTimeout(resolve, 20));
  await browser.press('Enter');
  await browser.type('ab', 20);
  const seen = await afterTheWrite(session);
  assert.deepEqual(failuresIn(seen), [], panelsOf(seen));
  await storedAs(session, 'Plan', (stored) => dailyWith('ab').test(stored));
};

// Notes starts again while the keys typed after the template's Return wait (Notes shows the paste late, the
// session's delay-paste, so that they wait long enough to be seen): the template ends, whole or not
// written, the keys land where they were typed, and keys typed into another note a moment later go in there
// at once, not behind the first note's.
cases['restart-while-keys-wait'] = async (session) => {
  const { browser } = session;
  await makeNote(session, '另一条', '别的\n\n正文');
  await noteInFront(session, 'Plan', '计划\n\n第一行');
  await faults(session, ['delay-paste']);
  await dailyTemplate(session);
  const typing = browser.type('XYZ12', 60);
  await eventually('the keys kept', () => browser.centre(panelWith('按键已暂存')), 10);
  await browser.hands('hands.relaunchNotes');
  await typing;
  await new Promise((resolve) => setTimeout(resolve, 3000));
  await openFromList(session.browser, '另一条');
  await caretAt(session, (await noteText(session)).replace(/\n+$/, '').length);
  const typedAt = Date.now();
  await browser.type('PQR', 60);
  const shownAt = await eventually('PQR in the other note', async () => (await noteText(session)).includes('PQR') && Date.now(), 10);
  assert.ok(shownAt - typedAt < 2000, `PQR took ${shownAt - typedAt} ms`);
  const seen = await session.untilQuiet(3000);
  assert.deepEqual(failuresIn(seen), [], panelsOf(seen));
  // A template still under way as the user left (its steps take seconds on a loaded machine) keeps its keys
  // for Plan, and says so: they go in once the user is back there.
  if (seen.some((record) => record.panels.some((text) => text.includes('回到笔记')))) {
    await openFromList(session.browser, 'Plan');
    await eventually('the keys back in Plan', async () => (await noteText(session)).includes('XYZ12'), 30);
  }
  await storedAs(session, 'Plan', (stored) => dailyWith('XYZ12').test(stored) || (/\/rbXYZ12/.test(stored) && !stored.includes('今日完成')));
  await storedAs(session, '另一条', (stored) => /正文PQR/.test(stored));
};

// The line the user typed in, as the page shows the note: the template's own under 今日完成, or the one that
// asked for it. Its start and its end.
function typingLine(text) {
  const start = text.includes('今日完成\n') ? text.indexOf('今日完成\n') + '今日完成\n'.length : text.indexOf('/rb');
  assert.ok(start >= 0, `neither the template nor /rb in ${JSON.stringify(text)}`);
  const end = text.indexOf('\n', start);
  return { start, end: end < 0 ? text.length : end };
}

// The keys the page told dropped, with their characters, in the order told.
const toldDropped = (seen) => seen.flatMap((record) => record.panels.concat(record.status))
  .flatMap((text) => [...text.matchAll(/已丢弃：「([^」]*)」/g)].map((match) => match[1]))
  .filter((keys, index, all) => all.indexOf(keys) === index).join('');

// Notes starts again while the daily template goes into a line with text after it, the user typing keys
// before the restart and right after it; 300 ms after it they open another note, then come back and type on
// at the end of their line. Their keys stand there in order, or they are told dropped with their characters;
// none lands at the note's end or in the other note. The template is in whole or not at all. The restart
// comes 100 ms after the Return, or once the template's paste is on screen.
const restartMoments = {
  'restart-100ms-after-a-template-return': (session, returnedAt) => pause(returnedAt + 100 - Date.now()),
  'restart-once-a-template-shows': (session) => eventually('the template on screen',
    async () => (await noteText(session))?.includes('今日完成'), 30),
};
for (const [name, moment] of Object.entries(restartMoments)) {
  cases[name] = async (session) => {
    const { browser } = session;
    await makeNote(session, '另一条', '别的\n\n正文');
    await noteInFront(session, 'Plan', '计划\n\n第一行\n\n尾声');
    await caretAfter(session, '第一行');
    await dailyTemplate(session);
    const returnedAt = Date.now();
    await browser.type('XY', 60);
    await moment(session, returnedAt);
    const restartedAt = Date.now();
    await browser.hands('hands.relaunchNotes');
    await browser.type('12', 60);
    await pause(restartedAt + 300 - Date.now());
    await openFromList(browser, '另一条');
    await openFromList(browser, 'Plan');
    let seen = await afterTheWrite(session);
    // An alert, which would stand over the note, is read and answered before the user goes on.
    const alert = await answerAlert(browser);
    const back = await noteText(session);
    const line = typingLine(back);
    const landed = back.slice(line.start, line.end).replace(/^\/rb/, '');
    const told = toldDropped(seen);
    console.log(`restarted ${restartedAt - returnedAt} ms after the Return; back in Plan: ${JSON.stringify(back)}; ` +
      `told dropped: 「${told}」; alert: ${alert}; the page: ${panelsOf(seen)}`);
    if (![landed + told, told + landed].includes('XY12')) {
      assert.fail(`the keys around the restart: 「${landed}」 where typed, 「${told}」 told dropped; Plan stored as ` +
        `${JSON.stringify(await session.stored('Plan', 'markdown'))}, 另一条 as ${JSON.stringify(await session.stored('另一条', 'markdown'))}`);
    }
    await caretAt(session, line.end);
    await browser.type('QW', 60);
    seen = await afterTheWrite(session);
    console.log(`the page until quiet: ${panelsOf(seen)}`);
    const kept = `${landed}QW`;
    await storedAs(session, 'Plan', (stored) => new RegExp(`第一行\\s+(/rb${kept}|# 日报\\s+\\S+ \\S+\\s+## 今日完成\\s+${kept}\\s+` +
      '## 明日计划\\s+- \\[ \\] 记录下一步\\s+## 遇到的问题)\\s+尾声\\s*$').test(stored));
    await storedAs(session, '另一条', (stored) => /别的\s+正文\s*$/.test(stored));
    assert.ok(!alert?.includes('意外的问题'), alert);
  };
}

// Markdown typed right after the template's Return, while it goes in and is checked: every marker converts,
// in its order, as when typed later.
cases['markdown-after-template'] = async (session) => {
  await noteInFront(session, 'Plan', '计划\n\n第一行');
  await dailyTemplate(session);
  await session.browser.type('v **粗** *斜* ab', 60);
  const seen = await afterTheWrite(session);
  assert.deepEqual(failuresIn(seen), [], panelsOf(seen));
  await storedAs(session, 'Plan', (stored) => dailyWith('v \\*\\*粗\\*\\* \\*斜\\* ab').test(stored));
};

// The template asked for in Plan while Notes shows pastes late (the session's delay-paste), a key typed
// after it, and the user gone to another application once the paste is sent, before it shows.
async function awayDuringALatePaste(session) {
  const { browser } = session;
  await noteInFront(session, 'Plan', '计划\n\n第一行');
  await faults(session, ['delay-paste']);
  await dailyTemplate(session);
  await browser.type('X', 60);
  await eventually('the paste sent', async () => !(await noteText(session)).includes('/rb'), 30);
  await browser.hands('hands.activate', { bundleID: otherBundle });
  await inFront(session, otherBundle);
}

// Notes shows the template's paste late (the session's delay-paste); the user types a key, goes to another
// application, and the editor stops (paused from the status menu, or quorvel quits) 50 ms later, before the
// paste shows. Back in Notes a key more: the keys stand in the order typed, where they were typed, with
// the template taken back or in whole.
for (const how of ['pause', 'quit']) {
  cases[`${how}-away-before-a-late-paste`] = async (session) => {
    const { browser } = session;
    await awayDuringALatePaste(session);
    await new Promise((resolve) => setTimeout(resolve, 50));
    // The quit waits for the keys it keeps while the user comes back.
    let quitting;
    if (how === 'quit') {
      quitting = session.stopQuorvel();
    } else {
      await browser.click(await eventually('the status item', () => browser.centre(statusItem)));
      await browser.click(await eventually('the pause row', () => browser.centre(menuRow('暂停编辑增强'))));
    }
    await session.untilQuiet(1000);
    await browser.hands('hands.activate', { bundleID: notesBundle });
    await inFront(session, notesBundle);
    await session.untilQuiet(3000);
    await browser.type('Y', 60);
    await session.untilQuiet(3000);
    if (how === 'quit') {
      await quitting;
      session.startQuorvel();
    }
    await storedAs(session, 'Plan', (stored) => /\/rbXY\s*$/.test(stored) || dailyWith('XY').test(stored));
  };
}

// The permission to post keys goes while keys typed after a template's Return wait for it (Notes shows its
// paste late), and more are typed: the kept keys wait for the permission 30 s at most, then the user is told
// which did not go in, and later keys go in as typed. Paused meanwhile, once the template is in or while it
// is still being written, an alert says so at once, naming the note.
for (const how of ['wait', 'pause', 'pause-during-the-edit']) {
  cases[`permission-gone-while-keys-wait-${how}`] = async (session) => {
    const { browser } = session;
    await noteInFront(session, 'Plan', '计划\n\n第一行');
    await faults(session, ['delay-paste']);
    await dailyTemplateAsked(session);
    // The keys are kept only while the template runs, under a second: the Return, the keys and the
    // permission going once they have passed quorvel's tap go from the test straight to the session, so
    // that a loaded browser delays none of them past the template.
    await session.hands('hands.key', { keyCode: await browser.evaluate('keyboard.codes.Enter'), flags: 0 });
    await session.hands('hands.type', { text: 'ab' });
    await session.hands('hands.revoke', { permissions: { array: ['post'] }, afterKeys: true });
    await eventually('the permission gone', () => browser.evaluate('scene.grants.post === false'), 10);
    await browser.type('cd', 60);
    const dropped = '暂存的 4 个按键没有输入';
    if (how === 'wait') {
      const told = await eventually('the kept keys told dropped', () => browser.evaluate(`[...document.querySelectorAll('#quorvel .qpanel')]
        .map((panel) => panel.textContent).find((text) => text.includes('已丢弃'))`), 45);
      assert.ok(told.includes(dropped) && told.includes('「abcd」') && told.includes('之后的按键直接输入'), told);
    } else {
      // The template in whole: its end is when the kept keys find the permission gone.
      if (how === 'pause') await eventually('the keys waiting for the permission', () => browser.centre(panelWith('请允许 Quorvel 发送键盘事件')), 30);
      await browser.click(await eventually('the status item', () => browser.centre(statusItem)));
      await browser.click(await eventually('the pause row', () => browser.centre(menuRow('暂停编辑增强'))));
      const told = await eventually('the alert', () => answerAlert(browser), 10);
      assert.equal(told, `编辑增强已停止，${dropped}笔记「Plan」，已丢弃：「abcd」`);
    }
    await browser.type('ef', 60);
    await session.untilQuiet(2000);
    // A pause during the template's edit stops it where it stands: the note keeps its own lines, or the
    // template's text as far as its formats got, and the keys typed since go where the template puts the
    // caret, never where a format left it.
    await storedAs(session, 'Plan', (stored) => dailyWith('ef').test(stored) ||
      (how === 'pause-during-the-edit' && (/第一行[\s\S]*ef\s*$/.test(stored) || /今日完成\s+ef\s+(## )?明日计划/.test(stored))));
  };
}

// quorvel quits while keys typed after a template's Return wait for it (Notes shows the paste late, the
// session's delay-paste, so that they wait long enough to be seen): they are in the note soon after, in their
// order, with the template taken back or in whole.
cases['quit-while-keys-wait'] = async (session) => {
  const { browser } = session;
  await noteInFront(session, 'Plan', '计划\n\n第一行');
  // How long the page takes to draw a key on this machine now.
  const [typedAt] = await browser.type('z', 60);
  const drawnAt = await eventually('the key drawn', async () => (await noteText(session)).endsWith('z') && Date.now());
  await faults(session, ['delay-paste']);
  await dailyTemplate(session);
  await browser.type('abc', 60);
  await eventually('the keys kept', () => browser.evaluate(`[...document.querySelectorAll('#quorvel .qpanel')]
    .some((panel) => panel.textContent.includes('按键已暂存'))`), 30);
  const quitAt = Date.now();
  const quitting = session.stopQuorvel();
  const shown = await eventually('the keys in the note', async () => ((await noteText(session)) ?? '').includes('abc') && Date.now(), 30);
  await quitting;
  assert.ok(shown - quitAt < drawnAt - typedAt + 1000, `the keys came ${shown - quitAt} ms after the quit, a key takes ${drawnAt - typedAt} ms to be drawn`);
  session.startQuorvel();
  await storedAs(session, 'Plan', (stored) => /\/rbabc\s*$/.test(stored) || dailyWith('abc').test(stored));
};

// quorvel quits, by a signal (as Ctrl-C or `kill`) or by 退出 in its menu, and has ended: how, and how long
// after the quit it took.
async function quitQuorvel(session, way) {
  const child = session.quorvel;
  const gone = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const at = Date.now();
  if (way === 'signal') {
    child.kill('SIGTERM');
  } else {
    const { browser } = session;
    await browser.click(await eventually('the status item', () => browser.centre(statusItem)));
    await browser.click(await eventually('the quit row', () => browser.centre(menuRow('退出'))));
  }
  const ended = await gone;
  return { ...ended, took: Date.now() - at };
}

// The log of the quit's steps: how long each took, and what a cut or the last resort left.
const quitLines = (session) => fs.readFileSync(path.join(session.support, 'velloran.log'), 'utf8').split('\n')
  .filter((line) => line.includes('退出')).map((line) => line.split('\t').slice(-1)[0]);

// The template's paste is on its way (Notes shows pastes late) when the user, having typed a key after the
// Return, goes to another application; quorvel quits right away, by a signal or by 退出, and the user comes
// back 3 s or 13 s after leaving and types a key more. quorvel ends in order within its deadline, without
// waiting for them; the note holds the keys in their order, where they were typed, with the template taken
// back or in whole.
for (const way of ['signal', 'menu']) {
  for (const away of [3, 13]) {
    cases[`quit-away-${away}s-by-${way}`] = async (session) => {
      const { browser } = session;
      await awayDuringALatePaste(session);
      const leftAt = Date.now();
      const quit = await quitQuorvel(session, way);
      console.log(`quorvel ended ${quit.took} ms after the quit, status ${quit.code}: ${JSON.stringify(quitLines(session))}`);
      assert.equal(quit.code, 0, 'ended in order, not by the last resort');
      await pause(leftAt + away * 1000 - Date.now());
      await browser.hands('hands.activate', { bundleID: notesBundle });
      await inFront(session, notesBundle);
      await browser.type('Y', 60);
      const seen = await session.untilQuiet(3000);
      console.log(`the page until quiet: ${panelsOf(seen)}`);
      session.startQuorvel();
      await storedAs(session, 'Plan', (stored) => /\/rbXY\s*$/.test(stored) || dailyWith('XY').test(stored));
      assert.ok(!quitLines(session).some((line) => line.includes('截断') || line.includes('丢弃')), quitLines(session).join('\n'));
    };
  }
}

// quorvel quits while `velloran publish` draws a note's cards: the client is told that it quit and how many
// cards it wrote, no browser or other process of quorvel's is left, nor the run's staging folder in the
// output folder, and the log archive is written.
for (const way of ['signal', 'menu']) {
  cases[`quit-during-a-card-run-by-${way}`] = async (session) => {
    const paragraphs = Array.from({ length: 40 }, (_, index) => `第 ${index + 1} 段：${'这是一段用来排满卡片的文字。'.repeat(6)}`);
    await makeNote(session, '长卡片', paragraphs.join('\n\n'));
    const out = path.join(session.home, 'cards');
    const publishing = session.velloran(['publish', '长卡片', '--platform', 'xhs', '--out', out])
      .then(({ stdout }) => ({ code: 0, stdout }), (error) => ({ code: error.code, stderr: error.stderr }));
    const staged = () => (fs.existsSync(out) ? fs.readdirSync(out) : [])
      .filter((name) => name.startsWith('.quorvel-publish-') && name !== '.quorvel-publish.json');
    await eventually('a card drawn', () => staged().some((name) => fs.readdirSync(path.join(out, name))
      .some((file) => file.endsWith('.png'))), 120);
    const quit = await quitQuorvel(session, way);
    const answer = await publishing;
    console.log(`quorvel ended ${quit.took} ms after the quit, status ${quit.code}; the client heard: ${JSON.stringify(answer)}`);
    console.log(JSON.stringify(quitLines(session)));
    assert.equal(quit.code, 0, 'ended in order, not by the last resort');
    assert.match(answer.stderr ?? '', /Quorvel 正在退出，卡片只写好了 \d+ 张/);
    assert.deepEqual(processesOf(session.home).filter((pid) => pid !== session.desktop.pid), []);
    assert.deepEqual(staged(), []);
    assert.ok(fs.existsSync(path.join(session.support, 'diagnostics-log.txt')), 'the log archived');
  };
}

// `velloran append` to the note the user types in at 60 ms a key, started 0.6 s into their typing: the
// append waits for a pause in it (half a second), and no key waits for the append meanwhile. Typing on
// for 8 s, longer than the append waits (5 s), the client is told the note is being typed in. A user who
// pauses for 0.7 s and types on resumes while the append's script rewrites the note: the script refuses
// the changed note, and the append goes in at their next pause.
const appendsWhileTyping = {
  'append-while-typing-2s': { bursts: [33], written: true },
  'append-while-typing-8s': { bursts: [133], written: false },
  'append-while-typing-with-a-pause': { bursts: [10, 16], written: true },
};
for (const [name, { bursts, written }] of Object.entries(appendsWhileTyping)) {
  cases[name] = async (session) => {
    const { browser } = session;
    await noteInFront(session, 'Plan', '计划\n\n第一行');
    const before = await noteText(session);
    const typed = 'abcdefghijklmnopqrstuvwxyz'.repeat(6).slice(0, bursts.reduce((sum, keys) => sum + keys, 0));
    const appended = new Promise((resolve) => setTimeout(resolve, 600)).then(() => session.velloran(['append', 'Plan', '--stdin'], { input: '追加的一行' })
      .then(({ stdout }) => ({ code: 0, stdout, at: Date.now() }), (error) => ({ code: error.code, stdout: error.stdout, stderr: error.stderr, at: Date.now() })));
    const moments = [];
    let from = 0;
    for (const [index, keys] of bursts.entries()) {
      if (index > 0) await new Promise((resolve) => setTimeout(resolve, 700));
      moments.push(...await browser.type(typed.slice(from, from + keys), 60));
      from += keys;
    }
    const typingEnded = Date.now();
    const answer = await appended;
    const seen = await session.untilQuiet(3000);
    // The keys go straight on: none waits for the append, whatever the page takes to draw them.
    assert.ok(!seen.some((record) => record.panels.some((text) => text.includes('按键已暂存'))), panelsOf(seen));
    const drawn = drawnAfter(seen, moments, typed, before);
    assert.ok(!drawn.includes(undefined), 'every key drawn in order');
    console.log(`typed → drawn: median ${median(drawn)} ms, last ${drawn[drawn.length - 1]} ms`);
    if (written) {
      assert.equal(answer.code, 0, JSON.stringify(answer));
      assert.ok(answer.at - typingEnded >= 500, `answered ${answer.at - typingEnded} ms after the last key`);
      await storedAs(session, 'Plan', (stored) => new RegExp(`第一行${typed}\\s+追加的一行\\s*$`).test(stored));
    } else {
      assert.equal(answer.code, 4, JSON.stringify(answer));
      assert.match(answer.stderr, /这条笔记正在输入/);
      await storedAs(session, 'Plan', (stored) => new RegExp(`第一行${typed}\\s*$`).test(stored));
    }
  };
}

assert.ok(cases[chosen], `no case named ${chosen}: ${Object.keys(cases).join(', ')}`);
await withSession(programs, { busy: mode === 'busy' }, (session) => cases[chosen](session));
