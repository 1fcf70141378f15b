#include "Leftovers.h"

#include "ClientFolder.h"
#include "Partial.h"
#include "Text.h"
#include "Updates.h"
#include "util/SafePath.h"

#include <filesystem>
#include <map>
#include <optional>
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

// The kept downloads the list wants: by the name of each, its entry.
using WantedDownloads = std::map<std::string, const PatchEntry*>;

// The entry whose kept download (or its info file) name is, when the list wants it.
const PatchEntry* WantedEntry(const WantedDownloads& wanted, std::string_view name)
{
    const std::string_view suffix = kPartialInfoSuffix;
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) name.remove_suffix(suffix.size());
    const auto found = wanted.find(std::string(name));
    return found == wanted.end() ? nullptr : found->second;
}

// Whether the kept download of entry in the download folder can be resumed: its file is there
// beside an info file that names the entry and a validator. Bytes that cannot are worth nothing.
bool Resumable(const FolderHandle& downloads, const PatchEntry& entry)
{
    if (downloads.state(PartialName(entry.url, entry.md5)).kind != EntryKind::File) return false;
    std::string why;
    const auto text = ReadSmallFile(downloads, PartialInfoName(entry.url, entry.md5), why);
    return text && ParsePartialInfo(*text, entry.url, entry.md5);
}

// Removes the leftovers in folder. downloads: folder is a download folder (kPartialFolderName).
// Returns whether folder still holds a download folder.
bool Sweep(const FolderHandle& folder, const WantedDownloads& wanted, const std::function<void(const std::string&)>& report,
    bool downloads = false)
{
    std::string error;
    const auto names = folder.list(error);
    if (!names) return false;
    std::optional<FolderHandle> downloadFolder;
    bool hasDownloadFolder = false;
    for (const std::string& name : *names) {
        const bool partial = StartsWith(name, kPartialPrefix);
        const bool isDownloadFolder = !downloads && name == kPartialFolderName;
        if (!partial && !isDownloadFolder && !IsLeftoverName(name)) continue;
        const EntryState state = folder.state(name);
        if (state.kind == EntryKind::Missing) continue;
        if (isDownloadFolder && state.kind == EntryKind::Folder) {
            hasDownloadFolder = true;   // swept below, once what lies beside the targets is in it
            continue;
        }
        // A wanted download stays when it can be resumed, unless something else than a file took
        // its name. One kept beside its target (where launchers kept them before) moves into the
        // download folder.
        const PatchEntry* entry = partial ? WantedEntry(wanted, name) : nullptr;
        if (entry && state.kind == EntryKind::File) {
            if (downloads) {
                if (Resumable(folder, *entry)) continue;
            } else {
                if (!downloadFolder) downloadFolder = folder.openBelow(kPartialFolderName, true, error);
                if (downloadFolder && downloadFolder->state(name).kind == EntryKind::Missing
                    && folder.rename(name, *downloadFolder, name, error)) {
                    hasDownloadFolder = true;
                    continue;
                }
            }
        }
        const std::string shown = PlainText(JoinPath(folder.path(), name));
        std::string why;
        // A link goes itself (a folder link too), or stays with a warning where the system would
        // delete what it leads to instead (Wine).
        const bool removed = state.kind == EntryKind::Folder ? folder.removeTree(name, why) : folder.removeFile(name, why);
        report(removed ? "leftover removed: " + shown : "warning: cannot remove the leftover " + shown + ": " + PlainText(why));
    }
    if (!hasDownloadFolder) return false;
    if (!downloadFolder) downloadFolder = folder.openBelow(kPartialFolderName, false, error);
    if (downloadFolder) Sweep(*downloadFolder, wanted, report, true);
    downloadFolder.reset();
    return !folder.removeEmptyFolder(kPartialFolderName);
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
    WantedDownloads wanted;
    std::set<std::string> folders{std::string()};
    for (const PatchEntry& e : entries) {
        wanted.emplace(PartialName(e.url, e.md5), &e);
        if (const auto dir = EntryFolder(e)) folders.insert(*dir);
    }
    std::string error;
    if (auto root = FolderHandle::Open(clientDir, error)) {
        // And every folder where an earlier run noted kept downloads, named by the list or not.
        bool asWritten = false;
        const std::set<std::string> noted = ReadKeptFolders(*root, &asWritten);
        folders.insert(noted.begin(), noted.end());
        std::set<std::string> keeping;
        for (const std::string& dir : folders) {
            auto folder = root->openBelow(dir, false, error);
            if (folder && Sweep(*folder, wanted, report) && !dir.empty()) keeping.insert(dir);
        }
        if ((keeping != noted || !asWritten) && !StoreKeptFolders(*root, keeping, error))
            report("warning: cannot note the folders of kept downloads: " + PlainText(error));
    }
    // The launcher's own folder, unless it is the client folder swept above.
    std::error_code ec;
    if (std::filesystem::equivalent(FsPath(FolderOf(selfPath)), FsPath(clientDir), ec)) return;
    if (auto own = FolderHandle::Open(FolderOf(selfPath), error)) Sweep(*own, wanted, report);
}
