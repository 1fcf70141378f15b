// Downloads kept across runs: an interrupted download goes on where it stopped, only when the
// server's answer proves the kept bytes are the start of the same file; a lying answer or a
// damaged info file never puts bytes at a wrong place, and the digest of the whole file decides.
// Leftovers of killed runs go at start, by their names only.
#include "CoreTestSupport.h"

#include "ClientFolder.h"
#include "Leftovers.h"
#include "Partial.h"
#include "Updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const std::string kAddress = "http://h/big.bin";
const std::string kEtag = "\"5f-abc\"";

std::string Body()
{
    std::string body(200000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 3);
    return body;
}

struct ResumeEnv {
    TempDir outer;
    std::string client = outer / "client";
    std::string body = Body();
    PatchEntry entry{0, "Data/", "big.bin", Md5Hex(body), kAddress};
    ServedFetcher fetcher;
    RecordingUi ui;
    std::atomic<bool> cancel{false};
    std::uint64_t infoAfter = 0;   // every kept byte resumable

    ResumeEnv() { fs::create_directories(client + "/Data"); }
    std::string downloads() const { return client + "/Data/" + kPartialFolderName; }
    std::string partial() const { return downloads() + "/" + PartialName(entry.url, entry.md5); }
    std::string info() const { return downloads() + "/" + PartialInfoName(entry.url, entry.md5); }
    std::string notes() const { return client + "/" + kKeptFoldersName; }
    std::string lastError() const
    {
        const auto errors = ui.starting("error: ");
        return errors.empty() ? std::string() : errors.back();
    }

    UpdateRun apply()
    {
        UpdateContext context;
        context.clientDir = client;
        context.selfPath = client + "/launcher";
        context.fetcher = &fetcher;
        context.ui = &ui;
        context.timeoutSeconds = 5;
        context.cancel = &cancel;
        context.resumeInfoAfterBytes = infoAfter;
        return ApplyUpdates({entry}, context);
    }

    // A first run cut after kept bytes, by a server that gave kEtag.
    void interruptedRun(std::size_t kept)
    {
        fetcher.cut[kAddress] = {body.size(), body.substr(0, kept)};
        fetcher.etags[kAddress] = kEtag;
        EXPECT_EQ(apply().outcome, UpdateOutcome::Failed);
        fetcher.cut.clear();
        fetcher.responses[kAddress] = body;
        fetcher.ranges.clear();
        fetcher.bodyBytes = 0;
        ui.lines.clear();
    }
};

} // namespace

TEST(ResumeDownload, AnInterruptedDownloadGoesOnFromItsEnd)
{
    ResumeEnv env;
    env.interruptedRun(120000);
    EXPECT_EQ(ReadFile(env.partial()), env.body.substr(0, 120000));
    EXPECT_EQ(ReadFile(env.info()), PartialInfoText(kAddress, env.entry.md5, PartialInfo{kEtag, env.body.size()}));
    EXPECT_EQ(ReadFile(env.notes()), "Data\n");

    EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << env.ui.text();
    EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body);
    ASSERT_EQ(env.fetcher.ranges.size(), 1u);
    EXPECT_EQ(env.fetcher.ranges[0].from, 120000u);
    EXPECT_EQ(env.fetcher.ranges[0].ifRange, kEtag);
    EXPECT_EQ(env.fetcher.bodyBytes, env.body.size() - 120000);
    EXPECT_FALSE(fs::exists(env.downloads()));
    EXPECT_FALSE(fs::exists(env.notes()));
    EXPECT_EQ(env.ui.starting("resuming: "), std::vector<std::string>{"resuming: Data/big.bin from byte 120000"});
}

