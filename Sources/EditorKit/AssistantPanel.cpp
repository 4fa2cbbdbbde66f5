/*
 * Keeps the assistant window's state and redraws it as a view: the transcript, input, status line,
 * suggestions, action bar and history menu. Calls from the owner change that state; clicks and
 * keys go back out through `events`, so sending, stopping and picking are carried out elsewhere. A
 * question is appended first and fixes where its answer starts; streamed text follows as it comes,
 * and `finishAnswer` then swaps it for rendered Markdown from that point. The transcript is stored
 * as styled UTF-16 pieces, joined and split into pages on demand, while `content` lays out one
 * page between the rows above and below it.
 */
#include "EditorKit/AssistantPanel.h"

#include <algorithm>
#include <cctype>

#include "EditorKit/PassivePanel.h"
#include "EditorKit/TextPages.h"
#include "EditorLogic/InlineMarkdown.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextMetrics.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr double assistantCornerRadius = 12;
constexpr double assistantInset = 12;
constexpr double assistantSpacing = 8;
constexpr double assistantInnerWidth = AssistantPanel::width - 2 * assistantInset;
constexpr double assistantHeaderHeight = 24;
constexpr double assistantContextHeight = 22;
constexpr double assistantActionBarHeight = 24;
constexpr double assistantSuggestionHeight = 22;
// A line of the status, which wraps: the question before a large answer is written takes two.
constexpr double assistantStatusLineHeight = 16;
const ViewFont assistantStatusFont{.size = 11};
constexpr double assistantInputHeight = 44;
constexpr double assistantSendWidth = 56;
// The 6 is the gap between the field and the send button. `content` measures the input's wrapping
// against this width and draws the field with it, so the two must not drift apart.
constexpr double assistantFieldWidth = assistantInnerWidth - assistantSendWidth - 6;
// A line of the input, and what its box takes above and below the lines: padding and border.
constexpr double assistantInputLineHeight = 18;
constexpr double assistantInputMarginY = 8;
// The input grows to eight lines and scrolls inside beyond them, and never takes the transcript below
// a few lines of its own: a long question must not hide the conversation it belongs to.
constexpr double assistantInputMaximumHeight = 8 * assistantInputLineHeight + assistantInputMarginY;
constexpr double assistantTranscriptMinimumHeight = 120;
// The panel stands this far to the right of the Notes window, or this far in from its right edge.
constexpr double assistantBesideGap = 8;
constexpr double assistantOverlapInset = 12;

// Also the input field's font. `content` counts the input's wrapped lines with it, so drawing the
// field in another font would give it a height that does not fit its text.
const ViewFont assistantTranscriptFont{.size = 13};

// The ids are matched by name in `content`, where an id without a branch of its own falls through
// to copying. A new button therefore needs a branch there as well.
constexpr std::pair<std::string_view, std::string_view> assistantApplyButtons[] = {
    {"insert", "插入到光标处"}, {"replace", "替换选区"}, {"newNote", "新建笔记"}, {"copy", "复制"}};

// The cast to unsigned char matters: `std::tolower` is undefined for negative values, which bytes
// of non-ASCII text become where char is signed.
std::string assistantLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The panel's frame in window coordinates beside a Notes window given in accessibility coordinates.
UIRect assistantBesideWindow(const SessionRect& window, const std::vector<Screen>& screens, UIRect current) {
    double height = std::clamp(window.height, AssistantPanel::minimumHeight, AssistantPanel::maximumHeight);
    // With no screen to measure against, the panel stays where it is and takes just the new
    // height.
    if (screens.empty()) return {current.x, current.y, current.width, height};
    const auto& primary = screens.front().frame;
    // Accessibility coordinates count y down from the top of the primary screen, window frames
    // count it up from the bottom, so each y is subtracted from this edge. On a primary screen at
    // 0 and 900 high, a window at y 50 and 600 high has its centre at 900 - (50 + 300) = 550.
    double top = primary.y + primary.height;
    SessionPoint centre{window.x + window.width / 2, top - (window.y + window.height / 2)};
    // The screen is chosen by the middle of the Notes window, so a window that straddles two
    // screens gets its panel on the one holding its centre.
    const auto& visible = PanelPlacement::screenHolding(centre.x, centre.y, screens).visibleFrame;
    double right = window.x + window.width;
    // Beside the window if the whole panel fits there, else over its right part. Were the panel
    // 400 wide on a screen visible from 0 to 1440, a window ending at 900 would put it at 908, as
    // 1308 fits; one ending at 1100 would need 1508, so the panel goes to 1100 - 400 - 12 = 688.
    double x = visible.x + visible.width >= right + assistantBesideGap + AssistantPanel::width
                   ? right + assistantBesideGap
                   : std::max(visible.x, right - AssistantPanel::width - assistantOverlapInset);
    // Lines the panel's top up with the window's: with the top at 900, a window y of 50 and a
    // height of 600, the panel stands at 250 and reaches 850. A panel that would hang below the
    // visible area is lifted to its lower edge.
    double y = std::max(visible.y, top - window.y - height);
    return {x, y, AssistantPanel::width, height};
}

}  // namespace

