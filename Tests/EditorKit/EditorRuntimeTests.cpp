// The editor runtime's life cycle and focus tracking, against the desktop session in-process.
#include <gtest/gtest.h>

#include <map>

#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

// The session's accessibility, with the observers and body reads the runtime asks for counted.
class CountingAccessibility : public Accessibility {
public:
    explicit CountingAccessibility(std::shared_ptr<Accessibility> inner) : inner_(std::move(inner)) {}

    int observes = 0;
    // Notifications handed to the runtime's observers, by name.
    std::map<std::string, int> notified;
    int valueReads = 0;
    int parameterizedReads = 0;

    AXResult<SessionValue> attribute(const AXElement& element, std::string_view name) override {
        if (name == "AXValue") ++valueReads;
        return inner_->attribute(element, name);
    }
    AXResult<SessionValue> parameterizedAttribute(const AXElement& element, std::string_view name,
                                                  const SessionValue& parameter) override {
        ++parameterizedReads;
        return inner_->parameterizedAttribute(element, name, parameter);
    }
    AXError setAttribute(const AXElement& element, std::string_view name, const SessionValue& value) override {
        return inner_->setAttribute(element, name, value);
    }
    AXError performAction(const AXElement& element, std::string_view action) override {
        return inner_->performAction(element, action);
    }
    AXResult<AXElement> elementAtPosition(const AXElement& element, SessionPoint point) override {
        return inner_->elementAtPosition(element, point);
    }
    AXResult<std::unique_ptr<AXObservation>> observe(const AXElement& element, const std::string& notification,
                                                     NotificationHandler handler) override {
        ++observes;
        return inner_->observe(element, notification, [this, handler = std::move(handler)](const AXElement& from, const std::string& name) {
            ++notified[name];
            handler(from, name);
        });
    }

private:
    std::shared_ptr<Accessibility> inner_;
};

// A runtime over the session's Notes with a note of its own, and a second note the window can show.
struct RuntimeBed {
    explicit RuntimeBed(std::string grants = "all") : bed({.body = {"第一篇\n正文", {}}, .grants = std::move(grants)}) {
        LibraryWriter library(bed.database(), OpenExisting{});
        secondUUID = library.addNote({.title = "第二篇", .created = 100, .modified = 200, .body = ParsedNote{"第二篇\n别的", {}}}).uuid;
        desktop.accessibility = accessibility;
        environment = std::make_shared<EditorEnvironment>(bed.loop(), desktop.pasteboards);
        runtime = std::make_unique<EditorRuntime>(
            settings, std::make_shared<EditorLibrary>(std::make_shared<StoreReader>(), bed.database().parent_path() / "backups", true,
                                                      [] { return false; }, desktop.appleEvents, bed.clock()),
            box, EditorRuntime::Surroundings{desktop, environment, ui, bed.tasks()});
    }

    void run(bool enabled, bool paused) {
        // The template refresh that a start begins runs scripts, which these beds have no host for.
        settings->setFeatures({{"templates", false}});
        settings->setEnabled(enabled);
        settings->setPaused(paused);
        runtime->reload();
        bed.settle();
    }

    SessionTestbed bed;
    std::string secondUUID;
    std::shared_ptr<CountingAccessibility> accessibility = std::make_shared<CountingAccessibility>(bed.desktop().accessibility);
    DesktopServices desktop = bed.desktop();
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(bed.database().parent_path() / "defaults.json");
    std::shared_ptr<EditorSettings> settings = std::make_shared<EditorSettings>(defaults, desktop.permissions);
    std::shared_ptr<FocusedNoteBox> box = std::make_shared<FocusedNoteBox>();
    std::shared_ptr<EditorEnvironment> environment;
    UIApplication ui;
    std::unique_ptr<EditorRuntime> runtime;
};

}  // namespace

TEST(EditorRuntime, ReloadRunsOnlyWhenEnabledNotPausedAndPermittedAndSaysWhy) {
    struct Case {
        const char* name;
        std::string grants;
        bool enabled;
        bool paused;
        std::string_view status;
        bool running;
    };
    const Case cases[] = {
        {"off", "all", false, false, EditorRuntime::offStatus, false},
        {"enabled but paused", "all", true, true, EditorRuntime::pausedStatus, false},
        {"paused while off", "all", false, true, EditorRuntime::pausedStatus, false},
        {"on", "all", true, false, EditorRuntime::runningStatus, true},
        {"on without input monitoring", "accessibility,post", true, false, EditorRuntime::permissionStatus, false},
        {"on without accessibility", "input,post", true, false, EditorRuntime::permissionStatus, false},
    };
    for (const auto& c : cases) {
        RuntimeBed bed(c.grants);
        EXPECT_EQ(bed.runtime->status(), EditorRuntime::offStatus) << c.name;
        bed.run(c.enabled, c.paused);
        EXPECT_EQ(bed.runtime->status(), c.status) << c.name;
        EXPECT_EQ(bed.runtime->monitoringActive(), c.running) << c.name;
        // Only a running runtime follows the focused note.
        EXPECT_EQ(bed.box->current(), c.running ? std::optional(bed.bed.noteUUID()) : std::nullopt) << c.name;
    }
}