// A download cut before its first bytes are worth an info file goes, and the next run starts over;
// one cut later resumes.
TEST(ResumeDownload, OnlyADownloadCutPastTheInfoThresholdResumes)
{
    for (const std::size_t cut : {60000, 150000}) {
        ResumeEnv env;
        env.infoAfter = 100000;
        env.interruptedRun(cut);
        EXPECT_EQ(fs::exists(env.info()), cut > env.infoAfter) << cut;
        EXPECT_EQ(fs::exists(env.partial()), cut > env.infoAfter) << cut;
        EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << env.ui.text();
        ASSERT_EQ(env.fetcher.ranges.size(), 1u);
        EXPECT_EQ(env.fetcher.ranges[0].from, cut > env.infoAfter ? cut : 0u) << cut;
        EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body) << cut;
        EXPECT_FALSE(fs::exists(env.downloads())) << cut;
    }
}

TEST(ResumeDownload, ACancelledDownloadIsKeptAndResumed)
{
    ResumeEnv env;
    env.fetcher.responses[kAddress] = env.body;
    env.fetcher.etags[kAddress] = kEtag;
    env.fetcher.pieceSize = 10000;
    struct CancellingUi : RecordingUi {
        std::atomic<bool>* cancel = nullptr;
        void progress(const UpdateProgress& p) override
        {
            if (p.done >= 50000) *cancel = true;
        }
    } ui;
    ui.cancel = &env.cancel;
    UpdateContext context;
    context.clientDir = env.client;
    context.selfPath = env.client + "/launcher";
    context.fetcher = &env.fetcher;
    context.ui = &ui;
    context.cancel = &env.cancel;
    context.resumeInfoAfterBytes = 0;
    EXPECT_EQ(ApplyUpdates({env.entry}, context).outcome, UpdateOutcome::Failed);
    EXPECT_EQ(ReadFile(env.partial()), env.body.substr(0, 50000));

    env.cancel = false;
    env.fetcher.bodyBytes = 0;
    EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << env.ui.text();
    EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body);
    EXPECT_EQ(env.fetcher.bodyBytes, env.body.size() - 50000);
}

// A server that gives no validator, or only a weak ETag, leaves nothing to ask If-Range with: what
// arrived goes when the fetch fails, and the next run fetches the whole file.
TEST(ResumeDownload, WithoutAStrongValidatorTheNextRunStartsFromZero)
{
    for (const std::string etag : {"", "W/\"weak\""}) {
        ResumeEnv env;
        env.fetcher.cut[kAddress] = {env.body.size(), env.body.substr(0, 100000)};
        if (!etag.empty()) env.fetcher.etags[kAddress] = etag;
        EXPECT_EQ(env.apply().outcome, UpdateOutcome::Failed);
        EXPECT_FALSE(fs::exists(env.info())) << etag;
        EXPECT_FALSE(fs::exists(env.partial())) << etag;
        env.fetcher.cut.clear();
        env.fetcher.responses[kAddress] = env.body;
        env.fetcher.ranges.clear();
        EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << env.ui.text();
        ASSERT_EQ(env.fetcher.ranges.size(), 1u);
        EXPECT_EQ(env.fetcher.ranges[0].from, 0u) << etag;
        EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body);
    }
}

// Each case: the head a lying server sends to the range request, whether it is refused at once
// (and the file fetched whole once more in the same run) and what the second request gets.
struct LyingRangeCase {
    const char* what;
    int status;
    std::optional<std::string> contentRange;
    std::optional<std::uint64_t> contentLength;
};

void PrintTo(const LyingRangeCase& c, std::ostream* os)
{
    *os << c.what;
}

class LyingRangeAnswers : public ::testing::TestWithParam<LyingRangeCase> {};

