/*
 * Digests the client's files against what the applied updates should have put there and re-applies
 * the owning entries of any that differ. CheckTargets picks the files from the record of the
 * client's files and the list. Checker digests them on two threads, with progress reported only
 * from the calling thread. CheckAndRepair groups the damaged files by owning entry, runs
 * ApplyUpdates for each entry through a FailureKeeper and digests each file again.
 * EntriesToApplyAgain works from the record alone to find entries to re-apply after the list put
 * an older version back.
 */
#include "Repair.h"

#include "ApplyParts.h"
#include "Problems.h"
#include "Text.h"
#include "util/Md5.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

// Every event is tagged with the Repair step; without a ui nothing is sent.
void Report(const UpdateContext& c, EventKind kind, const std::string& line, const std::string& name = {},
    Problem problem = Problem::None)
{
    if (!c.ui) return;
    LauncherEvent e;
    e.kind = kind;
    e.line = line;
    e.step = LauncherStep::Repair;
    e.name = name;
    e.problem = problem;
    c.ui->event(e);
}

bool Cancelled(const UpdateContext& c)
{
    // With no cancel flag the run cannot be cancelled.
    return c.cancel && c.cancel->load();
}

// Digests the files of the check on two threads (the calling one and a helper: the check runs at
// the speed of the disk, not of one core) and says how far it is, a few times a second, from the
// calling thread only, as every call of the LauncherUi is made.
class Checker {
public:
    // Only references are kept, so context and root must outlive the Checker.
    Checker(const UpdateContext& context, const FolderHandle& root) : c_(context), root_(root) {}

    // Why each target differs from what it should be (empty when it does not). Stops early once
    // cancelled, with cancelled set; the verdicts of the targets not reached are then empty.
    std::vector<std::string> checkAll(const std::vector<CheckTarget>& targets, bool& cancelled)
    {
        progress_.files = targets.size();
        // A target known only from the list has no size and adds nothing to the byte total.
        for (const CheckTarget& t : targets) progress_.bytes += t.size.value_or(0);
        std::vector<std::string> verdicts(targets.size());
        // Each thread claims the next index with fetch_add, so every target is digested by one
        // thread only and verdicts[i] is written only by the thread that claimed i.
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false}, helperDone{false};
        // reporting is true only on the calling thread, so tell and the ui are never reached from
        // the helper.
        const auto work = [&](bool reporting) {
            std::vector<char> buffer(1024 * 1024);
            for (;;) {
                const std::size_t i = next.fetch_add(1);
                // Indexes claimed past the end or after a stop are simply left; each thread checks
                // stop only between files.
                if (i >= targets.size() || stop.load()) return;
                bool stopped = false;
                verdicts[i] = digest(targets[i], buffer, stopped, true, reporting);
                // A file interrupted by the cancel is not counted as done.
                if (stopped) {
                    stop = true;
                    return;
                }
                filesDone_.fetch_add(1);
                if (reporting) tell(false);
            }
        };
        std::thread helper;
        try {
            // A single target needs no helper.
            if (targets.size() > 1)
                helper = std::thread([&] {
                    work(false);
                    helperDone = true;
                });
        } catch (const std::system_error&) {
            // No second thread: the calling one checks every file.
        }
        work(true);
        // The helper's last file may be a large one: the progress goes on while it ends.
        while (helper.joinable() && !helperDone.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            tell(false);
        }
        if (helper.joinable()) helper.join();
        // Either thread may have set stop; it is read only once the helper is joined.
        cancelled = stop.load();
        // The final report skips the 100 ms throttle, so the last counts are always shown.
        tell(true);
        return verdicts;
    }

    // The same for one file again after its repair, on the calling thread, not counted again.
    std::string checkAgain(const CheckTarget& t, bool& cancelled)
    {
        std::vector<char> buffer(1024 * 1024);
        // counted is false, so the bytes read again do not add to the byte total.
        return digest(t, buffer, cancelled, false, true);
    }

    void tell(bool always)
    {
        if (!c_.ui) return;
        const auto now = Clock::now();
        // Reports at most once per 100 ms unless always is set.
        if (!always && now - lastTold_ < std::chrono::milliseconds(100)) return;
        lastTold_ = now;
        progress_.filesDone = filesDone_.load();
        progress_.bytesDone = bytesDone_.load();
        const double seconds = std::chrono::duration<double>(now - started_).count();
        // The speed is the average since the Checker was built, not a sliding window.
        progress_.mibPerSecond = seconds > 0 ? static_cast<double>(progress_.bytesDone) / (1024.0 * 1024.0) / seconds : 0;
        c_.ui->checkProgress(progress_);
    }

