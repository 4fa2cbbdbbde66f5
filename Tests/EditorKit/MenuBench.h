#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/ClipboardLoan.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/MenuCatalog.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Tests/EditorKit/NotesDoubles.h"
#include "Tests/EditorKit/NotesOriginals.h"
#include "Tests/Support/SessionTestbed.h"

namespace velloran {

// The session's accessibility with menu items shown disabled by their titles, and a count of the
// reads of Notes' menu bar: each begins a walk of the menus.
class MenuStates : public Accessibility {
public:
    explicit MenuStates(std::shared_ptr<Accessibility> inner) : inner_(std::move(inner)) {}

    std::set<std::string, std::less<>> disabledTitles;
    int menuBarReads = 0;

    AXResult<SessionValue> attribute(const AXElement& element, std::string_view name) override {
        if (name == "AXMenuBar") ++menuBarReads;
        if (name == "AXEnabled" && !disabledTitles.empty()) {
            auto title = inner_->attribute(element, "AXTitle");
            if (title.ok() && title.value().text() && disabledTitles.contains(*title.value().text())) return false;
        }
        return inner_->attribute(element, name);
    }
    AXResult<SessionValue> parameterizedAttribute(const AXElement& element, std::string_view name, const SessionValue& parameter) override {
        return inner_->parameterizedAttribute(element, name, parameter);
    }
    AXError setAttribute(const AXElement& element, std::string_view name, const SessionValue& value) override {
        return inner_->setAttribute(element, name, value);
    }
    AXError performAction(const AXElement& element, std::string_view action) override { return inner_->performAction(element, action); }
    AXResult<AXElement> elementAtPosition(const AXElement& element, SessionPoint point) override {
        return inner_->elementAtPosition(element, point);
    }
    AXResult<std::unique_ptr<AXObservation>> observe(const AXElement& element, const std::string& notification,
                                                     NotificationHandler handler) override {
        return inner_->observe(element, notification, std::move(handler));
    }

private:
    std::shared_ptr<Accessibility> inner_;
};

// A Notes session showing one note, with the editor's actions and menu catalogue over it, through
// accessibility that the test may script.
class MenuBench {
public:
    explicit MenuBench(const SessionTestbed::Options& options) : session(options) {
        auto desktop = session.desktop();
        desktop.accessibility = menus;
        desktop.workspace = std::make_shared<FrontmostWorkspace>();
        auto library = std::make_shared<EditorLibrary>(std::make_shared<StoreReader>(), backups(),
                                                       false, [] { return false; }, std::make_shared<NotesOriginals>(), session.clock());
        actions = std::make_unique<EditorActions>(library, desktop, environment);
        catalog = std::make_unique<MenuCatalog>(*actions, environment);
    }

    EditorSnapshot capture() { return actions->notesAX().capture(); }
    // Selects the range as the user would, and captures the body that shows it.
    EditorSnapshot select(UTF16Range range) {
        session.hands().select(range);
        return capture();
    }
    std::string text() { return session.observe().body.text; }
    // The attributes of the note's unit at `offset`, as Notes holds it.
    ParsedRun runAt(int64_t offset) {
        return session.runAt(offset);
    }
    // A loan of the pasteboard that put one item of one type there.
    std::shared_ptr<ClipboardLoan> lend(PasteboardName board, std::string_view type, std::string_view data) {
        auto loan = ClipboardLoan::begin(environment.clipboardLoans(), board);
        PasteboardItem item;
        item.values.emplace(std::string(type), std::vector<uint8_t>(data.begin(), data.end()));
        loan->write({item});
        return loan;
    }

    SessionTestbed session;
    EditorEnvironment environment{session.loop(), session.desktop().pasteboards};
    std::shared_ptr<ScriptedAccessibility> notes = std::make_shared<ScriptedAccessibility>(session.desktop().accessibility);
    std::shared_ptr<MenuStates> menus = std::make_shared<MenuStates>(notes);
    std::unique_ptr<EditorActions> actions;
    std::unique_ptr<MenuCatalog> catalog;

private:
    static std::filesystem::path backups() { return std::filesystem::path(std::getenv("HOME")) / "backups"; }
};

}  // namespace velloran
