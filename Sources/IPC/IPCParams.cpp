/*
 * Converts the parameter record to a JSON object and back, key by key. Reading takes a missing or
 * null member as absent and ignores unknown keys, but one member of the wrong type fails the whole
 * record. No defaults are filled in and no field is checked against another.
 */
#include "IPC/IPCParams.h"

namespace velloran {

// An absent optional adds no key, while a present false, 0 or empty string is written: limit 20
// with dryRun false gives {"dryRun":false,"limit":20}.
IPCJSON::JSON toJSON(const IPCParams& p) {
    return IPCJSON::ObjectWriter()
        .set("id", p.id)
        .set("ids", p.ids)
        .set("query", p.query)
        .set("folder", p.folder)
        .set("tag", p.tag)
        .set("since", p.since)
        .set("until", p.until)
        .set("dateField", p.dateField)
        .set("limit", p.limit)
        .set("format", p.format)
        .set("markdown", p.markdown)
        .set("title", p.title)
        .set("heading", p.heading)
        .set("expectedModified", p.expectedModified)
        .set("createFolder", p.createFolder)
        .set("readOnly", p.readOnly)
        .set("skill", p.skill)
        .set("vars", p.vars)
        .set("rule", p.rule)
        .set("dryRun", p.dryRun)
        .set("platform", p.platform)
        .set("theme", p.theme)
        .set("aiRewrite", p.aiRewrite)
        .set("out", p.out)
        .set("choice", p.choice)
        .set("name", p.name)
        .set("interactive", p.interactive)
        .set("template", p.templateName)
        .done();
}

// The unnamed pointer only selects this overload by record type and is not read.
IPCParams fromJSON(const IPCJSON::JSON& json, IPCParams*) {
    using StringList = std::vector<std::string>;
    IPCJSON::ObjectReader r(json);
    IPCParams p;
    p.id = r.optional<std::string>("id");
    // An empty array gives a present, empty list, which is not the same as an absent one.
    p.ids = r.optional<StringList>("ids");
    p.query = r.optional<std::string>("query");
    p.folder = r.optional<std::string>("folder");
    p.tag = r.optional<std::string>("tag");
    p.since = r.optional<Date>("since");
    p.until = r.optional<Date>("until");
    p.dateField = r.optional<std::string>("dateField");
    // Both 20 and 20.0 give 20; 20.5 or "20" throws an IPCDecodingError that names "limit".
    p.limit = r.optional<std::int64_t>("limit");
    p.format = r.optional<std::string>("format");
    p.markdown = r.optional<std::string>("markdown");
    p.title = r.optional<std::string>("title");
    p.heading = r.optional<std::string>("heading");
    p.expectedModified = r.optional<Date>("expectedModified");
    p.createFolder = r.optional<bool>("createFolder");
    p.readOnly = r.optional<bool>("readOnly");
    p.skill = r.optional<std::string>("skill");
    p.vars = r.optional<IPCJSON::StringMap>("vars");
    p.rule = r.optional<std::string>("rule");
    p.dryRun = r.optional<bool>("dryRun");
    p.platform = r.optional<std::string>("platform");
    p.theme = r.optional<std::string>("theme");
    p.aiRewrite = r.optional<bool>("aiRewrite");
    p.out = r.optional<std::string>("out");
    p.choice = r.optional<std::int64_t>("choice");
    p.name = r.optional<std::string>("name");
    p.interactive = r.optional<bool>("interactive");
    // The key differs from the member because template is a C++ keyword.
    p.templateName = r.optional<std::string>("template");
    return p;
}

}  // namespace velloran
