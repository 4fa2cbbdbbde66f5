/*
 * Draws and runs the form for language model providers. The form fields are a working copy of one
 * stored draft, or of a new one while the selected id is empty; reload() refills the list and the
 * form from the service, and save() writes the form back. A connection test runs on the stored
 * provider, so it follows a successful save, and its blocking request runs off the main thread.
 * Outcomes reach the user through one message line that render() shows.
 */
#include "App/ModelSettingsSection.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteService.h"
#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace velloran {

using namespace View;

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // the bytes of non-ASCII names can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A decimal integer with an optional sign; none for anything else or a value beyond 64 bits.
std::optional<int64_t> parseInteger(const std::string& typed) {
    auto text = Unicode::trimSpaceAndLines(typed);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Checked by hand because from_chars would accept a numeric prefix; "128k" and a lone "-" both
    // end here.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Read with its sign, so that the most negative value fits.
    std::string signedText = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    // A leading plus was dropped above since from_chars rejects it: "+64000" is read as "64000",
    // and "-9223372036854775808" still fits. One digit too many gives an out-of-range error and so
    // none.
    auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

}  // namespace

ModelSettingsSection::ModelSettingsSection(std::shared_ptr<NoteService> service, TaskRuntime& tasks,
                                           std::shared_ptr<Pasteboard> pasteboard)
    : service_(std::move(service)), pasteboard_(std::move(pasteboard)), tests_(tasks) {}

// Keeps a selection already made. With none, it picks the default provider, else the first, and
// with an empty list leaves the selection empty. The form is then refilled from the stored draft,
// which discards unsaved edits and a typed key, so callers that need those must save them first.
void ModelSettingsSection::reload() {
    try {
        drafts_ = service_->providerDrafts();
    } catch (const std::exception&) {
        drafts_.clear();
    }
    if (selectedID_.empty()) {
        auto chosen = std::find_if(drafts_.begin(), drafts_.end(), [](const auto& draft) { return draft.isDefault; });
        if (chosen == drafts_.end()) chosen = drafts_.begin();
        if (chosen != drafts_.end()) selectedID_ = chosen->id;
    }
    loadSelected();
    usage_ = service_->usageSummaryText();
}

void ModelSettingsSection::loadSelected() {
    auto found = std::find_if(drafts_.begin(), drafts_.end(), [&](const auto& draft) { return draft.id == selectedID_; });
    // An id that matches no draft leaves the form as it stands.
    if (found == drafts_.end()) return;
    kind_ = found->kind;
    name_ = found->name;
    baseURL_ = found->baseURL;
    model_ = found->model;
    context_ = std::to_string(found->contextTokens);
    isDefault_ = found->isDefault;
    hasKey_ = found->hasKey;
    // A key typed for one provider must not be saved with another, so it goes whenever a draft is
    // loaded.
    key_.clear();
}

// Matches stored providers by name. A match is selected rather than duplicated, and if its address
// differs from the preset's, only address and kind change in the form, the stored model staying.
// Without a match the form is filled for a new provider, and nothing is stored until a save.
void ModelSettingsSection::preset(const Preset& chosen) {
    auto stored = std::find_if(drafts_.begin(), drafts_.end(), [&](const auto& draft) { return draft.name == chosen.name; });
    if (stored != drafts_.end()) {
        auto storedURL = stored->baseURL;
        selectedID_ = stored->id;
        loadSelected();
        if (storedURL == chosen.url) {
            message_ = "已选中已保存的「" + chosen.name + "」。要换 Key 就粘贴新的再保存。";
        } else {
            baseURL_ = chosen.url;
            kind_ = chosen.kind;
            message_ = "地址已改成 " + chosen.name + " 的地址（原来是 " + storedURL + "），点「保存并测试」生效。";
        }
        return;
    }
    selectedID_.clear();
    kind_ = chosen.kind;
    name_ = chosen.name;
    baseURL_ = chosen.url;
    model_ = chosen.model;
    context_ = chosen.context;
    bool anyDefault = std::any_of(drafts_.begin(), drafts_.end(), [](const auto& draft) { return draft.isDefault; });
    // The first provider becomes the default; DeepSeek also does when others are stored but none
    // of them is marked.
    isDefault_ = drafts_.empty() || (chosen.name == "DeepSeek" && !anyDefault);
    hasKey_ = false;
    message_ = chosen.model.empty() ? "请填写模型名，再粘贴 Key。" : "已填好「" + chosen.name + "」，粘贴 Key 后点「保存并测试」。";
}

