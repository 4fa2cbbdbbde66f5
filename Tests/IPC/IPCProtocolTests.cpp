/*
 * Checks the fixed mappings around a request: method names on the wire and as MCP tools, exit
 * statuses for failure codes, the text and JSON forms of a failure, and the socket path and launch
 * switch read from the environment. Name lookups are tried in both directions over allCases, so a
 * method added there is covered by the same loops.
 */
#include <gtest/gtest.h>

#include "IPC/IPC.h"
#include "IPC/IPCFailure.h"
#include "IPC/IPCMethod.h"
#include "Tests/Support/ScopedEnv.h"

namespace velloran {
namespace {


TEST(IPCMethodTest, WireNamesMatchExactly) {
    EXPECT_EQ(parseIPCMethod("skills.list"), IPCMethod::listSkills);
    EXPECT_EQ(parseIPCMethod("notes.getmany"), std::nullopt);
    EXPECT_EQ(parseIPCMethod(" notes.get"), std::nullopt);
    // Going there and back for each case also proves that no two methods share a wire name.
    for (IPCMethod method : IPCMethods::allCases) EXPECT_EQ(parseIPCMethod(toString(method)), method);
}

TEST(IPCMethodTest, MCPNamesCoverFifteenMethods) {
    EXPECT_EQ(IPCMethods::fromMCP("publish_note"), IPCMethod::publish);
    EXPECT_EQ(IPCMethods::fromMCP("notes.get"), std::nullopt);
    // The table row of lab.run holds an empty MCP name, so an empty query must not be matched
    // against it.
    EXPECT_EQ(IPCMethods::fromMCP(""), std::nullopt);
    for (const char* name : {"app_status", "app_set_read_only", "app_check_automation", "lab_run"})
        EXPECT_EQ(IPCMethods::fromMCP(name), std::nullopt) << name;
    int named = 0;
    for (IPCMethod method : IPCMethods::allCases)
        if (auto name = IPCMethods::mcpName(method)) {
            ++named;
            EXPECT_EQ(IPCMethods::fromMCP(*name), method);
        }
    EXPECT_EQ(named, 15);
    EXPECT_EQ(IPCMethods::mcpName(IPCMethod::labRun), std::nullopt);
}

TEST(IPCMethodTest, WriteFlagsFormTheMask) {
    unsigned mask = 0;
    // Bit n belongs to the method at place n in allCases, and the expected mask has bits 5 to 9,
    // 13 and 18 set. Reordering the cases can therefore change it even when no flag does.
    for (size_t bit = 0; bit < IPCMethods::allCases.size(); ++bit)
        if (IPCMethods::writes(IPCMethods::allCases[bit])) mask |= 1u << bit;
    EXPECT_EQ(mask, 0x423E0u);
}

TEST(IPCExitTest, StatusByCodeAlone) {
    struct Case {
        const char* code;
        int status;
    };
    // Codes are compared with case: PERMISSION_DB gives 2, while permission_db falls back to 1
    // like the empty code.
    for (auto [code, status] : std::vector<Case>{{"READ_FAILED", 1},
                                                 {"permission_db", 1},
                                                 {"", 1},
                                                 {"INVALID_ARGUMENT", 1},
                                                 {"PERMISSION_DB", 2},
                                                 {"APP_NOT_RUNNING", 2},
                                                 {"READ_ONLY_MODE", 2},
                                                 {"NOT_FOUND", 3},
                                                 {"SHARED_READONLY", 3},
                                                 {"CONFLICT", 4},
                                                 {"UNSAFE_WRITE", 4}})
        EXPECT_EQ(IPCExit::code(IPCFailure(code, "x")), status) << code;
}

TEST(IPCFailureTest, TextAndJSONForms) {
    IPCFailure failure("NOT_FOUND", "找不到笔记。");
    EXPECT_EQ(failure.description(), "NOT_FOUND: 找不到笔记。");
    EXPECT_EQ(IPCJSON::encodeRecord(failure), R"({"code":"NOT_FOUND","message":"找不到笔记。"})");
    EXPECT_EQ(IPCJSON::decodeRecord<IPCFailure>(R"({"code":"A","message":"b","extra":1})"), IPCFailure("A", "b"));
    EXPECT_THROW(IPCJSON::decodeRecord<IPCFailure>(R"({"code":"NOT_FOUND"})"), IPCDecodingError);
}

TEST(IPCPathsTest, SocketAndLaunchFollowTheEnvironment) {
    ScopedEnv home("HOME", "/home/someone");
    {
        // Set but empty, the socket variable leaves the path at its default under HOME, yet the
        // launch is skipped with no launch variable present.
        ScopedEnv socket("VELLORAN_SOCKET", "");
        ScopedEnv skip("VELLORAN_SKIP_LAUNCH", std::nullopt);
        EXPECT_EQ(IPC::socketURL(), "/home/someone/Library/Application Support/Velloran/ipc.sock");
        EXPECT_TRUE(IPC::skipLaunch());
    }
    {
        ScopedEnv socket("VELLORAN_SOCKET", std::nullopt);
        ScopedEnv skip("VELLORAN_SKIP_LAUNCH", "true");
        EXPECT_FALSE(IPC::skipLaunch());
    }
    {
        ScopedEnv socket("VELLORAN_SOCKET", std::nullopt);
        ScopedEnv skip("VELLORAN_SKIP_LAUNCH", "1");
        EXPECT_TRUE(IPC::skipLaunch());
    }
    {
        // A tilde is not expanded: the value is taken as a relative path below the current
        // directory, even with HOME set.
        ScopedEnv socket("VELLORAN_SOCKET", "~/x.sock");
        EXPECT_EQ(IPC::socketURL(), std::filesystem::current_path() / "~/x.sock");
    }
}

}  // namespace
}  // namespace velloran
