/*
 * Translates hot-key registration bits into key-event flags one by one: 0x0300 gives command plus
 * shift, and bits outside the four tested are dropped.
 */
#include "Platform/Desktop/HotKeys.h"

#include "Platform/Desktop/EventPosting.h"

namespace velloran::HotKeyModifiers {

uint64_t eventFlags(uint32_t modifiers) {
    uint64_t flags = 0;
    if (modifiers & command) flags |= EventFlags::command;
    if (modifiers & shift) flags |= EventFlags::shift;
    if (modifiers & option) flags |= EventFlags::option;
    if (modifiers & control) flags |= EventFlags::control;
    return flags;
}

}  // namespace velloran::HotKeyModifiers
