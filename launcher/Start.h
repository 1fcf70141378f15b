// What the launcher does at start, step by step, shared by the window and the headless run:
// shortcut, server list, update list, updates. Each step reports plain lines as it goes.
#pragma once

#include "Fetch.h"
#include "LauncherSettings.h"
#include "Updates.h"
#include "util/ListFiles.h"

#include <QString>

#include <vector>

class QNetworkAccessManager;

struct StartOptions {
    QString selfPath;     // the launcher's own file
    QString clientDir;    // the game client folder: the launcher's own folder unless overridden
    QString desktopDir;   // where the shortcut goes
    FetchOptions fetch;
};

// Exit codes of a headless run.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitNoSettings = 2, ExitUsage = 3 };

bool MakeShortcut(const LauncherSettings& settings, const StartOptions& options, const ReportLine& report);

struct ServerListStep {
    bool ok = false;                    // false: the list could not be fetched or read
    std::vector<ServerEntry> servers;   // offered, in list order; none when !ok
};

// Fetches the server list address, stores what arrives as List.txt in the client folder and reads it.
ServerListStep LoadServerList(const LauncherSettings& settings, const StartOptions& options,
    QNetworkAccessManager& network, const ReportLine& report);

struct PatchListStep {
    bool ok = false;
    std::vector<PatchEntry> entries;    // not applied yet, in list order
};

// Fetches the update list address, stores what arrives as PatchList.txt in the client folder and
// reads it against the digests already applied.
PatchListStep LoadPatchList(const LauncherSettings& settings, const StartOptions& options,
    QNetworkAccessManager& network, const ReportLine& report);

// The whole start without windows; consent says whether updates may be applied. Returns the exit code.
int RunHeadless(const LauncherSettings& settings, const StartOptions& options, bool consent, const ReportLine& report);
