#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "IPC/IPCParams.h"

// Texts holding U+0000 are refused wherever they come in: the full-text engine fails on one in a query,
// Notes keeps none in a note (a title with one was stored with U+FFFD in its place, unasked), a name
// with one would name a folder, note, template or skill that nobody can type, and a path ends at it.
namespace velloran::NulCharacters {

// INVALID_ARGUMENT "<name> 不能包含空字符（U+0000）。" when the text holds U+0000.
void refuse(std::string_view name, const std::optional<std::string>& text);

// The same for every text of a request that becomes a search or a note's text, or that names something:
// note ids, query, folder, tag, markdown, title, heading, skill, the template variables' names and
// values, theme, output folder, name and template.
void refuseInTexts(const IPCParams& params);

}  // namespace velloran::NulCharacters
