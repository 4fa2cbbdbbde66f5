#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velloran {

// The general pasteboard, as far as the application puts plain text on it.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const std::string& text) = 0;
    // The plain text on the pasteboard; none when it holds none.
    virtual std::optional<std::string> string() const = 0;
};

// A pasteboard of this process alone, for a session without a window system.
class MemoryPasteboard : public Pasteboard {
public:
    void clearContents() override;
    void setString(const std::string& text) override;
    std::optional<std::string> string() const override;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace velloran
