// A user typing into Notes on the session page while quorvel edits the note: keys at a user's pace, and
// for each case the stored note, the order of the keys and every message the page showed until it was quiet.
// Usage: node typing.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN CASE
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually, glyphOf, menuRow, noteEntry, panelWith, pause, statusItem, withSession } from './page.mjs';

const programs = process.argv.slice(2, 6);
const chosen = process.argv[6];

// The messages of a failed insertion: never shown while the note is right.
const failureWords = ['校验失败', '未能确认', '已自动撤销', '迟迟没有完成'];
const failuresIn = (seen) => seen.flatMap((record) => record.panels.concat(record.status))
  .filter((text) => failureWords.some((word) => text.includes(word)));

// A note of its own for the case, made through velloran.
async function makeNote(session, title, body) {
  await session.velloran(['create', '--folder', '工作', '--title', title, '--stdin'], { input: body });
  await eventually(`${title} in the notes list`, () => session.browser.centre(noteEntry(title)));
}

// The note shown in Notes, clicked in the list, with the caret at its end.
async function openNote(session, title) {
  const { browser } = session;
  await browser.click(await browser.centre(noteEntry(title)));
  await eventually(`${title} in front`, () => browser.evaluate(
    `scene.notes.find((note) => note.uuid === scene.note?.uuid)?.title === ${JSON.stringify(title)}`));
  const end = await browser.evaluate('scene.note.text.length - 1');
  const [x, y] = await eventually('the last glyph', () => browser.centre(glyphOf(end)));
  await browser.click([x + 6, y]);
  await eventually('the caret at the end', () => browser.evaluate(
    `scene.note.selection && scene.note.selection[0] === scene.note.text.length`));
}

async function noteInFront(session, title, body) {
  await makeNote(session, title, body);
  await openNote(session, title);
}

// The text Notes shows now.
const shownText = (session) => session.browser.evaluate('scene.note?.text ?? ""');

// The panel texts the page showed, each once, in the order they first stood.
const panelsIn = (seen) => [...new Set(seen.flatMap((record) => record.panels))];

// The lines quorvel's log holds.
const logged = (session) => fs.readFileSync(path.join(session.support, 'velloran.log'), 'utf8').split('\n');

// A row of the status item's menu, picked.
async function pickStatusRow(session, title) {
  const { browser } = session;
  await browser.click(await eventually('the status item', () => browser.uncovered(statusItem)));
  await browser.click(await eventually(`the row ${title}`, () => browser.uncovered(menuRow(title))));
}

// "/rb" and Return in a new line: the daily template, its caret under 今日完成.
async function dailyTemplate(session) {
  const { browser } = session;
  await browser.press('Enter');
  await browser.type('/rb', 60);
  await eventually('the slash menu', () => browser.centre(panelWith('日报')));
  await browser.press('Enter');
}

// The daily template as it stands once placed, `typed` at its caret.
const dailyWith = (typed) => new RegExp(`## 今日完成\\s+${typed}\\s+## 明日计划\\s+- \\[ \\] 记录下一步\\s+## 遇到的问题`);

const cases = {
  // Ten letters typed on at 60 ms a key right after the template's Return, staying in the note.
  async 'template-then-letters'(session) {
    await noteInFront(session, 'Plan', '计划\n\n第一行');
    await dailyTemplate(session);
    await session.browser.type('abcdefghij', 60);
    const seen = await session.untilQuiet(3000);
    assert.deepEqual(failuresIn(seen), [], JSON.stringify(seen.map((record) => record.panels)));
    const stored = await session.stored('Plan', 'markdown');
    assert.match(stored, /## 今日完成\s+abcdefghij\s+## 明日计划\s+- \[ \] 记录下一步\s+## 遇到的问题/);
  },
};

// Notes starts again while keys typed after the template's Return wait: the template ends at once, whole
// or not written, the keys land where they were typed, and keys typed into another note a moment later go
// in there at once, not behind the first note's.
cases['restart-while-keys-wait'] = async (session) => {
  const { browser } = session;
  await makeNote(session, '另一条', '别的\n\n正文');
  await noteInFront(session, '日记', '计划\n\n第一行');
  await dailyTemplate(session);
  const typing = browser.type('XYZ12', 60);
  await eventually('按键已暂存', () => browser.centre(panelWith('按键已暂存')), 10);
  await browser.hands('hands.relaunchNotes');
  await typing;
  await pause(3000);
  await openNote(session, '另一条');
  const typedAt = Date.now();
  await browser.type('PQR', 60);
  await eventually('PQR in the other note', async () => (await shownText(session)).includes('PQR'), 10);
  assert.ok(Date.now() - typedAt < 2000, `PQR took ${Date.now() - typedAt} ms`);
  const seen = await session.untilQuiet(3000);
  const panels = panelsIn(seen);
  assert.deepEqual(failuresIn(seen), [], JSON.stringify(panels));
  assert.ok(!panels.some((text) => text.includes('回到笔记')), JSON.stringify(panels));
  const written = await session.stored('日记', 'markdown');
  const whole = dailyWith('XYZ12').test(written);
  const unwritten = /\/rbXYZ12/.test(written) && !written.includes('今日完成');
  assert.ok(whole || unwritten, written);
  assert.match(await session.stored('另一条', 'text'), /正文PQR/);
};

// "/rb" and Return as fast as the keys come on a loaded machine: the Return is the menu's, whatever the
// passes of the keys before it still owe.
cases['quick-return'] = async (session) => {
  const { browser } = session;
  await noteInFront(session, '日记', '计划\n\n第一行');
  await browser.press('Enter');
  await browser.type('/rb\n', 1);
  await browser.type('ab', 60);
  const seen = await session.untilQuiet(3000);
  assert.deepEqual(failuresIn(seen), [], JSON.stringify(panelsIn(seen)));
  const written = await session.stored('日记', 'markdown');
  assert.match(written, dailyWith('ab'));
  assert.ok(!written.includes('/rb'), written);
};

// Markdown typed right after the template's Return, while it goes in and is checked: every construct
// converts, in its order, as when typed later.
cases['markdown-after-template'] = async (session) => {
  const { browser } = session;
  await noteInFront(session, '日记', '计划\n\n第一行');
  await dailyTemplate(session);
  await browser.type('v **粗** *斜* ab', 60);
  const seen = await session.untilQuiet(3000);
  assert.deepEqual(failuresIn(seen), [], JSON.stringify(panelsIn(seen)));
  assert.match(await session.stored('日记', 'text'), /今日完成\s+v 粗 斜 ab\s+明日计划/);
  assert.match(await session.stored('日记', 'markdown'), /v \*\*粗\*\* \*斜\* ab/);
};

assert.ok(cases[chosen], `no case named ${chosen}: ${Object.keys(cases).join(', ')}`);
await withSession(programs, {}, cases[chosen]);
