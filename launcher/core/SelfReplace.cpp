#include "SelfReplace.h"

#include "ApplyParts.h"
#include "Download.h"
#include "Text.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

// A second name for the file name in folder, under a fresh temporary name: a hard link, or a
// whole copy where the file system makes no links. Returns that name.
std::optional<std::string> SecondName(const FolderHandle& folder, const std::string& name, std::string& error)
{
    std::string why;
    if (auto link = folder.linkTemporary(name, std::string(kOwnNamePrefix) + "backup-", why)) return link;
    auto input = folder.openForReading(name, error);
    if (!input) return std::nullopt;
    auto copy = folder.createTemporary(std::string(kOwnNamePrefix) + "backup-", error);
    if (!copy) return std::nullopt;
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t at = 0; at < input->size();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), input->size() - at));
        if (!input->readAt(at, buffer.data(), n)) {
            error = "cannot read " + JoinPath(folder.path(), name);
            return std::nullopt;
        }
        if (!copy->write(buffer.data(), n, error)) return std::nullopt;
        at += n;
    }
    if (!copy->finish(folder.state(name).mode, error)) return std::nullopt;
    copy->keep();
    return copy->name();
}

void step(const UpdateContext& context, const char* name)
{
    if (context.onReplaceStep) context.onReplaceStep(name);
}

} // namespace

// The launcher's path never stays empty: the new launcher is first put beside it under a name
// the next start knows (LauncherNewPath). On POSIX the running launcher then gets a second
// name as its backup (a hard link, or a copy where the file system has none) and the new file
// is renamed over its path in one step. Windows replaces no running program, so there the
// launcher is renamed to its backup and the new file into its place back to back;
// RestoreLauncherFile repairs a start that finds the path empty between the two.
bool ReplaceLauncher(const PatchEntry& entry, const UpdateContext& context, Downloader& downloader, const EntryLog& log, std::string& error)
{
    const std::string self = context.selfPath;
    const std::string name = LastComponent(self);
    const std::string backup = LastComponent(LauncherBackupPath(self));
    const std::string fresh = LastComponent(LauncherNewPath(self));
    auto folder = FolderHandle::Open(FolderOf(self), error);
    if (!folder) return false;
    const EntryState selfState = folder->state(name);
    for (const std::string& beside : {backup, fresh}) {
        const EntryState s = folder->state(beside);
        if (s.kind == EntryKind::Folder || s.kind == EntryKind::Link || s.kind == EntryKind::Other) {
            error = JoinPath(folder->path(), beside) + (s.kind == EntryKind::Link ? " is a link" : " is not a regular file");
            log.note(Problem::PathRefused);
            return false;
        }
    }
    struct Downloads {
        const FolderHandle& parent;
        std::optional<DownloadFolder> folder;
        ~Downloads()
        {
            folder.reset();
            parent.removeEmptyFolder(kPartialFolderName);
        }
    } downloads{*folder, DownloadFolder::Open(*folder, error)};
    if (!downloads.folder) return false;
    auto file = downloader.download(entry, *downloads.folder, selfState.kind == EntryKind::File ? selfState.mode : 0755, error);
    if (!file) return false;
    if (!file->putInPlace(*folder, fresh, error)) return false;
    step(context, "new launcher beside");
    std::string ignored;
    const bool present = selfState.kind != EntryKind::Missing;
#ifndef _WIN32
    if (present) {
        const auto second = SecondName(*folder, name, error);
        if (!second) {
            folder->removeFile(fresh, ignored);
            return false;
        }
        if (!folder->rename(*second, *folder, backup, error)) {
            folder->removeFile(*second, ignored);
            folder->removeFile(fresh, ignored);
            return false;
        }
        step(context, "backup made");
    }
    if (!folder->rename(fresh, *folder, name, error)) {
        folder->removeFile(fresh, ignored);
        return false;
    }
#else
    if (present && !folder->rename(name, *folder, backup, error)) {
        folder->removeFile(fresh, ignored);
        return false;
    }
    step(context, "backup made");
    if (!folder->rename(fresh, *folder, name, error)) {
        if (present) folder->rename(backup, *folder, name, ignored);
        return false;
    }
#endif
    step(context, "new launcher in place");
    log.report("launcher replaced: " + PlainText(self) + " (previous launcher kept as " + PlainText(LauncherBackupPath(self)) + ")",
        EventKind::LauncherReplaced, log.shown());
    return true;
}

std::string LauncherBackupPath(const std::string& selfPath)
{
    return selfPath + ".bak";
}

std::string LauncherNewPath(const std::string& selfPath)
{
    return selfPath + ".new";
}

std::string RestoreLauncherFile(const std::string& runningPath, std::string& line)
{
    const std::string suffix = ".bak";
    const std::string name = LastComponent(runningPath);
    if (name.size() <= suffix.size() || !EqualsIgnoringAsciiCase(name.substr(name.size() - suffix.size()), suffix)) return runningPath;
    const std::string selfName = name.substr(0, name.size() - suffix.size());
    const std::string self = JoinPath(FolderOf(runningPath), selfName);
    std::string error;
    auto folder = FolderHandle::Open(FolderOf(runningPath), error);
    if (!folder || folder->state(selfName).kind != EntryKind::Missing) return runningPath;
    const std::string fresh = LastComponent(LauncherNewPath(self));
    if (folder->state(fresh).kind == EntryKind::File && folder->rename(fresh, *folder, selfName, error)) {
        line = "launcher restored: " + PlainText(self) + " (the new launcher left beside it)";
        return self;
    }
    const auto second = SecondName(*folder, name, error);
    if (second && folder->rename(*second, *folder, selfName, error)) {
        line = "launcher restored: " + PlainText(self) + " (from its backup)";
        return self;
    }
    if (second) folder->removeFile(*second, error);
    line = "warning: cannot restore " + PlainText(self) + ": " + PlainText(error);
    return runningPath;
}

std::string RemoveLauncherBackup(const std::string& selfPath, const std::string& runningPath, int attempts)
{
    const std::string backup = LauncherBackupPath(selfPath);
    if (backup == runningPath) return {};
    std::string error;
    auto folder = FolderHandle::Open(FolderOf(backup), error);
    const std::string name = LastComponent(backup);
    if (!folder || folder->state(name).kind != EntryKind::File) return {};
    for (int attempt = 1;; ++attempt) {
        if (folder->removeFile(name, error)) return "previous launcher removed: " + PlainText(backup);
        if (attempt >= attempts) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return "warning: cannot remove the previous launcher " + PlainText(backup) + ": " + PlainText(error);
}
