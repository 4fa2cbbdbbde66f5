/*
 * Turns a provider's error object into a thrown LLM failure, with a fixed text when no message is
 * found.
 */
#include "LLMKit/StreamAccumulator.h"

#include "LLMKit/LLMJSON.h"
#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

void StreamAccumulator::failWith(const nlohmann::json* error) {
    const std::string* message = LLMJSON::string(error, "message");
    throw VelloranError::llmFailed("模型返回错误：" + (message ? *message : std::string("未知错误")));
}

}  // namespace velloran
