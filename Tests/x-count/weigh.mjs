// Weighs posts with twitter-text, X's own counting library. Reads a JSON list of texts on standard input
// and prints, for each, {weightedLength, valid}: its weighted length and whether X takes it.
// Exits 77 (the test is skipped) when the library is not installed.
let parseTweet;
try {
  ({ parseTweet } = (await import('twitter-text')).default);
} catch {
  console.error('twitter-text is not installed: run scripts/test (npm ci in Tests/x-count).');
  process.exit(77);
}

let input = '';
process.stdin.setEncoding('utf8');
for await (const chunk of process.stdin) input += chunk;
const weighed = JSON.parse(input).map((text) => {
  const { weightedLength, valid } = parseTweet(text);
  return { weightedLength, valid };
});
process.stdout.write(JSON.stringify(weighed));
