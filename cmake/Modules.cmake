# velloran_expose(TARGET NAME SOURCE): makes SOURCE (a module's folder, or one header) reachable as
# NAME ("NoteKitCore", "NoteKitCore/Document/VelloranError.h") through an include root of TARGET's
# own in the build tree. Targets that link TARGET find it there; no other target does.
function(velloran_expose target name source)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  get_filename_component(parent ${root}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  set(link ${root}/${name})
  set(current "")
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
  endif()
  if(NOT current STREQUAL source)  # also a build folder kept from another checkout
    file(CREATE_LINK ${source} ${link} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# velloran_module(NAME [AS PATH] [EXCLUDE sources...] [PUBLIC deps...] [PRIVATE deps...]): a static
# library from every source in the current folder, which includes name as PATH (NAME when absent):
# "NoteKitCore/Document/NoteDocument.h". Each module is reached only through its own include root, so a
# module that includes another it does not link fails to build. A dependency is PUBLIC only when the
# module's own headers include it or its operations throw its type.
function(velloran_module name)
  cmake_parse_arguments(ARG "" "AS" "EXCLUDE;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_AS)
    set(ARG_AS ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    return()  # a module whose code has not landed yet
  endif()
  add_library(${name} STATIC ${sources})
  velloran_expose(${name} ${ARG_AS} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  velloran_header_check(${name} ${CMAKE_CURRENT_SOURCE_DIR} ${name} ${ARG_PRIVATE})
endfunction()

# The environment of every test that runs the NotesSim script host: a sanitizer build that a machine busy
# with other builds can slow past Notes' own time-outs, which are stretched for it (ScriptProcess.h).
set(VELLORAN_TEST_ENVIRONMENT VELLORAN_SCRIPT_TIMEOUT_FACTOR=6)

# Where tests and their shared helpers find the fixtures, the sources and the programs built.
set(VELLORAN_TEST_DEFINITIONS
  VELLORAN_FIXTURES="${CMAKE_SOURCE_DIR}/Tests/fixtures"
  VELLORAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  VELLORAN_BINARY_DIR="${CMAKE_BINARY_DIR}")

# velloran_tests(MODULE DEPS ... [TIMING [FILTER]]): one GoogleTest executable for the folder Tests/MODULE.
# TIMING labels its tests timing, those the gtest FILTER names when one is given (as "Suite.*:Other.*"):
# tests that race a time-out against a process of their own (Notes' scripts, the headless browser), which
# scripts/run-tests starts as the machine's load allows.
function(velloran_tests module)
  cmake_parse_arguments(ARG "" "" "DEPS;TIMING" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${module}Tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} TestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE ${VELLORAN_TEST_DEFINITIONS})
  velloran_header_check(${target} ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_DEPS} TestSupport GTest::gtest GTest::gmock)
  if(TARGET ${target}Headers)
    target_compile_definitions(${target}Headers PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  endif()
  include(GoogleTest)
  # A skipped test is reported as skipped, not as passed, so a suite that silently stops running shows.
  set(properties TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ENVIRONMENT ${VELLORAN_TEST_ENVIRONMENT})
  if(NOT "TIMING" IN_LIST ARG_KEYWORDS_MISSING_VALUES AND NOT DEFINED ARG_TIMING)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
  elseif(NOT DEFINED ARG_TIMING)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties} LABELS timing)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 TEST_FILTER ${ARG_TIMING} PROPERTIES ${properties} LABELS timing)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 TEST_FILTER -${ARG_TIMING} PROPERTIES ${properties})
  endif()
endfunction()

# velloran_test_bundle(MODULE BUNDLE): copies a shipped resource bundle beside MODULE's test program, where
# the code under test looks for its own bundle.
function(velloran_test_bundle module bundle)
  set(target ${module}Tests)
  if(NOT TARGET ${target})
    return()
  endif()
  add_custom_target(${target}${bundle}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/Resources/${bundle}.bundle
            ${CMAKE_CURRENT_BINARY_DIR}/${bundle}.bundle)
  add_dependencies(${target} ${target}${bundle})
endfunction()
