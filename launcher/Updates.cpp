/*
 * Applies update-list entries and keeps the launcher's record of applied digests. DownloadChecked
 * streams each entry into a QSaveFile beside its target while computing an MD5, and commits only
 * when the digest matches and an optional beforeCommit hook agrees. ReplaceLauncher uses that hook
 * to move the running launcher to its .bak name first, and moves it back on failure. ApplyFile
 * keeps the target below the client folder, refuses folders and files without write bits, and
 * unpacks type 2 archives. ApplyUpdates runs the entries in order, records each digest after
 * success, and stops at the first failure or after a launcher replacement.
 */
#include "Updates.h"

#include "ClientPaths.h"
#include "LauncherSettings.h"
#include "ZipUnpack.h"
#include "util/FileIo.h"
#include "util/Md5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

std::string Std(const QString& path)
{
    // QFile::encodeName gives the byte form of the path that the file helpers take.
    return QFile::encodeName(path).toStdString();
}

QString Shown(const PatchEntry& entry)
{
    // The two list fields are joined with nothing added between them.
    return FromGbk(QByteArray::fromStdString(entry.dir + entry.name));
}

// Downloads the entry into place through a temporary file beside the target: the target changes
// only when the whole download has arrived and its digest is the entry's digest.
bool DownloadChecked(const PatchEntry& entry, const QString& target, const UpdateContext& context,
    const std::function<bool()>& beforeCommit, QString& error)
{
    QUrl url;
    if (!ParseAddress(FromGbk(QByteArray::fromStdString(entry.url)), context.fetch, url, error)) return false;

    QSaveFile out(target);
    // Without the fallback, a folder where no temporary file can be made fails at open instead of
    // having the target overwritten in place, which keeps the all-or-nothing rule.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    Md5 digest;
    const bool fetched = FetchStream(*context.network, url, context.fetch, [&](const QByteArray& piece) {
        digest.update(piece.constData(), static_cast<std::size_t>(piece.size()));
        // A short write makes the callback return false.
        return out.write(piece) == piece.size();
    }, error);
    if (!fetched) {
        out.cancelWriting();
        return false;
    }
    const std::string actual = digest.hexDigest();
    // Compared as exact strings, so the list's digest must use the same letter case as hexDigest.
    if (actual != entry.md5) {
        out.cancelWriting();
        error = QStringLiteral("%1: digest %2 does not match the list's %3")
                    .arg(url.toDisplayString(), QString::fromStdString(actual), FromGbk(QByteArray::fromStdString(entry.md5)));
        return false;
    }
    // The hook runs only after the digest check, so a bad download never moves anything aside.
    if (beforeCommit && !beforeCommit()) {
        out.cancelWriting();
        error = QStringLiteral("cannot put %1 in place").arg(target);
        return false;
    }
    // If commit fails after the hook moved the launcher aside, ReplaceLauncher moves it back.
    if (!out.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    return true;
}

bool ReplaceLauncher(const PatchEntry& entry, const UpdateContext& context, const ReportLine& report, QString& error)
{
    const QString self = context.selfPath;
    const QString backup = LauncherBackupPath(self);
    // Read before anything moves, because the committed file does not keep the old mode; it is set
    // again after success so an executable launcher stays executable.
    const QFile::Permissions permissions = QFile::permissions(self);
    bool movedAside = false;
    const auto moveAside = [&] {
        // QFile::rename does not overwrite an existing file, so an old backup is removed first.
        QFile::remove(backup);
        movedAside = QFile::rename(self, backup);
        return movedAside;
    };
    if (!DownloadChecked(entry, self, context, moveAside, error)) {
        if (movedAside) {
            // Removes whatever now stands at the launcher's path, possibly nothing, before
            // renaming the backup back.
            QFile::remove(self);
            QFile::rename(backup, self);
        }
        return false;
    }
    QFile::setPermissions(self, permissions);
    report(QStringLiteral("launcher replaced: %1 (previous launcher kept as %2)").arg(self, backup));
    return true;
}

bool ApplyFile(const PatchEntry& entry, const UpdateContext& context, const ReportLine& report, QString& error)
{
    QString folder, target;
    const QByteArray dir = FromGbk(QByteArray::fromStdString(entry.dir)).toUtf8();
    const QByteArray name = FromGbk(QByteArray::fromStdString(entry.name)).toUtf8();
    // The folder is resolved below the client folder, then the name below that folder, so neither
    // field alone can lead elsewhere.
    if (!ResolveBelow(context.clientDir, dir, folder, error)) return false;
    if (!ResolveBelow(folder, name, target, error)) return false;
    // A name that resolves to the folder itself, such as an empty one, leaves no file to write.
    if (target == folder) {
        error = QStringLiteral("the entry names no file");
        return false;
    }
    // Creates the target's parent folder, with the client folder given as the limit.
    if (!MakeFolderWithin(context.clientDir, QFileInfo(target).path(), error)) return false;
    if (QFileInfo(target).isDir()) {
        error = QStringLiteral("%1 is a folder").arg(target);
        return false;
    }
    // Write bits are what a player sets to protect a file; honour them even when running as root.
    constexpr auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    // A missing file passes; an existing file with mode 0444 is refused and one with 0644 passes.
    if (QFileInfo::exists(target) && !(QFile::permissions(target) & anyWrite)) {
        error = QStringLiteral("cannot write %1: the file is read-only").arg(target);
        return false;
    }
    if (!DownloadChecked(entry, target, context, {}, error)) return false;
    report(QStringLiteral("applied: %1").arg(Shown(entry)));

    if (entry.type == 2) {
        // The archive is removed whether or not unpacking succeeds; files written before a failure
        // stay.
        const UnpackResult unpacked = UnpackZip(target, folder, context.clientDir);
        QFile::remove(target);
        for (const QString& file : unpacked.written)
            report(QStringLiteral("unpacked: %1").arg(QDir(context.clientDir).relativeFilePath(folder + QLatin1Char('/') + file)));
        for (const QString& refused : unpacked.refused)
            report(QStringLiteral("refused: %1: leads outside the client folder").arg(refused));
        if (!unpacked.ok) {
            error = unpacked.error;
            return false;
        }
        report(QStringLiteral("deleted: %1").arg(Shown(entry)));
    }
    return true;
}

} // namespace

