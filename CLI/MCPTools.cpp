/*
 * Describes the MCP tools to an agent and turns the arguments of a call into request parameters.
 * makeTools() names the parameters of each tool and propertySchemas() holds one schema per
 * parameter; inputSchema() joins the two for the listing, while params() checks a call against the
 * same entries through violation(), so what is advertised and what is enforced cannot drift apart.
 * all() builds the tools once, after comparing them with the methods that have an MCP name, and
 * named() searches that list. Refusals of arguments leave params() as MCPArgumentError, whichever
 * helper found the problem.
 */
#include "CLI/MCPTools.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "IPC/CLIActions.h"
#include "IPC/IPC.h"
#include "IPC/IPCFailure.h"
#include "IPC/IPCJSON.h"
#include "IPC/NulCharacters.h"
#include "Platform/Unicode.h"

namespace velloran {

using nlohmann::json;

namespace {

const std::string noteID =
    "The note: its UUID, its Notes script id (x-coredata://...) or its exact title. A title that several notes "
    "share is refused with their UUIDs.";

json text(const std::string& description) { return {{"type", "string"}, {"description", description}}; }

// The order of the values is kept in the enum array, so choiceList() names them to the caller in
// the order written here.
json choice(std::vector<std::string> values, const std::string& description) {
    return {{"type", "string"}, {"enum", std::move(values)}, {"description", description}};
}

// The format entry is more than a hint to the agent: violation() parses a value whose schema says
// date-time and refuses it when that fails.
json dateTime(const std::string& description) {
    return {{"type", "string"}, {"format", "date-time"}, {"description", description + " ISO 8601, e.g. 2026-09-01T00:00:00Z."}};
}

// A bound of a date range: a date-time, or a whole local day as the command line takes it.
json day(const std::string& description) {
    // No format entry here, because violation() would then hold the value to a full date-time
    // before params() could turn a plain day into one.
    return {{"type", "string"},
            {"description", description + " An ISO 8601 date-time such as 2026-09-01T08:00:00Z, or a day such as "
                                          "2026-09-01 (local time: since takes its start, until its end)."}};
}

// Arguments whose blank value would count as not given, the default folder or theme taken or the title
// made from the text, as the command line refuses them.
const std::set<std::string> nonBlankArguments = {"out", "theme", "title"};

// The arguments given as a day or a date-time, and whether a day stands for its end.
const std::map<std::string, bool> dayArguments = {{"since", false}, {"until", true}};

// Values listed as the command line lists its choices: joined by "、", strings without their quotes.
std::string choiceList(const json& values) {
    std::string text;
    // The separator goes in front of each value except the first, so ["modified", "created"]
    // becomes modified、created.
    for (const json& value : values) text += (text.empty() ? "" : "、") + (value.is_string() ? value.get<std::string>() : value.dump());
    return text;
}

// A value as a refusal quotes it, cut short when it is long.
std::string dumped(const json& value) { return Unicode::abridged(value.dump()); }
std::string shown(const json& value) {
    // A string is quoted as its own text, without the JSON escapes that dump() would add; other
    // values appear as JSON.
    return value.is_string() ? "“" + Unicode::abridged(value.get<std::string>()) + "”" : dumped(value);
}

// How `value` breaks `schema`, for the part of JSON Schema these tools use, said of the argument as
// its error goes on after its name; none when it fits.
std::optional<std::string> violation(const json& schema, const json& value) {
    // A schema without a type gives an empty string here, passes the branches below and is held to
    // its enum alone, if it has one.
    const std::string type = schema.value("type", "");
    if (type == "string") {
        if (!value.is_string()) return "要是字符串（收到 " + dumped(value) + "）";
        if (schema.value("format", "") == "date-time" && !Date::parseISO8601(value.get<std::string>()))
            return "要是带时区的 ISO 8601 日期时间，例如 2026-09-01T08:00:00Z（收到" + shown(value) + "）";
    } else if (type == "boolean") {
        if (!value.is_boolean()) return "只能是 true 或 false（收到 " + dumped(value) + "）";
    } else if (type == "integer") {
        // IPCJSON::integer decides what counts as an integer and throws otherwise; the exception
        // becomes a violation like the others, so the caller has one kind of result to handle.
        std::int64_t number = 0;
        try {
            number = IPCJSON::integer(value);
        } catch (const IPCDecodingError&) {
            return "要是整数（收到 " + dumped(value) + "）";
        }
        // An absent key leaves that side of the range open.
        auto bound = [&](const char* key) {
            return schema.contains(key) ? std::optional(schema.at(key).get<std::int64_t>()) : std::nullopt;
        };
        // Both ends are inclusive. With two bounds the message gives the whole range. With a
        // single one, the bound that exists must be the one broken, so testing minimum is enough
        // to pick the wording: part has only a minimum of 1, and 0 gives "不能小于 1（收到 0）".
        auto minimum = bound("minimum"), maximum = bound("maximum");
        if ((minimum && number < *minimum) || (maximum && number > *maximum)) {
            if (minimum && maximum) return fmt::format("要在 {} 到 {} 之间（收到 {}）", *minimum, *maximum, number);
            return minimum ? fmt::format("不能小于 {}（收到 {}）", *minimum, number)
                           : fmt::format("不能大于 {}（收到 {}）", *maximum, number);
        }
    } else if (type == "array") {
        // An array schema here must have items, since at() throws without it. The check stops at
        // the first bad element and puts its own words before that element's problem: ids of ["a",
        // 3] gives "的每一项都要是字符串（收到 3）", which params() completes with the argument's name.
        if (!value.is_array()) return "要是数组（收到 " + dumped(value) + "）";
        for (const json& element : value)
            if (auto problem = violation(schema.at("items"), element)) return "的每一项都" + *problem;
    } else if (type == "object") {
        // Iterating a JSON object this way yields its values, not its keys, so key names are not
        // checked. additionalProperties has to be a schema here; the false that inputSchema()
        // writes for a whole tool does not reach this code, as params() passes in the schemas of
        // single properties.
        if (!value.is_object()) return "要是对象（收到 " + dumped(value) + "）";
        for (const json& element : value)
            if (auto problem = violation(schema.at("additionalProperties"), element)) return "的每个值都" + *problem;
    }
    // This runs after the type check and compares whole JSON values, so it is exact and
    // case-sensitive: "Markdown" does not match "markdown".
    if (auto allowed = schema.find("enum"); allowed != schema.end())
        if (std::find(allowed->begin(), allowed->end(), value) == allowed->end())
            return "只能是 " + choiceList(*allowed) + "（收到" + shown(value) + "）";
    return std::nullopt;
}

// Every request parameter a tool may take, with its JSON Schema.
const std::map<std::string, json>& propertySchemas() {
    // Built on the first call; the language makes that initialization thread-safe, which matters
    // as tool calls run on threads of their own. Each name in a tool's properties needs an entry
    // here, because inputSchema() and params() look it up with at(), which throws for a missing
    // key.
    static const std::map<std::string, json> schemas = {
        {"id", text(noteID)},
        {"ids", {{"type", "array"}, {"items", {{"type", "string"}}},
                 {"description", "Several notes, each given like id."}}},
        {"query", text("Words to look for in titles and bodies. Leave out to filter by folder, tag or date only.")},
        {"folder", text("A folder path: folder names from the top level down, joined by \"/\", e.g. \"Work/2026\".")},
        {"tag", text("A tag name, with or without its \"#\".")},
        {"since", day("Earliest date (inclusive) of the date named by dateField.")},
        {"until", day("Latest date (inclusive) of the date named by dateField.")},
        {"dateField", choice({"modified", "created"}, "Which date since and until refer to. Default: modified.")},
        // As the command line takes it: a limit of 0 would answer an empty list, as if nothing matched.
        {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", IPC::searchLimitMax},
                   {"description", fmt::format("Most hits to return, 1 to {}. Default: {}.", IPC::searchLimitMax,
                                               IPC::searchLimitDefault)}}},
        {"part", {{"type", "integer"}, {"minimum", 1},
                  {"description", "Which part of a body too long for one answer (over 100000 bytes), counted from 1: "
                                  "such a body comes in parts of whole blocks, and the notice says how many there "
                                  "are. Default: 1."}}},
        {"format", choice({"markdown", "md", "html", "text", "json"},
                          "Form of the returned body. Default: markdown. Markdown lists in lossy what it cannot carry.")},
        {"markdown", text("The text to write, in Markdown.")},
        {"title", text("Title of the new note.")},
        {"heading", text("Heading of the section: replaced when the note has it, added at the end otherwise.")},
        {"expectedModified", dateTime("The note's modified date as last read; the write is refused with CONFLICT "
                                      "when the note changed since.")},
        {"createFolder", {{"type", "boolean"}, {"description", "Create the folder when it does not exist. Default: false."}}},
        {"skill", text("Name of the skill, as skills_list shows it.")},
        {"vars", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}},
                  {"description", "Named text values for the template, e.g. {\"week\": \"36\"}."}}},
        {"platform", choice({"wechat", "xhs", "x", "md"},
                            "Target: wechat (WeChat article HTML), xhs (Xiaohongshu image cards), x (X thread), md "
                            "(Markdown bundle).")},
        {"theme", text("Theme name for wechat and xhs; an unknown name is refused with the names there are. "
                       "Default: 简洁.")},
        {"aiRewrite", {{"type", "boolean"},
                       {"description", "Rewrite the note with the platform's built-in skill first (xhs and x only)."}}},
        {"out", text("Absolute path of a folder to write the files into instead of the default dated folder.")},
        {"choice", {{"type", "integer"}, {"minimum", 0},
                    {"description", "Which candidate title the cards use, counted from 0; past the last candidate "
                                    "the cards use the last one, and the notice names it. Default: 0."}}},
        {"interactive", {{"type", "boolean"},
                         {"description", "Insert the text at the cursor of the note open in the Notes editor instead "
                                         "of writing the stored note. Default: false."}}},
        {"template", text("Name of the template.")},
    };
    return schemas;
}

