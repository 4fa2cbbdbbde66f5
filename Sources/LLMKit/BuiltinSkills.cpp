/*
 * Loads skill documents from a folder into a list sorted by name and looks them up there. files()
 * fills its static list on the first call, and file() and skill() search it from front to back and
 * return copies. A file that cannot be used is skipped, so one bad document does not cost the
 * others.
 */
#include "LLMKit/BuiltinSkills.h"

#include <algorithm>

#include "LLMKit/PackagedResources.h"
#include "LLMKit/SkillParser.h"
#include "Platform/FileContents.h"
#include "Platform/Unicode.h"

namespace velloran::BuiltinSkills {

namespace {

// A skill document is a page of instructions.
constexpr uintmax_t largestSkill = 1024 * 1024;

std::optional<std::string> readText(const std::filesystem::path& path) {
    auto text = FileContents::read(path, largestSkill);
    if (!text || !Unicode::isValidUTF8(*text)) return std::nullopt;
    return text;
}

}  // namespace

std::vector<BuiltinSkillFile> load(const std::filesystem::path& bundle) {
    std::vector<BuiltinSkillFile> out;
    std::error_code error;
    // The error code keeps a missing folder from throwing: the list is then empty. If a later step
    // fails, the loop ends with the documents read so far.
    for (std::filesystem::directory_iterator it(bundle / "BuiltinSkills", error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        // The comparison is case-sensitive, so "a.MD" is left out.
        if (path.extension() != ".md") continue;
        auto text = readText(path);
        if (!text) continue;
        std::string name = path.stem().string();
        out.push_back({name, *text, SkillParser::parse(name, *text)});
    }
    // UTF-8 byte order is code point order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

const std::vector<BuiltinSkillFile>& files() {
    // Initialisation of a local static is thread-safe; if load() throws, the next call tries
    // again.
    static const std::vector<BuiltinSkillFile> loaded = load(PackagedResources::bundle("Velloran_LLMKit"));
    return loaded;
}

std::optional<BuiltinSkillFile> file(std::string_view name) {
    for (const auto& f : files())
        if (f.name == name) return f;
    return std::nullopt;
}

std::optional<Skill> skill(std::string_view name) {
    if (auto f = file(name)) return f->skill;
    return std::nullopt;
}

}  // namespace velloran::BuiltinSkills
