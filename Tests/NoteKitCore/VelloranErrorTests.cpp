/*
 * Compares the ready-made errors with their exact codes and messages, then checks their equality,
 * their description and what a handler for std::exception gets from them.
 */
#include <gtest/gtest.h>

#include "NoteKitCore/Document/VelloranError.h"

using velloran::VelloranError;

TEST(VelloranError, ReadyMadeErrorsCarryTheirCodesAndMessages) {
    struct Case {
        VelloranError error;
        const char* code;
        const char* message;
    };
    // The reasons of unsafeWrite are joined with single spaces, so the empty one in {"a b", "",
    // "c"} leaves two spaces before the c. With no reasons at all, a general sentence fills the
    // gap.
    const Case cases[] = {
        {VelloranError::readFailed(""), "READ_FAILED", ""},
        {VelloranError::notFound(""), "NOT_FOUND", "找不到。"},
        {VelloranError::notFound("笔记"), "NOT_FOUND", "找不到笔记。"},
        {VelloranError::invalidArgument("x"), "INVALID_ARGUMENT", "x"},
        {VelloranError::llmFailed("y"), "LLM_FAILED", "y"},
        {VelloranError::unsafeWrite({}), "UNSAFE_WRITE",
         "为避免丢失附件或原生格式，已拒绝覆盖这条笔记。无法确认笔记内容安全 请新建一条笔记保存结果。"},
        {VelloranError::unsafeWrite({"有附件"}), "UNSAFE_WRITE",
         "为避免丢失附件或原生格式，已拒绝覆盖这条笔记。有附件 请新建一条笔记保存结果。"},
        {VelloranError::unsafeWrite({"a b", "", "c"}), "UNSAFE_WRITE",
         "为避免丢失附件或原生格式，已拒绝覆盖这条笔记。a b  c 请新建一条笔记保存结果。"},
        {VelloranError::permissionAutomation, "PERMISSION_AUTOMATION",
         "没有控制“备忘录”的自动化权限。请在系统设置 → 隐私与安全性 → 自动化 中允许。"},
        {VelloranError::readOnlyMode, "READ_ONLY_MODE",
         "只读模式已打开，不能写入。请在菜单栏 Quorvel 里关掉只读模式。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(c.error.message, c.message);
    }
}

TEST(VelloranError, EqualityAndDescription) {
    EXPECT_EQ(VelloranError::locked, VelloranError("LOCKED", "这条笔记有密码，不能写入。"));
    // The same code is not enough for equality; the message counts too.
    EXPECT_FALSE(VelloranError("X", "a") == VelloranError("X", "b"));
    EXPECT_EQ(VelloranError::conflict.description(), "CONFLICT: " + VelloranError::conflict.message);
    try {
        throw VelloranError::appNotRunning;
    } catch (const std::exception& e) {
        // what() gives the message alone, whereas description() puts the code before it.
        EXPECT_STREQ(e.what(), VelloranError::appNotRunning.message.c_str());
    }
}
