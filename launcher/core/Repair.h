// Checking the client against what the updates put there, and repairing what differs: every
// recorded file is digested, and only what is missing or differs is fetched again (a type 0 file
// from its entry; for an archive member, the archive, of which only the damaged members are
// unpacked). A file is always restored from the entry that owns its path, so no older version goes
// over a file a later entry changed.
#pragma once

#include "ClientFiles.h"
#include "Updates.h"

#include <set>
#include <string>
#include <vector>

struct RepairRun {
    int checked = 0;      // files digested
    int damaged = 0;      // of them missing or different
    int repaired = 0;     // of those restored and checked again
    int unchecked = 0;    // archives whose files no record names
    bool cancelled = false;
    bool whole() const { return !cancelled && repaired == damaged; }
};

// What the check digests: the recorded files, and the type 0 entries of list (newest per path)
// that were applied but are not recorded (an older launcher applied them). An archive applied but
// with no recorded file is counted in unchecked and reported as such.
struct CheckTarget {
    std::string path;
    std::string md5;
    std::optional<std::uint64_t> size;   // unknown for a file known only from the list
    std::string entryMd5, entryPath;     // the entry that owns the path
};
std::vector<CheckTarget> CheckTargets(const std::vector<PatchEntry>& list, const std::set<std::string>& applied,
    const std::map<std::string, ClientFile>& recorded, std::vector<std::string>* uncheckedArchives = nullptr);

// The rollback rule: the indexes in list of entries applied before that are applied again. Such an
// entry is the newest entry for its path in the list, and the record shows that another entry,
// one the list no longer holds or holds before it, put another version there (the operator put an
// earlier version back). What is on the disk plays no part: a file the player changed himself is
// only ever restored by a repair he asked for.
std::set<std::size_t> EntriesToApplyAgain(const std::vector<PatchEntry>& list, const std::set<std::string>& applied,
    const std::map<std::string, ClientFile>& recorded);

// Checks every target in the client folder and restores what differs. list: the whole update
// list in order, applied: the digests applied before. Reports as it goes and ends with the
// ClientChecked event; context.cancel stops the check or the repair.
RepairRun CheckAndRepair(const std::vector<PatchEntry>& list, const std::set<std::string>& applied, const UpdateContext& context);
