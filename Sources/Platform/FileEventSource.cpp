/*
 * Watches a path through inotify and reports writes, and the loss of the name, on a TaskQueue. One
 * inotify descriptor carries two watches, on the file and on its folder; a reader thread sorts
 * their events and queues handler calls. The handler and the cancel flag live in a shared
 * Delivery, which queued tasks keep alive beyond the source. The thread stops after the first
 * replacement, and the destructor wakes and joins it.
 */
#include "Platform/FileEventSource.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velloran {

namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

FileEventSource::FileEventSource(const std::filesystem::path& path, TaskQueue& queue,
                                 std::function<void(FileEvent)> handler)
    : path_(path), delivery_(std::make_shared<Delivery>()) {
    delivery_->queue = &queue;
    delivery_->handler = std::move(handler);
    events_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!events_) throwErrno("inotify_init1");
    // IN_ATTRIB reports a change of the link count, the only sign of an unlink while the file is still open;
    // the folder's events show a new file taking the name.
    uint32_t fileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    uint32_t folderMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;
    auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    struct stat info {};
    fileWatch_ = inotify_add_watch(events_.get(), path.c_str(), fileMask);
    if (fileWatch_ < 0 || ::stat(path.c_str(), &info) != 0 ||
        inotify_add_watch(events_.get(), folder.c_str(), folderMask) < 0) {
        // Saved first, since building the path string may change errno.
        int error = errno;
        throw std::system_error(error, std::generic_category(), path.string());
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    // Started last: the thread reads the watch number, device and inode without a lock, so they
    // must be set before it runs.
    reader_ = std::thread([this] { readEvents(); });
}

FileEventSource::~FileEventSource() {
    // The flag comes first, so that tasks still queued skip the handler; the join must end before
    // the members the thread uses are destroyed.
    cancel();
    wake_.wake();
    reader_.join();
}

void FileEventSource::cancel() { delivery_->cancelled = true; }

// Device and inode together identify the file, so a new file under the same name does not match.
bool FileEventSource::stillNamesWatchedFile() const {
    struct stat info {};
    return ::stat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_ && info.st_nlink > 0;
}

void FileEventSource::deliver(FileEvent event) {
    delivery_->queue->async([delivery = delivery_, event] {
        if (!delivery->cancelled) delivery->handler(event);
    });
}

void FileEventSource::readEvents() {
    alignas(inotify_event) char buffer[4096];
    bool replaced = false;
    while (!delivery_->cancelled && !replaced) {
        pollfd fds[2] = {{events_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        ssize_t length = ::read(events_.get(), buffer, sizeof buffer);
        if (length <= 0) continue;
        bool written = false;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (event->wd == fileWatch_) {
                if (event->mask & IN_MODIFY) written = true;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) replaced = true;
                // A change of mode or owner raises IN_ATTRIB too, so the path is checked before
                // the file counts as replaced.
                if ((event->mask & IN_ATTRIB) && !stillNamesWatchedFile()) replaced = true;
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                replaced = true;
            } else if (event->len > 0 && path_.filename() == event->name && !stillNamesWatchedFile()) {
                replaced = true;
            }
            // Records vary in length: a fixed header, then `len` bytes of name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // However many writes one read brings, they give one event, queued ahead of a replacement
        // found in the same batch.
        if (written) deliver(FileEvent::written);
        // After a replacement the old file is of no interest; the owner opens the new one.
        if (replaced) deliver(FileEvent::replaced);
    }
}

}  // namespace velloran
