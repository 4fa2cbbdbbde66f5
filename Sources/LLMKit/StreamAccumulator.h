#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velloran {

// What the accumulators of both dialects gather beside their events: the model that answered, the
// token counts it reported and whether the stream said it was done.
class StreamAccumulator {
public:
    const std::string& model() const { return model_; }
    std::optional<int64_t> inputTokens() const { return inputTokens_; }
    std::optional<int64_t> outputTokens() const { return outputTokens_; }
    bool finished() const { return finished_; }

protected:
    // LLM_FAILED with the "message" of a provider's error object, which may be missing.
    [[noreturn]] static void failWith(const nlohmann::json* error);

    std::string model_;
    std::optional<int64_t> inputTokens_;
    std::optional<int64_t> outputTokens_;
    bool finished_ = false;
};

}  // namespace velloran
