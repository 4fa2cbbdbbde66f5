// Quick open in the runtime: the navigator's searches off the main thread, the newest query's rows only,
// the recent notes, and what a pick opens in Notes.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Gate.h"

using namespace velloran;

namespace {

// The UUID is made up from the title, so opening a real note takes a row with a UUID of the
// session.
NavigatorItem quickOpenFound(const std::string& title) { return {NavigatorItem::Note{"UUID-" + title}, title, "", ""}; }

// A navigator that cannot show folders; its searches and the thread of its newest-note answer, called
// from the worker threads, are recorded and answered by the test.
class AnsweredNavigator : public NoteNavigator {
public:
    // Worker threads call this, so a test replaces it before the search that should use it and
    // after earlier searches have settled.
    std::function<std::vector<NavigatorItem>(const std::string& query)> answer = [](const std::string& query) {
        return std::vector<NavigatorItem>{quickOpenFound(query.empty() ? "最近" : query)};
    };
    // Read on a worker without the lock, so a test fills it before it opens a folder.
    std::map<std::vector<std::string>, std::string> newest;  // by folder path

    std::vector<NavigatorItem> search(const std::string& query, const std::vector<std::string>& recent) override {
        {
            // The lock covers the records and is released before answer runs. An answer may wait
            // on a gate, and holding the lock through it would block a newer search and the test's
            // own reads.
            std::lock_guard lock(mutex_);
            searches_.push_back(query);
            recents_.push_back(recent);
        }
        return answer(query);
    }
    std::optional<std::string> latestNote(const std::vector<std::string>& inFolder) override {
        {
            std::lock_guard lock(mutex_);
            latestAskedOn_ = std::this_thread::get_id();
        }
        auto found = newest.find(inFolder);
        // A folder without an entry has no newest note, which the empty optional says.
        return found == newest.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<NavigatorItem> backlinks(const std::string&) override { return {}; }

    // Hands out a copy made under the lock, as a worker may add to the list while the test
    // compares it.
    std::vector<std::string> searches() {
        std::lock_guard lock(mutex_);
        return searches_;
    }
    std::vector<std::vector<std::string>> recents() {
        std::lock_guard lock(mutex_);
        return recents_;
    }
    std::thread::id latestAskedOn() {
        std::lock_guard lock(mutex_);
        return latestAskedOn_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> searches_;
    std::vector<std::vector<std::string>> recents_;
    std::thread::id latestAskedOn_;
};

struct QuickOpenRuntimeBed : TriggerBed {
    QuickOpenRuntimeBed() : TriggerBed({.body = ParsedNote{"Plan\n", {}}, .otherNotes = {ParsedNote{"周末计划\n", {}}}}) {
        // The navigator member is built before this body runs, so it can be handed over here.
        // Runtime and bed share it, and the test can change its answers while the runtime uses it.
        runtime->navigator = navigator;
    }
    QuickOpenPanel& panel() { return runtime->quickOpener().panel(); }
    std::vector<std::string> shownTitles() {
        std::vector<std::string> titles;
        for (const auto& item : panel().items()) titles.push_back(item.title);
        return titles;
    }

    std::shared_ptr<AnsweredNavigator> navigator = std::make_shared<AnsweredNavigator>();
};

}  // namespace

TEST(QuickOpenRuntime, WithoutANavigatorNothingShows) {
    QuickOpenRuntimeBed bed;
    // Takes back what the bed set, so both calls below find no navigator. Warming up must not
    // count as done either.
    bed.runtime->navigator = nullptr;
    bed.runtime->quickOpener().showQuickOpen();
    bed.runtime->quickOpener().prewarmQuickOpen();
    bed.session.settle();
    EXPECT_FALSE(bed.panel().panel()->isVisible());
    EXPECT_FALSE(bed.runtime->quickOpener().quickOpenWarm());
}

TEST(QuickOpenRuntime, TheRecentRowsOfTheLastEmptySearchShowAtOnceThenItsFreshRows) {
    QuickOpenRuntimeBed bed;
    bed.runtime->quickOpener().showQuickOpen();
    // Checked before the loop runs: the search has been started but its rows have not come back.
    EXPECT_TRUE(bed.shownTitles().empty()) << "nothing cached before the first search";
    bed.session.settle();
    EXPECT_EQ(bed.shownTitles(), (std::vector<std::string>{"最近"}));

    bed.navigator->answer = [](const std::string&) { return std::vector<NavigatorItem>{quickOpenFound("更新")}; };
    // The answer has changed, yet rows for a typed query must not reach the cache of recent rows.
    // The next empty query shows whether they did.
    bed.panel().queryChanged("周末");
    bed.session.settle();
    bed.panel().queryChanged("");
    // No settle in between, so these rows can come from the cache alone. The fresh ones replace
    // them, and the cache, once the search ends.
    EXPECT_EQ(bed.shownTitles(), (std::vector<std::string>{"最近"})) << "the cache, before the search ends";
    bed.session.settle();
    EXPECT_EQ(bed.shownTitles(), (std::vector<std::string>{"更新"}));
    EXPECT_EQ(bed.runtime->quickOpener().quickOpenRecentCache(), bed.panel().items());

    bed.navigator->answer = [](const std::string&) -> std::vector<NavigatorItem> {
        throw VelloranError::invalidArgument("索引不可用。");
    };
    bed.panel().queryChanged("x");
    bed.session.settle();
    EXPECT_TRUE(bed.shownTitles().empty()) << "a failed search shows as no rows";
    // The failure still counts as the answer to "x": the empty list belongs to the new query, and
    // the rows of the earlier one are not left standing.
    EXPECT_EQ(bed.panel().itemsQuery, "x");
}

TEST(QuickOpenRuntime, ARowsResultThatComesAfterANewerQueryStartedIsDropped) {
    QuickOpenRuntimeBed bed;
    Gate firstMayAnswer;
    bed.navigator->answer = [&firstMayAnswer](const std::string& query) {
        // Holds the older search back on its worker until the newer one has shown its rows, which
        // fixes the order of the two results.
        if (query == "a") firstMayAnswer.wait();
        return std::vector<NavigatorItem>{quickOpenFound(query)};
    };
    bed.runtime->quickOpener().showQuickOpen();
    bed.session.settle();
    bed.panel().queryChanged("a");
    bed.panel().queryChanged("ab");
    ASSERT_TRUE(eventually([&] {
        // The loop is run by hand in a polling check because the search for "a" is still blocked
        // while the rows of "ab" are awaited.
        bed.session.loop().runUntilIdle();
        return bed.shownTitles() == std::vector<std::string>{"ab"};
    }));
    firstMayAnswer.open();
    // Now the late rows of "a" do arrive. They belong to a query that is no longer the newest, so
    // neither the list nor itemsQuery may change.
    bed.session.settle();
    EXPECT_EQ(bed.shownTitles(), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(bed.panel().itemsQuery, "ab");
}

TEST(QuickOpenRuntime, TheRecentNotesHoldTwentyUUIDsMostRecentFirstWithoutCaseTwins) {
    QuickOpenRuntimeBed bed;
    // 25 entries go into a list of 20, leaving uuid-24 down to uuid-5. Recording UUID-20 then
    // moves an entry that differs in letter case alone, so the length stays at 20 and uuid-5 stays
    // last.
    for (int i = 0; i < 25; ++i) bed.runtime->quickOpener().recordRecent("uuid-" + std::to_string(i));
    bed.runtime->quickOpener().recordRecent("UUID-20");
    auto recent = bed.settings->recentNotes();
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent[0], "UUID-20") << "stored in the letter case of the last call";
    EXPECT_EQ(recent[1], "uuid-24");
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [](const auto& uuid) { return uuid == "uuid-20"; }), 0);
    EXPECT_EQ(recent.back(), "uuid-5") << "uuid-20 moved, so nothing more fell off";