TEST_P(LyingRangeAnswers, NeverSpliceAndRestartOnce)
{
    const LyingRangeCase& c = GetParam();
    ResumeEnv env;
    env.interruptedRun(120000);
    FetchResponseHead lie;
    lie.status = c.status;
    lie.contentRange = c.contentRange;
    lie.contentLength = c.contentLength;
    lie.etag = kEtag;
    env.fetcher.heads[kAddress] = lie;

    // Lying to every request: the range answer is refused, the whole file asked for once more,
    // and the same lie (a part to a request without a range) ends the run; no third request.
    EXPECT_EQ(env.apply().outcome, UpdateOutcome::Failed) << env.ui.text();
    ASSERT_EQ(env.fetcher.ranges.size(), 2u) << env.ui.text();
    EXPECT_EQ(env.fetcher.ranges[0].from, 120000u);
    EXPECT_EQ(env.fetcher.ranges[1].from, 0u);
    EXPECT_EQ(env.ui.starting("restarting: ").size(), 1u) << env.ui.text();
    EXPECT_NE(env.lastError().find("the whole file was asked for"), std::string::npos) << env.ui.text();
    EXPECT_FALSE(fs::exists(env.client + "/Data/big.bin"));

    // Lying to the range request only: the same run fetches the whole file and uses nothing kept.
    env.fetcher.heads.clear();
    env.interruptedRun(120000);
    env.fetcher.heads[kAddress] = lie;
    env.fetcher.headsForRangesOnly = true;
    EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << env.ui.text();
    ASSERT_EQ(env.fetcher.ranges.size(), 2u) << env.ui.text();
    EXPECT_EQ(env.fetcher.ranges[1].from, 0u);
    EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body);
    EXPECT_FALSE(fs::exists(env.partial()));
}

INSTANTIATE_TEST_SUITE_P(, LyingRangeAnswers, ::testing::Values(
    LyingRangeCase{"a part starting elsewhere", 206, "bytes 100000-199999/200000", 100000},
    LyingRangeCase{"a part of another total", 206, "bytes 120000-299999/300000", 180000},
    LyingRangeCase{"a part ending before the total", 206, "bytes 120000-150000/200000", 30001},
    LyingRangeCase{"a length that disagrees with the range", 206, "bytes 120000-199999/200000", 5},
    LyingRangeCase{"a part without Content-Range", 206, std::nullopt, 80000},
    LyingRangeCase{"a Content-Range of another unit", 206, "items 120000-199999/200000", 80000},
    LyingRangeCase{"a huge Content-Range", 206, "bytes 120000-18446744073709551614/18446744073709551615", std::nullopt},
    LyingRangeCase{"a Content-Range past 64 bits", 206, "bytes 120000-99999999999999999999/100000000000000000000", std::nullopt},
    LyingRangeCase{"an unknown total", 206, "bytes 120000-199999/*", 80000}));

// A server that cannot continue the kept bytes refuses the range with an error status (416 when it
// holds fewer bytes now, or any other): the kept bytes go and the same run fetches the whole file,
// once.
TEST(ResumeDownload, ARefusedRangeDropsTheKeptBytesAndFetchesTheWholeFileOnce)
{
    for (const int status : {416, 400, 403, 404, 410, 500, 503}) {
        ResumeEnv env;
        env.interruptedRun(120000);
        env.fetcher.rangeStatuses[kAddress] = status;
        EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << status << "\n" << env.ui.text();
        ASSERT_EQ(env.fetcher.ranges.size(), 2u) << status;
        EXPECT_EQ(env.fetcher.ranges[0].from, 120000u);
        EXPECT_EQ(env.fetcher.ranges[1].from, 0u);
        const auto restarting = env.ui.starting("restarting: ");
        ASSERT_EQ(restarting.size(), 1u) << env.ui.text();
        EXPECT_NE(restarting[0].find("HTTP status " + std::to_string(status)), std::string::npos) << restarting[0];
        EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body) << status;
        EXPECT_FALSE(fs::exists(env.downloads())) << status;

        // The whole file refused too: the run fails after those two requests, and nothing is kept.
        ResumeEnv gone;
        gone.interruptedRun(120000);
        gone.fetcher.rangeStatuses[kAddress] = status;
        gone.fetcher.responses.clear();
        EXPECT_EQ(gone.apply().outcome, UpdateOutcome::Failed) << status;
        EXPECT_EQ(gone.fetcher.ranges.size(), 2u) << status;
        ASSERT_NE(gone.ui.lastFailure(), nullptr);
        EXPECT_EQ(gone.ui.lastFailure()->problem, Problem::HttpStatus);
        EXPECT_FALSE(fs::exists(gone.downloads())) << status;
    }
}

