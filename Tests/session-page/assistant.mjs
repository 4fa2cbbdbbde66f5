// The assistant's answer written back as a user meets it on the desktop session's page: the question
// asked before a large answer is written stands whole above the question field and holds for the note it
// names (a press in another note asks again, naming that note, and writes nothing there); the chips of two
// notes whose names begin alike read apart; and what came of a write stands with its own note. The model
// is a local stand-in.
// Usage: node assistant.mjs QUORVEL NOTES_SIM CHROMIUM VELLORAN
// Exits with 77 (skipped) when Chromium cannot be started.
import assert from 'node:assert/strict';
import path from 'node:path';
import { addStandInProvider, eventually, glyphOf, openFromList, panelWith, standInModel, withSession } from './page.mjs';

const programs = process.argv.slice(2);

// The first answer takes minutes to write; the others are a line.
const large = '很长的回答，一行又一行。\n'.repeat(12_500);
const model = standInModel((asked) => (asked === 1 ? large : '明天下雨。'));
const port = await model.listen();
const first = '助手-big-insert-leave';
const second = '助手-big-insert-leave-别处';

try {
  await withSession(programs, {}, async (session) => {
    const { browser } = session;
    const shot = (name) => browser.screenshot(path.join(process.cwd(), `page-assistant-${name}.png`));
    await eventually('a note in Notes', () => browser.evaluate('scene.note !== null'));
    await addStandInProvider(browser, port);
    for (const title of [second, first])
      await session.velloran(['create', '--folder', '工作', '--title', title, '--stdin'], { input: `${title}的正文\n` });
    await session.velloran(['open', first]);
    await eventually('the first note in front', () => browser.evaluate(`scene.note?.text.startsWith(${JSON.stringify(first + '\n')})`));

    const assistant = panelWith('AI 助手');
    const input = `${assistant}?.querySelector('.qfield .qbox')`;
    // The status line: the quiet text right above the question field.
    const status = () => browser.evaluate(`(() => {
      const panel = ${assistant};
      const field = panel?.querySelector('.qfield');
      if (!field) return '';
      const above = [...panel.querySelectorAll('.qtext.secondary')]
        .filter((text) => text.getBoundingClientRect().top < field.getBoundingClientRect().top)
        .sort((a, b) => b.getBoundingClientRect().top - a.getBoundingClientRect().top);
      return above[0]?.textContent ?? '';
    })()`);
    const noteChip = () => browser.evaluate(`[...(${assistant}?.querySelectorAll('button') ?? [])]
      .map((button) => button.textContent).find((title) => title.includes('整篇「')) ?? ''`);
    const button = (title) => `[...(${assistant}?.querySelectorAll('button') ?? [])].find((each) => each.textContent === ${JSON.stringify(title)})`;
    const inFront = (title) => browser.evaluate(`scene.note?.text.startsWith(${JSON.stringify(title + '\n')}) &&
      scene.frontmost === 'com.apple.Notes'`);
    const ask = async (question) => {
      await browser.click(await eventually('the question field', () => browser.uncovered(input)));
      await browser.send('Input.insertText', { text: question });
      await browser.key('Enter', 'Enter', 13);
      await eventually('the answer', () => browser.uncovered(button('插入到光标处')), 60).catch(async (error) => {
        await shot('no-answer');
        throw error;
      });
    };
    const openInNotes = async (title) => {
      await openFromList(browser, title);
      await eventually(`${title} in front`, () => inFront(title));
      await browser.click(await eventually('the body', () => browser.uncovered(glyphOf(0))));
    };

    const secondBefore = await session.stored(second);
    await browser.click(await eventually('the body', () => browser.centre(glyphOf(0))));
    await browser.key('a', 'KeyA', 65, 1 | 2);
    await eventually('the assistant', () => browser.centre(input));
    await ask('写一份很长的总结');

    // 插入到光标处 tells the size and names the note, the whole sentence above the question field.
    await browser.click(await browser.uncovered(button('插入到光标处')));
    const question = (title) => `回答有 ${large.trim().length} 个字符，写入「${title}」要几分钟，笔记也会变得很长。确定要写入，请再点一次。`;
    await eventually('the size question', async () => (await status()) === question(first));
    const placed = await browser.evaluate(`(() => {
      const line = [...${assistant}.querySelectorAll('.qtext')].find((text) => text.textContent.startsWith('回答有'));
      const field = ${assistant}.querySelector('.qfield').getBoundingClientRect();
      const box = line.getBoundingClientRect();
      return { bottom: box.bottom, fieldTop: field.top, cut: line.scrollHeight > line.clientHeight + 1 };
    })()`);
    await shot('size-question');
    assert.ok(placed.bottom <= placed.fieldTop + 0.5 && !placed.cut, JSON.stringify(placed));
    const firstChip = await noteChip();

    // Another note in front: the question was the first note's; a press there asks again for this one,
    // and nothing is written.
    await openInNotes(second);
    // Until quorvel has read the new note's title, its chip says 当前笔记.
    await eventually('the chip of the second note', async () => {
      const chip = await noteChip();
      return chip !== firstChip && chip !== '' && !chip.includes('「当前笔记」');
    });
    const secondChip = await noteChip();
    assert.ok(firstChip.endsWith('leave」') && secondChip.endsWith('别处」'), `${firstChip} / ${secondChip}`);
    assert.equal(await status(), '', 'the first note\'s question beside the second note\'s chips');
    await browser.click(await eventually('插入到光标处', () => browser.uncovered(button('插入到光标处'))));
    await eventually('the question for the second note', async () => (await status()) === question(second));
    await shot('size-question-elsewhere');
    assert.equal(await session.stored(second), secondBefore);

    // A short answer written into the second note: its outcome stands beside its chips, and names it
    // beside the first note's.
    // At the body's end, so that the note keeps its title; in a new conversation, the long answer taking
    // the question past the model's input limit.
    const last = await browser.evaluate('scene.note.text.trimEnd().length - 1');
    const [lastX, lastY] = await eventually('the body\'s last character', () => browser.uncovered(glyphOf(last)));
    await browser.click([lastX + 8, lastY]);
    await eventually('the caret at the end', () => browser.evaluate(`scene.note.selection[0] === ${last + 1}`));
    await browser.click(await eventually('新对话', () => browser.uncovered(button('新对话'))));
    await eventually('the last answer gone', async () => !(await browser.centre(button('插入到光标处'))));
    await ask('一句话');
    await browser.click(await browser.uncovered(button('插入到光标处')));
    await eventually('written', async () => (await status()) === '已插入。', 60).catch(async (error) => {
      await shot('not-written');
      throw new Error(`${error.message}; the status says "${await status()}"`);
    });
    await eventually('the answer stored', async () => (await session.stored(second)).includes('明天下雨。'));
    await openInNotes(first);
    await eventually('the outcome named', async () => (await status()) === `「${second}」：已插入。`);
    await shot('outcome-elsewhere');
    assert.ok(!(await session.stored(first)).includes('明天下雨。'));
    console.log('an answer is written only where it was confirmed, and its messages stay with their note');
  });
} finally {
  await model.close();
}
