/*
 * Keeps one thread in poll over the watched connections and requests a stop on the token of each
 * whose client has hung up. watch() files a descriptor under a new id and hands its token out in a
 * Watch, whose destructor takes the entry out again. The map is shared under lock_, and the thread
 * is woken after each change so that it polls the current list.
 */
#include "IPC/IPCHangUps.h"

#include <poll.h>

#include <cerrno>
#include <vector>

namespace velloran {

IPCHangUps::Watch::Watch(IPCHangUps& owner, std::uint64_t id, std::stop_token token)
    : owner_(owner), id_(id), token_(std::move(token)) {}

IPCHangUps::Watch::~Watch() { owner_.end(id_); }

IPCHangUps::IPCHangUps() {
    thread_ = std::thread([this] { run(); });
}

IPCHangUps::~IPCHangUps() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.wake();
    thread_.join();
}

IPCHangUps::Watch IPCHangUps::watch(int connection) {
    std::uint64_t id;
    std::stop_token token;
    {
        std::lock_guard guard(lock_);
        id = nextID_++;
        auto& entry = watched_[id];
        entry.fd = connection;
        token = entry.stop.get_token();
    }
    wake_.wake();
    return Watch(*this, id, std::move(token));
}

void IPCHangUps::end(std::uint64_t id) {
    {
        std::lock_guard guard(lock_);
        watched_.erase(id);
    }
    wake_.wake();
}

void IPCHangUps::run() {
    std::vector<pollfd> entries;
    std::vector<std::uint64_t> ids;
    for (;;) {
        entries.assign(1, pollfd{wake_.fd(), POLLIN, 0});
        ids.clear();
        {
            std::lock_guard guard(lock_);
            if (ending_) return;
            for (const auto& [id, watched] : watched_) {
                // poll would report a hung-up connection again at once, so one already stopped is
                // left out to keep the loop from spinning.
                if (watched.stop.stop_requested()) continue;
                // No event asked for: hang-ups and errors are always reported, and bytes of a next
                // request waiting to be read do not wake the loop.
                entries.push_back(pollfd{watched.fd, 0, 0});
                ids.push_back(id);
            }
        }
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[0].revents != 0) wake_.clear();
        std::lock_guard guard(lock_);
        // Entry 0 is the wake event, so entries[at] belongs to ids[at - 1]. request_stop() runs
        // stop callbacks on this thread under lock_, so a callback must not begin or end a watch.
        for (size_t at = 1; at < entries.size(); ++at) {
            if ((entries[at].revents & (POLLHUP | POLLERR)) == 0) continue;
            // A watch that ended meanwhile may have left its number to another connection.
            if (auto found = watched_.find(ids[at - 1]); found != watched_.end()) found->second.stop.request_stop();
        }
    }
}

}  // namespace velloran