    // A stored value of the wrong shape reads as an empty list instead of failing.
    bed.defaults->set(EditorSettings::recentNotesKey, nlohmann::json{{"not", "a list"}});
    EXPECT_TRUE(bed.settings->recentNotes().empty());
}

TEST(QuickOpenRuntime, APickedNoteOpensInNotesAndBecomesTheMostRecent) {
    QuickOpenRuntimeBed bed;
    const auto& other = bed.session.otherUUIDs().at(0);
    bed.runtime->quickOpener().showQuickOpen();
    bed.session.settle();
    // The row is set by hand with the UUID of a note in the session; the navigator's made-up one
    // would open nothing.
    bed.panel().setItems({{NavigatorItem::Note{other}, "周末计划", "", ""}});
    bed.panel().pick(0);
    bed.session.settle();
    EXPECT_FALSE(bed.panel().panel()->isVisible());
    EXPECT_EQ(bed.session.observe().uuid, other);
    EXPECT_EQ(bed.settings->recentNotes(), (std::vector<std::string>{other}));

    bed.runtime->quickOpener().showQuickOpen();
    bed.session.settle();
    // The list goes along with the search, so the panel has to be shown once more after the pick
    // for the new entry to appear in a call.
    EXPECT_EQ(bed.navigator->recents().back(), (std::vector<std::string>{other})) << "searches get the recent list";

    bed.runtime->quickOpener().openNote("not a uuid");
    EXPECT_EQ(bed.settings->recentNotes(), (std::vector<std::string>{other})) << "no address, no recent entry";
}

