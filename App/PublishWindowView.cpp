/*
 * Keeps the state of the publish window and carries it between the settings, the note service and
 * the pasteboard. Look-ups take a number from lookUps_ and their answers are applied in that
 * order, while a generation is kept single by generating_. An opening asks for the note list and
 * then for the note in front; until that answer comes, or the user picks a note, readingFront_
 * holds back generating and revealing. A finished generation goes through take() into state_ with
 * the note and platform it was made for, and those two are compared with the present choice before
 * the result is shown, copied or revealed.
 */
#include "App/PublishWindowView.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Unicode.h"
#include "Platform/UserDefaults.h"
#include "Platform/WebURL.h"
#include "Platform/Workspace.h"
#include "PublishKit/PublishOptions.h"
#include "PublishKit/XHSCards.h"
#include "PublishKit/XThread.h"

namespace velloran {

namespace {

constexpr std::string_view platformKey = "publishPlatform";
constexpr std::string_view themeKey = "publishTheme";
constexpr std::string_view aiKey = "publishAI";
constexpr std::string_view numberedKey = "publishNumbered";
constexpr std::string_view linkStyleKey = "publishLinkStyle";
constexpr std::string_view imageModeKey = "publishImageMode";
constexpr std::string_view endingKey = "publishEnding";

constexpr std::string_view copied = "已复制。";
constexpr int64_t noteListLimit = 10;
constexpr int64_t postLimit = 280;

}  // namespace

// The keys are the constants that loadDefaults() and saveDefaults() use, so a new stored choice
// needs an entry here as well as a read and a write there. Page numbers and the title choice have
// no key and start from State's defaults in each run.
const UserDefaults::Kinds& PublishWindowView::storedChoices() {
    using Kind = UserDefaults::Kind;
    static const UserDefaults::Kinds kinds{
        {std::string(platformKey), Kind::text},   {std::string(themeKey), Kind::text},
        {std::string(aiKey), Kind::boolean},      {std::string(numberedKey), Kind::boolean},
        {std::string(linkStyleKey), Kind::text},  {std::string(imageModeKey), Kind::text},
        {std::string(endingKey), Kind::text},
    };
    return kinds;
}

// tasks_ reads surroundings_ because the parameter has been moved from by then; this relies on
// surroundings_ being declared first. tasks_ is declared last and so destroyed first, while the
// members its tasks use still exist.
PublishWindowView::PublishWindowView(Surroundings surroundings)
    : surroundings_(std::move(surroundings)), tasks_(surroundings_.tasks) {}

void PublishWindowView::appear() {
    if (!std::exchange(defaultsLoaded_, true)) loadDefaults();
    loadNotes();
    // Asked after the list, so that its answer is applied to the fresh one. The other way round, a
    // first opening with no note open in Notes would look for a first entry in an empty list and
    // choose nothing.
    selectCurrentNote();
}

// A missing text key leaves State's default, such as "wechat"; a missing boolean gives false and a
// missing ending gives empty text. The fields are set directly, since the setters would save in
// the middle of loading.
void PublishWindowView::loadDefaults() {
    const auto& defaults = *surroundings_.defaults;
    if (auto platform = defaults.string(platformKey)) state_.platform = *platform;
    if (auto theme = defaults.string(themeKey)) state_.theme = *theme;
    state_.ai = defaults.boolean(aiKey).value_or(false);
    state_.numbered = defaults.boolean(numberedKey).value_or(false);
    if (auto linkStyle = defaults.string(linkStyleKey)) state_.linkStyle = *linkStyle;
    if (auto imageMode = defaults.string(imageModeKey)) state_.imageMode = *imageMode;
    state_.ending = defaults.string(endingKey).value_or("");
}

// Writes all seven choices at once, because the setters for link style, image mode and ending do
// not save by themselves. A throw skips the keys after the one that failed.
void PublishWindowView::saveDefaults() {
    auto& defaults = *surroundings_.defaults;
    try {
        defaults.set(platformKey, state_.platform);
        defaults.set(themeKey, state_.theme);
        defaults.set(aiKey, state_.ai);
        defaults.set(numberedKey, state_.numbered);
        defaults.set(linkStyleKey, state_.linkStyle);
        defaults.set(imageModeKey, state_.imageMode);
        defaults.set(endingKey, state_.ending);
    } catch (const std::exception&) {
        // The choices stay in the window; they are written again with the next change.
    }
}

// The last result is kept on a change. One made for "x" is hidden while "wechat" is chosen, and
// shows again when the user goes back to "x" with the same note.
void PublishWindowView::setPlatform(std::string platform) {
    if (platform == state_.platform) return;
    state_.platform = std::move(platform);
    saveDefaults();
}

void PublishWindowView::setTheme(std::string theme) {
    if (theme == state_.theme) return;
    state_.theme = std::move(theme);
    saveDefaults();
}

void PublishWindowView::setAI(bool ai) {
    if (ai == state_.ai) return;
    state_.ai = ai;
    saveDefaults();
}

void PublishWindowView::setNumbered(bool numbered) {
    if (numbered == state_.numbered) return;
    state_.numbered = numbered;
    saveDefaults();
}

void PublishWindowView::loadNotes() {
    IPCParams params;
    params.limit = noteListLimit;
    lookUp(IPCMethod::search, std::move(params), [this](std::optional<IPCResult> answer) {
        // No answer means the service threw. The list is emptied but the chosen id stays, and the
        // answer about the note in front can still add its note.
        if (!answer) {
            state_.notes.clear();
            say("最近笔记没有加载出来，请搜索后重试。");
            return;
        }
        auto chosen = [&](const IPCNote& note) { return note.uuid == state_.selectedNoteID; };
        auto notes = answer->notes.value_or(std::vector<IPCNote>{});
        // A note chosen before stays listed: 生成 makes the note the picker shows.
        auto kept = std::find_if(state_.notes.begin(), state_.notes.end(), chosen);
        if (kept != state_.notes.end() && std::none_of(notes.begin(), notes.end(), chosen)) notes.insert(notes.begin(), *kept);
        // The old list is replaced last because kept points into it. If ten notes come back
        // without the chosen one, the new list has eleven, with that one first.
        state_.notes = std::move(notes);
    });
}

// The trimmed text only decides whether the field is blank; the query goes out as typed. A failed
// search leaves both the list and the chosen note as they were.
void PublishWindowView::searchNotes() {
    IPCParams params;
    // A cleared field asks for the newest notes, as the list shows them before any search.
    if (!Unicode::trimSpaceAndLines(state_.searchQuery).empty()) params.query = state_.searchQuery;
    params.limit = noteListLimit;
    lookUp(IPCMethod::search, std::move(params), [this](std::optional<IPCResult> answer) {
        if (!answer) {
            say("搜索没有完成。");
            return;
        }
        state_.notes = answer->notes.value_or(std::vector<IPCNote>{});
        bool kept = std::any_of(state_.notes.begin(), state_.notes.end(),
                                [&](const IPCNote& note) { return note.uuid == state_.selectedNoteID; });
        // Unlike loadNotes(), a search moves the choice: when the chosen note is not among the
        // hits, the first hit takes its place, or no note if there are none.
        if (!kept) state_.selectedNoteID = state_.notes.empty() ? std::string() : state_.notes.front().uuid;
        say(state_.notes.empty() ? std::string("没有找到匹配的笔记。")
                                 : "找到 " + std::to_string(state_.notes.size()) + " 条笔记。");
    });
}

void PublishWindowView::selectCurrentNote() {
    // Until the answer the window shows no note as chosen, and 生成 waits: the note chosen before, or the
    // newest, would be what a quick press made while Notes shows another.
    uint64_t number = lookUps_.ask();
    // A reopening takes over from the look-up still pending but keeps a press that waits. Say the
    // pending one is number 2 and the new one 4: the answer to 2 can only add its note to the
    // list, and the answer to 4 chooses and then generates.
    readingFront_ = ReadingFront{number, readingFront_ && readingFront_->generateWhenKnown};
    // Answered after the list: with no note open in Notes, the first listed is chosen.
    auto apply = [this, number](std::optional<IPCResult> answer) {
        // Only the answer to the last opening chooses, and only while the user has not chosen meanwhile.
        bool choosing = readingFront_ && readingFront_->asked == number;
        // A failed look-up, an answer without a note and a note without an id are treated alike: a
        // choice made earlier stands, and the first listed note fills in only when there is none.
        if (!answer || !answer->note || answer->note->uuid.empty()) {
            if (choosing && state_.selectedNoteID.empty() && !state_.notes.empty())
                state_.selectedNoteID = state_.notes.front().uuid;
        } else {
            const IPCNote& current = *answer->note;
            bool listed = std::any_of(state_.notes.begin(), state_.notes.end(),
                                      [&](const IPCNote& note) { return note.uuid == current.uuid; });
            if (!listed) state_.notes.insert(state_.notes.begin(), current);
            if (choosing) state_.selectedNoteID = current.uuid;
        }
        // Comes last because a waiting press generates from selectedNoteID, which has to be
        // settled by now.
        if (choosing) frontKnown();
    };
    // Does not go through lookUp(), since the number was needed beforehand for readingFront_ and
    // for the answer's own check.
    tasks_.spawn(lookUpTask(number, IPCMethod::current, {}, std::move(apply)));
}

// Needs readingFront_ to hold a value, which the caller has checked. The flag is copied and
// readingFront_ cleared before generate(), which would otherwise note the press once more and
// return.
void PublishWindowView::frontKnown() {
    bool generateNow = readingFront_->generateWhenKnown;
    readingFront_.reset();
    if (generateNow) generate();
}

void PublishWindowView::selectNote(std::string uuid) {
    state_.selectedNoteID = std::move(uuid);
    // A press of 生成 made while the window showed no note was not one for the note picked now.
    if (readingFront_ && readingFront_->generateWhenKnown) say({});
    // Also drops the waiting press. The answer still under way then fails its choosing test and
    // can add its note to the list without changing the choice.
    readingFront_.reset();
}

// The number is taken here, at the call, so the order is that of the requests and not that in
// which their tasks get to run.
void PublishWindowView::lookUp(IPCMethod method, IPCParams params, LookUpAnswer apply) {
    tasks_.spawn(lookUpTask(lookUps_.ask(), method, std::move(params), std::move(apply)));
}

// The parameters are values because the coroutine outlives the call that made it, and references
// could dangle across the co_await.
Task<void> PublishWindowView::lookUpTask(uint64_t number, IPCMethod method, IPCParams params, LookUpAnswer apply) {
    // Runs off the main thread, so it holds its own share of the service and copies of the
    // arguments and touches no member. A std::exception becomes an empty answer, so that arrive()
    // still hears of this number and the caller can report the failure.
    auto ask = [service = surroundings_.service, method, params]() -> std::optional<IPCResult> {
        try {
            return service->handle(method, params);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto answer = co_await detached(ask);
    // The answer is handed over as a closure, so that it can be held until the earlier ones have
    // been applied.
    lookUps_.arrive(number, [apply = std::move(apply), answer = std::move(answer)]() mutable { apply(std::move(answer)); });
}

PublishOptions PublishWindowView::options() const {
    PublishOptions options;
    options.omitHeadings = {"整理版"};
    options.theme = state_.theme;
    // Unknown text in the settings does no harm to the mapping: a link style other than "footnote"
    // gives inlined, and an image mode other than "dataURI" or "remote" gives folder.
    options.linkStyle = state_.linkStyle == "footnote" ? WeChatLinkStyle::footnote : WeChatLinkStyle::inlined;
    options.imageMode = state_.imageMode == "dataURI"  ? WeChatImageMode::dataURI
                        : state_.imageMode == "remote" ? WeChatImageMode::remote
                                                       : WeChatImageMode::folder;
    options.imageBaseURL = "";
    options.showPageNumbers = state_.pageNumbers;
    options.ending = state_.ending;
    options.numbered = state_.numbered;
    options.titleLimit = 20;
    options.bodyLimit = 1000;
    options.tagLimit = 10;
    options.choice = state_.choice;
    return options;
}

void PublishWindowView::generate() {
    // Two runs of one note on one day would write the same dated folder: a press while one runs does nothing.
    if (generating_) return;
    if (readingFront_) {
        readingFront_->generateWhenKnown = true;
        say("正在读取备忘录里打开的笔记，读到后就生成。");
        return;
    }
    if (state_.selectedNoteID.empty()) {
        say("请先选择一条笔记。");
        return;
    }
    saveDefaults();
    // A snapshot: choices changed while the generation runs count for the next one.
    auto chosen = options();
    sayOfChoice("正在生成…");
    // Set before the task is spawned, so that the reset at the end of the run cannot come before
    // it.
    generating_ = state_.platform;
    tasks_.spawn(generation(state_.selectedNoteID, state_.platform, state_.ai, std::move(chosen)));
}

Task<void> PublishWindowView::generation(std::string note, std::string platform, bool ai, PublishOptions options) {
    // A VelloranError brings its own sentence for the window, and other standard exceptions get a
    // fixed one. Caught here, they come back as an Attempt, and the reset of generating_ below is
    // still reached.
    auto run = [service = surroundings_.service, note, platform, ai, options]() -> Attempt {
        try {
            return service->publishPreview(note, platform, options, std::nullopt, ai);
        } catch (const VelloranError& error) {
            return error.message;
        } catch (const std::exception&) {
            return std::string("没有生成。");
        }
    };
    // The choice this run was made with; state_.choice may have changed by the time it ends.
    int64_t choice = options.choice;
    auto attempt = co_await detached(run);
    generating_.reset();
    take(attempt, note, platform, choice);
}

void PublishWindowView::take(const Attempt& attempt, const std::string& note, const std::string& platform,
                             int64_t choice) {
    // A failure replaces the message and nothing else: the earlier result stays, with the note and
    // platform it belongs to.
    if (const auto* text = std::get_if<std::string>(&attempt)) {
        sayOf(*text, note, platform);
        return;
    }
    const auto& answer = std::get<IPCResult>(attempt);
    IPCPublish publish = answer.publish.value_or(IPCPublish{});
    state_.html = publish.html;
    state_.posts = publish.posts;
    // The picker shows the title the cover was made with: the choice as the cards brought it into the
    // range of the titles they had.
    state_.choice = static_cast<int64_t>(XHSCards::chosenTitle(publish.titles.size(), choice));
    state_.titles = publish.titles;
    state_.usedTitle = publish.title;
    state_.bodyText = publish.body;
    state_.tags = publish.tags;
    state_.files = publish.files;
    // Taken from the run, not from the present choice. If the user went from note A to note B
    // meanwhile, the result is stored as A's and stays hidden until A is chosen again.
    state_.resultNoteID = note;
    state_.resultPlatform = platform;
    sayOf(answer.notice.value_or("已生成。"), note, platform);
}

// The order of the tests matters. With "x" chosen while a run for "xhs" is under way, the first
// test fails and an earlier "x" result of this note still shows. Empty text counts as no result
// for the platforms other than "x" and "xhs".
PublishWindowView::Preview PublishWindowView::preview() const {
    // The last result of another note or platform, or the one a generation now replaces, is not shown as
    // this one.
    if (generating_ == state_.platform) return Preview::generating;
    if (readingFront_) return Preview::readingFront;
    if (!resultIsOfTheChoice()) return Preview::nothingYet;
    if (state_.platform == "x") return Preview::thread;
    if (state_.platform == "xhs") return Preview::cards;
    if (state_.html.empty() && state_.bodyText.empty()) return Preview::nothingYet;
    if (state_.platform == "wechat") return Preview::article;
    return Preview::text;
}

void PublishWindowView::say(std::string text) { sayOf(std::move(text), {}, {}); }

void PublishWindowView::sayOf(std::string text, std::string note, std::string platform) {
    state_.message = std::move(text);
    state_.messageNoteID = std::move(note);
    state_.messagePlatform = std::move(platform);
}

void PublishWindowView::sayOfChoice(std::string text) { sayOf(std::move(text), state_.selectedNoteID, state_.platform); }

std::string PublishWindowView::shownMessage() const {
    // What was said of another note or platform would read as said of this one.
    bool general = state_.messageNoteID.empty() && state_.messagePlatform.empty();
    // While the note in front is being read, messages tied to a note are hidden, which is why the
    // texts about that wait go through say(). A message with a platform but no note is still a
    // tied one.
    bool ofTheChoice = !readingFront_ && state_.messageNoteID == state_.selectedNoteID && state_.messagePlatform == state_.platform;
    return general || ofTheChoice ? state_.message : std::string();
}

// Before the first result resultPlatform is empty and so does not match a chosen platform such as
// "wechat".
bool PublishWindowView::resultIsOfTheChoice() const {
    return !readingFront_ && state_.resultPlatform == state_.platform && state_.resultNoteID == state_.selectedNoteID;
}

// A weight of 250 leaves 30; 280 and 300 both leave 0, so 0 alone does not tell a full post from
// one that is too long.
int64_t PublishWindowView::remaining(const std::string& post) {
    auto weight = XThread::weight(post);
    return weight <= postLimit ? postLimit - weight : 0;
}

std::string PublishWindowView::tagLine() const {
    std::vector<std::string> words;
    for (const auto& tag : state_.tags) words.push_back("#" + tag);
    return fmt::format("{}", fmt::join(words, " "));
}

// Asks preview(), so that the copy buttons agree with what the area shows. A refusal sets the
// message itself, and the caller just returns.
bool PublishWindowView::resultShown() {
    switch (preview()) {
        case Preview::nothingYet: sayOfChoice("还没有生成。"); return false;
        case Preview::generating: sayOfChoice("正在生成…"); return false;
        case Preview::readingFront: say(std::string(readingFrontLabel)); return false;
        case Preview::thread:
        case Preview::cards:
        case Preview::article:
        case Preview::text: return true;
    }
    return false;
}

void PublishWindowView::copy(const std::string& text) {
    // Checked before the pasteboard is cleared, so a refused copy leaves what the user had there.
    if (!resultShown()) return;
    surroundings_.pasteboard->clearContents();
    surroundings_.pasteboard->setString(text);
    sayOfChoice(std::string(copied));
}

void PublishWindowView::copyHTML() {
    if (!resultShown()) return;
    surroundings_.pasteboard->clearContents();
    surroundings_.pasteboard->setHTML(state_.html, state_.bodyText);
    sayOfChoice("已复制。粘贴到公众号后台后再看排版。");
}

void PublishWindowView::reveal() { revealFiles(state_.files); }

// The extension must be exactly ".html". Without such a file the list is empty and revealFiles()
// says there are no files yet.
void PublishWindowView::revealArticle() {
    std::vector<std::string> article;
    for (const auto& file : state_.files)
        if (std::filesystem::path(file).extension() == ".html") article.push_back(file);
    revealFiles(article);
}

// Does not ask resultShown(), so the files of the last result can still be revealed while a new
// generation for the same choice runs.
void PublishWindowView::revealFiles(const std::vector<std::string>& files) {
    if (readingFront_) {
        say(std::string(readingFrontLabel));
        return;
    }
    if (files.empty() || !resultIsOfTheChoice()) {
        sayOfChoice("还没有文件。");
        return;
    }
    // Taken from the full list before the check below, so the messages can name the folder even
    // when all its files are gone.
    auto folder = std::filesystem::path(files.front()).parent_path();
    std::vector<std::string> kept;
    for (const auto& file : files) {
        // With an error code exists() reports a failure instead of throwing, and a file that
        // cannot be checked counts as gone. If one of three files is missing, the other two are
        // revealed.
        std::error_code error;
        if (std::filesystem::exists(file, error)) kept.push_back(WebURL::fileURL(file));
    }
    // Files that were written and have gone since (their folder moved or deleted) are not "none yet".
    if (kept.empty()) {
        sayOfChoice("生成的文件已经不在“" + folder.string() + "”里了，请重新生成。");
        return;
    }
    // A desktop with nothing to show folders would leave the press without a word.
    if (!surroundings_.workspace->revealFiles(kept))
        sayOfChoice("文件夹没有打开。文件在“" + folder.string() + "”。");
}

}  // namespace velloran
