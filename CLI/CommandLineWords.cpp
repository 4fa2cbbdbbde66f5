/*
 * Rewords CLI11's help and parse errors in Chinese and supplies two option validators. The
 * exception's type picks a pattern, and names and values are cut out of its English text between
 * fixed CLI11 phrases; text that fits no pattern is quoted whole. speakChinese has to run before
 * parseFailure, because the commands offered for a misspelt one are picked by the group it
 * assigns.
 */
#include "CLI/CommandLineWords.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>

namespace velloran::CommandLineWords {

namespace {

// The kind of a parse error is its type: the name it carries is the command's for some of them.
template <typename Kind>
bool is(const CLI::ParseError& error) {
    return dynamic_cast<const Kind*>(&error) != nullptr;
}

}  // namespace

void speakChinese(CLI::App& app) {
    // Subcommands share the formatter object of the program they were added to, so labels set once
    // reach their help too.
    auto formatter = app.get_formatter();
    formatter->label("Usage", "用法");
    formatter->label("OPTIONS", "选项");
    formatter->label("SUBCOMMAND", "命令");
    formatter->label("Positionals", "参数");
    formatter->label("REQUIRED", "（必填）");
    formatter->label("Excludes", "不能同时给");
    formatter->label("Needs", "要同时给");
    std::vector<CLI::App*> programs = app.get_subcommands({});
    // Commands still in CLI11's default group are moved; one given its own group keeps it, and
    // parseFailure then leaves it out of its list.
    for (CLI::App* command : programs)
        if (command->get_group() == "Subcommands") command->group(commandGroup);
    programs.push_back(&app);
    for (CLI::App* program : programs) {
        for (CLI::Option* option : program->get_options())
            if (option->get_group() == "Options") option->group("选项");
        if (CLI::Option* help = program->get_help_ptr()) help->description("显示这段说明并退出");
    }
}

std::string parseFailure(const CLI::ParseError& error, const CLI::App& app) {
    std::string what = error.what();
    auto after = [&](std::string_view head) { return what.substr(what.find(head) + head.size()); };
    if (is<CLI::ExtrasError>(error)) {
        // The error's own list runs last to first; the command's is in the order typed.
        std::vector<std::string> extras = app.remaining();
        // The parsed command's leftovers replace the program's. For `velloran foo get x` that
        // leaves the list empty although "foo" was refused, and the fallback below takes the words
        // from the error's text.
        for (const CLI::App* command : app.get_subcommands()) extras = command->remaining();
        // The "--" that ends the options was taken; what follows it is what was not.
        std::erase(extras, "--");
        if (extras.empty()) return fmt::format("不认识的参数：{}。", after(": "));
        // Without a parsed command the first leftover word counts as a misspelt one: "serch x"
        // names "serch", while "--foo" is reported as an argument.
        if (app.get_subcommands().empty() && !extras.front().starts_with("-")) {
            std::vector<std::string> commands;
            for (const CLI::App* command : app.get_subcommands({}))
                if (command->get_group() == commandGroup) commands.push_back(command->get_name());
            return fmt::format("不认识的命令“{}”。命令有：{}。", extras.front(), fmt::join(commands, "、"));
        }
        return fmt::format("不认识的参数：{}。", fmt::join(extras, " "));
    }
    if (is<CLI::RequiredError>(error)) {
        if (what.starts_with("A subcommand")) return "缺少命令。";
        return fmt::format("缺少 {}。", what.substr(0, what.find(" is required")));
    }
    if (is<CLI::RequiresError>(error)) {
        auto needs = what.find(" requires ");
        if (needs != std::string::npos)
            return fmt::format("{} 需要同时给出 {}。", what.substr(0, needs), what.substr(needs + 10));
    }
    if (is<CLI::ExcludesError>(error)) {
        auto excludes = what.find(" excludes ");
        if (excludes != std::string::npos)
            return fmt::format("{} 和 {} 只能给一个。", what.substr(0, excludes), what.substr(excludes + 10));
    }
    if (is<CLI::ArgumentMismatch>(error)) {
        // "--limit: At Most 1 required but received 2" gives the name "--limit" and the count "2";
        // other mismatches get the general sentence.
        std::string name = what.substr(0, what.find(':'));
        // An option or flag given twice: the parser would keep one of the two.
        if (what.find(": At Most 1 required") != std::string::npos)
            return fmt::format("{} 只能给一次（给了 {} 次）。", name, after("but received "));
        return fmt::format("{} 后面缺少值，或给了多余的值。", name);
    }
    if (is<CLI::ConversionError>(error)) {
        if (what.starts_with("Could not convert: ")) {
            std::string rest = after("Could not convert: ");
            auto equals = rest.find(" = ");
            if (equals != std::string::npos)
                return fmt::format("{} 的值“{}”不对。", rest.substr(0, equals), rest.substr(equals + 3));
        }
        return fmt::format("参数的值不对（{}）。", what);
    }
    if (is<CLI::ValidationError>(error)) {
        // For `--part 0` the text is "--part: " followed by the validator's phrase, and the cut at
        // the first ": " joins the two into one sentence.
        auto colon = what.find(": ");
        if (colon != std::string::npos) return fmt::format("{} {}。", what.substr(0, colon), what.substr(colon + 2));
    }
    return fmt::format("参数不对（{}）。", what);
}

CLI::Validator wholeNumber(std::int64_t least, std::optional<std::int64_t> most) {
    return CLI::Validator(
        [least, most](std::string& value) -> std::string {
            // from_chars takes no leading space or plus sign and reports overflow as an error; the
            // end test refuses a remainder, so "12a", which stops at "a", fails. With `least` 1
            // and no upper bound, "0" gets the last message.
            std::int64_t number = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc() || end != value.data() + value.size()) return "要一个整数（收到“" + value + "”）";
            if (number >= least && (!most || number <= *most)) return {};
            if (most) return fmt::format("要在 {} 到 {} 之间（收到 {}）", least, *most, number);
            return fmt::format("不能小于 {}（收到 {}）", least, number);
        },
        "");
}

// The comparison is exact, so "Modified" does not match "modified". The list is copied into the
// validator, which outlives this call.
CLI::Validator oneOf(std::vector<std::string> words) {
    return CLI::Validator(
        [words](std::string& value) -> std::string {
            if (std::find(words.begin(), words.end(), value) != words.end()) return {};
            return fmt::format("只能是 {}（收到“{}”）", fmt::join(words, "、"), value);
        },
        "");
}

}  // namespace velloran::CommandLineWords
