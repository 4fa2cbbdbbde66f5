#include "NotesSim/Editor/NotesEditor.h"

#include <algorithm>
#include <array>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// A known face named by the run shows its weight and slant as well: see NotesGuesses::namedFontTakesStyle.
bool hasStyle(const ParsedRun& run, CharacterStyle style, bool byFontName = false) {
    auto named = byFontName && run.fontName ? FontCatalogue::face(*run.fontName) : std::nullopt;
    switch (style) {
        case CharacterStyle::bold:
            return run.fontWeight == 1 || run.fontWeight == 3 || (named && FontCatalogue::nameSaysBold(named->name));
        case CharacterStyle::italic: return run.fontWeight == 2 || run.fontWeight == 3 || (named && named->italic);
        case CharacterStyle::underline: return run.underlined;
        case CharacterStyle::strike: return run.strikethrough;
    }
    return false;
}

void setStyle(ParsedRun& run, CharacterStyle style, bool on, bool byFontName = false) {
    switch (style) {
        case CharacterStyle::bold:
        case CharacterStyle::italic: {
            bool bold = style == CharacterStyle::bold ? on : hasStyle(run, CharacterStyle::bold, byFontName);
            bool italic = style == CharacterStyle::italic ? on : hasStyle(run, CharacterStyle::italic, byFontName);
            run.fontWeight = bold && italic ? std::optional<int64_t>(3)
                             : bold         ? std::optional<int64_t>(1)
                             : italic       ? std::optional<int64_t>(2)
                                            : std::nullopt;
            auto named = byFontName && run.fontName ? FontCatalogue::face(*run.fontName) : std::nullopt;
            if (named)
                run.fontName = std::string(FontCatalogue::variant(*named, bold ? FontWeight::bold : FontWeight::regular, italic).name);
            return;
        }
        case CharacterStyle::underline: run.underlined = on; return;
        case CharacterStyle::strike: run.strikethrough = on; return;
    }
}

// What typing carries on from the text beside the caret: its look, not what it links to or stands for.
ParsedRun typingFrom(ParsedRun run) {
    run.link.reset();
    run.attachmentID.reset();
    run.attachmentUTI.reset();
    run.length = 0;
    return run;
}

bool quoted(const ParsedRun& run) { return run.blockQuote.value_or(0) > 0; }

// A paragraph style gives its paragraphs the style's own face and size: a face or size set on the
// characters before (a pasted style) gives way, so that the text looks as the style it stores; its bold
// and italic stay, as traits.
void takeStyleFace(ParsedRun& run) {
    if (run.fontName) {
        int64_t traits = run.fontWeight.value_or(0);
        if (FontCatalogue::nameSaysBold(*run.fontName)) traits |= 1;
        if (FontCatalogue::nameSaysItalic(*run.fontName)) traits |= 2;
        if (traits != 0) run.fontWeight = traits;
        run.fontName.reset();
    }
    run.pointSize.reset();
}

bool heading(const ParsedRun& run) {
    return run.styleType == StoredStyle::title || run.styleType == StoredStyle::heading ||
           run.styleType == StoredStyle::subheading;
}

// A line's marker that Notes turns into the paragraph's list or quote once a space follows it.
struct ConvertedMarker {
    std::u16string_view typed;
    std::optional<int64_t> list;  // none: a block quote
};
constexpr std::array<ConvertedMarker, 5> convertedMarkers{{
    {u"- ", StoredStyle::dashed},
    {u"* ", StoredStyle::bullet},
    {u"1. ", StoredStyle::numbered},
    {u"> ", std::nullopt},
    {u"》 ", std::nullopt},
}};

}  // namespace

EditorChanges& EditorChanges::operator|=(const EditorChanges& other) {
    text = text || other.text;
    attributes = attributes || other.attributes;
    selection = selection || other.selection;
    return *this;
}

NotesEditor::NotesEditor(EditorBuffer body, NotesGuesses guesses) : guesses_(guesses), body_(std::move(body)) {
    takeTypingAttributes();
}

UTF16Range NotesEditor::selection() const {
    UTF16Offset start = std::min(anchor_, caret_);
    return {start, std::max(anchor_, caret_) - start};
}

std::optional<UTF16Range> NotesEditor::markedRange() const {
    if (!composition_) return std::nullopt;
    return composition_->marked;
}

