#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// The sheet that 添加链接… opens on the Notes window: a field for the link's address and one for the
// text it shows, 取消 and 好. It takes the keys while it shows: Tab moves between the fields, Return
// presses 好 and Escape 取消. What 好 does is the app's. Main loop only.
class NotesLinkSheet {
public:
    enum class Field { address, text };
    // What a key or a click did.
    enum class Outcome { none, accepted, cancelled };

    // Geometry on the screen: under the title bar of the window at `window`, centred.
    static constexpr double width = 420;
    static constexpr double height = 150;
    static constexpr double titleBarHeight = 28;
    static constexpr std::string_view addressLabel = "链接地址：";
    static constexpr std::string_view textLabel = "显示文本：";

    // Offers the selected text as the text, and as the address too when it is a web address.
    NotesLinkSheet(const SessionRect& window, const std::string& selected);

    const std::u16string& address() const { return address_; }
    const std::u16string& text() const { return text_; }
    Field focused() const { return focused_; }

    SessionRect frame() const;
    SessionRect fieldFrame(Field field) const;
    SessionRect okFrame() const;
    SessionRect cancelFrame() const;

    // A key-down with what it types (empty when it types nothing).
    Outcome key(uint16_t keyCode, std::u16string_view characters);
    void type(std::u16string_view text);
    Outcome click(SessionPoint point);

private:
    std::u16string& field() { return focused_ == Field::address ? address_ : text_; }

    SessionRect window_;
    std::u16string address_;
    std::u16string text_;
    Field focused_ = Field::address;
};

}  // namespace velloran