// Bytes without a validator can never be resumed: a failed fetch leaves none of them, however it
// failed, and the disk they filled is free again.
TEST(ResumeDownload, BytesWithoutAValidatorGoWhenTheFetchFails)
{
    struct Row {
        const char* what;
        bool smallDisk;   // the client folder on a 16 MiB file system
    };
    for (const Row& r : {Row{"cut short", false}, Row{"cancelled", false}, Row{"an endless body fills the disk", true}}) {
        const std::string what = r.what;
        ResumeEnv env;
        std::optional<TempMount> small;
        if (r.smallDisk) {
            small.emplace(env.client, "size=16m");
            if (!small->mounted()) {
                std::cout << "skipped: " << what << ": mounting is not permitted here\n";
                continue;
            }
            fs::create_directories(env.client + "/Data");
        }
        std::size_t pieces = 0;
        if (what == "cut short") env.fetcher.cut[kAddress] = {env.body.size(), env.body.substr(0, 150000)};
        else
            env.fetcher.endless[kAddress] = [&] {
                if (what == "cancelled" && ++pieces == 10) env.cancel = true;
                return std::string(64 * 1024, 'e');
            };
        EXPECT_EQ(env.apply().outcome, UpdateOutcome::Failed) << what;
        ASSERT_NE(env.ui.lastFailure(), nullptr);
        if (r.smallDisk) EXPECT_EQ(env.ui.lastFailure()->problem, Problem::DiskFull) << env.ui.text();
        EXPECT_EQ(EntriesBelow(env.client), std::vector<std::string>{"Data/"}) << what;
        if (r.smallDisk) EXPECT_GT(fs::space(P(env.client)).available, 15u << 20) << what;
    }
}

// What an info file may hold after a crash or a local user's hand: each variant is read as no
// info, and the next run fetches the whole file from 0 and gets it right.
TEST(ResumeDownload, ADamagedInfoFileMeansStartingFromZero)
{
    const std::string digest = Md5Hex(Body());
    const std::string good = PartialInfoText(kAddress, digest, PartialInfo{kEtag, 200000});
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"garbage", "\x01\x02garbage\n\n\n\n"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"another digest", PartialInfoText(kAddress, std::string(32, 'a'), PartialInfo{kEtag, 200000})},
        {"another address", PartialInfoText("http://h/other.bin", digest, PartialInfo{kEtag, 200000})},
        {"a validator with a line break", PartialInfoText(kAddress, digest, PartialInfo{"\"a\"\r\nX-Evil: 1", 200000})},
        {"a validator with a control byte", PartialInfoText(kAddress, digest, PartialInfo{"\"a\x01\"", 200000})},
        {"a total smaller than the kept bytes", PartialInfoText(kAddress, digest, PartialInfo{kEtag, 1000})},
        {"a total that is no number", "launcher partial 1\n" + digest + "\n" + kEtag + "\n12x\n" + kAddress},
        {"a total past 64 bits", "launcher partial 1\n" + digest + "\n" + kEtag + "\n99999999999999999999999\n" + kAddress},
        {"larger than an info may be", good + std::string(20000, ' ')},
    };
    for (const auto& [what, text] : cases) {
        ResumeEnv env;
        env.interruptedRun(120000);
        WriteFile(env.info(), text);
        EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << what << "\n" << env.ui.text();
        ASSERT_EQ(env.fetcher.ranges.size(), 1u) << what;
        EXPECT_EQ(env.fetcher.ranges[0].from, 0u) << what;
        EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body) << what;
    }
}