TEST(QuickOpenRuntime, AFolderThatCannotBeShownOpensItsNewestNoteOrNothing) {
    QuickOpenRuntimeBed bed;
    const auto& other = bed.session.otherUUIDs().at(0);
    bed.navigator->newest[{"工作"}] = other;
    bed.runtime->quickOpener().openItem({NavigatorItem::Folder{{"空"}}, "空", "", ""});
    bed.session.settle();
    // The folder has no newest note, so the note that was open stays open.
    EXPECT_EQ(bed.session.observe().uuid, bed.session.noteUUID());
    bed.runtime->quickOpener().openItem({NavigatorItem::Folder{{"工作"}}, "工作", "", ""});
    bed.session.settle();
    EXPECT_EQ(bed.session.observe().uuid, other);
    // The test runs the main loop on its own thread, so a different thread id means the lookup did
    // not hold the loop up.
    EXPECT_NE(bed.navigator->latestAskedOn(), std::this_thread::get_id()) << "asked off the main loop";
}

TEST(QuickOpenRuntime, WarmingUpSearchesTheEmptyQueryAndACommonWordOnce) {
    QuickOpenRuntimeBed bed;
    bed.runtime->quickOpener().prewarmQuickOpen();
    // A second call before the first has ended must not search again; the list of searches below
    // would show it as four entries.
    bed.runtime->quickOpener().prewarmQuickOpen();
    bed.session.settle();
    EXPECT_EQ(bed.navigator->searches(), (std::vector<std::string>{"", "的"}));
    EXPECT_EQ(bed.runtime->quickOpener().quickOpenRecentCache(), (std::vector<NavigatorItem>{quickOpenFound("最近")}));
    EXPECT_FALSE(bed.panel().panel()->isVisible());

    // Nothing settles between this call and the check, so the rows have to come from the cache the
    // warm-up filled.
    bed.runtime->quickOpener().showQuickOpen();
    EXPECT_EQ(bed.shownTitles(), (std::vector<std::string>{"最近"})) << "shown before any search of its own";
}

TEST(QuickOpenRuntime, AWarmUpThatLandsAfterTheUserTypedLeavesTheQuerysRows) {
    QuickOpenRuntimeBed bed;
    Gate warmUpMayEnd;
    bed.navigator->answer = [&warmUpMayEnd](const std::string& query) {
        // Stops the warm-up in its second search. Its first, for the empty query, can finish, but
        // the warm-up as a whole ends after the user's query has been answered.
        if (query == "的") warmUpMayEnd.wait();
        return std::vector<NavigatorItem>{quickOpenFound(query.empty() ? "最近" : query)};
    };
    bed.runtime->quickOpener().prewarmQuickOpen();
    bed.runtime->quickOpener().showQuickOpen();
    bed.panel().queryChanged("周末");
    ASSERT_TRUE(eventually([&] {
        bed.session.loop().runUntilIdle();
        return bed.shownTitles() == std::vector<std::string>{"周末"};
    }));
    warmUpMayEnd.open();
    bed.session.settle();
    EXPECT_EQ(bed.shownTitles(), (std::vector<std::string>{"周末"})) << "the typed query's rows stay";
    EXPECT_EQ(bed.panel().itemsQuery, "周末");
    // The late warm-up still fills the cache although its rows are not shown, so its work is kept
    // for the next empty query.
    EXPECT_EQ(bed.runtime->quickOpener().quickOpenRecentCache(), (std::vector<NavigatorItem>{quickOpenFound("最近")}));

    bed.panel().queryChanged("");
    // Checked without settling, so these are the cached rows and not those of a new search.
    EXPECT_EQ(bed.shownTitles(), (std::vector<std::string>{"最近"})) << "the recent rows, once the field is empty";
}