private:
    std::string digest(const CheckTarget& t, std::vector<char>& buffer, bool& cancelled, bool counted, bool reporting)
    {
        const auto [parent, leaf] = SplitParent(t.path);
        std::string why;
        auto folder = root_.openBelow(parent, false, why);
        // A parent folder that cannot be opened reads as missing, unless the folder layer's reason
        // names a link in the way; that reason is then the verdict.
        if (!folder) return why.find("is a link") != std::string::npos ? PlainText(why) : "missing";
        switch (folder->state(leaf).kind) {
        case EntryKind::Missing: return "missing";
        case EntryKind::Link: return "a link in its place";
        case EntryKind::Folder: return "a folder in its place";
        case EntryKind::Other: return "not a regular file";
        case EntryKind::File: break;
        }
        auto file = folder->openForReading(leaf, why);
        if (!file) return "unreadable: " + PlainText(why);
        // A known size is compared first, which spares reading a whole file of the wrong length.
        if (t.size && file->size() != *t.size)
            return "size " + std::to_string(file->size()) + " instead of " + std::to_string(*t.size);
        Md5 md5;
        for (std::uint64_t at = 0; at < file->size();) {
            // Checked before each piece; the verdict is then empty, and cancelled tells it apart
            // from a match.
            if (Cancelled(c_)) {
                cancelled = true;
                return {};
            }
            // A piece is the buffer size or the rest of the file: a 2.5 MiB file is read as 1, 1
            // and 0.5 MiB.
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file->size() - at));
            if (!file->readAt(at, buffer.data(), piece)) return "unreadable";
            md5.update(buffer.data(), piece);
            at += piece;
            if (counted) bytesDone_.fetch_add(piece);
            if (reporting) tell(false);
        }
        const std::string actual = md5.hexDigest();
        // The comparison is exact, so t.md5 must use the same hex form as hexDigest.
        return actual == t.md5 ? std::string() : "digest " + actual + " instead of " + t.md5;
    }

    const UpdateContext& c_;
    const FolderHandle& root_;
    // Atomic because both threads add to them; progress_ and lastTold_ are touched only by the
    // reporting thread.
    std::atomic<std::uint64_t> filesDone_{0}, bytesDone_{0};
    CheckProgress progress_;   // the calling thread's
    Clock::time_point started_ = Clock::now(), lastTold_{};
};

// The failure line without its "error: " and the entry's name, as the reason of one file.
std::string Reason(const LauncherEvent& failure)
{
    std::string line = failure.line;
    if (line.rfind("error: ", 0) == 0) line.erase(0, 7);
    // Example: "error: Data/a.dat: disk full" with name "Data/a.dat" becomes "disk full"; rfind at
    // 0 tests a prefix.
    if (!failure.name.empty() && line.rfind(failure.name + ": ", 0) == 0) line.erase(0, failure.name.size() + 2);
    return line;
}

} // namespace

std::vector<CheckTarget> CheckTargets(const std::vector<PatchEntry>& list, const std::set<std::string>& applied,
    const std::map<std::string, ClientFile>& recorded, std::vector<std::string>* uncheckedArchives)
{
    std::vector<CheckTarget> targets;
    std::set<std::string> archivesRecorded;   // entryMd5 + path key of every archive a recorded file came from
    for (const auto& [key, f] : recorded) {
        targets.push_back({f.path, f.md5, f.size, f.entryMd5, f.entryPath});
        // Keyed by digest and path together, so an archive entry counts as recorded only when both
        // match.
        archivesRecorded.insert(f.entryMd5 + ClientPathKey(f.entryPath));
    }
    // The newest entry of every path, of those an update put in place.
    std::map<std::string, std::pair<const PatchEntry*, std::string>> newest;
    for (const PatchEntry& e : list) {
        // Only types 0 and 2 put files into the client.
        if (e.type != 0 && e.type != 2) continue;
        // Later entries overwrite earlier ones, so the last entry per path key wins; entries
        // without a client path are skipped.
        if (const auto path = EntryClientPath(e)) newest[ClientPathKey(*path)] = {&e, *path};
    }
    for (const auto& [key, found] : newest) {
        const auto& [e, path] = found;
        // Only the newest entry of a path is considered; if it was not applied, the path is not
        // checked from the list at all.
        if (!applied.count(e->md5)) continue;
        // A type 0 file the record does not name is checked against the list's digest, with no
        // size, and owned by the entry itself.
        if (e->type == 0 && !recorded.count(key)) targets.push_back({path, e->md5, std::nullopt, e->md5, path});
        // An applied archive that no recorded file names cannot be checked member by member; it is
        // only listed when the caller asked.
        if (e->type == 2 && !archivesRecorded.count(e->md5 + key) && uncheckedArchives) uncheckedArchives->push_back(path);
    }
    return targets;
}