// Starts with a space because it is appended straight after the closing full stop of a
// description.
const std::string writtenNote =
    " Returns {\"note\": {...}} with the written note's metadata (uuid, title, folderPath, modified, channel); "
    "a notice tells how the write was made.";

// The entries must stand in the order of IPCMethods::allCases, or all() throws. Each one gives the
// method, the description, the properties and then the required names. A required name must also
// be among the properties: otherwise params() would refuse a call without it as incomplete and a
// call with it as carrying an unknown argument.
std::vector<MCPTool> makeTools() {
    return {
        {IPCMethod::listFolders,
         "List the folder tree of the user's Notes library. Returns {\"folders\": [{\"name\", \"noteCount\", "
         "\"children\"}]}.",
         {},
         {}},
        {IPCMethod::search,
         "Search notes by text, folder, tag and date range. Returns {\"notes\": [...]}, each hit with "
         "uuid, title, folderPath, created, modified, tags and a snippet around the match, but no body: read bodies "
         "with notes_get. While the index is still being built, or when some notes could not be indexed, the hits "
         "may be incomplete and notice says so (and how far the build is).",
         {"query", "folder", "tag", "since", "until", "dateField", "limit"},
         {}},
        {IPCMethod::get,
         "Read one note. Returns {\"note\": {...}} with its metadata and its body in the chosen format; lossy lists "
         "what Markdown cannot carry. A body over 100000 bytes comes in parts of whole blocks: truncated is true while "
         "more parts follow, and the notice names the part to ask for next. Pass note.modified as "
         "expectedModified when you write to it afterwards.",
         {"id", "format", "part"},
         {"id"}},
        {IPCMethod::getMany,
         "Read up to 50 notes at once (more is refused). Returns {\"notes\": [...]} in the order asked, each as notes_get gives it; "
         "when the whole answer would be too large, notes are dropped from the end and truncated is true.",
         {"ids", "format"},
         {"ids"}},
        {IPCMethod::current,
         "Read the note selected in Notes now. When none is selected: the note last edited in the Notes editor "
         "while Quorvel's editor enhancement ran, if it still exists, with a notice saying so; NOT_FOUND when there "
         "is neither. Returns {\"note\": {...}} as notes_get does.",
         {"format"},
         {}},
        {IPCMethod::create,
         "Create a new note from Markdown in a folder." + writtenNote,
         {"folder", "title", "markdown", "createFolder"},
         {"folder"}},
        {IPCMethod::createFromTemplate,
         "Create a new note from one of the user's note templates, filling its variables. Needs the Quorvel app "
         "with its editor running." + writtenNote,
         {"folder", "template", "vars"},
         {"folder", "template"}},
        {IPCMethod::append,
         "Append Markdown to the end of a note. A backup is kept; the write is refused when it could lose "
         "attachments or formatting (UNSAFE_WRITE) or the note changed since expectedModified (CONFLICT)." +
             writtenNote,
         {"id", "markdown", "expectedModified", "interactive"},
         {"id"}},
        {IPCMethod::upsertSection,
         "Replace the section under a heading with new Markdown, or add the section at the end when the note has "
         "no such heading. Same safety checks as notes_append." + writtenNote,
         {"id", "heading", "markdown", "expectedModified", "interactive"},
         {"id", "heading"}},
        {IPCMethod::move, "Move a note into another folder." + writtenNote, {"id", "folder"}, {"id", "folder"}},
        {IPCMethod::open, "Show a note in the Notes app. Returns {\"ok\": true}.", {"id"}, {"id"}},
        {IPCMethod::listTags,
         "List the tags used in the notes with how many notes carry each. Returns {\"tags\": [{\"name\", "
         "\"count\"}]}.",
         {},
         {}},
        {IPCMethod::listSkills,
         "List the AI skills the user has set up. Returns {\"skills\": [{\"name\", \"description\", \"model\", "
         "\"output\", \"writeHeading\"}]}; a skill with writeHeading writes its result back into that section. "
         "notice names skill notes that were not read as written (a second note of one name, a front-matter line "
         "not taken, a note whose body cannot be read).",
         {},
         {}},
        {IPCMethod::runSkill,
         "Run an AI skill on a note (and optionally further notes in ids). Returns {\"output\": the model's text, "
         "\"usage\": tokens used, \"note\": the note afterwards}; a skill with a write heading also writes the "
         "output into that section of the note.",
         {"skill", "id", "ids", "vars"},
         {"skill", "id"}},
        {IPCMethod::publish,
         "Write a note out for publishing: a WeChat article, Xiaohongshu image cards, an X thread or a Markdown "
         "bundle, as files in a new folder. Returns {\"publish\": {\"platform\", \"files\", \"title\", "
         "\"titles\", \"text\", \"posts\", ...}}. Without id the note open in Notes is used.",
         {"id", "platform", "theme", "aiRewrite", "out", "choice"},
         {"platform"}},
    };
}

}  // namespace

