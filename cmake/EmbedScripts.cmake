# Writes the Notes scripts of Resources/Scripts into a C++ source as the program's text constants
# (NoteKitCore/Scripting/NotesScripts.h). Run as: cmake -DSCRIPTS=<folder> -DOUTPUT=<file> -P EmbedScripts.cmake
function(script_text variable)
  set(text "")
  foreach(name ${ARGN})
    file(READ ${SCRIPTS}/${name} part)
    string(APPEND text "${part}")
  endforeach()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# The scripts that describe notes share describe.js, which goes in front of them.
script_text(read describe.js read.js)
script_text(current describe.js current.js)
script_text(attachmentCount attachment-count.js)
script_text(write describe.js write.js)

set(delimiter "velloran_script")
set(source "// Made by cmake/EmbedScripts.cmake from Resources/Scripts.\n")
string(APPEND source "#include \"NoteKitCore/Scripting/NotesScripts.h\"\n\nnamespace velloran::NotesScripts {\n\n")
foreach(name read current attachmentCount write)
  string(APPEND source "const std::string_view ${name} = R\"${delimiter}(${${name}})${delimiter}\";\n\n")
endforeach()
string(APPEND source "}  // namespace velloran::NotesScripts\n")
file(WRITE ${OUTPUT}.new "${source}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
