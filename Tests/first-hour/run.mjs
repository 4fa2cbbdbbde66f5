// A newcomer's first commands, as the README gives them: the programs installed under a prefix in a new
// home, `velloran` before there is a library (it starts quorvel, says so, and says where it looked for
// the library and how to make one), `notes-sim demo`, and the everyday commands against the quorvel that
// velloran started, which picks the new library up and makes its built-in skills there; a second quorvel
// names the running one.
// Usage: node run.mjs BUILD_DIR
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const [build] = process.argv.slice(2);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-first-hour-'));
const prefix = path.join(home, '.local');
const bin = path.join(prefix, 'bin');
const env = { ...process.env, HOME: home, TMPDIR: path.join(home, 'tmp'), PATH: `${bin}:${process.env.PATH}` };
for (const name of ['VELLORAN_SOCKET', 'VELLORAN_STATE', 'VELLORAN_BACKUP', 'VELLORAN_SKIP_LAUNCH', 'VELLORAN_NO_UI',
  'VELLORAN_NO_INDEX', 'VELLORAN_OSASCRIPT', 'XDG_CONFIG_HOME'])
  delete env[name];
fs.mkdirSync(env.TMPDIR);
const library = path.join(home, 'Library/Group Containers/group.com.apple.notes/NoteStore.sqlite');

// Runs an installed program as the user types it; its exit status and both outputs.
async function run(program, ...args) {
  try {
    const { stdout, stderr } = await promisify(execFile)(program, args, { env, cwd: home });
    return { status: 0, stdout, stderr };
  } catch (error) {
    if (typeof error.code !== 'number') throw error;
    return { status: error.code, stdout: error.stdout, stderr: error.stderr };
  }
}

// Polls until the check passes, for at most `seconds`.
async function eventually(check, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
}

