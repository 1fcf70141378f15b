#include "Updates.h"

#include "ClientFolder.h"
#include "Limits.h"
#include "Partial.h"
#include "Problems.h"
#include "Text.h"
#include "Zip.h"
#include "util/Md5.h"
#include "util/SafePath.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace {

// A name as the names of a folder are compared when looking for one that is not there: ASCII
// letters folded, so a name that differs only in case counts as there.
std::string Folded(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

std::string LastComponent(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::pair<std::string, std::string> SplitParent(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    if (slash == std::string::npos) return {std::string(), relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

bool SameFolder(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(FsPath(a), FsPath(b), ec);
}

// Why a path text from outside is refused, in words.
std::string PathProblem(std::string_view path, PathText text)
{
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return "holds control characters";
    if (path.find(':') != std::string_view::npos && !(path.size() > 1 && path[1] == ':')) return "holds a \":\"";
    for (unsigned char c : path)
        if (c != ':' && IsWindowsForbiddenChar(c)) return "holds one of ? * < > | \" (Windows allows none of them in a name)";
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        const std::string_view part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == "." || part.find_first_not_of(". ") == std::string_view::npos) continue;
        if (IsReservedDeviceName(part)) return "names a device Windows reserves";
        if (part.back() == '.' || part.back() == ' ') return "ends in a dot or a space";
        if (IsShortNameAlias(part)) return "holds \"~\" and a digit, the form of a Windows short name";
    }
    if (text == PathText::Gbk && IsSafeRelativePath(path, PathText::Utf8)) return "is not valid GBK text";
    return "leads outside the client folder";
}

// The length of UTF-8 text in UTF-16 units, as Windows counts a path.
std::size_t Utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;   // a character starts
        if (c >= 0xF0) ++units;            // beyond U+FFFF: a surrogate pair
    }
    return units;
}

