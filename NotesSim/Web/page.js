// The page of the NotesSim desktop session: draws the scene the session streams, and sends the user's
// keys, input-method composition, clicks and drags back as hands calls of the session protocol.
'use strict';

const query = '?token=' + encodeURIComponent(new URLSearchParams(location.search).get('token') || '');
const $ = (id) => document.getElementById(id);
const input = $('input');
let keyboard = null;
let scene = null;
let nextCall = 1;
let calls = Promise.resolve();
// Set once a newer page took the session over: this one shows that and acts no more.
let replaced = false;

// One call at a time, in the order the user acted.
function send(method, args) {
  calls = calls.then(async () => {
    if (replaced) return;
    const line = JSON.stringify({ id: nextCall++, call: method, arguments: args });
    let reply = null;
    try {
      const response = await fetch('call' + query, { method: 'POST', body: line });
      reply = await response.json();
    } catch (failure) {
      reply = null;
    }
    if (replaced) return;
    $('status').textContent = reply && !('error' in reply) ? '' : '会话没有接受：' + method;
  });
  return calls;
}
const textArray = (texts) => ({ array: texts });

// ---- drawing

function element(tag, className, parent) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (parent) parent.appendChild(made);
  return made;
}

function place(node, [x, y, width, height]) {
  Object.assign(node.style, { left: x + 'px', top: y + 'px', width: width + 'px', height: height + 'px' });
}

function drawMenus() {
  const bar = $('menus');
  if (bar.dataset.drawn === JSON.stringify(scene.menus)) return;
  bar.dataset.drawn = JSON.stringify(scene.menus);
  bar.replaceChildren();
  for (const menu of scene.menus) {
    const title = element('span', 'menu', bar);
    title.textContent = menu.title;
    title.addEventListener('mousedown', (event) => {
      event.preventDefault();
      const open = title.classList.contains('open');
      for (const other of bar.querySelectorAll('.menu.open')) closeMenu(other);
      if (!open) openMenu(title, menu);
    });
  }
}

function closeMenu(title) {
  title.classList.remove('open');
  title.querySelector('.items')?.remove();
}

function openMenu(title, menu) {
  title.classList.add('open');
  const items = element('div', 'items', title);
  for (const item of menu.items) {
    const row = element('div', 'item', items);
    element('span', '', row).textContent = item.title;
    if (item.key) element('span', 'key', row).textContent = item.key;
    row.addEventListener('mousedown', (event) => {
      event.preventDefault();
      event.stopPropagation();
      closeMenu(title);
      send('hands.menu', { path: textArray([menu.title, item.title]) });
      input.focus();
    });
  }
}

function drawNoteList() {
  const list = $('notelist');
  list.replaceChildren();
  for (const note of scene.notes) {
    const entry = element('div', 'entry', list);
    if (scene.note && note.uuid === scene.note.uuid) entry.classList.add('open');
    element('div', '', entry).textContent = note.title || '新备忘录';
    element('div', 'folder', entry).textContent = note.folder;
    entry.addEventListener('mousedown', (event) => {
      event.preventDefault();
      send('hands.openNote', { uuid: note.uuid });
      input.focus();
    });
  }
}

// The run attributes of each UTF-16 unit of the body from `from` to `to`, by index.
function attributesByUnit(note, from, to) {
  const units = new Map();
  for (const run of note.runs) {
    const start = Math.max(run.range[0], from);
    const end = Math.min(run.range[0] + run.range[1], to);
    for (let i = start; i < end; ++i) units.set(i, run);
  }
  return units;
}

// The line a unit of the body stands on: the last one starting at or before it.
function lineOf(note, index) {
  let low = 0;
  let high = note.lines.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (note.lines[middle].start <= index) low = middle;
    else high = middle - 1;
  }
  return note.lines[low];
}

// The units of the lines that reach into the heights `top` to `bottom` of the body: the first of them
// and the one after the last.
function unitsBetween(note, top, bottom) {
  const lines = note.lines;
  let low = 0;
  let high = lines.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (lines[middle].top + lines[middle].height <= top) low = middle + 1;
    else high = middle;
  }
  let end = low;
  while (end < lines.length && lines[end].top < bottom) ++end;
  const from = low < lines.length ? lines[low].start : note.text.length;
  return [from, end < lines.length ? lines[end].start : note.text.length];
}

// Where a unit of the body stands, from the body's top left, as the session laid it out: its left edge
// and width, and its line's top and height; none for a unit of a line the scroll area does not show,
// which the session does not lay out for the page.
function unitBox(note, index) {
  const unit = note.units[index - note.unitsFrom];
  if (!unit || index < note.unitsFrom) return undefined;
  const line = lineOf(note, index);
  const [x, width] = unit;
  return { x, width, top: line.top, height: line.height };
}

// A text's look in one of the session's two faces.
function setFont(made, font, fonts) {
  Object.assign(made.style, {
    fontFamily: `"${font.monospaced ? fonts.monospaced : fonts.sans}", monospace`,
    fontSize: font.size + 'px',
    fontWeight: font.bold ? '700' : '400',
    fontStyle: font.italic ? 'italic' : 'normal',
  });
}

// The bytes of the note's pictures, asked of the session once each: identifier → object URL, or null
// while asked or when the session has none.
const pictures = new Map();

