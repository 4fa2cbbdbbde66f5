#include "Platform/FreedMemory.h"

// __GLIBC__ comes from the C library's headers: one goes before the test, or a build that compiles this
// source on its own leaves the call out.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velloran::FreedMemory {

void giveBack() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace velloran::FreedMemory
