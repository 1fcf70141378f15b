/*
 * Checks what a web server serves by running the launcher core's own list loading against a
 * throwaway client folder, then fetching every update entry and comparing its digest. RunCheck
 * reads the server list and then the patch list through CheckList. CheckList turns refusals,
 * dropped lines, unplayable servers and stale signature sequences into ListFindings. Each read
 * goes through ReadList, which points a StartContext at a fresh ScratchClientFolder and collects
 * the core's events in ListEvents. When the patch list was read, CheckEntries spreads its entries
 * over worker threads, each with its own fetcher, and CheckEntry digests each body through a
 * DigestSink. HasFaults, FindingLines and EntryFindingText turn the CheckReport into a verdict and
 * text lines.
 */
#include "Check.h"

#include "ClientFolder.h"
#include "Limits.h"
#include "Start.h"
#include "Text.h"
#include "util/ListFiles.h"
#include "util/ListSignature.h"
#include "util/Md5.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Collects what the core reports while it reads a list; nothing is shown.
class ListEvents : public LauncherUi {
public:
    // Text lines are dropped; only the structured events are kept for CheckList to inspect.
    void reportLine(const std::string&) override {}
    void event(const LauncherEvent& e) override { events.push_back(e); }
    // Every question the core asks is answered no, so a check never grants anything on the
    // operator's behalf.
    bool askConsent(const std::string&) override { return false; }
    std::vector<LauncherEvent> events;
};

