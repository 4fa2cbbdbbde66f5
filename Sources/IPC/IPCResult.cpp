#include "IPC/IPCResult.h"

namespace velloran {

using IPCJSON::JSON;
using IPCJSON::ObjectReader;
using IPCJSON::ObjectWriter;
using Strings = std::vector<std::string>;

JSON toJSON(const IPCNote& n) {
    return ObjectWriter()
        .set("uuid", n.uuid)
        .set("scriptID", n.scriptID)
        .set("title", n.title)
        .set("folderPath", n.folderPath)
        .set("account", n.account)
        .set("created", n.created)
        .set("modified", n.modified)
        .set("isLocked", n.isLocked)
        .set("isShared", n.isShared)
        .set("tags", n.tags)
        .set("url", n.url)
        .set("snippet", n.snippet)
        .set("body", n.body)
        .set("format", n.format)
        .set("lossy", n.lossy)
        .set("truncated", n.truncated)
        .set("notice", n.notice)
        .set("channel", n.channel)
        .done();
}

IPCNote fromJSON(const JSON& json, IPCNote*) {
    ObjectReader r(json);
    IPCNote n;
    n.uuid = r.required<std::string>("uuid");
    n.scriptID = r.optional<std::string>("scriptID");
    n.title = r.required<std::string>("title");
    n.folderPath = r.required<Strings>("folderPath");
    n.account = r.required<std::string>("account");
    n.created = r.required<Date>("created");
    n.modified = r.required<Date>("modified");
    n.isLocked = r.required<bool>("isLocked");
    n.isShared = r.required<bool>("isShared");
    n.tags = r.required<Strings>("tags");
    n.url = r.optional<std::string>("url");
    n.snippet = r.optional<std::string>("snippet");
    n.body = r.optional<std::string>("body");
    n.format = r.optional<std::string>("format");
    n.lossy = r.required<Strings>("lossy");
    n.truncated = r.required<bool>("truncated");
    n.notice = r.optional<std::string>("notice");
    n.channel = r.optional<std::string>("channel");
    return n;
}

JSON toJSON(const IPCFolder& f) {
    return ObjectWriter().set("name", f.name).set("noteCount", f.noteCount).set("children", f.children).done();
}

IPCFolder fromJSON(const JSON& json, IPCFolder*) {
    ObjectReader r(json);
    return {r.required<std::string>("name"), r.required<std::int64_t>("noteCount"),
            r.required<std::vector<IPCFolder>>("children")};
}

JSON toJSON(const IPCTag& t) { return ObjectWriter().set("name", t.name).set("count", t.count).done(); }

IPCTag fromJSON(const JSON& json, IPCTag*) {
    ObjectReader r(json);
    return {r.required<std::string>("name"), r.required<std::int64_t>("count")};
}

JSON toJSON(const IPCStatus& s) {
    return ObjectWriter()
        .set("version", s.version)
        .set("appRunning", s.appRunning)
        .set("databaseReadable", s.databaseReadable)
        .set("automation", s.automation)
        .set("indexCount", s.indexCount)
        .set("readOnly", s.readOnly)
        .set("accessibilityTrusted", s.accessibilityTrusted)
        .set("inputMonitoring", s.inputMonitoring)
        .set("editorRunning", s.editorRunning)
        .set("editorStatus", s.editorStatus)
        .done();
}

IPCStatus fromJSON(const JSON& json, IPCStatus*) {
    ObjectReader r(json);
    IPCStatus s;
    s.version = r.required<std::string>("version");
    s.appRunning = r.required<bool>("appRunning");
    s.databaseReadable = r.required<bool>("databaseReadable");
    s.automation = r.required<std::string>("automation");
    s.indexCount = r.required<std::int64_t>("indexCount");
    s.readOnly = r.required<bool>("readOnly");
    s.accessibilityTrusted = r.optional<bool>("accessibilityTrusted");
    s.inputMonitoring = r.optional<std::string>("inputMonitoring");
    s.editorRunning = r.optional<bool>("editorRunning");
    s.editorStatus = r.optional<std::string>("editorStatus");
    return s;
}

JSON toJSON(const IPCSkill& s) {
    return ObjectWriter()
        .set("name", s.name)
        .set("description", s.description)
        .set("model", s.model)
        .set("output", s.output)
        .set("writeHeading", s.writeHeading)
        .done();
}

IPCSkill fromJSON(const JSON& json, IPCSkill*) {
    ObjectReader r(json);
    return {r.required<std::string>("name"), r.required<std::string>("description"),
            r.required<std::string>("model"), r.required<std::string>("output"),
            r.optional<std::string>("writeHeading")};
}

JSON toJSON(const IPCUsage& u) {
    return ObjectWriter()
        .set("model", u.model)
        .set("inputTokens", u.inputTokens)
        .set("outputTokens", u.outputTokens)
        .done();
}

IPCUsage fromJSON(const JSON& json, IPCUsage*) {
    ObjectReader r(json);
    return {r.required<std::string>("model"), r.required<std::int64_t>("inputTokens"),
            r.required<std::int64_t>("outputTokens")};
}

JSON toJSON(const IPCPublish& p) {
    return ObjectWriter()
        .set("platform", p.platform)
        .set("files", p.files)
        .set("html", p.html)
        .set("text", p.text)
        .set("title", p.title)
        .set("titles", p.titles)
        .set("body", p.body)
        .set("tags", p.tags)
        .set("posts", p.posts)
        .set("notices", p.notices)
        .done();
}

IPCPublish fromJSON(const JSON& json, IPCPublish*) {
    ObjectReader r(json);
    IPCPublish p;
    p.platform = r.required<std::string>("platform");
    p.files = r.required<Strings>("files");
    p.html = r.required<std::string>("html");
    p.text = r.required<std::string>("text");
    p.title = r.required<std::string>("title");
    p.titles = r.required<Strings>("titles");
    p.body = r.required<std::string>("body");
    p.tags = r.required<Strings>("tags");
    p.posts = r.required<Strings>("posts");
    p.notices = r.required<Strings>("notices");
    return p;
}

JSON toJSON(const IPCResult& r) {
    return ObjectWriter()
        .set("folders", r.folders)
        .set("notes", r.notes)
        .set("note", r.note)
        .set("tags", r.tags)
        .set("status", r.status)
        .set("ok", r.ok)
        .set("truncated", r.truncated)
        .set("notice", r.notice)
        .set("skills", r.skills)
        .set("output", r.output)
        .set("usage", r.usage)
        .set("publish", r.publish)
        .done();
}

IPCResult fromJSON(const JSON& json, IPCResult*) {
    ObjectReader r(json);
    IPCResult result;
    result.folders = r.optional<std::vector<IPCFolder>>("folders");
    result.notes = r.optional<std::vector<IPCNote>>("notes");
    result.note = r.optional<IPCNote>("note");
    result.tags = r.optional<std::vector<IPCTag>>("tags");
    result.status = r.optional<IPCStatus>("status");
    result.ok = r.optional<bool>("ok");
    result.truncated = r.optional<bool>("truncated");
    result.notice = r.optional<std::string>("notice");
    result.skills = r.optional<std::vector<IPCSkill>>("skills");
    result.output = r.optional<std::string>("output");
    result.usage = r.optional<IPCUsage>("usage");
    result.publish = r.optional<IPCPublish>("publish");
    return result;
}

std::int64_t IPCResult::encodedByteCount() const {
    try {
        return static_cast<std::int64_t>(IPCJSON::encodeRecord(*this).size());
    } catch (const JSON::exception&) {
        return 0;
    }
}

}  // namespace velloran