// An info file that is right about everything but the kept bytes (changed on disk, or a server
// that answered 206 for another version): the digest fails, the kept bytes go, and the same run
// fetches the whole file once more.
TEST(ResumeDownload, KeptBytesThatFailTheDigestAreFetchedAgainOnce)
{
    ResumeEnv env;
    env.interruptedRun(120000);
    std::string damaged = env.body.substr(0, 120000);
    damaged[5000] ^= 1;
    WriteFile(env.partial(), damaged);
    EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << env.ui.text();
    ASSERT_EQ(env.fetcher.ranges.size(), 2u);
    EXPECT_EQ(env.fetcher.ranges[0].from, 120000u);
    EXPECT_EQ(env.fetcher.ranges[1].from, 0u);
    EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body);

    // A list whose digest no download can meet fails after at most two requests.
    ResumeEnv wrong;
    wrong.entry.md5 = std::string(32, '0');
    wrong.interruptedRun(120000);
    EXPECT_EQ(wrong.apply().outcome, UpdateOutcome::Failed);
    EXPECT_EQ(wrong.fetcher.ranges.size(), 2u);
    EXPECT_FALSE(fs::exists(wrong.partial()));
    EXPECT_FALSE(fs::exists(wrong.info()));
}

// A run killed after the last byte left the whole file kept: no request is needed.
TEST(ResumeDownload, AWholeKeptFileIsUsedWithoutAFetch)
{
    ResumeEnv env;
    env.interruptedRun(1000);
    WriteFile(env.partial(), env.body);
    EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << env.ui.text();
    EXPECT_TRUE(env.fetcher.ranges.empty());
    EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body);
}

// A kept download's name taken by a link (or a second name of another file) is never written
// through: the entry fails and the file the link leads to keeps its bytes.
TEST(ResumeDownload, AKeptDownloadIsNeverWrittenThroughALinkOrAHardLink)
{
    for (const bool hard : {false, true}) {
        ResumeEnv env;
        WriteFile(env.outer / "outside.txt", "outside");
        fs::create_directories(P(env.downloads()));
        try {
            if (hard) fs::create_hard_link(P(env.outer / "outside.txt"), P(env.partial()));
            else fs::create_symlink(P(env.outer / "outside.txt"), P(env.partial()));
        } catch (const fs::filesystem_error& e) {
            if (hard) ADD_FAILURE() << e.what();
            continue;   // Wine makes no symbolic links
        }
        env.fetcher.responses[kAddress] = env.body;
        EXPECT_EQ(env.apply().outcome, UpdateOutcome::Failed);
        EXPECT_NE(env.lastError().find(hard ? "not a regular file of its own" : "is a link"), std::string::npos) << env.ui.text();
        EXPECT_EQ(ReadFile(env.outer / "outside.txt"), "outside");
        EXPECT_TRUE(env.fetcher.ranges.empty());
    }
}

