// A user typing into Notes on the session page while quorvel edits the note: keys at a user's pace, and
// for each case the stored note, the order of the keys and every message the page showed until it was quiet.
// Usage: node typing.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN CASE
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import { eventually, glyphOf, noteEntry, panelWith, withSession } from './page.mjs';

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

// "/rb" and Return in a new line: the daily template, its caret under 今日完成.
async function dailyTemplate(session) {
  const { browser } = session;
  await browser.press('Enter');
  await browser.type('/rb', 60);
  await eventually('the slash menu', () => browser.centre(panelWith('日报')));
  await browser.press('Enter');
}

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

assert.ok(cases[chosen], `no case named ${chosen}: ${Object.keys(cases).join(', ')}`);
await withSession(programs, {}, cases[chosen]);