AssistantPanel::AssistantPanel(PanelPlacement& placement, std::shared_ptr<Workspace> workspace)
    : placement_(placement),
      panel_(std::make_shared<KeyPanel>(UIRect{0, 0, width, minimumHeight}, PassivePanel::floatingStyle)),
      workspace_(std::move(workspace)) {
    placement_.add(panel_);
    // The panel asks this closure for its view. It holds a weak reference, so a draw after this
    // object has gone gets an empty view instead of touching freed members.
    panel_->setContent([weak = std::weak_ptr<AssistantPanel*>(self_)] {
        auto self = weak.lock();
        return self ? (*self)->content() : View::view({0, 0, width, minimumHeight}, {});
    });
    panel_->onBecameKey = weakly([](AssistantPanel& self) {
        if (self.events.becameKey) self.events.becameKey();
    });
}

// Wraps an action for callbacks that may outlive this object: `self_` expires with it, and the
// action is then skipped. Capturing `this` instead would leave a dangling pointer in views and
// menus.
std::function<void()> AssistantPanel::weakly(std::function<void(AssistantPanel&)> action) const {
    return [weak = std::weak_ptr<AssistantPanel*>(self_), action = std::move(action)] {
        if (auto self = weak.lock()) action(**self);
    };
}

// For buttons whose press should also close a popped-up history menu. The menu goes before the
// action runs, so an action that needs to know whether it was open must use `weakly` instead.
std::function<void()> AssistantPanel::pressed(std::function<void(AssistantPanel&)> action) const {
    return weakly([action = std::move(action)](AssistantPanel& self) {
        self.historyMenu_.reset();
        action(self);
    });
}

void AssistantPanel::show(const SessionRect& beside) {
    placement_.placeApart(*panel_, assistantBesideWindow(beside, placement_.screens()->screens(), panel_->frame()));
    panel_->orderFront();
    panel_->focus(inputKey);
}

void AssistantPanel::hide() {
    // Dropped here, or the menu would still be attached to its button when the panel is shown
    // again.
    historyMenu_.reset();
    panel_->orderOut();
}

bool AssistantPanel::isShown() const { return panel_->isVisible(); }

bool AssistantPanel::hasKeys() const { return panel_->isVisible() && panel_->isKey(); }

void AssistantPanel::releaseKeyFocus() { panel_->resignKey(); }

// A new list starts with its first row selected, so an index kept from a longer list cannot point
// past the end.
void AssistantPanel::setSuggestions(const std::vector<AssistantSuggestion>& rows) {
    suggestions_ = rows;
    suggestionSelected_ = 0;
}

// ---- transcript

void AssistantPanel::append(std::vector<Piece> pieces) {
    // The joined text is a cache of the pieces. Whatever changes `transcript_` must drop it, as
    // `cut` and `clearTranscript` do too, or the old text and page starts would go on being drawn.
    joined_.reset();
    for (auto& piece : pieces) {
        if (piece.text.empty()) continue;
        // A streamed answer comes in many pieces of one look: one run draws them.
        if (!transcript_.empty() && transcript_.back().look == piece.look)
            transcript_.back().text += piece.text;
        else
            transcript_.push_back(std::move(piece));
    }
}

