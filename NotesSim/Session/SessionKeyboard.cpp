/*
 * Carries key-downs through a single queue in which only the front entry moves. advance() offers
 * the front key to the enabled taps one after another and stops as soon as one holds it; a
 * verdict, a time-out or the removal of that tap calls advance() again from there. A key that runs
 * out of taps fires a hot key or is delivered, and the loop goes on with the next entry. Actions
 * queued by afterKeys() take a place in the same queue, which keeps them in order with the keys.
 */
#include "NotesSim/Session/SessionKeyboard.h"

#include <limits>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Tap numbers count up from 1 and the map sorts them downwards, so a search after this value finds
// the newest tap.
constexpr int64_t beforeEveryTap = std::numeric_limits<int64_t>::max();

// What the system keeps for itself: switching applications and the input sources, and its search.
bool isReserved(uint16_t keyCode, uint64_t flags) {
    // The flags must match exactly: a further modifier makes another combination, which is not
    // reserved.
    return (keyCode == USKeyboard::tab && flags == EventFlags::command) ||
           (keyCode == USKeyboard::space && (flags == EventFlags::command || flags == EventFlags::control));
}

}  // namespace

SessionKeyboard::SessionKeyboard(TaskQueue& loop, Clock::Duration wait, Sender sender, Deliver deliver)
    : loop_(loop), wait_(wait), sender_(std::move(sender)), deliver_(std::move(deliver)) {}

int64_t SessionKeyboard::addTap(uint64_t client) {
    int64_t tap = nextTap_++;
    taps_.emplace(tap, Tap{client});
    return tap;
}

bool SessionKeyboard::enableTap(uint64_t client, int64_t tap) {
    auto found = taps_.find(tap);
    if (found == taps_.end() || found->second.client != client) return false;
    found->second.enabled = true;
    return true;
}

bool SessionKeyboard::removeTap(uint64_t client, int64_t tap) {
    auto found = taps_.find(tap);
    if (found == taps_.end() || found->second.client != client) return false;
    taps_.erase(found);
    // The removed tap may be holding the front key, whose verdict can no longer come; without this
    // step the whole queue would stall. Its number still works as a position once erased, since
    // the search only looks for the next lower one.
    if (!queue_.empty() && queue_.front().tap == tap) advance(tap);
    return true;
}

std::optional<int64_t> SessionKeyboard::addHotKey(uint64_t client, uint16_t keyCode, uint64_t flags) {
    // Other flag bits are dropped here and again when a key is matched, so both sides compare
    // modifiers alone.
    flags &= EventFlags::modifiers;
    if (isReserved(keyCode, flags)) return std::nullopt;
    for (const auto& [number, hotKey] : hotKeys_)
        if (hotKey.keyCode == keyCode && hotKey.flags == flags) return std::nullopt;
    int64_t number = nextHotKey_++;
    hotKeys_.emplace(number, HotKey{client, keyCode, flags});
    return number;
}

bool SessionKeyboard::removeHotKey(uint64_t client, int64_t hotKey) {
    auto found = hotKeys_.find(hotKey);
    if (found == hotKeys_.end() || found->second.client != client) return false;
    hotKeys_.erase(found);
    return true;
}

bool SessionKeyboard::firesHotKey(const SessionKey& key) {
    // A key posted to a process goes straight to it.
    if (key.toProcess) return false;
    for (const auto& [number, hotKey] : hotKeys_) {
        if (hotKey.keyCode != key.keyCode || hotKey.flags != (key.flags & EventFlags::modifiers)) continue;
        // addHotKey() refuses duplicates, so the first match is the only one.
        sender_(hotKey.client, SessionEvent{std::string(SessionEventName::hotkeyPressed), {{"hotKey", number}}});
        return true;
    }
    return false;
}

void SessionKeyboard::forget(uint64_t client) {
    if (keyWindow_ && keyWindow_->client == client) keyWindow_.reset();
    swallowedCompositions_.erase(client);
    std::erase_if(hotKeys_, [client](const auto& entry) { return entry.second.client == client; });
    std::vector<int64_t> gone;
    for (const auto& [tap, facts] : taps_)
        if (facts.client == client) gone.push_back(tap);
    // Numbers were gathered first because removeTap() erases from the map. Focus, hot keys and
    // swallowed keys were cleared before this, as a removal can release keys, which must not go to
    // the departing client's window or hot keys.
    for (int64_t tap : gone) removeTap(client, tap);
}

