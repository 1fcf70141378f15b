/*
 * Runs the launcher's start steps: desktop shortcut, server list, update list and, in a headless
 * run, the updates. Both lists take the same path: parse the address, fetch it whole, store it
 * atomically in the client folder under a fixed name, then read the bytes in memory with
 * ListKey(). Each step reports plain lines through the ReportLine callback and returns a step
 * struct whose ok is false when any stage failed. RunHeadless chains the steps on one
 * QNetworkAccessManager and turns their results into an exit code.
 */
#include "Start.h"

#include "Shortcut.h"
#include "util/FileIo.h"
#include "util/HUtil32.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>

namespace {

// List fields arrive as GBK bytes; this turns one into a QString for the report lines.
QString Text(const std::string& gbk)
{
    return FromGbk(QByteArray::fromStdString(gbk));
}

// Fetches address and stores what arrives under fileName in the client folder.
bool FetchToClientFile(const QByteArray& address, const QString& fileName, const StartOptions& options,
    QNetworkAccessManager& network, QByteArray& data, const QString& what, const ReportLine& report)
{
    QUrl url;
    QString error;
    // Either a bad address or a failed download gives the same "unreachable" line, with the error
    // text set by whichever call failed.
    if (!ParseAddress(FromGbk(address), options.fetch, url, error) || !FetchBytes(network, url, options.fetch, data, error)) {
        report(QStringLiteral("error: %1 unreachable: %2").arg(what, error));
        return false;
    }
    const QString path = QDir(options.clientDir).filePath(fileName);
    std::string why;
    // Written only after the whole download, so a failed fetch leaves the previously stored file
    // as it was; QFile::encodeName gives the file system's byte form of the path.
    if (!WriteFileAtomic(QFile::encodeName(path).toStdString(), std::string_view(data.constData(), static_cast<std::size_t>(data.size())), why)) {
        report(QStringLiteral("error: cannot store %1: %2").arg(path, QString::fromStdString(why)));
        return false;
    }
    // The first arg fills %1 and %2; the chained arg then fills %3 with the byte count.
    report(QStringLiteral("fetched: %1 -> %2 (%3 bytes)").arg(url.toDisplayString(), fileName).arg(data.size()));
    return true;
}

void ReportDropped(const char* what, const std::vector<DroppedLine>& dropped, const ReportLine& report)
{
    for (const DroppedLine& d : dropped)
        report(QStringLiteral("%1 dropped: line %2: %3").arg(QLatin1String(what)).arg(d.lineNumber).arg(QString::fromStdString(d.reason)));
}

} // namespace

bool MakeShortcut(const LauncherSettings& settings, const StartOptions& options, const ReportLine& report)
{
    QString error;
    // An empty returned path marks failure, with the cause left in error.
    const QString path = WriteDesktopShortcut(options.desktopDir, FromGbk(settings.lnkName), options.selfPath, error);
    if (path.isEmpty()) {
        report(QStringLiteral("error: shortcut: %1").arg(error));
        return false;
    }
    report(QStringLiteral("shortcut: %1").arg(path));
    return true;
}

ServerListStep LoadServerList(const LauncherSettings& settings, const StartOptions& options,
    QNetworkAccessManager& network, const ReportLine& report)
{
    ServerListStep step;
    QByteArray data;
    // On failure the count line is still reported as 0, so "servers offered" appears on every
    // path.
    if (!FetchToClientFile(settings.gameListUrl, QStringLiteral("List.txt"), options, network, data, QStringLiteral("server list"), report)) {
        report(QStringLiteral("servers offered: 0"));
        return step;
    }
    // Reads the bytes already in memory, not the List.txt just written.
    const ServerListReading reading = ReadServerList(std::string_view(data.constData(), static_cast<std::size_t>(data.size())), ListKey());
    ReportDropped("server", reading.dropped, report);
    // Dropped lines are reported before the overall check, so they show even when the reading as a
    // whole fails.
    if (!reading.ok) {
        report(QStringLiteral("error: server list: %1").arg(Text(reading.error)));
        report(QStringLiteral("servers offered: 0"));
        return step;
    }
    for (const ServerEntry& s : reading.servers)
        report(QStringLiteral("server kept: %1 %2:%3 notice: %4").arg(Text(s.name), Text(s.ip), Text(s.port), Text(s.notice)));
    report(QStringLiteral("servers offered: %1").arg(reading.servers.size()));
    step.ok = true;
    // Servers are copied only on success; otherwise the default step keeps ok false and an empty
    // list.
    step.servers = reading.servers;
    return step;
}

PatchListStep LoadPatchList(const LauncherSettings& settings, const StartOptions& options,
    QNetworkAccessManager& network, const ReportLine& report)
{
    PatchListStep step;
    QByteArray data;
    if (!FetchToClientFile(settings.patchListUrl, QStringLiteral("PatchList.txt"), options, network, data, QStringLiteral("update list"), report))
        return step;
    // The set of digests recorded in AppliedPatches.txt is passed in, so the entries returned are
    // the ones not applied yet.
    const PatchListReading reading = ReadPatchList(std::string_view(data.constData(), static_cast<std::size_t>(data.size())), ListKey(),
        LoadAppliedDigests(AppliedDigestsPath(options.clientDir)));
    ReportDropped("entry", reading.dropped, report);
    if (!reading.ok) {
        report(QStringLiteral("error: update list: %1").arg(Text(reading.error)));
        return step;
    }
    for (const PatchEntry& e : reading.entries)
        report(QStringLiteral("entry to apply: type %1 %2%3 %4").arg(e.type).arg(Text(e.dir), Text(e.name), Text(e.md5)));
    step.ok = true;
    step.entries = reading.entries;
    return step;
}

int RunHeadless(const LauncherSettings& settings, const StartOptions& options, bool consent, const ReportLine& report)
{
    report(QStringLiteral("launcher: %1").arg(FromGbk(settings.lnkName)));
    // A failed shortcut does not stop the run; it only turns the final exit code into ExitFailed.
    bool ok = MakeShortcut(settings, options, report);

    QNetworkAccessManager network;
    // The call stands before "&& ok" so the server list loads even after a failed shortcut, since
    // && would skip its right side.
    ok = LoadServerList(settings, options, network, report).ok && ok;
    const PatchListStep patches = LoadPatchList(settings, options, network, report);
    // A failed update list ends the run with ExitFailed whatever the earlier steps did.
    if (!patches.ok) return ExitFailed;
    if (patches.entries.empty()) {
        report(QStringLiteral("nothing to apply"));
        return ok ? ExitOk : ExitFailed;
    }
    // Without consent the pending entries have been listed but none is applied; the exit code then
    // depends on the earlier steps only.
    if (!consent) {
        report(QStringLiteral("updates not applied: no consent (--yes applies them)"));
        return ok ? ExitOk : ExitFailed;
    }
    UpdateContext context;
    context.clientDir = options.clientDir;
    context.selfPath = options.selfPath;
    // Points at the local manager, so the context is only usable during this call.
    context.network = &network;
    context.fetch = options.fetch;
    const UpdateRun run = ApplyUpdates(patches.entries, context, report);
    report(QStringLiteral("updates applied: %1").arg(run.applied));
    // A failed update overrides every earlier success; a replaced launcher counts as success.
    if (run.outcome == UpdateOutcome::Failed) return ExitFailed;
    if (run.outcome == UpdateOutcome::LauncherReplaced) report(QStringLiteral("closing: the new launcher takes over at the next start"));
    return ok ? ExitOk : ExitFailed;
}
