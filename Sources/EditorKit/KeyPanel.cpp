#include "EditorKit/KeyPanel.h"

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"

namespace velloran {

bool KeyPanel::performKeyEquivalent(uint16_t keyCode, uint64_t flags, const std::u16string&) {
    if ((flags & EventFlags::modifiers) != EventFlags::command) return false;
    // The digit as the key types it without modifiers, whatever the event's own characters say.
    auto typed = USKeyboard::characters(keyCode, false);
    if (!typed || typed->size() != 1 || (*typed)[0] < u'1' || (*typed)[0] > u'9') return false;
    if (onCommandDigit) onCommandDigit((*typed)[0] - u'0');
    return true;
}

}  // namespace velloran
