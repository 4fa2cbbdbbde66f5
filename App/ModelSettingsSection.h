#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LLMKit/LLMProvider.h"
#include "Platform/Pasteboard.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/UI/ViewNode.h"

namespace velloran {

class NoteService;

// The settings window's model tab: the stored providers, a form for one of them with its API key, and
// a connection test. Providers and keys are the service's; the key goes only to the keychain and is
// emptied from the form by every load and save. Main thread only, except the connection test, which
// runs on the task runtime's pool.
class ModelSettingsSection {
public:
    static constexpr std::string_view openAIURL = "https://api.openai.com/v1";
    static constexpr std::string_view deepSeekURL = "https://api.deepseek.com/v1";
    static constexpr std::string_view anthropicURL = "https://api.anthropic.com";

    ModelSettingsSection(std::shared_ptr<NoteService> service, TaskRuntime& tasks, std::shared_ptr<Pasteboard> pasteboard);

    ViewNode render();
    // Reads the providers again and the usage; runs each time the tab shows.
    void reload();

    // The form, for tests.
    const std::string& selectedID() const { return selectedID_; }
    const std::string& message() const { return message_; }
    bool testing() const { return testing_; }

private:
    struct Preset {
        std::string name;
        std::string kind;
        std::string url;
        std::string model;
        std::string context;
    };

    void loadSelected();
    void preset(const Preset& chosen);
    void beginNew(const std::string& kind);
    void paste();
    bool save();
    void test();
    Task<void> runTest(std::string id);
    std::string addressHint(const std::string& failure) const;
    std::vector<ViewNode> providerLines() const;

    std::shared_ptr<NoteService> service_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::vector<LLMProviderDraft> drafts_;
    std::string selectedID_;
    std::string kind_ = "openai";
    std::string name_;
    std::string baseURL_{openAIURL};
    std::string model_;
    std::string context_ = "128000";
    std::string key_;
    bool isDefault_ = true;
    bool hasKey_ = false;
    std::string message_;
    std::string usage_;
    bool testing_ = false;
    // Last, so that a test still running goes before the form it would write.
    TaskScope tests_;
};

}  // namespace velloran
