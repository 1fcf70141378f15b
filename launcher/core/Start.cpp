/*
 * Runs the launcher's start for both front ends, headless and windowed: shortcut, server list,
 * update list, updates, then the quick check or the repair, and works out the game program for a
 * chosen server. Both lists go through FetchList, which fetches within the list limits, checks the
 * operator's signature when the record carries a key, stores the list in the client folder, and
 * only then lets it be read. The StartContext is passed by const reference to every step, and each
 * step reports through context.ui. WindowSteps reroutes those reports through a FailureKeeper, so
 * the player's message names the last failure. RetryWindowStart uses the WindowStart flags to run
 * again only the steps that failed.
 */
#include "Start.h"

#include "Leftovers.h"
#include "Limits.h"
#include "ListVerify.h"
#include "Messages.h"
#include "Problems.h"
#include "Text.h"
#include "ClientFiles.h"
#include "util/HUtil32.h"
#include "util/SafePath.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

// Builds an event whose other fields keep their defaults; callers set number, name or problem
// afterwards where needed.
LauncherEvent Event(EventKind kind, std::string line, LauncherStep step = LauncherStep::None)
{
    LauncherEvent e;
    e.kind = kind;
    e.line = std::move(line);
    e.step = step;
    return e;
}

// Without a ui every report is dropped, so the steps still run with nothing shown.
void Report(const StartContext& context, const LauncherEvent& e)
{
    if (context.ui) context.ui->event(e);
}

void Report(const StartContext& context, EventKind kind, const std::string& line, LauncherStep step = LauncherStep::None)
{
    Report(context, Event(kind, line, step));
}

void Report(const StartContext& context, const std::string& line)
{
    Report(context, EventKind::Note, line);
}

// httpStatus stays 0 when the failure did not come from an HTTP answer.
LauncherEvent Failure(std::string line, LauncherStep step, Problem problem, int httpStatus = 0)
{
    LauncherEvent e = Event(EventKind::Failure, std::move(line), step);
    e.problem = problem;
    e.httpStatus = httpStatus;
    return e;
}

void ReportDropped(const StartContext& context, const char* what, const std::vector<DroppedLine>& dropped)
{
    // The text in what picks both the event kind and the step: "server" gives ServerDropped under
    // ServerList, and anything else gives EntryDropped under PatchList.
    const bool server = std::string(what) == "server";
    for (const DroppedLine& d : dropped)
        Report(context, server ? EventKind::ServerDropped : EventKind::EntryDropped,
            std::string(what) + " dropped: line " + std::to_string(d.lineNumber) + ": " + ShownGbk(d.reason),
            server ? LauncherStep::ServerList : LauncherStep::PatchList);
}

// Stores a fetched list in the client folder, replacing the previous copy whole. A link or a
// folder in its place is not replaced.
bool StoreList(const StartContext& context, const std::string& fileName, const std::string& data, std::string& error)
{
    auto root = FolderHandle::Open(context.clientDir, error);
    if (!root) return false;
    const EntryState state = root->state(fileName);
    // Only a missing entry or a regular file may be replaced. A link, a folder or anything else is
    // refused, so the store never writes through a link or over a folder.
    if (state.kind == EntryKind::Link || state.kind == EntryKind::Folder || state.kind == EntryKind::Other) {
        error = state.kind == EntryKind::Link ? "it is a link" : "it is not a regular file";
        return false;
    }
    // Data goes to a temporary file first and is put in place under fileName only after write and
    // finish succeed. The && chain stops at the first failing step, with error set by that step.
    auto file = root->createTemporary(std::string(kOwnNamePrefix) + "list-", error);
    return file && file->write(data.data(), data.size(), error) && file->finish(0, error)
        && file->putInPlace(*root, fileName, error, &state);
}

