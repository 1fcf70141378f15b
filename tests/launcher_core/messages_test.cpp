// What the player reads: every event and failure in Chinese, sizes, speeds and time left.
#include "Messages.h"
#include "Problems.h"
#include "Progress.h"

#include <gtest/gtest.h>

#include <regex>

using namespace std::chrono_literals;

namespace {

// Two ASCII words in a row: the mark of an English sentence ("connection refused").
bool HasAsciiSentence(const std::string& text)
{
    // Matches two runs of two or more ASCII letters joined by spaces or punctuation. "HTTP 404"
    // and paths such as Data/x.bin do not match, because digits and "/" are not in the joining
    // set.
    static const std::regex words("[A-Za-z]{2,}[ ,;:]+[A-Za-z]{2,}");
    return std::regex_search(text, words);
}

// Every event carries a technical line containing the word "technical", so a test can check that
// EventText never shows that line.
LauncherEvent Make(EventKind kind, LauncherStep step = LauncherStep::None, std::string name = {}, std::uint64_t number = 0)
{
    LauncherEvent e;
    e.kind = kind;
    e.step = step;
    e.name = std::move(name);
    e.number = number;
    e.line = "the technical line, never shown";
    return e;
}

// The problem selects the advice text, httpStatus supplies the code that HttpStatus prints, and
// name is the file the failure happened on.
LauncherEvent Failed(LauncherStep step, Problem problem, int status = 0, std::string name = {})
{
    LauncherEvent e = Make(EventKind::Failure, step, std::move(name));
    e.problem = problem;
    e.httpStatus = status;
    return e;
}

struct EventCase {
    LauncherEvent event;
    std::string text;
};

} // namespace

TEST(Messages, EveryEventReadsInChinese)
{
    // The name holds markup-like text, and the expected strings show that EventText inserts names
    // as they are, with no escaping.
    LauncherEvent applying = Make(EventKind::Applying, LauncherStep::Update, "Data/<b>a.dat</b>");
    applying.index = 3;
    applying.count = 12;
    // A copy that differs only in kind shows that Connecting with a file, index and count reads as
    // the per-file connection line, not as a list fetch.
    LauncherEvent connecting = applying;
    connecting.kind = EventKind::Connecting;
    // A Note, and a Warning in the PatchList step, map to empty text, while a Warning in the
    // Shortcut step has words of its own: the step decides.
    const EventCase cases[] = {
        {Make(EventKind::Note), ""},
        {Make(EventKind::Warning, LauncherStep::PatchList), ""},
        {Make(EventKind::Warning, LauncherStep::Shortcut), "无法在桌面创建快捷方式。"},
        {Make(EventKind::Shortcut, LauncherStep::Shortcut), "已在桌面创建快捷方式。"},
        {Make(EventKind::Connecting, LauncherStep::ServerList), "正在连接服务器，获取服务器列表…"},
        {Make(EventKind::Connecting, LauncherStep::PatchList), "正在连接服务器，获取更新列表…"},
        {connecting, "正在连接… Data/<b>a.dat</b> (3/12)"},
        {Make(EventKind::ListFetched, LauncherStep::ServerList), "已获取服务器列表。"},
        {Make(EventKind::SignatureVerified, LauncherStep::PatchList), "更新列表的签名验证通过。"},
        {Make(EventKind::ServerKept, LauncherStep::ServerList, "一区 & <i>"), "服务器: 一区 & <i>"},
        {Make(EventKind::ServerDropped), "服务器列表中有一行无法识别，已跳过。"},
        {Make(EventKind::ServersOffered, LauncherStep::ServerList, {}, 0), "没有可选择的服务器。"},
        {Make(EventKind::ServersOffered, LauncherStep::ServerList, {}, 4), "共有 4 个服务器可供选择。"},
        {Make(EventKind::EntryDropped), "更新列表中有一行无法识别，已跳过。"},
        {Make(EventKind::EntryToApply, LauncherStep::PatchList, "Data/big.pak"), "待更新: Data/big.pak"},
        {Make(EventKind::NothingToApply), "客户端已是最新版本。"},
        {applying, "正在更新 Data/<b>a.dat</b> (3/12)"},
        {Make(EventKind::Applied, LauncherStep::Update, "Map/0.map"), "已更新: Map/0.map"},
        {Make(EventKind::UpdatesApplied, LauncherStep::Update, {}, 2), "更新完成: 2 个文件"},
        {Make(EventKind::LauncherReplaced), "登陆器已更新。"},
        {Make(EventKind::NoConsent), "未更新"},
        {Failed(LauncherStep::ServerList, Problem::Connect), "无法获取服务器列表。" + ProblemText(Problem::Connect)},
        {Failed(LauncherStep::PatchList, Problem::HttpStatus, 404),
            "无法获取更新列表。服务器返回错误 (HTTP 404)。请稍后点击“重试”；如果问题持续，请联系游戏运营方。"},
        {Failed(LauncherStep::Update, Problem::DigestMismatch, 0, "Data/x.bin"),
            "更新失败。文件: Data/x.bin。文件校验失败，下载的内容与更新列表不符。请点击“重试”；如果问题持续，请联系游戏运营方。"},
        {Failed(LauncherStep::Update, Problem::Cancelled, 0, "Data/a.dat"), "更新已取消。文件: Data/a.dat。如需继续，请点击“重试”。"},
        {Failed(LauncherStep::ServerList, Problem::Cancelled), "已取消获取服务器列表。如需继续，请点击“重试”。"},
        {Failed(LauncherStep::ServerList, Problem::NotSigned),
            "服务器列表未经本登陆器的运营者签名，已拒绝使用。为了安全，登陆器只使用运营方签名的列表。请联系游戏运营方。"},
    };
    for (const EventCase& c : cases) {
        // The kind is printed as a number so that a failure names its row.
        EXPECT_EQ(EventText(c.event), c.text) << static_cast<int>(c.event.kind);
        EXPECT_EQ(EventText(c.event).find("technical"), std::string::npos);
    }
}

