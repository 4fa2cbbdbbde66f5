#pragma once

#include <string>

namespace velloran {

// What the user chose on the selection toolbar.
struct ToolbarAction {
    enum class Kind {
        inlineStyle,  // `value`: "bold", "italic", "underline" or "strike"
        paragraph,    // `value`: "title", "heading", "subheading" or "body"
        skill,        // `value`: the skill's name
        checklist,
        link,
    };

    Kind kind = Kind::checklist;
    std::string value;

    static ToolbarAction inlineStyle(std::string style) { return {Kind::inlineStyle, std::move(style)}; }
    static ToolbarAction paragraph(std::string command) { return {Kind::paragraph, std::move(command)}; }
    static ToolbarAction skill(std::string name) { return {Kind::skill, std::move(name)}; }
    static ToolbarAction checklist() { return {Kind::checklist, {}}; }
    static ToolbarAction link() { return {Kind::link, {}}; }

    bool operator==(const ToolbarAction&) const = default;
};

}  // namespace velloran