void ModelSettingsSection::beginNew(const std::string& kind) {
    selectedID_.clear();
    kind_ = kind;
    name_.clear();
    model_.clear();
    key_.clear();
    context_ = "128000";
    // The first provider ever stored starts out as the default.
    isDefault_ = drafts_.empty();
    hasKey_ = false;
    baseURL_ = kind == "anthropic" ? anthropicURL : openAIURL;
    message_.clear();
}

void ModelSettingsSection::paste() {
    // Copied keys often carry a trailing line break, which would otherwise become part of the key;
    // an empty pasteboard also clears the field.
    key_ = Unicode::trimSpaceAndLines(pasteboard_->string().value_or(""));
    // Shows only the length, so the user can check the paste without the key appearing on screen.
    message_ = key_.empty() ? "剪贴板里没有文字。"
                            : "已粘贴 Key（" + std::to_string(Unicode::graphemes(key_).size()) + " 个字符），点保存生效。";
}

bool ModelSettingsSection::save() {
    // Only a new provider must bring a key; for a stored one a blank field passes, as the field's
    // own placeholder tells the user.
    if (selectedID_.empty() && Unicode::trimSpaceAndLines(key_).empty()) {
        message_ = "新服务商需要填写 API Key。可以点「从剪贴板粘贴」。";
        return false;
    }
    auto contextTokens = parseInteger(context_);
    if (!contextTokens) {
        message_ = "输入上限要是整数。";
        return false;
    }
    LLMProviderDraft draft{selectedID_, kind_, name_, baseURL_, model_, *contextTokens, isDefault_, false};
    try {
        auto saved = service_->saveProvider(draft, key_);
        // Taking over the stored id turns a new provider into an existing one: the next save
        // updates it, and test() knows which one to ask.
        selectedID_ = saved.id;
        key_.clear();
        message_ = "已保存。";
    } catch (const NoteService::KeyNotSaved& failure) {
        // The provider is stored: a later save goes to it rather than making another, with the key as typed.
        selectedID_ = failure.provider.id;
        // reload() empties the key field through loadSelected(), hence the copy put back
        // afterwards.
        std::string typed = key_;
        reload();
        key_ = typed;
        message_ = "已保存「" + failure.provider.name + "」的地址和模型 " + failure.provider.model + "；Key 没有保存：" +
                   failure.message + "打开钥匙串后，再点「只保存」存入 Key。";
        return false;
    } catch (const VelloranError& error) {
        message_ = "没有保存：" + error.message;
        return false;
    } catch (const std::exception&) {
        message_ = "没有保存。";
        return false;
    }
    // Brings the list and form in line with what was stored; the message set above survives, as
    // reload() does not touch it.
    reload();
    return true;
}

void ModelSettingsSection::test() {
    // Set before the task starts, so the next drawing already shows the button as busy and
    // disabled.
    testing_ = true;
    message_ = "正在测试连接…";
    tests_.spawn(runTest(selectedID_));
}

Task<void> ModelSettingsSection::runTest(std::string id) {
    // The request may take as long as the model answers: off the main thread.
    auto ask = [service = service_, id] { return service->testProvider(id); };
    try {
        message_ = co_await detached(ask);
    } catch (const VelloranError& error) {
        // The hint reads the name and address still in the form, so it has to be built before
        // reload() below replaces them.
        message_ = "连接失败：" + error.message + addressHint(error.message);
    } catch (const Cancelled&) {
        // Caught ahead of the general handler, so that a cancelled test is not reported as a
        // failed connection and the object's fields are left alone.
        throw;
    } catch (const std::exception&) {
        message_ = "连接失败。";
    }
    testing_ = false;
    usage_ = service_->usageSummaryText();
    reload();
}

// Adds advice only when the failure mentions 401 and the name disagrees with the host. A provider
// named "DeepSeek Work" at host api.example.com gets the hint; the same name at a host containing
// "deepseek" does not, nor does a name that mentions neither known provider.
std::string ModelSettingsSection::addressHint(const std::string& failure) const {
    auto parts = WebURL::parse(baseURL_);
    auto host = parts ? lower(parts->host) : std::string();
    if (failure.find("401") == std::string::npos || host.empty()) return {};
    auto named = lower(name_);
    bool mismatched = (named.find("deepseek") != std::string::npos && host.find("deepseek") == std::string::npos) ||
                      (named.find("anthropic") != std::string::npos && host.find("anthropic") == std::string::npos);
    if (!mismatched) return {};
    return " 地址可能填错了：服务商叫「" + name_ + "」，地址却是 " + host + "。可以点上方预设改回来。";
}

