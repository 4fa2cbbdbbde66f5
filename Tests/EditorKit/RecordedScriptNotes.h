#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EditorKit/ScriptedNotes.h"
#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

// Script writes that only record what they were asked, answering with the metadata the test chose. Any
// thread may call them.
class RecordedScriptNotes : public ScriptedNotes {
public:
    struct Creation {
        std::string folder;
        std::string markdown;
        std::optional<std::string> title;
        bool createFolder = false;
        bool operator==(const Creation&) const = default;
    };

    NoteMeta answer;
    // What every append throws, once recorded.
    std::optional<VelloranError> appendFailure;

    WriteResult create(const std::string& folder, const std::string& markdown, const std::optional<std::string>& title,
                       bool createFolder) const override {
        std::lock_guard lock(mutex_);
        created_.push_back({folder, markdown, title, createFolder});
        return {answer, std::nullopt};
    }
    WriteResult append(const std::string& id, const std::string& markdown, const std::optional<Date>&,
                       bool) const override {
        std::lock_guard lock(mutex_);
        appended_.push_back(id + ": " + markdown);
        if (appendFailure) throw *appendFailure;
        return {answer, std::nullopt};
    }

    std::vector<Creation> created() const {
        std::lock_guard lock(mutex_);
        return created_;
    }
    // "id: markdown" for each append.
    std::vector<std::string> appended() const {
        std::lock_guard lock(mutex_);
        return appended_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<Creation> created_;
    mutable std::vector<std::string> appended_;
};

}  // namespace velloran
