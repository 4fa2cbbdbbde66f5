#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Date.h"

// Copies of a note's HTML kept before the system replaces or reformats its body: one folder per day
// ("yyyy-MM-dd") under a backup root, files named from the note's UUID and a "yyyyMMdd-HHmmss-SSS" stamp,
// both in the local time zone.
namespace velloran::NoteBackup {

// Backups made through the editor come at most once in this many seconds per note.
constexpr double throttleInterval = 600;

// Writes the HTML atomically into the day folder of `now` (made when missing) and returns the file.
// Below the support folder no link on the way is followed (PrivateFolder::make refuses it). Throws std::filesystem::filesystem_error or std::system_error.
std::filesystem::path write(std::string_view html, const std::string& uuid, const std::filesystem::path& root,
                            Date now);

// As write(), unless this process backed the note up this way less than 600 s before `now` (or at a later
// time); then nothing is written and that backup's file is returned. UUIDs compare without letter case.
std::filesystem::path writeThrottled(std::string_view html, const std::string& uuid,
                                     const std::filesystem::path& root, Date now);

// What the user is told when a backup cannot be written under the root: which folder to look at, that
// the note was left as it was, and why, as far as `cause` tells it (a refused link is named).
VelloranError unwritable(const std::filesystem::path& root, const std::exception& cause);

// Whether writeThrottled() would return the previous backup.
bool isThrottled(const std::string& uuid, Date now);

// Deletes the day folders under the root whose day began before the start of `now`'s day minus the
// given number of days, and returns them in listing order. Only folders that hold nothing but backup
// files of this system are deleted: anything else found in one keeps it. A root that cannot be listed,
// or a link below the support folder, gives nothing; a failed deletion throws, after the folders deleted before it.
std::vector<std::filesystem::path> prune(const std::filesystem::path& root, int olderThanDays, Date now);

// Forgets every throttled backup.
void resetThrottle();

}  // namespace velloran::NoteBackup