function showPicture(image, identifier) {
  if (pictures.get(identifier)) {
    image.src = pictures.get(identifier);
    return;
  }
  if (pictures.has(identifier) || replaced) return;
  pictures.set(identifier, null);
  const line = JSON.stringify({ id: nextCall++, call: 'observe.picture', arguments: { identifier } });
  fetch('call' + query, { method: 'POST', body: line })
    .then((response) => response.json())
    .then((reply) => {
      if (!reply.value || !reply.value.data) return;
      const bytes = Uint8Array.from(atob(reply.value.data), (c) => c.charCodeAt(0));
      pictures.set(identifier, URL.createObjectURL(new Blob([bytes])));
      bodyDrawn = null;
      drawBody();
    })
    .catch(() => {});
}

// What the session drew around the characters: list markers, checkboxes, quote bars, monospaced blocks,
// dividers, pictures, tables, and attachments that show their own text.
function drawDecoration(body, decoration, fonts) {
  const made = element(decoration.kind === 'image' ? 'img' : 'div', 'deco ' + decoration.kind, body);
  place(made, decoration.frame);
  made.dataset.unit = decoration.unit;
  switch (decoration.kind) {
    case 'marker':
    case 'inline':
      setFont(made, decoration.font, fonts);
      made.style.lineHeight = decoration.frame[3] + 'px';
      made.textContent = decoration.text;
      // The face's bullet is a small dot: Notes draws a rounder one.
      if (decoration.text === '\u2022') made.classList.add('bullet');
      break;
    case 'checkbox':
      if (decoration.done) {
        made.classList.add('done');
        made.textContent = '✓';
      }
      break;
    case 'image':
      made.alt = '';
      showPicture(made, decoration.picture);
      break;
    case 'table':
      for (const cell of decoration.cells) {
        const shown = element('div', 'cell', made);
        place(shown, [cell.frame[0] - decoration.frame[0], cell.frame[1] - decoration.frame[1], cell.frame[2], cell.frame[3]]);
        setFont(shown, decoration.font, fonts);
        shown.style.lineHeight = cell.frame[3] + 'px';
        shown.textContent = cell.text;
      }
      break;
    case 'file':
      made.textContent = decoration.text || '附件';
      break;
    default:
      break;
  }
  return made;
}

// What the body was last drawn from: a scene that changed only quorvel's panels or the drawer draws it
// not again, which for a long note's thousands of characters on show takes a tenth of a second.
let bodyDrawn = null;

function drawBody() {
  const area = $('scrollarea');
  const body = $('body');
  const note = scene.note;
  const drawing = note ? JSON.stringify({ ...note, text: null }) + note.text : '';
  if (drawing !== bodyDrawn) {
    bodyDrawn = drawing;
    body.replaceChildren();
    if (note) drawText(area, body, note);
  }
  if (!note) {
    area.style.display = 'none';
    return;
  }
  // The input method's window opens beside the caret, kept to the scroll area: a caret scrolled out of
  // it would take the page's focused input, and the page's own scrolling, along.
  const top = note.visible[1] - note.body[1];
  const [from] = unitsBetween(note, top, top + note.visible[3]);
  const caretAt = note.selection[0] + note.selection[1];
  const caret = unitBox(note, caretAt);
  const [left, upper, width, height] = note.visible;
  const inputHeight = input.offsetHeight || 18;
  const [x, y] = caret ? [note.body[0] + caret.x, note.body[1] + caret.top] : [left, caretAt < from ? upper : upper + height];
  input.style.left = Math.min(Math.max(x, left), left + width - 2) + 'px';
  input.style.top = Math.min(Math.max(y, upper), upper + height - inputHeight) + 'px';
}

// The note's characters, selection, marked text, decorations and caret in the body.
function drawText(area, body, note) {
  area.style.display = '';
  // The body scrolls within its scroll area, which shows only what lies inside it: only that is drawn,
  // a long note's every character being an element of its own otherwise.
  place(area, note.visible);
  place(body, [note.body[0] - note.visible[0], note.body[1] - note.visible[1], note.body[2], note.body[3]]);
  const top = note.visible[1] - note.body[1];
  const bottom = top + note.visible[3];
  const shown = (frame) => frame[1] < bottom && frame[1] + frame[3] > top;
  const text = note.text;
  const [from, to] = unitsBetween(note, top, bottom);
  const attributes = attributesByUnit(note, from, to);
  const [selectionStart, selectionLength] = note.selection;
  // Monospaced blocks lie under the text and its selection.
  const decorations = note.decorations.filter((decoration) => decoration.kind !== 'code' && shown(decoration.frame));
  for (const block of note.decorations.filter((decoration) => decoration.kind === 'code' && shown(decoration.frame)))
    drawDecoration(body, block, note.fonts);
  for (let i = from; i < to; ++i) {
    const code = text.charCodeAt(i);
    if (code >= 0xdc00 && code <= 0xdfff) continue;  // drawn with its first half
    const box = unitBox(note, i);
    if (i >= selectionStart && i < selectionStart + selectionLength) {
      place(element('div', 'sel', body), [box.x, box.top, Math.max(box.width, 4), box.height]);
    }
    if (note.marked && i >= note.marked[0] && i < note.marked[0] + note.marked[1]) {
      place(element('div', 'marked', body), [box.x, box.top, box.width, box.height - 2]);
    }
    if (text[i] === '\n' || text[i] === '\ufffc') continue;
    const run = attributes.get(i) || note.runs[0];
    const font = run.font;
    const glyph = element('span', run.link ? 'g link' : 'g', body);
    glyph.dataset.unit = i;
    glyph.textContent = code >= 0xd800 && code <= 0xdbff ? text.slice(i, i + 2) : text[i];
    setFont(glyph, font, note.fonts);
    // Characters of one line stand on its bottom, whatever their size.
    Object.assign(glyph.style, {
      left: box.x + 'px',
      top: box.top + box.height - font.lineHeight + 'px',
      lineHeight: font.lineHeight + 'px',
      textDecoration: [run.underline || run.link ? 'underline' : '', run.strike ? 'line-through' : ''].join(' ').trim() || 'none',
    });
  }
  for (const decoration of decorations) drawDecoration(body, decoration, note.fonts);
  const caret = unitBox(note, selectionStart + selectionLength);
  if (caret && selectionLength === 0) place(element('div', 'caret', body), [caret.x, caret.top, 2, caret.height]);
}