EditorChanges NotesEditor::type(std::u16string_view text) {
    groupOpen_ = false;
    if (text.empty()) return endComposition();
    bool continues = guesses_.typingCoalesces && !composition_ && typingEnd_ == caret_ && selection().isEmpty();
    auto changes = endComposition();
    joinNext_ = joinNext_ || continues;
    changes |= edit(selection(), EditorBuffer(std::u16string(text), typing_));
    EditorChanges converted;
    if (text.back() == u' ' && guesses_.convertsMarkers) converted = convertMarker();
    if (!converted.text) typingEnd_ = caret_;
    return changes |= converted;
}

EditorChanges NotesEditor::replaceSelection(std::u16string_view text) {
    auto changes = endComposition();
    groupOpen_ = false;
    changes |= edit(selection(), EditorBuffer(std::u16string(text), typing_));
    groupOpen_ = guesses_.accessibilityEditGroupsCommands;
    return changes;
}

void NotesEditor::endUndoGroup() { groupOpen_ = false; }

EditorChanges NotesEditor::key(uint16_t keyCode, uint64_t flags, std::u16string_view characters) {
    groupOpen_ = false;
    auto changes = endComposition();
    bool extend = (flags & EventFlags::shift) != 0;
    bool toEdge = (flags & EventFlags::command) != 0;
    switch (keyCode) {
        case USKeyboard::leftArrow: return changes |= move(Direction::left, extend, toEdge);
        case USKeyboard::rightArrow: return changes |= move(Direction::right, extend, toEdge);
        case USKeyboard::upArrow: return changes |= move(Direction::up, extend, toEdge);
        case USKeyboard::downArrow: return changes |= move(Direction::down, extend, toEdge);
        case USKeyboard::deleteBackward: return changes |= deleteBackward();
        case USKeyboard::deleteForward: return changes |= deleteForward();
        case USKeyboard::returnKey:
        case USKeyboard::keypadEnter: return changes |= newline();
    }
    if (flags & (EventFlags::command | EventFlags::control)) return changes;
    return changes |= type(characters);
}

EditorChanges NotesEditor::select(UTF16Range range) {
    auto changes = endComposition();
    typingEnd_.reset();
    auto before = selection();
    place(range.location, range.end());
    takeTypingAttributes();
    changes.selection = changes.selection || selection() != before;
    return changes;
}

EditorChanges NotesEditor::compose(std::u16string_view text, int64_t caret) {
    auto before = selection();
    if (!composition_) composition_ = Composition{before, before, body_.slice(before)};
    EditorBuffer content(std::u16string(text), typing_);
    UTF16Range marked = composition_->marked;
    body_.replace(marked, content);
    composition_->marked = {marked.location, content.length()};
    // The input method places its caret as a plain integer within what it marks.
    UTF16Offset at = marked.location + std::clamp(UTF16Offset(caret), 0_u16, content.length());
    place(at, at);
    return {.text = true, .selection = selection() != before};
}

EditorChanges NotesEditor::commit(std::u16string_view text) {
    groupOpen_ = false;
    if (!composition_) return type(text);
    Composition composition = std::move(*composition_);
    composition_.reset();
    auto before = selection();
    EditorBuffer content(std::u16string(text), typing_);
    body_.replace(composition.marked, content);
    UTF16Offset end = composition.marked.location + content.length();
    place(end, end);
    if (content.length() > 0_u16 || composition.replaced.length() > 0_u16)
        record({{{composition.marked.location, composition.replaced, content}}, composition.selectionBefore, {end, 0_u16}});
    return {.text = true, .selection = selection() != before};
}

EditorChanges NotesEditor::endComposition() {
    if (!composition_) return {};
    const auto& marked = composition_->marked;
    return commit(body_.text().substr(marked.location.index(), marked.length.index()));
}

EditorChanges NotesEditor::toggle(CharacterStyle style) {
    auto changes = endComposition();
    auto range = selection();
    if (range.isEmpty()) {
        setStyle(typing_, style, !hasStyle(typing_, style));
        return changes;
    }
    EditorBuffer before = body_.slice(range);
    bool on = false;
    bool byFontName = guesses_.namedFontTakesStyle;
    if (guesses_.styleFollowsFirstCharacter) {
        on = !hasStyle(before.attributesAt(0_u16), style, byFontName);
    } else {
        for (const auto& placed : before.runs()) on = on || !hasStyle(placed.attributes, style, byFontName);
    }
    changes |= restyle(range, before.restyled([&](ParsedRun& run) { setStyle(run, style, on, byFontName); }));
    typing_ = typingFrom(body_.attributesAt(range.location));
    return changes;
}

