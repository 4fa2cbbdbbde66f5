// What every session-page test shares: a NotesSim desktop session with quorvel in a HOME of its own, its
// page in headless Chromium driven over the DevTools pipe as a user drives it, and a record of what the page
// showed. Each test file starts one with openSession() and ends it with close().
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';

export const run = promisify(execFile);
export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whether a process of group `group` still runs (zombies, which hold no files, do not count).
function groupRuns(group) {
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;
    }
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(pgrp) === group && state !== 'Z') return true;
  }
  return false;
}

// The processes that run with `home` as their HOME, zombies left out: every one the session started, and
// those they started in turn.
export function processesOf(home) {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) found.push(Number(pid));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

// Ends the process group that `leader` leads: SIGTERM, SIGKILL for what is left after ten seconds, and
// returns once none of it runs.
async function endGroup(leader) {
  const signal = (name) => { try { process.kill(-leader.pid, name); } catch { /* already gone */ } };
  signal('SIGTERM');
  const deadline = Date.now() + 10000;
  while (groupRuns(leader.pid)) {
    if (Date.now() > deadline) signal('SIGKILL');
    await pause(50);
  }
}

// Polls until the check passes (returns a value other than undefined and false), for at most `seconds`.
export async function eventually(what, check, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value !== undefined && value !== false) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}${last ? ': ' + last.message : ''}`);
    await pause(100);
  }
}

// The first lines a program writes on its standard output.
export async function firstLines(child, count) {
  const lines = [];
  const reader = readline.createInterface({ input: child.stdout });
  for await (const line of reader) {
    lines.push(line);
    if (lines.length === count) break;
  }
  return lines;
}

// The page's own key names with the browser's key codes, for the keys a typing user presses besides
// characters.
const namedKeys = {
  Enter: ['Enter', 13], Escape: ['Escape', 27], Backspace: ['Backspace', 8], Tab: ['Tab', 9],
  ArrowUp: ['ArrowUp', 38], ArrowDown: ['ArrowDown', 40], ArrowLeft: ['ArrowLeft', 37], ArrowRight: ['ArrowRight', 39],
};

// Chromium's remote-debugging pipe: JSON messages ended by a NUL byte, commands on fd 3, answers on fd 4.
export class Browser {
  constructor(program, home, children) {
    this.child = spawn(program, ['--headless=new', '--disable-gpu', '--no-sandbox', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${path.join(home, 'chromium')}`, '--window-size=1480,860', '--remote-debugging-pipe'],
    // The leader of a process group of its own: its helpers write into the profile after it has gone,
    // and close() waits for the whole group before removing the HOME.
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true });
    children.push(this.child);
    // A browser that failed to start closes its pipes; started() tells.
    this.child.stdio[3].on('error', () => {});
    this.nextID = 0;
    this.pending = new Map();
    let buffered = Buffer.alloc(0);
    this.child.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
        const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
        buffered = buffered.subarray(end + 1);
        const waiting = this.pending.get(message.id);
        if (!waiting) continue;
        this.pending.delete(message.id);
        if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
        else waiting.resolve(message.result);
      }
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  // Whether Chromium runs and answers; false when it could not start here.
  started() {
    return Promise.race([this.send('Browser.getVersion', {}, null).then(() => true), this.exited.then(() => false)]);
  }

  send(method, params = {}, sessionId = this.session) {
    const id = ++this.nextID;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
    });
  }

  async open(url) {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' }, null);
    this.session = (await this.send('Target.attachToTarget', { targetId, flatten: true }, null)).sessionId;
    await this.send('Page.enable');
    await this.send('Page.navigate', { url });
  }

  async evaluate(expression) {
    const answer = await this.send('Runtime.evaluate', { expression, returnByValue: true });
    if (answer.exceptionDetails) throw new Error(answer.exceptionDetails.exception?.description ?? expression);
    return answer.result.value;
  }

  // A key pressed in the page, with the browser's modifier bits (1 alt, 2 control: the command key, 8 shift).
  async key(key, code, keyCode, modifiers = 0) {
    for (const type of ['rawKeyDown', 'keyUp'])
      await this.send('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode, modifiers });
  }

  // A named key (Enter, Escape, an arrow) as the keyboard sends it.
  press(name, modifiers = 0) {
    const [code, keyCode] = namedKeys[name];
    return this.key(name, code, keyCode, modifiers);
  }

  // One character typed on the keyboard: key down with its text, key up.
  async typeCharacter(character) {
    const upper = character.toUpperCase();
    const letter = /^[a-z]$/i.test(character);
    const digit = /^[0-9]$/.test(character);
    const code = letter ? `Key${upper}` : digit ? `Digit${character}` : '';
    const keyCode = letter || digit ? upper.charCodeAt(0) : 0;
    await this.send('Input.dispatchKeyEvent', { type: 'keyDown', key: character, code, text: character,
      unmodifiedText: character, windowsVirtualKeyCode: keyCode });
    await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key: character, code, windowsVirtualKeyCode: keyCode });
  }

  // Text typed a key at a time, `gap` ms from one key's press to the next, as a user types. Returns the
  // moments (Date.now()) each key went down, for timing what the page shows against what was typed.
  async type(text, gap = 60) {
    const moments = [];
    let next = Date.now();
    for (const character of text) {
      const wait = next - Date.now();
      if (wait > 0) await pause(wait);
      moments.push(Date.now());
      if (character === '\n') await this.press('Enter');
      else await this.typeCharacter(character);
      next += gap;
    }
    return moments;
  }

  async screenshot(file) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
    console.log(`screenshot: ${file}`);
  }

  async click([x, y]) {
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
  }

  // The centre of the element the expression finds on the page; none while there is none.
  centre(expression) {
    return this.evaluate(`(() => { const found = ${expression}; if (!found) return undefined;
      const box = found.getBoundingClientRect(); return [box.x + box.width / 2, box.y + box.height / 2]; })()`);
  }

  // The centre of the element, once nothing else stands over it there: what a click there would reach.
  uncovered(expression) {
    return this.evaluate(`(() => { const found = ${expression}; if (!found) return undefined;
      const box = found.getBoundingClientRect(); const x = box.x + box.width / 2, y = box.y + box.height / 2;
      return found.contains(document.elementFromPoint(x, y)) ? [x, y] : undefined; })()`);
  }

  // A hands call of the session protocol, sent through the page as its own drawer sends them, in order
  // after what the page sent before.
  hands(call, args = {}) {
    return this.evaluate(`send(${JSON.stringify(call)}, ${JSON.stringify(args)}).then(() => true)`);
  }
}

