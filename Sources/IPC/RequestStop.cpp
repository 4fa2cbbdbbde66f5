/*
 * Keeps the stop token of the current request in a thread-local variable. Scopes nest: each puts
 * back the token it replaced, and the default token never reports a stop.
 */
#include "IPC/RequestStop.h"

#include <utility>

namespace velloran::RequestStop {

namespace {

thread_local std::stop_token current;

}  // namespace

Scope::Scope(std::stop_token token) : previous_(std::exchange(current, std::move(token))) {}

Scope::~Scope() { current = std::move(previous_); }

bool requested() { return current.stop_requested(); }

std::stop_token token() { return current; }

void check() {
    if (requested()) throw clientGone();
}

IPCFailure clientGone() { return IPCFailure("READ_FAILED", "客户端已经断开，请求没有做完就停下了。"); }

}  // namespace velloran::RequestStop
