// Applying the update list: the entries the launcher has not applied yet, in list order, each
// downloaded, checked against its MD5 digest and only then put in place, inside the client folder.
#pragma once

#include "Fetch.h"
#include "Ui.h"
#include "util/ListFiles.h"

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The launcher's own files in the client folder: no entry and no archive entry may name them or a
// path below them (compared without regard to case).
constexpr const char* kAppliedDigestsName = "AppliedPatches.txt";
constexpr const char* kServerListName = "List.txt";
constexpr const char* kPatchListName = "PatchList.txt";
// Temporary files, staging folders and any later state of the launcher start with this.
constexpr const char* kOwnNamePrefix = "~launcher.";

// Whether the first component of a client-relative path ("/"-joined) is one of the launcher's own
// files: the ones above, any name starting with kOwnNamePrefix or with one of the list names and
// a dot (future "List.txt.sig"), and selfName, its backup and its successor (".bak", ".new") when
// the launcher lies in the client folder (selfName empty otherwise). Any component starting with kOwnNamePrefix is reserved too.
bool IsReservedClientPath(std::string_view relative, std::string_view selfName);

// The backup name the launcher's own file keeps when a new launcher takes its place, and the name
// the new launcher has beside it just before.
std::string LauncherBackupPath(const std::string& selfPath);
std::string LauncherNewPath(const std::string& selfPath);

// At start: a launcher running as its backup (its shortcut led there, or the player started it)
// whose own path is empty was stopped between the two renames of its replacement on Windows. It
// puts the new launcher left beside the path in place, or else a copy of itself, reports that in
// line, and returns the launcher's path; any other start returns runningPath unchanged.
std::string RestoreLauncherFile(const std::string& runningPath, std::string& line);

// Once a launcher has started with its settings, the backup of the launcher it replaced is of no
// more use: removes LauncherBackupPath(selfPath) when it is a regular file and not the running
// file, trying up to attempts times (on Windows the previous launcher may still be ending, and a
// running program cannot be removed). Returns the report line ("previous launcher removed: ..."),
// or empty when there was nothing to remove.
std::string RemoveLauncherBackup(const std::string& selfPath, const std::string& runningPath, int attempts = 1);

// The record of applied digests in the client folder, one digest a line.
std::string AppliedDigestsPath(const std::string& clientDir);
std::set<std::string> LoadAppliedDigests(const std::string& clientDir);

struct UpdateContext {
    std::string clientDir;     // the game client folder (UTF-8)
    std::string selfPath;      // the launcher's own file, replaced by an entry of type 1
    Fetcher* fetcher = nullptr;
    LauncherUi* ui = nullptr;
    double timeoutSeconds = 30;               // the stall timeout of every download
    const std::atomic<bool>* cancel = nullptr;
    // Called between the steps of replacing the launcher, with the step's name: lets a test stop
    // there as a killed process would.
    std::function<void(const char* step)> onReplaceStep;
    // How many bytes of a whole response are kept before its resume info is stored (a test's
    // small files resume from their first byte with 0).
    std::uint64_t resumeInfoAfterBytes = 1024 * 1024;
};

enum class UpdateOutcome {
    Done,            // every entry applied
    Failed,          // an entry failed; the entries after it were not tried
    LauncherReplaced // an entry of type 1 replaced the launcher, which now closes
};

struct UpdateRun {
    UpdateOutcome outcome = UpdateOutcome::Done;
    int applied = 0;
};

// Applies the entries in order and records each digest once its entry has succeeded. Type 0
// stays where it was put, type 2 is unpacked into its folder and then deleted, type 1 replaces
// the launcher and ends the run. An entry that fails CheckPatchEntry, names a reserved file or
// meets a link stops the run with "error: ..." like any other failure.
UpdateRun ApplyUpdates(const std::vector<PatchEntry>& entries, const UpdateContext& context);
