/*
 * Checks when an update is offered and when the next check falls due. Most tests go through
 * offer(), which serves a manifest to UpdateNotice::check along with a local build and a system
 * version, and gets back a version with its page, or nothing. ServedManifest takes the place of
 * the network and counts its loads, which shows whether a check was made at all.
 * UpdateCheckSchedule gets its dates as arguments, so its tests need no waiting.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <stdexcept>
#include <string>

#include "NoteKitCore/Update/UpdateCheckSchedule.h"
#include "NoteKitCore/Update/UpdateNotice.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

const std::string manifestAddress = "https://updates.quorvel.example/version.json";

// load() is const in the interface, so the counter has to be mutable. The expectation inside
// load() also makes each test that loads confirm that the address is passed on unchanged.
struct ServedManifest : UpdateManifestLoading {
    std::string body;
    bool fails = false;
    mutable int loads = 0;

    std::string load(const std::string& url) const override {
        ++loads;
        EXPECT_EQ(url, manifestAddress);
        if (fails) throw UpdateNoticeError(UpdateNoticeError::Kind::invalidResponse);
        return body;
    }
};

// Doubled braces come out of fmt as single ones. The arguments go in without JSON escaping, so a
// quote or backslash in them would break the manifest.
std::string manifest(long build, const std::string& minimumSystem = "26.0",
                     const std::string& page = "https://updates.quorvel.example/download") {
    return fmt::format(R"({{"version":"0.23.0","build":{},"minimumSystem":"{}","pageURL":"{}","notes":"修复"}})",
                       build, minimumSystem, page);
}

// The defaults pass on their own with a larger build, so a test can vary one value and know that
// it alone decides.
std::optional<UpdateOffer> offer(const std::string& body, std::int64_t localBuild = 151,
                                 OperatingSystem::Version system = {26, 0, 0}) {
    ServedManifest loader;
    loader.body = body;
    return UpdateNotice::check(loader, manifestAddress, localBuild, system);
}

}  // namespace

TEST(UpdateNotice, OffersOnlyALargerBuild) {
    // The build number alone is compared, and strictly: 152 beats 151, while 151 is the build
    // already running. The version string is just carried into the offer.
    EXPECT_EQ(offer(manifest(152)), (UpdateOffer{"0.23.0", "https://updates.quorvel.example/download"}));
    EXPECT_EQ(offer(manifest(151)), std::nullopt);
    EXPECT_EQ(offer(manifest(150)), std::nullopt);
}

TEST(UpdateNotice, MinimumSystemMustBeTwoOrThreeNumbersAtMostTheRunningVersion) {
    struct Case {
        std::string minimum;
        OperatingSystem::Version running;
        bool offered;
    };
    // Parts are compared as numbers from the left: "6.1" suits 6.12.0 because 1 is less than 12,
    // and "26.1" fails on 26.0.5 because the minor number decides before the patch does. A
    // malformed minimum gives no offer, even where its leading number would fit, as with "26". So
    // does a number too large for 32 bits.
    const Case cases[] = {
        {"26.0", {26, 0, 0}, true},     {"26.1", {26, 0, 5}, false},   {"26.0.5", {26, 0, 4}, false},
        {"26.0.4", {26, 0, 4}, true},   {"25.9", {26, 0, 0}, true},    {"27.0", {26, 9, 9}, false},
        {"6.1", {6, 12, 0}, true},      {"26", {26, 0, 0}, false},     {"26.0.0.0", {26, 0, 0}, false},
        {"26.x", {26, 0, 0}, false},    {"26..0", {26, 0, 0}, false},  {"", {26, 0, 0}, false},
        {"+26.0", {26, 0, 0}, false},   {"26.0 ", {26, 0, 0}, false},  {"99999999999.0", {26, 0, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offer(manifest(200, c.minimum), 151, c.running).has_value(), c.offered)
            << "minimum \"" << c.minimum << "\" on " << c.running.major << "." << c.running.minor << "."
            << c.running.patch;
    }
}

TEST(UpdateNotice, PageMustBeAnHTTPSAddressOnTheManifestsHost) {
    struct Case {
        std::string page;
        bool offered;
    };
    // The host has to match in full, so a longer name that merely starts with it is refused. A
    // port, a missing path or a scheme in capitals is refused too.
    const Case cases[] = {
        {"https://updates.quorvel.example/download/0.23.0", true},
        {"http://updates.quorvel.example/download", false},
        {"https://other.example/download", false},
        {"https://updates.quorvel.example.evil.example/download", false},
        {"https://updates.quorvel.example:8443/download", false},
        {"https://updates.quorvel.example", false},
        {"HTTPS://updates.quorvel.example/download", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(offer(manifest(200, "26.0", c.page)).has_value(), c.offered) << c.page;
}

TEST(UpdateNotice, AnyFailureToLoadOrReadTheManifestOffersNothing) {
    // Build 200 would be offered if the manifest were whole. The first body lacks the notes field,
    // the second has the build as a string and the third as a fraction; the rest are no JSON
    // object.
    const std::string bodies[] = {
        R"({"version":"0.23.0","build":200,"minimumSystem":"26.0","pageURL":"https://updates.quorvel.example/d"})",
        R"({"version":"0.23.0","build":"200","minimumSystem":"26.0","pageURL":"https://updates.quorvel.example/d","notes":""})",
        R"({"version":"0.23.0","build":200.5,"minimumSystem":"26.0","pageURL":"https://updates.quorvel.example/d","notes":""})",
        R"(["not an object"])",
        "not json",
        "",
    };
    for (const auto& body : bodies) EXPECT_EQ(offer(body), std::nullopt) << body;

    ServedManifest failing;
    failing.fails = true;
    EXPECT_EQ(UpdateNotice::check(failing, manifestAddress, 151, {26, 0, 0}), std::nullopt);
    // One load means that a failed request is not repeated within the same check.
    EXPECT_EQ(failing.loads, 1);
}

TEST(UpdateNotice, ChecksOnlyWhileTheUserLeavesThemOn) {
    ScratchFolder scratch("update-defaults");
    UserDefaults defaults(scratch.path() / "defaults.json");
    ServedManifest loader;
    loader.body = manifest(200);
    // The lambda holds references, so each call sees the setting as it is at that moment.
    auto checked = [&] { return UpdateNotice::checkIfEnabled(loader, defaults, manifestAddress, 151, {26, 0, 0}); };

    EXPECT_TRUE(checked());  // absent means on
    defaults.set(UpdateNotice::automaticChecksDefaultsKey, "no");
    EXPECT_TRUE(checked());  // only a Boolean says otherwise
    defaults.set(UpdateNotice::automaticChecksDefaultsKey, false);
    EXPECT_FALSE(checked());
    // The two calls that were let through loaded the manifest. The third stopped at the setting,
    // before any load.
    EXPECT_EQ(loader.loads, 2);
}

TEST(UpdateNotice, ManifestKeepsItsFieldsAndIgnoresOthers) {
    auto decoded = UpdateNotice::decodeManifest(
        R"({"version":"1.0","build":7,"minimumSystem":"6.1","pageURL":"https://h/p","notes":"n","extra":true})");
    EXPECT_EQ(decoded, (UpdateManifest{"1.0", 7, "6.1", "https://h/p", "n"}));
}

TEST(UpdateCheckSchedule, FirstCheckAMinuteAfterStartThenADayAfterEachCheckMade) {
    Date start{700'000'000};
    UpdateCheckSchedule schedule(start);
    EXPECT_EQ(schedule.nextCheck, start.adding(60));
    EXPECT_FALSE(schedule.consumeIfDue(start.adding(59.9)));
    EXPECT_TRUE(schedule.consumeIfDue(start.adding(60)));
    // A call that returns true also moves the deadline, to 86400 seconds after the date it was
    // given. The refused call at 59.9 left it at 60, and at exactly 60 the check is due.
    EXPECT_EQ(schedule.nextCheck, start.adding(60 + 86400));
    EXPECT_FALSE(schedule.consumeIfDue(start.adding(60 + 86399)));

    // Asleep for three days past the deadline: one check on waking, the next a day after it.
    Date waking = start.adding(60 + 4 * 86400);
    // The deadline stood at 60 + 86400, so waking comes three days late. Counting on from the
    // waking date keeps the missed days from being made up one after another.
    EXPECT_TRUE(schedule.consumeIfDue(waking));
    EXPECT_FALSE(schedule.consumeIfDue(waking.adding(1)));
    EXPECT_EQ(schedule.nextCheck, waking.adding(86400));
}
