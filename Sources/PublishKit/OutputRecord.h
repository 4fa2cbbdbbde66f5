#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velloran {

// What runs of this program wrote into one output folder, kept beside their files in the folder: each
// file's path in the folder, size and SHA-256, and the note they were last written for. A run replaces a
// file there only when the record vouches for it, so a file of the user's that merely bears the name of
// one of ours, or one of ours the user has changed since, is never taken for ours. Reading and writing
// the record is the caller's to do in the folder's turn.
class OutputRecord {
public:
    static constexpr std::string_view fileName = ".quorvel-publish.json";

    // What a file holds, as far as the record tells files apart.
    struct Fingerprint {
        uintmax_t size = 0;
        std::string sha256;
        bool operator==(const Fingerprint&) const = default;

        // That of a plain file, read in pieces; none for anything else or what cannot be read.
        static std::optional<Fingerprint> of(const std::filesystem::path& file);
        // Whether the plain file at `file` has this fingerprint; one of another size is not read.
        bool isOf(const std::filesystem::path& file) const;
    };
    // A record lists the files of one folder, each in a line of about a hundred bytes.
    static constexpr uintmax_t largestRecord = 1024 * 1024;

    // The record in `folder`, without the files that are gone since; a record that is missing or
    // cannot be read vouches for nothing.
    explicit OutputRecord(std::filesystem::path folder);

    // Whether `file` is a record a run wrote that a run may write again: a plain file of the record's
    // form that nobody set read-only. A file of the user's of that name is not, nor one they keep so.
    static bool isReplaceable(const std::filesystem::path& file);
    // Whether something stands at `file` that a run may not write its record over: anything but a
    // replaceable record.
    static bool isInTheWay(const std::filesystem::path& file);
    // The note whose files the record in `folder` holds; none when there is no record, or one written
    // before records named their note.
    static std::optional<std::string> noteIn(const std::filesystem::path& folder);

    // The note the run writes the folder's files for, written with the record.
    void setNote(std::string note) { note_ = std::move(note); }

    // The fingerprint of the file at `relative` in the folder when it is still one a run wrote: a plain
    // file with the recorded size and digest; none otherwise.
    std::optional<Fingerprint> vouchesFor(const std::filesystem::path& relative) const;
    // Records the bytes of `written` as what a run puts at `relative`. Throws std::system_error when
    // they cannot be read.
    void add(const std::filesystem::path& relative, const std::filesystem::path& written);
    // Takes in what the record `file` of a run that died while it moved its files vouches for and the
    // folder holds as that run wrote it: the run moved it there. Returns whether it took in anything.
    bool adopt(const std::filesystem::path& file);
    // Writes the record as it now stands to `file`, atomically. Throws std::system_error.
    void write(const std::filesystem::path& file) const;

private:
    struct Stored {
        std::map<std::string, Fingerprint> entries;
        std::optional<std::string> note;
    };
    // What the record `file` holds; none when it is missing, cannot be read or is no record.
    static std::optional<Stored> read(const std::filesystem::path& file);

    std::filesystem::path folder_;
    std::map<std::string, Fingerprint> entries_;
    std::optional<std::string> note_;
};

}  // namespace velloran
