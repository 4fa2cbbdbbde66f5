/*
 * Checks how URLs are split and file paths encoded, how a locale name is taken from the
 * environment, and how strictly version text is parsed. The tables pair each input with its
 * expected result, where nullopt stands for text that must be refused. The locale test sets its
 * own environment through ScopedEnv, so the user's settings don't decide it.
 */
#include <gtest/gtest.h>

#include "Platform/OperatingSystem.h"
#include "Platform/WebURL.h"
#include "Tests/Support/ScopedEnv.h"

using namespace velloran;

TEST(WebURL, GivesTheSchemeInLowerCaseAndTheHostOfAnAbsoluteURL) {
    struct Case {
        std::string text;
        std::optional<std::string> scheme;
        std::string host;
    };
    const Case cases[] = {
        {"HTTPS://API.Example.com:8443/v1?x=1", "https", "API.Example.com"},
        {"http://127.0.0.1:4000/version.json", "http", "127.0.0.1"},
        {"file:///tmp/a", "file", ""},
        {"https:///path", "https", ""},
        {"http:/a/b", "http", ""},
        {"https://a/path", "https", "a"},
        {"api.example.com/v1", std::nullopt, ""},
        {"", std::nullopt, ""},
        {std::string("http://a\0b/", 11), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto parts = WebURL::parse(c.text);
        ASSERT_EQ(parts.has_value(), c.scheme.has_value()) << c.text;
        if (!parts) continue;
        EXPECT_EQ(parts->scheme, *c.scheme) << c.text;
        EXPECT_EQ(parts->host, c.host) << c.text;
    }
    EXPECT_TRUE(WebURL::isHTTP("HTTP://example.com"));
    EXPECT_FALSE(WebURL::isHTTP("ftp://example.com"));
}

TEST(WebURL, AFileAddressEncodesWhatIsNotPlainAndParses) {
    auto url = WebURL::fileURL("/tmp/2026-12-13-日记 2025/a%b.md");
    // The space becomes %20 and the literal percent sign %25, so that sign can't be taken for the
    // start of an escape; slashes stay.
    EXPECT_EQ(url, "file:///tmp/2026-12-13-%E6%97%A5%E8%AE%B0%202025/a%25b.md");
    ASSERT_TRUE(WebURL::parse(url));
    EXPECT_EQ(WebURL::parse(url)->scheme, "file");
}

TEST(OperatingSystem, ReadsTheKernelReleaseTheMachineAndTheLocale) {
    EXPECT_GE(OperatingSystem::version().major, 2);
    EXPECT_FALSE(OperatingSystem::machineModel().empty());

    // LC_ALL overrides the other locale variables, so it has to be unset for LC_MESSAGES to count.
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv messages("LC_MESSAGES", "zh_CN.UTF-8@pinyin");
    EXPECT_EQ(OperatingSystem::localeIdentifier(), "zh_CN");
    ScopedEnv noMessages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang("LANG", std::nullopt);
    EXPECT_EQ(OperatingSystem::localeIdentifier(), "C");
}

TEST(OperatingSystem, ParsesAVersionOfTwoOrThreeNumbersAndNothingElse) {
    using Version = OperatingSystem::Version;
    // The missing third number becomes 0.
    EXPECT_EQ(OperatingSystem::parseVersion("27.0"), (Version{27, 0, 0}));
    EXPECT_EQ(OperatingSystem::parseVersion("26.4.1"), (Version{26, 4, 1}));
    for (const char* text : {"", "27", "27.", ".1", "27..1", "27.0.1.2", "27.0-beta", "v27.0", " 27.0"})
        EXPECT_EQ(OperatingSystem::parseVersion(text), std::nullopt) << text;
    EXPECT_EQ(OperatingSystem::toString({26, 4, 1}), "26.4.1");
}
