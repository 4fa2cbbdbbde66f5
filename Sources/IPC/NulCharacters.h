#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "IPC/IPCParams.h"

// Texts holding U+0000 are refused wherever they come in: the full-text engine fails on one in a query,
// and Notes keeps none in a note (a title with one was stored with U+FFFD in its place, unasked).
namespace velloran::NulCharacters {

// INVALID_ARGUMENT "<name> 不能包含空字符（U+0000）。" when the text holds U+0000.
void refuse(std::string_view name, const std::optional<std::string>& text);

// The same for every text of a request that becomes a search or a note's text: query, title, heading,
// markdown and the template variables.
void refuseInTexts(const IPCParams& params);

}  // namespace velloran::NulCharacters
