#include "App/DiagnosticsWindow.h"

namespace velloran::DiagnosticsView {

ViewNode render(const DiagnosticsState& state, const DiagnosticsActions& actions) {
    using namespace View;
    std::vector<ViewNode> buttons{button("重新收集", actions.refresh), spacer()};
    if (state.copied()) buttons.push_back(text("已复制", {"callout", "secondary"}));
    buttons.push_back(button("复制", actions.copy));
    buttons.push_back(defaultButton("存为文件…", actions.save));
    return vstack({
        text(std::string(title), {"title2", "bold"}),
        text("下面是这台 Mac 上 Quorvel 的诊断信息，不含笔记标题、正文和 API Key。请先看一遍，再复制或保存，连同问题描述（最好附截图）一起发给开发者。",
             {"callout", "secondary"}),
        identified("report", scroll(text(state.text(), {"caption", "monospaced", "selectable"}))),
        hstack(std::move(buttons)),
    });
}

}  // namespace velloran::DiagnosticsView
