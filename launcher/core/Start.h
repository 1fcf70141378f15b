// What the launcher does at start, step by step, for every front end: shortcut, server list,
// update list, updates. Each step reports plain lines through the LauncherUi as it goes.
//
// A front end (Qt on Linux, Win32 on Windows) provides:
//   - a Fetcher (Fetch.h) that moves bytes through the FetchGuard it is given;
//   - a LauncherUi (Ui.h) for report lines, progress, the consent question, the servers, messages;
//   - a ShortcutWriter that makes the desktop shortcut its platform uses.
// It parses its arguments with ParseLauncherOptions (Options.h), reads ReadLauncherSettings on its
// own file, fills a StartContext, and calls RunHeadless or RunWindowStart (on a worker thread if
// it likes; nothing here is global). GameStart says what to start for the chosen server.
#pragma once

#include "ClientFolder.h"
#include "Fetch.h"
#include "Options.h"
#include "Settings.h"
#include "Ui.h"
#include "Repair.h"
#include "Updates.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// Makes the shortcut named name (UTF-8, plain) in desktopDir to program, starting in workDir.
// Returns the shortcut's path, or false with a reason in pathOrError.
using ShortcutWriter = std::function<bool(const std::string& desktopDir, const std::string& name,
    const std::string& program, const std::string& workDir, std::string& pathOrError)>;

struct StartContext {
    LauncherSettings settings;
    std::string selfPath;     // the launcher's own file (UTF-8)
    std::string clientDir;    // the game client folder: the launcher's own folder unless overridden
    std::string desktopDir;   // where the shortcut goes
    double timeoutSeconds = 30;
    Fetcher* fetcher = nullptr;
    LauncherUi* ui = nullptr;
    ShortcutWriter writeShortcut;
    const std::atomic<bool>* cancel = nullptr;   // set by the window to stop a fetch
    std::string restoredLine;  // what RestoreLauncherFile did at start, reported first; empty: nothing
    bool repair = false;       // headless: check and repair the client after the updates
};

// A StartContext from the parsed options: client folder defaulting to the launcher's folder,
// desktop folder defaulting to defaultDesktop.
StartContext MakeStartContext(const LauncherOptions& options, const std::string& selfPath,
    const std::string& defaultDesktop);

bool MakeShortcut(const StartContext& context);

struct ServerListStep {
    bool ok = false;                    // false: the list could not be fetched or read
    std::vector<ServerEntry> servers;   // offered, in list order (GBK fields); none when !ok
    std::string error;                  // the report line of the failure
    bool notSigned = false;             // refused: not signed with the record's key
};

// When the record carries the operator's key, a list is used only when SignatureAddress(address) holds a
// valid signature for its exact bytes and its name, with a sequence not older than the newest
// accepted for that list (kept as "<name>.seq" in the client folder). Otherwise the step fails
// with notSigned set and nothing in the client folder changes.
//
// Fetches the server list address (limit kMaxListBytes, deadline kListDeadline), stores what
// arrives as List.txt in the client folder (a failure to store is reported and the list is read
// from what arrived) and reads it.
ServerListStep LoadServerList(const StartContext& context);

// The servers as the window offers them: texts plain, host and port checked, addresses checked.
std::vector<ServerChoice> ServerChoices(const std::vector<ServerEntry>& servers);

struct PatchListStep {
    bool ok = false;
    std::vector<PatchEntry> entries;    // not applied yet (or applied again by the rollback rule), in list order
    std::vector<PatchEntry> all;        // every entry of the list, in list order (for the repair)
    std::string error;
    bool notSigned = false;
};

// The same for the update list, stored as PatchList.txt and read against the applied digests and
// the record of the client's files (the rollback rule, Repair.h).
PatchListStep LoadPatchList(const StartContext& context);

UpdateContext MakeUpdateContext(const StartContext& context);

// The quick check at start: the recorded files whose size or modification time differs, or that
// are missing (no digest). Reported as QuickCheckDiffers when there are any; returns how many.
std::size_t QuickCheckClient(const StartContext& context);

// Checks the client against the update list and repairs it (Repair.h), after reading the list
// when patches is null or did not read it.
RepairRun RepairClient(const StartContext& context, const PatchListStep* patches = nullptr);

// The whole start without windows; consent says whether updates may be applied. Returns the
// exit code.
int RunHeadless(const StartContext& context, bool consent);

struct WindowStart {
    bool serversOk = false;
    bool patchesOk = false;          // the update list was read
    bool consented = false;          // the player agreed to the updates
    bool updateIncomplete = false;   // an update failed or was cancelled: the client is not whole
    UpdateOutcome outcome = UpdateOutcome::Done;
    bool closeWindow = false;   // a new launcher took the place of this one
    std::size_t quickCheckDiffers = 0;   // recorded files the quick check found changed or missing
};

// The start in a window: shortcut, servers (ui.showServers), update list, consent (ui.askConsent),
// updates with progress, and a message (ui.tell) for what went wrong. Stops early once
// context.cancel is set.
WindowStart RunWindowStart(const StartContext& context);

// Whether a step of the start failed (or was cancelled), so that it can run again.
bool CanRetry(const WindowStart& start);
// Runs again what failed in previous: the server list, the update list and the updates (without
// asking again when the player had agreed).
WindowStart RetryWindowStart(const StartContext& context, const WindowStart& previous);

// What to start for the chosen server: the client program in the client folder with the host and
// the port, or a message for the player.
struct GameStart {
    bool ok = false;
    std::string program;                 // UTF-8 path
    std::vector<std::string> arguments;  // host, port
    std::string workDir;
    std::string message;                 // when !ok, for the player
};
GameStart PrepareGameStart(const StartContext& context, const ServerChoice& server);
