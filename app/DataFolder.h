// The data folder: where the tool keeps its settings, signing keys, sequence and record, and writes
// its lists. Decided once at start and shown on tab 1, so that it never moves by itself while the
// operator works or between two starts.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The state files by name, as they lie in the data folder.
inline constexpr char kSettingsName[] = "Config.ini";
inline constexpr char kPrivateKeyName[] = "ListSignKey.pem";
inline constexpr char kPublicKeyName[] = "ListSignKey.pub.pem";
inline constexpr char kSequenceName[] = "ListSignSequence.txt";
inline constexpr char kPatchRecordName[] = "更新补丁记录.txt";   // UTF-8 in the source
// Left in the user's folder by "迁移到…": names the program folder whose state was copied here.
inline constexpr char kMovedMarkerName[] = "迁移来源.txt";
// One tool per data folder: the lock the running tool holds, and the file a second start leaves to
// have the first window brought to the front.
inline constexpr char kLockName[] = "~configurator.lock";
inline constexpr char kRaiseRequestName[] = "~configurator.raise";

// The state files, in the order a backup holds them.
QStringList StateFileNames();

// The data folder, ending in '/': decided on the first call of a run (DecideDataFolder) and kept.
QString AppDir();
// Fixes the data folder for the rest of the run (tests, and "迁移到…"); an empty dir lets the next
// call of AppDir() decide again.
void SetAppDirOverride(const QString& dir);

// The two places the data folder can be: the program's own folder and the user's data folder for
// the tool. Tests may point them elsewhere; an empty text restores the real one.
QString ProgramFolder();
QString UserDataFolder();
void SetDataFolderCandidates(const QString& programFolder, const QString& userFolder);

// The rule: a program folder that holds any state file is the data folder, writable or not, unless
// its state was moved to the user's folder on purpose; else a user folder holding state; else the
// program folder when it can be written; else the user folder.
QString DecideDataFolder(const QString& programFolder, const QString& userFolder);

// The candidate that is not the data folder, ending in '/'; empty when both are one folder.
QString OtherDataFolder();

// Why a new file cannot be made in the folder (a reason as ReasonText words it); nullopt when one
// can. Tried for real with a probe file, so read-only mounts, permissions and ACLs all count.
std::optional<QString> FolderWriteProblem(const QString& folder);

// The tool's own file that path names (a state file or list of either candidate folder, their
// signatures, the lock, or the running program), as its full path; nullopt when it is none of them.
// An existing path is compared by file identity (a link, a hard link, another spelling); a path
// that does not exist yet by its folder's identity and its name.
std::optional<QString> OwnFileAt(const QString& path);
