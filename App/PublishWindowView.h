#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "App/AnswerOrder.h"
#include "IPC/IPCMethod.h"
#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"
#include "Platform/Pasteboard.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/UI/ViewNode.h"
#include "Platform/UserDefaults.h"

namespace velloran {

class NoteService;
class TaskRuntime;
class Workspace;
struct PublishOptions;

// The publish window: one note made into the files of one platform by the note service, with a
// preview, copies of its parts and the written files shown. It never posts and never changes the note.
// The window is kept when closed, so this state lives as long as the application. Main thread only;
// the service is asked off it.
class PublishWindowView {
public:
    static constexpr std::string_view title = "发布";
    static constexpr double width = 880;
    static constexpr double height = 560;
    // The choices the window keeps in the settings file, by key.
    static const UserDefaults::Kinds& storedChoices();

    struct Surroundings {
        std::shared_ptr<NoteService> service;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<Pasteboard> pasteboard;
        std::shared_ptr<Workspace> workspace;
        TaskRuntime& tasks;
    };

    // What the area above the result actions shows: the result of the chosen platform, if there is one.
    enum class Preview { thread, cards, nothingYet, generating, readingFront, article, text };
    static constexpr std::string_view readingFrontLabel = "正在读取备忘录里打开的笔记…";

    // The choices that are stored, the result of the last successful generation, and the note list.
    struct State {
        std::string platform = "wechat";
        std::string theme = "简洁";
        bool ai = false;
        bool numbered = false;
        bool pageNumbers = true;
        std::string linkStyle = "inline";
        std::string imageMode = "folder";
        std::string ending;
        int64_t choice = 0;
        std::string message;
        // The note and platform the message speaks of; empty for one of no note in particular (a search,
        // a list that did not load).
        std::string messageNoteID;
        std::string messagePlatform;
        std::string html;
        std::vector<std::string> posts;
        std::vector<std::string> titles;
        // The cover title the last result was made with: what "复制标题" copies.
        std::string usedTitle;
        std::string bodyText;
        std::vector<std::string> tags;
        std::vector<std::string> files;
        // The note and platform the result is of; empty before the first.
        std::string resultNoteID;
        std::string resultPlatform;
        std::string searchQuery;
        std::vector<IPCNote> notes;
        std::string selectedNoteID;
    };

    explicit PublishWindowView(Surroundings surroundings);
    PublishWindowView(const PublishWindowView&) = delete;
    PublishWindowView& operator=(const PublishWindowView&) = delete;

    const State& state() const { return state_; }
    // The message as the window shows it: only while it speaks of the note and platform chosen now, or of
    // none in particular.
    std::string shownMessage() const;
    // Whether a generation runs now; "生成" does nothing until it has ended.
    bool isGenerating() const { return generating_.has_value(); }
    // Whether the note open in Notes is being asked for: the window shows no note meanwhile, and a press
    // of "生成" waits for the answer.
    bool isReadingFront() const { return readingFront_.has_value(); }

    // The window's content as it looks now.
    ViewNode body();
    // What the window does at every opening: the stored choices at the first (later openings keep the
    // choices as the user left them), then the recent notes and the note open in Notes, which it
    // chooses. Both are asked for off the main thread; until the note in front is known the window says
    // it is reading it, rather than show the note chosen before as if it were the one.
    void appear();

    void loadDefaults();
    void saveDefaults();
    void loadNotes();
    void searchNotes();
    void selectCurrentNote();
    void generate();
    void copyHTML();
    // Shows the result's files, or the article's HTML file alone, in the file manager.
    void reveal();
    void revealArticle();
    // Puts one plain text on the general pasteboard and says so: the copy buttons.
    void copy(const std::string& text);

    // The four watched choices are stored as they change; the others with the next of those or the
    // next generation.
    void setPlatform(std::string platform);
    void setTheme(std::string theme);
    void setAI(bool ai);
    void setNumbered(bool numbered);
    void setLinkStyle(std::string linkStyle) { state_.linkStyle = std::move(linkStyle); }
    void setImageMode(std::string imageMode) { state_.imageMode = std::move(imageMode); }
    void setEnding(std::string ending) { state_.ending = std::move(ending); }
    void setPageNumbers(bool on) { state_.pageNumbers = on; }
    void setChoice(int64_t choice) { state_.choice = choice; }
    void setSearchQuery(std::string query) { state_.searchQuery = std::move(query); }
    // The user's own choice, which the note in front read meanwhile no longer replaces.
    void selectNote(std::string uuid);

    // The publishing options the choices stand for; the platform, note and rewrite flag go beside them.
    PublishOptions options() const;
    Preview preview() const;
    // The characters X still allows in a post: 280 less its weight, never below 0.
    static int64_t remaining(const std::string& post);
    // The tags as the post writes them: "#一 #二".
    std::string tagLine() const;

private:
    // A generation's outcome: the service's answer, or the sentence to show instead.
    using Attempt = std::variant<IPCResult, std::string>;

    // Asks the service off the main thread; the answers are applied in the order they were asked for,
    // whichever arrives first.
    using LookUpAnswer = std::function<void(std::optional<IPCResult>)>;
    void lookUp(IPCMethod method, IPCParams params, LookUpAnswer apply);
    Task<void> lookUpTask(uint64_t number, IPCMethod method, IPCParams params, LookUpAnswer apply);
    Task<void> generation(std::string note, std::string platform, bool ai, PublishOptions options);
    void take(const Attempt& attempt, const std::string& note, const std::string& platform, int64_t choice);
    // The message, of no note in particular; of the note and platform given; of those chosen now.
    void say(std::string text);
    void sayOf(std::string text, std::string note, std::string platform);
    void sayOfChoice(std::string text);
    // Whether the last result is of the note and platform chosen now.
    bool resultIsOfTheChoice() const;
    // Whether the result shown is of the chosen platform; says so when it is not.
    bool resultShown();
    void revealFiles(const std::vector<std::string>& files);

    ViewNode choicesColumn();
    ViewNode previewArea();
    ViewNode actions();

    // The note in front asked for and not yet known, and whether "生成" was pressed meanwhile.
    struct ReadingFront {
        // The look-up whose answer chooses.
        uint64_t asked = 0;
        bool generateWhenKnown = false;
    };
    void frontKnown();

    Surroundings surroundings_;
    State state_;
    bool defaultsLoaded_ = false;
    std::optional<ReadingFront> readingFront_;
    // The platform of the generation that runs now.
    std::optional<std::string> generating_;
    AnswerOrder lookUps_;
    TaskScope tasks_;
};

}  // namespace velloran
