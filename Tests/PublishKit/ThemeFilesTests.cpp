/*
 * Checks how a theme name becomes an article style sheet or a card style: the user folder is asked
 * first, then the bundle, then the values compiled in. The fixture writes small theme files with
 * telling values, so a result shows which file answered. The last test reads the real bundle
 * instead and needs it beside the test program.
 */
#include <gtest/gtest.h>

#include "PublishKit/ThemeFiles.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

const std::string builtinCSS =
    "h1 { font-size: 22px; color: #222222; } p { font-size: 16px; color: #333333; line-height: 1.8; } "
    "pre { white-space: pre-wrap; }";

// A bundle with its own themes 简洁 and 杂志, and a user folder beside it.
struct Themes {
    // Must stay the first member: bundle and user are initialized from its path, and members are
    // initialized in the order they are declared.
    ScratchFolder root{"themes"};
    fs::path bundle = root.path() / "Velloran_PublishKit.bundle";
    fs::path user = root.path() / "user";

    Themes() {
        writeFile(bundle / "Themes" / "wechat" / "简洁.css", "p { color: plain; }");
        writeFile(bundle / "Themes" / "wechat" / "杂志.css", "p { color: magazine; }");
        writeFile(bundle / "Themes" / "xhs" / "简洁.html", "<style>:root { --bg: #bundle; --code: #c0de; }</style>");
        fs::create_directories(user);
    }
};

}  // namespace

TEST(ThemeFiles, FindsStyleSheetsUserFirstThenBundleThenBuiltIn) {
    Themes t;
    EXPECT_EQ(ThemeFiles::wechatCSS("杂志", std::nullopt, t.bundle), "p { color: magazine; }");
    EXPECT_EQ(ThemeFiles::wechatCSS("其他", std::nullopt, t.bundle), "p { color: plain; }");
    EXPECT_EQ(ThemeFiles::wechatCSS("杂志", t.user, t.bundle), "p { color: magazine; }");
    writeFile(t.user / "wechat" / "杂志.css", "");
    EXPECT_EQ(ThemeFiles::wechatCSS("杂志", t.user, t.bundle), "");  // an empty user file is a style sheet
    // These two bytes are not valid UTF-8, so the file is passed over, and as the bundle has no 坏
    // either, its 简洁 answers.
    writeFile(t.user / "wechat" / "坏.css", "\xff\xfe");
    EXPECT_EQ(ThemeFiles::wechatCSS("坏", t.user, t.bundle), "p { color: plain; }");
    EXPECT_EQ(ThemeFiles::wechatCSS("杂志", std::nullopt, t.root.path() / "missing.bundle"), builtinCSS);
}

TEST(ThemeFiles, NamesThatCouldLeaveTheThemeFolderNameNoTheme) {
    Themes t;
    writeFile(t.root.path() / "secret.css", "p { color: secret; }");
    writeFile(t.user / "wechat" / "sub" / "x.css", "p { color: sub; }");
    writeFile(t.user / "wechat" / ".hidden.css", "p { color: hidden; }");
    writeFile(t.user / "xhs" / "..html", "--bg: #dots;");
    // Each name but the last has a matching file above for one of the two kinds (. plus .html
    // gives ..html), so the fallback shows that the name was refused, not that a file was missing.
    // The length 8 keeps the zero byte and the x after the six bytes of 杂志.
    for (const std::string& name : std::vector<std::string>{"../../secret", "sub/x", ".hidden", ".", std::string("杂志\0x", 8)}) {
        EXPECT_EQ(ThemeFiles::wechatCSS(name, t.user, t.bundle), "p { color: plain; }") << name;
        EXPECT_EQ(ThemeFiles::xhsStyle(name, t.user, t.bundle).background, "#bundle") << name;
    }
}

TEST(ThemeFiles, ReadsCardStylesFromOneFile) {
    Themes t;
    XHSStyle builtin;
    EXPECT_EQ(builtin.font, "\"PingFang SC\", sans-serif");
    EXPECT_EQ(builtin.font.size(), 25u);
    struct Case {
        const char* name;
        std::string file;
        XHSStyle expected;
    };
    // Gives the defaults with one field changed, so each case also checks that the other fields
    // were left alone.
    auto with = [](auto field, std::string value) {
        XHSStyle style;
        style.*field = std::move(value);
        return style;
    };
    // A value runs from the colon to the next semicolon and is trimmed; without that semicolon, or
    // with nothing left, the default stays. The search is plain text: --page--bg: contains --bg:,
    // so pink is found before white.
    const Case cases[] = {
        {"only --bg", "<style>:root{--bg: #fafafa ;}</style>", with(&XHSStyle::background, "#fafafa")},
        {"not HTML at all", "--ink:#333;", with(&XHSStyle::ink, "#333")},
        {"blank before the colon", "--accent : red;", {}},
        {"no closing semicolon", "--muted: grey", {}},
        {"only blanks", "--code:  \n ;", {}},
        {"first occurrence, also inside a longer name", "--page--bg: pink; --bg: white;",
         with(&XHSStyle::background, "pink")},
        {"font with quotes", "--font: \"Noto Sans\", serif;", with(&XHSStyle::font, "\"Noto Sans\", serif")},
    };
    for (const auto& c : cases) {
        writeFile(t.user / "xhs" / "测试.html", c.file);
        // The user file wins whole: what it lacks is built in, not taken from the bundle.
        EXPECT_EQ(ThemeFiles::xhsStyle("测试", t.user, t.bundle), c.expected) << c.name;
    }
    // The bundle has no card file 其他, so its 简洁 is read.
    auto fromBundle = ThemeFiles::xhsStyle("其他", std::nullopt, t.bundle);
    EXPECT_EQ(fromBundle.background, "#bundle");
    EXPECT_EQ(fromBundle.codeBackground, "#c0de");
    EXPECT_EQ(ThemeFiles::xhsStyle("x", std::nullopt, t.root.path() / "missing.bundle"), XHSStyle{});
}

TEST(ThemeFiles, ShipsTheThreeOfferedThemes) {
    // The bundle beside the test program, found the way the application finds its own.
    auto bundle = ThemeFiles::bundle();
    for (std::string name : {"简洁", "杂志", "技术"}) {
        auto css = ThemeFiles::wechatCSS(name, std::nullopt, bundle);
        EXPECT_NE(css.find("p {"), std::string::npos) << name;
        // A theme missing from the bundle would quietly come back as 简洁, so each one is compared
        // with a different theme.
        EXPECT_NE(css, ThemeFiles::wechatCSS(name == "简洁" ? "杂志" : "简洁", std::nullopt, bundle)) << name;
        auto style = ThemeFiles::xhsStyle(name, std::nullopt, bundle);
        for (const auto* value : {&style.background, &style.ink, &style.accent, &style.muted, &style.codeBackground,
                                  &style.font})
            EXPECT_FALSE(value->empty()) << name;
    }
    EXPECT_NE(ThemeFiles::xhsStyle("技术", std::nullopt, bundle), XHSStyle{});
}
