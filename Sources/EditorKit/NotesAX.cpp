#include "EditorKit/NotesAX.h"

#include <algorithm>
#include <set>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr int tableSearchDepth = 29;
constexpr int textAreaSearchDepth = 30;
// The body must be larger than this both ways to be clicked.
constexpr double smallestClickable = 40;

VelloranError focusRequired() { return VelloranError::accessibilityFailed("请让备忘录位于前台并点击正文编辑区。"); }

const VelloranError& unmatched() {
    static const VelloranError error = VelloranError::readFailed("当前正文无法与笔记标题唯一匹配，已拒绝操作。");
    return error;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return Unicode::asciiLowercased(a) == Unicode::asciiLowercased(b);
}

std::optional<std::string> textIn(const AXResult<SessionValue>& value) {
    if (!value.ok() || !value.value().text()) return std::nullopt;
    return *value.value().text();
}

std::optional<AXElement> elementIn(const AXResult<SessionValue>& value) {
    if (!value.ok() || !value.value().as<AXElement>()) return std::nullopt;
    return *value.value().as<AXElement>();
}

// A range read; a zero-length marked range counts as present at a location of at least 0.
std::optional<UTF16Range> rangeIn(const AXResult<SessionValue>& value, bool marked) {
    const auto* read = value.ok() ? value.value().as<UTF16Range>() : nullptr;
    if (!read || read->length < 0_u16) return std::nullopt;
    // Notes reports "nothing marked" as an empty range at the platform's "not found" location.
    if (marked && read->isEmpty()) return UTF16Range{std::max(read->location, 0_u16), 0_u16};
    if (read->location < 0_u16) return std::nullopt;
    return *read;
}

}  // namespace

std::optional<int32_t> NotesFocus::pid(const Workspace& workspace) {
    auto front = workspace.frontmostApplication();
    if (!front || front->bundleIdentifier != bundleID) return std::nullopt;
    return front->pid;
}

NotesAX::NotesAX(DesktopServices desktop, EditorEnvironment& environment)
    : desktop_(std::move(desktop)), identity_(environment.notesIdentity()) {}

std::optional<AXElement> NotesAX::element(const AXElement& element, std::string_view attribute) {
    return elementIn(desktop_.accessibility->attribute(element, attribute));
}

std::optional<SessionRect> NotesAX::windowFrame(const EditorSnapshot& snapshot) {
    auto window = element(snapshot.element, "AXWindow");
    if (!window) return std::nullopt;
    auto position = desktop_.accessibility->attribute(*window, "AXPosition");
    auto size = desktop_.accessibility->attribute(*window, "AXSize");
    if (!position.ok() || !size.ok()) return std::nullopt;
    const auto* origin = position.value().as<SessionPoint>();
    const auto* extent = size.value().as<SessionSize>();
    if (!origin || !extent) return std::nullopt;
    return SessionRect{origin->x, origin->y, extent->width, extent->height};
}

std::optional<std::string> NotesAX::textOf(const AXElement& element, std::string_view attribute) {
    return textIn(desktop_.accessibility->attribute(element, attribute));
}

std::optional<std::string> NotesAX::role(const AXElement& element) { return textOf(element, "AXRole"); }

std::optional<AXElement> NotesAX::window(const AXElement& body, int32_t pid, const AXResult<SessionValue>& ownWindow) {
    if (auto own = elementIn(ownWindow)) return own;
    std::optional<AXElement> current = element(body, "AXParent");
    for (int examined = 0; current && examined < ancestorLimit; ++examined) {
        if (role(*current) == "AXWindow") return current;
        current = element(*current, "AXParent");
    }
    return element(AXElement::application(pid), "AXFocusedWindow");
}