// The sheet 添加链接… opened on the Notes window: its fields, 取消 and 好 where the session lays them out.
// A click on it goes to Notes at its place, as one in the body does; the keys go to the field that has them.
function drawLinkSheet() {
  const old = $('linksheet');
  const sheet = scene.note && scene.note.linkSheet;
  if (!sheet) {
    if (old) old.remove();
    return;
  }
  const made = element('div', '', null);
  made.id = 'linksheet';
  if (old) old.replaceWith(made);
  else $('screen').appendChild(made);
  place(made, sheet.frame);
  const [left, top] = sheet.frame;
  const inside = ([x, y, width, height]) => [x - left, y - top, width, height];
  for (const field of sheet.fields) {
    const label = element('span', 'label', made);
    label.textContent = field.label;
    place(label, [field.frame[0] - left - 96, field.frame[1] - top, 90, field.frame[3]]);
    const box = element('span', 'field' + (field.focused ? ' focused' : ''), made);
    place(box, inside(field.frame));
    box.textContent = field.text;
    if (field.focused) element('span', 'caret', box);
  }
  for (const [name, title] of [['cancel', '取消'], ['ok', '好']]) {
    const button = element('span', 'button ' + name, made);
    place(button, inside(sheet[name]));
    button.textContent = title;
  }
  made.addEventListener('mousedown', (event) => {
    event.preventDefault();
    event.stopPropagation();
    activateNotes();
    send('hands.click', { point: { point: [event.pageX, event.pageY] } });
    input.focus();
  });
}

// The system's question for each permission the application asked for and the user has not answered:
// answering is ticking (or leaving unticked) the permission below.
const permissionNames = { accessibility: '辅助功能', input: '输入监控', post: '发送按键' };
function drawDrawer() {
  const requested = scene.grants.requested || [];
  for (const box of document.querySelectorAll('[data-grant]')) {
    const state = scene.grants[box.dataset.grant];
    box.checked = state === true || state === 'granted';
    box.parentElement.classList.toggle('asked', requested.includes(box.dataset.grant));
  }
  const list = $('permission-requests');
  list.replaceChildren();
  for (const kind of requested) {
    const name = permissionNames[kind] || kind;
    element('div', '', list).textContent = `「Quorvel」请求「${name}」权限：勾选下面的「${name}」即可允许。`;
  }
}

// ---- quorvel's windows, panels and status items, as the application presented them

// Window coordinates run up from the bottom of the first screen; the page's run down from its top.
function pageFrame([x, y, width, height]) {
  return [x, scene.quorvel.screen[1] - y - height, width, height];
}

function styleNode(made, node) {
  if (node.frame) {
    made.style.position = 'absolute';
    place(made, node.frame);
  }
  if (node.font) {
    Object.assign(made.style, { fontSize: node.font.size + 'px', fontWeight: node.font.bold ? '700' : '400' });
    if (node.font.italic) made.style.fontStyle = 'italic';
    if (node.font.family) made.style.fontFamily = node.font.family;
  }
  if (node.foreground) made.style.color = node.foreground;
  if (node.background) made.style.background = node.background;
  if (node.material) made.classList.add(node.material);
  if (node.radius) Object.assign(made.style, { borderRadius: node.radius + 'px', overflow: 'hidden' });
  for (const style of node.styles || []) made.classList.add(style);
  if (node.enabled === false) made.style.opacity = '0.5';
}

// A text's title cut into its runs (UTF-16 ranges, as the page's strings count); links are clickable.
function fillText(made, node, click) {
  const title = node.title || '';
  const runs = (node.runs || []).slice().sort((a, b) => a.range[0] - b.range[0]);
  let at = 0;
  for (const run of runs) {
    if (run.range[0] > at) made.append(title.slice(at, run.range[0]));
    const part = element(run.link ? 'a' : 'span', '', made);
    part.textContent = title.slice(run.range[0], run.range[0] + run.range[1]);
    if (run.bold) part.style.fontWeight = '700';
    // A link is drawn as a link whatever colour its text has, as the platform's text views draw one.
    if (run.foreground && !run.link) part.style.color = run.foreground;
    const lines = [run.underline ? 'underline' : '', run.strike ? 'line-through' : ''].filter(Boolean);
    if (lines.length) part.style.textDecoration = lines.join(' ');
    if (run.background) part.style.background = run.background;
    if (run.size) part.style.fontSize = run.size + 'px';
    if (run.link) part.addEventListener('mousedown', (event) => {
      event.preventDefault();
      event.stopPropagation();
      click({ link: run.link });
    });
    at = run.range[0] + run.range[1];
  }
  if (at < title.length) made.append(title.slice(at));
}