// Shortens the transcript to `length` UTF-16 units and tells whether it was that long to begin
// with; if not, the pieces stay as they are. With pieces of 2, 4 and 20 units, a cut at 6 keeps
// the first two, a cut at 10 also keeps 4 units of the third, and a cut at 30 returns false.
bool AssistantPanel::cut(int64_t length) {
    joined_.reset();
    int64_t kept = 0;
    size_t whole = 0;
    while (whole < transcript_.size() && kept + static_cast<int64_t>(transcript_[whole].text.size()) <= length)
        kept += static_cast<int64_t>(transcript_[whole++].text.size());
    if (whole == transcript_.size() && kept < length) return false;
    // The cut falls inside a piece: its head is kept, and the piece counts among those that stay.
    if (kept < length) {
        transcript_[whole].text.resize(static_cast<size_t>(length - kept));
        ++whole;
    }
    transcript_.resize(whole);
    return true;
}

// Records both offsets that later edits rely on. The question starts before the blank line that
// separates it from earlier turns, so withdrawing it takes that line along; the answer starts
// after the question's own trailing blank line. "Hi" in an empty transcript gives a question start
// of 0 and an answer start of 6: two units of label, two of text, two line breaks.
void AssistantPanel::appendQuestion(const std::string& question) {
    ViewRun quiet{.foreground = std::string(SystemColors::secondaryLabel)};
    auto bold = quiet;
    bold.bold = true;
    questionStart_ = 0;
    for (const auto& piece : transcript_) questionStart_ += static_cast<int64_t>(piece.text.size());
    std::vector<Piece> block;
    if (!transcript_.empty()) block.push_back({u"\n\n", {}});
    block.push_back({u"你：", bold});
    block.push_back({Unicode::toUTF16(question) + u"\n\n", quiet});
    append(std::move(block));
    answerStart_ = 0;
    for (const auto& piece : transcript_) answerStart_ += static_cast<int64_t>(piece.text.size());
    actionBarVisible_ = false;
    // Back to following the last page, so that the new question is seen even if the reader had
    // turned back.
    transcriptPage_.reset();
}

// Streamed text is shown raw, in one look, because a Markdown mark may be split between two
// chunks. `finishAnswer` renders the whole answer once it is known.
void AssistantPanel::appendAnswerText(const std::string& text) {
    append({{Unicode::toUTF16(text), ViewRun{.foreground = std::string(SystemColors::label)}}});
}

// Replaces whatever was streamed since the answer's start with `answer` rendered from Markdown,
// followed by the sources as links to their notes. An empty answer simply removes the streamed
// text and hides the action bar.
void AssistantPanel::finishAnswer(const std::string& answer, const std::vector<AssistantSource>& sources) {
    // Keeps the transcript up to where the answer begins; nothing when it is shorter than that.
    if (!cut(answerStart_)) return;

    std::vector<Piece> block;
    for (const auto& segment : InlineMarkdown::segments(answer)) {
        ViewRun look{.bold = segment.style.strong,
                     .foreground = std::string(SystemColors::label),
                     .link = segment.style.link,
                     .strike = segment.style.strike};
        block.push_back({Unicode::toUTF16(segment.text), std::move(look)});
    }
    if (!sources.empty()) {
        ViewRun quiet{.foreground = std::string(SystemColors::secondaryLabel)};
        block.push_back({u"\n\n来源：", quiet});
        for (size_t i = 0; i < sources.size(); ++i) {
            if (i > 0) block.push_back({u"、", quiet});
            block.push_back({Unicode::toUTF16(sources[i].title), ViewRun{.link = NoteRef{.uuid = sources[i].uuid}.notesURL()}});
        }
    }
    append(std::move(block));
    // An answer of nothing but blanks offers no buttons, as there would be nothing to insert or
    // copy.
    actionBarVisible_ = !Unicode::trimSpaceAndLines(answer).empty();
}

void AssistantPanel::withdrawQuestion() {
    // The answer start moves back with the cut. Left behind, it would lie past the end of the
    // transcript, and a following `finishAnswer` would render nothing.
    if (cut(questionStart_)) answerStart_ = questionStart_;
}