TEST(EditorRuntime, TwoReloadsLeaveOneFocusTimer) {
    RuntimeBed once;
    once.run(true, false);
    int before = once.accessibility->valueReads;
    once.bed.advance(0.2);
    int perTick = once.accessibility->valueReads - before;
    ASSERT_GT(perTick, 0);

    RuntimeBed twice;
    twice.run(true, false);
    twice.run(true, false);
    before = twice.accessibility->valueReads;
    twice.bed.advance(0.2);
    EXPECT_EQ(twice.accessibility->valueReads - before, perTick);

    // Stopped, nothing ticks.
    twice.runtime->stop();
    EXPECT_FALSE(twice.runtime->monitoringActive());
    before = twice.accessibility->valueReads;
    twice.bed.advance(1);
    EXPECT_EQ(twice.accessibility->valueReads, before);
}

TEST(EditorRuntime, ATypedKeyReadsTheBodyOnce) {
    RuntimeBed running;
    running.run(true, false);
    running.bed.advance(0.01);
    for (const char* typed : {"a", "b"}) {
        SCOPED_TRACE(typed);
        int before = running.accessibility->valueReads;
        int stylesBefore = running.accessibility->parameterizedReads;
        // The body changes and Notes says so before the key's own pass: one reading serves both.
        running.bed.hands().type(typed);
        running.bed.settle();
        running.bed.advance(std::chrono::duration<double>(KeyMonitor::deliveryDelay).count() + 0.01);
        EXPECT_EQ(running.accessibility->valueReads - before, 1);
        // A letter starts no trigger and no slash query: the caret's look is not asked.
        EXPECT_EQ(running.accessibility->parameterizedReads, stylesBefore);
    }
    EXPECT_NE(running.bed.observe().body.text.find("ab"), std::string::npos);
}

TEST(EditorRuntime, FollowsTheFocusedNoteAndKeepsTheObserverOfTheSameBody) {
    RuntimeBed bed;
    bed.run(true, false);
    EXPECT_EQ(bed.box->current(), bed.bed.noteUUID());
    // The body's value and selection, and Notes' focus.
    EXPECT_EQ(bed.accessibility->observes, 3);

    // Typing is observed.
    bed.bed.hands().type("x");
    bed.bed.settle();
    EXPECT_GE(bed.accessibility->notified["AXValueChanged"], 1);
    EXPECT_GE(bed.accessibility->notified["AXSelectedTextChanged"], 1);

    // Another note in the same window, followed as Notes tells its focus moved, not at the next focus
    // check: the same body element of the same process keeps its observer.
    bed.bed.hands().openNote(bed.secondUUID);
    bed.bed.settle();
    EXPECT_EQ(bed.box->current(), bed.secondUUID);
    EXPECT_EQ(bed.accessibility->observes, 3);

    // Another application in front: the runtime withdraws from the body at once, and the box keeps the
    // last note; back in Notes it observes the body again. Notes' focus stays watched: its process is the
    // same.
    bed.bed.hands().activate(std::string(SessionCore::otherBundleID));
    bed.bed.settle();
    auto notifications = bed.accessibility->notified["AXValueChanged"];
    bed.bed.hands().type("y");
    bed.bed.settle();
    EXPECT_EQ(bed.accessibility->notified["AXValueChanged"], notifications);
    EXPECT_EQ(bed.box->current(), bed.secondUUID);
    bed.bed.hands().activate("com.apple.Notes");
    bed.bed.settle();
    EXPECT_EQ(bed.accessibility->observes, 5);

    // After a stop the box still names the last note.
    bed.runtime->stop();
    EXPECT_EQ(bed.box->current(), bed.secondUUID);
}

TEST(EditorRuntime, GoesWithItsObserversTimerAndTap) {
    RuntimeBed bed;
    bed.run(true, false);
    bed.runtime.reset();
    const auto reads = bed.accessibility->valueReads;
    const auto notified = bed.accessibility->notified;
    // No tap waits for a verdict that would never come: the key is in Notes at once.
    bed.bed.hands().type("x");
    bed.bed.settle();
    EXPECT_EQ(bed.bed.observe().body.text, "第一篇\n正文x");
    // Nothing observes the body, no timer ticks, and an activation reaches nothing that reads it.
    bed.bed.hands().activate(std::string(SessionCore::otherBundleID));
    bed.bed.advance(1);
    EXPECT_EQ(bed.accessibility->notified, notified);
    EXPECT_EQ(bed.accessibility->valueReads, reads);
}
