#pragma once

#include <exception>
#include <string>
#include <vector>

namespace velloran {

// The one error value of the system: a code programs compare and a sentence shown to the user.
struct VelloranError : std::exception {
    std::string code;
    std::string message;

    VelloranError(std::string code, std::string message) : code(std::move(code)), message(std::move(message)) {}

    static VelloranError readFailed(std::string message) { return {"READ_FAILED", std::move(message)}; }
    static VelloranError writeFailed(std::string message) { return {"WRITE_FAILED", std::move(message)}; }
    static const VelloranError permissionDB;
    static const VelloranError permissionAutomation;
    static VelloranError notFound(const std::string& what) { return {"NOT_FOUND", "找不到" + what + "。"}; }
    static VelloranError invalidArgument(std::string message) { return {"INVALID_ARGUMENT", std::move(message)}; }
    static const VelloranError locked;
    static const VelloranError sharedReadonly;
    static const VelloranError conflict;
    static VelloranError unsafeWrite(const std::vector<std::string>& reasons);
    static const VelloranError appNotRunning;
    static const VelloranError permissionAX;
    // PERMISSION_AX for a step that found Notes out of the editor's reach, in that step's words.
    static VelloranError accessibilityFailed(std::string message) { return {"PERMISSION_AX", std::move(message)}; }
    static VelloranError llmFailed(std::string message) { return {"LLM_FAILED", std::move(message)}; }
    static const VelloranError readOnlyMode;
    // The editor enhancement cannot make an in-editor write now; the caller may write another way.
    static const VelloranError editorUnavailable;

    // "CODE: message"
    std::string description() const { return code + ": " + message; }
    const char* what() const noexcept override { return message.c_str(); }

    bool operator==(const VelloranError& other) const;
};

}  // namespace velloran
