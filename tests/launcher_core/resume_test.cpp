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

    EXPECT_EQ(env.apply().outcome, UpdateOutcome::Done) << env.ui.text();
    EXPECT_EQ(ReadFile(env.client + "/Data/big.bin"), env.body);
    ASSERT_EQ(env.fetcher.ranges.size(), 1u);
    EXPECT_EQ(env.fetcher.ranges[0].from, 120000u);
    EXPECT_EQ(env.fetcher.ranges[0].ifRange, kEtag);
    EXPECT_EQ(env.fetcher.bodyBytes, env.body.size() - 120000);
    EXPECT_FALSE(fs::exists(env.downloads()));
    EXPECT_EQ(env.ui.starting("resuming: "), std::vector<std::string>{"resuming: Data/big.bin from byte 120000"});
}

// A download cut before its first bytes are worth an info file starts over; one cut later resumes.
TEST(ResumeDownload, OnlyADownloadCutPastTheInfoThresholdResumes)
{
    for (const std::size_t cut : {60000, 150000}) {
        ResumeEnv env;
        env.infoAfter = 100000;
        env.interruptedRun(cut);
        EXPECT_EQ(fs::exists(env.info()), cut > env.infoAfter) << cut;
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

// A server that gives no validator, or only a weak ETag, leaves nothing to ask If-Range with: the
// next run fetches the whole file.
TEST(ResumeDownload, WithoutAStrongValidatorTheNextRunStartsFromZero)
{
    for (const std::string etag : {"", "W/\"weak\""}) {
        ResumeEnv env;
        env.fetcher.cut[kAddress] = {env.body.size(), env.body.substr(0, 100000)};
        if (!etag.empty()) env.fetcher.etags[kAddress] = etag;
        EXPECT_EQ(env.apply().outcome, UpdateOutcome::Failed);
        EXPECT_FALSE(fs::exists(env.info())) << etag;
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

TEST(Leftovers, KilledRunsLeftoversGoByNameAndWantedDownloadsStay)
{
    TempDir outer;
    const std::string client = outer / "client", outside = outer / "outside";
    const PatchEntry wanted{0, "Data\\", "a.bin", std::string(32, 'a'), "http://h/a.bin"};
    const PatchEntry gone{0, "Data\\", "b.bin", std::string(32, 'b'), "http://h/b.bin"};
    // Kept by an earlier launcher beside its target, and an entry of a folder whose downloads all go.
    const PatchEntry older{0, "Old\\", "c.bin", std::string(32, 'c'), "http://h/c.bin"};
    const PatchEntry done{0, "Done\\", "d.bin", std::string(32, 'd'), "http://h/d.bin"};
    const std::string downloads = std::string("/") + kPartialFolderName + "/";
    const std::vector<std::string> removed = {
        "~launcher.download-0123456789", "~launcher.record-abc", "~launcher.list-x", "~launcher.info-y",
        "Data/~launcher.download-q", "Data" + downloads + PartialName(gone.url, gone.md5),
        "Data" + downloads + PartialInfoName(gone.url, gone.md5), "Data" + downloads + PartialName(wanted.url, std::string(32, 'c')),
        "Data" + downloads + "~launcher.info-z", "Data/" + PartialName(gone.url, gone.md5), "~launcher.partial-damaged",
        kPartialFolderName, "Done" + downloads + PartialName(gone.url, gone.md5),
    };
    const std::vector<std::string> kept = {
        "~launcher.lock", "~launcher.log", "~launcher.other", "Data" + downloads + PartialName(wanted.url, wanted.md5),
        "Data" + downloads + PartialInfoName(wanted.url, wanted.md5), "Data/game.dat", "launcher.download-x",
    };
    const std::vector<std::string> moved = {PartialName(older.url, older.md5), PartialInfoName(older.url, older.md5)};
    for (const std::string& name : removed) WriteFile(client + "/" + name, "left");
    for (const std::string& name : kept) WriteFile(client + "/" + name, "mine");
    for (const std::string& name : moved) WriteFile(client + "/Old/" + name, "older");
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
    RemoveLeftovers(client, client + "/launcher", {wanted, older, done}, [&lines](const std::string& line) { lines.push_back(line); });

    for (const std::string& name : removed) EXPECT_FALSE(fs::exists(P(client + "/" + name))) << name;
    for (const std::string& name : kept) EXPECT_EQ(ReadFile(client + "/" + name), "mine") << name;
    for (const std::string& name : moved) {
        EXPECT_FALSE(fs::exists(P(client + "/Old/" + name))) << name;
        EXPECT_EQ(ReadFile(client + "/Old" + downloads + name), "older") << name;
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
}
