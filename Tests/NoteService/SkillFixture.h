#pragma once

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
};

}  // namespace velloran
