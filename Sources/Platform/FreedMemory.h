#pragma once

namespace velloran::FreedMemory {

// Hands the memory the allocator keeps after large frees back to the system, so that a process that
// runs for weeks returns to its size after a burst of work (an index rebuild).
void giveBack();

}  // namespace velloran::FreedMemory