// The folder a launcher would keep the lists in: a fresh one for every check, so that no
// sequence accepted earlier and no applied digest changes what is read.
class ScratchClientFolder {
public:
    // Tries up to 16 random names under the system temp folder. create_directory returns false for
    // a name that already exists, so a clash just moves on to the next attempt. After 16 failures
    // path_ stays empty and ok() is false.
    ScratchClientFolder()
    {
        std::random_device random;
        std::error_code ec;
        const auto base = std::filesystem::temp_directory_path(ec);
        for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
            std::ostringstream name;
            name << "launcher-check-" << std::hex << random() << random();
            const auto candidate = base / name.str();
            if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
        }
    }
    // Removes the folder and everything the core wrote into it; errors are swallowed through ec so
    // destruction cannot throw.
    ~ScratchClientFolder()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchClientFolder(const ScratchClientFolder&) = delete;
    ScratchClientFolder& operator=(const ScratchClientFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    std::string utf8() const
    {
        // u8string holds char8_t, so the bytes are copied one by one into the plain std::string
        // the core takes; the UTF-8 text is unchanged.
        const std::u8string text = path_.u8string();
        return std::string(text.begin(), text.end());
    }
    // Reads the "<listName>.seq" file the core leaves in the folder. A file that cannot be opened
    // leaves the stream false and yields nullopt; otherwise its text goes to ParseSequenceState.
    std::optional<std::uint64_t> acceptedSequence(const char* listName) const
    {
        std::ifstream in(path_ / (std::string(listName) + ".seq"), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return in ? ParseSequenceState(text) : std::nullopt;
    }

private:
    std::filesystem::path path_;
};

// The outcome of one ReadList: servers are filled for the server list, entries for the patch list,
// and sequence only after a verified read.
struct ListRead {
    bool ok = false;
    bool notSigned = false;
    std::string error;
    std::vector<LauncherEvent> events;
    std::vector<ServerEntry> servers;
    std::vector<PatchEntry> entries;
    std::optional<std::uint64_t> sequence;
};

// Loads one list with the same code a launcher runs at start. Every call gets its own scratch
// folder, so the second read CheckList may make starts with nothing left by the first.
ListRead ReadList(ListName list, const CheckSettings& settings, bool verify, Fetcher& fetcher, const CheckOptions& options)
{
    ListRead read;
    ScratchClientFolder folder;
    if (!folder.ok()) {
        read.error = "cannot make a temporary folder for the lists";
        return read;
    }
    ListEvents events;
    StartContext context;
    context.settings.present = true;
    context.settings.gameListUrl = settings.serverListUrl;
    context.settings.patchListUrl = settings.patchListUrl;
    // Without verify the key block keeps its default, so the list is read without a key. With
    // verify, a point of the wrong size is passed as Malformed rather than dropped, so the core
    // decides how to treat it.
    if (verify) {
        context.settings.key.state = settings.publicPoint.size() == kPublicKeyPointSize ? KeyBlockState::Present : KeyBlockState::Malformed;
        context.settings.key.point = settings.publicPoint;
    }
    context.clientDir = folder.utf8();
    // The launcher's own path is placed inside the scratch folder, so nothing the core derives
    // from it points at a real install.
    context.selfPath = context.clientDir + "/launcher";
    context.timeoutSeconds = options.timeoutSeconds;
    context.fetcher = &fetcher;
    context.ui = &events;
    context.cancel = options.cancel;
    if (list == ListName::ServerList) {
        ServerListStep step = LoadServerList(context);
        read.ok = step.ok;
        read.notSigned = step.notSigned;
        read.error = step.error;
        read.servers = std::move(step.servers);
    } else {
        PatchListStep step = LoadPatchList(context);
        read.ok = step.ok;
        read.notSigned = step.notSigned;
        read.error = step.error;
        read.entries = std::move(step.entries);
    }
    // Only a verified, accepted read leaves a sequence worth comparing; an unverified read reports
    // none, which keeps the Older check below from firing.
    if (read.ok && verify) read.sequence = folder.acceptedSequence(ListFileName(list));
    read.events = std::move(events.events);
    return read;
}

// Reads a list as a launcher would and notes what the operator should know about it. A list
// refused as not signed is read once more without the key, so its entries can still be checked.
ListRead CheckList(ListName list, const CheckSettings& settings, Fetcher& fetcher, const CheckOptions& options,
    std::vector<ListFinding>& findings)
{
    // Every finding added here is tagged with the list being checked.
    const auto add = [&](ListFindingKind kind, std::string detail) { findings.push_back({list, kind, std::move(detail)}); };
    const bool keyUsable = settings.publicPoint.size() == kPublicKeyPointSize;
    // A key that cannot be used is reported once, and the list is then read unverified, so its
    // contents are still checked.
    if (settings.signing && !keyUsable) add(ListFindingKind::KeyUnreadable, "the tool's public key could not be read");
    ListRead read = ReadList(list, settings, settings.signing && keyUsable, fetcher, options);
    // For example, with signing on and a list lacking a valid signature, each NotSigned failure
    // line becomes a finding before the list is read again.
    if (read.notSigned) {
        for (const LauncherEvent& e : read.events)
            if (e.kind == EventKind::Failure && e.problem == Problem::NotSigned) add(ListFindingKind::NotSigned, e.line);
        // The unverified read replaces the first one, so the entry and server checks below run on
        // what the launcher would read without a key.
        read = ReadList(list, settings, false, fetcher, options);
    }
    if (!read.ok) {
        // A ListFetched event means the body arrived, so the failure was in reading it
        // (Unreadable) rather than in reaching the server (Unreachable).
        const bool fetched = std::any_of(read.events.begin(), read.events.end(),
            [](const LauncherEvent& e) { return e.kind == EventKind::ListFetched; });
        add(fetched ? ListFindingKind::Unreadable : ListFindingKind::Unreachable, read.error);
        return read;
    }
    for (const LauncherEvent& e : read.events) {
        if (e.kind == EventKind::ServerDropped) add(ListFindingKind::ServerDropped, e.line);
        if (e.kind == EventKind::EntryDropped) add(ListFindingKind::EntryDropped, e.line);
    }
    // For the patch list read.servers is empty, so this loop adds nothing there.
    for (const ServerChoice& server : ServerChoices(read.servers))
        if (!server.playable)
            add(ListFindingKind::ServerUnplayable, "server \"" + server.name + "\" " + server.host + ":" + server.port
                    + " is not a host and port the launcher starts the game with");
    // For example, if the tool last wrote sequence 9 and the server serves 7, "sequence 7 is older
    // than 9" is added. If either value is missing, nothing is compared.
    const auto last = list == ListName::ServerList ? settings.lastServerListSequence : settings.lastPatchListSequence;
    if (read.sequence && last && *read.sequence < *last)
        add(ListFindingKind::Older, "sequence " + std::to_string(*read.sequence) + " is older than " + std::to_string(*last)
                + ", the one the tool last wrote");
    return read;
}

// Only this many leading bytes are kept for LooksLikeWebPage; the rest of the body is only
// digested.
constexpr std::size_t kSniffBytes = 512;

// Digests the body as it comes, keeps its start to tell a web page, and counts it for progress.
class DigestSink : public FetchSink {
public:
    explicit DigestSink(std::atomic<std::uint64_t>& total) : total_(total) {}
    // Always returns true, so the fetch runs to the end. The start is capped: with 500 bytes kept
    // and a 100-byte chunk arriving, only 12 more are appended.
    bool write(const char* data, std::size_t size, std::string&) override
    {
        md5.update(data, size);
        if (start.size() < kSniffBytes) start.append(data, std::min(size, kSniffBytes - start.size()));
        // Relaxed order is enough: the total is read only for progress and after the workers are
        // joined.
        total_.fetch_add(size, std::memory_order_relaxed);
        return true;
    }
    bool begin(const FetchResponseHead& head, std::string&) override
    {
        this->head = head;
        return true;
    }
    Md5 md5;
    std::string start;
    FetchResponseHead head;

private:
    std::atomic<std::uint64_t>& total_;
};

// Compares a lowercased ASCII copy. After leading whitespace and the listed marker bytes, the
// first character must be '<', and one of the tags must appear anywhere in the kept start. Empty
// or blank input is not a web page.
bool LooksLikeWebPage(std::string_view start)
{
    std::string lower;
    for (const char c : start) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const std::size_t first = lower.find_first_not_of(" \t\r\n\xef\xbb\xbf");
    if (first == std::string::npos || lower[first] != '<') return false;
    for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<title"})
        if (lower.find(tag) != std::string::npos) return true;
    return false;
}

// All three timeout kinds map to TooSlow. A cancelled fetch maps to NotChecked, so CheckEntries
// counts that entry as cancelled rather than faulty.
EntryVerdict VerdictOf(FetchFailure failure)
{
    switch (failure) {
    case FetchFailure::HttpStatus: return EntryVerdict::HttpStatus;
    case FetchFailure::CutShort: return EntryVerdict::CutShort;
    case FetchFailure::Stalled:
    case FetchFailure::Deadline:
    case FetchFailure::TimedOut: return EntryVerdict::TooSlow;
    case FetchFailure::Address: return EntryVerdict::BadAddress;
    case FetchFailure::Cancelled: return EntryVerdict::NotChecked;
    default: return EntryVerdict::Failed;
    }
}

std::string EntryPath(const PatchEntry& entry)
{
    return ShownGbk(entry.dir + entry.name);
}

// Runs the launcher's own entry check first, so an entry the launcher would refuse is never
// fetched. The "no fetcher" case keeps the default Failed verdict.
EntryFinding CheckEntry(const PatchEntry& entry, int index, Fetcher* fetcher, const CheckOptions& options,
    std::atomic<std::uint64_t>& bytes)
{
    EntryFinding f;
    f.index = index;
    f.type = entry.type;
    f.path = EntryPath(entry);
    f.address = ShownGbk(entry.url);
    f.md5 = ShownGbk(entry.md5);
    switch (CheckPatchEntry(entry)) {
    case PatchLineProblem::None: break;
    case PatchLineProblem::Address:
        f.verdict = EntryVerdict::BadAddress;
        f.detail = "not an http or https address";
        return f;
    default:
        f.verdict = EntryVerdict::Refused;
        f.detail = "the launcher refuses the entry (its type, folder, name or digest)";
        return f;
    }
    if (!fetcher) {
        f.detail = "no fetcher";
        return f;
    }
    DigestSink sink(bytes);
    FetchLimits limits;
    // The launcher's stall timeout in seconds becomes milliseconds, e.g. 30 → 30000.
    limits.stallTimeout = std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000));
    limits.stallBytes = kStallBytes;
    FetchGuard guard(limits, sink, options.cancel);
    const FetchResult result = WithGuardsKind(fetcher->fetch(GbkToUtf8(entry.url), guard), guard);
    f.received = guard.received();
    f.announced = sink.head.contentLength;
    // Also evaluated for failed fetches, so an HTTP error that came back as a page can be told
    // apart.
    f.html = LooksLikeWebPage(sink.start);
    if (!result.ok) {
        f.verdict = VerdictOf(result.failure);
        f.httpStatus = result.httpStatus;
        f.detail = PlainText(result.error);
        return f;
    }
    f.actualMd5 = sink.md5.hexDigest();
    // Served only when the digest of every received byte equals the list's digest text exactly.
    f.verdict = f.actualMd5 == entry.md5 ? EntryVerdict::Served : EntryVerdict::WrongBytes;
    return f;
}

