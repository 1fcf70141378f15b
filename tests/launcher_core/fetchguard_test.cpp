// The rules every fetch obeys, on an explicit clock: a trickle is a stall, a list has a deadline
// and a size limit, the window can cancel, and a sink that cannot store stops the fetch.
#include "CoreTestSupport.h"

#include "Fetch.h"
#include "Limits.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

// Counts what it is given and stores nothing. With failAfter set, it refuses the write that would
// take the total past that count and leaves bytes unchanged, so a test can see how much was stored
// before the refusal.
class CountingSink : public FetchSink {
public:
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> failAfter;
    bool write(const char*, std::size_t size, std::string& error) override
    {
        // The check is on the total after this piece. With failAfter 150 and 100 bytes stored, a
        // further 100 makes 200 > 150 and fails, leaving bytes at 100; a piece reaching exactly
        // 150 would pass.
        if (failAfter && bytes + size > *failAfter) {
            error = "disk full";
            return false;
        }
        bytes += size;
        return true;
    }
};

// A server that sends a piece of bytes every every; with bytes 0 no piece is ever due, which
// stands for silence.
struct Pace {
    std::chrono::milliseconds every;   // one piece this often
    std::size_t bytes;                  // of this size
};

struct GuardCase {
    const char* what;
    FetchLimits limits;
    Pace pace;
    std::chrono::seconds runFor;                    // the server keeps sending this long
    // The loop must stop no later than this and no more than 2 s before it.
    std::optional<std::chrono::seconds> stopsAt;    // when the guard stops it (nullopt: never)
    // Matched as a substring of guard.reason(); an empty reason matches any.
    std::string reason;
    FetchFailure failure = FetchFailure::None;
};

// Cases that pass no max never stop for size, and the sink total is checked against maxBytes only
// when it is nonzero.
FetchLimits Limits(std::chrono::milliseconds stall, std::optional<std::chrono::milliseconds> deadline = {}, std::uint64_t max = 0)
{
    FetchLimits l;
    l.stallTimeout = stall;
    l.stallBytes = kStallBytes;
    l.deadline = deadline;
    l.maxBytes = max;
    return l;
}

// The 29 s case gets pieces at 0, 29 and 58 s yet must stop by 60 s, so arriving bytes alone do
// not keep a fetch alive. In the size case a 4096-byte piece lands at every 200 ms tick, and the
// third piece (12288 bytes) crosses 10240 at 400 ms, inside the accepted 0–1 s.
const GuardCase kCases[] = {
    {"a byte every two seconds stalls at the timeout", Limits(30s), {2s, 1}, 120s, 31s, "stalled", FetchFailure::Stalled},
    {"1000 bytes every 29 s stall although bytes keep coming", Limits(30s), {29s, 1000}, 300s, 60s, "stalled", FetchFailure::Stalled},
    {"2 KiB every second never stalls", Limits(30s), {1s, 2048}, 300s, std::nullopt, ""},
    {"a steady list stops at the deadline", Limits(30s, kListDeadline), {1s, 2048}, 300s, 61s, "within 60 s", FetchFailure::Deadline},
    {"a list larger than the limit stops there", Limits(30s, kListDeadline, 10 * 1024), {100ms, 4096}, 30s, 1s, "larger than the limit",
        FetchFailure::TooLarge},
    {"silence stalls at a one-second timeout", Limits(1s), {10s, 0}, 20s, 2s, "stalled", FetchFailure::Stalled},
};

} // namespace

class GuardRules : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardRules, StopWhereTheRuleSays)
{
    const GuardCase& c = GetParam();
    CountingSink sink;
    // Every call gets its time from the test, so a 300 s case runs without waiting.
    const FetchClock::time_point start{};
    FetchGuard guard(c.limits, sink, nullptr, {}, start);
    std::optional<FetchClock::duration> stoppedAfter;
    // The fetcher ticks every 200 ms and delivers a piece at every pace step.
    for (auto t = FetchClock::duration::zero(); t <= c.runFor && !stoppedAfter; t += kFetchTickInterval) {
        const auto now = start + t;
        // A piece is due at each tick whose time is a multiple of the pace: with a 2 s pace, t = 4
        // s leaves remainder 0. A pace that is not a multiple of the tick would deliver only where
        // the two meet.
        const bool pieceDue = c.pace.bytes > 0 && t.count() % std::chrono::duration_cast<FetchClock::duration>(c.pace.every).count() == 0;
        const std::string piece(pieceDue ? c.pace.bytes : 0, 'x');
        // The piece is delivered before the tick at the same instant, and a refused delivery skips
        // the tick. The first refusal of either kind records the stop time.
        if ((pieceDue && !guard.deliver(piece.data(), piece.size(), now)) || !guard.tick(now)) stoppedAfter = t;
    }
    if (!c.stopsAt) {
        EXPECT_FALSE(stoppedAfter) << guard.reason();
        return;
    }
    ASSERT_TRUE(stoppedAfter);
    EXPECT_LE(*stoppedAfter, std::chrono::duration_cast<FetchClock::duration>(*c.stopsAt));
    EXPECT_GE(*stoppedAfter, std::chrono::duration_cast<FetchClock::duration>(*c.stopsAt - 2s));
    EXPECT_NE(guard.reason().find(c.reason), std::string::npos) << guard.reason();
    EXPECT_EQ(guard.failure(), c.failure);
    // Whatever stopped the fetch, the sink never received more than the size limit.
    if (c.limits.maxBytes) EXPECT_LE(sink.bytes, c.limits.maxBytes);
}

