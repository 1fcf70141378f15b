#include "Updates.h"

#include "ApplyParts.h"
#include "ClientFiles.h"
#include "ClientFolder.h"
#include "Download.h"
#include "Partial.h"
#include "Problems.h"
#include "SelfReplace.h"
#include "Text.h"
#include "Unpack.h"
#include "util/SafePath.h"

#include <chrono>
#include <filesystem>
#include <map>

namespace {

// A name as the names of a folder are compared when looking for one that is not there: ASCII
// letters folded, so a name that differs only in case counts as there.
std::string Folded(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

bool SameFolder(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(FsPath(a), FsPath(b), ec);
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

// Applies one entry after another: checks the entry, finds its folder, and hands the download,
// the unpacking and the launcher's replacement to their units.
class Applier {
public:
    Applier(const UpdateContext& context, const FolderHandle& root, std::string selfName)
        : c_(context), root_(root), selfName_(std::move(selfName)), log_(context), downloader_(context, log_)
    {
        own_.collect(root_, c_.selfPath);
        std::string why;
        if (auto record = LoadClientFiles(root_, why)) files_ = std::move(record->files);
        else if (!why.empty()) log_.report("warning: the record of the client's files is not read: " + PlainText(why), EventKind::Warning);
    }

    ~Applier() { leaveFolder(); }
    Applier(const Applier&) = delete;
    Applier& operator=(const Applier&) = delete;

    bool apply(const PatchEntry& entry, int index, int count, std::string& error)
    {
        log_.start(ShownGbk(entry.dir + entry.name), index, count);
        TakeFileFailure();
        log_.report({}, EventKind::Applying, log_.shown());
        if (std::string problem = EntryProblem(entry); !problem.empty()) {
            error = problem;
            return log_.note(Problem::PathRefused);
        }
        return entry.type == 1 ? ReplaceLauncher(entry, c_, downloader_, log_, error) : applyFile(entry, error);
    }

    // The record of applied digests is a new file now.
    void recordReplaced() { own_.collect(root_, c_.selfPath); }

    Problem problem() const { return log_.problem(); }
    int httpStatus() const { return log_.httpStatus; }

    // The record of the client's files, replaced when an entry changed it since.
    bool storeFiles(std::string& error)
    {
        if (!filesChanged_) return true;
        if (!StoreClientFiles(root_, files_, error)) return false;
        filesChanged_ = false;
        return true;
    }

private:
    bool applyFile(const PatchEntry& entry, std::string& error)
    {
        const auto dirGbk = NormalizeRelativePath(entry.dir, PathText::Gbk);
        const auto dir = dirGbk ? GbkToUtf8Exact(*dirGbk) : std::nullopt;
        const auto name = GbkToUtf8Exact(entry.name);
        if (!dir || !name) {
            error = Quoted(entry.dir + entry.name) + " is not valid GBK text";
            return log_.note(Problem::PathRefused);
        }
        const std::string relative = dir->empty() ? *name : *dir + "/" + *name;
        // The rules once more on the converted text: GBK may spell a character that UTF-8 names
        // differently (a superscript digit after COM, say).
        if (!IsSafeRelativePath(relative)) {
            error = QuotedPath(relative) + " " + PathProblem(relative, PathText::Utf8);
            return log_.note(Problem::PathRefused);
        }
        if (IsReservedClientPath(relative, selfName_)) {
            error = QuotedPath(relative) + " names one of the launcher's own files";
            return log_.note(Problem::PathRefused);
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
        if (known && !own_.mayReplace(*folder, *name, log_, error, &previous)) return false;
        if (!lastPartials_) {
            lastPartials_ = DownloadFolder::Open(*folder, error);
            if (!lastPartials_) return false;
            // The client folder is always swept; another folder is noted before bytes are kept
            // there, so that they go even once the list names the folder no more.
            if (!dir->empty())
                lastPartials_->beforeKeeping = [this, noted = *dir](std::string& why) { return kept_.add(noted, why); };
        }
        auto file = downloader_.download(entry, *lastPartials_, previous.kind == EntryKind::File ? previous.mode : 0644, error);
        if (!file || !putInPlace(*file, *folder, *name, previous, error)) return false;
        if (lastNames_) lastNames_->insert(Folded(*name));
        log_.report("applied: " + log_.shown(), EventKind::Applied, log_.shown());
        if (entry.type != 2) {
            noteFile(relative, entry.md5, entry.md5, relative);
            return true;
        }

        // The archive stays in place until everything in it has been put in place, so a failed
        // unpacking leaves it for the next try.
        std::vector<UnpackedFile> placed;
        const std::set<std::string>* only = nullptr;
        if (c_.onlyMembers)
            if (const auto found = c_.onlyMembers->find(entry.md5); found != c_.onlyMembers->end()) only = &found->second;
        const bool unpacked = UnpackArchive(*folder, *dir, *name, selfName_, own_, log_, error, &placed, only);
        for (const UnpackedFile& f : placed) noteFile(f.path, f.md5, entry.md5, relative);
        if (!unpacked) return false;
        if (files_.erase(ClientPathKey(relative))) filesChanged_ = true;
        if (!folder->removeFile(*name, error)) return false;
        log_.report("deleted: " + log_.shown());
        return true;
    }

    // The entry of entryMd5 at entryPath put the file at path in place: it owns the path now.
    void noteFile(const std::string& path, const std::string& md5, const std::string& entryMd5, const std::string& entryPath)
    {
        const auto state = QuickStateOf(root_.path(), path);
        if (!state) return;
        files_[ClientPathKey(path)] = ClientFile{path, md5, state->size, state->mtime, entryMd5, entryPath};
        filesChanged_ = true;
    }

    // Makes dir the folder of the entries that follow. Entries of one folder usually follow each
    // other: its handle is kept from the last one, and its names are listed once a run.
    bool enterFolder(const std::string& dir, std::string& error)
    {
        if (lastFolder_ && lastDir_ == dir) return true;
        leaveFolder();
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

    // The download folder of the folder left goes when nothing is kept in it, and so does its note.
    void leaveFolder()
    {
        if (lastPartials_) {
            lastPartials_.reset();
            if (lastFolder_->removeEmptyFolder(kPartialFolderName)) kept_.release(lastDir_);
        }
        lastFolder_.reset();
        lastNames_ = nullptr;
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
            if (!own_.mayReplace(folder, name, log_, error, &previous)) {
                file.discard();
                return false;
            }
        }
        return file.putInPlace(folder, name, error, &previous);
    }

    const UpdateContext& c_;
    const FolderHandle& root_;
    std::string selfName_;
    EntryLog log_;
    Downloader downloader_;
    OwnFiles own_;
    KeptFolderNotes kept_{root_};
    std::optional<FolderHandle> lastFolder_;   // the folder of the last entry applied, lastDir_
    std::optional<DownloadFolder> lastPartials_;   // its download folder, once opened
    std::string lastDir_;
    std::set<std::string>* lastNames_ = nullptr;   // its names (folded), when listed
    std::map<std::string, std::set<std::string>> names_;   // by folder: the names listed, and those put since
    std::map<std::string, ClientFile> files_;   // the record of the client's files, as it is now
    bool filesChanged_ = false;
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
    // A digest applied again (a repair, a rollback) is in the record once.
    std::set<std::string> known;
    for (auto line : SplitLines(content)) known.insert(std::string(line));
    std::string added;
    for (auto line : SplitLines(digests))
        if (known.insert(std::string(line)).second) {
            added += line;
            added += '\n';
        }
    if (added.empty()) return true;
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += added;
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

std::optional<std::string> EntryClientPath(const PatchEntry& entry)
{
    if (CheckPatchEntry(entry) != PatchLineProblem::None) return std::nullopt;
    const auto dirGbk = NormalizeRelativePath(entry.dir, PathText::Gbk);
    const auto dir = dirGbk ? GbkToUtf8Exact(*dirGbk) : std::nullopt;
    const auto name = GbkToUtf8Exact(entry.name);
    if (!dir || !name) return std::nullopt;
    std::string relative = dir->empty() ? *name : *dir + "/" + *name;
    if (!IsSafeRelativePath(relative) || IsReservedClientPath(relative, {})) return std::nullopt;
    return relative;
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

    // Digests of applied entries are recorded together, at most about once a second and always
    // before the run ends: replacing the record for every small file would cost more than the
    // file. An entry applied but not yet recorded when the process dies is applied again next time.
    std::vector<std::string> pending;
    auto lastRecord = std::chrono::steady_clock::now();
    // The record of the client's files follows the digests: an entry not recorded as applied is
    // applied again next time, and recorded then.
    const auto recordFiles = [&] {
        std::string why;
        if (applier.storeFiles(why)) return applier.recordReplaced();
        if (!context.ui) return;
        LauncherEvent e;
        e.kind = EventKind::Warning;
        e.line = "warning: cannot store the record of the client's files: " + PlainText(why);
        e.step = LauncherStep::Update;
        context.ui->event(e);
    };
    const auto record = [&] {
        if (pending.empty()) {
            recordFiles();
            return true;
        }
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
        applier.recordReplaced();
        recordFiles();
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