TEST(Messages, EveryFailureSaysWhatHappenedAndWhatToDoWithoutEnglish)
{
    // Walks every Problem by its integer value, from None through Other, relying on those values
    // being contiguous.
    for (int i = static_cast<int>(Problem::None); i <= static_cast<int>(Problem::Other); ++i) {
        const Problem p = static_cast<Problem>(i);
        // 503 is passed to every problem; each text must still contain "请", the word that opens
        // the advice.
        const std::string text = ProblemText(p, 503);
        EXPECT_FALSE(text.empty()) << i;
        EXPECT_FALSE(HasAsciiSentence(text)) << text;
        EXPECT_NE(text.find("请"), std::string::npos) << "no advice: " << text;
        for (LauncherStep step : {LauncherStep::ServerList, LauncherStep::PatchList, LauncherStep::Update}) {
            const LauncherEvent failure = Failed(step, p, 503, "Data/a.dat");
            // Both the step's dialog message and the event's line are checked for English, for
            // every step and every problem.
            EXPECT_FALSE(HasAsciiSentence(StepFailureMessage(step, &failure))) << StepFailureMessage(step, &failure);
            EXPECT_FALSE(HasAsciiSentence(EventText(failure))) << EventText(failure);
        }
    }
    EXPECT_NE(ProblemText(Problem::HttpStatus, 404).find("HTTP 404"), std::string::npos);
    EXPECT_EQ(ProblemText(Problem::Connect), "无法连接到服务器。请检查网络后点击“重试”；如果问题持续，请联系游戏运营方。");
    EXPECT_EQ(ProblemText(Problem::TimedOut), "服务器长时间没有响应。请稍后点击“重试”。");
    EXPECT_EQ(ProblemText(Problem::DiskFull), "磁盘空间不足。请清理磁盘空间后点击“重试”。");
    // With no failure event, StepFailureMessage falls back to the Other text, placed on its own
    // line after the step's heading.
    EXPECT_EQ(StepFailureMessage(LauncherStep::ServerList, nullptr), "无法获取服务器列表。\n" + ProblemText(Problem::Other));
    const LauncherEvent mismatch = Failed(LauncherStep::Update, Problem::DigestMismatch, 0, "Data/x.bin");
    // The dialog form puts the heading, the file and the advice on separate lines, while EventText
    // for the same failure joins them on one line.
    EXPECT_EQ(StepFailureMessage(LauncherStep::Update, &mismatch), "更新失败。\n文件: Data/x.bin\n" + ProblemText(Problem::DigestMismatch));
    for (const std::string& text : {LauncherReplacedMessage(), IncompleteClientQuestion(), CloseDuringUpdateQuestion()})
        EXPECT_FALSE(HasAsciiSentence(text)) << text;
}

