// The Windows launcher's fetcher from the command line, for the tests that point it at a hostile
// server: fetches one address through WinHttpFetcher and the core's FetchGuard and prints
//   ok | error: <reason>
//   size: <bytes that reached the sink>
//   body: <those bytes, when fewer than 64>
//
//   fetch_probe.exe <address> <stall ms> <deadline ms, 0: none> <limit bytes, 0: none>
//                   [<cancel after ms, 0: never> [<linger ms> [<range from> <If-Range>]]]
//
// With a range it asks for the rest from that byte and also prints the response's head:
//   status: <code>, content-range: <value>, etag: <value>, last-modified: <value>, length: <n>
//
// With a linger time the probe stays that long after printing, so that a test can see whether
// the fetcher let go of its connection while the process still runs.
#include "Fetch.h"
#include "WinHttpFetcher.h"
#include "util/Md5.h"

#include <windows.h>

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

// Keeps the body and the head the fetcher reported.
class HeadSink : public StringSink {
public:
    bool begin(const FetchResponseHead& head, std::string&) override
    {
        this->head = head;
        return true;
    }
    FetchResponseHead head;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 9 || argc == 8) {
        Print("usage: fetch_probe.exe <address> <stall ms> <deadline ms> <limit bytes> [<cancel after ms> [<linger ms> [<range from> <If-Range>]]]\n");
        return 2;
    }
    FetchLimits limits;
    limits.stallTimeout = std::chrono::milliseconds(std::strtoll(argv[2], nullptr, 10));
    if (const long long deadline = std::strtoll(argv[3], nullptr, 10)) limits.deadline = std::chrono::milliseconds(deadline);
    limits.maxBytes = std::strtoull(argv[4], nullptr, 10);
    std::atomic<bool> cancel{false};
    std::thread canceller;
    if (argc >= 6 && std::strtoll(argv[5], nullptr, 10) > 0) {
        const long long after = std::strtoll(argv[5], nullptr, 10);
        canceller = std::thread([&cancel, after] {
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            cancel = true;
        });
    }
    HeadSink sink;
    FetchGuard guard(limits, sink, &cancel);
    WinHttpFetcher fetcher;
    FetchRange range;
    if (argc == 9) {
        range.from = std::strtoull(argv[7], nullptr, 10);
        range.ifRange = argv[8];
    }
    const FetchResult result = argc == 9 ? fetcher.fetchRange(argv[1], range, guard) : fetcher.fetch(argv[1], guard);
    if (canceller.joinable()) canceller.join();
    std::string report = result.ok ? "ok\n" : "error: " + result.error + "\n";
    report += "failure: " + std::to_string(static_cast<int>(result.failure)) + " " + std::to_string(result.httpStatus) + "\n";
    report += "size: " + std::to_string(sink.data.size()) + "\n";
    if (sink.data.size() < 64) report += "body: " + sink.data + "\n";
    if (argc == 9) {
        const auto shown = [](const std::optional<std::string>& v) { return v ? *v : std::string("(none)"); };
        report += "status: " + std::to_string(sink.head.status) + "\ncontent-range: " + shown(sink.head.contentRange)
            + "\netag: " + shown(sink.head.etag) + "\nlast-modified: " + shown(sink.head.lastModified) + "\nlength: "
            + (sink.head.contentLength ? std::to_string(*sink.head.contentLength) : std::string("(none)")) + "\nmd5: "
            + Md5Hex(sink.data) + "\n";
    }
    Print(report);
    if (argc >= 7) Sleep(static_cast<DWORD>(std::strtoul(argv[6], nullptr, 10)));
    return 0;
}
