/*
 * Shows the diagnostics report and lets the user collect it again, copy it or save it. A
 * collection takes its snapshot on the main thread, builds the text on a queue and posts it back
 * to the main loop, which alone writes the shared state. Copying and saving take whatever text
 * that state holds at the time.
 */
#include "App/DiagnosticsWindow.h"

#include <fmt/format.h>

#include "App/AppModel.h"
#include "App/Diagnostics.h"
#include "Platform/AtomicFile.h"
#include "Platform/HomeFolder.h"

namespace velloran::DiagnosticsView {

ViewNode render(const DiagnosticsState& state, const DiagnosticsActions& actions) {
    using namespace View;
    std::vector<ViewNode> buttons{button("重新收集", actions.refresh), spacer()};
    if (state.copied()) buttons.push_back(text("已复制", {"callout", "secondary"}));
    buttons.push_back(button("复制", actions.copy));
    buttons.push_back(defaultButton("存为文件…", actions.save));
    return vstack({
        text(std::string(title), {"title2", "bold"}),
        text("下面是这台电脑上 Quorvel 的诊断信息，不含笔记标题、正文和 API Key。请先看一遍，再复制或保存，连同问题描述（最好附截图）一起发给开发者。",
             {"callout", "secondary"}),
        identified("report", scroll(text(state.text(), {"caption", "monospaced", "selectable"}))),
        hstack(std::move(buttons)),
    });
}

}  // namespace velloran::DiagnosticsView

namespace velloran {

DiagnosticsWindow::DiagnosticsWindow(AppPlatform platform, std::shared_ptr<AppModel> model,
                                     std::function<void(const std::string&)> alert)
    : platform_(std::move(platform)),
      model_(std::move(model)),
      alert_(std::move(alert)),
      window_(platform_.ui, {std::string(DiagnosticsView::title), {640, 560}, {}}, [this]() -> std::optional<WindowContent> {
          DiagnosticsActions actions{.refresh = [this] { collect(); }, .copy = [this] { copy(); }, .save = [this] { save(); }};
          // The drawing closure owns a share of the state, while the three actions and the
          // collection callback reach the window through `this`.
          return WindowContent{[state = state_, actions] { return DiagnosticsView::render(*state, actions); },
                               [this] { collect(); }};
      }) {}

void DiagnosticsWindow::collect() {
    auto snapshot = Diagnostics::snapshot(*model_, platform_);
    state_->setText(std::string(DiagnosticsState::collecting));
    state_->setCopied(false);
    // The task holds its own model and platform but only a weak hold on the state, so a report
    // finished after the window has gone is dropped.
    collections_.async([model = model_, snapshot, platform = platform_, state = std::weak_ptr(state_)] {
        auto text = Diagnostics::report(*model, snapshot, platform);
        // Back to the main loop, since the state may be touched on the main thread only.
        platform.mainLoop->async([state, text = std::move(text)]() mutable {
            if (auto shown = state.lock()) shown->setText(std::move(text));
        });
    });
}

void DiagnosticsWindow::copy() {
    platform_.pasteboard->clearContents();
    platform_.pasteboard->setString(state_->text());
    // Stays set until the next collection clears it.
    state_->setCopied(true);
}

void DiagnosticsWindow::save() {
    auto now = platform_.mainLoop->clock().now().localFields();
    // Zero-padded fields: month 5, day 2 at 14:03 ends the name in 0502-1403.txt.
    auto name = fmt::format("Quorvel诊断-{:04}{:02}{:02}-{:02}{:02}.txt", now.year, now.month, now.day, now.hour,
                            now.minute);
    auto desktop = HomeFolder::path() / "Desktop";
    // Taking the error code keeps a failed look at the folder from throwing; the panel then gets
    // no starting directory.
    std::error_code error;
    auto answer = platform_.ui->runSavePanel({
        .nameFieldValue = name,
        .allowedContentTypes = {"public.plain-text"},
        .directory = std::filesystem::is_directory(desktop, error) ? std::optional(desktop) : std::nullopt,
    });
    if (answer.unavailable) return alert_("这个桌面不能显示存储文件的面板，诊断信息没有保存。请点「复制」。");
    // The panel was shown but no place was chosen, so nothing is written or told.
    if (!answer.location) return;
    try {
        AtomicFile::write(*answer.location, state_->text());
    } catch (const std::exception&) {
        alert_("诊断信息没有保存：“" + answer.location->string() + "”没能写入。请换一个位置再存，或者点「复制」。");
    }
}

}  // namespace velloran
