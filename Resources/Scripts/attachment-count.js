// Counts a note's attachments: run(argv) with argv[0] the note's scripting id; prints the count.
function run(argv) {
  var note = Application("Notes").notes.byId(argv[0]);
  if (note.passwordProtected()) throw new Error("LOCKED");
  return String(note.attachments().length);
}