EditorChanges NotesEditor::setParagraphStyle(std::optional<int64_t> style) {
    return restyleParagraphs([&](ParsedRun& run) {
        takeStyleFace(run);
        if (run.styleType == style) return;
        run.styleType = style;
        run.checklistDone.reset();
    });
}

EditorChanges NotesEditor::toggleList(int64_t style) {
    bool all = everyParagraph([&](const ParsedRun& run) { return run.styleType == style; });
    return restyleParagraphs([&](ParsedRun& run) {
        if (all) {
            run.styleType.reset();
            run.checklistDone.reset();
        } else if (run.styleType != style) {
            run.styleType = style;
            run.checklistDone = style == StoredStyle::checklist ? std::optional<int64_t>(0) : std::nullopt;
        }
    });
}

EditorChanges NotesEditor::toggleChecked() {
    int64_t ticked = firstChecklistItemTicked() ? 0 : 1;
    return restyleParagraphs([&](ParsedRun& run) {
        if (run.styleType == StoredStyle::checklist) run.checklistDone = ticked;
    });
}

EditorChanges NotesEditor::toggleCheckedAt(int64_t index) {
    auto changes = endComposition();
    // The layout names the item by a plain unit index.
    UTF16Offset start = lineStart(UTF16Offset(index));
    UTF16Offset end = lineEnd(UTF16Offset(index));
    if (end < body_.length()) ++end;  // with its line feed, which carries the paragraph's attributes
    if (end == start) {
        // An empty last item holds no character: what typing there carries on shows its box.
        if (typing_.checklistDone) typing_.checklistDone = *typing_.checklistDone ? 0 : 1;
        return changes;
    }
    UTF16Range paragraph{start, end - start};
    bool ticked = body_.attributesAt(start).checklistDone.value_or(0) != 0;
    changes |= restyle(paragraph, body_.slice(paragraph).restyled([&](ParsedRun& run) {
        if (run.styleType == StoredStyle::checklist || run.checklistDone) run.checklistDone = ticked ? 0 : 1;
    }));
    takeTypingAttributes();
    return changes;
}

EditorChanges NotesEditor::indent(int64_t levels) {
    return restyleParagraphs([&](ParsedRun& run) { run.indent = std::max<int64_t>(run.indent + levels, 0); });
}

EditorChanges NotesEditor::toggleBlockQuote() {
    bool all = everyParagraph([](const ParsedRun& run) { return quoted(run); });
    return restyleParagraphs([&](ParsedRun& run) {
        if (all)
            run.blockQuote.reset();
        else if (!quoted(run))
            run.blockQuote = 1;
    });
}

bool NotesEditor::touchesChecklist() const {
    return !everyParagraph([](const ParsedRun& run) { return run.styleType != StoredStyle::checklist; });
}

bool NotesEditor::firstChecklistItemTicked() const {
    auto range = paragraphs();
    if (range.isEmpty()) return typing_.checklistDone.value_or(0) != 0;
    for (const auto& placed : body_.slice(range).runs())
        if (placed.attributes.styleType == StoredStyle::checklist) return placed.attributes.checklistDone.value_or(0) != 0;
    return false;
}

EditorChanges NotesEditor::adopt(const EditorBuffer& body) {
    auto changes = endComposition();
    auto differs = body_.difference(body);
    if (!differs) return changes;
    auto before = selection();
    // A position before the changed part stays, one after it moves with the text after it, one inside
    // it goes to the end of the new part.
    auto map = [&](UTF16Offset at) {
        if (at <= differs->location) return at;
        if (at >= differs->location + differs->length) return at + differs->otherLength - differs->length;
        return differs->location + differs->otherLength;
    };
    EditorChange change{differs->location, body_.slice({differs->location, differs->length}),
                        body.slice({differs->location, differs->otherLength})};
    bool textChanged = change.removed.text() != change.inserted.text();
    body_ = body;
    place(map(anchor_), map(caret_));
    if (guesses_.outsideChangeForgetsUndo)
        undo_.clear();
    else
        record({{std::move(change)}, before, selection()});
    takeTypingAttributes();
    return changes |= {.text = textChanged, .attributes = !textChanged, .selection = selection() != before};
}