bool SessionKeyboard::verdict(uint64_t client, int64_t tap, int64_t key, bool swallow) {
    auto found = taps_.find(tap);
    if (found == taps_.end() || found->second.client != client) return false;
    // Both numbers must match: the same key is held by one tap after another, and a verdict from
    // an earlier tap must not decide for the present one.
    if (queue_.empty() || queue_.front().number != key || queue_.front().tap != tap) return false;
    // A verdict made after the wait ran out is too late, even when the wait's task has not run yet.
    if (loop_.clock().monotonicNow() >= queue_.front().deadline) {
        timedOut(key);
        return false;
    }
    if (swallow) {
        if (queue_.front().key.composition) swallowedCompositions_[client].push_back(queue_.front().key);
        queue_.pop_front();
        // The next key has not met any tap yet, so it starts from the newest; a key let through
        // goes on from the tap that held it.
        advance(beforeEveryTap);
    } else {
        advance(tap);
    }
    return true;
}

void SessionKeyboard::press(const SessionKey& key) {
    queue_.push_back({key, nextKey_++, 0, {}, {}});
    // With more than one entry, the front is already under way and the new key waits its turn
    // behind it.
    if (queue_.size() == 1) advance(beforeEveryTap);
}

void SessionKeyboard::afterKeys(std::function<void()> action) {
    if (queue_.empty()) return action();
    queue_.push_back({{}, nextKey_++, 0, {}, {}, std::move(action)});
}

void SessionKeyboard::recompose(uint64_t client, SessionKey& key) {
    auto found = swallowedCompositions_.find(client);
    if (found == swallowedCompositions_.end()) return;
    // A stored list is never empty, because the last removal erases the client's entry, so front()
    // is valid. A key that differs from the oldest leaves the list as it is.
    const auto& oldest = found->second.front();
    if (oldest.keyCode != key.keyCode || oldest.flags != key.flags || oldest.characters != key.characters) return;
    key.composition = oldest.composition;
    found->second.pop_front();
    if (found->second.empty()) swallowedCompositions_.erase(found);
}

void SessionKeyboard::advance(int64_t after) {
    while (!queue_.empty()) {
        auto& front = queue_.front();
        if (front.action) {
            // Moved out first, since removing the entry destroys it.
            auto action = std::move(front.action);
            queue_.pop_front();
            action();
            after = beforeEveryTap;
            continue;
        }
        // With taps 3, 2 and 1 and tap 2 disabled, a new key stops at 3, then at 1, and after that
        // finds none and is delivered.
        auto next = taps_.upper_bound(after);  // the next tap, newer to older
        while (next != taps_.end() && !next->second.enabled) ++next;
        if (next != taps_.end()) {
            front.tap = next->first;
            front.deadline = loop_.clock().monotonicNow() + wait_;
            front.late = Timer::oneShot(loop_, wait_, [this, number = front.number] { timedOut(number); });
            sender_(next->second.client, SessionEvent{std::string(SessionEventName::tapKey),
                                                      {{"tap", next->first},
                                                       {"key", front.number},
                                                       {"keyCode", front.key.keyCode},
                                                       {"flags", front.key.flags},
                                                       {"userData", front.key.userData},
                                                       {"characters", Unicode::fromUTF16(front.key.characters)}}});
            return;
        }
        SessionKey key = front.key;
        queue_.pop_front();
        // The key window is read now, not at the press, so a key that was held goes to the window
        // with the focus at its release.
        if (!firesHotKey(key)) deliver_(key, key.toProcess ? std::nullopt : keyWindow_);
        after = beforeEveryTap;
    }
}

void SessionKeyboard::timedOut(int64_t key) {
    // The key may have been decided and left the front before its time ran out.
    if (queue_.empty() || queue_.front().number != key) return;
    int64_t tap = queue_.front().tap;
    auto found = taps_.find(tap);
    if (found != taps_.end()) {
        // The tap stays registered but is skipped for later keys until its client enables it
        // again.
        found->second.enabled = false;
        sender_(found->second.client,
                SessionEvent{std::string(SessionEventName::tapDisabled), {{"tap", tap}, {"reason", "timeout"}}});
    }
    advance(tap);
}

}  // namespace velloran
