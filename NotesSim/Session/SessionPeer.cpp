#include "NotesSim/Session/SessionPeer.h"

#include "Platform/Desktop/SessionCodec.h"

namespace velloran {

void SessionPeer::send(const SessionMessage& message) {
    // Taken out while it is in use, so that a send from within the sender writes into a line of its own.
    std::string line = std::move(line_);
    SessionCodec::encode(message, line);
    sender_(line);
    line_ = std::move(line);
}

}  // namespace velloran
