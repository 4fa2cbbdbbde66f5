# Every header compiles on its own: with -DVELLORAN_HEADER_CHECK=ON each one is compiled alone, in a source
# of its own that includes nothing else, so that a header that does not include what it uses fails to
# build. A unity build compiles it after the headers of the sources before it, which can hide that.
option(VELLORAN_HEADER_CHECK "Compile every header on its own" OFF)
# Builds every header check, and nothing else.
if(VELLORAN_HEADER_CHECK)
  add_custom_target(header-check)
endif()

# velloran_header_check(NAME FOLDER LINKS...): the headers below FOLDER, each compiled with what a source
# that links LINKS sees. Nothing is linked.
function(velloran_header_check name folder)
  if(NOT VELLORAN_HEADER_CHECK)
    return()
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${folder}/*.h)
  set(sources)
  foreach(header ${headers})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${header})
    set(source ${CMAKE_BINARY_DIR}/header-check/${relative}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
    list(APPEND sources ${source})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name}Headers OBJECT ${sources})
  set_target_properties(${name}Headers PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name}Headers PRIVATE ${ARGN})
  # Only whether it compiles is wanted: no debug information nor instrumentation to make.
  target_compile_options(${name}Headers PRIVATE -g0 -O0 $<$<BOOL:${VELLORAN_SANITIZE}>:-fno-sanitize=all>)
  add_dependencies(header-check ${name}Headers)
endfunction()