// ---- form controls

// A press that acts at once and leaves the keys with the page's input.
function onPress(made, act) {
  made.addEventListener('mousedown', (event) => {
    event.preventDefault();
    event.stopPropagation();
    act(event);
  });
  return made;
}

// A field's text with its selection, caret and marked text; a secure field shows a dot per unit.
// A field that shows its title as a placeholder has no label: the title stands in the empty box.
function drawField(node, parent, click) {
  const made = element('div', 'qnode qfield', parent);
  const placeholder = (node.styles || []).includes('placeholder');
  if (!placeholder) element('span', 'qlabel', made).textContent = node.title || '';
  const box = element('span', 'qbox' + (node.focused ? ' focused' : ''), made);
  const text = node.kind === 'secureField' ? '•'.repeat(node.length || 0) : node.text || '';
  if (placeholder && !text && !node.marked) {
    if (node.focused) element('span', 'qcaret', box);
    element('span', 'qplaceholder', box).textContent = node.title || '';
  } else if (!node.focused) {
    box.textContent = text;
    if (!text && node.kind === 'secureField') box.classList.add('empty');
  } else {
    const [start, length] = node.selection || [text.length, 0];
    const marked = node.marked || [start, 0];
    box.append(text.slice(0, Math.min(start, marked[0])));
    if (node.marked) element('span', 'qmarked', box).textContent = text.slice(marked[0], marked[0] + marked[1]);
    else if (length) element('span', 'qsel', box).textContent = text.slice(start, start + length);
    const caretAt = node.marked ? marked[0] + marked[1] : start + length;
    if (!length || node.marked) element('span', 'qcaret', box);
    box.append(text.slice(caretAt));
  }
  onPress(made, () => {
    click({});
    const bounds = box.getBoundingClientRect();
    Object.assign(input.style, { left: bounds.right + window.scrollX + 'px', top: bounds.top + window.scrollY + 'px' });
    input.focus();
  });
  return made;
}

let openPicker = null;  // the key of the menu picker whose choices show

function drawChoices(node, parent, click, key) {
  const made = element('div', 'qnode qpicker' + (node.kind === 'tabs' ? ' qtabs' : ''), parent);
  if (node.title) element('span', 'qlabel', made).textContent = node.title;
  const chosen = (node.choices || []).find((choice) => choice.value === node.selection);
  const row = element('span', node.segmented || node.kind === 'tabs' ? 'qsegments' : 'qmenu', made);
  const menu = !node.segmented && node.kind !== 'tabs';
  if (menu) {
    const current = element('button', 'qchosen', row);
    current.textContent = (chosen ? chosen.title : '') + ' ▾';
    current.disabled = node.enabled === false;
    onPress(current, () => {
      openPicker = openPicker === key ? null : key;
      $('quorvel').dataset.drawn = '';
      draw();
    });
    if (openPicker !== key) return made;
  }
  const list = menu ? element('div', 'qchoices', row) : row;
  for (const choice of node.choices || []) {
    const option = element('button', 'qchoice' + (choice.value === node.selection ? ' chosen' : ''), list);
    option.textContent = choice.title;
    option.disabled = node.enabled === false;
    option.dataset.value = choice.value;
    onPress(option, () => {
      openPicker = null;
      click({ value: choice.value });
    });
  }
  return made;
}

// An HTML preview: no scripts (a sandbox without allow-scripts) and no network (the policy allows
// only inline styles and data: images).
function drawWebView(node, parent) {
  const frame = element('iframe', 'qnode qweb', parent);
  frame.setAttribute('sandbox', '');
  const policy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:";
  frame.setAttribute('csp', policy);
  frame.srcdoc = '<meta http-equiv="Content-Security-Policy" content="' + policy + '">' + (node.html || '');
  return frame;
}

// The system symbols that quorvel's windows name, as characters the page can draw; an unknown one shows
// its name, so that nothing the application drew goes missing.
const symbols = { 'checkmark': '✓', 'checkmark.circle.fill': '✔', 'exclamationmark.circle': '!' };
function symbol(name) {
  return symbols[name] || '[' + name + ']';
}