INSTANTIATE_TEST_SUITE_P(Fetch, GuardRules, ::testing::ValuesIn(kCases));

// The flag is read at the next tick or delivery, so only the 100 bytes given before it was set
// reach the sink.
TEST(FetchGuard, CancelStopsAtTheNextPieceOrTick)
{
    CountingSink sink;
    std::atomic<bool> cancel{false};
    FetchGuard guard(Limits(30s), sink, &cancel);
    const std::string piece(100, 'x');
    EXPECT_TRUE(guard.deliver(piece.data(), piece.size()));
    cancel = true;
    EXPECT_FALSE(guard.tick());
    EXPECT_FALSE(guard.deliver(piece.data(), piece.size()));
    EXPECT_EQ(guard.reason(), "cancelled");
    EXPECT_EQ(guard.failure(), FetchFailure::Cancelled);
    EXPECT_EQ(sink.bytes, 100u);
}

// The length alone is refused, before any byte arrives. The guard stays stopped, so a later
// delivery is refused too and the sink never sees a byte.
TEST(FetchGuard, AnAnnouncedLengthOverTheLimitStopsBeforeTheBody)
{
    CountingSink sink;
    FetchGuard guard(Limits(30s, kListDeadline, kMaxListBytes), sink);
    EXPECT_FALSE(guard.announceLength(kMaxListBytes + 1));
    EXPECT_NE(guard.reason().find("64 MiB"), std::string::npos) << guard.reason();
    EXPECT_EQ(guard.failure(), FetchFailure::TooLarge);
    EXPECT_FALSE(guard.deliver("x", 1));
    EXPECT_EQ(sink.bytes, 0u);
}

// The sink's own error text becomes the guard's reason, and the failure kind is Store.
TEST(FetchGuard, ASinkThatCannotStoreStopsTheFetchWithItsReason)
{
    CountingSink sink;
    sink.failAfter = 150;
    FetchGuard guard(Limits(30s), sink);
    const std::string piece(100, 'x');
    EXPECT_TRUE(guard.deliver(piece.data(), piece.size()));
    EXPECT_FALSE(guard.deliver(piece.data(), piece.size()));
    EXPECT_EQ(guard.reason(), "disk full");
    EXPECT_EQ(guard.failure(), FetchFailure::Store);
}

// Only a whole body is used: what arrives is held against the announced length at every piece and
// at the end.
struct WholeCase {
    const char* what;
    // nullopt means the fetcher never announced a length.
    std::optional<std::uint64_t> announced;
    std::vector<std::size_t> pieces;
    bool deliveredAll;
    bool finished;
    std::string reason;
    FetchFailure failure = FetchFailure::None;
};

class WholeResponses : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeResponses, OnlyTheAnnouncedLengthIsWhole)
{
    const WholeCase& c = GetParam();
    CountingSink sink;
    FetchGuard guard(Limits(30s), sink);
    if (c.announced) ASSERT_TRUE(guard.announceLength(*c.announced));
    bool all = true;
    for (const std::size_t size : c.pieces) {
        const std::string piece(size, 'x');
        // deliver is called before the && so every piece is still offered after a refusal; all
        // only records whether any was refused.
        all = guard.deliver(piece.data(), piece.size()) && all;
    }
    EXPECT_EQ(all, c.deliveredAll);
    EXPECT_EQ(guard.finish(), c.finished);
    EXPECT_NE(guard.reason().find(c.reason), std::string::npos) << guard.reason();
    EXPECT_EQ(guard.failure(), c.failure);
    if (c.announced) EXPECT_LE(sink.bytes, *c.announced);
}