// Fetches a list or its signature (address in GBK) whole into sink, within the list deadline.
FetchResult FetchWhole(const StartContext& context, const std::string& address, std::uint64_t maxBytes, StringSink& sink,
    LauncherStep step)
{
    Report(context, EventKind::Connecting, {}, step);
    FetchLimits limits;
    // The stall timeout comes from the player's seconds: for example, 30 gives 30,000 ms.
    limits.stallTimeout = std::chrono::milliseconds(static_cast<long long>(context.timeoutSeconds * 1000));
    limits.stallBytes = kStallBytes;
    limits.deadline = kListDeadline;
    limits.maxBytes = maxBytes;
    limits.requireKnownEnd = true;
    FetchGuard guard(limits, sink, context.cancel);
    // Addresses are held as GBK and converted to UTF-8 only for the fetcher.
    return WithGuardsKind(context.fetcher->fetch(GbkToUtf8(address), guard), guard);
}

std::string SequenceStateName(const std::string& fileName)
{
    return fileName + ".seq";
}

// The newest sequence accepted for a signed list; 0 when none was. Only this launcher writes the
// file (no list entry may name it), so a damaged one is reported and read as 0.
std::uint64_t AcceptedSequence(const StartContext& context, const std::string& fileName)
{
    std::string error;
    auto root = FolderHandle::Open(context.clientDir, error);
    const std::string name = SequenceStateName(fileName);
    // A missing folder or a missing file is the normal first run and reads as 0 with no warning.
    if (!root || root->state(name).kind == EntryKind::Missing) return 0;
    auto file = root->openForReading(name, error);
    // Only a file of 32 bytes or less is read. A larger one, for example 40 bytes, leaves text
    // empty, skips the branch and ends in the warning. An empty file skips readAt and is left to
    // ParseSequenceState.
    std::string text(file && file->size() <= 32 ? static_cast<std::size_t>(file->size()) : 0, '\0');
    if (file && file->size() <= 32 && (text.empty() || file->readAt(0, text.data(), text.size())))
        if (const auto sequence = ParseSequenceState(text)) return *sequence;
    Report(context, EventKind::Warning, "warning: " + PlainText(JoinPath(context.clientDir, name)) + " is unreadable; read as 0");
    return 0;
}

// Checks the signature beside a fetched list. False with the reason in why.
bool CheckListSignature(const StartContext& context, const std::string& address, const std::string& fileName,
    const std::string& data, std::uint64_t& sequence, std::string& why, LauncherStep step)
{
    const KeyBlock& key = context.settings.key;
    // FetchList comes here whenever the key is not Absent, so a damaged key refuses the list
    // instead of skipping the check.
    if (key.state != KeyBlockState::Present) {
        why = "the launcher's key is unreadable";
        return false;
    }
    const std::string sigAddress = SignatureAddress(address);
    StringSink sink;
    const FetchResult result = FetchWhole(context, sigAddress, kMaxSignatureFileSize, sink, step);
    if (!result.ok) {
        why = ShownGbk(sigAddress) + ": " + PlainText(result.error);
        return false;
    }
    const auto signature = ParseSignatureFile(sink.data);
    if (!signature) {
        why = "the signature file is not one of ours";
        return false;
    }
    // Binding the signature to the file name keeps a signature for the server list from being
    // accepted for the update list, and the reverse.
    if (signature->name != fileName) {
        why = "the signature is for " + PlainText(signature->name);
        return false;
    }
    // The signed bytes are a prefix built from the name and the sequence, followed by the list
    // itself, so neither can be changed without the check failing.
    if (!VerifyListSignature(key.point, SignedPrefix(signature->name, signature->sequence), data, signature->signature)) {
        why = "the signature does not match the list";
        return false;
    }
    const std::uint64_t accepted = AcceptedSequence(context, fileName);
    // An equal sequence passes, so the same list can be fetched again. If 7 was accepted, a
    // signature with sequence 6 is refused and one with 7 or 8 is accepted.
    if (signature->sequence < accepted) {
        why = "the list is older than one already accepted (sequence " + std::to_string(signature->sequence) + " < "
            + std::to_string(accepted) + ")";
        return false;
    }
    sequence = signature->sequence;
    return true;
}