// Draws a node and its children; `number` counts the nodes depth first, as the application does.
function drawNode(node, parent, counter, clickNode) {
  const index = counter.next++;
  const click = (extra) => clickNode(index, Object.assign({ kind: node.kind, title: node.title || '' }, extra));
  let made;
  switch (node.kind) {
    case 'textField':
    case 'secureField':
      made = drawField(node, parent, click);
      break;
    case 'picker':
    case 'tabs':
      made = drawChoices(node, parent, click, counter.window + ':' + index);
      break;
    case 'disclosure':
      made = element('div', 'qnode qdisclosure', parent);
      onPress(element('div', 'qdisclose', made), () => click({})).textContent = (node.expanded ? '▾ ' : '▸ ') + (node.title || '');
      break;
    case 'divider':
      made = element('hr', 'qnode qdivider', parent);
      break;
    case 'webView':
      made = drawWebView(node, parent);
      break;
    case 'button':
      made = element('button', 'qnode', parent);
      fillText(made, node, click);
      made.disabled = node.enabled === false;
      if (node.on) made.classList.add('on');
      if (node.default) made.style.fontWeight = '700';
      made.addEventListener('mousedown', (event) => { event.preventDefault(); click({}); });
      break;
    case 'toggle': {
      made = element('label', 'qnode', parent);
      const box = element('input', '', made);
      box.type = 'checkbox';
      box.checked = !!node.on;
      made.append(' ' + (node.title || ''));
      made.addEventListener('mousedown', (event) => { event.preventDefault(); click({}); });
      break;
    }
    case 'text':
    case 'label':
      made = element('div', 'qnode qtext', parent);
      if (node.image) element('span', 'qsymbol', made).textContent = symbol(node.image);
      fillText(made, node, click);
      break;
    case 'image':
      made = element('div', 'qnode qimage', parent);
      made.textContent = symbol(node.image || '');
      break;
    default:
      made = element('div', 'qnode ' + node.kind, parent);
  }
  styleNode(made, node);
  if (node.menu) drawPopUp(made, node, click);
  made.dataset.node = counter.window + ':' + index;
  for (const child of node.children || []) drawNode(child, made, counter, clickNode);
}

// A menu popped up under its node, outside the panel's bounds; a row is chosen by its place.
function drawPopUp(made, node, click) {
  const rows = element('div', 'popup', $('quorvel'));
  const at = made.getBoundingClientRect();
  const layer = $('quorvel').getBoundingClientRect();
  Object.assign(rows.style, { left: (at.left - layer.left) + 'px', top: (at.bottom - layer.top + 2) + 'px' });
  node.menu.rows.forEach((row, index) => {
    const line = element('div', 'row' + (row.enabled === false ? ' disabled' : ''), rows);
    element('span', 'check', line).textContent = row.checked ? '✓' : '';
    line.append(row.title);
    line.addEventListener('mousedown', (event) => {
      event.preventDefault();
      event.stopPropagation();
      if (row.enabled !== false) click({ row: index });
    });
  });
  // A menu stays on the screen, which ends at the drawer: one that would run past it opens leftwards.
  const screenRight = Math.min(window.innerWidth, $('drawer').getBoundingClientRect().left);
  const width = rows.getBoundingClientRect().width;
  if (at.left + width > screenRight) rows.style.left = Math.max(0, at.right - width - layer.left) + 'px';
}

const quorvelBundle = 'com.velloran.Velloran';
// The layers of the page's stack, as its style sheet sets them for Notes (#screen), the dock, the drawer
// and the menu bar above: quorvel's windows stand behind or in front of Notes', its panels above both.
const behindLayer = '9';
const frontLayer = '11';
const floatingLayer = '20';

function drawPresentedWindow(client, window) {
  const layer = $('quorvel');
  const [x, y, width, height] = pageFrame(window.frame);
  const panel = window.kind === 'panel';
  const frame = element('div', panel ? 'qpanel' : 'qwindow', layer);
  frame.dataset.window = window.id;
  if (panel && window.opaque) frame.classList.add('opaque');
  // A panel that cannot take the key focus leaves the page's keys where they were: typing goes on in Notes.
  if (panel && !window.canBecomeKey) frame.addEventListener('mousedown', (event) => event.preventDefault());
  const titleHeight = panel ? 0 : 28;
  place(frame, [x, y - titleHeight, width, height + titleHeight]);
  if (!panel) {
    // A click into one of its windows brings quorvel to the front (its panels never take it there).
    frame.addEventListener('mousedown', () => {
      if (scene.frontmost !== quorvelBundle) send('hands.activate', { bundleID: quorvelBundle });
    }, true);
    const title = element('div', 'qtitle', frame);
    title.textContent = window.title || '';
    if (window.key) frame.classList.add('key');
    // A click on the title bar brings the window forward with the keys.
    onPress(title, () => send('hands.clickWindow', { client, window: window.id, node: 0 }));
    if (window.closable) {
      const close = element('span', 'qclose', title);
      close.title = '关闭';
      onPress(close, () => send('hands.closeWindow', { client, window: window.id }));
    }
  }
  const content = element('div', 'qcontent', frame);
  content.style.height = height + 'px';
  content.dataset.node = client + ':' + window.id;
  drawNode(window.content, content, { next: 0, window: client + ':' + window.id }, (node, extra) => {
    send('hands.clickWindow', Object.assign({ client, window: window.id, node }, extra));
  });
  return frame;
}