EditorChanges NotesEditor::paste(const EditorBuffer& content, PasteSurprises surprises) {
    auto changes = endComposition();
    changes |= edit(selection(), content);
    if (surprises.groupFollowing) groupOpen_ = true;
    if (surprises.touchNextParagraph && caret_ < body_.length()) {
        UTF16Offset start = lineEnd(caret_) + 1_u16;
        if (start < body_.length()) {
            UTF16Offset end = std::min(lineEnd(start) + 1_u16, body_.length());
            const ParsedRun look = body_.attributesAt(std::max(caret_ - 1_u16, 0_u16));
            joinNext_ = true;
            changes |= restyle({start, end - start}, body_.slice({start, end - start}).restyled([&](ParsedRun& run) {
                run.styleType = look.styleType;
                run.indent = look.indent;
                run.checklistDone = look.checklistDone;
                run.blockQuote = look.blockQuote;
            }));
        }
    }
    joinNext_ = guesses_.pasteMergesWithNextAction;
    takeTypingAttributes();
    return changes;
}

EditorChanges NotesEditor::insertBlock(const EditorBuffer& block) {
    auto changes = endComposition();
    auto range = selection();
    EditorBuffer content;
    ParsedRun paragraph = typing_;
    paragraph.styleType.reset();
    paragraph.checklistDone.reset();
    if (range.location > lineStart(range.location)) content.replace({0_u16, 0_u16}, EditorBuffer(u"\n", typing_));
    content.replace({content.length(), 0_u16}, block);
    // A line feed that follows already ends the block's line.
    bool lineEnds = range.end() < body_.length() && body_.text()[range.end().index()] == u'\n';
    if (!lineEnds) content.replace({content.length(), 0_u16}, EditorBuffer(u"\n", paragraph));
    changes |= edit(range, content);
    if (lineEnds) place(caret_ + 1_u16, caret_ + 1_u16);
    takeTypingAttributes();
    return changes;
}

EditorChanges NotesEditor::setLink(const std::string& address) {
    auto changes = endComposition();
    auto range = selection();
    if (range.isEmpty()) return changes;
    return changes |= restyle(range, body_.slice(range).restyled([&](ParsedRun& run) { run.link = address; }));
}

EditorChanges NotesEditor::setCharacterStyle(const ParsedRun& style) {
    auto changes = endComposition();
    auto look = [&](ParsedRun& run) {
        run.fontWeight = style.fontWeight;
        run.underlined = style.underlined;
        run.strikethrough = style.strikethrough;
        run.fontName = style.fontName;
        run.pointSize = style.pointSize;
    };
    auto range = selection();
    if (range.isEmpty()) {
        look(typing_);
        return changes;
    }
    changes |= restyle(range, body_.slice(range).restyled(look));
    typing_ = typingFrom(body_.attributesAt(range.location));
    return changes;
}

ParsedRun NotesEditor::selectedStyle() const {
    auto range = selection();
    return !range.isEmpty() ? typingFrom(body_.attributesAt(range.location)) : typing_;
}

std::u16string NotesEditor::selectedText() const {
    auto range = selection();
    return body_.text().substr(range.location.index(), range.length.index());
}

void NotesEditor::record(UndoGroup group) {
    typingEnd_.reset();
    if (joinNext_ || groupOpen_)
        undo_.join(std::move(group));
    else
        undo_.record(std::move(group));
    joinNext_ = false;
}

EditorChanges NotesEditor::undo(bool keepStyles) {
    auto changes = endComposition();
    joinNext_ = false;
    groupOpen_ = false;
    typingEnd_.reset();
    auto group = undo_.undo();
    return group ? changes |= apply(*group, false, keepStyles) : changes;
}

EditorChanges NotesEditor::redo() {
    auto changes = endComposition();
    groupOpen_ = false;
    typingEnd_.reset();
    auto group = undo_.redo();
    return group ? changes |= apply(*group, true) : changes;
}

