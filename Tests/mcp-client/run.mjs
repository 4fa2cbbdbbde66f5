// Starts `velloran mcp` with the real MCP client against a scripted stand-in for the application's
// socket, lists the tools, calls several of them, and cancels a call that the application holds.
// Usage: node run.mjs PATH_TO_VELLORAN
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { Client, StdioClientTransport } from './client.mjs';

const velloran = process.argv[2];
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-mcp-'));
const socketPath = path.join(folder, 'ipc.sock');

const note = {
  uuid: 'U1', title: '周报', folderPath: ['工作'], account: 'iCloud',
  created: '2026-09-01T08:00:00.000Z', modified: '2026-09-02T08:00:00.000Z',
  isLocked: false, isShared: false, tags: ['work'], lossy: [], truncated: false,
};

// What the application would answer, by socket method. A note fetch for the id "slow" gets no answer:
// its connection is held, and `slowConnectionClosed` resolves when the MCP server lets go of it.
const requests = [];
let slowArrived, slowClosed;
const slowRequested = new Promise((resolve) => { slowArrived = resolve; });
const slowConnectionClosed = new Promise((resolve) => { slowClosed = resolve; });
function answer(method, params) {
  switch (method) {
    case 'notes.search':
      return { result: { notes: [{ ...note, snippet: '本周…' }] } };
    case 'notes.get':
      return { result: { note: { ...note, body: '本周完成了迁移。', format: params.format ?? 'markdown' } } };
    case 'notes.append':
      return { error: { code: 'CONFLICT', message: '笔记在你读取之后被修改过。' } };
    default:
      return { result: { ok: true } };
  }
}

const app = net.createServer((connection) => {
  let pending = '';
  connection.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    let newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, newline);
      pending = pending.slice(newline + 1);
      const request = JSON.parse(line);
      requests.push(request);
      if (request.params?.id === 'slow') {
        connection.on('close', slowClosed);
        slowArrived();
        continue;
      }
      const reply = answer(request.method, request.params ?? {});
      const response = reply.error
        ? { jsonrpc: '2.0', id: request.id, error: { code: -32000, message: reply.error.message, data: reply.error } }
        : { jsonrpc: '2.0', id: request.id, result: reply.result };
      connection.write(JSON.stringify(response) + '\n');
    }
  });
});
await new Promise((resolve) => app.listen(socketPath, resolve));

const transport = new StdioClientTransport({
  command: velloran,
  args: ['mcp'],
  env: { ...process.env, VELLORAN_SOCKET: socketPath },
  stderr: 'inherit',
});
const client = new Client({ name: 'velloran-test', version: '1.0.0' });
// Anything the client cannot place, such as an answer to the cancelled call, shows up here.
const clientErrors = [];
client.onerror = (error) => clientErrors.push(error);

try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'velloran');

  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name).sort();
  assert.deepEqual(names, [
    'notes_append', 'notes_create', 'notes_create_from_template', 'notes_current', 'notes_get',
    'notes_get_many', 'notes_list_folders', 'notes_list_tags', 'notes_move', 'notes_open', 'notes_search',
    'notes_upsert_section', 'publish_note', 'skills_list', 'skills_run',
  ]);
  const get = tools.find((tool) => tool.name === 'notes_get');
  assert.deepEqual(get.inputSchema.required, ['id']);
  assert.deepEqual(Object.keys(get.inputSchema.properties).sort(), ['format', 'id', 'part']);

  const search = await client.callTool({ name: 'notes_search', arguments: { query: '周报', limit: 5 } });
  assert.equal(search.isError, false);
  assert.equal(JSON.parse(search.content[0].text).notes[0].snippet, '本周…');
  const sent = requests.at(-1);
  assert.equal(sent.method, 'notes.search');
  assert.deepEqual(sent.params, { query: '周报', limit: 5 });

  const got = await client.callTool({ name: 'notes_get', arguments: { id: '周报', format: 'text' } });
  assert.equal(JSON.parse(got.content[0].text).note.body, '本周完成了迁移。');
  assert.deepEqual(requests.at(-1).params, { id: '周报', format: 'text' });

  const refused = await client.callTool({ name: 'notes_append', arguments: { id: 'U1', markdown: '- 新条目' } });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text, 'CONFLICT: 笔记在你读取之后被修改过。');

  // A day for since and until stands for the start and the end of that local day.
  await client.callTool({ name: 'notes_search', arguments: { since: '2026-09-01', until: '2026-09-01' } });
  assert.equal(requests.at(-1).params.since, new Date(2026, 8, 1).toISOString());
  assert.equal(requests.at(-1).params.until, new Date(2026, 8, 1, 23, 59, 59).toISOString());

  // Arguments that break the schema come back to the model as a tool error naming the argument;
  // an unknown tool stays a protocol error. Neither reaches the application.
  const count = requests.length;
  await assert.rejects(client.callTool({ name: 'app_status', arguments: {} }), /-32602|Unknown tool/);
  for (const [args, name] of [[{ id: 7 }, 'id'], [{ id: 'U1', format: 'pdf' }, 'format']]) {
    const bad = await client.callTool({ name: 'notes_get', arguments: args });
    assert.equal(bad.isError, true);
    assert.match(bad.content[0].text, new RegExp(`^INVALID_ARGUMENT: .*"${name}"`));
  }
  const tooMany = await client.callTool({ name: 'notes_search', arguments: { limit: 500 } });
  assert.equal(tooMany.isError, true);
  assert.match(tooMany.content[0].text, /"limit"/);
  assert.equal(requests.length, count);

  // The instructions describe this system as it runs here.
  assert.match(client.getInstructions(), /Linux/);
  assert.doesNotMatch(client.getInstructions(), /Mac/);

  // While the application holds one call, the session answers pings and other calls; cancelling the
  // held call makes the server let go of the application's connection.
  const cancel = new AbortController();
  const slow = client.callTool({ name: 'notes_get', arguments: { id: 'slow' } }, undefined, { signal: cancel.signal });
  await slowRequested;
  await client.ping();
  const meanwhile = await client.callTool({ name: 'notes_get', arguments: { id: '周报' } });
  assert.equal(JSON.parse(meanwhile.content[0].text).note.title, '周报');
  cancel.abort('no longer needed');
  await assert.rejects(slow);
  // Well before the 60 s the server would otherwise wait for a read.
  let bound;
  await Promise.race([slowConnectionClosed, new Promise((resolve, reject) => {
    bound = setTimeout(() => reject(new Error('the cancelled call still holds the connection')), 30000);
  })]);
  clearTimeout(bound);

  await client.ping();
  assert.deepEqual(clientErrors, []);
  console.log('MCP client test passed');
} finally {
  await client.close();
  app.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