// Fetches a list address into data and stores it as fileName. False when nothing usable arrived.
bool FetchList(const StartContext& context, const std::string& address, const std::string& fileName, LauncherStep step,
    std::string& data, std::string& errorLine, bool* notSigned = nullptr)
{
    const char* what = step == LauncherStep::ServerList ? "server list" : "update list";
    const std::string shown = ShownGbk(address);
    // Fills errorLine, reports a Failure and returns false, so each check below can end with
    // return fail(...).
    const auto fail = [&](const std::string& why, Problem problem, int status = 0) {
        errorLine = std::string("error: ") + what + " unreachable: " + why;
        Report(context, Failure(errorLine, step, problem, status));
        return false;
    };
    if (!IsWebAddress(address)) return fail("\"" + shown + "\" is not an http or https address", Problem::BadAddress);
    if (!context.fetcher) return fail(shown + ": no fetcher", Problem::Other);
    StringSink sink;
    const FetchResult result = FetchWhole(context, address, kMaxListBytes, sink, step);
    if (!result.ok) return fail(shown + ": " + PlainText(result.error), ProblemOf(result), result.httpStatus);
    data = std::move(sink.data);
    std::string why;
    std::uint64_t sequence = 0;
    // A list is checked when the key is Present or unreadable; only a record without a key skips
    // the signature.
    const bool signedList = context.settings.key.state != KeyBlockState::Absent;
    if (signedList && !CheckListSignature(context, address, fileName, data, sequence, why, step)) {
        errorLine = std::string("error: ") + what + " not signed by its operator: " + why;
        Report(context, Failure(errorLine, step, Problem::NotSigned));
        if (notSigned) *notSigned = true;
        // A refused list is neither stored nor read, and its sequence file is not touched.
        data.clear();
        return false;
    }
    // A failure to store is only a warning: the list in memory is still used and the step goes on.
    if (!StoreList(context, fileName, data, why))
        Report(context, EventKind::Warning, "warning: cannot store " + PlainText(JoinPath(context.clientDir, fileName)) + ": "
                + PlainText(why) + "; the list is read from what arrived", step);
    Report(context, EventKind::ListFetched, "fetched: " + shown + " -> " + fileName + " (" + std::to_string(data.size()) + " bytes)",
        step);
    // The sequence is stored only after the signature check passed. This raises the floor that
    // AcceptedSequence enforces next time, even when storing the list itself failed.
    if (signedList) {
        if (!StoreList(context, SequenceStateName(fileName), SequenceStateText(sequence), why))
            Report(context, EventKind::Warning, "warning: cannot store "
                    + PlainText(JoinPath(context.clientDir, SequenceStateName(fileName))) + ": " + PlainText(why), step);
        Report(context, EventKind::SignatureVerified, "signature verified: " + fileName + " sequence " + std::to_string(sequence),
            step);
    }
    return true;
}

// Once the update list is known, what killed runs left and kept downloads no entry wants go.
void SweepLeftovers(const StartContext& context, const PatchListStep& patches)
{
    // RemoveLeftovers needs the list's entries to know which kept downloads are still wanted, so
    // nothing is swept without a read list.
    if (!patches.ok) return;
    RemoveLeftovers(context.clientDir, context.selfPath, patches.entries, [&context](const std::string& line) { Report(context, line); });
}

} // namespace

StartContext MakeStartContext(const LauncherOptions& options, const std::string& selfPath, const std::string& defaultDesktop)
{
    StartContext context;
    context.selfPath = selfPath;
    // A given client folder is made absolute; otherwise the folder of the launcher's own file is
    // used.
    context.clientDir = options.clientDir ? AbsolutePath(*options.clientDir) : FolderOf(selfPath);
    context.desktopDir = options.desktopDir ? AbsolutePath(*options.desktopDir) : defaultDesktop;
    context.timeoutSeconds = options.timeoutSeconds;
    context.repair = options.repair;
    return context;
}

bool MakeShortcut(const StartContext& context)
{
    std::string result;
    const std::string name = ShownGbk(context.settings.lnkName);
    // A missing writer is reported with the same "error: shortcut" wording as a failed one and
    // also returns false, which RunHeadless counts as a failure.
    if (!context.writeShortcut) {
        Report(context, EventKind::Warning, "error: shortcut: this launcher makes no shortcut", LauncherStep::Shortcut);
        return false;
    }
    if (!context.writeShortcut(context.desktopDir, name, context.selfPath, FolderOf(context.selfPath), result)) {
        Report(context, EventKind::Warning, "error: shortcut: " + PlainText(result), LauncherStep::Shortcut);
        return false;
    }
    Report(context, EventKind::Shortcut, "shortcut: " + PlainText(result), LauncherStep::Shortcut);
    return true;
}