TEST(Messages, FetchAndFileFailuresMapToTheirKind)
{
    // Deadline and TimedOut both become Problem::TimedOut; every other fetch failure has a problem
    // of its own.
    const std::pair<FetchFailure, Problem> fetches[] = {
        {FetchFailure::Address, Problem::BadAddress}, {FetchFailure::Resolve, Problem::Resolve},
        {FetchFailure::Connect, Problem::Connect}, {FetchFailure::TimedOut, Problem::TimedOut},
        {FetchFailure::Deadline, Problem::TimedOut}, {FetchFailure::Stalled, Problem::Stalled},
        {FetchFailure::HttpStatus, Problem::HttpStatus}, {FetchFailure::TooLarge, Problem::TooLarge},
        {FetchFailure::CutShort, Problem::CutShort}, {FetchFailure::Tls, Problem::Tls},
        {FetchFailure::Redirect, Problem::Redirect}, {FetchFailure::Cancelled, Problem::Cancelled},
        {FetchFailure::Other, Problem::Other},
    };
    for (const auto& [failure, problem] : fetches) {
        FetchResult r;
        r.failure = failure;
        EXPECT_EQ(ProblemOf(r), problem) << static_cast<int>(failure);
    }
    // A Store failure is a local write failure, so its problem comes from the FileFailure
    // argument, and is Other when that is None.
    FetchResult stored;
    stored.failure = FetchFailure::Store;
    EXPECT_EQ(ProblemOf(stored, FileFailure::DiskFull), Problem::DiskFull);
    EXPECT_EQ(ProblemOf(stored, FileFailure::NoPermission), Problem::NoPermission);
    EXPECT_EQ(ProblemOf(stored, FileFailure::None), Problem::Other);
}