EditorChanges NotesEditor::move(Direction direction, bool extend, bool toEdge) {
    typingEnd_.reset();
    auto before = selection();
    const auto& text = body_.text();
    UTF16Offset target = caret_;
    if (toEdge) {
        // From the caret's own end of a selection, as the platform's text views go.
        switch (direction) {
            case Direction::left: target = lineStart(extend ? caret_ : before.location); break;
            case Direction::right: target = lineEnd(extend ? caret_ : before.end()); break;
            case Direction::up: target = 0_u16; break;
            case Direction::down: target = body_.length(); break;
        }
    } else if (!extend && !before.isEmpty() && (direction == Direction::left || direction == Direction::right)) {
        // An arrow without shift collapses a selection to the side it points to.
        target = direction == Direction::left ? before.location : before.end();
    } else {
        switch (direction) {
            case Direction::left:
                target = UTF16Offset(Unicode::previousCharacterBoundary(text, caret_.index()));
                break;
            case Direction::right:
                target = UTF16Offset(Unicode::nextCharacterBoundary(text, caret_.index()));
                break;
            case Direction::up: {
                UTF16Offset start = lineStart(caret_);
                if (start == 0_u16) {
                    target = 0_u16;
                } else {
                    UTF16Offset above = lineStart(start - 1_u16);
                    target = std::min(above + (caret_ - start), start - 1_u16);
                }
                break;
            }
            case Direction::down: {
                UTF16Offset end = lineEnd(caret_);
                if (end == body_.length()) {
                    target = end;
                } else {
                    UTF16Offset below = end + 1_u16;
                    target = std::min(below + (caret_ - lineStart(caret_)), lineEnd(below));
                }
                break;
            }
        }
    }
    place(extend ? anchor_ : target, target);
    takeTypingAttributes();
    return {.selection = selection() != before};
}

EditorChanges NotesEditor::deleteBackward() {
    auto range = selection();
    if (range.isEmpty()) {
        if (range.location == 0_u16) return {};
        UTF16Offset start(Unicode::previousCharacterBoundary(body_.text(), range.location.index()));
        range = {start, range.location - start};
    }
    return edit(range, {});
}

EditorChanges NotesEditor::deleteForward() {
    auto range = selection();
    if (range.isEmpty()) {
        if (range.location == body_.length()) return {};
        UTF16Offset end(Unicode::nextCharacterBoundary(body_.text(), range.location.index()));
        range = {range.location, end - range.location};
    }
    return edit(range, {});
}

EditorChanges NotesEditor::newline() {
    // Return on an empty list or checklist item ends the list, as Notes does: the line stays, as body
    // text, and no item follows it.
    auto listItem = [](const ParsedRun& run) {
        return run.checklistDone || run.styleType == StoredStyle::checklist || run.styleType == StoredStyle::bullet ||
               run.styleType == StoredStyle::dashed || run.styleType == StoredStyle::numbered;
    };
    bool emptyLine = !composition_ && selection().isEmpty() && lineStart(caret_) == caret_ && lineEnd(caret_) == caret_;
    if (emptyLine && listItem(caret_ < body_.length() ? body_.attributesAt(caret_) : typing_)) {
        return restyleParagraphs([](ParsedRun& run) {
            run.styleType.reset();
            run.checklistDone.reset();
        });
    }
    bool endsHeading = guesses_.headingEndsWithItsLine && heading(typing_);
    bool atLineEnd = !composition_ && selection().isEmpty() && caret_ == lineEnd(caret_);
    auto changes = type(u"\n");
    if (endsHeading) {
        typing_.styleType.reset();
        // The new line is a body paragraph: the line feed that ends it, the heading's own until now,
        // loses the heading's style, in the same undo group as the Return.
        if (atLineEnd && caret_ < body_.length() && heading(body_.attributesAt(caret_))) {
            joinNext_ = true;
            changes |= restyle({caret_, 1_u16}, body_.slice({caret_, 1_u16}).restyled([](ParsedRun& run) { run.styleType.reset(); }));
            typingEnd_ = caret_;
        }
    }
    // A new checklist item is not ticked.
    if (typing_.checklistDone) typing_.checklistDone = 0;
    return changes;
}

EditorChanges NotesEditor::convertMarker() {
    if (!selection().isEmpty()) return {};
    UTF16Offset start = lineStart(caret_);
    std::u16string_view typed = std::u16string_view(body_.text()).substr(start.index(), (caret_ - start).index());
    const ParsedRun& paragraph = body_.attributesAt(start);
    if (paragraph.styleType || quoted(paragraph)) return {};
    for (const auto& marker : convertedMarkers) {
        if (typed != marker.typed) continue;
        auto look = [&](ParsedRun& run) {
            if (marker.list)
                run.styleType = *marker.list;
            else
                run.blockQuote = 1;
        };
        // One undo group of its own, after the typed space: the marker goes and the paragraph takes
        // its list or quote.
        UTF16Offset end = lineEnd(start);
        if (end < body_.length()) ++end;
        UTF16Range range{start, end - start};
        EditorBuffer content = body_.slice({caret_, end - caret_}).restyled(look);
        auto before = selection();
        UndoGroup group{{{start, body_.slice(range), content}}, before, {start, 0_u16}};
        body_.replace(range, content);
        place(start, start);
        record(std::move(group));
        takeTypingAttributes();
        look(typing_);
        return {.text = true, .selection = true};
    }
    return {};
}

