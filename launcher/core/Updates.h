// Applying the update list: the entries the launcher has not applied yet, in list order, each
// downloaded, checked against its MD5 digest and only then put in place, inside the client folder.
#pragma once

#include "Fetch.h"
#include "SelfReplace.h"
#include "Ui.h"
#include "util/ListFiles.h"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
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

// The record of applied digests in the client folder, one digest a line.
std::string AppliedDigestsPath(const std::string& clientDir);
std::set<std::string> LoadAppliedDigests(const std::string& clientDir);

// The path below the client folder (UTF-8, "/"-joined) an entry's file is put at; nullopt when
// the entry's folder or name is not one the launcher writes to.
std::optional<std::string> EntryClientPath(const PatchEntry& entry);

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
    // A repair: the archives (by their entry's digest) of which only some files are unpacked
    // again, by their ClientPathKey; an archive not named here is unpacked whole.
    const std::map<std::string, std::set<std::string>>* onlyMembers = nullptr;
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

// Applies the entries in order and records each digest once its entry has succeeded, and every
// file it put in place in the record of the client's files (ClientFiles.h). Type 0
// stays where it was put, type 2 is unpacked into its folder and then deleted, type 1 replaces
// the launcher and ends the run. An entry that fails CheckPatchEntry, names a reserved file or
// meets a link stops the run with "error: ..." like any other failure.
UpdateRun ApplyUpdates(const std::vector<PatchEntry>& entries, const UpdateContext& context);
