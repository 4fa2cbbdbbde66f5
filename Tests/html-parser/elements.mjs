// Reads an HTML fragment on standard input as a browser does and prints its elements in document
// order as JSON: each one's tag, its attributes as [name, value] pairs, and its text.
import { parseFragment } from 'parse5';

let html = '';
for await (const chunk of process.stdin) html += chunk;

const textOf = (node) =>
  node.nodeName === '#text' ? node.value : (node.childNodes ?? []).map(textOf).join('');

const elements = [];
const visit = (node) => {
  if (node.tagName) {
    elements.push({ tag: node.tagName, attrs: node.attrs.map((a) => [a.name, a.value]), text: textOf(node) });
  }
  for (const child of node.childNodes ?? []) visit(child);
};
visit(parseFragment(html));
process.stdout.write(JSON.stringify(elements));