std::set<std::size_t> EntriesToApplyAgain(const std::vector<PatchEntry>& list, const std::set<std::string>& applied,
    const std::map<std::string, ClientFile>& recorded)
{
    std::set<std::size_t> again;
    // With no record there is nothing to compare, so no entry is applied again.
    if (recorded.empty()) return again;
    std::map<std::string, std::size_t> position;   // by digest: the last entry of it
    std::map<std::string, std::size_t> newest;     // by path key
    std::vector<std::optional<std::string>> keys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const PatchEntry& e = list[i];
        if (e.type != 0 && e.type != 2) continue;
        // Later indexes overwrite earlier ones, so position holds the last index of each digest.
        position[e.md5] = i;
        // keys[i] is set only for entries with a client path; newest holds the last such index per
        // path key.
        if (const auto path = EntryClientPath(e)) newest[*(keys[i] = ClientPathKey(*path))] = i;
    }
    std::map<std::string, std::vector<const ClientFile*>> byEntryPath;
    // Grouped by the path of the entry that put each file there, so an archive entry finds every
    // member it owns.
    for (const auto& [key, f] : recorded) byEntryPath[ClientPathKey(f.entryPath)].push_back(&f);
    // Another entry put f there later than entry i could have.
    const auto overwritten = [&](const ClientFile& f, std::size_t i) {
        if (f.entryMd5 == list[i].md5) return false;
        const auto owner = position.find(f.entryMd5);
        // Example: entry i = 5 owns path p, but the record says p came from digest b. If b's last
        // index is 2 (before 5) or b is not in the list, the entry is applied again; if b is at 7,
        // it is not.
        return owner == position.end() || owner->second < i;
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Only the newest entry for a path, and only one applied before, is considered.
        if (!keys[i] || newest[*keys[i]] != i || !applied.count(list[i].md5)) continue;
        bool apply = false;
        if (const auto found = byEntryPath.find(*keys[i]); found != byEntryPath.end())
            for (const ClientFile* f : found->second) apply = apply || overwritten(*f, i);
        // For a type 0 entry, the file recorded at the entry's own path also counts, whichever
        // entry the record names as its owner.
        if (const auto at = recorded.find(*keys[i]); list[i].type == 0 && at != recorded.end()) apply = apply || overwritten(at->second, i);
        if (apply) again.insert(i);
    }
    return again;
}

