// The whole path end to end: a NotesSim library in a home folder of its own, the running `quorvel`
// serving it, the command-line program `velloran` and the real MCP client talking to it, and an
// orderly shut-down; under a umask that opens to all whatever is made without a mode of its own, nothing
// the programs keep is left open to other users. Usage: node app.mjs VELLORAN QUORVEL NOTES_SIM
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { Client, StdioClientTransport } from './client.mjs';

const [velloran, quorvel, notesSim] = process.argv.slice(2);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-'));
const temporary = path.join(home, 'tmp');
// Notes' scripting is the NotesSim script host built beside notes-sim.
const env = {
  ...process.env,
  HOME: home,
  TMPDIR: temporary,
  VELLORAN_NO_UI: '1',
  VELLORAN_SKIP_LAUNCH: '1',
  VELLORAN_OSASCRIPT: path.join(path.dirname(notesSim), 'osascript'),
};
delete env.VELLORAN_SOCKET;
delete env.VELLORAN_STATE;
delete env.XDG_CONFIG_HOME;
const support = path.join(home, 'Library/Application Support/Velloran');
const socket = path.join(support, 'ipc.sock');
const run = promisify(execFile);
const cli = async (...args) => (await run(velloran, args, { env })).stdout;

// Polls until the check passes, for at most 60 s.
async function eventually(check) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

// What below the folder group or others can reach, as "mode path"; links are not followed.
function openToOthers(folder) {
  const open = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      const mode = fs.lstatSync(file).mode & 0o777;
      if (!entry.isSymbolicLink() && (mode & 0o077) !== 0) open.push(`${mode.toString(8)} ${path.relative(folder, file)}`);
      if (entry.isDirectory()) walk(file);
    }
  };
  if (fs.existsSync(folder)) walk(folder);
  return open;
}
const assertPrivate = (step) => assert.deepEqual([support, temporary].flatMap(openToOthers), [], step);

process.umask(0);
// An earlier version left its folder and log readable by all.
fs.mkdirSync(support, { recursive: true, mode: 0o755 });
fs.writeFileSync(path.join(support, 'velloran.log'), 'an earlier run\n', { mode: 0o644 });
await run(notesSim, ['demo'], { env });
const app = spawn(quorvel, [], { env, stdio: ['ignore', 'inherit', 'inherit'] });
const exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
let client;
try {
  // Served, and the index is built in the background.
  const doctor = await eventually(() => cli('doctor'));
  assert.match(doctor, /Quorvel 正在运行/);
  assert.match(doctor, /数据库：可以读取/);
  assert.match(doctor, /编辑增强：未运行（没有运行中的桌面会话（备忘录未运行））/);
  const found = await eventually(async () => {
    const text = await cli('search', '周末');
    assert.match(text, /周末的照片/);
    return text;
  });
  const uuid = found.split('\n')[0].split('\t')[0];
  assertPrivate('after the launch and a search');

  // Writes through Notes' scripting: a new note, then an addition to it with the note's backup beside
  // the index.
  const write = async (...args) => {
    const child = spawn(velloran, [...args, '--stdin', '--json'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.stdin.end(args[0] === 'create' ? '牛奶\n' : '鸡蛋\n');
    assert.equal(await new Promise((resolve) => child.on('exit', resolve)), 0);
    return JSON.parse(out);
  };
  const created = await write('create', '--folder', 'Notes', '--title', '购物');
  const list = created.note.uuid;
  await write('append', list);
  assert.match(await cli('get', list), /牛奶[\s\S]*鸡蛋/);
  assert.ok(fs.readdirSync(path.join(support, 'backups')).length > 0);
  assertPrivate('after a write with its backup');

  assert.match(await cli('folders'), /读书笔记/);
  assert.match(await cli('get', uuid), /公园里拍的/);

  client = new Client({ name: 'quorvel-e2e', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: velloran, args: ['mcp'], env, stderr: 'inherit' }));
  const search = await client.callTool({ name: 'notes_search', arguments: { query: 'Q3 项目计划', limit: 3 } });
  assert.equal(search.isError, false);
  const hit = JSON.parse(search.content[0].text).notes.find((note) => note.title === 'Q3 项目计划');
  assert.ok(hit, search.content[0].text);
  const got = await client.callTool({ name: 'notes_get', arguments: { id: hit.uuid, format: 'markdown' } });
  assert.equal(got.isError, false);
  const body = JSON.parse(got.content[0].text).note.body;
  assert.match(body, /完成搜索索引/);
  assert.match(body, /- \[x\] 整理需求文档/);
  const folders = await client.callTool({ name: 'notes_list_folders', arguments: {} });
  assert.match(folders.content[0].text, /Recipes/);
  await client.close();
  client = undefined;

  // Shut-down in order: the process ends by itself and takes its socket file with it.
  app.kill('SIGTERM');
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.equal(fs.existsSync(socket), false);
  assertPrivate('after the shut-down');
  console.log('quorvel end-to-end test passed');
} finally {
  if (client) await client.close();
  if (app.exitCode === null && app.signalCode === null) app.kill('SIGKILL');
  fs.rmSync(home, { recursive: true, force: true });
}
