#pragma once

#include <cstdint>
#include <string_view>

#include "NoteKitCore/Document/VelloranError.h"

// The failures of a model request, worded once for the clients and the callers around them.
namespace velloran::LLMFailures {

// LLM_FAILED: the request did not complete (no connection, a broken exchange).
VelloranError unfinished();
// LLM_FAILED: the provider answered with a status that a retry will not change.
VelloranError refused(int64_t status);
// INVALID_ARGUMENT: `what` ("这次请求", "选中的内容", ...) is estimated above the model's input limit;
// `advice` says what became of it or what to do.
VelloranError overLimit(std::string_view what, int64_t estimate, int64_t limit, std::string_view advice);
// The same for a one-shot request, which is neither cut nor sent.
VelloranError requestOverLimit(int64_t estimate, int64_t limit);

}  // namespace velloran::LLMFailures