std::optional<std::string> NotesAX::uuidFromNoteIdentifier(std::string_view identifier) {
    constexpr std::string_view prefix = "Note[id=";
    constexpr std::string_view suffix = "]";
    if (identifier.size() < prefix.size() + suffix.size() || !identifier.starts_with(prefix) || !identifier.ends_with(suffix))
        return std::nullopt;
    auto inner = identifier.substr(prefix.size(), identifier.size() - prefix.size() - suffix.size());
    if (!isUUIDString(inner)) return std::nullopt;
    return Unicode::uppercased(inner);
}

void NotesAX::remember(int32_t pid, const AXElement& body, const AXElement& window, std::string uuid, std::string title) {
    identity_.focusIdentityCache = FocusIdentityCache{pid, body, window, std::move(uuid), std::move(title)};
}

std::optional<AXFocusedReading> NotesAX::focusedReading(const AXFocusRequest& request) {
    // Notes, once its process is known, is asked for its own focus: a panel of ours with the keys leaves
    // it there, while the system's focus is then the panel's.
    auto asked = seenPID_ ? AXElement::application(*seenPID_) : AXElement::systemWide();
    auto found = desktop_.accessibility->focusedAttributes(asked, request);
    auto front = found.frontmostTold ? found.frontmost : desktop_.workspace->frontmostApplication();
    if (!front || front->bundleIdentifier != NotesFocus::bundleID) return std::nullopt;
    seenFocus_.notesFrontmost = true;
    seenPID_ = front->pid;
    if (found.focused.ok() && found.focused.value().element.pid == front->pid) return std::move(found.focused).value();
    // Asked of another process than Notes' own, or answered by another: Notes, else the system.
    for (const auto& again : {AXElement::application(front->pid), AXElement::systemWide()}) {
        if (again == asked) continue;
        auto read = desktop_.accessibility->focusedAttributes(again, request).focused;
        if (read.ok() && read.value().element.pid == front->pid) return std::move(read).value();
    }
    return std::nullopt;
}

void NotesAX::see(const AXFocusedReading& reading) {
    if (textIn(reading.attributes[0]) != "AXTextArea") return;
    auto marked = rangeIn(reading.attributes[1], true);
    seenFocus_.area = reading.element;
    seenFocus_.composing = !marked || !marked->isEmpty();
}

void NotesAX::readFocus() {
    seenFocus_ = {};
    const AXFocusRequest request{.attributes = {"AXRole", "AXTextInputMarkedRange"}, .frontmost = true};
    if (auto focused = focusedReading(request)) see(*focused);
}