TEST(Leftovers, KilledRunsLeftoversGoByNameAndResumableWantedDownloadsStay)
{
    TempDir outer;
    const std::string client = outer / "client", outside = outer / "outside";
    const PatchEntry wanted{0, "Data\\", "a.bin", std::string(32, 'a'), "http://h/a.bin"};
    const PatchEntry gone{0, "Data\\", "b.bin", std::string(32, 'b'), "http://h/b.bin"};
    // Kept by an earlier launcher beside its target, and an entry of a folder whose downloads all go.
    const PatchEntry older{0, "Old\\", "c.bin", std::string(32, 'c'), "http://h/c.bin"};
    const PatchEntry done{0, "Done\\", "d.bin", std::string(32, 'd'), "http://h/d.bin"};
    // Wanted, but kept without an info file, or with one that names another file.
    const PatchEntry noInfo{0, "Data\\", "e.bin", std::string(32, 'e'), "http://h/e.bin"};
    const PatchEntry otherInfo{0, "Data\\", "f.bin", std::string(32, 'f'), "http://h/f.bin"};
    const auto info = [](const PatchEntry& e) { return PartialInfoText(e.url, e.md5, PartialInfo{kEtag, 1000}); };
    const std::string downloads = std::string("/") + kPartialFolderName + "/";
    const std::vector<std::string> removed = {
        "~launcher.download-0123456789", "~launcher.record-abc", "~launcher.list-x", "~launcher.info-y",
        "Data/~launcher.download-q", "Data" + downloads + PartialName(gone.url, gone.md5),
        "Data" + downloads + PartialInfoName(gone.url, gone.md5), "Data" + downloads + PartialName(wanted.url, std::string(32, 'c')),
        "Data" + downloads + "~launcher.info-z", "Data/" + PartialName(gone.url, gone.md5), "~launcher.partial-damaged",
        kPartialFolderName, "Done" + downloads + PartialName(gone.url, gone.md5),
        "Data" + downloads + PartialName(noInfo.url, noInfo.md5), "Data" + downloads + PartialName(otherInfo.url, otherInfo.md5),
        "Data" + downloads + PartialInfoName(otherInfo.url, otherInfo.md5),
    };
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"~launcher.lock", "mine"}, {"~launcher.log", "mine"}, {"~launcher.other", "mine"},
        {"Data" + downloads + PartialName(wanted.url, wanted.md5), "mine"},
        {"Data" + downloads + PartialInfoName(wanted.url, wanted.md5), info(wanted)}, {"Data/game.dat", "mine"},
        {"launcher.download-x", "mine"},
    };
    const std::vector<std::pair<std::string, std::string>> moved = {
        {PartialName(older.url, older.md5), "older"}, {PartialInfoName(older.url, older.md5), info(older)}};
    for (const std::string& name : removed) WriteFile(client + "/" + name, "left");
    WriteFile(client + "/Data" + downloads + PartialInfoName(otherInfo.url, otherInfo.md5), info(wanted));
    for (const auto& [name, content] : kept) WriteFile(client + "/" + name, content);
    for (const auto& [name, content] : moved) WriteFile(client + "/Old/" + name, content);
    // A staging folder with a tree in it (the removal's depth is the folder layer's own test), and
    // one of the launcher's backups.
    std::string deep = client + "/Data/~launcher.unpack-s";
    for (int i = 0; i < 5; ++i) deep += "/level-" + std::to_string(i);
    fs::create_directories(P(deep));
    WriteFile(deep + "/file", "deep");
    WriteFile(client + "/~launcher.backup-b", "old launcher");
    WriteFile(outside + "/keep.txt", "outside");
    bool links = true;
    try {
        fs::create_symlink(outside + "/keep.txt", client + "/~launcher.download-link");
        fs::create_directory_symlink(outside, client + "/Data/~launcher.unpack-link");
    } catch (const fs::filesystem_error&) {
        links = false;   // Wine makes no symbolic links
    }

    std::vector<std::string> lines;
    RemoveLeftovers(client, client + "/launcher", {wanted, older, done, noInfo, otherInfo},
        [&lines](const std::string& line) { lines.push_back(line); });

    for (const std::string& name : removed) EXPECT_FALSE(fs::exists(P(client + "/" + name))) << name;
    for (const auto& [name, content] : kept) EXPECT_EQ(ReadFile(client + "/" + name), content) << name;
    for (const auto& [name, content] : moved) {
        EXPECT_FALSE(fs::exists(P(client + "/Old/" + name))) << name;
        EXPECT_EQ(ReadFile(client + "/Old" + downloads + name), content) << name;
    }
    EXPECT_FALSE(fs::exists(P(client + "/Done" + downloads)));
    EXPECT_FALSE(fs::exists(P(client + "/Data/~launcher.unpack-s")));
    EXPECT_FALSE(fs::exists(P(client + "/~launcher.backup-b")));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "outside");
    if (links) {
        EXPECT_FALSE(fs::is_symlink(P(client + "/~launcher.download-link")));
        EXPECT_FALSE(fs::is_symlink(P(client + "/Data/~launcher.unpack-link")));
    }
    EXPECT_EQ(lines.size(), removed.size() + 2 + (links ? 2 : 0)) << ::testing::PrintToString(lines);
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("leftover removed: " + client + "/", 0), 0u) << line;
    // The folders that still keep downloads are noted for the next start.
    EXPECT_EQ(ReadFile(client + "/" + kKeptFoldersName), "Data\nOld\n");
}

