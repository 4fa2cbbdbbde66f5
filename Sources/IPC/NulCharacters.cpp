/*
 * Checks the texts of a request field by field and throws at the first one that holds U+0000, so
 * the failure names one field even if several hold it. Absent fields pass.
 */
#include "IPC/NulCharacters.h"

#include <fmt/format.h>

#include "IPC/IPCFailure.h"

namespace velloran::NulCharacters {

void refuse(std::string_view name, const std::optional<std::string>& text) {
    // std::string searches its full length, where a C string function would stop at the NUL.
    if (text && text->find('\0') != std::string::npos)
        throw IPCFailure("INVALID_ARGUMENT", fmt::format("{} 不能包含空字符（U+0000）。", name));
}

void refuseInTexts(const IPCParams& params) {
    refuse("id", params.id);
    if (params.ids)
        for (const auto& id : *params.ids) refuse("ids", id);
    refuse("query", params.query);
    refuse("folder", params.folder);
    refuse("tag", params.tag);
    refuse("markdown", params.markdown);
    refuse("title", params.title);
    refuse("heading", params.heading);
    refuse("skill", params.skill);
    if (params.vars)
        for (const auto& [name, value] : *params.vars) {
            // Name and value are both reported as "vars".
            refuse("vars", name);
            refuse("vars", value);
        }
    refuse("theme", params.theme);
    refuse("out", params.out);
    refuse("name", params.name);
    refuse("template", params.templateName);
    refuse("markdownFolder", params.markdownFolder);
}

}  // namespace velloran::NulCharacters
