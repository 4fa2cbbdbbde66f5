#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "Platform/FileDescriptor.h"
#include "Platform/TaskQueue.h"
#include "Platform/WakeEvent.h"

namespace velloran {

enum class FileEvent {
    written,   // data was written to the file or it grew
    replaced,  // the path no longer names the watched file: deleted, moved away or replaced
};

// Watches one file for events only (nothing is read from it) and runs the handler for each event on a
// task queue. Cancelling on that queue guarantees that the handler does not run afterwards;
// destroying the source cancels it and closes its descriptors.
class FileEventSource {
public:
    // Throws std::system_error when the file cannot be watched (missing, no permission).
    FileEventSource(const std::filesystem::path& path, TaskQueue& queue, std::function<void(FileEvent)> handler);
    ~FileEventSource();
    FileEventSource(const FileEventSource&) = delete;
    FileEventSource& operator=(const FileEventSource&) = delete;

    void cancel();

private:
    struct Delivery {
        TaskQueue* queue;
        std::function<void(FileEvent)> handler;
        std::atomic<bool> cancelled{false};
    };

    void readEvents();
    bool stillNamesWatchedFile() const;
    void deliver(FileEvent event);

    std::filesystem::path path_;
    std::shared_ptr<Delivery> delivery_;
    FileDescriptor events_;
    WakeEvent wake_;
    int fileWatch_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::thread reader_;
};

}  // namespace velloran
