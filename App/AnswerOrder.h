#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace velloran {

// Answers to questions asked one after another, applied in the order the questions were asked,
// whichever answer comes first: a later answer waits for the ones asked before it. Main thread only.
class AnswerOrder {
public:
    using Apply = std::function<void()>;

    // The number of the next question.
    uint64_t ask() { return asked_++; }
    // The answer to question `number`, as what applying it does; runs it and every waiting answer
    // whose turn it makes.
    void arrive(uint64_t number, Apply apply);

private:
    uint64_t asked_ = 0;
    uint64_t applied_ = 0;
    std::map<uint64_t, Apply> waiting_;
};

}  // namespace velloran
