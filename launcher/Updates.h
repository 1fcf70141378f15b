// Applying the update list: the entries the launcher has not applied yet, in list order, each
// downloaded, checked against its MD5 digest and only then put in place.
#pragma once

#include "Fetch.h"
#include "util/ListFiles.h"

#include <QString>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QNetworkAccessManager;

// One line of the plain report ("applied: Data/a.dat", "error: ...").
using ReportLine = std::function<void(const QString&)>;

// The launcher's own record of applied digests in the client folder, one digest a line.
QString AppliedDigestsPath(const QString& clientDir);
std::set<std::string> LoadAppliedDigests(const QString& path);
bool RecordAppliedDigest(const QString& path, const std::string& digest, QString& error);

struct UpdateContext {
    QString clientDir;     // the game client folder
    QString selfPath;      // the launcher's own file, replaced by an entry of type 1
    QNetworkAccessManager* network = nullptr;
    FetchOptions fetch;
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

// The backup name the launcher's own file is moved to before a new launcher takes its place.
QString LauncherBackupPath(const QString& selfPath);

// Applies the entries in order and records each digest once its entry has succeeded.
// Type 0 (and any type other than 1 and 2) stays where it was put, type 2 is unpacked into its
// folder and then deleted, type 1 replaces the launcher and ends the run.
UpdateRun ApplyUpdates(const std::vector<PatchEntry>& entries, const UpdateContext& context, const ReportLine& report);