// How a run left a kept download, and whether the next list still names its entry or names one
// in another folder instead: only bytes that can be resumed, of an entry the list names, stay.
// The kills are of a child process downloading an endless body without a validator; the folder
// it was noted in leads the sweep there even when the list no longer does.
TEST(Leftovers, AKeptDownloadStaysOnlyWhenResumableAndWanted)
{
#ifdef _WIN32
    GTEST_SKIP() << "no fork() on Windows";
#else
    struct Row {
        const char* what;
        int signal;   // 0: a run cut with a strong ETag keeps its bytes and their info
    };
    for (const Row& r : {Row{"SIGKILL", SIGKILL}, Row{"SIGTERM", SIGTERM}, Row{"SIGINT", SIGINT}, Row{"kept with a validator", 0}}) {
        for (const bool moved : {false, true}) {
            const std::string what = std::string(r.what) + (moved ? ", entry moved to another folder" : ", entry still listed");
            ResumeEnv env;
            if (r.signal == 0) {
                env.interruptedRun(120000);
            } else {
                env.fetcher.endless[kAddress] = [] {
                    static std::size_t sent = 0;
                    // Enough to be seen, then nothing more until the process is killed.
                    while (sent >= 256 * 1024) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    sent += 16 * 1024;
                    return std::string(16 * 1024, 'k');
                };
                std::fflush(nullptr);
                const pid_t child = fork();
                ASSERT_NE(child, -1);
                if (child == 0) {
                    alarm(60);   // never outlives a failed test
                    env.apply();
                    _exit(0);
                }
                // A child a failed assertion left running is ended here.
                struct Reap {
                    pid_t pid;
                    ~Reap()
                    {
                        if (pid <= 0) return;   // never kill(-1) or kill(0): those reach other processes
                        kill(pid, SIGKILL);
                        waitpid(pid, nullptr, 0);
                    }
                } reap{child};
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                const auto kept = [&env] {
                    std::error_code ec;
                    const auto size = fs::file_size(P(env.partial()), ec);
                    return ec ? 0 : size;
                };
                while (kept() < 256 * 1024 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ASSERT_EQ(kept(), 256u * 1024) << what;
                ASSERT_EQ(kill(child, r.signal), 0);
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                reap.pid = 0;
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal) << what;
                EXPECT_FALSE(fs::exists(env.info())) << what;
            }
            ASSERT_TRUE(fs::exists(env.partial())) << what;

            PatchEntry listed = env.entry;
            if (moved) listed = PatchEntry{0, "New\\", "big.bin", env.entry.md5, "http://h/elsewhere/big.bin"};
            std::vector<std::string> lines;
            RemoveLeftovers(env.client, env.client + "/launcher", {listed}, [&lines](const std::string& line) { lines.push_back(line); });
            const bool stays = r.signal == 0 && !moved;
            EXPECT_EQ(fs::exists(env.partial()), stays) << what << "\n" << ::testing::PrintToString(lines);
            EXPECT_EQ(fs::exists(env.info()), stays) << what;
            EXPECT_EQ(fs::exists(env.notes()), stays) << what;
            EXPECT_EQ(EntriesBelow(env.client + "/Data").empty(), !stays) << what;
            EXPECT_EQ(lines.size(), stays ? 0u : r.signal ? 1u : 2u) << what << "\n" << ::testing::PrintToString(lines);
        }
    }
#endif
}