// The answer start stays: an ending that arrives after the transcript was emptied renders nothing.
void AssistantPanel::clearTranscript() {
    transcript_.clear();
    joined_.reset();
    transcriptPage_.reset();
}

// Replays stored turns through the same two calls a live question uses, so the offsets and the
// action bar end up as after the last of them. Turns that are not a question, or the answer right
// after one, are passed over.
void AssistantPanel::showTranscript(const std::vector<AssistantTurn>& turns) {
    clearTranscript();
    actionBarVisible_ = false;
    status_.clear();
    for (size_t i = 0; i < turns.size();) {
        if (turns[i].role != "user") {
            ++i;
            continue;
        }
        appendQuestion(turns[i].content.empty() ? std::string(skillOnlyQuestion) : turns[i].content);
        bool answered = i + 1 < turns.size() && turns[i + 1].role == "assistant";
        std::string answer = answered ? turns[i + 1].content : "";
        finishAnswer(answer, {});
        // An empty answer advances by one: there may be no answer turn at all. If there is an
        // empty one, the role check at the top of the loop skips it next.
        i += answer.empty() ? 1 : 2;
    }
}

// Builds the text, style runs and page starts on first use after a change and keeps them, since
// one drawing asks for them several times. The reference is valid until the transcript next
// changes.
const AssistantPanel::Joined& AssistantPanel::joined() const {
    if (joined_) return *joined_;
    Joined& whole = joined_.emplace(Joined{.body = View::text({}, {"wrapping"})});
    whole.body.font = assistantTranscriptFont;
    for (const auto& piece : transcript_) {
        if (piece.look != ViewRun{}) {
            auto run = piece.look;
            // Taken before the piece is appended, so the length so far is the run's start. A
            // 3-unit piece after 10 units of text gets start 10 and length 3.
            run.range = {UTF16Offset(whole.text.size()), UTF16Offset(piece.text.size())};
            whole.body.runs.push_back(std::move(run));
        }
        whole.text += piece.text;
    }
    whole.starts = TextPages::starts(whole.text);
    return whole;
}

// An unset page means the last one, which is how the view follows a growing answer. A page chosen
// earlier is capped, because a cut can leave fewer pages than before. Relies on
// `TextPages::starts` giving at least one page; with none, the subtraction would wrap around.
size_t AssistantPanel::shownPage() const {
    size_t last = joined().starts.size() - 1;
    return std::min(transcriptPage_.value_or(last), last);
}

ViewNode AssistantPanel::transcript() const { return drawn(shownPage()); }

ViewNode AssistantPanel::drawn(size_t page) const {
    const auto& [text, body, starts] = joined();
    auto node = TextPages::page(body, text, starts, page);
    node.onLink = [weak = std::weak_ptr<AssistantPanel*>(self_)](const std::string& url) {
        if (auto self = weak.lock()) (*self)->openLink(url);
    };
    return node;
}

std::pair<size_t, size_t> AssistantPanel::transcriptPage() const { return {shownPage(), joined().starts.size()}; }

// Turning back pins a page; reaching the last one unpins it, so the view follows new text again.
// With three pages, forward from page 0 pins page 1, and forward from page 1 clears the choice,
// which shows page 2.
void AssistantPanel::turnTranscript(bool forward) {
    auto [page, count] = transcriptPage();
    if (!forward && page > 0) transcriptPage_ = page - 1;
    if (forward && page + 2 < count) transcriptPage_ = page + 1;
    if (forward && page + 2 >= count) transcriptPage_.reset();
}

// ---- links

bool AssistantPanel::opensLink(std::string_view url) {
    // Model output is outside input: nothing but a web page or a note of this library opens.
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return false;
    auto lowered = assistantLower(url);
    for (std::string_view web : {"http://", "https://"})
        if (lowered.starts_with(web) && lowered.size() > web.size()) return true;
    // The address of a reference without a UUID serves as the prefix that note links must start
    // with.
    auto note = assistantLower(NoteRef{}.notesURL());
    return lowered.starts_with(note) && lowered.size() > note.size();
}

void AssistantPanel::openLink(const std::string& url) {
    if (!opensLink(url)) {
        status_ = refusedLink;
        return;
    }
    if (!workspace_->open(url)) status_ = unopenedLink;
}

// ---- keys and buttons