// The method must have an MCP name, as the result is dereferenced unchecked. The tools from all()
// meet this, because their methods were compared with the named ones.
std::string MCPTool::name() const { return std::string(*IPCMethods::mcpName(method)); }

json MCPTool::inputSchema() const {
    // Starts as an empty object so that a tool without arguments lists {} for its properties; a
    // default json value would be null.
    json props = json::object();
    for (const std::string& property : properties) props[property] = propertySchemas().at(property);
    // Closing the schema to other properties tells the agent the same rule that params() enforces
    // with unknownArgument().
    json schema = {{"type", "object"}, {"properties", props}, {"additionalProperties", false}};
    // A tool with nothing required has no required key at all, rather than an empty array.
    if (!required.empty()) schema["required"] = required;
    return schema;
}

json MCPTool::listing() const {
    return {{"name", name()}, {"description", description}, {"inputSchema", inputSchema()}};
}

std::string MCPTool::unknownArgument(const std::string& key) const {
    // Without properties there would be nothing to list after "它的参数有", so such a tool gets a
    // sentence of its own.
    if (properties.empty()) return name() + " 不带参数（收到 \"" + key + "\"）。";
    std::string known;
    for (const std::string& property : properties) known += (known.empty() ? "" : "、") + property;
    return name() + " 没有参数 \"" + key + "\"。它的参数有：" + known + "。";
}

