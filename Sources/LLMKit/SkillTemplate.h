#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Platform/Date.h"

// Filling a skill's {{name}} placeholders, and the date and note texts that go into them.
namespace velloran::SkillTemplate {

// A placeholder is a name of ASCII letters, digits, "_" and "." between "{{" and "}}". Names without a
// value stay as written; inserted values are not scanned again.
std::string render(std::string_view text, const std::map<std::string, std::string>& values);

// "yyyy-MM-dd HH:mm", or "yyyy-MM-dd" with dateOnly, in the current time zone.
std::string stamp(Date date, bool dateOnly);

// The title, the creation stamp and the trimmed Markdown, on their own lines.
std::string noteBlock(std::string_view title, Date created, std::string_view markdown);

}  // namespace velloran::SkillTemplate