std::size_t Depth(std::string_view relative)
{
    return relative.empty() ? 0 : static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

std::string Quoted(std::string_view gbk)
{
    std::string quoted(1, '"');
    quoted += ShownGbk(gbk);
    quoted += '"';
    return quoted;
}

// Why an entry as read from the list may not be applied; empty when it may.
std::string EntryProblem(const PatchEntry& e)
{
    switch (CheckPatchEntry(e)) {
    case PatchLineProblem::None: return {};
    case PatchLineProblem::Type: return "type " + std::to_string(e.type) + " is not 0, 1 or 2";
    case PatchLineProblem::Directory: return Quoted(e.dir) + " " + PathProblem(e.dir, PathText::Gbk);
    case PatchLineProblem::Name: return Quoted(e.name) + " is not a plain file name: it " + PathProblem(e.name, PathText::Gbk);
    case PatchLineProblem::Digest: return "digest " + Quoted(e.md5) + " is not 32 lower-case hex digits";
    case PatchLineProblem::Address: return Quoted(e.url) + " is not an http or https address";
    default: return "the entry is not valid";
    }
}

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

// The download folder of a target folder, with the names it held when opened and those kept
// since: a name it does not hold is never looked up there.
struct DownloadFolder {
    FolderHandle folder;
    std::set<std::string> names;
    bool listed = false;

    static std::optional<DownloadFolder> Open(const FolderHandle& parent, std::string& error)
    {
        auto folder = parent.openBelow(kPartialFolderName, true, error);
        if (!folder) return std::nullopt;
        DownloadFolder d{std::move(*folder), {}, false};
        std::string why;
        if (auto names = d.folder.list(why)) {
            d.names.insert(names->begin(), names->end());
            d.listed = true;
        }
        return d;
    }
    bool mayHold(const std::string& name) const { return !listed || names.count(name) > 0; }
};

class Applier {
public:
    Applier(const UpdateContext& context, const FolderHandle& root, std::string selfName)
        : c_(context), root_(root), selfName_(std::move(selfName))
    {
    }

    // The download folders this run made go again when nothing is kept in them.
    ~Applier()
    {
        lastPartials_.reset();
        lastFolder_.reset();
        for (const std::string& dir : partialDirs_) {
            std::string ignored;
            if (auto folder = root_.openBelow(dir, false, ignored)) folder->removeEmptyFolder(kPartialFolderName);
        }
    }
    Applier(const Applier&) = delete;
    Applier& operator=(const Applier&) = delete;

    void report(const std::string& line, EventKind kind = EventKind::Note, const std::string& name = {}) const
    {
        if (!c_.ui) return;
        LauncherEvent e;
        e.kind = kind;
        e.line = line;
        e.step = LauncherStep::Update;
        e.name = name;
        e.index = index_;
        e.count = count_;
        c_.ui->event(e);
    }

    bool apply(const PatchEntry& entry, int index, int count, std::string& error)
    {
        index_ = index;
        count_ = count;
        shown_ = ShownGbk(entry.dir + entry.name);
        problem_ = Problem::None;
        TakeFileFailure();
        report({}, EventKind::Applying, shown_);
        if (std::string problem = EntryProblem(entry); !problem.empty()) {
            error = problem;
            return note(Problem::PathRefused);
        }
        return entry.type == 1 ? replaceLauncher(entry, error) : applyFile(entry, error);
    }

    // Why the last entry failed: what was noted, else what the folder layer met last.
    Problem problem() const { return problem_ != Problem::None ? problem_ : ProblemOf(TakeFileFailure()); }
    int httpStatus() const { return httpStatus_; }

private:
    // Downloads entry.url into its kept download in folder (the download folder of the target's
    // folder), going on from what an earlier run kept; the file once it is whole with the entry's
    // digest. Kept bytes that a server's answer or the digest proves worthless are dropped and the
    // file is fetched whole once more.
    std::unique_ptr<NewFile> download(const PatchEntry& entry, DownloadFolder& folder, unsigned mode, std::string& error)
    {
        if (!c_.fetcher) {
            error = ShownGbk(entry.url) + ": no fetcher";
            note(Problem::Other);
            return nullptr;
        }
        bool again = false;
        auto file = downloadOnce(entry, folder, mode, again, error);
        if (file || !again) return file;
        report("restarting: " + shown_ + ": " + PlainText(error));
        error.clear();
        problem_ = Problem::None;
        httpStatus_ = 0;
        return downloadOnce(entry, folder, mode, again, error);
    }

    std::unique_ptr<NewFile> downloadOnce(const PatchEntry& entry, DownloadFolder& downloads, unsigned mode, bool& again, std::string& error)
    {
        const FolderHandle& folder = downloads.folder;
        const std::string infoName = PartialInfoName(entry.url, entry.md5);
        auto file = folder.continueFile(PartialName(entry.url, entry.md5), error);
        if (!file) return nullptr;
        const auto saveInfo = [&](const std::optional<PartialInfo>& info, std::string& why) {
            return info ? StoreSmallFile(folder, infoName, PartialInfoText(entry.url, entry.md5, *info), why)
                        : RemoveIfPresent(folder, infoName, why);
        };
        PartialSink sink(*file, saveInfo, downloads.mayHold(infoName), c_.resumeInfoAfterBytes);
        bool infoRemoved = false;
        const auto removeInfo = [&] {
            std::string ignored;
            infoRemoved = sink.infoMayExist() && RemoveIfPresent(folder, infoName, ignored);
        };
        // What the download folder holds now, for the next look.
        const auto settle = [&](std::unique_ptr<NewFile> result) {
            if (sink.infoMayExist() && !infoRemoved) downloads.names.insert(infoName);
            else downloads.names.erase(infoName);
            return result;
        };
        // Nothing kept worth having, or the download failed for good: no trace stays.
        const auto drop = [&] {
            file->discard();
            removeInfo();
        };
        FetchRange range;
        if (!resumePoint(entry, downloads, infoName, *file, sink, range, error)) return settle(nullptr);
        // Bytes kept that already make the whole file (a run killed after the last one) need no fetch.
        if (range.from > 0 || file->size() == 0) {
            const FetchResult result = fetch(entry, range, sink);
            if (!result.ok) {
                error = ShownGbk(entry.url) + ": " + PlainText(result.error);
                httpStatus_ = result.httpStatus;
                note(ProblemOf(result, sink.failure));
                again = sink.rangeRefused();
                if (again || file->size() == 0) drop();
                return settle(nullptr);
            }
        }
        const std::string actual = sink.hex();
        if (actual != entry.md5) {
            error = ShownGbk(entry.url) + ": digest " + actual + " does not match the list's " + ShownGbk(entry.md5);
            note(Problem::DigestMismatch);
            again = sink.base() > 0;   // bytes of an earlier run were part of it
            drop();
            return settle(nullptr);
        }
        removeInfo();
        if (!file->finish(mode, error)) return settle(nullptr);
        return settle(std::move(file));
    }

    FetchResult fetch(const PatchEntry& entry, const FetchRange& range, PartialSink& sink)
    {
        FetchLimits limits;
        limits.stallTimeout = std::chrono::milliseconds(static_cast<long long>(c_.timeoutSeconds * 1000));
        limits.stallBytes = kStallBytes;
        UpdateProgress progress;
        progress.file = shown_;
        progress.index = index_;
        progress.count = count_;
        FetchGuard guard(limits, sink, c_.cancel, [&](std::uint64_t done, std::optional<std::uint64_t> total) {
            if (!c_.ui) return;
            progress.done = sink.base() + done;
            progress.total = total ? std::optional<std::uint64_t>(sink.base() + *total) : std::nullopt;
            c_.ui->progress(progress);
        });
        if (range.from > 0) report("resuming: " + shown_ + " from byte " + std::to_string(range.from));
        report({}, EventKind::Connecting, shown_);
        return WithGuardsKind(c_.fetcher->fetchRange(GbkToUtf8(entry.url), range, guard), guard);
    }

    // The range to ask for: the end of the kept bytes, when their info names this entry and a
    // validator; otherwise the file is emptied to be fetched whole. range.from stays 0 with bytes
    // kept when they already make the whole file.
    bool resumePoint(const PatchEntry& entry, const DownloadFolder& downloads, const std::string& infoName, NewFile& file, PartialSink& sink,
        FetchRange& range, std::string& error)
    {
        if (file.size() == 0 || !downloads.mayHold(infoName)) return sink.restart(error);
        std::string why;
        const auto text = ReadSmallFile(downloads.folder, infoName, why);
        const auto info = text ? ParsePartialInfo(*text, entry.url, entry.md5) : std::nullopt;
        if (!info || (info->total && file.size() > *info->total) || !sink.adoptKept()) return sink.restart(error);
        sink.resumeWith(*info);
        if (info->total && file.size() == *info->total) return true;   // killed after the last byte
        range.from = file.size();
        range.ifRange = info->validator;
        return true;
    }

    // Notes why the entry fails (the first reason stays); returns false for the caller to return.
    bool note(Problem problem) const
    {
        if (problem_ == Problem::None) problem_ = problem;
        return false;
    }

    void step(const char* name) const
    {
        if (c_.onReplaceStep) c_.onReplaceStep(name);
    }

    // The launcher's path never stays empty: the new launcher is first put beside it under a name
    // the next start knows (LauncherNewPath). On POSIX the running launcher then gets a second
    // name as its backup (a hard link, or a copy where the file system has none) and the new file
    // is renamed over its path in one step. Windows replaces no running program, so there the
    // launcher is renamed to its backup and the new file into its place back to back;
    // RestoreLauncherFile repairs a start that finds the path empty between the two.
    bool replaceLauncher(const PatchEntry& entry, std::string& error)
    {
        const std::string self = c_.selfPath;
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
                note(Problem::PathRefused);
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
        auto file = download(entry, *downloads.folder, selfState.kind == EntryKind::File ? selfState.mode : 0755, error);
        if (!file) return false;
        if (!file->putInPlace(*folder, fresh, error)) return false;
        step("new launcher beside");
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
            step("backup made");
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
        step("backup made");
        if (!folder->rename(fresh, *folder, name, error)) {
            if (present) folder->rename(backup, *folder, name, ignored);
            return false;
        }
#endif
        step("new launcher in place");
        report("launcher replaced: " + PlainText(self) + " (previous launcher kept as " + PlainText(LauncherBackupPath(self)) + ")",
            EventKind::LauncherReplaced, shown_);
        return true;
    }

public:
    // The identities of the launcher's own files as they are now; again after each is replaced.
    void collectOwnFiles()
    {
        own_.clear();
        const auto add = [this](const FolderHandle& folder, const std::string& name) {
            if (const auto id = folder.state(name).id) own_.push_back(*id);
        };
        for (const char* list : {kServerListName, kPatchListName}) {
            add(root_, list);
            add(root_, std::string(list) + ".seq");
            add(root_, std::string(list) + ".sig");
        }
        add(root_, kAppliedDigestsName);
        std::string ignored;
        if (auto selfFolder = FolderHandle::Open(FolderOf(c_.selfPath), ignored)) {
            for (const std::string& path : {c_.selfPath, LauncherBackupPath(c_.selfPath), LauncherNewPath(c_.selfPath)})
                add(*selfFolder, LastComponent(path));
        }
    }

private:
    // The existing file at name in folder may be replaced: a file that is writable, or nothing,
    // and none of the launcher's own files under another name (a hard link, a short alias).
    bool MayReplace(const FolderHandle& folder, const std::string& name, std::string& error, EntryState* found = nullptr) const
    {
        const EntryState state = folder.state(name);
        if (found) *found = state;
        const std::string shown = JoinPath(folder.path(), name);
        if (state.id && (std::find(own_.begin(), own_.end(), *state.id) != own_.end() || state.id == archiveId_)) {
            error = "\"" + PlainText(shown) + "\" is another name of one of the launcher's own files";
            return note(Problem::PathRefused);
        }
        switch (state.kind) {
        case EntryKind::Missing: return true;
        case EntryKind::Link: error = shown + " is a link; the launcher follows no link in the client folder"; return note(Problem::PathRefused);
        case EntryKind::Folder: error = shown + " is a folder"; return note(Problem::PathRefused);
        case EntryKind::Other: error = shown + " is not a regular file"; return note(Problem::PathRefused);
        case EntryKind::File: break;
        }
        // Write bits are what a player sets to protect a file; honoured even when running as root.
        if (!state.writable) {
            error = "cannot write " + shown + ": the file is read-only";
            return note(Problem::NoPermission);
        }
        return true;
    }

    bool applyFile(const PatchEntry& entry, std::string& error)
    {
        const auto dirGbk = NormalizeRelativePath(entry.dir, PathText::Gbk);
        const auto dir = dirGbk ? GbkToUtf8Exact(*dirGbk) : std::nullopt;
        const auto name = GbkToUtf8Exact(entry.name);
        if (!dir || !name) {
            error = Quoted(entry.dir + entry.name) + " is not valid GBK text";
            return note(Problem::PathRefused);
        }
        const std::string relative = dir->empty() ? *name : *dir + "/" + *name;
        // The rules once more on the converted text: GBK may spell a character that UTF-8 names
        // differently (a superscript digit after COM, say).
        if (!IsSafeRelativePath(relative)) {
            error = "\"" + PlainText(relative) + "\" " + PathProblem(relative, PathText::Utf8);
            return note(Problem::PathRefused);
        }
        if (IsReservedClientPath(relative, selfName_)) {
            error = "\"" + PlainText(relative) + "\" names one of the launcher's own files";
            return note(Problem::PathRefused);
        }
        if (!enterFolder(*dir, error)) return false;
        const FolderHandle* folder = &*lastFolder_;
        // One look at the target, before the download, unless the folder's listing shows the name
        // is not there: then it is put in place only while still not there. What a local user
        // changes there meanwhile is looked at again, replaced as a name (a link itself, never what
        // it leads to) or refuses the rename.
        // A listing shows no short alias ("~" and more), so a name that may be one is looked up.
        EntryState previous;
        const bool known = !lastNames_ || lastNames_->count(Folded(*name)) > 0 || name->find('~') != std::string::npos;
        if (known && !MayReplace(*folder, *name, error, &previous)) return false;
        if (!lastPartials_) {
            lastPartials_ = DownloadFolder::Open(*folder, error);
            if (!lastPartials_) return false;
            partialDirs_.insert(*dir);
        }
        auto file = download(entry, *lastPartials_, previous.kind == EntryKind::File ? previous.mode : 0644, error);
        if (!file || !putInPlace(*file, *folder, *name, previous, error)) return false;
        if (lastNames_) lastNames_->insert(Folded(*name));
        report("applied: " + shown_, EventKind::Applied, shown_);
        if (entry.type != 2) return true;

        // The archive stays in place until everything in it has been put in place, so a failed
        // unpacking leaves it for the next try.
        if (!unpack(*folder, *dir, *name, error)) return false;
        if (!folder->removeFile(*name, error)) return false;
        report("deleted: " + shown_);
        return true;
    }

    // Makes dir the folder of the entries that follow. Entries of one folder usually follow each
    // other: its handle is kept from the last one, and its names are listed once a run.
    bool enterFolder(const std::string& dir, std::string& error)
    {
        if (lastFolder_ && lastDir_ == dir) return true;
        lastPartials_.reset();
        lastFolder_.reset();
        lastNames_ = nullptr;
        lastFolder_ = root_.openBelow(dir, true, error);
        if (!lastFolder_) return false;
        lastDir_ = dir;
        auto names = names_.find(dir);
        if (names == names_.end()) {
            std::string why;
            const auto listed = lastFolder_->list(why);
            if (!listed) return true;   // every name is looked up
            std::set<std::string> folded;
            for (const std::string& n : *listed) folded.insert(Folded(n));
            names = names_.emplace(dir, std::move(folded)).first;
        }
        lastNames_ = &names->second;
        return true;
    }

    // Puts a downloaded file in place as name, where previous is what was found there before.
    bool putInPlace(NewFile& file, const FolderHandle& folder, const std::string& name, EntryState previous, std::string& error)
    {
        if (previous.kind == EntryKind::Missing) {
            bool taken = false;
            if (file.putInPlaceNew(folder, name, taken, error)) return true;
            if (!taken) return false;
            // Something has the name now: looked at as any file to be replaced. A download
            // refused its place goes, as one refused before it began.
            if (!MayReplace(folder, name, error, &previous)) {
                file.discard();
                return false;
            }
        }
        return file.putInPlace(folder, name, error, &previous);
    }

    // The names unpacking uses: a fresh suffix of kFreshSuffixLength characters follows each.
    static constexpr const char* kStagingPrefix = "~launcher.unpack-";
    static constexpr const char* kEntryPrefix = "~launcher.entry-";
    static constexpr std::size_t kStagingNameLength = 17 + kFreshSuffixLength;
    static constexpr std::size_t kEntryNameLength = 16 + kFreshSuffixLength;

    struct Planned {
        const ZipEntry* entry;
        std::string relative;   // below the archive's folder
    };

    bool unpack(const FolderHandle& folder, const std::string& folderRelative, const std::string& archiveName, std::string& error)
    {
        const std::string archivePath = JoinPath(folder.path(), archiveName);
        auto input = folder.openForReading(archiveName, error);
        if (!input) return false;
        archiveId_ = folder.state(archiveName).id;
        struct Forget {
            std::optional<FileIdentity>& id;
            ~Forget() { id.reset(); }
        } forget{archiveId_};
        struct Source : ZipSource {
            const ReadOnlyFile& file;
            explicit Source(const ReadOnlyFile& f) : file(f) {}
            std::uint64_t size() const override { return file.size(); }
            bool readAt(std::uint64_t offset, void* buffer, std::size_t size) const override { return file.readAt(offset, buffer, size); }
        } source(*input);

        const ZipListing listing = ReadZipDirectory(source, kMaxArchiveEntries);
        if (!listing.ok) {
            error = PlainText(archivePath) + " is not a readable ZIP archive: " + listing.error;
            return note(Problem::BadArchive);
        }

        // Every name and size is checked before anything is written.
        std::vector<Planned> plan;
        std::vector<std::string> refused;
        std::uint64_t total = 0;
        const auto refuse = [&](const ZipEntry& e, const std::string& why) {
            refused.push_back(PlainText(e.name) + " (" + why + ")");
            report("refused: " + PlainText(e.name) + ": " + why);
        };
        for (const ZipEntry& e : listing.entries) {
            const auto normalized = e.nameIsExact ? NormalizeRelativePath(e.name, PathText::Utf8) : std::nullopt;
            if (!normalized) {
                refuse(e, e.nameIsExact ? PathProblem(e.name, PathText::Utf8) : "the name is neither UTF-8 nor GBK");
                continue;
            }
            if (normalized->empty()) continue;  // "./" names the target folder itself
            const std::string inClient = folderRelative.empty() ? *normalized : folderRelative + "/" + *normalized;
            if (IsReservedClientPath(inClient, selfName_)) {
                refuse(e, "names one of the launcher's own files");
                continue;
            }
            if (!e.folder && EqualsIgnoringAsciiCase(*normalized, archiveName)) {
                refuse(e, "has the archive's own name");
                continue;
            }
            if (Depth(*normalized) - (e.folder ? 0 : 1) > kMaxArchiveDepth) {
                refuse(e, "lies more than " + std::to_string(kMaxArchiveDepth) + " folders deep");
                continue;
            }
            // The longest path unpacking it uses: staging folder, the entry's folder, and the
            // temporary name its bytes are written under (or its own, when longer).
            const auto [entryParent, entryLeaf] = SplitParent(*normalized);
            const std::size_t longest = Utf16Length(folder.path()) + 1 + kStagingNameLength + 1
                + (entryParent.empty() ? 0 : Utf16Length(entryParent) + 1) + std::max(Utf16Length(entryLeaf), kEntryNameLength);
            if (longest > kMaxPathUnits) {
                refuse(e, "needs a path of " + std::to_string(longest) + " characters; the launcher writes at most "
                        + std::to_string(kMaxPathUnits));
                continue;
            }
            if (!e.folder && (e.encrypted || (e.method != 0 && e.method != 8))) {
                refuse(e, e.encrypted ? "encrypted" : "compression method " + std::to_string(e.method) + " is not supported");
                continue;
            }
            total += e.folder ? 0 : e.size;
            if (total > kMaxUnpackedBytes) {
                error = PlainText(archivePath) + " unpacks to more than the limit of " + std::to_string(kMaxUnpackedBytes / kMiB) + " MiB";
                return note(Problem::BadArchive);
            }
            plan.push_back({&e, *normalized});
        }
        if (!refused.empty()) {
            std::string names;
            for (const std::string& n : refused) {
                if (!names.empty()) names += ", ";
                names += n;
            }
            error = PlainText(archivePath) + ": entries refused: " + names;
            return note(Problem::BadArchive);
        }
        const auto free = folder.freeBytes();
        if (free && (*free < kFreeSpaceMargin || total > *free - kFreeSpaceMargin)) {
            error = PlainText(archivePath) + " unpacks to " + std::to_string(total) + " bytes; the disk has "
                + std::to_string(*free) + " bytes free and the launcher keeps " + std::to_string(kFreeSpaceMargin / kMiB) + " MiB free";
            return note(Problem::DiskFull);
        }
        // Where the files go must hold no link, no folder in place of a file and no read-only file.
        for (const Planned& p : plan) {
            const auto [parent, leaf] = SplitParent(p.relative);
            std::string why;
            auto existing = folder.openBelow(parent, false, why);
            if (!existing) {
                if (why.find("is a link") != std::string::npos || why.find("not a folder") != std::string::npos) {
                    error = PlainText(why);
                    return false;
                }
                continue;  // not there yet: created when the files are put in place
            }
            if (p.entry->folder) {
                const EntryState s = existing->state(leaf);
                if (s.kind == EntryKind::Link || s.kind == EntryKind::File || s.kind == EntryKind::Other) {
                    error = PlainText(JoinPath(existing->path(), leaf)) + (s.kind == EntryKind::Link ? " is a link" : " is a file, not a folder");
                    return false;
                }
            } else if (!MayReplace(*existing, leaf, error)) {
                error = PlainText(error);
                return false;
            }
        }

        // Unpack into a staging folder beside the archive; nothing of it stays on failure.
        const auto stagingName = folder.createTemporaryFolder(kStagingPrefix, error);
        if (!stagingName) return false;
        struct Cleanup {
            const Applier& applier;
            const FolderHandle& folder;
            std::string name;
            ~Cleanup()
            {
                std::string why;
                if (!folder.removeTree(name, why)) applier.report("warning: " + PlainText(why));
            }
        } cleanup{*this, folder, *stagingName};
        auto staging = folder.openBelow(*stagingName, false, error);
        if (!staging) return false;
        std::uint64_t written = 0;
        for (const Planned& p : plan) {
            if (p.entry->folder) {
                if (!staging->openBelow(p.relative, true, error)) return false;
                continue;
            }
            const auto [parent, leaf] = SplitParent(p.relative);
            auto into = staging->openBelow(parent, true, error);
            if (!into) return false;
            const EntryState there = into->state(leaf);
            if (there.kind == EntryKind::Folder) {
                error = PlainText(archivePath) + ": " + PlainText(p.relative) + " is both a folder and a file";
                return false;
            }
            auto out = into->createTemporary(kEntryPrefix, error);
            if (!out) return false;
            std::string why;
            const bool ok = ReadZipEntry(source, *p.entry, [&](const char* data, std::size_t size, std::string& sinkError) {
                written += size;
                if (written > total) {
                    sinkError = "more bytes than the directory states";
                    return false;
                }
                return out->write(data, size, sinkError);
            }, why);
            if (!ok) {
                error = PlainText(archivePath) + ": entry " + PlainText(p.relative) + ": " + why;
                const FileFailure failure = TakeFileFailure();
                return note(failure != FileFailure::None ? ProblemOf(failure) : Problem::BadArchive);
            }
            if (!out->finish(p.entry->executable ? 0755 : 0644, error) || !out->putInPlace(*into, leaf, error, &there)) return false;
        }

        // Every entry is written: now into place, folders created one level at a time.
        for (const Planned& p : plan) {
            auto target = folder.openBelow(p.entry->folder ? p.relative : SplitParent(p.relative).first, true, error);
            if (!target) return false;
            if (p.entry->folder) continue;
            const auto [parent, leaf] = SplitParent(p.relative);
            auto staged = staging->openBelow(parent, false, error);
            if (!staged) return false;
            if (staged->state(leaf).kind != EntryKind::File) continue;  // a later entry of the same name moved it
            EntryState there;
            if (!MayReplace(*target, leaf, error, &there) || !staged->rename(leaf, *target, leaf, error, &there)) return false;
            const std::string unpacked = PlainText(folderRelative.empty() ? p.relative : folderRelative + "/" + p.relative);
            report("unpacked: " + unpacked, EventKind::Applied, unpacked);
        }
        return true;
    }

    std::optional<FolderHandle> lastFolder_;   // the folder of the last entry applied, lastDir_
    std::optional<DownloadFolder> lastPartials_;   // its download folder, once opened
    std::string lastDir_;
    std::set<std::string>* lastNames_ = nullptr;   // its names (folded), when listed
    std::map<std::string, std::set<std::string>> names_;   // by folder: the names listed, and those put since
    std::set<std::string> partialDirs_;   // the folders whose download folder this run opened
    std::vector<FileIdentity> own_;
    std::optional<FileIdentity> archiveId_;   // the archive being unpacked
    const UpdateContext& c_;
    const FolderHandle& root_;
    std::string selfName_;
    std::string shown_;
    int index_ = 0, count_ = 0;
    mutable Problem problem_ = Problem::None;
    int httpStatus_ = 0;
};

std::optional<std::string> ReadAll(const FolderHandle& folder, const std::string& name, std::string& error)
{
    auto file = folder.openForReading(name, error);
    if (!file) return std::nullopt;
    std::string content(static_cast<std::size_t>(file->size()), '\0');
    if (!content.empty() && !file->readAt(0, content.data(), content.size())) {
        error = "cannot read " + JoinPath(folder.path(), name);
        return std::nullopt;
    }
    return content;
}

// Adds digests (one a line) to the record, replacing it whole.
bool RecordAppliedDigests(const FolderHandle& root, const std::string& digests, std::string& error)
{
    const EntryState state = root.state(kAppliedDigestsName);
    const std::string path = JoinPath(root.path(), kAppliedDigestsName);
    std::string content;
    if (state.kind != EntryKind::Missing) {
        std::string why;
        if (state.kind != EntryKind::File) {
            error = "cannot record the applied digest in " + path + ": " + (state.kind == EntryKind::Link ? "it is a link" : "it is not a regular file");
            return false;
        }
        if (!state.writable) {
            error = "cannot record the applied digest in " + path + ": the file is read-only";
            return false;
        }
        auto old = ReadAll(root, kAppliedDigestsName, why);
        if (!old) {
            error = "cannot record the applied digest in " + path + ": " + why;
            return false;
        }
        content = std::move(*old);
    }
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += digests + '\n';
    std::string why;
    auto file = root.createTemporary(std::string(kOwnNamePrefix) + "record-", why);
    if (!file || !file->write(content.data(), content.size(), why) || !file->finish(state.kind == EntryKind::File ? state.mode : 0644, why)
        || !file->putInPlace(root, kAppliedDigestsName, why, &state)) {
        error = "cannot record the applied digest in " + path + ": " + why;
        return false;
    }
    return true;
}

} // namespace