bool AssistantPanel::command(TextCommand command) {
    // Keys close a popped-up history menu first; Escape does nothing else.
    if (historyMenu_) {
        historyMenu_.reset();
        if (command == TextCommand::cancelOperation) return true;
    }
    // While suggestions are listed they take the arrows, Return and Escape, so Return picks a row
    // instead of sending and Escape closes the list before it can close the panel. Returning true
    // tells the field that the key has been dealt with.
    auto count = static_cast<int64_t>(suggestions_.size());
    if (count > 0) {
        switch (command) {
            case TextCommand::moveDown:
                suggestionSelected_ = (suggestionSelected_ + 1) % count;
                return true;
            case TextCommand::moveUp:
                // Adding the count first keeps the value from going negative: from row 0 of 3, (0
                // + 3 - 1) % 3 gives row 2.
                suggestionSelected_ = (suggestionSelected_ + count - 1) % count;
                return true;
            case TextCommand::insertNewline:
                if (events.pickSuggestion)
                    events.pickSuggestion(suggestions_[static_cast<size_t>(std::clamp<int64_t>(suggestionSelected_, 0, count - 1))].id);
                return true;
            case TextCommand::cancelOperation:
                setSuggestions({});
                if (events.suggestionsDismissed) events.suggestionsDismissed();
                return true;
            case TextCommand::insertLineBreak:
                // Leaves this switch for the one below, which hands the line break back to the
                // field.
                break;
        }
    }
    switch (command) {
        case TextCommand::insertNewline:
            sendOrStop();
            return true;
        case TextCommand::cancelOperation:
            if (events.close) events.close();
            return true;
        case TextCommand::insertLineBreak:  // the field types the line break itself
        case TextCommand::moveUp:
        case TextCommand::moveDown:
            return false;
    }
    return false;
}

// Shared by Return and the button, so both stop a running answer and otherwise send. The input is
// not cleared here: the handler does that once it accepts the question, so a refused one stays in
// the field. An empty text is passed on as well, since a chosen skill can be sent without a
// question.
void AssistantPanel::sendOrStop() {
    if (streaming_) {
        if (events.stop) events.stop();
        return;
    }
    if (events.send) events.send(Unicode::trimSpaceAndLines(input_));
}

void AssistantPanel::apply(AssistantApply apply) {
    if (events.apply) events.apply(apply);
}

// Builds the menu and stores it; `header` attaches it to the history button at the next drawing.
// The current conversation is ticked, and an empty list gets a single disabled row so that the
// menu still says something.
void AssistantPanel::showHistory(const std::vector<AssistantHistoryRow>& rows, const std::string& current) {
    auto menu = std::make_shared<UIMenu>();
    for (const auto& row : rows) {
        menu->add({.title = row.title,
                   .action = weakly([id = row.id](AssistantPanel& self) {
                       self.historyMenu_.reset();
                       if (self.events.pickHistory) self.events.pickHistory(id);
                   }),
                   .checked = row.id == current,
                   .representedObject = row.id});
    }
    if (rows.empty()) menu->add({.title = std::string(noHistory), .enabled = false});
    historyMenu_ = std::move(menu);
}

// ---- drawing

ViewNode AssistantPanel::button(std::string_view id, std::string_view title, std::function<void()> action) const {
    auto made = View::button(std::string(title), std::move(action));
    made.identifier = id;
    made.acceptsFirstClick = true;
    made.font = ViewFont{.size = 12};
    return made;
}

ViewNode AssistantPanel::header() const {
    auto name = View::text("AI 助手");
    name.font = ViewFont{.size = 14, .bold = true};
    // Uses `weakly`, not `pressed`: the latter would drop the menu before the check below, and a
    // second press would ask for the history again instead of closing it.
    auto history = button("history", "历史", weakly([](AssistantPanel& self) {
        // A second press closes the menu, as a click beside a popped-up menu does.
        if (self.historyMenu_) {
            self.historyMenu_.reset();
            return;
        }
        if (self.events.history) self.events.history();
    }));
    history.menu = historyMenu_;
    auto row = View::hstack({std::move(name), View::spacer(), std::move(history),
                             button("new", "新对话", pressed([](AssistantPanel& self) {
                                 if (self.events.newConversation) self.events.newConversation();
                             })),
                             button("close", "关闭", pressed([](AssistantPanel& self) {
                                 if (self.events.close) self.events.close();
                             }))});
    return row;
}