// The checks go from names to values to combinations: unknown names, missing ones, each value by
// itself, the decoding into IPCParams, and last the rules that involve several parameters. The
// first problem found ends the call.
IPCParams MCPTool::params(const json& arguments) const {
    // A copy, because the loop below rewrites tags and days in place before decoding. Null stands
    // for a call without arguments and still goes through the check for required ones.
    json checked = arguments.is_null() ? json::object() : arguments;
    // Has to come before the values are checked: it ensures that the key is one of the tool's
    // properties, which the schema lookup below relies on.
    for (const auto& [key, value] : checked.items())
        if (std::find(properties.begin(), properties.end(), key) == properties.end())
            throw MCPArgumentError(unknownArgument(key));
    // An explicit null counts as missing. The contains() test comes first because operator[] on a
    // non-const object would insert the key.
    for (const std::string& key : required)
        if (!checked.contains(key) || checked[key].is_null())
            throw MCPArgumentError(name() + " 缺少参数 \"" + key + "\"。");
    // value refers into checked, so an assignment to it changes what is decoded later.
    for (auto& [key, value] : checked.items()) {
        // A null here belongs to an optional argument, since required ones were refused above.
        if (value.is_null()) continue;
        // Refused for what it is before anything quotes it: a message with it would end there.
        if (value.is_string()) {
            try {
                NulCharacters::refuse(key, value.get<std::string>());
            } catch (const IPCFailure& failure) {
                throw MCPArgumentError(failure.message);
            }
        }
        // The steps below call get<std::string>() without testing the type. They can because this
        // check has already refused a non-string for the keys they handle, whose schemas are of
        // type string.
        if (auto problem = violation(propertySchemas().at(key), value))
            throw MCPArgumentError("参数 \"" + key + "\" " + *problem + "。");
        if (nonBlankArguments.contains(key) && Unicode::trimWhiteSpace(value.get<std::string>()).empty())
            throw MCPArgumentError("参数 \"" + key + "\" 不能是空的。");
        // Notes shows a tag with its "#", and an agent may pass it so.
        if (key == "tag") {
            // The blank test below looks at what tagName() returns, not at what was passed, so a
            // value with nothing left as a name is refused too.
            value = CLIActions::tagName(value.get<std::string>());
            if (Unicode::trimWhiteSpace(value.get<std::string>()).empty())
                throw MCPArgumentError("参数 \"tag\" 要写出标签名，不能是空的。");
        }
        // found->second selects the end of the day for until and the start for since, so giving
        // 2026-09-01 for both covers that whole local day.
        if (auto found = dayArguments.find(key); found != dayArguments.end()) {
            try {
                // Written back as a string, so the decoding below gets one form of date whether a
                // day or a date-time was passed.
                value = IPCJSON::dateString(CLIActions::parseDate(value.get<std::string>(), found->second));
            } catch (const IPCFailure&) {
                // parseDate() throws before the assignment takes place, so value still holds the
                // caller's own text for the message.
                throw MCPArgumentError("参数 \"" + key + "\" 要是日期（如 2026-09-01）或 ISO 8601 日期时间（如 "
                                       "2026-09-01T08:00:00Z），收到" + shown(value) + "。");
            }
        }
    }
    IPCParams params;
    // Decodes the rewritten copy, not the original arguments. A decoding error is still reported
    // as a refused argument, so callers have one exception type to catch.
    try {
        params = IPCJSON::read<IPCParams>(checked, "arguments");
    } catch (const IPCDecodingError& error) {
        throw MCPArgumentError(std::string("参数的类型或形式不对：") + error.what());
    }
    // Compares the decoded dates, after days have become their start or end; on the raw strings an
    // equal since and until could not be told from an empty range.
    try {
        CLIActions::refuseEmptyRange(params.since, params.until, "since", "until");
    } catch (const IPCFailure& failure) {
        throw MCPArgumentError(failure.message);
    }
    // platform is a property of the publish tool alone, so calls of other tools skip this. The
    // helper returns a pair, the option and what is wrong with it, which are joined into one
    // sentence.
    if (params.platform)
        if (auto unused = CLIActions::unusedPublishOption(*params.platform, params.theme.has_value(), params.choice.has_value()))
            throw MCPArgumentError(unused->first + " " + unused->second + "。");
    return params;
}

