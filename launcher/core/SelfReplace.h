// Replacing the launcher's own file by an update entry of type 1, and what a later start does
// about it: a launcher stopped between the steps of its replacement is repaired, and the backup
// of the launcher it replaced goes once the new one runs.
#pragma once

#include <string>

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

struct PatchEntry;
struct UpdateContext;
class Downloader;
class EntryLog;

// Downloads entry (checked against its digest) and puts it in place of context.selfPath, keeping
// the running launcher as its backup; context.onReplaceStep is called after each step.
bool ReplaceLauncher(const PatchEntry& entry, const UpdateContext& context, Downloader& downloader, const EntryLog& log, std::string& error);