// An application's alert: a sheet below the title bar of the window it belongs to, or a free alert in
// the upper middle of the screen. It stands above every panel; its buttons answer it, the first being the
// default one.
const alertLayer = '26';
const alertWidth = 420;
function drawAlert(client, alert, window) {
  const layer = $('quorvel');
  const sheet = element('div', 'qalert' + (window ? ' sheet' : ''), layer);
  sheet.dataset.client = client;
  element('div', 'qalerticon', sheet).textContent = '◆';
  element('div', 'qalertmessage', sheet).textContent = alert.message || '';
  element('div', 'qalertinformative', sheet).textContent = alert.informative || '';
  const buttons = element('div', 'qalertbuttons', sheet);
  (alert.buttons || []).forEach((title, index) => {
    const button = element('button', index === 0 ? 'default' : '', buttons);
    button.textContent = title;
    onPress(button, () => send('hands.answerAlert', { client, button: index }));
  });
  sheet.style.zIndex = alertLayer;
  const screenWidth = scene.quorvel.screen[0];
  if (window) {
    const at = window.getBoundingClientRect();
    const base = layer.getBoundingClientRect();
    const width = Math.min(alertWidth, at.width - 24);
    Object.assign(sheet.style, { left: (at.left - base.left + (at.width - width) / 2) + 'px', top: (at.top - base.top + 28) + 'px', width: width + 'px' });
  } else {
    Object.assign(sheet.style, { left: (screenWidth - alertWidth) / 2 + 'px', top: '180px', width: alertWidth + 'px' });
  }
}

let openStatusItem = null;  // { client, item } while its menu shows

function drawStatusMenu(holder, client, index, item) {
  const items = element('div', 'srows', holder);
  (item.menu ? item.menu.rows : []).forEach((row, rowIndex) => {
    const line = element('div', 'row' + (row.enabled === false ? ' disabled' : ''), items);
    const title = element('span', '', line);
    element('span', 'check', title).textContent = row.checked ? '✓' : '';
    title.append(row.title);
    if (row.key) element('span', 'key', line).textContent = row.key;
    line.addEventListener('mousedown', (event) => {
      event.preventDefault();
      event.stopPropagation();
      if (row.enabled === false) return;
      openStatusItem = null;
      drawStatusItems();
      send('hands.pickMenu', { client, item: index, row: rowIndex, title: row.title });
    });
  });
}

function drawStatusItems() {
  const bar = $('statusitems');
  bar.replaceChildren();
  for (const { client, scene: presented } of scene.quorvel.clients) {
    presented.statusItems.forEach((item, index) => {
      const holder = element('span', 'sitem', bar);
      holder.dataset.client = client;
      holder.dataset.item = index;
      // The icon, with the title beside it when there is one (a count).
      holder.textContent = '◆' + (item.title || '');
      holder.title = item.description || '';
      const open = openStatusItem && openStatusItem.client === client && openStatusItem.item === index;
      if (open) {
        holder.classList.add('open');
        drawStatusMenu(holder, client, index, item);
      }
      holder.addEventListener('mousedown', (event) => {
        event.preventDefault();
        if (event.target !== holder) return;
        openStatusItem = open ? null : { client, item: index };
        // The application fills its menu as it opens.
        if (!open) send('hands.clickStatusItem', { client, item: index });
        drawStatusItems();
      });
    });
  }
}

function drawQuorvel() {
  const drawn = JSON.stringify(scene.quorvel) + JSON.stringify(openStatusItem) + JSON.stringify(openPicker) + scene.frontmost;
  const layer = $('quorvel');
  if (layer.dataset.drawn === drawn) return;
  layer.dataset.drawn = drawn;
  // Every redraw makes the windows anew: what the user scrolled stays where it was, and a view that
  // follows its end (a transcript) stays at its end while it grows, unless the user scrolled up from it.
  const scrolled = new Map();
  const leftEnd = new Set();
  for (const made of layer.querySelectorAll('[data-node]')) {
    if (made.scrollTop) scrolled.set(made.dataset.node, made.scrollTop);
    if (made.classList.contains('followsEnd') && made.scrollTop + made.clientHeight < made.scrollHeight - 2) leftEnd.add(made.dataset.node);
  }
  layer.replaceChildren();
  // By level, as the window server stacks them: windows at the normal level stand among the other
  // applications' windows, in front of Notes' only while quorvel is in front; panels float above them
  // all. Within a level, in the order the application gives them.
  const shown = [];
  for (const { client, scene: presented } of scene.quorvel.clients) {
    for (const window of presented.windows) shown.push({ client, window, level: window.kind === 'panel' ? window.level || 0 : 0 });
  }
  shown.sort((a, b) => a.level - b.level);
  const drawnWindows = new Map();
  for (const { client, window, level } of shown) {
    const made = drawPresentedWindow(client, window);
    made.style.zIndex = level > 0 ? floatingLayer : scene.frontmost === quorvelBundle ? frontLayer : behindLayer;
    drawnWindows.set(client + ':' + window.id, made);
  }
  for (const { client, scene: presented } of scene.quorvel.clients) {
    if (presented.alert) drawAlert(client, presented.alert, drawnWindows.get(client + ':' + presented.alert.window));
  }
  for (const made of layer.querySelectorAll('[data-node]')) {
    if (made.classList.contains('followsEnd') && !leftEnd.has(made.dataset.node)) made.scrollTop = made.scrollHeight;
    else if (scrolled.has(made.dataset.node)) made.scrollTop = scrolled.get(made.dataset.node);
  }
  // A field whose lines pass its height shows the caret's line.
  for (const caret of layer.querySelectorAll('.qfield.wrapping .qcaret')) keepInView(caret, caret.closest('.qbox'));
  drawStatusItems();
}