EditorSnapshot NotesAX::capture(const std::optional<std::string>& expectedUUID) {
    const bool inBodyBefore = seenFocus_.notesFrontmost && seenFocus_.area;
    seenFocus_ = {};
    focusMovedSinceCapture_ = false;
    // Trust, the frontmost application, the focused element and all a capture reads of it, of its line
    // and of its window come in one request, answered from one state of Notes: nothing can move between
    // the parts of a capture. Each request is a round trip that may wait for its time-out. The role and
    // the marked range come first, as readFocus() asks them.
    const AXFocusRequest request{
        .attributes = {"AXRole", "AXTextInputMarkedRange", "AXWindow", "AXValue", "AXSelectedTextRange", "AXIdentifier"},
        .windowAttributes = {"AXTitle"},
        .lineageRoles = ancestorLimit,
        .frontmost = true};
    auto focused = focusedReading(request);
    // With Notes in front its keys go where this capture finds them: a named note, or a body no note
    // could be named for.
    if (seenFocus_.notesFrontmost) keysGoTo_.reset();
    if (focused) see(*focused);
    if (!seenFocus_.area) {
        if (seenFocus_.notesFrontmost) unnamed_.reset();
        throw focusRequired();
    }
    const int32_t pid = *seenPID_;
    watchFocus(pid);
    const AXElement body = focused->element;
    const auto& read = focused->attributes;
    auto marked = rangeIn(read[1], true);
    auto bodyWindow = window(body, pid, read[2]);
    if (!bodyWindow) throw focusRequired();
    // The title came with the body's own window; a window found otherwise is asked for it.
    auto windowTitle = elementIn(read[2]) ? textIn(focused->windowAttributes[0]) : textOf(*bodyWindow, "AXTitle");

    auto value = textIn(read[3]);
    auto selection = rangeIn(read[4], false);
    if (!value || !selection) throw VelloranError::readFailed("无法读取正文与选区。");

    std::string uuid;
    auto identifier = textIn(read[5]);
    if (auto fromIdentifier = identifier ? uuidFromNoteIdentifier(*identifier) : std::nullopt) {
        uuid = *fromIdentifier;
        remember(pid, body, *bodyWindow, uuid, windowTitle.value_or(""));
    } else {
        try {
            uuid = resolveUUID(body, pid, *bodyWindow, windowTitle, *value);
        } catch (...) {
            keysGoTo_ = KeysTarget{pid, {}, sightingOf(pid, body, *bodyWindow, windowTitle.value_or(""))};
            throw;
        }
    }
    unnamed_.reset();
    keysGoTo_ = KeysTarget{pid, uuid, 0};
    if (expectedUUID && !sameIgnoringCase(uuid, *expectedUUID)) throw VelloranError::conflict;
    UTF16Text text(std::move(*value));
    EditorSnapshot::validate(*selection, text);

    EditorSnapshot snapshot;
    snapshot.element = body;
    snapshot.pid = pid;
    snapshot.uuid = std::move(uuid);
    snapshot.text = std::move(text);
    snapshot.selection = *selection;
    snapshot.markedRange = marked;
    snapshot.inTable = std::ranges::any_of(focused->lineageRoles, [](const std::string& role) { return role == "AXTable" || role == "AXCell"; });
    snapshot.accessibility = desktop_.accessibility;
    remember(snapshot, inBodyBefore);
    return snapshot;
}

std::optional<EditorSnapshot> NotesAX::readBehind(const EditorSnapshot& snapshot) {
    if (seenFocus_.notesFrontmost || !keysGoTo_ || keysGoTo_->pid != snapshot.pid || keysGoTo_->note != snapshot.uuid)
        return std::nullopt;
    auto read = desktop_.accessibility->attributes(snapshot.element,
                                                   {"AXTextInputMarkedRange", "AXValue", "AXSelectedTextRange", "AXIdentifier"});
    auto value = textIn(read[1]);
    auto selection = rangeIn(read[2], false);
    auto identifier = textIn(read[3]);
    auto shows = identifier ? uuidFromNoteIdentifier(*identifier) : std::nullopt;
    if (!value || !selection || (shows && !sameIgnoringCase(*shows, snapshot.uuid))) return std::nullopt;
    EditorSnapshot behind = snapshot;
    behind.text = UTF16Text(std::move(*value));
    if (selection->end().index() > behind.text.units().size()) return std::nullopt;
    behind.selection = *selection;
    behind.markedRange = rangeIn(read[0], true);
    return behind;
}

uint64_t NotesAX::sightingOf(int32_t pid, const AXElement& body, const AXElement& window, const std::string& title) {
    // Without a watch another note shown is not seen: no two readings count as one sighting then.
    bool same = unnamed_ && focusWatch_ && unnamed_->still(pid, body, window, focusMoves_) && unnamed_->title == title;
    if (!same) unnamed_ = SeenBody{body, window, title, focusMoves_, KeysTarget{pid, {}, ++sightings_}};
    return unnamed_->keys.sighting;
}

