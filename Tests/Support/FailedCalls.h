#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Desktop/SessionChannel.h"
#include "Platform/Desktop/SessionCodec.h"
#include "Platform/Desktop/SessionConnection.h"
#include "Platform/FailureBoundary.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/SessionTestbed.h"

namespace velloran {

// The application's calls to the desktop session counted while armed, and the one numbered `failing`
// (from 1) failed in place of the session, which never sees it: answered with an error, or left
// unanswered while the clock moves by a call's time-out and then failed as a timed-out call is. It stands
// between the two through SessionTestbed::Options::appChannel (channel()). Calls come from any thread.
class FailedCalls {
public:
    enum class Kind { error, timeOut };

    // For SessionTestbed::Options::appChannel.
    SessionTestbed::Options::AppChannel channel() {
        return [state = state_](std::unique_ptr<SessionChannel> inner) -> std::unique_ptr<SessionChannel> {
            return std::make_unique<Channel>(std::move(inner), state);
        };
    }

    // Counts from now, failing call `failing` (0: none); the clock is the one the calls wait on.
    void arm(uint64_t failing, Kind kind, ManualClock& clock) {
        std::lock_guard lock(state_->mutex);
        state_->armed = true;
        state_->failing = failing;
        state_->kind = kind;
        state_->clock = &clock;
        state_->calls = 0;
        state_->methods.clear();
    }
    void disarm() {
        std::lock_guard lock(state_->mutex);
        state_->armed = false;
    }
    // Runs `scenario(failing, kind)`, which arms this, once failing nothing to count its calls, then once
    // for each call to fail, the two kinds in turn, those of kind `only`: a test for each kind keeps each
    // within a test's time on a loaded machine. Failing each is too slow for runs of many calls: every
    // call up to `first` is failed, then the first of each stretch of calls of one method, except the
    // focus readings that most calls are (attributes and the front application), and one in `stride`.
    template <typename Scenario>
    void failInTurn(uint64_t first, uint64_t stride, Kind only, Scenario&& scenario) {
        scenario(0, Kind::error);
        std::vector<std::string> methods;
        {
            std::lock_guard lock(state_->mutex);
            methods = state_->methods;
        }
        bool timeOut = false;
        for (uint64_t number = 1; number <= methods.size(); ++number) {
            const auto& method = methods[number - 1];
            bool reading = method == "ax.attribute" || method == "workspace.frontmost";
            bool stretchBegins = number == 1 || method != methods[number - 2];
            if (number > first && (!stretchBegins || reading) && number % stride != 0) continue;
            Kind kind = std::exchange(timeOut, !timeOut) ? Kind::timeOut : Kind::error;
            if (kind != only) continue;
            SCOPED_TRACE("call " + std::to_string(number) + " of " + std::to_string(methods.size()) + ", " + method + ", " +
                         (kind == Kind::timeOut ? "timed out" : "answered with an error"));
            scenario(number, kind);
        }
    }

private:
    struct State {
        mutable std::mutex mutex;
        bool armed = false;
        uint64_t failing = 0;
        Kind kind = Kind::error;
        ManualClock* clock = nullptr;
        uint64_t calls = 0;
        std::vector<std::string> methods;  // of the calls counted
    };

    class Channel : public SessionChannel {
    public:
        Channel(std::unique_ptr<SessionChannel> inner, std::shared_ptr<State> state)
            : inner_(std::move(inner)), state_(std::move(state)) {}

        void start(Receiver received, Ended ended) override {
            received_ = received;
            inner_->start(std::move(received), std::move(ended));
        }
        bool send(std::string_view line) override {
            auto message = SessionCodec::decode(line);
            auto* call = std::get_if<SessionCall>(&message);
            bool failing = false;
            ManualClock* timedOut = nullptr;
            if (call) {
                std::lock_guard lock(state_->mutex);
                if (state_->armed) {
                    state_->methods.emplace_back(toString(call->method));
                    failing = ++state_->calls == state_->failing;
                }
                if (failing && state_->kind == Kind::timeOut) timedOut = state_->clock;
            }
            // Not under the lock: the loopback may wait for the loop to serve another thread's call.
            if (!failing) return inner_->send(line);
            // The caller's time-out runs from before it sent: the clock goes past the usual one, and the
            // answer is a timed-out call's, so that a caller with a longer one is not kept waiting.
            if (timedOut) timedOut->advance(SessionConnection::defaultCallTimeout);
            AXError error = timedOut ? AXError::cannotComplete : AXError::failure;
            received_(SessionCodec::encode(SessionReply{call->id, error}));
            return true;
        }
        void close() override { inner_->close(); }

    private:
        std::unique_ptr<SessionChannel> inner_;
        std::shared_ptr<State> state_;
        Receiver received_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What reached the failure boundary while it lives: "where: message" each.
class BoundaryReports {
public:
    BoundaryReports() {
        FailureBoundary::setTeller([this](const std::string& where, const std::string& message) {
            std::lock_guard lock(mutex_);
            reports_.push_back(where + ": " + message);
        });
    }
    ~BoundaryReports() { FailureBoundary::setTeller(nullptr); }
    BoundaryReports(const BoundaryReports&) = delete;
    BoundaryReports& operator=(const BoundaryReports&) = delete;

    std::vector<std::string> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> reports_;
};

}  // namespace velloran
