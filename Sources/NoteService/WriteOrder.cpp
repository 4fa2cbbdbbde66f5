/*
 * Hands out numbered tickets per key and blocks each caller until the key's serving number reaches
 * its ticket; destroying the Turn moves that number on.
 */
#include "NoteService/WriteOrder.h"

#include <stop_token>

#include "IPC/RequestStop.h"

namespace velloran {

WriteOrder::Turn::Turn(WriteOrder& owner, std::string key, std::uint64_t ticket)
    : owner_(owner), key_(std::move(key)), ticket_(ticket) {}

WriteOrder::Turn::~Turn() { owner_.end(key_, ticket_); }

WriteOrder::Turn WriteOrder::take(const std::string& key) {
    std::unique_lock held(lock_);
    Queue& queue = queues_[key];
    std::uint64_t ticket = queue.next++;
    std::stop_token stop = RequestStop::token();
    changed_.wait(held, stop, [&] { return queues_[key].serving == ticket; });
    if (queues_[key].serving != ticket) {
        // end() locks the same non-recursive mutex; should the turn arrive in between, end()
        // passes it on.
        held.unlock();
        end(key, ticket);
        throw RequestStop::clientGone();
    }
    return Turn(*this, key, ticket);
}

void WriteOrder::end(const std::string& key, std::uint64_t ticket) {
    {
        std::lock_guard guard(lock_);
        auto found = queues_.find(key);
        if (found == queues_.end()) return;
        Queue& queue = found->second;
        if (ticket != queue.serving) {
            queue.givenUp.insert(ticket);
            return;
        }
        // With serving 3, givenUp {4, 5} and next 7, serving ends at 6.
        ++queue.serving;
        while (queue.givenUp.erase(queue.serving) > 0) ++queue.serving;
        if (queue.serving == queue.next) queues_.erase(found);
    }
    // Waiters of all keys share this condition, so notify_one could wake one whose turn has not
    // come.
    changed_.notify_all();
}

}  // namespace velloran