// An OpenAI-style model on 127.0.0.1, whole or streamed as the request asks. `answer` gives each answer's
// text from the question's number (from 1); with `held`, each answer waits until release() lets it go.
export function standInModel(answer, { held = false } = {}) {
  let waiting = [];
  let asked = 0;
  const server = http.createServer((request, response) => {
    const body = [];
    request.on('data', (piece) => body.push(piece));
    request.on('end', () => {
      const content = typeof answer === 'function' ? answer(++asked) : (++asked, answer);
      let streamed = false;
      try {
        streamed = JSON.parse(Buffer.concat(body).toString('utf8')).stream === true;
      } catch {
        // Not JSON: answered whole.
      }
      const usage = { prompt_tokens: 1, completion_tokens: 1 };
      const reply = () => {
        if (!streamed) {
          response.setHeader('content-type', 'application/json');
          response.end(JSON.stringify({ model: 'fake-model', choices: [{ message: { role: 'assistant', content } }], usage }));
          return;
        }
        response.setHeader('content-type', 'text/event-stream');
        const event = (data) => `data: ${JSON.stringify(data)}\n\n`;
        for (let at = 0; at < content.length; at += 4000)
          response.write(event({ model: 'fake-model', choices: [{ index: 0, delta: { content: content.slice(at, at + 4000) }, finish_reason: null }] }));
        response.end(event({ model: 'fake-model', choices: [], usage }) + 'data: [DONE]\n\n');
      };
      if (held) waiting.push(reply);
      else reply();
    });
  });
  return {
    listen: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port))),
    asked: () => asked,
    release() {
      for (const answerNow of waiting) answerNow();
      waiting = [];
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Expressions that find what a user sees on the page.
export const inWindow = (title, selector, text) => `[...document.querySelectorAll('.qwindow')]
  .filter((window) => window.querySelector('.qtitle')?.textContent === ${JSON.stringify(title)})
  .flatMap((window) => [...window.querySelectorAll(${JSON.stringify(selector)})])
  .find((element) => element.textContent.trim() === ${JSON.stringify(text)})`;
export const windowNamed = (title) => `[...document.querySelectorAll('.qwindow')]
  .find((window) => window.querySelector('.qtitle')?.textContent === ${JSON.stringify(title)})`;
export const panelWith = (text) => `[...document.querySelectorAll('.qpanel')]
  .find((panel) => panel.textContent.includes(${JSON.stringify(text)}))`;
export const statusItem = `document.querySelector('#statusitems .sitem')`;
export const menuRow = (title) => `[...document.querySelectorAll('#statusitems .row')]
  .find((row) => row.firstElementChild.textContent.replace('✓', '').trim() === ${JSON.stringify(title)})`;
export const noteEntry = (title) => `[...document.querySelectorAll('#notelist .entry')]
  .find((entry) => entry.firstElementChild.textContent === ${JSON.stringify(title)})`;
// The title of the note in front in Notes.
export const titleInFront = 'scene.notes.find((note) => note.uuid === scene.note?.uuid)?.title';

// A click on the note's entry in the notes list, scrolled into sight and near its left end (a window may
// cover the rest), as the user opens the note. The list keeps Notes' order, the last changed first, so a
// note written meanwhile (quorvel makes its built-in notes as it starts, late on a busy machine) can move
// the entry between where it was seen and the click, which then opens the note now standing there: the
// user sees the entry moved and clicks it where it stands.
export async function openFromList(browser, title) {
  for (let moves = 0; moves < 10; ++moves) {
    const at = await eventually(`${title} in the list`, () => browser.evaluate(`(() => { const entry = ${noteEntry(title)};
      entry?.scrollIntoView({ block: 'nearest' });
      const box = entry?.getBoundingClientRect();
      return box && entry.contains(document.elementFromPoint(box.left + 20, box.top + box.height / 2)) &&
        [box.left + 20, box.top + box.height / 2]; })()`));
    await browser.click(at);
    const outcome = await eventually(`${title} in front`, () => browser.evaluate(`(() => {
      if (${titleInFront} === ${JSON.stringify(title)}) return 'opened';
      const under = document.elementFromPoint(${at[0]}, ${at[1]})?.closest('#notelist .entry');
      return under?.firstElementChild.textContent !== ${JSON.stringify(title)} && 'moved'; })()`));
    if (outcome === 'opened') return;
  }
  throw new Error(`${title} moved in the notes list at every click`);
}

// The text of the alert of quorvel's standing on the page, answered with 好 as a user does; none while none stands.
export async function answerAlert(browser) {
  const text = await browser.evaluate(`document.querySelector('#quorvel .qalert .qalertinformative')?.textContent`);
  if (text === undefined) return undefined;
  await browser.click(await browser.centre(`[...document.querySelectorAll('#quorvel .qalert button')].find((button) => button.textContent === '好')`));
  await eventually('the alert answered', async () => !(await browser.centre(`document.querySelector('#quorvel .qalert')`)));
  return text;
}

export const glyphOf = (unit) => `document.querySelector('#body span.g[data-unit="${unit}"]')`;

// The stand-in model on `port` added as a user adds a provider: 设置… → 模型 → 新建 OpenAI 兼容, its fields
// typed, 只保存; the settings window closed again. The tab then lists the provider it saved.
export async function addStandInProvider(browser, port) {
  const settings = 'Quorvel 设置';
  await browser.click(await eventually('the status item', () => browser.uncovered(statusItem)));
  await browser.click(await eventually('the settings row', () => browser.uncovered(menuRow('设置…'))));
  await browser.click(await eventually('the model tab', () => browser.uncovered(inWindow(settings, '.qchoice', '模型'))));
  await browser.click(await eventually('a new provider', () => browser.uncovered(inWindow(settings, 'button', '新建 OpenAI 兼容'))));
  const field = (label) => `[...${windowNamed(settings)}.querySelectorAll('.qfield')]
    .find((each) => each.querySelector('.qlabel')?.textContent === ${JSON.stringify(label)})?.querySelector('.qbox')`;
  for (const [label, text] of [['名称', '本机模型'], ['地址', `http://127.0.0.1:${port}/v1`], ['模型名', 'fake-model'], ['API Key', 'key']]) {
    await browser.click(await eventually(label, () => browser.uncovered(field(label))));
    await eventually(`${label} focused`, () => browser.evaluate(`${field(label)}?.classList.contains('focused')`));
    await browser.key('a', 'KeyA', 65, 2);
    await browser.send('Input.insertText', { text });
    await eventually(`${label} typed`, () => browser.evaluate(
      `${field(label)}?.textContent === ${JSON.stringify(label === 'API Key' ? '•'.repeat(text.length) : text)}`));
  }
  await browser.click(await browser.uncovered(inWindow(settings, 'button', '只保存')));
  await eventually('the provider saved', () => browser.centre(inWindow(settings, '.qnode', '已保存。')));
  const listed = await browser.evaluate(`${windowNamed(settings)}.textContent`);
  if (listed.includes('还没有保存任何服务商') || !listed.includes('已保存：本机模型 · fake-model'))
    throw new Error(`the model tab does not list the provider it saved: ${listed}`);
  await browser.click(await browser.uncovered(`${windowNamed(settings)}?.querySelector('.qclose')`));
  await eventually('the settings window closed', async () => !(await browser.centre(windowNamed(settings))));
}

// What the page shows, recorded at each scene the session streams: the text of every panel of quorvel's
// (the message beside the caret among them), the status item's title, the note in front and its text. A
// record is kept only when something in it changed, with the moment (Date.now()) it was drawn.
const recorder = `(() => {
  if (window.seen) return true;
  window.seen = [];
  window.lastChange = Date.now();
  const drawScene = draw;
  const look = () => ({
    panels: [...document.querySelectorAll('#quorvel .qpanel')].map((panel) => panel.textContent.trim()).filter(Boolean),
    status: document.querySelector('#statusitems .sitem')?.textContent ?? '',
    note: scene.note?.uuid ?? null,
    text: scene.note?.text ?? null,
    frontmost: scene.frontmost,
  });
  window.draw = () => {
    drawScene();
    const now = look();
    const last = window.seen[window.seen.length - 1];
    if (last && JSON.stringify({ ...last, at: 0 }) === JSON.stringify({ ...now, at: 0 })) return;
    window.seen.push({ ...now, at: Date.now() });
    window.lastChange = Date.now();
  };
  return true;
})()`;

// For each key of `typed`, typed at the moment of the same index (Date.now(), as Browser.type gives them),
// how many ms passed until the page first showed the note with every key up to it right after `before`;
// none for a key never shown so.
export function drawnAfter(seen, moments, typed, before) {
  const keys = [...typed];
  return keys.map((_, index) => {
    const shown = before + keys.slice(0, index + 1).join('');
    const record = seen.find((each) => each.at >= moments[index] && each.text?.includes(shown));
    return record ? record.at - moments[index] : undefined;
  });
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Which cores a process may run on, as the kernel lists them (`7`, `0-7`).
const coresOf = (pid) => /^Cpus_allowed_list:\s*(\S+)$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];

// A core of its own for each busy session that runs at the same time, from the machine's last one down:
// two sessions on one core would each leave quorvel less than the third its cases are written for. The
// claim is a folder in the temporary folder naming the test's pid; a claim whose test has gone (killed by
// a time-out) is taken over. With every core claimed, the last one is shared.
function claimCore() {
  const cores = os.cpus().length;
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  for (let core = cores - 1; core >= 0; --core) {
    const claim = path.join(os.tmpdir(), `velloran-busy-core-${core}`);
    const owner = path.join(claim, 'pid');
    let claimed = false;
    try {
      fs.mkdirSync(claim);
      claimed = true;
    } catch {
      // Being written: taken.
      const pid = fs.existsSync(owner) ? Number(fs.readFileSync(owner, 'utf8')) : 0;
      if (pid && !alive(pid)) {
        fs.rmSync(claim, { recursive: true, force: true });
        try {
          fs.mkdirSync(claim);
          claimed = true;
        } catch { /* another test took it over first */ }
      }
    }
    if (!claimed) continue;
    fs.writeFileSync(owner, String(process.pid));
    return { core: String(core), release: () => fs.rmSync(claim, { recursive: true, force: true }) };
  }
  return { core: String(cores - 1), release: () => {} };
}

// A core kept busy by two loops that never yield, as on a loaded machine: quorvel, pinned to it, gets a
// third of the core at best, while the page, Chromium and NotesSim run free elsewhere. What quorvel starts
// inherits its core; NotesSim's script host, which stands for Notes' own scripting, is started through a
// wrapper in `env` that lets it run free again. end() stops the loops by pid and gives the core back; it
// runs however the test ends: at close(), at exit, on a signal (which is then raised again). A test killed
// outright (a ctest time-out) leaves loops that end themselves, as each turn checks that the test still runs.
function busyCore(home, env) {
  const { core, release } = claimCore();
  const scriptHost = path.join(home, 'osascript');
  fs.writeFileSync(scriptHost, `#!/bin/sh\nexec taskset -c ${coresOf(process.pid)} "${env.VELLORAN_OSASCRIPT}" "$@"\n`, { mode: 0o755 });
  env.VELLORAN_OSASCRIPT = scriptHost;
  const loops = [0, 1].map(() => spawn('taskset', ['-c', core, 'sh', '-c', `while kill -0 ${process.pid} 2>/dev/null; do :; done`],
    { stdio: 'ignore' }));
  const signals = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  const onSignal = (signal) => {
    end();
    process.kill(process.pid, signal);
  };
  function end() {
    for (const loop of loops) if (loop.exitCode === null && loop.signalCode === null) try { loop.kill('SIGKILL'); } catch { /* gone */ }
    release();
    process.off('exit', end);
    for (const signal of signals) process.off(signal, onSignal);
  }
  process.on('exit', end);
  for (const signal of signals) process.once(signal, onSignal);
  console.log(`busy: quorvel pinned to core ${core} beside two busy loops (pids ${loops.map((loop) => loop.pid).join(', ')})`);
  return { core, end };
}

// Whether a program accepts connections on the Unix socket at `file`.
const answersOn = (file) => new Promise((resolve) => {
  const socket = net.connect(file, () => {
    socket.end();
    resolve(true);
  });
  socket.on('error', () => resolve(false));
});

// The environment of the programs in a HOME of their own: everything they keep follows HOME, and nothing of
// the caller's own settings leaks in.
export function environmentFor(home, notesSim) {
  // Notes' scripts run through the session's script host, which an installed quorvel finds beside itself.
  const env = { ...process.env, HOME: home, VELLORAN_OSASCRIPT: path.join(path.dirname(notesSim), 'osascript') };
  for (const name of ['VELLORAN_SOCKET', 'VELLORAN_STATE', 'VELLORAN_BACKUP', 'VELLORAN_NO_UI', 'NOTES_SIM_SESSION', 'XDG_CONFIG_HOME'])
    delete env[name];
  return env;
}

// One desktop session with quorvel and its page, in a HOME of its own. `programs` are the paths the test
// was given: quorvel, notes-sim, chromium, velloran. `defaults` are written to quorvel's user defaults
// before it starts (the editor enhancement on and the guide done unless they say otherwise). With `busy`,
// quorvel runs, each time it starts, on a core kept busy (busyCore above). Returns undefined when Chromium
// cannot start here: the test then exits with 77, skipped.
export async function openSession(programs, { defaults = {}, grant = 'all', library = ['demo'], sessionArgs = [], busy = false } = {}) {
  const [quorvel, notesSim, chromium, velloran] = programs;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-page-'));
  const env = environmentFor(home, notesSim);
  const support = path.join(home, 'Library/Application Support/Velloran');
  const children = [];
  const session = {
    home, env, support, children, programs,
    started(program, args, options) {
      const child = spawn(program, args, { env, ...options });
      children.push(child);
      return child;
    },
    // velloran with these words, and `input` on its standard input (closed at once when there is none).
    velloran(args, { input = '', ...options } = {}) {
      const running = run(velloran, args, { env, ...options });
      // velloran may end before it reads its input: what it answered tells why, not a broken pipe here.
      running.child.stdin.on('error', () => {});
      running.child.stdin.end(input);
      return running;
    },
    // A hands call sent to the session straight from the test, as the page sends them but not through a
    // browser that a loaded machine may hold back.
    async hands(call, args = {}) {
      const page = new URL(session.page);
      const response = await fetch(new URL(`call${page.search}`, page), { method: 'POST',
        body: JSON.stringify({ id: ++session.handsCalls, call, arguments: args }) });
      const reply = await response.json();
      if ('error' in reply) throw new Error(`${call} refused: ${JSON.stringify(reply)}`);
    },
    handsCalls: 0,
    storedDefaults: () => JSON.parse(fs.readFileSync(path.join(support, 'defaults.json'), 'utf8')),
    // quorvel, started (again) in the session's HOME; on the busy core in a busy session (taskset runs
    // quorvel in its own place, so the child is quorvel itself).
    startQuorvel() {
      const [program, args] = session.busy ? ['taskset', ['-c', session.busy.core, quorvel]] : [quorvel, []];
      session.quorvel = session.started(program, args, { stdio: ['ignore', 'inherit', 'inherit'] });
      return session.quorvel;
    },
    // Ends quorvel as a quit does (SIGTERM) and waits until it has gone.
    async stopQuorvel() {
      const child = session.quorvel;
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGTERM');
      await gone;
    },
    // The text of a stored note, as `velloran get` reads it.
    async stored(title, format = 'text') {
      const { stdout } = await session.velloran(['get', title, '--format', format]);
      return stdout;
    },
    // Every record of what the page showed since the recorder started (see recorder above).
    seen: () => session.browser.evaluate('window.seen'),
    // Waits until the page has drawn nothing new for `ms`, and returns what it showed meanwhile.
    async untilQuiet(ms = 3000, seconds = 90) {
      await eventually(`the page quiet for ${ms} ms`, () => session.browser.evaluate(`Date.now() - window.lastChange >= ${ms}`), seconds);
      return session.seen();
    },
    async close() {
      session.busy?.end();
      for (const child of children.reverse()) if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await Promise.all(children.map((child) => child.exitCode !== null || child.signalCode !== null
        ? null : new Promise((resolve) => child.on('exit', resolve))));
      if (session.browser) await endGroup(session.browser.child);
      // A script quorvel started (a built-in skill being made, on a busy machine) finishes its note after
      // quorvel has quit, writing into the session's library: its files go once it has, SIGKILL after 30 s.
      const deadline = Date.now() + 30000;
      for (let left = processesOf(home); left.length > 0; left = processesOf(home)) {
        if (Date.now() > deadline) for (const pid of left) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
        await pause(50);
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
  try {
    if (library) await run(notesSim, library, { env });
    fs.mkdirSync(support, { recursive: true });
    fs.writeFileSync(path.join(support, 'defaults.json'),
      JSON.stringify({ 'editor.enabled': true, 'onboarding.completedVersion': 1, ...defaults }));
    const desktop = session.started(notesSim, ['desktop', ...(grant ? ['--grant', grant] : []), ...sessionArgs],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    const [, page] = await firstLines(desktop, 2);
    if (!/^http:\/\/127\.0\.0\.1:\d+\//.test(page)) throw new Error(`the session printed no page address: ${page}`);
    session.desktop = desktop;
    session.page = page;
    if (busy) session.busy = busyCore(home, env);
    session.startQuorvel();
    if (busy) {
      const { pid } = session.quorvel;
      await eventually('quorvel on the busy core', () => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'quorvel' &&
        coresOf(pid) === session.busy.core, 10);
    }
    session.browser = new Browser(chromium, home, children);
    if (!(await session.browser.started())) {
      await session.close();
      return undefined;
    }
    await session.browser.open(page);
    await eventually('the page drawn', () => session.browser.evaluate(`document.body.dataset.ready === 'yes'`));
    await session.browser.evaluate(recorder);
    // A velloran call before quorvel listens would find it not running: on a busy core it starts late.
    await eventually('quorvel listening', () => answersOn(path.join(support, 'ipc.sock')));
    return session;
  } catch (error) {
    await session.close();
    throw error;
  }
}

// Runs a test body on a session, skipping (77) where Chromium cannot start and ending the session however
// the body ends.
export async function withSession(programs, options, body) {
  const session = await openSession(programs, options);
  if (!session) {
    console.log('Chromium did not start: skipped');
    process.exitCode = 77;
    return;
  }
  try {
    await body(session);
  } catch (error) {
    // What the page showed and what quorvel logged tell why, once the session has gone.
    console.log(`the page showed:\n${await session.seen().then(timelineOf, (failed) => failed.message)}`);
    const log = path.join(session.support, 'velloran.log');
    if (fs.existsSync(log)) console.log(`quorvel's log:\n${fs.readFileSync(log, 'utf8')}`);
    throw error;
  } finally {
    await session.close();
  }
}

// Each record with the ms since the first, its panels, and the note's text where it changed: when a key
// or a message came.
function timelineOf(seen) {
  return seen.map((record, index) => `+${record.at - seen[0].at} ms ${JSON.stringify(record.panels)}` +
    (index > 0 && record.text === seen[index - 1].text ? '' : ` ${JSON.stringify(record.text)}`)).join('\n');
}