TEST(Progress, SizesSpeedsAndTimesLeft)
{
    // Plain bytes below 1024, KB and MB with one decimal, GB with two, and no larger unit. 1048524
    // B is 1023.95 KB and shows 1023.9 KB, but 1048570 B is 1023.99 KB and shows 1.0 MB, so the
    // unit moves up when the rounded value would reach 1024. 1288490189 / 2^30 is 1.20 GB.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048524, "1023.9 KB"}, {1048570, "1.0 MB"},
        {12900000, "12.3 MB"}, {1288490189, "1.20 GB"}, {5ull << 40, "5120.00 GB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatSize(bytes), text) << bytes;

    // A speed of zero or below gives empty text, so no speed is shown.
    EXPECT_EQ(FormatSpeed(0), "");
    EXPECT_EQ(FormatSpeed(-5), "");
    // 819200 / 1024 is 800.0 KB/s; 1572864 / 1048576 is 1.5 MB/s.
    EXPECT_EQ(FormatSpeed(819200), "800.0 KB/s");
    EXPECT_EQ(FormatSpeed(1572864), "1.5 MB/s");

    // The seconds round up, so 4.2 s shows 5. 125 s is 2 min 05 s. From one hour on, seconds are
    // dropped and minutes take two digits: 3725 s is 1 h 02 min. Beyond 99 hours the text is
    // fixed; 400000 s is about 111 h.
    const std::pair<std::optional<double>, const char*> times[] = {
        {std::nullopt, ""}, {-1.0, ""}, {0.0, "剩余 0 秒"}, {4.2, "剩余 5 秒"}, {59.0, "剩余 59 秒"}, {125.0, "剩余 2 分 05 秒"},
        {3600.0, "剩余 1 小时 00 分"}, {3725.0, "剩余 1 小时 02 分"}, {400000.0, "剩余超过 99 小时"},
    };
    for (const auto& [seconds, text] : times) EXPECT_EQ(FormatTimeLeft(seconds), text) << (seconds ? *seconds : -99);
    // At a rate of 0 there is no estimate rather than a division by zero; 1000 left at 250 per
    // second is 4 seconds.
    EXPECT_EQ(TimeLeft(1000, 0), std::nullopt);
    EXPECT_DOUBLE_EQ(*TimeLeft(1000, 250), 4.0);
}

TEST(Progress, TheSpeedIsMeasuredOverTheLastSeconds)
{
    SpeedMeter meter;
    // The default time point is the clock's epoch; only the gaps between samples matter.
    const SpeedMeter::Clock::time_point t0{};
    EXPECT_EQ(meter.bytesPerSecond(), 0);
    meter.add(0, t0);
    meter.add(100 * 1024, t0 + 100ms);
    // Two samples only 100 ms apart are too short a span, so the rate stays 0.
    EXPECT_EQ(meter.bytesPerSecond(), 0) << "too short to tell";
    for (int s = 1; s <= 20; ++s) meter.add(static_cast<std::uint64_t>(s) * 1024 * 1024, t0 + std::chrono::seconds(s));
    EXPECT_NEAR(meter.bytesPerSecond(), 1024 * 1024, 1);
    // Slower at the end: the old seconds no longer count.
    for (int s = 21; s <= 30; ++s) meter.add(20ull * 1024 * 1024 + static_cast<std::uint64_t>(s - 20) * 1024, t0 + std::chrono::seconds(s));
    // Over the ten 1 KiB seconds the rate is 1024 B/s, not the long-run average of about 700 KB/s,
    // so the measured span reaches no further back than the 20-second sample.
    EXPECT_NEAR(meter.bytesPerSecond(), 1024, 1);
    meter.restart();
    EXPECT_EQ(meter.bytesPerSecond(), 0);
}

TEST(Progress, TheFileAndTheWholeUpdateByFileCount)
{
    // Progress gives the file name, its index of count, the bytes done and an optional total;
    // waiting means not yet connected. A permille of -1 means no bar can be drawn.
    struct Case {
        UpdateProgress p;
        double speed;
        bool waiting;
        std::string file, overall;
        int filePermille, overallPermille;
    };
    // Index 3 of 12 means 2 files done: 2/12 is 166 permille, truncated, shown as 16%. 1536 of
    // 3145728 is 0 permille, and 3143680 B at 1 MiB/s is 2.998 s, shown as 3 s. 512 of 1024 is
    // 500, and (0 + 0.5) / 2 gives 250 overall. With no total, the file bar is -1 and its bytes
    // count as 0 overall. An empty file with total 0 is full: 1000.
    const Case cases[] = {
        {{"Data/a.dat", 3, 12, 0, std::nullopt}, 0, true, "正在连接… Data/a.dat (3/12)", "总进度: 已完成 2/12 个文件 (16%)", -1, 166},
        {{"Data/a.dat", 3, 12, 1536, 3145728}, 1048576, false,
            "正在下载 Data/a.dat (3/12)  1.5 KB / 3.0 MB  1.0 MB/s  剩余 3 秒", "总进度: 已完成 2/12 个文件 (16%)", 0, 166},
        {{"Data/a.dat", 1, 2, 512, 1024}, 0, false, "正在下载 Data/a.dat (1/2)  512 B / 1.0 KB", "总进度: 已完成 0/2 个文件 (25%)", 500, 250},
        {{"b.zip", 2, 2, 2048, std::nullopt}, 1024, false, "正在下载 b.zip (2/2)  已下载 2.0 KB  1.0 KB/s", "总进度: 已完成 1/2 个文件 (50%)",
            -1, 500},
        {{"empty", 1, 1, 0, 0}, 0, false, "正在下载 empty (1/1)  0 B / 0 B", "总进度: 已完成 0/1 个文件 (100%)", 1000, 1000},
    };
    for (const Case& c : cases) {
        const ProgressTexts t = RenderProgress(c.p, c.speed, c.waiting);
        EXPECT_EQ(t.file, c.file);
        EXPECT_EQ(t.overall, c.overall);
        EXPECT_EQ(t.filePermille, c.filePermille) << c.file;
        EXPECT_EQ(t.overallPermille, c.overallPermille) << c.file;
    }
}
