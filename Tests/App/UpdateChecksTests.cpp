/*
 * Runs the application's update check against a local HTTP server and a clock the tests move by
 * hand. The first check is due 60 seconds after launch and the next a day later; a newer build in
 * the manifest shows the first row of the menu, which opens the download page. Loader and manifest
 * address must be set before launch. Counting the server's requests proves when nothing was asked:
 * switched off, after quitting, without a user interface or without an address.
 */
#include "App/EphemeralUpdateManifestLoader.h"
#include "Tests/App/AppTestSupport.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;
using namespace velloran::test;

namespace {

// The update host: the manifest at /version.json, its download page on the same host.
struct UpdateHost {
    // Far above the running build, so the manifest counts as newer. It stands before the server
    // because the server's handler reads it, and it is read afresh for each request.
    std::atomic<int> build = 999'999;
    TestHTTPServer server{[this](TestHTTPServer::Exchange& exchange) {
        exchange.reply(200, nlohmann::json{{"version", "0.23.0"},
                                           {"build", build.load()},
                                           {"minimumSystem", "1.0"},
                                           {"pageURL", "https://" + host() + "/download"},
                                           {"notes", "更快的搜索"}}
                                .dump());
    }};
    // The host without the port, as the page address names it.
    std::string host() const {
        auto address = server.url().substr(std::string("http://").size());
        return address.substr(0, address.find(':'));
    }
};

}  // namespace

TEST(UpdateChecks, AMinuteAfterLaunchANewerBuildIsOfferedInTheMenu) {
    AppHarness app;
    UpdateHost host;
    app.updateLoader = std::make_shared<EphemeralUpdateManifestLoader>();
    app.manifestURL = host.server.url("/version.json");
    auto delegate = app.launch();
    // One second short of the minute, so that the next step of 1 second shows the check comes at
    // 60 and not earlier.
    app.clock.advance(59.0);
    app.drainMain();
    EXPECT_TRUE(host.server.requests().empty());

    app.clock.advance(1.0);
    // Opens the menu anew on each call and looks at its first row. The manifest arrives over HTTP
    // some time after the clock moves, so eventually has to repeat this until the row appears.
    auto offered = [&] { return app.onMain([&] { return !app.statusItem()->click()->items().front()->hidden; }); };
    EXPECT_TRUE(eventually(offered));
    EXPECT_EQ(host.server.requests().size(), 1u);
    app.onMain([&] {
        auto* menu = app.statusItem()->click();
        auto row = menu->items().front();
        EXPECT_FALSE(row->hidden);
        EXPECT_EQ(row->title, "新版本 0.23.0 可下载…");
        EXPECT_TRUE(menu->press("新版本 0.23.0 可下载…"));
        EXPECT_EQ(app.workspace->opened.back(), "https://" + host.host() + "/download");
        EXPECT_TRUE(app.ui->alerts().empty());

        // Nothing to open web pages with: the click says so instead of doing nothing.
        app.workspace->opens = false;
        EXPECT_TRUE(app.statusItem()->click()->press("新版本 0.23.0 可下载…"));
        ASSERT_EQ(app.ui->alerts().size(), 1u);
        EXPECT_EQ(app.ui->alerts().back().informativeText,
                  "新版本的下载页没有打开：这台电脑上没有能打开网页的程序。请在浏览器里打开 https://" + host.host() +
                      "/download。");
        app.workspace->opens = true;
    });

    // Switched off: the next day's check asks nothing and the offer goes.
    app.defaults->set("automaticUpdateChecksEnabled", false);
    // 86,400 seconds are one day. The request count stays at 1, so the offer disappears without
    // the host being asked.
    app.clock.advance(86'400.0);
    EXPECT_TRUE(eventually([&] { return !offered(); }));
    EXPECT_EQ(host.server.requests().size(), 1u);

    // Quitting stops the checks: switched on again, the next day asks nothing.
    app.defaults->set("automaticUpdateChecksEnabled", true);
    app.onMain([&] { app.statusItem()->click()->press("退出"); });
    app.clock.advance(86'400.0);
    app.drainMain();
    EXPECT_EQ(host.server.requests().size(), 1u);
}

TEST(UpdateChecks, WithoutUserInterfaceNothingIsAsked) {
    AppHarness app;
    UpdateHost host;
    ScopedEnv noUI("VELLORAN_NO_UI", "1");
    app.updateLoader = std::make_shared<EphemeralUpdateManifestLoader>();
    app.manifestURL = host.server.url("/version.json");
    auto delegate = app.launch();
    // A full day covers both the check after a minute and the daily one.
    app.clock.advance(86'400.0);
    app.drainMain();
    EXPECT_TRUE(host.server.requests().empty());
}

TEST(UpdateChecks, WithoutAnUpdateHostNothingIsAsked) {
    AppHarness app;
    UpdateHost host;
    app.updateLoader = std::make_shared<EphemeralUpdateManifestLoader>();
    // The manifest address is left unset. The host runs only to prove that no request reaches it.
    auto delegate = app.launch();
    app.clock.advance(60.0);
    app.drainMain();
    app.onMain([&] { EXPECT_TRUE(app.statusItem()->click()->items().front()->hidden); });
    EXPECT_TRUE(host.server.requests().empty());
}

TEST(UpdateChecks, TheRunningBuildComesFromTheBundleOr151) {
    // The text has to be a number from start to end: "15a" is not read as 15 but gives the
    // fallback 151, as empty and missing text do. A leading plus is accepted, so "+7" gives 7.
    for (auto [text, build] : std::vector<std::pair<std::optional<std::string>, std::int64_t>>{
             {"152", 152}, {"+7", 7}, {"15a", 151}, {"", 151}, {std::nullopt, 151}})
        EXPECT_EQ((BundleInfo{"0.22.2", text}.build()), build) << text.value_or("none");
}