function keepInView(caret, box) {
  const shown = box.getBoundingClientRect();
  const at = caret.getBoundingClientRect();
  const border = box.clientTop;
  if (at.bottom > shown.bottom - border) box.scrollTop += at.bottom - (shown.bottom - border);
  else if (at.top < shown.top + border) box.scrollTop -= shown.top + border - at.top;
}

document.addEventListener('mousedown', (event) => {
  // The path as dispatched: a click on a status item redraws it before the event gets here.
  if (openStatusItem && !event.composedPath().includes($('statusitems'))) {
    openStatusItem = null;
    drawStatusItems();
  }
});

function draw() {
  const window = $('window');
  place(window, scene.window);
  const open = scene.note && scene.notes.find((note) => note.uuid === scene.note.uuid);
  $('title').textContent = open ? open.title : '备忘录';
  drawMenus();
  drawNoteList();
  drawBody();
  drawLinkSheet();
  drawDrawer();
  for (const icon of document.querySelectorAll('[data-bundle]')) icon.classList.toggle('front', icon.dataset.bundle === scene.frontmost);
  drawQuorvel();
  drawSessionControls();
  placeDock();
  placeDrawer();
}

// ---- the user's hands

// Presses and drags in the body go to Notes at their place on the screen, which the page shares with the
// session: Notes' layout says what lies there (a character edge, a checkbox).
let dragging = null;  // where the pressed button was last reported

function clickBody(event, extend) {
  dragging = [event.pageX, event.pageY];
  send('hands.click', Object.assign({ point: { point: dragging } }, extend ? { extend: true } : {}));
}

// A click into the Notes window brings Notes to the front, as on the desktop it stands for, and takes
// the keys from a window of quorvel's; wherever it lands, the keys stay with the page's input.
$('window').addEventListener('mousedown', (event) => {
  event.preventDefault();
  activateNotes();
  input.focus();
});
function activateNotes() {
  const quorvelKey = scene && scene.quorvel.clients.some(({ scene: presented }) => presented.windows.some((shown) => shown.key));
  if (scene && (scene.frontmost !== 'com.apple.Notes' || quorvelKey)) send('hands.activate', { bundleID: 'com.apple.Notes' });
}

// The body's text view fills its scroll area: a press in its margins goes to Notes too.
$('scrollarea').addEventListener('mousedown', (event) => {
  if (!scene || !scene.note) return;
  event.preventDefault();
  activateNotes();
  clickBody(event, false);
  input.focus();
});
// The wheel scrolls the body, in points (a browser set to scroll by lines turns them by a line's height).
$('scrollarea').addEventListener('wheel', (event) => {
  event.preventDefault();
  if (!scene || !scene.note || !event.deltaY) return;
  const delta = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaY * 18 : event.deltaY;
  send('hands.scroll', { point: { point: [event.pageX, event.pageY] }, delta });
}, { passive: false });
document.addEventListener('mousemove', (event) => {
  if (dragging === null || !(event.buttons & 1)) return;
  if (Math.abs(event.pageX - dragging[0]) + Math.abs(event.pageY - dragging[1]) < 3) return;
  clickBody(event, true);
});
document.addEventListener('mouseup', () => {
  dragging = null;
});
document.addEventListener('mousedown', (event) => {
  if (!event.target.closest('#menubar')) for (const open of document.querySelectorAll('.menu.open')) closeMenu(open);
});

input.addEventListener('keydown', (event) => {
  if (!keyboard || event.isComposing || event.keyCode === 229) return;
  const flags = keyboard.flags;
  let modifiers = (event.shiftKey ? flags.shift : 0) | (event.altKey ? flags.option : 0);
  // Control on this keyboard stands for the command key.
  if (event.ctrlKey || event.metaKey) {
    if (isBrowserPaste(event)) return;  // the paste event brings the browser's clipboard
    // A named key (an arrow, Return) by its name; a letter by its unshifted character.
    const code = keyboard.codes[event.key.length > 1 ? event.key : event.key.toLowerCase()];
    if (code === undefined) return;
    event.preventDefault();
    send('hands.key', { keyCode: code, flags: modifiers | flags.command });
    return;
  }
  const named = event.key.length > 1 ? keyboard.codes[event.key] : undefined;
  if (named === undefined) return;
  event.preventDefault();
  send('hands.key', { keyCode: named, flags: modifiers });
});

// Typed text comes as input; composition as marked text, then its commit.
let committed = null;
input.addEventListener('input', (event) => {
  if (event.isComposing || event.inputType === 'insertCompositionText') return;
  const text = input.value;
  input.value = '';
  if (committed !== null && text === committed) {
    committed = null;
    return;
  }
  committed = null;
  if (text) send('hands.type', { text });
});
input.addEventListener('compositionupdate', (event) => {
  send('hands.compose', { text: event.data || '' });
});
input.addEventListener('compositionend', (event) => {
  committed = event.data || '';
  input.value = '';
  send('hands.commit', { text: committed });
});

for (const icon of document.querySelectorAll('[data-bundle]')) {
  icon.addEventListener('mousedown', (event) => {
    event.preventDefault();
    send('hands.activate', { bundleID: icon.dataset.bundle });
  });
}

for (const box of document.querySelectorAll('[data-grant]')) {
  box.addEventListener('change', () => {
    send(box.checked ? 'hands.grant' : 'hands.revoke', { permissions: textArray([box.dataset.grant]) });
  });
}

