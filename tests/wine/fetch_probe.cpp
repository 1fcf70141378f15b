// The Windows launcher's fetcher from the command line, for the tests that point it at a hostile
// server: fetches one address through WinHttpFetcher and the core's FetchGuard and prints, for
// each fetch,
//   ok | error: <reason>
//   failure: <kind> <HTTP status>
//   size: <bytes that reached the sink>
//   body: <those bytes, when fewer than 64 and kept>
//   md5: <their digest>
//   status: <code>, content-range: <value>, etag: <value>, last-modified: <value>, length: <n>
//     (the response's head as the fetcher reported it)
//   --
//
//   fetch_probe.exe <address> [--stall ms] [--deadline ms] [--max bytes] [--list] [--cancel ms]
//                   [--linger ms] [--from n --if-range validator] [--sink-stall ms --sink-stall-every n]
//                   [--digest-only] [--repeat n]
//
// --list fetches as the launcher fetches its lists (a body whose end the fetcher can check).
// With --from it asks for the rest from that byte on, with --if-range's validator.
// --sink-stall makes the sink stall (sleep) that long at every n-th write (--sink-stall-every, 1
// unless given), as a disk does now and then: storing is at times slower than receiving and at
// times faster.
// --digest-only keeps only the digest of the body, not the body. --repeat fetches that many times
// in a row with one fetcher (a new guard each time), as an update fetches file after file.
// With a linger time the probe stays that long after printing, so that a test can see whether
// the fetcher let go of its connection while the process still runs.
#include "Fetch.h"
#include "WinHttpFetcher.h"
#include "util/Md5.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void Print(const std::string& text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Keeps the head the fetcher reported and the body's digest, and the body unless told not to;
// stalls now and then when told to.
class ProbeSink : public FetchSink {
public:
    ProbeSink(bool keep, DWORD stallMs, int stallEvery) : keep_(keep), stallMs_(stallMs), stallEvery_(stallEvery) {}
    bool begin(const FetchResponseHead& h, std::string&) override
    {
        head = h;
        return true;
    }
    bool write(const char* bytes, std::size_t count, std::string&) override
    {
        if (++writes % stallEvery_ == 0 && stallMs_) Sleep(stallMs_);
        md5.update(bytes, count);
        size += count;
        if (keep_) data.append(bytes, count);
        return true;
    }
    FetchResponseHead head;
    Md5 md5;
    std::uint64_t size = 0;
    std::string data;
    int writes = 0;

private:
    bool keep_;
    DWORD stallMs_;
    int stallEvery_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        Print("usage: fetch_probe.exe <address> [--stall ms] [--deadline ms] [--max bytes] [--list] [--cancel ms] [--linger ms] "
              "[--from n --if-range v] [--sink-stall ms --sink-stall-every KiB] [--digest-only] [--repeat n]\n");
        return 2;
    }
    FetchLimits limits;
    long long cancelAfter = 0, linger = 0, repeat = 1;
    DWORD sinkStall = 0;
    int stallEvery = 1;
    bool digestOnly = false;
    FetchRange range;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        const auto number = [&] { return i + 1 < argc ? std::strtoll(argv[++i], nullptr, 10) : 0LL; };
        if (option == "--stall") limits.stallTimeout = std::chrono::milliseconds(number());
        else if (option == "--deadline") limits.deadline = std::chrono::milliseconds(number());
        else if (option == "--max") limits.maxBytes = static_cast<std::uint64_t>(number());
        else if (option == "--list") limits.requireKnownEnd = true;
        else if (option == "--cancel") cancelAfter = number();
        else if (option == "--linger") linger = number();
        else if (option == "--from") range.from = static_cast<std::uint64_t>(number());
        else if (option == "--if-range" && i + 1 < argc) range.ifRange = argv[++i];
        else if (option == "--sink-stall") sinkStall = static_cast<DWORD>(number());
        else if (option == "--sink-stall-every") stallEvery = static_cast<int>(std::max(1LL, number()));
        else if (option == "--digest-only") digestOnly = true;
        else if (option == "--repeat") repeat = number();
        else {
            Print("unknown option: " + option + "\n");
            return 2;
        }
    }
    WinHttpFetcher fetcher;
    for (long long run = 0; run < repeat; ++run) {
        std::atomic<bool> cancel{false};
        std::thread canceller;
        if (cancelAfter > 0) {
            canceller = std::thread([&cancel, cancelAfter] {
                std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfter));
                cancel = true;
            });
        }
        ProbeSink sink(!digestOnly, sinkStall, stallEvery);
        FetchGuard guard(limits, sink, &cancel);
        const FetchResult result = fetcher.fetchRange(argv[1], range, guard);
        if (canceller.joinable()) canceller.join();
        std::string report = result.ok ? "ok\n" : "error: " + result.error + "\n";
        report += "failure: " + std::to_string(static_cast<int>(result.failure)) + " " + std::to_string(result.httpStatus) + "\n";
        report += "size: " + std::to_string(sink.size) + "\nwrites: " + std::to_string(sink.writes) + "\n";
        if (!digestOnly && sink.data.size() < 64) report += "body: " + sink.data + "\n";
        report += "md5: " + sink.md5.hexDigest() + "\n";
        const auto shown = [](const std::optional<std::string>& v) { return v ? *v : std::string("(none)"); };
        report += "status: " + std::to_string(sink.head.status) + "\ncontent-range: " + shown(sink.head.contentRange)
            + "\netag: " + shown(sink.head.etag) + "\nlast-modified: " + shown(sink.head.lastModified) + "\nlength: "
            + (sink.head.contentLength ? std::to_string(*sink.head.contentLength) : std::string("(none)")) + "\n";
        Print(report + "--\n");
    }
    if (linger > 0) Sleep(static_cast<DWORD>(linger));
    return 0;
}