// The notes of the folders that keep downloads are the launcher's own file, but anyone who can
// write the client folder can write them: a line counts only as a safe folder below the client
// folder, no link is followed, and notes larger than allowed name nothing. The one honest line
// among them still leads the sweep to its folder; the notes are then rewritten.
TEST(Leftovers, HostileNotesLeadNowhereElse)
{
    TempDir outer;
    const std::string client = outer / "client", outside = outer / "outside";
    const std::string stale = std::string(kPartialFolderName) + "/" + PartialName("http://h/old.bin", std::string(32, 'o'));
    const std::string bait = std::string(kPartialFolderName) + "/" + PartialName("http://h/bait.bin", std::string(32, 'b'));
    struct Row {
        const char* what;
        std::string notes;
        bool honestLineCounts;   // Old's stale download goes
    };
    const std::string outsideAbsolute = outside;
    const std::vector<Row> rows = {
        {"lines that leave the client folder",
            "../outside\n" + outsideAbsolute + "\n/outside\nOld/../../outside\n..\\outside\nC:\\outside\nC:outside\n\\\\server\\share\nOld\n", true},
        {"lines not as the launcher writes them", "./Old\nOld/\nOld\\Sub\n\nOld\r\n\x01\n" + std::string(5000, 'x') + "\nOld\n", true},
        {"the launcher's own names and devices", std::string(kPartialFolderName) + "\n~launcher.unpack-1\nList.txt\nNUL\nCON.x\nOld\n", true},
        {"a folder link", "Link\nOld\n", true},
        {"larger than notes may be", "Old\n" + std::string(kMaxKeptFoldersBytes, '\n'), false},
    };
    for (const Row& r : rows) {
        fs::remove_all(P(client));
        fs::remove_all(P(outside));
        WriteFile(client + "/Old/" + stale, "stale");
        WriteFile(outside + "/" + bait, "outside");
        WriteFile(outside + "/~launcher.download-x", "outside");
        WriteFile(client + "/" + kKeptFoldersName, r.notes);
        std::error_code ec;
        fs::create_directory_symlink(P(outside), P(client + "/Link"), ec);   // Wine makes no symbolic links
        const auto before = EntriesBelow(outside);

        std::vector<std::string> lines;
        RemoveLeftovers(client, client + "/launcher", {}, [&lines](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(EntriesBelow(outside), before) << r.what;
        EXPECT_EQ(ReadFile(outside + "/" + bait), "outside") << r.what;
        EXPECT_EQ(fs::exists(P(client + "/Old/" + stale)), !r.honestLineCounts) << r.what << "\n" << ::testing::PrintToString(lines);
        // Nothing is kept any more where the notes could lead: they go.
        EXPECT_EQ(fs::exists(P(client + "/" + kKeptFoldersName)), false) << r.what;
        for (const std::string& line : lines) EXPECT_EQ(line.rfind("leftover removed: " + client + "/Old/", 0), 0u) << r.what << ": " << line;
    }

    // Notes that are a link are not read through, and the link itself goes.
    fs::remove_all(P(client));
    WriteFile(client + "/Old/" + stale, "stale");
    WriteFile(outside + "/notes", "Old\n");
    std::error_code ec;
    fs::create_symlink(P(outside + "/notes"), P(client + "/" + kKeptFoldersName), ec);
    if (!ec) {
        RemoveLeftovers(client, client + "/launcher", {}, [](const std::string&) {});
        EXPECT_EQ(ReadFile(client + "/Old/" + stale), "stale");
        EXPECT_FALSE(fs::is_symlink(P(client + "/" + kKeptFoldersName)));
        EXPECT_EQ(ReadFile(outside + "/notes"), "Old\n");
    }
}