// Checks the entries, at most options.connections at once, reporting progress from this thread.
void CheckEntries(const std::vector<PatchEntry>& entries, const CheckOptions& options, CheckReport& report, Clock::time_point start)
{
    const std::size_t count = entries.size();
    // Each slot is filled before any thread starts, so an entry never reached after a cancel still
    // shows its path and address with NotChecked.
    report.entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        report.entries[i].index = static_cast<int>(i + 1);
        report.entries[i].type = entries[i].type;
        report.entries[i].path = EntryPath(entries[i]);
        report.entries[i].address = ShownGbk(entries[i].url);
        report.entries[i].md5 = ShownGbk(entries[i].md5);
        report.entries[i].verdict = EntryVerdict::NotChecked;
    }
    // The worker count is clamped to 1..kMaxCheckConnections and never exceeds the number of
    // entries: 3 entries with 4 connections give 3 workers, and no entries give none.
    const std::size_t workers = std::min<std::size_t>(count, static_cast<std::size_t>(std::clamp(options.connections, 1, kMaxCheckConnections)));
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0, running = workers;
    const auto cancelled = [&options] { return options.cancel && options.cancel->load(); };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            // Each worker makes its own fetcher, matching the rule that a fetcher is used by one
            // thread at a time.
            std::unique_ptr<Fetcher> fetcher = options.makeFetcher ? options.makeFetcher() : nullptr;
            for (;;) {
                // The atomic counter hands each index to exactly one worker. Cancelling stops a
                // worker before its next entry, leaving the remaining slots NotChecked.
                const std::size_t i = next.fetch_add(1);
                if (i >= count || cancelled()) break;
                // Each slot is written by one worker only, and read once every worker has ended.
                report.entries[i] = CheckEntry(entries[i], static_cast<int>(i + 1), fetcher.get(), options, bytes);
                const std::lock_guard lock(mutex);
                ++done;
                changed.notify_all();
            }
            // The fetcher is destroyed before running drops, so none outlives the point where the
            // main loop sees this worker as finished.
            fetcher.reset();
            const std::lock_guard lock(mutex);
            --running;
            changed.notify_all();
        });
    }
    const auto tellProgress = [&](std::size_t entriesDone) {
        if (!options.progress) return;
        ServerCheckProgress p;
        p.entriesDone = entriesDone;
        p.entriesTotal = count;
        p.bytes = bytes.load();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // For example, 10 MiB after 2 seconds gives 5. At zero elapsed time the rate is reported
        // as 0 to avoid dividing by zero.
        p.mibPerSecond = seconds > 0 ? static_cast<double>(p.bytes) / (1024.0 * 1024.0) / seconds : 0;
        options.progress(p);
    };
    // Wakes when an entry finishes or after progressInterval, whichever is first, and reports each
    // time. The pass that sees running at 0 reports the final counts and ends the loop.
    for (;;) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, options.progressInterval);
        const std::size_t entriesDone = done;
        const bool finished = running == 0;
        // The lock is released before the callback runs, so a slow progress handler never holds up
        // the workers.
        lock.unlock();
        tellProgress(entriesDone);
        if (finished) break;
    }
    for (std::thread& t : threads) t.join();
    report.bytes = bytes.load();
    // Cancelled exactly when some entry was left unchecked, whether its fetch was cancelled or it
    // was never reached.
    report.cancelled = std::any_of(report.entries.begin(), report.entries.end(),
        [](const EntryFinding& f) { return f.verdict == EntryVerdict::NotChecked; });
}