bool IsReservedClientPath(std::string_view relative, std::string_view selfName)
{
    std::size_t start = 0;
    bool first = true;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        if (i < relative.size() && relative[i] != '/') continue;
        const std::string_view part = relative.substr(start, i - start);
        start = i + 1;
        if (part.empty()) continue;
        if (StartsWithIgnoringAsciiCase(part, kOwnNamePrefix)) return true;
        if (first) {
            for (std::string_view own : {std::string_view(kAppliedDigestsName), std::string_view(kServerListName), std::string_view(kPatchListName)}) {
                if (EqualsIgnoringAsciiCase(part, own)) return true;
                if (part.size() > own.size() && StartsWithIgnoringAsciiCase(part, own) && part[own.size()] == '.') return true;
            }
            if (!selfName.empty()) {
                if (EqualsIgnoringAsciiCase(part, selfName)) return true;
                if (part.size() == selfName.size() + 4 && StartsWithIgnoringAsciiCase(part, selfName)
                    && (EqualsIgnoringAsciiCase(part.substr(selfName.size()), ".bak") || EqualsIgnoringAsciiCase(part.substr(selfName.size()), ".new")))
                    return true;
            }
        }
        first = false;
    }
    return false;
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

std::string AppliedDigestsPath(const std::string& clientDir)
{
    return JoinPath(clientDir, kAppliedDigestsName);
}

