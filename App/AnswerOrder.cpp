/*
 * Holds early answers by number and runs them while the next number is present.
 */
#include "App/AnswerOrder.h"

namespace velloran {

void AnswerOrder::arrive(uint64_t number, Apply apply) {
    waiting_.emplace(number, std::move(apply));
    for (auto next = waiting_.find(applied_); next != waiting_.end(); next = waiting_.find(applied_)) {
        auto turn = std::move(next->second);
        waiting_.erase(next);
        // Advanced before the call, so an arrive() made inside turn() continues with the next
        // number.
        ++applied_;
        turn();
    }
}

}  // namespace velloran
