#include "Leftovers.h"

#include "ClientFolder.h"
#include "Partial.h"
#include "Text.h"
#include "Updates.h"
#include "util/SafePath.h"

#include <filesystem>
#include <set>

namespace {

// The prefixes of the launcher's temporary names; a fresh suffix follows each.
constexpr const char* kLeftoverPrefixes[] = {
    "~launcher.download-", "~launcher.unpack-", "~launcher.entry-", "~launcher.record-",
    "~launcher.list-", "~launcher.backup-", "~launcher.info-",
};

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The folder an entry's file goes to, relative to the client folder; nullopt when the entry
// names none the launcher would write to.
std::optional<std::string> EntryFolder(const PatchEntry& entry)
{
    const auto dirGbk = NormalizeRelativePath(entry.dir, PathText::Gbk);
    auto dir = dirGbk ? GbkToUtf8Exact(*dirGbk) : std::nullopt;
    if (!dir || (!dir->empty() && (!IsSafeRelativePath(*dir) || IsReservedClientPath(*dir, {})))) return std::nullopt;
    return dir;
}

// Removes the leftovers in folder. downloads: folder is a download folder (kPartialFolderName).
void Sweep(const FolderHandle& folder, const std::set<std::string>& wanted, const std::function<void(const std::string&)>& report,
    bool downloads = false)
{
    std::string error;
    const auto names = folder.list(error);
    if (!names) return;
    std::optional<FolderHandle> downloadFolder;
    for (const std::string& name : *names) {
        const bool partial = StartsWith(name, kPartialPrefix);
        const bool isDownloadFolder = !downloads && name == kPartialFolderName;
        if (!partial && !isDownloadFolder && !IsLeftoverName(name)) continue;
        const EntryState state = folder.state(name);
        if (state.kind == EntryKind::Missing) continue;
        if (isDownloadFolder && state.kind == EntryKind::Folder) {
            if (auto below = folder.openBelow(name, false, error)) Sweep(*below, wanted, report, true);
            folder.removeEmptyFolder(name);
            continue;
        }
        // A wanted download stays, unless something else than a file took its name. One kept
        // beside its target (where launchers kept them before) moves into the download folder.
        if (partial && wanted.count(name) && state.kind == EntryKind::File) {
            if (downloads) continue;
            if (!downloadFolder) downloadFolder = folder.openBelow(kPartialFolderName, true, error);
            if (downloadFolder && downloadFolder->state(name).kind == EntryKind::Missing
                && folder.rename(name, *downloadFolder, name, error))
                continue;
        }
        const std::string shown = PlainText(JoinPath(folder.path(), name));
        std::string why;
        // A link goes itself (a folder link too), or stays with a warning where the system would
        // delete what it leads to instead (Wine).
        const bool removed = state.kind == EntryKind::Folder ? folder.removeTree(name, why) : folder.removeFile(name, why);
        report(removed ? "leftover removed: " + shown : "warning: cannot remove the leftover " + shown + ": " + PlainText(why));
    }
}

} // namespace

bool IsLeftoverName(std::string_view name)
{
    for (const char* prefix : kLeftoverPrefixes)
        if (StartsWith(name, prefix)) return true;
    return false;
}

void RemoveLeftovers(const std::string& clientDir, const std::string& selfPath, const std::vector<PatchEntry>& entries,
    const std::function<void(const std::string&)>& report)
{
    std::set<std::string> wanted, folders{std::string()};
    for (const PatchEntry& e : entries) {
        wanted.insert(PartialName(e.url, e.md5));
        wanted.insert(PartialInfoName(e.url, e.md5));
        if (const auto dir = EntryFolder(e)) folders.insert(*dir);
    }
    std::string error;
    if (auto root = FolderHandle::Open(clientDir, error)) {
        for (const std::string& dir : folders)
            if (auto folder = root->openBelow(dir, false, error)) Sweep(*folder, wanted, report);
    }
    // The launcher's own folder, unless it is the client folder swept above.
    std::error_code ec;
    if (std::filesystem::equivalent(FsPath(FolderOf(selfPath)), FsPath(clientDir), ec)) return;
    if (auto own = FolderHandle::Open(FolderOf(selfPath), error)) Sweep(*own, wanted, report);
}
