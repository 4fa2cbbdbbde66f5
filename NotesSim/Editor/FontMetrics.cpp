#include "NotesSim/Editor/FontMetrics.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "Platform/Unicode.h"

namespace velloran::FontMetrics {

namespace {

struct FaceFile {
    std::string path;
    int index = 0;
};

// The file fontconfig gives the family at the weight, as the browser asks it; none when it gives a
// face of another family (the family is not installed).
std::optional<FaceFile> locate(FcConfig* config, std::string_view family, bool bold) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return std::nullopt;
    std::optional<FaceFile> out;
    FcChar8* found = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch && family == reinterpret_cast<const char*>(found) &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
    {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        out = FaceFile{reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(match);
    return out;
}

// The four faces, opened once for the process; advances are kept in font units as they are asked for.
class Faces {
public:
    Faces() {
        std::array<std::optional<FaceFile>, 4> files;
        if (FcConfig* config = FcInitLoadConfigAndFonts()) {
            for (size_t slot = 0; slot < files.size(); ++slot)
                files[slot] = locate(config, slot & 2 ? monospacedFamily : sansFamily, slot & 1);
            FcConfigDestroy(config);
        }
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        for (size_t slot = 0; slot < files.size(); ++slot) {
            if (files[slot] && FT_New_Face(library_, files[slot]->path.c_str(), files[slot]->index, &faces_[slot]) != 0)
                faces_[slot] = nullptr;
        }
    }

    ~Faces() {
        if (library_) FT_Done_FreeType(library_);  // closes the faces too
    }

    Faces(const Faces&) = delete;
    Faces& operator=(const Faces&) = delete;

    // The advance in ems; none when the face is missing or has no glyph for the character.
    std::optional<double> advance(char32_t character, bool bold, bool monospaced) {
        size_t slot = (monospaced ? 2 : 0) + (bold ? 1 : 0);
        std::lock_guard lock(mutex_);
        FT_Face face = faces_[slot];
        if (!face || face->units_per_EM == 0) return std::nullopt;
        uint64_t key = (static_cast<uint64_t>(slot) << 32) | character;
        auto known = units_.find(key);
        if (known == units_.end()) {
            FT_UInt glyph = FT_Get_Char_Index(face, character);
            FT_Fixed units = 0;
            if (glyph == 0 || FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &units) != 0) units = -1;
            known = units_.emplace(key, units).first;
        }
        if (known->second < 0) return std::nullopt;
        return static_cast<double>(known->second) / face->units_per_EM;
    }

private:
    std::mutex mutex_;
    FT_Library library_ = nullptr;
    std::array<FT_Face, 4> faces_{};
    std::unordered_map<uint64_t, FT_Fixed> units_;
};

}  // namespace

double advance(char32_t character, const TextFont& font) {
    static Faces faces;
    if (auto ems = faces.advance(character, font.bold, font.monospaced)) return *ems * font.size;
    if (Unicode::isWide(character)) return font.size;
    return font.size * (font.monospaced ? 0.5 : 0.55);
}

}  // namespace velloran::FontMetrics
