#include "DataFolder.h"
#include "Gbk.h"
#include "Reasons.h"

#include "util/FileIdentity.h"
#include "util/FileIo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace {

QString g_dataDir;
QString g_programFolder, g_userFolder;

QString WithSlash(QString dir)
{
    if (!dir.isEmpty() && !dir.endsWith('/')) dir += '/';
    return dir;
}

QString Name(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

bool HoldsState(const QString& folder)
{
    if (folder.isEmpty()) return false;
    const QDir dir(folder);
    for (const QString& name : StateFileNames())
        if (QFileInfo::exists(dir.filePath(name))) return true;
    return false;
}

// The program folder whose state was moved to userFolder on purpose, as the marker names it.
QString MovedFrom(const QString& userFolder)
{
    QFile marker(QDir(userFolder).filePath(Name(kMovedMarkerName)));
    if (!marker.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(marker.read(4096)).trimmed();
}

bool SameFolder(const QString& a, const QString& b)
{
    return SameExistingFile(NativePath(a), NativePath(b));
}

} // namespace

QStringList StateFileNames()
{
    return {Name(kSettingsName), Name(kPrivateKeyName), Name(kPublicKeyName), Name(kSequenceName), Name(kPatchRecordName)};
}

QString ProgramFolder()
{
    return g_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_programFolder;
}

QString UserDataFolder()
{
    return g_userFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : g_userFolder;
}

void SetDataFolderCandidates(const QString& programFolder, const QString& userFolder)
{
    g_programFolder = programFolder;
    g_userFolder = userFolder;
}

QString DecideDataFolder(const QString& programFolder, const QString& userFolder)
{
    // The state never moves by itself: once the program folder holds any of it, that folder is the
    // data folder even when it cannot be written (the window then says so and refuses to save),
    // until the operator moves it with "迁移到…".
    if (HoldsState(programFolder)) {
        const QString from = MovedFrom(userFolder);
        if (!from.isEmpty() && SameFolder(from, programFolder)) return userFolder;
        return programFolder;
    }
    if (HoldsState(userFolder)) return userFolder;
    if (!FolderWriteProblem(programFolder) || userFolder.isEmpty()) return programFolder;
    // Installed by a package, the program's folder belongs to the system.
    return QDir().mkpath(userFolder) ? userFolder : programFolder;
}

QString AppDir()
{
    if (g_dataDir.isEmpty()) g_dataDir = DecideDataFolder(ProgramFolder(), UserDataFolder());
    return WithSlash(g_dataDir);
}

void SetAppDirOverride(const QString& dir)
{
    g_dataDir = dir;
}

QString OtherDataFolder()
{
    const QString data = AppDir();
    for (const QString& candidate : {ProgramFolder(), UserDataFolder()}) {
        if (candidate.isEmpty() || !QFileInfo(candidate).isDir()) continue;
        if (!SameFolder(candidate, data)) return WithSlash(candidate);
    }
    return {};
}

std::optional<QString> FolderWriteProblem(const QString& folder)
{
    const QString probe = QDir(folder).filePath(QStringLiteral("~configurator.probe-")
        + QUuid::createUuid().toString(QUuid::Id128).left(12));
    std::string error;
    if (!WriteFileAtomic(NativePath(probe), "", error)) return ReasonText(error);
    RemoveFile(NativePath(probe));
    return std::nullopt;
}

std::optional<QString> OwnFileAt(const QString& path)
{
    QStringList own;
    QStringList names = StateFileNames();
    for (const char* list : {"List.txt", "PatchList.txt"}) names << Name(list) << Name(list) + QStringLiteral(".sig");
    names << Name(kLockName) << Name(kRaiseRequestName) << Name(kMovedMarkerName);
    for (const QString& folder : {AppDir(), OtherDataFolder()}) {
        if (folder.isEmpty()) continue;
        for (const QString& name : names) own << folder + name;
        // Key pairs set aside by a regeneration or a restore are keys too.
        for (const QString& name : QDir(folder).entryList({QStringLiteral("ListSignKey-*.pem")}, QDir::Files))
            own << folder + name;
        // A list published through a link has its signature beside the link's target.
        for (const char* list : {"List.txt", "PatchList.txt"}) {
            const QFileInfo link(folder + Name(list));
            if (link.isSymLink() && !link.canonicalFilePath().isEmpty()) own << link.canonicalFilePath() + QStringLiteral(".sig");
        }
    }
    own << QCoreApplication::applicationFilePath();

    const QFileInfo target(path);
    if (target.exists()) {
        for (const QString& file : own)
            if (QFileInfo::exists(file) && SameExistingFile(NativePath(path), NativePath(file))) return file;
    }
    // A file not there yet is one of them when it would land in the same folder under the same name.
    const QString folder = target.absolutePath();
    for (const QString& file : own) {
        const QFileInfo info(file);
        const Qt::CaseSensitivity cs =
#ifdef _WIN32
            Qt::CaseInsensitive;
#else
            Qt::CaseSensitive;
#endif
        if (info.fileName().compare(target.fileName(), cs) == 0 && SameFolder(folder, info.absolutePath())) return file;
    }
    return std::nullopt;
}