ServerListStep LoadServerList(const StartContext& context)
{
    ServerListStep step;
    std::string data;
    // Every way out of this step reports ServersOffered, with 0 on failure, so the ui always gets
    // a count.
    const auto offered = [&context](std::size_t count) {
        LauncherEvent e = Event(EventKind::ServersOffered, "servers offered: " + std::to_string(count), LauncherStep::ServerList);
        e.number = count;
        Report(context, e);
    };
    if (!FetchList(context, context.settings.gameListUrl, kServerListName, LauncherStep::ServerList, data, step.error,
            &step.notSigned)) {
        offered(0);
        return step;
    }
    ServerListReading reading = ReadServerList(data, ListKey());
    // Swapping with an empty string releases the raw list's memory once it has been parsed.
    std::string().swap(data);
    // Lines the reader dropped are reported even when the list as a whole is then refused.
    ReportDropped(context, "server", reading.dropped);
    if (!reading.ok) {
        step.error = "error: server list: " + ShownGbk(reading.error);
        Report(context, Failure(step.error, LauncherStep::ServerList, Problem::ListUnreadable));
        offered(0);
        return step;
    }
    for (const ServerEntry& s : reading.servers) {
        LauncherEvent e = Event(EventKind::ServerKept, "server kept: " + ShownGbk(s.name) + " " + ShownGbk(s.ip) + ":"
                + ShownGbk(s.port) + " notice: " + ShownGbk(s.notice), LauncherStep::ServerList);
        e.name = ShownGbk(s.name);
        Report(context, e);
    }
    offered(reading.servers.size());
    step.ok = true;
    step.servers = std::move(reading.servers);
    return step;
}

std::vector<ServerChoice> ServerChoices(const std::vector<ServerEntry>& servers)
{
    std::vector<ServerChoice> choices;
    choices.reserve(servers.size());
    for (const ServerEntry& s : servers) {
        ServerChoice c;
        c.group = ShownGbk(s.group);
        c.name = ShownGbk(s.name);
        c.host = ShownGbk(s.ip);
        c.port = ShownGbk(s.port);
        c.notice = ShownGbk(s.notice);
        c.home = ShownGbk(s.home);
        // A server is playable only when its host passes IsServerHost and its port parses.
        // PrepareGameStart refuses any other server.
        c.playable = IsServerHost(s.ip) && ParsePort(s.port).has_value();
        c.noticeOpens = IsWebAddress(s.notice);
        c.homeOpens = IsWebAddress(s.home);
        choices.push_back(std::move(c));
    }
    return choices;
}