RepairRun CheckAndRepair(const std::vector<PatchEntry>& list, const std::set<std::string>& applied, const UpdateContext& context)
{
    RepairRun run;
    // Every return goes through finish: the cancel, if any, is reported first, then the summary,
    // with the still-damaged count in count.
    const auto finish = [&] {
        if (run.cancelled) Report(context, EventKind::CheckCancelled, "check cancelled");
        if (!context.ui) return run;
        LauncherEvent e;
        e.kind = EventKind::ClientChecked;
        e.step = LauncherStep::Repair;
        e.line = "client checked: " + std::to_string(run.checked) + " files, " + std::to_string(run.repaired) + " repaired";
        e.number = static_cast<std::uint64_t>(run.checked);
        e.index = run.repaired;
        e.count = run.damaged - run.repaired;
        if (run.cancelled) e.problem = Problem::Cancelled;   // the cancel was said already
        context.ui->event(e);
        return run;
    };
    std::string error;
    auto root = FolderHandle::Open(context.clientDir, error);
    if (!root) {
        Report(context, EventKind::FileNotRepaired, "error: cannot check the client: " + PlainText(error), {}, Problem::Other);
        // A client folder that cannot be opened counts as one damaged file, so whole() is false.
        run.damaged = 1;
        return finish();
    }
    std::string why;
    auto record = LoadClientFiles(*root, why);
    // A record that fails to load only warns; the check goes on with the targets the list alone
    // gives.
    if (!why.empty()) Report(context, EventKind::Warning, "warning: the record of the client's files is not read: " + PlainText(why));
    if (record && record->skipped > 0)
        Report(context, EventKind::Warning, "warning: " + std::to_string(record->skipped) + " lines of the record of the client's files skipped");
    std::vector<std::string> uncheckedArchives;
    const std::vector<CheckTarget> targets =
        CheckTargets(list, applied, record ? record->files : std::map<std::string, ClientFile>{}, &uncheckedArchives);
    for (const std::string& archive : uncheckedArchives)
        Report(context, EventKind::ArchiveUnchecked,
            "unchecked: " + PlainText(archive) + ": the files it unpacked were not recorded (applied by an older launcher)", PlainText(archive));
    run.unchecked = static_cast<int>(uncheckedArchives.size());

    Checker checker(context, *root);
    std::vector<std::string> verdicts = checker.checkAll(targets, run.cancelled);
    // A cancelled check repairs nothing, and checked stays 0, since it is counted only below.
    if (run.cancelled) return finish();
    std::vector<std::pair<const CheckTarget*, std::string>> damaged;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Every target counts as checked, the matching ones too.
        ++run.checked;
        if (verdicts[i].empty()) continue;
        Report(context, EventKind::FileDamaged, "damaged: " + PlainText(targets[i].path) + ": " + verdicts[i], PlainText(targets[i].path));
        // damaged keeps pointers into targets, which lives until the end of the run.
        damaged.push_back({&targets[i], std::move(verdicts[i])});
    }
    run.damaged = static_cast<int>(damaged.size());

    // The damaged files by the entry that owns them: each entry is fetched once.
    std::map<std::pair<std::string, std::string>, std::vector<const CheckTarget*>> byEntry;
    // Keyed by the same digest and path pair CheckTargets used, so each owning entry is fetched
    // once for all its damaged files.
    for (const auto& [t, differs] : damaged) byEntry[{t->entryMd5, ClientPathKey(t->entryPath)}].push_back(t);
    for (const auto& [owner, files] : byEntry) {
        // A cancel is honoured between entries.
        if (Cancelled(context)) {
            run.cancelled = true;
            return finish();
        }
        const PatchEntry* source = nullptr;
        // The whole list is scanned and the last entry matching digest, type and path wins.
        for (const PatchEntry& e : list)
            if (e.md5 == owner.first && (e.type == 0 || e.type == 2)) {
                const auto path = EntryClientPath(e);
                if (path && ClientPathKey(*path) == owner.second) source = &e;
            }
        if (!source) {
            for (const CheckTarget* t : files)
                Report(context, EventKind::FileNotRepaired, "error: cannot repair " + PlainText(t->path)
                        + ": the update list no longer holds the entry that put it there", PlainText(t->path), Problem::NoSource);
            continue;
        }
        std::map<std::string, std::set<std::string>> only;
        // For an archive, only the damaged members, keyed by the archive's digest, are unpacked; a
        // type 0 entry gets an empty filter.
        if (source->type == 2)
            for (const CheckTarget* t : files) only[source->md5].insert(ClientPathKey(t->path));
        // A failure is said per file below, as the repair's.
        FailureKeeper keeper(context.ui, false);
        // The copy carries the keeper and the filter for this apply only; the checker still
        // reports through the original ui.
        UpdateContext update = context;
        update.ui = &keeper;
        update.onlyMembers = &only;
        ApplyUpdates({*source}, update);
        for (const CheckTarget* t : files) {
            bool cancelled = false;
            // After a failed apply no file of the entry is digested again; each reads "not
            // applied".
            const std::string still = keeper.lastFailure ? "not applied" : checker.checkAgain(*t, cancelled);
            if (still.empty() && !cancelled) {
                ++run.repaired;
                Report(context, EventKind::FileRepaired, "repaired: " + PlainText(t->path), PlainText(t->path));
                continue;
            }
            // A cancel during the second digest or during the apply ends the whole run.
            if (cancelled || (keeper.lastFailure && keeper.lastFailure->problem == Problem::Cancelled)) {
                run.cancelled = true;
                return finish();
            }
            // A file that still differs after a successful apply is a digest mismatch.
            const Problem problem = keeper.lastFailure ? keeper.lastFailure->problem : Problem::DigestMismatch;
            Report(context, EventKind::FileNotRepaired, "error: cannot repair " + PlainText(t->path) + ": "
                    + (keeper.lastFailure ? Reason(*keeper.lastFailure) : "after the repair it still differs: " + still),
                PlainText(t->path), problem);
        }
    }
    return finish();
}