namespace MCPTools {

const std::vector<MCPTool>& all() {
    // Built on the first call and shared from then on. If the lambda throws, the static stays
    // uninitialized and the next call runs it again.
    static const std::vector<MCPTool> tools = [] {
        std::vector<MCPTool> made = makeTools();
        std::vector<IPCMethod> named, described;
        for (IPCMethod method : IPCMethods::allCases)
            if (IPCMethods::mcpName(method)) named.push_back(method);
        for (const MCPTool& tool : made) described.push_back(tool.method);
        // Comparing the vectors checks order as well as content, so a missing, extra, repeated or
        // misplaced tool stops here. A new method with an MCP name therefore needs its entry in
        // makeTools() at the matching position.
        if (described != named) throw std::logic_error("the MCP tools do not match the methods with an MCP name");
        // Added here from IPCMethods::writes() rather than typed into the table, so the warning
        // follows how the method is classified.
        for (MCPTool& tool : made)
            if (IPCMethods::writes(tool.method))
                tool.description += " Cancelling the call stops the wait for its answer but does not undo a write "
                                    "already sent: read the note again before retrying.";
        return made;
    }();
    return tools;
}

const MCPTool* named(const std::string& name) {
    // The loop variable must stay a reference: the address returned is that of the element in the
    // static list, which remains valid while the program runs.
    for (const MCPTool& tool : all())
        if (tool.name() == name) return &tool;
    return nullptr;
}

}  // namespace MCPTools

}  // namespace velloran