// With 150 announced, the second 100-byte piece makes 200 > 150 and is refused, and the sink holds
// at most 150. An empty body passes only when announced as empty; unannounced, finish reports that
// it brought no body.
INSTANTIATE_TEST_SUITE_P(Fetch, WholeResponses, ::testing::Values(
    WholeCase{"exactly the announced length", 300, {100, 200}, true, true, ""},
    WholeCase{"no length announced: the end is the end", std::nullopt, {100, 200}, true, true, ""},
    WholeCase{"an empty body announced as empty", 0, {}, true, true, ""},
    WholeCase{"an empty body not announced", std::nullopt, {}, true, false, "brought no body", FetchFailure::CutShort},
    WholeCase{"shorter than announced", 300, {100, 100}, true, false, "ended after 200 of its announced 300 bytes", FetchFailure::CutShort},
    WholeCase{"nothing of an announced body", 5, {}, true, false, "ended after 0 of its announced 5", FetchFailure::CutShort},
    WholeCase{"longer than announced", 150, {100, 100}, false, false, "longer than its announced 150 bytes", FetchFailure::Other}));

// Only the first stop counts: its reason and kind stay, and a stop given no kind is recorded as
// Other.
TEST(FetchGuard, AFetchersOwnReasonStopsItAndTheFirstReasonStays)
{
    CountingSink sink;
    FetchGuard guard(Limits(30s), sink);
    guard.stop("the chunked body did not end");
    guard.stop("later");
    EXPECT_FALSE(guard.tick());
    EXPECT_FALSE(guard.finish());
    EXPECT_EQ(guard.reason(), "the chunked body did not end");
    EXPECT_EQ(guard.failure(), FetchFailure::Other);

    FetchGuard refused(Limits(30s), sink);
    refused.stop("HTTP status 404", FetchFailure::HttpStatus);
    refused.stop("cancelled", FetchFailure::Cancelled);
    EXPECT_EQ(refused.failure(), FetchFailure::HttpStatus);
}

// The response's head reaches the sink once, before its first byte or its end, whether the
// fetcher reports it (a status and headers) or not (status 0); a sink that refuses the head
// stops the fetch before any byte is written.
TEST(FetchGuard, TheHeadReachesTheSinkOnceBeforeTheBody)
{
    struct HeadSink : CountingSink {
        std::vector<int> statuses;
        // Starts at 1 so that a 0 afterwards proves begin ran before any byte was counted.
        std::uint64_t bytesAtBegin = 1;
        bool refuse = false;
        bool begin(const FetchResponseHead& head, std::string& error) override
        {
            statuses.push_back(head.status);
            bytesAtBegin = bytes;
            if (refuse) error = "not this part";
            return !refuse;
        }
    };
    FetchResponseHead partial;
    partial.status = 206;

    HeadSink reported;
    FetchGuard withHead(Limits(30s), reported);
    EXPECT_TRUE(withHead.respond(partial));
    EXPECT_TRUE(withHead.deliver("abc", 3) && withHead.deliver("de", 2) && withHead.finish());
    EXPECT_EQ(reported.statuses, std::vector<int>{206});
    EXPECT_EQ(reported.bytesAtBegin, 0u);

    HeadSink unreported;
    FetchGuard withoutHead(Limits(30s), unreported);
    // No respond call: the guard still calls begin once, with status 0, before the first byte.
    EXPECT_TRUE(withoutHead.deliver("abc", 3) && withoutHead.finish());
    EXPECT_EQ(unreported.statuses, std::vector<int>{0});
    EXPECT_EQ(unreported.bytesAtBegin, 0u);

    HeadSink empty;   // an empty body still begins (a kept download is emptied for it)
    FetchGuard emptyBody(Limits(30s), empty);
    // announceLength(0) followed by finish is enough to reach begin, with no deliver at all.
    EXPECT_TRUE(emptyBody.announceLength(0) && emptyBody.finish());
    EXPECT_EQ(empty.statuses, std::vector<int>{0});

    HeadSink refusing;
    refusing.refuse = true;
    FetchGuard refused(Limits(30s), refusing);
    // A refused head stops the guard. The later delivery is refused, and the sink saw one begin
    // and no bytes.
    EXPECT_FALSE(refused.respond(partial));
    EXPECT_FALSE(refused.deliver("abc", 3));
    EXPECT_EQ(refused.reason(), "not this part");
    EXPECT_EQ(refusing.bytes, 0u);
    EXPECT_EQ(refusing.statuses.size(), 1u);
}