const char* VerdictText(EntryVerdict verdict)
{
    switch (verdict) {
    case EntryVerdict::Served: return "served right";
    case EntryVerdict::HttpStatus: return "HTTP status";
    case EntryVerdict::WrongBytes: return "wrong bytes";
    case EntryVerdict::CutShort: return "cut short";
    case EntryVerdict::TooSlow: return "too slow";
    case EntryVerdict::BadAddress: return "the address does not parse";
    case EntryVerdict::Refused: return "refused by the launcher";
    case EntryVerdict::Failed: return "not fetched";
    case EntryVerdict::NotChecked: return "not checked";
    }
    return "?";
}

const char* ListFindingText(ListFindingKind kind)
{
    switch (kind) {
    case ListFindingKind::Unreachable: return "unreachable";
    case ListFindingKind::Unreadable: return "unreadable";
    case ListFindingKind::NotSigned: return "not signed although signing is on";
    case ListFindingKind::KeyUnreadable: return "cannot check the signature";
    case ListFindingKind::ServerDropped: return "a server the launcher drops";
    case ListFindingKind::ServerUnplayable: return "a server the launcher cannot start";
    case ListFindingKind::EntryDropped: return "an entry the launcher drops";
    case ListFindingKind::Older: return "older than the list the tool last wrote";
    }
    return "?";
}

} // namespace

