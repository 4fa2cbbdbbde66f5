// The current-note script, with describe.js in front: prints the note selected in the Notes window (the
// first one when several are) as one JSON object.
function run() {
  var selection;
  try {
    selection = Application("Notes").selection();
  } catch (e) {
    throw new Error("NOTE_NOT_FOUND");
  }
  if (!selection || selection.length === 0) throw new Error("NOTE_NOT_FOUND");
  var note = selection[0];
  return JSON.stringify(describe(note, note.id()));
}
