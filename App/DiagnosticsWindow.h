#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "App/AppPlatform.h"
#include "App/KeptWindow.h"
#include "Platform/ConcurrentQueue.h"
#include "Platform/UI/ChangePublisher.h"
#include "Platform/UI/ViewNode.h"

namespace velloran {

class AppModel;

// The feedback window's text and whether it was just copied. Kept with the window, so the last report
// survives closing it. Main thread only.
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

// The feedback window ("反馈问题"): the report collected anew at every opening and on 重新收集, built off
// the main thread, copied or saved as the user chooses. Made at its first opening and kept. Main thread
// only.
class DiagnosticsWindow {
public:
    // `alert` shows a sentence as the application's alert.
    DiagnosticsWindow(AppPlatform platform, std::shared_ptr<AppModel> model, std::function<void(const std::string&)> alert);
    DiagnosticsWindow(const DiagnosticsWindow&) = delete;
    DiagnosticsWindow& operator=(const DiagnosticsWindow&) = delete;

    void open() { window_.open(); }

private:
    void collect();
    void copy();
    void save();

    AppPlatform platform_;
    std::shared_ptr<AppModel> model_;
    std::function<void(const std::string&)> alert_;
    std::shared_ptr<DiagnosticsState> state_ = std::make_shared<DiagnosticsState>();
    KeptWindow window_;
    // The collections, none waiting for another; the last to finish decides the text.
    ConcurrentQueue collections_;
};

}  // namespace velloran
