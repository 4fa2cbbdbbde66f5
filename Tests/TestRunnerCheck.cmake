# scripts/run-tests over a small suite of its own on a machine far busier than its cores (the load ctest
# reads stood in for): every test must still run, the timing ones too. Run by ctest with -D RUNNER=...
# -D FOLDER=...
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
set(suite "")
foreach(test plain timing.first timing.second)
  string(APPEND suite "add_test(${test} ${CMAKE_COMMAND} -E touch ${FOLDER}/ran-${test})\n")
endforeach()
string(APPEND suite "set_tests_properties(timing.first timing.second PROPERTIES LABELS timing)\n")
file(WRITE ${FOLDER}/CTestTestfile.cmake "${suite}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env VELLORAN_TEST_LOAD=1000 ${RUNNER}
                WORKING_DIRECTORY ${FOLDER} TIMEOUT 60 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "run-tests ended with ${result}:\n${output}")
endif()
foreach(test plain timing.first timing.second)
  if(NOT EXISTS ${FOLDER}/ran-${test})
    message(FATAL_ERROR "${test} did not run:\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${FOLDER})