QString AppliedDigestsPath(const QString& clientDir)
{
    return QDir(clientDir).filePath(QStringLiteral("AppliedPatches.txt"));
}

std::set<std::string> LoadAppliedDigests(const QString& path)
{
    std::set<std::string> digests;
    const auto content = ReadWholeFile(Std(path));
    // A missing or unreadable record gives an empty set, so every listed entry counts as not
    // applied.
    if (!content) return digests;
    for (auto line : SplitLines(*content))
        if (!line.empty()) digests.insert(std::string(line));
    return digests;
}

bool RecordAppliedDigest(const QString& path, const std::string& digest, QString& error)
{
    std::string content = ReadWholeFile(Std(path)).value_or(std::string());
    // A last line without its newline gets one first, so "abc" becomes "abc\n" followed by the new
    // digest and "\n".
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += digest + '\n';
    std::string why;
    // The whole record is rewritten atomically for each digest, so an interrupted write leaves the
    // old record.
    if (!WriteFileAtomic(Std(path), content, why)) {
        error = QStringLiteral("cannot record the applied digest in %1: %2").arg(path, QString::fromStdString(why));
        return false;
    }
    return true;
}

QString LauncherBackupPath(const QString& selfPath)
{
    // For example "/opt/game/launcher" gives "/opt/game/launcher.bak".
    return selfPath + QStringLiteral(".bak");
}

UpdateRun ApplyUpdates(const std::vector<PatchEntry>& entries, const UpdateContext& context, const ReportLine& report)
{
    UpdateRun run;
    const QString record = AppliedDigestsPath(context.clientDir);
    for (const PatchEntry& entry : entries) {
        QString error;
        // Type 1 replaces the launcher; every other type goes through ApplyFile.
        const bool ok = entry.type == 1 ? ReplaceLauncher(entry, context, report, error) : ApplyFile(entry, context, report, error);
        if (!ok) {
            report(QStringLiteral("error: %1: %2").arg(Shown(entry), error));
            run.outcome = UpdateOutcome::Failed;
            return run;
        }
        // If recording fails, the entry stays in place but its digest is missing, so it is offered
        // again at the next start.
        if (!RecordAppliedDigest(record, entry.md5, error)) {
            report(QStringLiteral("error: %1").arg(error));
            run.outcome = UpdateOutcome::Failed;
            return run;
        }
        ++run.applied;
        // The run ends here; later entries stay unrecorded and are offered again by the next
        // start's list.
        if (entry.type == 1) {
            run.outcome = UpdateOutcome::LauncherReplaced;
            return run;
        }
    }
    return run;
}
