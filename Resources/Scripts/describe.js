// The description of a note that the scripts print, shared by the read, current-note and write scripts
// (it is put in front of each of them). A locked note has no body and no path.
function describe(note, id) {
  var locked = note.passwordProtected();
  return {
    id: id,
    name: note.name(),
    html: locked ? "" : note.body(),
    folderPath: locked ? [] : containerPath(note),
    passwordProtected: locked,
    shared: note.shared(),
    created: note.creationDate().toISOString(),
    modified: note.modificationDate().toISOString()
  };
}

// The names of a note's containers from the outermost inward: the account first, then the folders down
// to the note's own. The climb stops at the first call that fails, and after 20 steps.
function containerPath(note) {
  var path = [];
  var node;
  try {
    node = note.container();
  } catch (e) {
    return path;
  }
  for (var steps = 0; node && steps < 20; steps++) {
    try {
      path.unshift(node.name());
    } catch (e) {
      break;
    }
    try {
      node = node.container();
    } catch (e) {
      break;
    }
  }
  return path;
}
