// Global hot keys: the shortcut's modifiers as the hot-key service numbers them, and a press that runs
// its action later, or nothing once the hot key is unregistered.
#include "EditorKit/GlobalHotKey.h"

#include <gtest/gtest.h>

#include "EditorLogic/Shortcut.h"
#include "Platform/Desktop/EventPosting.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

TEST(GlobalHotKey, TranslatesTheShortcutsModifiers) {
    struct Case {
        const char* text;
        uint32_t modifiers;
    };
    const Case cases[] = {{"⇧⌘O", 0x0300}, {"⌥O", 0x0800}, {"⌃⌥⌘O", 0x1900}, {"⌘O", 0x0100}};
    for (const auto& c : cases) {
        auto shortcut = Shortcut::parse(c.text);
        ASSERT_TRUE(shortcut) << c.text;
        EXPECT_EQ(GlobalHotKey::modifiers(*shortcut), c.modifiers) << c.text;
    }
}

TEST(GlobalHotKey, APressRunsTheActionLaterUntilItsOwnerUnregistersIt) {
    SessionTestbed bed({.body = {"x", {}}});
    auto handlers = std::make_shared<GlobalHotKey::Handlers>();
    auto shortcut = *Shortcut::parse("⌥⌘O");
    int runs = 0;
    auto hotKey = GlobalHotKey::make(shortcut, GlobalHotKey::quickOpenID, [&runs] { ++runs; }, *bed.desktop().hotKeys,
                                     handlers, bed.loop());
    ASSERT_TRUE(hotKey);
    EXPECT_TRUE(hotKey->isRegistered());
    EXPECT_FALSE(GlobalHotKey::make(shortcut, 2, [] {}, *bed.desktop().hotKeys, handlers, bed.loop()))
        << "a combination already taken";
    EXPECT_EQ(handlers->size(), 1u) << "a refused hot key keeps no action";

    bed.hands().activate(std::string(SessionCore::otherBundleID));
    bed.hands().key(shortcut.keyCode, EventFlags::option | EventFlags::command);
    bed.settle();
    EXPECT_EQ(runs, 1);

    // The press is on its way when the owner unregisters: it finds no action.
    handlers->erase(GlobalHotKey::quickOpenID);
    bed.hands().key(shortcut.keyCode, EventFlags::option | EventFlags::command);
    bed.settle();
    EXPECT_EQ(runs, 1);

    hotKey->unregister();
    EXPECT_FALSE(hotKey->isRegistered());
    EXPECT_TRUE(handlers->empty());
    EXPECT_TRUE(GlobalHotKey::make(shortcut, GlobalHotKey::quickOpenID, [] {}, *bed.desktop().hotKeys, handlers, bed.loop()))
        << "the combination is free again";
}
