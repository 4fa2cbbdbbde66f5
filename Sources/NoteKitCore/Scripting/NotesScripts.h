#pragma once

#include <string_view>

// The JavaScript for Automation scripts that the system runs in Notes, as they ship in Resources/Scripts;
// each is written out unchanged for every run.
namespace velloran::NotesScripts {

// run(argv): argv[0] a JSON list of scripting ids; prints a JSON list of one object per note.
extern const std::string_view read;
// run(): prints the first selected note as one JSON object; throws NOTE_NOT_FOUND without a selection.
extern const std::string_view current;
// run(argv): argv[0] a scripting id; prints the number of the note's attachments; throws LOCKED.
extern const std::string_view attachmentCount;
// run(argv): argv[0] the path of "payload.json"; prints the note as Notes describes it afterwards.
extern const std::string_view write;

}  // namespace velloran::NotesScripts
