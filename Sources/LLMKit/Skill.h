#pragma once

#include <optional>
#include <string>

#include "Platform/Date.h"

namespace velloran {

// A named prompt: a note of the skills folder or a built-in skill document.
struct Skill {
    std::string name;
    std::string description;
    std::string model;   // a model name, or "default" for the default provider's model
    std::string output;  // "markdown" or "json"
    std::string instructions;
    std::optional<std::string> sourceUUID;
    std::optional<Date> modified;
    std::string presentation;  // "automatic", "edit" or "standalone"

    // The heading of the note section the one write-back skill fills with its result.
    std::optional<std::string> writeHeading() const;

    bool operator==(const Skill&) const = default;
};

}  // namespace velloran