let quorvel;
try {
  const installed = spawnSync('cmake', ['--install', build, '--prefix', prefix], { env, encoding: 'utf8' });
  assert.equal(installed.status, 0, installed.stderr);

  // Nothing runs and there is no library yet: velloran starts quorvel, tells its process, and the
  // command fails saying where the library should be and how to make one.
  const first = await run('velloran', 'folders');
  const started = /已在后台启动 (.*quorvel)（进程 (\d+)）。它会一直运行，要停止它：kill \d+\n/.exec(first.stderr);
  assert.ok(started, first.stderr);
  assert.equal(started[1], path.join(bin, 'quorvel'));
  quorvel = Number(started[2]);
  const absent = `NOT_FOUND: 找不到备忘录数据库 ${library}。在 Linux 上可以用 notes-sim demo 生成一个演示库。\n`;
  // A start slower than the launch's wait (a loaded machine) is found running by the next command.
  const refused = first.stderr.includes('秒内没有应答') ? await eventually(async () => {
    const again = await run('velloran', 'folders');
    assert.equal(again.status, 3, again.stderr);
    return again;
  }) : first;
  assert.equal(refused.status, 3, refused.stderr);
  assert.ok(refused.stderr.endsWith(absent), refused.stderr);
  assert.deepEqual(await run('velloran', 'search', '评审'), { status: 3, stdout: '', stderr: absent });

  // A second quorvel names the running one and leaves it alone.
  const second = await run('quorvel');
  assert.deepEqual(second, { status: 0, stdout: '', stderr: `quorvel 已经在运行（进程 ${quorvel}），没有再启动一个。\n` });

  assert.equal((await run('notes-sim', 'demo')).status, 0);
  // The library that appeared gets the built-in skills without a restart, made one by one in the background.
  const folders = await eventually(async () => {
    const listed = await run('velloran', 'folders');
    assert.equal(listed.status, 0, listed.stderr);
    assert.match(listed.stdout, /\n {2}0\tQuorvel\n {4}5\tSkills\n/);
    return listed;
  });
  assert.match(folders.stdout, /^35\tiCloud\n/);
  assert.match(folders.stdout, /\n {2}1\t工作\n/);

  // The README's search finds its note once the index is built; until then it says it is building.
  const found = await eventually(async () => {
    const search = await run('velloran', 'search', '评审', '--folder', '工作');
    assert.equal(search.status, 0, search.stderr);
    assert.match(search.stdout, /\t接口设计评审\n/);
    assert.equal(search.stderr, '');
    return search;
  });
  assert.match(found.stdout, /\t接口设计评审\n {2}iCloud\/工作\/Meetings\n/);
  const plan = await run('velloran', 'get', 'Q3 项目计划', '--format', 'markdown');
  assert.equal(plan.status, 0, plan.stderr);
  assert.match(plan.stdout, /完成搜索索引/);
  // The README's write: a note of one's own takes an appended line.
  const write = (args, input) => spawnSync(path.join(bin, 'velloran'), args, { env, cwd: home, input, encoding: 'utf8' });
  const created = write(['create', '--folder', '工作', '--title', '周记', '--stdin'], '本周完成了演示。\n');
  assert.equal(created.status, 0, created.stderr);
  const appended = write(['append', '周记', '--stdin'], '- 新的一行\n');
  assert.equal(appended.status, 0, appended.stderr);
  assert.equal((await run('velloran', 'get', '周记')).stdout, '# 周记\n\n本周完成了演示。\n\n- 新的一行\n');
  // Steps appended one by one make one numbered list, the way they read.
  assert.equal(write(['append', '周记', '--stdin'], '1. 买菜\n2. 洗菜\n').status, 0);
  const step = write(['append', '周记', '--stdin'], '3. 下锅\n');
  assert.equal(step.status, 0, step.stderr);
  assert.equal((await run('velloran', 'get', '周记')).stdout,
    '# 周记\n\n本周完成了演示。\n\n- 新的一行\n\n1. 买菜\n2. 洗菜\n3. 下锅\n');

  // A Markdown file's pictures are found beside it; one that is not there is named, with why.
  const notes = path.join(home, 'notes');
  fs.mkdirSync(notes);
  fs.writeFileSync(path.join(notes, 'panda.png'), Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEUlEQVR42mP4zwAEIOI/kAAAG/ID/SGOiJAAAAAASUVORK5CYII=', 'base64'));
  fs.writeFileSync(path.join(notes, '熊猫.md'), '# 熊猫\n\n![](panda.png)\n\n![](sub/p2.png)\n');
  const pictured = await run('velloran', 'create', '--folder', '工作', '--file', 'notes/熊猫.md');
  assert.equal(pictured.status, 0, pictured.stderr);
  assert.ok(pictured.stderr.includes(`图片“${notes}/sub/p2.png”没有放进笔记（找不到这个文件），按链接写入\n`),
    pictured.stderr);
  const where = notes.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  assert.match((await run('velloran', 'get', '熊猫')).stdout,
    new RegExp(`^# 熊猫\\n\\n!\\[\\]\\([^)]+\\)\\n\\n\\[图片\\]\\(${where}/sub/p2\\.png\\)\\n$`));
  // The index takes the demo's 30 notes, the two written above and the built-in skills. The skills come in
  // by the change watcher, which polls a log that did not exist as quorvel started: within a minute.
  const doctor = await eventually(async () => {
    const report = await run('velloran', 'doctor');
    assert.match(report.stdout, /索引：37 条\n只读模式：关\n$/);
    return report;
  }, 90);
  assert.match(doctor.stdout, /数据库：可以读取\n/);
  console.log('first-hour test passed');
} finally {
  if (quorvel) {
    process.kill(quorvel, 'SIGTERM');
    // Its files go with the home once it has stopped (or is a zombie that nobody here can reap).
    const ended = () => {
      try {
        return fs.readFileSync(`/proc/${quorvel}/stat`, 'utf8').split(') ')[1].startsWith('Z');
      } catch {
        return true;
      }
    };
    await eventually(() => assert.ok(ended()));
  }
  fs.rmSync(home, { recursive: true, force: true });
}