void NotesAX::watchFocus(int32_t pid) {
    if (watchedPID_ == pid) return;
    focusWatch_.reset();
    watchedPID_ = pid;
    auto watch = desktop_.accessibility->observe(AXElement::application(pid), "AXFocusedUIElementChanged",
                                                 [this](const AXElement&, const std::string&) {
                                                     ++focusMoves_;
                                                     focusMovedSinceCapture_ = true;
                                                     // Keys typed before the next capture go to a body not
                                                     // known to be the one read.
                                                     if (keysGoTo_ && keysGoTo_->note.empty()) keysGoTo_.reset();
                                                     if (onFocusMoved) onFocusMoved();
                                                 });
    if (watch.ok()) focusWatch_ = std::move(watch).value();
}

void NotesAX::remember(const EditorSnapshot& snapshot, bool inBodyBefore) {
    constexpr size_t notesRemembered = 16;
    if (places_.empty() || places_.back().place.uuid != snapshot.uuid || places_.back().pid != snapshot.pid) {
        // Notes shows another note than at the last capture, or shows it afresh as a Notes started again:
        // where it stood when left, or when that Notes ended, counts now.
        ++noteSwitches_;
        restarted_.reset();
        if (inBodyBefore && !places_.empty() && places_.back().place.uuid == snapshot.uuid)
            restarted_ = Restarted{places_.back().place, snapshot.place()};
        auto before = std::ranges::find(places_, snapshot.uuid, [](const Reading& reading) { return reading.place.uuid; });
        placeWhenLeft_.reset();
        if (before != places_.end()) {
            placeWhenLeft_ = std::move(before->place);
            places_.erase(before);
        }
        if (places_.size() == notesRemembered) places_.pop_front();
        places_.emplace_back();
    }
    places_.back() = {snapshot.place(), snapshot.pid};
    if (restarted_ && restarted_->shown != places_.back().place) restarted_.reset();
}

std::optional<NotePlace> NotesAX::placeBeforeRestart() const {
    return restarted_ ? std::optional(restarted_->left) : std::nullopt;
}

void NotesAX::restartedAt(const NotePlace& userPlace) {
    if (restarted_ && restarted_->left.uuid == userPlace.uuid) restarted_->left = userPlace;
}

bool NotesAX::leftNote(const std::string& uuid) {
    try {
        return capture().uuid != uuid;
    } catch (const std::exception&) {
        // Another application in front, or the focus out of the body.
        return !seenFocus_.area;
    }
}

bool NotesAX::failedByLeaving(const std::string& uuid, const VelloranError& error) {
    // A body the user left cannot be read back either: a paste's check then fails as a read.
    bool departure = error == VelloranError::conflict || error == focusRequired() ||
                     error.code == VelloranError::readFailed("").code;
    return departure && leftNote(uuid);
}

std::optional<NotePlace> NotesAX::lastReading(const std::string& uuid) const {
    auto found = std::ranges::find(places_, uuid, [](const Reading& reading) { return reading.place.uuid; });
    if (found == places_.end()) return std::nullopt;
    return found->place;
}

void NotesAX::forgetReading(const std::string& uuid) {
    std::erase_if(places_, [&](const Reading& reading) { return reading.place.uuid == uuid; });
    if (placeWhenLeft_ && placeWhenLeft_->uuid == uuid) placeWhenLeft_.reset();
    if (restarted_ && restarted_->left.uuid == uuid) restarted_.reset();
}

EditorSnapshot NotesAX::checked(const EditorSnapshot& snapshot, bool compareSelection) {
    auto fresh = capture(snapshot.uuid);
    // A Notes started again shows the note afresh: what was read of the old one no longer holds.
    if (fresh.pid != snapshot.pid || fresh.text != snapshot.text || fresh.isComposing() ||
        (compareSelection && fresh.selection != snapshot.selection))
        throw VelloranError::conflict;
    return fresh;
}

