#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <tuple>

#include "IPC/IPCJSON.h"

namespace velloran {

// A failure that crosses the socket: an upper-snake-case code and a sentence for the user.
struct IPCFailure : std::exception {
    std::string code;
    std::string message;

    IPCFailure() = default;
    IPCFailure(std::string code, std::string message);

    // "CODE: message"
    std::string description() const { return code + ": " + message; }
    const char* what() const noexcept override { return message.c_str(); }

    bool operator==(const IPCFailure& other) const { return code == other.code && message == other.message; }

    static IPCFailure appNotRunning();
    // The application closed the connection before its answer was whole: it was running, and has
    // probably just quit or died.
    static IPCFailure connectionLost();
    // Nothing answers at the socket, and the caller was not to start the application: for itself, for
    // VELLORAN_SKIP_LAUNCH=1, or for VELLORAN_SOCKET.
    static IPCFailure notRunningAt(const std::filesystem::path& socket);
    static IPCFailure notRunningLaunchSwitchedOff();
    static IPCFailure notRunningAtGivenSocket(const std::filesystem::path& socket);
    // The application could not be started from `program` (empty: it was not found).
    static IPCFailure launchFailed(const std::filesystem::path& program);
    // It was started from `program` but did not answer within `seconds`.
    static IPCFailure launchUnanswered(const std::filesystem::path& program, double seconds);
    // It was started from `program` and ended before it answered.
    static IPCFailure launchEnded(const std::filesystem::path& program);
    static IPCFailure readOnly();
    // What the socket answers for an error that is neither an IPCFailure nor the system's own.
    static IPCFailure otherError();
    // A write request sent whose answer never came: the change may or may not have been made.
    static IPCFailure writeUnconfirmed();
    // A write request sent, and the application closed the connection before it answered.
    static IPCFailure writeInterrupted();
};

constexpr auto jsonFields(const IPCFailure*) {
    using IPCJSON::Field;
    return std::tuple{Field{"code", &IPCFailure::code}, Field{"message", &IPCFailure::message}};
}

// Exit statuses of the command-line program, by failure code alone.
namespace IPCExit {
int code(const IPCFailure& failure);
}

}  // namespace velloran
