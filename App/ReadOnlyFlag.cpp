#include "App/ReadOnlyFlag.h"

#include "IPC/IPC.h"
#include "Platform/Log.h"

namespace velloran {

ReadOnlyFlag::ReadOnlyFlag(bool value, TaskQueue& mainQueue, std::shared_ptr<UserDefaults> defaults)
    : value_(value), mainQueue_(mainQueue), defaults_(std::move(defaults)) {}

bool ReadOnlyFlag::value() const {
    std::lock_guard lock(lock_);
    return value_;
}

void ReadOnlyFlag::set(bool value) {
    {
        std::lock_guard lock(lock_);
        value_ = value;
    }
    mainQueue_.async([defaults = defaults_, value] {
        try {
            defaults->set(IPC::readOnlyDefaultsKey, value);
        } catch (const std::exception&) {
            Log::error("service", "设置没有保存 key={}", IPC::readOnlyDefaultsKey);
        }
    });
}

}  // namespace velloran
