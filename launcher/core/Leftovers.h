// What runs of the launcher that were killed leave behind: temporary files and staging folders
// under the launcher's own prefixes, and kept downloads (Partial.h) of entries no longer wanted.
// Removed at start, once the update list is known, by name prefix only: other names under
// kOwnNamePrefix (a lock, a log) belong to others and stay.
#pragma once

#include "util/ListFiles.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Whether name is a leftover of a killed run by its prefix alone (not a kept download).
bool IsLeftoverName(std::string_view name);

// Removes the leftovers, the kept downloads of no entry in entries and those that cannot be
// resumed (no info file that names their entry and a validator) from the folders they can lie in:
// the client folder, the folder of every entry, every folder the launcher noted as holding kept
// downloads (kKeptFoldersName; the notes then name those that still do) and the launcher's own
// folder. Each removal (or failure to remove) is passed to report as a line. No link is followed:
// a link named like a leftover is removed itself, or left and reported where the system cannot
// remove it without following it (Wine).
void RemoveLeftovers(const std::string& clientDir, const std::string& selfPath, const std::vector<PatchEntry>& entries,
    const std::function<void(const std::string&)>& report);
