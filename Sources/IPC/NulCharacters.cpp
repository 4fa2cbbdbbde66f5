#include "IPC/NulCharacters.h"

#include <fmt/format.h>

#include "IPC/IPCFailure.h"

namespace velloran::NulCharacters {

void refuse(std::string_view name, const std::optional<std::string>& text) {
    if (text && text->find('\0') != std::string::npos)
        throw IPCFailure("INVALID_ARGUMENT", fmt::format("{} 不能包含空字符（U+0000）。", name));
}

void refuseInTexts(const IPCParams& params) {
    refuse("query", params.query);
    refuse("title", params.title);
    refuse("heading", params.heading);
    refuse("markdown", params.markdown);
    if (params.vars)
        for (const auto& [name, value] : *params.vars) refuse("vars", value);
}

}  // namespace velloran::NulCharacters