// Maps a list to the launcher's file name for it; it is also the base of the ".seq" file
// ScratchClientFolder reads.
const char* ListFileName(ListName list)
{
    return list == ListName::ServerList ? kServerListName : kPatchListName;
}

// Without a fetcher nothing can be read, so both lists are reported Unreachable and no entries are
// checked.
CheckReport RunCheck(const CheckSettings& settings, const CheckOptions& options)
{
    const auto start = Clock::now();
    CheckReport report;
    std::unique_ptr<Fetcher> fetcher = options.makeFetcher ? options.makeFetcher() : nullptr;
    if (!fetcher) {
        report.lists.push_back({ListName::ServerList, ListFindingKind::Unreachable, "no fetcher"});
        report.lists.push_back({ListName::PatchList, ListFindingKind::Unreachable, "no fetcher"});
        return report;
    }
    // One fetcher serves both list reads in turn. The server list's result is needed only for the
    // findings it adds.
    CheckList(ListName::ServerList, settings, *fetcher, options, report.lists);
    const ListRead patches = CheckList(ListName::PatchList, settings, *fetcher, options, report.lists);
    // Released before the entry check, which creates a fresh fetcher for each worker.
    fetcher.reset();
    // Entries are checked only when the patch list was read; otherwise report.entries stays empty.
    if (patches.ok) CheckEntries(patches.entries, options, report, start);
    // Also catches a cancel that arrived while the lists were read, before any entry existed.
    report.cancelled = report.cancelled || (options.cancel && options.cancel->load());
    report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return report;
}

bool HasFaults(const CheckReport& report)
{
    // Any list finding counts as a fault, KeyUnreadable included.
    if (!report.lists.empty()) return true;
    return std::any_of(report.entries.begin(), report.entries.end(), [](const EntryFinding& f) {
        return f.verdict != EntryVerdict::Served && f.verdict != EntryVerdict::NotChecked;
    });
}

// For example, HttpStatus with status 404 gives "HTTP status 404". WrongBytes gives both digests,
// the byte count and a note when the body looked like a web page.
std::string EntryFindingText(const EntryFinding& f)
{
    std::string text = VerdictText(f.verdict);
    switch (f.verdict) {
    case EntryVerdict::HttpStatus: text += " " + std::to_string(f.httpStatus); break;
    case EntryVerdict::WrongBytes:
        text += ": digest " + f.actualMd5 + ", the list says " + f.md5 + " (" + std::to_string(f.received) + " bytes"
            + (f.html ? ", a web page came back" : "") + ")";
        break;
    case EntryVerdict::Served:
    case EntryVerdict::NotChecked: break;
    default:
        if (!f.detail.empty()) text += ": " + f.detail;
    }
    return text;
}

// One line per list finding, then one per faulty entry with its address in brackets, e.g. a 404
// gives "<path>: HTTP status 404 (<address>)". Served and unchecked entries produce no line.
std::vector<std::string> FindingLines(const CheckReport& report)
{
    std::vector<std::string> lines;
    for (const ListFinding& f : report.lists)
        lines.push_back(std::string(ListFileName(f.list)) + ": " + ListFindingText(f.kind) + (f.detail.empty() ? "" : ": " + f.detail));
    for (const EntryFinding& f : report.entries)
        if (f.verdict != EntryVerdict::Served && f.verdict != EntryVerdict::NotChecked)
            lines.push_back(f.path + ": " + EntryFindingText(f) + " (" + f.address + ")");
    // A cancelled check ends with one extra line, so a short report is not taken as complete.
    if (report.cancelled) lines.push_back("cancelled: not every entry was checked");
    return lines;
}
