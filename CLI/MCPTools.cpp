#include "CLI/MCPTools.h"

#include <map>

#include "IPC/IPCJSON.h"

namespace velloran {

using nlohmann::json;

namespace {

const std::string noteID =
    "The note: its UUID, its Notes script id (x-coredata://...) or its exact title. A title that several notes "
    "share is refused with their UUIDs.";

json text(const std::string& description) { return {{"type", "string"}, {"description", description}}; }

json choice(std::vector<std::string> values, const std::string& description) {
    return {{"type", "string"}, {"enum", std::move(values)}, {"description", description}};
}

json dateTime(const std::string& description) {
    return {{"type", "string"}, {"format", "date-time"}, {"description", description + " ISO 8601, e.g. 2026-09-01T00:00:00Z."}};
}

// Every request parameter a tool may take, with its JSON Schema.
const std::map<std::string, json>& propertySchemas() {
    static const std::map<std::string, json> schemas = {
        {"id", text(noteID)},
        {"ids", {{"type", "array"}, {"items", {{"type", "string"}}},
                 {"description", "Several notes, each given like id."}}},
        {"query", text("Words to look for in titles and bodies. Leave out to filter by folder, tag or date only.")},
        {"folder", text("A folder path: folder names from the top level down, joined by \"/\", e.g. \"Work/2026\".")},
        {"tag", text("A tag name without the \"#\".")},
        {"since", dateTime("Earliest date (inclusive) of the date named by dateField.")},
        {"until", dateTime("Latest date (inclusive) of the date named by dateField.")},
        {"dateField", choice({"modified", "created"}, "Which date since and until refer to. Default: modified.")},
        {"limit", {{"type", "integer"}, {"minimum", 0}, {"maximum", 100},
                   {"description", "Most hits to return, 0 to 100. Default: 20."}}},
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
        {"theme", text("Theme name for wechat and xhs. Default: 简洁.")},
        {"aiRewrite", {{"type", "boolean"},
                       {"description", "Rewrite the note with the platform's built-in skill first (xhs and x only)."}}},
        {"out", text("Absolute path of a folder to write the files into instead of the default dated folder.")},
        {"choice", {{"type", "integer"}, {"minimum", 0},
                    {"description", "Which candidate title the cards use, counted from 0. Default: 0."}}},
        {"interactive", {{"type", "boolean"},
                         {"description", "Insert the text at the cursor of the note open in the Notes editor instead "
                                         "of writing the stored note. Default: false."}}},
        {"template", text("Name of the template.")},
    };
    return schemas;
}

const std::string writtenNote =
    " Returns {\"note\": {...}} with the written note's metadata (uuid, title, folderPath, modified, channel); "
    "a notice tells how the write was made.";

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
         "with notes_get.",
         {"query", "folder", "tag", "since", "until", "dateField", "limit"},
         {}},
        {IPCMethod::get,
         "Read one note. Returns {\"note\": {...}} with its metadata and its body in the chosen format; lossy lists "
         "what Markdown cannot carry; long bodies are cut with truncated true. Pass note.modified as "
         "expectedModified when you write to it afterwards.",
         {"id", "format"},
         {"id"}},
        {IPCMethod::getMany,
         "Read up to 50 notes at once (more is refused). Returns {\"notes\": [...]} in the order asked, each as notes_get gives it; "
         "when the whole answer would be too large, notes are dropped from the end and truncated is true.",
         {"ids", "format"},
         {}},
        {IPCMethod::current,
         "Read the note that is open in Notes now (or, when none is, the note edited last, with a notice saying "
         "so). Returns {\"note\": {...}} as notes_get does.",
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
         "\"output\", \"writeHeading\"}]}; a skill with writeHeading writes its result back into that section.",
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

std::string MCPTool::name() const { return std::string(*IPCMethods::mcpName(method)); }

json MCPTool::inputSchema() const {
    json props = json::object();
    for (const std::string& property : properties) props[property] = propertySchemas().at(property);
    json schema = {{"type", "object"}, {"properties", props}, {"additionalProperties", false}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

json MCPTool::listing() const {
    return {{"name", name()}, {"description", description}, {"inputSchema", inputSchema()}};
}

IPCParams MCPTool::params(const json& arguments) const {
    if (arguments.is_null()) return params(json::object());
    if (!arguments.is_object()) throw MCPArgumentError("arguments must be an object");
    for (const auto& [key, value] : arguments.items())
        if (std::find(properties.begin(), properties.end(), key) == properties.end())
            throw MCPArgumentError("unknown argument \"" + key + "\" for " + name());
    for (const std::string& key : required)
        if (!arguments.contains(key) || arguments[key].is_null())
            throw MCPArgumentError("missing required argument \"" + key + "\" for " + name());
    try {
        return IPCJSON::read<IPCParams>(arguments, "arguments");
    } catch (const IPCDecodingError& error) {
        throw MCPArgumentError(std::string("argument of the wrong type or form: ") + error.what());
    }
}

double MCPTool::timeout(const IPCParams& params) const {
    bool editor = method == IPCMethod::createFromTemplate ||
                  ((method == IPCMethod::append || method == IPCMethod::upsertSection) && params.interactive == true);
    return editor ? 30 : 60;
}

namespace MCPTools {

const std::vector<MCPTool>& all() {
    static const std::vector<MCPTool> tools = makeTools();
    return tools;
}

const MCPTool* named(const std::string& name) {
    for (const MCPTool& tool : all())
        if (tool.name() == name) return &tool;
    return nullptr;
}

}  // namespace MCPTools

}  // namespace velloran
