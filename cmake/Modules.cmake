# velloran_module(NAME DEPS ...): a static library from every source in the current folder.
# Includes name the module ("NoteKitCore/NoteDocument.h"), so Sources/ and the top folder are on
# the include path; the link list states which modules a module may use.
function(velloran_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # a module whose code has not landed yet
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# velloran_tests(MODULE DEPS ...): one GoogleTest executable for the folder Tests/MODULE.
function(velloran_tests module)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${module}Tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} TestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    VELLORAN_FIXTURES="${CMAKE_SOURCE_DIR}/Tests/fixtures"
    VELLORAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELLORAN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  include(GoogleTest)
  # A skipped test is reported as skipped, not as passed, so a suite that silently stops running shows.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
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
