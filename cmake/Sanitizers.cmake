if(VELLORAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# Coverage-guided fuzzing (scripts/fuzz, clang only): every library is instrumented for libFuzzer.
# Beside the fuzzer's instrumentation, clang 14 cannot assemble its function-type check (part of
# "undefined") for the coroutines of Platform/Tasks ("Cannot represent a difference across sections"): that
# one check is left out, the others stay.
if(VELLORAN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
