# scripts/run-tests over a small suite of its own on a machine far busier than its cores (the load ctest
# reads stood in for): every test must still run, the timing ones too. Then on an idle machine, tests
# that keep a core busy: never more at once than a quarter of the cores (at least one). Run by ctest with
# -D RUNNER=... -D FOLDER=...

# Runs the runner over `suite` (a CTestTestfile's text) in a fresh FOLDER with the load given; its output
# in `output`. Fails the check when the runner does.
function(run_suite suite load timeout)
  file(REMOVE_RECURSE ${FOLDER})
  file(MAKE_DIRECTORY ${FOLDER})
  file(WRITE ${FOLDER}/CTestTestfile.cmake "${suite}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env VELLORAN_TEST_LOAD=${load} ${RUNNER}
                  WORKING_DIRECTORY ${FOLDER} TIMEOUT ${timeout} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "run-tests ended with ${result}:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(suite "")
foreach(test plain timing.first timing.second)
  string(APPEND suite "add_test(${test} ${CMAKE_COMMAND} -E touch ${FOLDER}/ran-${test})\n")
endforeach()
string(APPEND suite "set_tests_properties(timing.first timing.second PROPERTIES LABELS timing)\n")
run_suite("${suite}" 1000 60)
foreach(test plain timing.first timing.second)
  if(NOT EXISTS ${FOLDER}/ran-${test})
    message(FATAL_ERROR "${test} did not run:\n${output}")
  endif()
endforeach()

# Each busy test notes how many busy ones run while it does.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR busy_at_most "${cores} / 4")
if(busy_at_most LESS 1)
  set(busy_at_most 1)
endif()
set(suite "")
foreach(index RANGE 1 ${cores})
  string(APPEND suite "add_test(busy.${index} sh -c \"touch on.${index}; sleep 1; ls on.* | wc -l >>counts; rm on.${index}\")\n")
  string(APPEND suite "set_tests_properties(busy.${index} PROPERTIES LABELS \"timing;busy\" WORKING_DIRECTORY ${FOLDER})\n")
endforeach()
run_suite("${suite}" 0 120)
file(STRINGS ${FOLDER}/counts counts)
list(LENGTH counts ran)
if(NOT ran EQUAL cores)
  message(FATAL_ERROR "${ran} of ${cores} busy tests ran:\n${output}")
endif()
foreach(count ${counts})
  string(STRIP "${count}" count)
  if(count GREATER busy_at_most)
    message(FATAL_ERROR "${count} busy tests ran at once, at most ${busy_at_most} may:\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${FOLDER})
