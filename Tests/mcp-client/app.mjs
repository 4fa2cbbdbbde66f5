// The whole path end to end: a NotesSim library in a home folder of its own, the running `quorvel`
// serving it, the command-line program `velloran` and the real MCP client talking to it, and an
// orderly shut-down. Usage: node app.mjs VELLORAN QUORVEL NOTES_SIM
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { Client, StdioClientTransport } from './client.mjs';

const [velloran, quorvel, notesSim] = process.argv.slice(2);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-'));
const env = { ...process.env, HOME: home, VELLORAN_NO_UI: '1', VELLORAN_SKIP_LAUNCH: '1' };
delete env.VELLORAN_SOCKET;
delete env.VELLORAN_STATE;
delete env.XDG_CONFIG_HOME;
const socket = path.join(home, 'Library/Application Support/Velloran/ipc.sock');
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

await run(notesSim, ['demo'], { env });
const app = spawn(quorvel, [], { env, stdio: ['ignore', 'inherit', 'inherit'] });
const exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
let client;
try {
  // Served, and the index is built in the background.
  const doctor = await eventually(() => cli('doctor'));
  assert.match(doctor, /Quorvel 正在运行/);
  assert.match(doctor, /数据库：可以读取/);
  assert.match(doctor, /编辑增强：未运行（这个版本不含编辑增强）/);
  const found = await eventually(async () => {
    const text = await cli('search', '周末');
    assert.match(text, /周末的照片/);
    return text;
  });
  const uuid = found.split('\n')[0].split('\t')[0];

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
  console.log('quorvel end-to-end test passed');
} finally {
  if (client) await client.close();
  if (app.exitCode === null && app.signalCode === null) app.kill('SIGKILL');
  fs.rmSync(home, { recursive: true, force: true });
}
