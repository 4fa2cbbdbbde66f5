#pragma once

#include <stop_token>

#include "IPC/IPCFailure.h"

// Whether the client of the request this thread serves is still there to take the answer. The socket
// server marks each request it hands on; the work looks at its natural steps and gives up once the client
// has gone. Work that no socket request started (the application's own windows) never stops.
namespace velloran::RequestStop {

// The request served on this thread while the scope lasts.
class Scope {
public:
    explicit Scope(std::stop_token token);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::stop_token previous_;
};

bool requested();
// The stop of the request served on this thread, for the steps of it that run elsewhere.
std::stop_token token();
// Throws clientGone() once the client has gone.
void check();
IPCFailure clientGone();

}  // namespace velloran::RequestStop
