#pragma once

#include <nlohmann/json.hpp>

#include "LLMKit/BuiltinSkills.h"
#include "ServiceFixture.h"

namespace velloran {

// A skill document as a stored body: an optional front matter between two divider lines, then the
// instructions, as a skill note looks once Notes has stored it.
inline ParsedNote skillBody(const std::vector<std::string>& frontMatter, const std::string& instructions) {
    ParsedNote note;
    auto divider = [&](const std::string& id) {
        note.text += Unicode::fromUTF16(u"\uFFFC") + "\n";
        note.runs.push_back(
            {.length = 2, .attachmentID = id, .attachmentUTI = "com.apple.notes.inlinetextattachment.dividerline"});
    };
    auto paragraph = [&](const std::string& text) {
        note.text += text + "\n";
        note.runs.push_back({.length = static_cast<int64_t>(Unicode::utf16Length(text) + 1)});
    };
    if (!frontMatter.empty()) {
        divider("D1");
        for (const auto& line : frontMatter) paragraph(line);
        divider("D2");
    }
    paragraph(instructions);
    return note;
}

// A one-shot answer of an OpenAI-style model.
inline std::string openAIReply(const std::string& text, int64_t input = 12, int64_t output = 3) {
    nlohmann::json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}},
                            {"usage", {{"prompt_tokens", input}, {"completion_tokens", output}}}};
    return reply.dump();
}

inline std::vector<std::string> builtinNames() {
    std::vector<std::string> names;
    for (const auto& file : BuiltinSkills::files()) names.push_back(file.name);
    return names;
}

// A library with the Skills folder (once created), and commands that create notes in it as Notes would.
class SkillTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        library();
        commands->handler = [this](const FakeCommands::Call& call) {
            if (call.operation != "create") return WriteResult{};
            EXPECT_EQ(call.id, "Quorvel/Skills");
            EXPECT_TRUE(call.createFolder);
            auto note = writer->addNote(
                {.title = call.extra, .folder = skillsFolder(), .modified = 10, .body = body({call.text})});
            return WriteResult{StoreReader().metaForUUID(note.uuid), std::nullopt};
        };
    }

    int64_t skillsFolder() {
        if (!skills) {
            auto own = library().addFolder({.title = "Quorvel", .account = account});
            skills = library().addFolder({.title = "Skills", .account = account, .parent = own});
        }
        return *skills;
    }

    WrittenNote addSkill(const std::string& title, const std::vector<std::string>& frontMatter,
                         const std::string& instructions, bool locked = false) {
        return library().addNote({.title = title,
                                  .folder = skillsFolder(),
                                  .modified = 20,
                                  .locked = locked,
                                  .body = skillBody(frontMatter, instructions)});
    }

    // A default provider at the given address, with its key.
    void provider(const std::string& baseURL, int64_t contextTokens = 10'000, const std::string& kind = "openai") {
        auto stored = state->save({.kind = kind,
                                   .name = "本地",
                                   .baseURL = baseURL,
                                   .model = "m-1",
                                   .contextTokens = contextTokens,
                                   .isDefault = true});
        secrets->set("sk-test", "llm." + stored.id);
        providerID = stored.id;
    }

    std::vector<std::string> skillNotes() {
        std::vector<std::string> titles;
        for (const auto& note : StoreReader().documentsInFolderPath("Quorvel/Skills"))
            titles.push_back(note.meta.title);
        std::sort(titles.begin(), titles.end());
        return titles;
    }

    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        auto listed = call(IPCMethod::listSkills).skills.value();
        for (const auto& skill : listed) names.push_back(skill.name);
        return names;
    }

    std::optional<int64_t> skills;
    std::string providerID;
};

}  // namespace velloran