std::set<std::string> LoadAppliedDigests(const std::string& clientDir)
{
    std::set<std::string> digests;
    std::string error;
    auto root = FolderHandle::Open(clientDir, error);
    if (!root) return digests;
    const auto content = ReadAll(*root, kAppliedDigestsName, error);
    if (!content) return digests;
    for (auto line : SplitLines(*content))
        if (!line.empty()) digests.insert(std::string(line));
    return digests;
}

UpdateRun ApplyUpdates(const std::vector<PatchEntry>& entries, const UpdateContext& context)
{
    UpdateRun run;
    // Every line here is a failure of the run.
    const auto report = [&context](const std::string& line, Problem problem, const std::string& name = {}, int status = 0) {
        if (!context.ui) return;
        LauncherEvent e;
        e.kind = EventKind::Failure;
        e.line = line;
        e.step = LauncherStep::Update;
        e.problem = problem;
        e.httpStatus = status;
        e.name = name;
        context.ui->event(e);
    };
    std::string error;
    TakeFileFailure();
    auto root = FolderHandle::Open(context.clientDir, error);
    if (!root) {
        report("error: " + PlainText(error), ProblemOf(TakeFileFailure()));
        run.outcome = UpdateOutcome::Failed;
        return run;
    }
    const std::string selfName = SameFolder(FolderOf(context.selfPath), context.clientDir) ? LastComponent(context.selfPath) : std::string();
    Applier applier(context, *root, selfName);
    applier.collectOwnFiles();

    // Digests of applied entries are recorded together, at most about once a second and always
    // before the run ends: replacing the record for every small file would cost more than the
    // file. An entry applied but not yet recorded when the process dies is applied again next time.
    std::vector<std::string> pending;
    auto lastRecord = std::chrono::steady_clock::now();
    const auto record = [&] {
        if (pending.empty()) return true;
        std::string joined;
        for (const std::string& digest : pending) {
            if (!joined.empty()) joined += '\n';
            joined += digest;
        }
        lastRecord = std::chrono::steady_clock::now();
        std::string why;
        TakeFileFailure();
        if (!RecordAppliedDigests(*root, joined, why)) {
            report("error: " + PlainText(why), ProblemOf(TakeFileFailure()));
            run.applied -= static_cast<int>(pending.size());
            run.outcome = UpdateOutcome::Failed;
            return false;
        }
        pending.clear();
        applier.collectOwnFiles();   // the record is a new file now
        return true;
    };

    const int count = static_cast<int>(entries.size());
    for (int i = 0; i < count; ++i) {
        const PatchEntry& entry = entries[static_cast<std::size_t>(i)];
        error.clear();
        if (!applier.apply(entry, i + 1, count, error)) {
            report("error: " + ShownGbk(entry.dir + entry.name) + ": " + PlainText(error), applier.problem(),
                ShownGbk(entry.dir + entry.name), applier.httpStatus());
            run.outcome = UpdateOutcome::Failed;
            record();
            return run;
        }
        pending.push_back(entry.md5);
        ++run.applied;
        if (entry.type == 1) {
            if (record()) run.outcome = UpdateOutcome::LauncherReplaced;
            return run;
        }
        if (std::chrono::steady_clock::now() - lastRecord >= std::chrono::seconds(1) && !record()) return run;
    }
    record();
    return run;
}
