// How long the keys a user types right after a template's Return wait before the page draws them: "/rb",
// Return and ten letters at 60 ms a key, on the session page as Tests/session-page drives it, in a note of
// its own each round; typed → drawn per key, and its median and 90th percentile over all rounds, beside
// those of ten letters typed in the same note just before, with nothing to wait for: what the page, the
// session and the machine take for any key.
// Usage: node bench/held_keys_page.mjs BUILD_DIR [ROUNDS]   (BUILD_DIR: a Release build, the one users run)
// scripts/bench runs it when named: scripts/bench held_keys_page
import fs from 'node:fs';
import path from 'node:path';
import { drawnAfter, eventually, glyphOf, median, noteEntry, panelWith, withSession } from '../Tests/session-page/page.mjs';

const [build, rounds = '10'] = process.argv.slice(2);
const programs = [path.join(build, 'App/quorvel'), path.join(build, 'NotesSim/notes-sim'), '/usr/bin/chromium',
  path.join(build, 'CLI/velloran')];
const typed = 'abcdefghij';
const percentile = (values, share) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * share))];

const waits = [];
const plain = [];
await withSession(programs, {}, async (session) => {
  const { browser } = session;
  for (let round = 0; round < Number(rounds); ++round) {
    const title = `Bench${round}`;
    await session.velloran(['create', '--folder', '工作', '--title', title, '--stdin'], { input: '计划' });
    await eventually(`${title} listed`, () => browser.centre(noteEntry(title)));
    await browser.click(await browser.centre(noteEntry(title)));
    const end = await eventually(`${title} in front`, () => browser.evaluate(`(() => {
      const note = scene.notes.find((each) => each.uuid === scene.note?.uuid);
      return note?.title === ${JSON.stringify(title)} ? scene.note.text.length : undefined; })()`));
    const [x, y] = await eventually('the last glyph', () => browser.centre(glyphOf(end - 1)));
    await browser.click([x + 6, y]);
    const plainMoments = await browser.type(typed, 60);
    const plainDrawn = drawnAfter(await session.untilQuiet(1000), plainMoments, typed, '计划');
    if (plainDrawn.includes(undefined)) throw new Error(`round ${round}: a plain key never drawn`);
    plain.push(...plainDrawn);
    await browser.press('Enter');
    await browser.type('/rb', 60);
    await eventually('the slash menu', () => browser.centre(panelWith('日报')));
    await browser.press('Enter');
    const moments = await browser.type(typed, 60);
    try {
      await eventually('the keys under 今日完成', () => browser.evaluate(`scene.note.text.includes('今日完成\\n${typed}')`));
    } catch (error) {
      console.log(JSON.stringify((await session.seen()).slice(-10).map((r) => [r.at % 100000, r.panels, r.text])));
      console.log(fs.readFileSync(path.join(session.support, 'velloran.log'), 'utf8'));
      throw error;
    }
    const seen = await session.untilQuiet(3000);
    const drawn = drawnAfter(seen, moments, typed, '今日完成\n');
    if (drawn.includes(undefined)) throw new Error(`round ${round}: a key never drawn under 今日完成`);
    waits.push(...drawn);
    console.log(`round ${round}: held ${drawn.join(' ')} ms; plain ${plainDrawn.join(' ')} ms`);
  }
});
console.log(`held keys after "/rb"⏎, typed → drawn over ${waits.length} keys: median ${median(waits)} ms, p90 ${percentile(waits, 0.9)} ms`);
console.log(`plain keys, typed → drawn over ${plain.length} keys: median ${median(plain)} ms, p90 ${percentile(plain, 0.9)} ms`);
