// The read script, with describe.js in front: run(argv) with argv[0] the JSON list of scripting ids;
// prints a JSON list with one description per id, in order. Any failing call fails the whole run.
function run(argv) {
  var ids = JSON.parse(argv[0]);
  var Notes = Application("Notes");
  var out = [];
  for (var i = 0; i < ids.length; i++) out.push(describe(Notes.notes.byId(ids[i]), ids[i]));
  return JSON.stringify(out);
}