// ---- the dock, below the Notes window

function placeDock() {
  const [, y, , height] = scene.window;
  const bottom = y + height;
  $('dock').style.top = bottom + 12 + 'px';
  $('dock').style.bottom = 'auto';
  document.body.style.minHeight = bottom + 60 + 'px';
}

// The menu bar spans the screen, and the drawer stands beside it, never over Notes or quorvel's windows.
// A page too narrow for both keeps the drawer folded at its right edge, over the screen only while the
// user opens it; the status items stay at that edge too (page.html), where the menu bar runs past it.
function placeDrawer() {
  if (!scene) return;
  const width = scene.quorvel.screen[0];
  const drawer = $('drawer');
  $('menubar').style.width = width + 'px';
  const folds = window.innerWidth < width + drawer.offsetWidth;
  if (folds !== drawer.classList.contains('folding')) {
    drawer.classList.toggle('folding', folds);
    drawer.classList.toggle('folded', folds);
  }
  drawer.style.left = folds ? '' : width + 'px';
}
window.addEventListener('resize', placeDrawer);
$('drawer-title').addEventListener('mousedown', (event) => {
  const drawer = $('drawer');
  if (!drawer.classList.contains('folding')) return;
  event.preventDefault();
  drawer.classList.toggle('folded');
});

// ---- the drawer's session controls: system version, idle time, pasteboard, faults

function drawSessionControls() {
  const session = scene.session;
  const version = $('system-version');
  if (![...version.options].some((option) => option.value === session.systemVersion)) {
    element('option', '', version).textContent = session.systemVersion;
  }
  if (document.activeElement !== version) version.value = session.systemVersion;
  const idle = $('idle-seconds');
  if (document.activeElement !== idle) idle.value = scene.grants.idleSeconds;
  const board = session.pasteboard;
  $('pasteboard-types').textContent = board.types.length ? board.types.join(' ') : '（空）';
  const text = $('pasteboard-text');
  if (document.activeElement !== text && text.dataset.count !== String(board.changeCount)) {
    text.value = board.text === null ? '' : board.text;
    text.dataset.count = String(board.changeCount);
  }
  // The file viewer: the files an application last asked it to show.
  const revealed = $('revealed');
  if (revealed.dataset.drawn !== JSON.stringify(session.revealed)) {
    revealed.dataset.drawn = JSON.stringify(session.revealed);
    revealed.replaceChildren();
    for (const url of session.revealed) {
      const path = url.replace(/^file:\/\//, '');
      let shown = path;
      try { shown = decodeURIComponent(path); } catch { /* shown as it came */ }
      element('li', '', revealed).textContent = shown;
    }
  }
  const faults = $('faults');
  if (faults.dataset.drawn !== JSON.stringify(session.faults)) {
    faults.dataset.drawn = JSON.stringify(session.faults);
    faults.replaceChildren();
    for (const fault of session.faults) {
      const label = element('label', '', faults);
      const box = element('input', '', label);
      box.type = 'checkbox';
      box.checked = fault.on;
      box.dataset.fault = fault.name;
      label.append(' ' + fault.name);
      box.addEventListener('change', () => {
        const on = [...faults.querySelectorAll('[data-fault]')].filter((each) => each.checked).map((each) => each.dataset.fault);
        send('hands.setFaults', { faults: textArray(on) });
      });
    }
  }
}

function base64(text) {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

// The general pasteboard's content becomes this text, as another app's copy would make it.
function setPasteboardText(text) {
  send('pasteboard.clear', { board: 'general' });
  return send('pasteboard.write', {
    board: 'general',
    items: { array: [{ dict: { 'public.utf8-plain-text': { data: base64(text) } } }] },
  });
}

$('system-version').addEventListener('change', (event) => send('hands.setSystemVersion', { version: event.target.value }));
$('idle-seconds').addEventListener('change', (event) => {
  const seconds = Number(event.target.value);
  if (Number.isFinite(seconds) && seconds >= 0) send('hands.setIdle', { seconds });
});
$('pasteboard-set').addEventListener('click', () => setPasteboardText($('pasteboard-text').value));

// ---- the browser's own paste: its clipboard's text goes through the session's pasteboard and ⌘V

function isBrowserPaste(event) {
  return event.key.toLowerCase() === 'v' && !event.shiftKey && !event.altKey;
}

input.addEventListener('paste', (event) => {
  event.preventDefault();
  const text = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
  if (text) setPasteboardText(text);
  send('hands.key', { keyCode: keyboard.codes.v, flags: keyboard.flags.command });
});

// ---- start

async function start() {
  keyboard = await (await fetch('keyboard' + query)).json();
  const events = new EventSource('events' + query);
  events.onmessage = (message) => {
    scene = JSON.parse(message.data);
    draw();
    document.body.dataset.ready = 'yes';
  };
  events.onerror = () => {
    $('status').textContent = '与会话的连接断开了，正在重连…';
  };
  // The session serves a few pages at once; the newest take over from this one.
  events.addEventListener('replaced', () => {
    replaced = true;
    events.close();
    $('status').textContent = '这个会话已在更新的页面中打开，本页不再更新。';
  });
  events.onopen = () => {
    $('status').textContent = '';
  };
  input.focus();
}
start();
