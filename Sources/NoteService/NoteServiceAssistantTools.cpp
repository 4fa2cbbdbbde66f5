#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "LLMKit/SkillTemplate.h"
#include "NoteService/AssistantTools.h"
#include "NoteService/NoteRendering.h"
#include "NoteService/NoteService.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Characters of a note the read tool hands the model; what follows is left out with a remark.
constexpr size_t readLimit = 12000;
constexpr std::string_view omitted = "\n\n（后面的内容太长，已省略）";
constexpr std::string_view noSuchNote = "找不到这条笔记。";

}  // namespace

// Every failure becomes text for the model, so that a faulty call never ends the conversation.
std::string NoteService::runAssistantTool(const ToolCall& call, const SourceCallback& source) {
    if (call.name == AssistantTools::searchName) {
        auto arguments = AssistantTools::searchArguments(call.arguments);
        if (arguments.query.empty() || !searchStore_ || indexHoldsReplacedLibrary()) return "[]";
        SearchQuery query;
        query.query = arguments.query;
        query.dateField = SearchQuery::DateField::modified;
        query.limit = arguments.limit;
        query.sort = SearchQuery::Sort::relevance;
        try {
            auto hits = nlohmann::json::array();
            for (const auto& hit : searchStore_->search(query, {}))
                hits.push_back({{"uuid", hit.meta.ref.uuid},
                                {"title", hit.meta.title},
                                {"folder", fmt::format("{}", fmt::join(hit.meta.folderPath, "/"))},
                                {"modified", SkillTemplate::stamp(hit.meta.modified, false)},
                                {"snippet", hit.meta.isLocked ? "" : hit.snippet}});
            return hits.dump();
        } catch (...) {
            return "[]";
        }
    }
    if (call.name == AssistantTools::readName) {
        auto id = AssistantTools::readArguments(call.arguments);
        if (!id) return std::string(noSuchNote);
        NoteDoc note;
        try {
            std::lock_guard guard(lock_);
            note = load(*id);
        } catch (...) {
            return std::string(noSuchNote);
        }
        if (note.meta.isLocked) return "这条笔记有密码，不能读取。";
        source(note.meta.ref.uuid, note.meta.title);
        std::string markdown = NoteRendering::markdown(note.blocks).markdown;
        if (Unicode::characterCount(markdown) <= readLimit) return markdown;
        return Unicode::firstCharacters(markdown, readLimit) + std::string(omitted);
    }
    return "没有这个工具。";
}

}  // namespace velloran