std::vector<ViewNode> ModelSettingsSection::providerLines() const {
    if (drafts_.empty()) return {text("还没有保存任何服务商。选一个预设，粘贴 Key，点「保存并测试」。", {"callout"})};
    std::vector<ViewNode> lines;
    for (const auto& draft : drafts_) {
        auto line = "已保存：" + draft.name + " · " + draft.model;
        if (draft.isDefault) line += " · 默认";
        // The unknown state is tested first, since hasKey says nothing reliable while the keychain
        // cannot be read.
        line += draft.keyUnknown ? " · 钥匙串读不了，不知道 Key 存了没有" : draft.hasKey ? " · Key 已存" : " · 没有 Key";
        lines.push_back(text(std::move(line), {"callout"}));
    }
    return lines;
}

ViewNode ModelSettingsSection::render() {
    std::vector<ViewNode> column{
        text("模型", {"headline"}),
        text("Key 只写入钥匙串，不会写进配置或日志。", {"callout", "secondary"}),
    };
    for (auto& line : providerLines()) column.push_back(std::move(line));
    const Preset presets[] = {
        {"DeepSeek", "openai", std::string(deepSeekURL), "deepseek-chat", "64000"},
        {"OpenAI", "openai", std::string(openAIURL), "", "128000"},
        {"Anthropic", "anthropic", std::string(anthropicURL), "", "200000"},
    };
    std::vector<ViewNode> presetRow{text("预设：")};
    // Each preset is copied into its button, because the array is gone by the time the button is
    // pressed.
    for (const auto& each : presets) presetRow.push_back(button(each.name, [this, each] { preset(each); }));
    column.push_back(hstack(std::move(presetRow)));
    if (!drafts_.empty()) {
        // The empty id stands for a new provider: choosing it matches no draft, so the fields keep
        // their text and the next save requires a key.
        std::vector<ViewChoice> choices{{"新建", ""}};
        for (const auto& draft : drafts_) choices.push_back({draft.name, draft.id});
        column.push_back(picker("已保存的服务商", std::move(choices), selectedID_, [this](const std::string& id) {
            selectedID_ = id;
            loadSelected();
        }));
    }
    column.push_back(picker("服务商", {{"OpenAI 兼容", "openai"}, {"Anthropic", "anthropic"}}, kind_,
                            [this](const std::string& kind) { kind_ = kind; }, ViewNode::PickerStyle::segmented));
    column.push_back(textField("名称", name_, [this](const std::string& text) { name_ = text; }));
    column.push_back(textField("地址", baseURL_, [this](const std::string& text) { baseURL_ = text; }));
    column.push_back(textField("模型名", model_, [this](const std::string& text) { model_ = text; }));
    column.push_back(textField("输入上限（token）", context_, [this](const std::string& text) { context_ = text; }));
    column.push_back(hstack({secureField(hasKey_ ? "已有 Key，留空则不修改" : "API Key", key_,
                                         [this](const std::string& text) { key_ = text; }),
                             button("从剪贴板粘贴", [this] { paste(); })}));
    column.push_back(toggle("作为默认模型", isDefault_, [this](bool on) { isDefault_ = on; }));
    auto saveAndTest = defaultButton(testing_ ? "测试中…" : "保存并测试", [this] {
        // A save that fails has left its reason in the message line, and the test is skipped so as
        // not to overwrite it.
        if (save()) test();
    });
    // Keeps a second test from being started by this button while one is running; saving alone
    // stays possible.
    saveAndTest.enabled = !testing_;
    column.push_back(hstack({std::move(saveAndTest), button("只保存", [this] { save(); }),
                             button("新建 OpenAI 兼容", [this] { beginNew("openai"); }),
                             button("新建 Anthropic", [this] { beginNew("anthropic"); })}));
    if (!message_.empty()) column.push_back(text(message_, {"callout"}));
    column.push_back(text(usage_, {"callout", "secondary"}));
    return vstack(std::move(column));
}

}  // namespace velloran
