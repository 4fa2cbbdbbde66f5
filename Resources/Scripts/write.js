// The write script, with describe.js in front. Carries out one command on Notes: run(argv) with argv[0]
// the path of "payload.json"; prints the note (or folder) as Notes describes it afterwards. Own failures
// are thrown as one of the codes READ_FAILED, INVALID_ARGUMENT, LOCKED, SHARED_READONLY, FOLDER_NOT_FOUND,
// NOTE_NOT_FOUND and CONFLICT.
function run(argv) {
  ObjC.import("Foundation");
  var text = ObjC.unwrap($.NSString.stringWithContentsOfFileEncodingError(argv[0], $.NSUTF8StringEncoding, $()));
  if (typeof text !== "string") throw new Error("READ_FAILED");
  var payload = JSON.parse(text);
  var Notes = Application("Notes");
  var folder = payload.folder || [];
  var html = payload.html || "";
  var createFolder = payload.createFolder === true;
  var allowShared = payload.allowShared === true;
  var note;

  switch (payload.command) {
    case "create": {
      var target = resolveFolder(Notes, folder, createFolder);
      var created = Notes.Note({ body: html });
      target.notes.push(created);
      return reply(createdNote(target, created));
    }
    case "read":
      return reply(Notes.notes.byId(payload.id));
    case "set-body":
      note = Notes.notes.byId(payload.id);
      refuse(note, allowShared);
      unchangedSince(note, payload.expectedModified);
      note.body = html;
      return reply(note);
    case "move":
      note = Notes.notes.byId(payload.id);
      refuse(note, allowShared);
      Notes.move(note, { to: resolveFolder(Notes, folder, createFolder) });
      return reply(note);
    case "show-folder": {
      var shown = resolveFolder(Notes, folder, false);
      Notes.show(shown);
      Notes.activate();
      var now = new Date().toISOString();
      return JSON.stringify({
        id: shown.id(),
        name: shown.name(),
        html: "",
        folderPath: [],
        passwordProtected: false,
        shared: false,
        created: now,
        modified: now
      });
    }
    case "show":
      note = Notes.notes.byId(payload.id);
      Notes.show(note, { separately: true });
      return reply(note);
    default:
      throw new Error("INVALID_ARGUMENT");
  }
}

// A new note object does not always answer id(); then the note is the latest of its name in the folder.
function createdNote(folder, note) {
  try {
    var id = note.id();
    if (id) return note;
  } catch (e) {}
  var matches = folder.notes.whose({ name: note.name() })();
  if (matches.length === 0) throw new Error("NOTE_NOT_FOUND");
  var chosen = matches[0];
  var chosenTime = modifiedTime(chosen);
  for (var i = 1; i < matches.length; i++) {
    var time = modifiedTime(matches[i]);
    if (time >= chosenTime) {
      chosen = matches[i];
      chosenTime = time;
    }
  }
  return chosen;
}

function modifiedTime(note) {
  try {
    return note.modificationDate().getTime();
  } catch (e) {
    return 0;
  }
}

// The default account first, then the others in Notes's order, each once.
function accountList(Notes) {
  var accounts = [];
  var seen = [];
  try {
    var first = Notes.defaultAccount();
    accounts.push(first);
    seen.push(first.id());
  } catch (e) {}
  try {
    var all = Notes.accounts();
    for (var i = 0; i < all.length; i++) {
      var id = null;
      try {
        id = all[i].id();
      } catch (e) {}
      if (id !== null && seen.indexOf(id) >= 0) continue;
      accounts.push(all[i]);
      if (id !== null) seen.push(id);
    }
  } catch (e) {}
  return accounts;
}

// A folder from its path; a first name that names an account limits the search to that account.
function resolveFolder(Notes, names, create) {
  if (names.length === 0) throw new Error("INVALID_ARGUMENT");
  var accounts = accountList(Notes);
  if (accounts.length === 0) throw new Error("FOLDER_NOT_FOUND");
  var searched = accounts;
  var path = names;
  if (names.length > 1) {
    var named = accounts.filter(function (account) {
      return account.name() === names[0];
    });
    if (named.length > 0) {
      searched = named;
      path = names.slice(1);
    }
  }
  for (var i = 0; i < searched.length; i++) {
    var found = walk(Notes, searched[i], path, create);
    if (found) return found;
  }
  throw new Error("FOLDER_NOT_FOUND");
}

function walk(Notes, container, names, create) {
  if (names.length === 0) return container;
  var matches = container.folders.whose({ name: names[0] })();
  if (matches.length === 0) {
    if (!create) return null;
    container.folders.push(Notes.Folder({ name: names[0] }));
    matches = container.folders.whose({ name: names[0] })();
    if (matches.length === 0) return null;
  }
  return walk(Notes, matches[0], names.slice(1), create);
}

function refuse(note, allowShared) {
  if (note.passwordProtected()) throw new Error("LOCKED");
  if (note.shared() && !allowShared) throw new Error("SHARED_READONLY");
}

// The new body was made from the note as it was read: text typed in Notes since then would be lost.
// The two dates come from Notes alike, so any difference beyond rounding to milliseconds is a change.
function unchangedSince(note, expected) {
  if (typeof expected !== "string") return;
  if (Math.abs(note.modificationDate().getTime() - Date.parse(expected)) > 1) throw new Error("CONFLICT");
}

function reply(note) {
  return JSON.stringify(describe(note, note.id()));
}