EditorChanges NotesEditor::edit(UTF16Range range, const EditorBuffer& content) {
    if (range.isEmpty() && content.length() == 0_u16) return {};
    auto before = selection();
    UndoGroup group{{{range.location, body_.slice(range), content}}, before, {range.location + content.length(), 0_u16}};
    body_.replace(range, content);
    place(group.selectionAfter.location, group.selectionAfter.location);
    record(std::move(group));
    return {.text = true, .selection = true};
}

template <class Change>
EditorChanges NotesEditor::restyleParagraphs(Change change) {
    auto changes = endComposition();
    auto range = paragraphs();
    if (range.isEmpty()) {
        change(typing_);
        return changes;
    }
    changes |= restyle(range, body_.slice(range).restyled(change));
    takeTypingAttributes();
    return changes;
}

template <class Test>
bool NotesEditor::everyParagraph(Test test) const {
    auto range = paragraphs();
    if (range.isEmpty()) return test(typing_);
    auto runs = body_.slice(range).runs();
    return std::all_of(runs.begin(), runs.end(), [&](const EditorBuffer::PlacedRun& placed) { return test(placed.attributes); });
}

EditorChanges NotesEditor::restyle(UTF16Range range, const EditorBuffer& content) {
    EditorBuffer before = body_.slice(range);
    if (before == content) return {};
    auto selected = selection();
    record({{{range.location, std::move(before), content}}, selected, selected});
    body_.replace(range, content);
    return {.attributes = true};
}

EditorChanges NotesEditor::apply(const UndoGroup& group, bool forward, bool keepStyles) {
    auto before = selection();
    bool textChanged = false;
    for (const auto& change : group.changes) textChanged = textChanged || change.removed.text() != change.inserted.text();
    if (forward) {
        for (const auto& change : group.changes)
            body_.replace({change.location, change.removed.length()}, change.inserted);
        place(group.selectionAfter.location, group.selectionAfter.end());
    } else {
        for (auto change = group.changes.rbegin(); change != group.changes.rend(); ++change) {
            // A change of attributes alone leaves every position as it was: skipping it moves nothing.
            if (keepStyles && change->removed.text() == change->inserted.text()) continue;
            body_.replace({change->location, change->inserted.length()}, change->removed);
        }
        place(group.selectionBefore.location, group.selectionBefore.end());
    }
    takeTypingAttributes();
    return {.text = textChanged, .attributes = !textChanged, .selection = selection() != before};
}

void NotesEditor::place(UTF16Offset anchor, UTF16Offset caret) {
    anchor_ = std::clamp(anchor, 0_u16, body_.length());
    caret_ = std::clamp(caret, 0_u16, body_.length());
}

void NotesEditor::takeTypingAttributes() {
    const auto& text = body_.text();
    UTF16Offset at = selection().location;
    if (body_.length() == 0_u16) {
        typing_ = {};
    } else if (at > 0_u16 && text[at.index() - 1] != u'\n') {
        typing_ = typingFrom(body_.attributesAt(at - 1_u16));
    } else if (at < body_.length()) {
        typing_ = typingFrom(body_.attributesAt(at));
    } else {
        typing_ = afterLastLineFeed();
    }
}

ParsedRun NotesEditor::afterLastLineFeed() const {
    ParsedRun look = typingFrom(body_.length() > 0_u16 ? body_.attributesAt(body_.length() - 1_u16) : ParsedRun{});
    look.styleType.reset();
    look.checklistDone.reset();
    look.indent = 0;
    look.blockQuote.reset();
    return look;
}

UTF16Range NotesEditor::paragraphs() const {
    auto range = selection();
    UTF16Offset start = lineStart(range.location);
    UTF16Offset end = lineEnd(!range.isEmpty() ? range.end() - 1_u16 : range.location);
    if (end < body_.length()) ++end;  // with its line feed, which carries the paragraph's attributes
    return {start, end - start};
}

UTF16Offset NotesEditor::lineStart(UTF16Offset index) const {
    if (index == 0_u16) return 0_u16;
    auto found = body_.text().rfind(u'\n', index.index() - 1);
    return found == std::u16string::npos ? 0_u16 : UTF16Offset(found + 1);
}

UTF16Offset NotesEditor::lineEnd(UTF16Offset index) const {
    auto found = body_.text().find(u'\n', index.index());
    return found == std::u16string::npos ? body_.length() : UTF16Offset(found);
}

}  // namespace velloran