PatchListStep LoadPatchList(const StartContext& context)
{
    PatchListStep step;
    std::string data;
    if (!FetchList(context, context.settings.patchListUrl, kPatchListName, LauncherStep::PatchList, data, step.error,
            &step.notSigned))
        return step;
    // Every entry is read: the rollback rule and the repair look at those applied before too.
    PatchListReading reading = ReadPatchList(data, ListKey());
    // Releases the raw list's memory once it has been parsed, as for the server list.
    std::string().swap(data);
    if (!reading.ok) {
        ReportDropped(context, "entry", reading.dropped);
        step.error = "error: update list: " + ShownGbk(reading.error);
        Report(context, Failure(step.error, LauncherStep::PatchList, Problem::ListUnreadable));
        return step;
    }
    // The applied digests and the record of files decide, entry by entry, what still has to be
    // applied.
    const std::set<std::string> applied = LoadAppliedDigests(context.clientDir);
    std::set<std::size_t> again;
    std::string why;
    // When the folder or its file record cannot be loaded, again stays empty and every applied
    // entry is dropped as already applied.
    if (auto root = FolderHandle::Open(context.clientDir, why))
        if (auto record = LoadClientFiles(*root, why)) again = EntriesToApplyAgain(reading.entries, applied, record->files);
    std::vector<PatchEntry> toApply;
    for (std::size_t i = 0; i < reading.entries.size(); ++i) {
        const PatchEntry& entry = reading.entries[i];
        // An entry whose digest was never applied is taken. An applied one is taken again only if
        // the rollback rule named its index. Any other applied entry becomes a dropped line at its
        // own list line.
        if (!applied.count(entry.md5)) {
            toApply.push_back(entry);
        } else if (again.count(i)) {
            Report(context, "applied again: " + ShownGbk(entry.dir + entry.name)
                    + ": another entry's version is in place and the list names this one last");
            toApply.push_back(entry);
        } else {
            reading.dropped.push_back({reading.lineNumbers[i], {}, "already applied"});
        }
    }
    // Merges the "already applied" drops with the reader's drops so they are reported in line
    // order. The sort is stable, so drops on the same line keep their order.
    std::stable_sort(reading.dropped.begin(), reading.dropped.end(),
        [](const DroppedLine& a, const DroppedLine& b) { return a.lineNumber < b.lineNumber; });
    ReportDropped(context, "entry", reading.dropped);
    for (const PatchEntry& entry : toApply) {
        LauncherEvent e = Event(EventKind::EntryToApply, "entry to apply: type " + std::to_string(entry.type) + " "
                + ShownGbk(entry.dir + entry.name) + " " + ShownGbk(entry.md5), LauncherStep::PatchList);
        e.name = ShownGbk(entry.dir + entry.name);
        Report(context, e);
    }
    step.ok = true;
    step.entries = std::move(toApply);
    // all keeps every entry, applied ones included, so RepairClient can check the whole client
    // without reading the list again.
    step.all = std::move(reading.entries);
    return step;
}

UpdateContext MakeUpdateContext(const StartContext& context)
{
    UpdateContext update;
    update.clientDir = context.clientDir;
    update.selfPath = context.selfPath;
    update.fetcher = context.fetcher;
    update.ui = context.ui;
    update.timeoutSeconds = context.timeoutSeconds;
    update.cancel = context.cancel;
    return update;
}

std::size_t QuickCheckClient(const StartContext& context)
{
    std::string why;
    auto root = FolderHandle::Open(context.clientDir, why);
    const auto record = root ? LoadClientFiles(*root, why) : std::nullopt;
    // No folder or no record of the client's files means there is nothing to compare, and nothing
    // is reported.
    if (!record) return 0;
    const std::size_t differing = QuickCheck(context.clientDir, record->files).size();
    if (differing == 0) return 0;
    LauncherEvent e = Event(EventKind::QuickCheckDiffers, "quick check: " + std::to_string(differing)
            + " files differ from what the updates put there or are missing (--repair checks and repairs the client)",
        LauncherStep::Repair);
    e.number = differing;
    Report(context, e);
    return differing;
}

RepairRun RepairClient(const StartContext& context, const PatchListStep* patches)
{
    PatchListStep read;
    // A list already read is reused; a missing or failed one is read now, and that read reports
    // its own events.
    if (!patches || !patches->ok) {
        read = LoadPatchList(context);
        patches = &read;
    }
    // A list that still cannot be read gives a run with damaged set to 1 and nothing repaired.
    if (!patches->ok) {
        RepairRun failed;
        failed.damaged = 1;
        return failed;
    }
    return CheckAndRepair(patches->all, LoadAppliedDigests(context.clientDir), MakeUpdateContext(context));
}

namespace {

// The updates of a headless run: whether they left the client as the list has it, so far as
// they were allowed to.
bool HeadlessUpdates(const StartContext& context, const PatchListStep& patches, bool consent)
{
    // An empty list of entries counts as success.
    if (patches.entries.empty()) {
        Report(context, EventKind::NothingToApply, "nothing to apply", LauncherStep::PatchList);
        return true;
    }
    // Without consent the updates are skipped but the run still counts as success; RunHeadless
    // decides the exit code.
    if (!consent) {
        Report(context, EventKind::NoConsent, "updates not applied: no consent (--yes applies them)", LauncherStep::Update);
        return true;
    }
    const UpdateRun run = ApplyUpdates(patches.entries, MakeUpdateContext(context));
    LauncherEvent applied = Event(EventKind::UpdatesApplied, "updates applied: " + std::to_string(run.applied), LauncherStep::Update);
    applied.number = static_cast<std::uint64_t>(run.applied);
    Report(context, applied);
    if (run.outcome == UpdateOutcome::LauncherReplaced) Report(context, "closing: the new launcher takes over at the next start");
    // A replaced launcher counts as success; only a Failed outcome makes the updates fail.
    return run.outcome != UpdateOutcome::Failed;
}

} // namespace

