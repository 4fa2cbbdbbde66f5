#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Platform/UI/ChangePublisher.h"
#include "Platform/UI/ViewNode.h"

namespace velloran {

// The feedback window's text and whether it was just copied. One per process, so the last report
// survives closing the window. Main thread only.
class DiagnosticsState {
public:
    static constexpr std::string_view collecting = "正在收集…";

    ChangePublisher& changes() { return changes_; }
    const std::string& text() const { return text_.get(); }
    void setText(std::string text) { text_.set(std::move(text)); }
    bool copied() const { return copied_.get(); }
    void setCopied(bool copied) { copied_.set(copied); }

private:
    ChangePublisher changes_;
    Published<std::string> text_{changes_, std::string(collecting)};
    Published<bool> copied_{changes_, false};
};

struct DiagnosticsActions {
    std::function<void()> refresh;
    std::function<void()> copy;
    std::function<void()> save;
};

namespace DiagnosticsView {

inline constexpr std::string_view title = "反馈问题";

ViewNode render(const DiagnosticsState& state, const DiagnosticsActions& actions);

}  // namespace DiagnosticsView

}  // namespace velloran
