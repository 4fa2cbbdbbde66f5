#pragma once

#include <optional>
#include <string>
#include <string_view>

// Uniform type identifiers from a small static table: the common image types and a few others.
// Types outside the table are unknown (there are no dynamic types), so a lookup gives nothing.
namespace velloran {

struct UniformType {
    std::string identifier;
    std::optional<std::string> preferredFilenameExtension;
    std::optional<std::string> preferredMIMEType;

    static UniformType data();   // "public.data", every file type conforms to it
    static UniformType image();  // "public.image", the generic image type

    // The type of a file name extension (case-insensitive, without the dot) or a MIME type.
    static std::optional<UniformType> fromFilenameExtension(std::string_view extension);
    static std::optional<UniformType> fromMIMEType(std::string_view mimeType);
    static std::optional<UniformType> fromIdentifier(std::string_view identifier);

    // True for the type itself and for every type it descends from.
    bool conforms(const UniformType& to) const;

    bool operator==(const UniformType& other) const { return identifier == other.identifier; }
};

}  // namespace velloran