int RunHeadless(const StartContext& context, bool consent)
{
    if (!context.restoredLine.empty()) Report(context, context.restoredLine);
    Report(context, "launcher: " + ShownGbk(context.settings.lnkName));
    // A failed shortcut or server list is remembered in ok but does not stop the run. ok stands
    // after && so LoadServerList runs even when the shortcut failed.
    bool ok = MakeShortcut(context);
    ok = LoadServerList(context).ok && ok;
    const PatchListStep patches = LoadPatchList(context);
    SweepLeftovers(context, patches);
    // Without the update list nothing further can be judged, so the run ends at once with
    // ExitFailed.
    if (!patches.ok) return ExitFailed;
    const bool updated = HeadlessUpdates(context, patches, consent);
    // Without --repair the quick check only reports; how many files differ does not change the
    // exit code.
    if (!context.repair) {
        QuickCheckClient(context);
        return ok && updated ? ExitOk : ExitFailed;
    }
    // Asking for a repair without consent fails the run rather than skipping the repair silently.
    if (!consent) {
        Report(context, EventKind::NoConsent, "client not repaired: no consent (--yes repairs it)", LauncherStep::Repair);
        return ExitFailed;
    }
    const RepairRun repair = RepairClient(context, &patches);
    return ok && updated && repair.whole() ? ExitOk : ExitFailed;
}

namespace {

// The steps of the window's start, each of which a window may run again.
class WindowSteps {
public:
    // keeper_ is declared before context_ and is built first from the original ui. The copied
    // context then points its ui at keeper_, so every report of these steps passes through it and
    // failure() can read the last one.
    explicit WindowSteps(const StartContext& original) : keeper_(original.ui), context_(original)
    {
        context_.ui = &keeper_;
    }

    const StartContext& context() const { return context_; }
    bool cancelled() const { return context_.cancel && context_.cancel->load(); }

    void servers(WindowStart& result)
    {
        // Clearing the last failure makes the message below name this step's failure rather than
        // an earlier one.
        keeper_.lastFailure.reset();
        const ServerListStep servers = LoadServerList(context_);
        // The servers are shown even on failure, then as an empty list.
        keeper_.showServers(ServerChoices(servers.servers));
        result.serversOk = servers.ok;
        // A cancelled step gets no message; the player stopped it.
        if (!servers.ok && !cancelled()) keeper_.tell(StepFailureMessage(LauncherStep::ServerList, failure()), true);
    }

