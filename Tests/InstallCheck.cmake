# Installs the build under a fresh prefix and checks that the programs and their resources are there,
# the resources where the programs look for them (share/quorvel beside bin/), and that the installed
# programs run away from the build tree. Run by ctest with -D BUILD_DIR=... -D PREFIX=...
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/quorvel bin/velloran bin/notes-sim bin/osascript share/quorvel/Velloran_LLMKit.bundle/BuiltinSkills/润色.md)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(program velloran notes-sim)
  execute_process(COMMAND ${PREFIX}/bin/${program} --help WORKING_DIRECTORY ${PREFIX}
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "installed ${program} does not run")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
