#include "Platform/Tasks/TaskRuntime.h"

namespace velloran {

void TaskRuntime::settle() {
    // Work hands its result to the loop before the pool counts it finished, so a pass that runs nothing
    // after the pool went idle leaves nothing behind.
    do {
        pool_.waitUntilIdle();
    } while (loop_.runUntilIdle() > 0);
}

}  // namespace velloran