    // The update list, and the updates it names; the player is asked first unless askFirst is false
    // (running a failed update again: the player agreed before and pressed "重试").
    void updates(WindowStart& result, bool askFirst)
    {
        keeper_.lastFailure.reset();
        const PatchListStep patches = LoadPatchList(context_);
        SweepLeftovers(context_, patches);
        result.patchesOk = patches.ok;
        if (!patches.ok) {
            // Not being able to update is shown in the status line; only a refused list is told.
            if (patches.notSigned && !cancelled()) keeper_.tell(StepFailureMessage(LauncherStep::PatchList, failure()), true);
            return;
        }
        if (cancelled()) return;
        if (patches.entries.empty()) {
            // Clears an earlier failed update when a retry finds nothing left to apply.
            result.updateIncomplete = false;
            Report(context_, EventKind::NothingToApply, {}, LauncherStep::PatchList);
            result.quickCheckDiffers = QuickCheckClient(context_);
            return;
        }
        // The question gives the number of entries to apply; refusing leaves consented false, so a
        // retry asks again.
        if (askFirst && !keeper_.askConsent("发现 " + std::to_string(patches.entries.size()) + " 个更新文件，是否现在更新？")) {
            Report(context_, EventKind::NoConsent, {}, LauncherStep::Update);
            return;
        }
        result.consented = true;
        // Cleared again so that a failure message refers to the updates, not to the list step.
        keeper_.lastFailure.reset();
        const UpdateRun run = ApplyUpdates(patches.entries, MakeUpdateContext(context_));
        result.outcome = run.outcome;
        result.updateIncomplete = run.outcome == UpdateOutcome::Failed;
        if (cancelled()) return;
        if (run.outcome == UpdateOutcome::Failed) {
            keeper_.tell(StepFailureMessage(LauncherStep::Update, failure()), true);
        } else if (run.outcome == UpdateOutcome::LauncherReplaced) {
            keeper_.tell(LauncherReplacedMessage(), false);
            // closeWindow makes CanRetry false: the new launcher takes over.
            result.closeWindow = true;
        } else {
            LauncherEvent applied;
            applied.kind = EventKind::UpdatesApplied;
            applied.step = LauncherStep::Update;
            applied.number = static_cast<std::uint64_t>(run.applied);
            Report(context_, applied);
            result.quickCheckDiffers = QuickCheckClient(context_);
        }
    }

private:
    // Null when no failure was recorded during the step; StepFailureMessage then gets nothing to
    // name.
    const LauncherEvent* failure() const { return keeper_.lastFailure ? &*keeper_.lastFailure : nullptr; }

    FailureKeeper keeper_;
    StartContext context_;
};

} // namespace

bool CanRetry(const WindowStart& start)
{
    // For example, servers and list read but an update failed gives true. Once the window is to
    // close, nothing is retried.
    return !start.closeWindow && (!start.serversOk || !start.patchesOk || start.updateIncomplete);
}

WindowStart RunWindowStart(const StartContext& context)
{
    // This WindowSteps only routes the restore line and the shortcut through a keeper;
    // RetryWindowStart builds its own.
    WindowSteps steps(context);
    if (!context.restoredLine.empty()) Report(steps.context(), context.restoredLine);
    MakeShortcut(steps.context());
    // A default WindowStart has serversOk, patchesOk and consented false, so every step runs and
    // the player is asked.
    return RetryWindowStart(context, WindowStart{});
}

WindowStart RetryWindowStart(const StartContext& context, const WindowStart& previous)
{
    WindowSteps steps(context);
    WindowStart result = previous;
    // The server list is fetched again only if it failed before; a cancel during it ends the retry
    // there.
    if (!result.serversOk) {
        steps.servers(result);
        if (steps.cancelled()) return result;
    }
    // The update step runs again when the list failed or an update was left incomplete. It asks
    // only if the player had not agreed before.
    if (!result.patchesOk || result.updateIncomplete) steps.updates(result, !result.consented);
    return result;
}

GameStart PrepareGameStart(const StartContext& context, const ServerChoice& server)
{
    GameStart start;
    if (!server.playable) {
        start.message = "服务器地址或端口无效:\n" + server.host + ":" + server.port;
        return start;
    }
    // The exact conversion fails on bytes that are not valid GBK; the message then falls back to
    // ShownGbk for display.
    const auto name = GbkToUtf8Exact(context.settings.clientFileName);
    const std::string shownName = name ? PlainText(*name) : ShownGbk(context.settings.clientFileName);
    // The status line and the messages show this path: in the platform's own form.
    start.program = JoinPath(context.clientDir, name ? *name : std::string(), kNativeSeparator);
    std::error_code ec;
    // The name must be non-empty, a plain file name with no folder parts, and a regular file in
    // the client folder.
    if (!name || name->empty() || !IsPlainFileName(*name) || !std::filesystem::is_regular_file(FsPath(start.program), ec)) {
        start.message = "找不到游戏程序:\n" + JoinPath(PlainText(context.clientDir), shownName, kNativeSeparator);
        return start;
    }
    // Host and port are passed as the plain texts that ServerChoices made.
    start.arguments = {server.host, server.port};
    start.workDir = context.clientDir;
    start.ok = true;
    return start;
}
