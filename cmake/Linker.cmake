# GNU ld takes about three times as long as lld to link the sanitizer builds' test programs, which carry
# their debug information whole; lld is used where it is installed (scripts/setup installs it).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELLORAN_HAS_LLD)
if(VELLORAN_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()
