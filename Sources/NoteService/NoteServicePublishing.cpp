#include "IPC/IPC.h"
#include "IPC/RequestStop.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "Platform/SharedFields.h"
#include "Platform/Unicode.h"
#include "PublishKit/PublishKit.h"
#include "PublishKit/ThemeNames.h"
#include "PublishKit/XHSJSON.h"

namespace velloran {

namespace {

// The platform as the answer names it: the Markdown bundle is always "md".
std::string wireName(PublishPlatform platform) {
    switch (platform) {
        case PublishPlatform::wechat:
            return "wechat";
        case PublishPlatform::xhs:
            return "xhs";
        case PublishPlatform::x:
            return "x";
        case PublishPlatform::markdown:
            return "md";
    }
    return "md";
}

// The options of a socket request, which brings no options of its own.
PublishOptions socketOptions(const IPCParams& params) {
    PublishOptions options;
    std::string theme = Unicode::trimSpaceAndLines(params.theme.value_or(""));
    if (!theme.empty()) options.theme = std::move(theme);
    options.choice = params.choice.value_or(0);
    return options;
}

IPCResult publishResult(PublishPlatform platform, const PublishOutput& output) {
    IPCPublish publish;
    publish.platform = wireName(platform);
    for (const auto& file : output.files) publish.files.push_back(file.string());
    SharedFields::copyPublishOutput(output, publish);
    std::string notice;
    for (const auto& line : output.notices) {
        if (line.empty()) continue;
        if (!notice.empty()) notice += " ";
        notice += line;
    }
    IPCResult result;
    result.publish = std::move(publish);
    if (!notice.empty()) result.notice = std::move(notice);
    return result;
}

}  // namespace

void NoteService::stopRequests() { quitting_.request_stop(); }

void NoteService::stopCardBrowsers() { cards_.stop(); }

IPCResult NoteService::publishPreview(const std::optional<std::string>& id, const std::string& platform,
                                      const PublishOptions& options, const std::optional<std::string>& output,
                                      bool aiRewrite) {
    IPCParams params;
    params.id = id;
    params.platform = platform;
    params.theme = options.theme;
    if (aiRewrite) params.aiRewrite = true;
    params.out = output;
    params.choice = options.choice;
    return publishNote(params, options);
}

IPCResult NoteService::publishNote(const IPCParams& params, const std::optional<PublishOptions>& options) {
    PublishPlatform platform = publishPlatformFromArgument(params.platform.value_or(""));
    PublishOptions settled = options ? *options : socketOptions(params);
    // Told before the note is looked for or a model asked to rewrite it; the export checks it again for
    // its other callers.
    if (auto refusal = ThemeNames::refusal(settled.theme, IPC::themesDirectory()))
        throw VelloranError::invalidArgument(*refusal);
    std::optional<StoredNote> read;
    {
        std::lock_guard guard(lock_);
        std::string id = Unicode::trimSpaceAndLines(params.id.value_or(""));
        read.emplace(id.empty() ? std::move(currentNote().first) : stored(id));
    }
    NoteDoc note = std::move(*read).decoded();
    RequestStop::check();

    std::optional<std::string> hook;
    std::vector<std::string> titles;
    std::optional<std::string> body;
    std::optional<std::vector<std::string>> tags;
    if (params.aiRewrite.value_or(false)) {
        switch (platform) {
            case PublishPlatform::xhs: {
                XHSDraft draft = XHSJSON::parse(runSkillForPublish("小红书文案", note));
                titles = std::move(draft.titles);
                body = std::move(draft.body);
                tags = std::move(draft.tags);
                break;
            }
            case PublishPlatform::x:
                hook = runSkillForPublish("X 开头", note);
                break;
            case PublishPlatform::wechat:
            case PublishPlatform::markdown:
                throw VelloranError::invalidArgument("这个平台没有改写 Skill。");
        }
    } else if (note.meta.isLocked) {
        // A locked note's body cannot be read: publishing it would make an empty post.
        throw VelloranError::locked;
    }

    PublishKit::ExportRequest request{
        .options = std::move(settled),
        .directory = PublishKit::noteDirectory(note.meta.title, params.out, clock_.now(), note.meta.ref.uuid),
        .note = note.meta.ref.uuid,
        .themes = IPC::themesDirectory(),
        .hook = std::move(hook),
        .titles = std::move(titles),
        .body = std::move(body),
        .tags = std::move(tags),
        .renderCards = platform == PublishPlatform::xhs,
        .renderer = &cards_,
        .stop = quitting_.get_token(),
        .cancel = RequestStop::token(),
    };
    try {
        return publishResult(platform, PublishKit::exportDocument(note, platform, request));
    } catch (...) {
        // A run its client left ends with nothing written, whatever it was doing. A quit, which ends
        // every connection too, says itself how far the run got.
        if (!quitting_.stop_requested()) RequestStop::check();
        throw;
    }
}

std::string NoteService::runSkillForPublish(const std::string& name, const NoteDoc& note) {
    PreparedSkill prepared;
    {
        std::lock_guard guard(lock_);
        prepared = preparePromptForSkillLocked(name, note, {note}, {});
    }
    LLMCompletion completion = askModelForRequest(*prepared.completer, prepared.prompt);
    {
        std::lock_guard guard(lock_);
        // Unlike a skill run, a rewrite whose usage cannot be stored fails before any file is written.
        if (llm_)
            llm_->recordUsage(prepared.prompt.providerID, completion.model, completion.inputTokens,
                              completion.outputTokens, clock_.now());
    }
    // Paid for and recorded; no card is drawn for a client that has gone.
    RequestStop::check();
    return completion.text;
}

}  // namespace velloran
