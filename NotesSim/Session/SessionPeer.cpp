#include "NotesSim/Session/SessionPeer.h"

#include "Platform/Desktop/SessionCodec.h"

namespace velloran {

void SessionPeer::send(const SessionMessage& message) { sender_(SessionCodec::encode(message)); }

}  // namespace velloran