std::vector<IdentityTable> NotesAX::tables(const AXElement& body) {
    std::optional<AXElement> scrollArea = element(body, "AXParent");
    for (int examined = 0; scrollArea && role(*scrollArea) != "AXScrollArea"; ++examined)
        scrollArea = examined + 1 < ancestorLimit ? element(*scrollArea, "AXParent") : std::nullopt;
    if (!scrollArea) return {};

    auto children = [&](const AXElement& parent, std::string_view wantedRole) {
        std::vector<AXElement> out;
        auto value = desktop_.accessibility->attribute(parent, "AXChildren");
        const auto* array = value.ok() ? value.value().as<SessionArray>() : nullptr;
        if (!array) return out;
        for (const auto& child : *array)
            if (const auto* found = child.as<AXElement>(); found && (wantedRole.empty() || role(*found) == wantedRole))
                out.push_back(*found);
        return out;
    };
    std::vector<AXElement> found;
    auto search = [&](auto& self, const AXElement& node, int depth) -> void {
        if (depth > tableSearchDepth) return;
        if (role(node) == "AXTable") {
            found.push_back(node);
            return;
        }
        for (const auto& child : children(node, "")) self(self, child, depth + 1);
    };
    search(search, *scrollArea, 0);

    std::vector<IdentityTable> out;
    for (const auto& table : found) {
        IdentityTable rows;
        for (const auto& row : children(table, "AXRow")) {
            std::vector<std::string> cells;
            for (const auto& cell : children(row, "AXCell"))
                cells.push_back(textOf(cell, "AXTitle").value_or(textOf(cell, "AXValue").value_or("")));
            rows.push_back(std::move(cells));
        }
        out.push_back(std::move(rows));
    }
    return out;
}

std::string NotesAX::resolveUUID(const AXElement& area, int32_t pid, const AXElement& window,
                                 const std::optional<std::string>& windowTitle, const std::string& text) {
    auto identifier = textOf(area, "AXIdentifier");
    if (auto uuid = identifier ? uuidFromNoteIdentifier(*identifier) : std::nullopt) {
        remember(pid, area, window, *uuid, windowTitle.value_or(""));
        return *uuid;
    }
    auto firstLine = NotesAXIdentity::firstLine(text);
    if (!firstLine) throw VelloranError::readFailed("无法确认当前笔记标题。");
    std::set<std::string> titles{*firstLine};
    if (windowTitle && !windowTitle->empty()) titles.insert(*windowTitle);
    // Notes shows another note in that body only once its focus moved: the database is read when the
    // note is shown or its title changes, not at each key typed in it.
    if (named_ && focusWatch_ && named_->still(pid, area, window, focusMoves_) && titles.contains(named_->title))
        return named_->keys.note;
    named_.reset();
    auto named = [&](const std::string& uuid, const std::string& title) {
        remember(pid, area, window, uuid, title);
        named_ = SeenBody{area, window, title, focusMoves_, KeysTarget{pid, uuid, 0}};
        return uuid;
    };

    auto& store = identity_.identityStore();
    std::vector<NotesAXIdentityCandidate> candidates;
    for (const auto& title : titles) {
        for (const auto& meta : store.metasTitled(title)) {
            bool known = std::any_of(candidates.begin(), candidates.end(),
                                     [&](const auto& candidate) { return sameIgnoringCase(candidate.uuid, meta.ref.uuid); });
            if (!known) candidates.push_back(NotesAXIdentity::candidate(store.note(meta.ref.uuid)));
        }
    }

    auto screenTables = tables(area);
    int64_t objects = 0;
    for (auto c : Unicode::codePoints(text)) objects += c == U'\uFFFC';
    int64_t screenAttachments = objects - static_cast<int64_t>(screenTables.size());
    auto matches = screenAttachments < 0 ? std::vector<std::string>{}
                                         : NotesAXIdentity::matchingUUIDs(windowTitle, text, screenTables, screenAttachments, candidates);
    if (matches.size() == 1) {
        const auto& match = *std::find_if(candidates.begin(), candidates.end(),
                                          [&](const auto& candidate) { return sameIgnoringCase(candidate.uuid, matches.front()); });
        // Named by its body among notes of one title: the next one shown in the body, before its focus
        // move is seen, would bear the same title.
        if (std::ranges::count(candidates, match.title, &NotesAXIdentityCandidate::title) > 1) {
            remember(pid, area, window, match.uuid, match.title);
            return match.uuid;
        }
        return named(match.uuid, match.title);
    }
    if (matches.size() > 1) throw VelloranError::readFailed("标题与正文仍对应多条笔记，已拒绝操作。");

    // The database lags behind the user's typing: the same body that was identified last still is
    // that note, as long as its title names that note alone.
    const auto& cache = identity_.focusIdentityCache;
    if (!cache || cache->pid != pid || cache->body != area || cache->window != window) throw unmatched();
    auto titled = store.metasTitled(cache->title);
    if (!titles.contains(cache->title)) throw unmatched();
    if (titled.size() >= 2) throw VelloranError::readFailed("标题重复且编辑后的正文无法唯一匹配，已拒绝操作。");
    if (titled.size() == 1 && sameIgnoringCase(titled.front().ref.uuid, cache->uuid))
        return named(titled.front().ref.uuid, cache->title);
    throw unmatched();
}