ViewNode AssistantPanel::pageRow(size_t page, size_t count) const {
    auto shown = View::text(TextPages::label(page, count), {"secondary"});
    shown.font = ViewFont{.size = 11};
    shown.foreground = SystemColors::secondaryLabel;
    auto previous = button("previousPage", "上一页", pressed([](AssistantPanel& self) { self.turnTranscript(false); }));
    previous.enabled = page > 0;
    auto next = button("nextPage", "下一页", pressed([](AssistantPanel& self) { self.turnTranscript(true); }));
    next.enabled = page + 1 < count;
    return View::identified("pages", View::hstack({std::move(shown), View::spacer(), std::move(previous), std::move(next)}));
}

// Builds the whole view anew from the stored state. Here y grows downwards from the panel's top:
// `top` moves down past the fixed rows, `bottom` moves up past the rows below, and the transcript
// fills the space between them.
ViewNode AssistantPanel::content() const {
    double height = panel_->frame().height;
    std::vector<ViewNode> children;
    auto place = [&](ViewNode node, double y, double h) {
        node.frame = UIRect{assistantInset, y, assistantInnerWidth, h};
        children.push_back(std::move(node));
    };
    place(header(), assistantInset, assistantHeaderHeight);
    double top = assistantInset + assistantHeaderHeight + assistantSpacing;

    std::vector<ViewNode> switches;
    for (const auto& item : context_) {
        auto made = View::button((item.on ? "☑ " : "☐ ") + item.title, pressed([id = item.id](AssistantPanel& self) {
                                     if (self.events.contextToggle) self.events.contextToggle(id);
                                 }));
        made.identifier = item.id;
        made.acceptsFirstClick = true;
        made.font = ViewFont{.size = 11};
        switches.push_back(std::move(made));
    }
    place(View::identified("context", View::hstack(std::move(switches))), top, assistantContextHeight);
    top += assistantContextHeight + assistantSpacing;
    // Read once, so that the page row and the text drawn further down agree on the page.
    size_t page = shownPage();
    if (size_t count = joined().starts.size(); count > 1) {
        place(pageRow(page, count), top, assistantActionBarHeight);
        top += assistantActionBarHeight + assistantSpacing;
    }

    // From the bottom up: the input row, the status line, the suggestions, the action bar; the
    // transcript takes what is left, so it is the first to shrink. The input grows with its wrapped
    // lines, up to its limit and as far as the transcript keeps its least height.
    double listHeight = static_cast<double>(suggestions_.size()) * (assistantSuggestionHeight + 1);
    // The page's fonts may carry a character to the next line where the measure would not: one to spare.
    auto statusLines = TextMetrics::wrappedLines(status_, assistantStatusFont, assistantInnerWidth - assistantStatusFont.size);
    // An empty status still takes one line, so the rows above it do not jump when a short message
    // comes or goes.
    double statusHeight = static_cast<double>(std::max<int64_t>(statusLines, 1)) * assistantStatusLineHeight;
    // What stands between the input and the transcript, gaps included. It must match the steps by
    // which `bottom` moves up below, or the transcript's least height would not hold.
    double others = assistantSpacing + statusHeight + (suggestions_.empty() ? 0 : assistantSpacing + listHeight) +
                    (actionBarVisible_ ? assistantSpacing + assistantActionBarHeight : 0) + assistantSpacing;
    auto lines = TextMetrics::wrappedLines(input_, assistantTranscriptFont, assistantFieldWidth - TextMetrics::fieldInsetX);
    double inputRoom = height - assistantInset - top - others - assistantTranscriptMinimumHeight;
    // One or two lines give the least height of 44, three give 3 * 18 + 8 = 62, and from eight on
    // it stays at 152. The inner clamp keeps the upper bound from dropping under 44, which
    // `std::clamp` requires; in a very low panel it is thus the transcript that gives way.
    double inputHeight = std::clamp(static_cast<double>(lines) * assistantInputLineHeight + assistantInputMarginY,
                                    assistantInputHeight,
                                    std::clamp(inputRoom, assistantInputHeight, assistantInputMaximumHeight));
    double bottom = height - assistantInset - inputHeight;
    // The typed text is stored before the event goes out, so a handler that reads the input finds
    // the new text.
    auto field = View::textField(std::string(placeholder), input_, [weak = std::weak_ptr<AssistantPanel*>(self_)](const std::string& text) {
        auto self = weak.lock();
        if (!self) return;
        (*self)->input_ = text;
        if ((*self)->events.inputChanged) (*self)->events.inputChanged(text);
    });
    field.identifier = inputIdentifier;
    field.styles = {"placeholder", "wrapping"};
    field.font = assistantTranscriptFont;
    field.onCommand = [weak = std::weak_ptr<AssistantPanel*>(self_)](TextCommand command) {
        auto self = weak.lock();
        return self && (*self)->command(command);
    };
    auto send = button("send", streaming_ ? "停止" : "发送", pressed([](AssistantPanel& self) { self.sendOrStop(); }));
    send.font = ViewFont{.size = 13};
    field.frame = UIRect{0, 0, assistantFieldWidth, inputHeight};
    send.frame = UIRect{assistantInnerWidth - assistantSendWidth, (inputHeight - 24) / 2, assistantSendWidth, 24};
    place(View::view({0, 0, assistantInnerWidth, inputHeight}, {std::move(field), std::move(send)}), bottom, inputHeight);

    bottom -= assistantSpacing + statusHeight;
    auto statusLine = View::text(status_, {"secondary", "wrapping"});
    statusLine.font = assistantStatusFont;
    statusLine.foreground = SystemColors::secondaryLabel;
    place(View::identified("status", std::move(statusLine)), bottom, statusHeight);

    if (!suggestions_.empty()) {
        std::vector<ViewNode> rows;
        for (size_t i = 0; i < suggestions_.size(); ++i) {
            // The row is looked up when pressed, not when drawn, and the index is checked because
            // the list may have become shorter in between.
            auto row = View::button(suggestions_[i].title, pressed([i](AssistantPanel& self) {
                if (i < self.suggestions_.size() && self.events.pickSuggestion) self.events.pickSuggestion(self.suggestions_[i].id);
            }));
            row.tag = static_cast<int64_t>(i);
            row.acceptsFirstClick = true;
            row.font = ViewFont{.size = 12};
            row.cornerRadius = 4;
            row.styles = {"plain"};
            if (static_cast<int64_t>(i) == suggestionSelected_) row.background = std::string(SystemColors::selectedContentBackground) + "40";
            row.frame = UIRect{0, static_cast<double>(i) * (assistantSuggestionHeight + 1), assistantInnerWidth, assistantSuggestionHeight};
            rows.push_back(std::move(row));
        }
        bottom -= assistantSpacing + listHeight;
        place(View::identified("suggestions", View::view({0, 0, assistantInnerWidth, listHeight}, std::move(rows))), bottom, listHeight);
    }

    if (actionBarVisible_) {
        std::vector<ViewNode> buttons;
        for (auto [id, title] : assistantApplyButtons) {
            auto which = id == "insert" ? AssistantApply::insert
                         : id == "replace" ? AssistantApply::replace
                         : id == "newNote" ? AssistantApply::newNote
                                           : AssistantApply::copy;
            buttons.push_back(button(id, title, pressed([which](AssistantPanel& self) { self.apply(which); })));
        }
        bottom -= assistantSpacing + assistantActionBarHeight;
        place(View::identified("actions", View::hstack(std::move(buttons))), bottom, assistantActionBarHeight);
    }

    auto scroll = View::scroll(drawn(page));
    // The newest question and answer stay in view as they come.
    if (!transcriptPage_) scroll.styles.push_back("followsEnd");
    // With many suggestions in a low panel the rows can use up the space, so the height is held at
    // zero instead of going negative.
    place(View::identified("transcript", std::move(scroll)), top, std::max(0.0, bottom - assistantSpacing - top));

    auto view = View::view({0, 0, width, height}, std::move(children));
    PanelChrome::decorate(view, assistantCornerRadius);
    return view;
}

}  // namespace velloran
