/*
 * Keeps the read-only switch behind a lock and has set() save it in a separate job on the main
 * queue.
 */
#include "App/ReadOnlyFlag.h"

#include "IPC/IPC.h"
#include "Platform/Log.h"

namespace velloran {

ReadOnlyFlag::ReadOnlyFlag(bool value, TaskQueue& mainQueue, std::shared_ptr<UserDefaults> defaults,
                           std::function<void(const std::string&)> unsaved)
    : value_(value), mainQueue_(mainQueue), defaults_(std::move(defaults)), unsaved_(std::move(unsaved)) {}

bool ReadOnlyFlag::value() const {
    std::lock_guard lock(lock_);
    return value_;
}

// Changes the value alone, with no write back to the settings.
void ReadOnlyFlag::takeStored(bool value) {
    std::lock_guard lock(lock_);
    value_ = value;
}

void ReadOnlyFlag::set(bool value) {
    {
        std::lock_guard lock(lock_);
        value_ = value;
    }
    // The job captures copies and not this, so it does not depend on the flag still existing.
    // value() already gives the new setting before the job runs, and keeps it if the write fails.
    mainQueue_.async([defaults = defaults_, unsaved = unsaved_, value] {
        try {
            defaults->set(IPC::readOnlyDefaultsKey, value);
        } catch (const std::exception&) {
            Log::error("service", "设置没有保存 key={}", IPC::readOnlyDefaultsKey);
            // A safety switch that comes back otherwise after a restart must not do so unseen.
            if (unsaved)
                unsaved(std::string("只读模式这次已经") + (value ? "打开" : "关闭") + "，但没有记下：设置文件“" +
                        defaults->file().string() + "”写不进去，下次启动时会回到" + (value ? "关闭" : "打开") + "。");
        }
    });
}

}  // namespace velloran