bool NotesAX::focusBody(const std::string& uuid) {
    auto pid = NotesFocus::pid(*desktop_.workspace);
    if (!pid) return false;
    auto focusedWindow = element(AXElement::application(*pid), "AXFocusedWindow");
    if (!focusedWindow) return false;
    auto windowTitle = textOf(*focusedWindow, "AXTitle");

    std::vector<AXElement> areas;
    auto collect = [&](auto& self, const AXElement& node, int depth) -> void {
        if (role(node) == "AXTextArea") areas.push_back(node);
        if (depth >= textAreaSearchDepth) return;
        auto value = desktop_.accessibility->attribute(node, "AXChildren");
        const auto* children = value.ok() ? value.value().as<SessionArray>() : nullptr;
        if (!children) return;
        for (const auto& child : *children)
            if (const auto* found = child.as<AXElement>()) self(self, *found, depth + 1);
    };
    collect(collect, *focusedWindow, 0);
    if (areas.empty()) return false;

    std::vector<AXElement> kept;
    for (const auto& area : areas) {
        auto identifier = textOf(area, "AXIdentifier");
        auto identified = identifier ? uuidFromNoteIdentifier(*identifier) : std::nullopt;
        if (!identified) {
            if (auto value = textOf(area, "AXValue")) {
                try {
                    identified = resolveUUID(area, *pid, *focusedWindow, windowTitle, *value);
                } catch (const std::exception&) {
                    // An area that cannot be told apart, the database's own errors too, is simply not a
                    // candidate.
                }
            }
        }
        if (identified && (uuid.empty() || sameIgnoringCase(*identified, uuid))) kept.push_back(area);
    }
    // None, or more than one that cannot be told apart.
    if (kept.size() != 1) return false;

    auto position = desktop_.accessibility->attribute(kept.front(), "AXPosition");
    auto size = desktop_.accessibility->attribute(kept.front(), "AXSize");
    const auto* origin = position.ok() ? position.value().as<SessionPoint>() : nullptr;
    const auto* extent = size.ok() ? size.value().as<SessionSize>() : nullptr;
    if (!origin || !extent || !(extent->width > smallestClickable) || !(extent->height > smallestClickable))
        return false;
    // Near the lower left corner, inside the body.
    SessionPoint click{origin->x + std::min(extent->width * 0.5, 60.0), origin->y + extent->height - 24};

    // A click on whatever covers the body would press it instead: only the body itself is clicked.
    auto shown = desktop_.accessibility->elementAtPosition(AXElement::systemWide(), click);
    if (!shown.ok() || shown.value() != kept.front()) return false;
    return desktop_.eventPosting->postClick({click, true}) && desktop_.eventPosting->postClick({click, false});
}

}  // namespace velloran
