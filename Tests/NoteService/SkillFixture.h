/*
 * Sets up a simulated Notes library in which skills are notes in the folder "Quorvel/Skills",
 * together with a model provider for them to run on. Tests write skill notes with addSkill(), then
 * start the service and read the result through it, through the store or from the shared LLMState.
 * The create command is answered by writing a real note into the same library, so what the service
 * installs can be read back as a skill. The free functions build note bodies and model replies,
 * and print skills in failed expectations.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "LLMKit/BuiltinSkills.h"
#include "NoteKitCore/Document/NotesHTMLWriter.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "NotesSim/HTMLImport.h"
#include "ServiceFixture.h"

namespace velloran {

// sourceUUID and modified are not printed, so two skills that differ in those alone look the same
// in a failure message.
inline void PrintTo(const Skill& skill, std::ostream* out) {
    *out << "{" << skill.name << " | " << skill.description << " | " << skill.model << " | " << skill.output << " | "
         << skill.presentation << " | " << skill.instructions << "}";
}
inline void PrintTo(const IPCSkill& skill, std::ostream* out) {
    *out << "{" << skill.name << " | " << skill.description << " | " << skill.model << " | " << skill.output << " | "
         << skill.writeHeading.value_or("-") << "}";
}

// A skill document as a user types it in Notes: each front-matter line a paragraph of its own, the "---"
// lines included, then the instructions.
inline ParsedNote skillBody(const std::vector<std::string>& frontMatter, const std::string& instructions) {
    // {"output: json"} with "抽取" gives four paragraphs: ---, output: json, ---, 抽取. Without front
    // matter there are no "---" lines either, just the instructions.
    std::vector<std::string> lines;
    if (!frontMatter.empty()) {
        lines.push_back("---");
        lines.insert(lines.end(), frontMatter.begin(), frontMatter.end());
        lines.push_back("---");
    }
    lines.push_back(instructions);
    return body(lines);
}

// What Notes stores of a note that the script writer creates from Markdown.
inline ParsedNote createdBody(const std::string& markdown, const std::string& title) {
    return HTMLImport::parse(NotesHTMLWriter::document(ScriptWriter::blocksForCreate(markdown, title))).body;
}

// A one-shot answer of an OpenAI-style model.
inline std::string openAIReply(const std::string& text, int64_t input = 12, int64_t output = 3) {
    // The extra pair of braces around the message object makes "choices" an array of one element;
    // with one pair fewer it would be an object.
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
        // Creates the library even for a test that adds no note: setup() hands the service a
        // library only once the writer exists. The base SetUp has to run first, as it makes the
        // home folder the database lies under.
        library();
        commands->handler = [this](const FakeCommands::Call& call) {
            // Other operations get an empty result and leave the library as it is.
            if (call.operation != "create") return WriteResult{};
            EXPECT_EQ(call.id, "Quorvel/Skills");
            EXPECT_TRUE(call.createFolder);
            auto note = writer->addNote({.title = call.extra,
                                         .folder = skillsFolder(),
                                         .modified = 10,
                                         .body = createdBody(call.text, call.extra)});
            // The metadata is read back from the store, so the service gets what was really
            // written.
            return WriteResult{StoreReader().metaForUUID(note.uuid), std::nullopt};
        };
    }

    int64_t skillsFolder() {
        // The folder pair is made on first use and remembered, so a test that adds no skill starts
        // without it and later calls do not create a second "Skills".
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
        // The key's account name contains the id that save() returns, so the provider must be
        // stored first.
        secrets->set("sk-test", "llm." + stored.id);
        providerID = stored.id;
    }

    std::vector<std::string> skillNotes() {
        std::vector<std::string> titles;
        for (const auto& note : StoreReader().documentsInFolderPath("Quorvel/Skills").notes)
            titles.push_back(note.meta.title);
        // Sorted, so compare with a sorted list; listedNames() keeps the service's order for tests
        // that check it.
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
