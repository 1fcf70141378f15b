// The launchers' fetchers against a real HTTP server that misbehaves on purpose: a server on
// 127.0.0.1 in a thread of this test, answering each path in its own hostile way and counting
// what it sent. A fetcher only moves bytes; the core's FetchGuard must stop every one of these,
// only a whole response may be used, and a refused or cancelled fetch must drop its connection at
// once. Every case runs with the Linux launcher's fetcher (libcurl) and, in a build with the
// Windows launcher, with its WinHTTP fetcher under Wine (tests/wine/fetch_probe.cpp).
#include "ClientFolder.h"
#include "CpuLoad.h"
#include "CurlFetcher.h"
#include "Partial.h"
#include "util/Md5.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A header line of 1 KiB starting with name.
std::string PadLine(const std::string& name)
{
    return name + std::string(1024 - name.size() - 2, 'p') + "\r\n";
}

// What /bulk sends: 32 MiB that differ from one MiB to the next.
const std::string& BulkBody()
{
    static const std::string body = [] {
        std::string bytes(32u << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        return bytes;
    }();
    return body;
}

// Answers one connection at a time; every path is a behaviour.
class HostileServer {
public:
    HostileServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // The connection served last: bytes sent on it, and whether the client has dropped it.
    std::uint64_t sent() const { return sent_; }
    bool dropped() const { return dropped_; }
    // The request line and headers of the connection served last.
    std::string lastRequest() const
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        return lastRequest_;
    }
    // Waits up to ms for the client to drop the connection served last.
    bool waitDropped(int ms) const
    {
        for (int waited = 0; !dropped_ && waited < ms; waited += 20) std::this_thread::sleep_for(20ms);
        return dropped_;
    }

private:
    bool Send(int fd, const std::string& bytes)
    {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) sent_ += static_cast<std::uint64_t>(n);
        if (n != static_cast<ssize_t>(bytes.size())) {
            dropped_ = true;
            return false;
        }
        return true;
    }
    // Endless answers end on their own after this long, so that a fetcher that never lets go
    // fails its own case and not every case after it.
    static bool Within(std::chrono::steady_clock::time_point start) { return std::chrono::steady_clock::now() - start < 20s; }
    // Waits for the client to close without sending anything more.
    void awaitClose(int fd, std::chrono::steady_clock::time_point start)
    {
        char byte;
        while (!stopping_ && Within(start)) {
            timeval wait{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            const ssize_t n = ::recv(fd, &byte, 1, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                dropped_ = true;
                return;
            }
        }
    }

    void serve()
    {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            sent_ = 0;
            dropped_ = false;
            // Little kept in the kernel on this side, so that what was sent is near what was read.
            const int sendBuffer = 64 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard<std::mutex> lock(requestMutex_);
                lastRequest_ = request;
            }
            const auto space = request.find(' ');
            const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
            answer(fd, path);
            ::close(fd);
        }
    }

    void answer(int fd, const std::string& path)
    {
        const std::string open = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        const std::string chunked = "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
        const auto start = std::chrono::steady_clock::now();
        if (path == "/trickle") {
            // A byte every 300 ms, for as long as the client listens.
            if (!Send(fd, open)) return;
            while (!stopping_ && Within(start) && Send(fd, "x")) std::this_thread::sleep_for(300ms);
        } else if (path == "/steady") {
            if (!Send(fd, open)) return;
            const std::string piece(2048, 's');
            while (!stopping_ && Within(start) && Send(fd, piece)) std::this_thread::sleep_for(100ms);
        } else if (path == "/endless") {
            if (!Send(fd, open)) return;
            const std::string piece(65536, 'e');
            while (!stopping_ && Within(start) && Send(fd, piece)) {}
        } else if (path == "/silent") {
            awaitClose(fd, start);
        } else if (path == "/headers-trickle") {
            // The status line, then a header a byte every 300 ms: no body byte ever comes.
            if (!Send(fd, "HTTP/1.1 200 OK\r\nX-Slow: ")) return;
            while (!stopping_ && Within(start) && Send(fd, "h")) std::this_thread::sleep_for(300ms);
        } else if (path == "/headers-then-silence") {
            if (Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")) awaitClose(fd, start);
        } else if (path == "/headers-endless" || path == "/headers-http-endless") {
            if (!Send(fd, "HTTP/1.1 200 OK\r\n")) return;
            const std::string line = PadLine(path == "/headers-endless" ? "X-Pad: " : "HTTP/Pad: ");
            while (!stopping_ && Within(start) && Send(fd, line)) {}
        } else if (path == "/headers-large" || path == "/headers-http-lines") {
            // Headers over the limit, each line of them ordinary or beginning as a status line
            // does, then a whole body.
            std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n";
            const std::string line = PadLine(path == "/headers-large" ? "X-Pad: " : "HTTP/Pad: ");
            while (head.size() < kMaxResponseHeaderBytes + 30 * 1024) head += line;
            Send(fd, head + "\r\nhello");
        } else if (path == "/short") {
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\nonly ten b");
        } else if (path == "/long") {
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello, and more than announced");
        } else if (path == "/chunked") {
            Send(fd, chunked + "5\r\nhello\r\n0\r\n\r\n");
        } else if (path == "/chunked-open") {
            Send(fd, chunked + "5\r\nhello\r\n");
        } else if (path == "/chunked-overflow") {
            Send(fd, chunked + "FFFFFFFFFFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n");
        } else if (path == "/chunked-garbage") {
            // A chunk size with a byte that is no hex digit: 1 to a reader that stops there, 16 to
            // one that skips it.
            Send(fd, chunked + "1z0\r\nhello, chunked!!\r\n0\r\n\r\n");
        } else if (path == "/bulk") {
            // As fast as the client takes it.
            const std::string& body = BulkBody();
            if (!Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"))
                return;
            for (std::size_t at = 0; at < body.size() && !stopping_; at += 256 * 1024)
                if (!Send(fd, body.substr(at, 256 * 1024))) return;
        } else if (path == "/cut-header") {
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Ty");
        } else if (path == "/announced") {
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 104857600\r\n\r\nstart");
        } else if (path == "/missing") {
            Send(fd, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 13\r\n\r\nsecret page!!");
        } else if (path == "/to-file") {
            Send(fd, "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: file:///etc/passwd\r\nContent-Length: 9\r\n\r\nredirect!");
        } else if (path == "/to-ok") {
            Send(fd, "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /ok\r\nContent-Length: 9\r\n\r\nredirect!");
        } else if (path.rfind("/range-", 0) == 0) {
            answerRange(fd, path);
        } else if (path == "/ok") {
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello");
        }
    }

    // Answers to a request for bytes 100- of a 1000-byte file: honest or lying.
    void answerRange(int fd, const std::string& path)
    {
        const auto part = [&](const std::string& range, std::size_t length) {
            Send(fd, "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nETag: \"v1\"\r\nContent-Range: " + range
                    + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, 'r'));
        };
        if (path == "/range-ok") part("bytes 100-999/1000", 900);
        else if (path == "/range-wrong-start") part("bytes 50-999/1000", 950);
        else if (path == "/range-other-total") part("bytes 100-1999/2000", 1900);
        else if (path == "/range-huge") part("bytes 100-18446744073709551614/18446744073709551615", 5);
        else if (path == "/range-ignored")
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nETag: \"v2\"\r\nLast-Modified: Sun, 13 Dec 2026 08:00:00 GMT\r\n"
                     "Content-Length: 1000\r\n\r\n" + std::string(1000, 'w'));
    }

    mutable std::mutex requestMutex_;
    std::string lastRequest_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<bool> dropped_{false};
    std::thread thread_;
};

// What a fetch gave: the result, what reached the sink and the head it was given.
struct Fetched {
    bool ok = false;
    std::string error;
    QByteArray body;     // "(not shown)" when the probe kept it to itself
    std::size_t size = 0;
    FetchFailure failure = FetchFailure::None;
    int httpStatus = 0;
    std::string md5;
    FetchResponseHead head;
};

// Runs right after the fetch has returned; with watch set, the fetching process stays for a while
// after it, so that a connection it failed to drop shows.
using AfterFetch = std::function<void()>;
struct Watch {
    bool watch = false;
    AfterFetch after;
};

// How a fetch is made besides its limits.
struct How {
    int cancelAfterMs = 0;
    FetchRange range;     // from 0: the whole body, no Range header
    int sinkStallMs = 0;  // the sink stalls this long at every sinkStallEvery-th write
    int sinkStallEvery = 1;
    bool digestOnly = false;
    int repeat = 1;       // fetches in a row with one fetcher
};

// Keeps the head and the body's digest, and the body unless told not to; stalls now and then when
// told to, as a disk does.
class TestSink : public FetchSink {
public:
    TestSink(bool keep, int stallMs, int stallEvery) : keep_(keep), stallMs_(stallMs), stallEvery_(stallEvery) {}
    bool begin(const FetchResponseHead& h, std::string&) override
    {
        head = h;
        return true;
    }
    bool write(const char* bytes, std::size_t count, std::string&) override
    {
        if (++writes_ % stallEvery_ == 0 && stallMs_) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs_));
        md5.update(bytes, count);
        size += count;
        if (keep_) data.append(bytes, count);
        return true;
    }
    FetchResponseHead head;
    Md5 md5;
    std::size_t size = 0;
    std::string data;

private:
    bool keep_;
    int stallMs_;
    int stallEvery_;
    int writes_ = 0;
};

QList<Fetched> FetchWithCurl(const std::string& address, const FetchLimits& limits, const How& how, const Watch& w)
{
    CurlFetcher fetcher;
    QList<Fetched> all;
    for (int run = 0; run < how.repeat; ++run) {
        TestSink sink(!how.digestOnly, how.sinkStallMs, how.sinkStallEvery);
        std::atomic<bool> cancel{false};
        std::thread canceller;
        if (how.cancelAfterMs) {
            canceller = std::thread([&cancel, &how] {
                std::this_thread::sleep_for(std::chrono::milliseconds(how.cancelAfterMs));
                cancel = true;
            });
        }
        FetchGuard guard(limits, sink, &cancel);
        const FetchResult result = fetcher.fetchRange(address, how.range, guard);
        if (w.after && run == 0) w.after();
        if (canceller.joinable()) canceller.join();
        all << Fetched{result.ok, result.error, how.digestOnly ? QByteArray("(not shown)") : QByteArray::fromStdString(sink.data),
            sink.size, result.failure, result.httpStatus, sink.md5.hexDigest(), sink.head};
    }
    return all;
}

#ifdef WINE_SCRIPT
// The results the probe printed, one block per fetch.
QList<Fetched> ProbeResults(const QByteArray& output)
{
    QList<Fetched> all;
    Fetched fetched;
    bool shown = false;
    const auto value = [](const QByteArray& line, const char* name) -> std::optional<std::string> {
        const QByteArray prefix = QByteArray(name) + ": ";
        if (!line.startsWith(prefix) || line.mid(prefix.size()) == "(none)") return std::nullopt;
        return line.mid(prefix.size()).toStdString();
    };
    for (const QByteArray& raw : output.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line == "--") {
            if (!fetched.ok && fetched.error.empty()) fetched.error = "(no result from the probe)";
            if (!shown) fetched.body = QByteArray("(not shown)");
            all << fetched;
            fetched = Fetched();
            shown = false;
        } else if (line == "ok") {
            fetched.ok = true;
        } else if (line.startsWith("error: ")) {
            fetched.error = line.mid(7).toStdString();
        } else if (line.startsWith("failure: ")) {
            const QList<QByteArray> kind = line.mid(9).split(' ');
            fetched.failure = static_cast<FetchFailure>(kind.value(0).toInt());
            fetched.httpStatus = kind.value(1).toInt();
        } else if (line.startsWith("body: ")) {
            fetched.body = line.mid(6);
            shown = true;
        } else if (const auto v = value(line, "size")) {
            fetched.size = std::stoull(*v);
        } else if (const auto v = value(line, "md5")) {
            fetched.md5 = *v;
        } else if (const auto v = value(line, "status")) {
            fetched.head.status = std::stoi(*v);
        } else if (const auto v = value(line, "content-range")) {
            fetched.head.contentRange = v;
        } else if (const auto v = value(line, "etag")) {
            fetched.head.etag = v;
        } else if (const auto v = value(line, "last-modified")) {
            fetched.head.lastModified = v;
        } else if (const auto v = value(line, "length")) {
            fetched.head.contentLength = std::stoull(*v);
        }
    }
    return all;
}

// The probe under Wine, its output written to a file (Wine's services inherit the standard
// handles, so a pipe would wait for them too). Every wait is bounded: a probe still running after
// timeoutMs is killed and gives a failed result.
QList<Fetched> FetchWithWinHttp(const std::string& address, const FetchLimits& limits, const How& how, const Watch& w, int timeoutMs)
{
    QStringList arguments{"run", QStringLiteral(FETCH_PROBE_EXE), QString::fromStdString(address), "--stall",
        QString::number(limits.stallTimeout.count()), "--max", QString::number(limits.maxBytes)};
    if (limits.deadline) arguments << "--deadline" << QString::number(limits.deadline->count());
    if (limits.requireKnownEnd) arguments << "--list";
    if (how.cancelAfterMs) arguments << "--cancel" << QString::number(how.cancelAfterMs);
    if (w.watch) arguments << "--linger" << "2500";
    if (how.range.from > 0) arguments << "--from" << QString::number(how.range.from) << "--if-range" << QString::fromStdString(how.range.ifRange);
    if (how.sinkStallMs)
        arguments << "--sink-stall" << QString::number(how.sinkStallMs) << "--sink-stall-every" << QString::number(how.sinkStallEvery);
    if (how.digestOnly) arguments << "--digest-only";
    if (how.repeat > 1) arguments << "--repeat" << QString::number(how.repeat);
    QTemporaryFile output;
    if (!output.open()) return {Fetched{false, "(no file for the probe's output)"}};
    QProcess probe;
    probe.setStandardOutputFile(output.fileName());
    probe.start(QStringLiteral(WINE_SCRIPT), arguments);
    QElapsedTimer waited;
    waited.start();
    // The first result is out once its block has ended.
    const auto firstOut = [&output] {
        QFile f(output.fileName());
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("\n--");
    };
    while (!firstOut() && probe.state() != QProcess::NotRunning && waited.elapsed() < timeoutMs) probe.waitForFinished(50);
    if (w.after) w.after();
    if (probe.state() != QProcess::NotRunning && !probe.waitForFinished(static_cast<int>(std::max<qint64>(1000, timeoutMs - waited.elapsed())))) {
        probe.kill();
        probe.waitForFinished();
        return {Fetched{false, "(the probe did not finish within " + std::to_string(timeoutMs / 1000) + " s)"}};
    }
    QFile f(output.fileName());
    if (!f.open(QIODevice::ReadOnly)) return {Fetched{false, "(the probe's output is unreadable)"}};
    return ProbeResults(f.readAll());
}
#endif

QList<Fetched> FetchAll(const QString& fetcher, const std::string& address, const FetchLimits& limits, const How& how,
    const Watch& w = {}, int timeoutMs = 60000)
{
#ifdef WINE_SCRIPT
    if (fetcher == QLatin1String("winhttp")) return FetchWithWinHttp(address, limits, how, w, timeoutMs);
#endif
    Q_UNUSED(fetcher);
    Q_UNUSED(timeoutMs);
    return FetchWithCurl(address, limits, how, w);
}

Fetched Fetch(const QString& fetcher, const std::string& address, const FetchLimits& limits, const How& how, const Watch& w = {})
{
    const QList<Fetched> all = FetchAll(fetcher, address, limits, how, w);
    return all.isEmpty() ? Fetched{false, "(no result)"} : all.first();
}

// Responses that did not arrive whole which Wine's WinHTTP (8.0) reports as complete, with bytes
// as their body: what came before the cut, or what follows a chunk size it read wrapped around.
bool WineTakesAsWhole(const QString& path)
{
    return path == QLatin1String("/chunked-open") || path == QLatin1String("/chunked-overflow")
        || path == QLatin1String("/chunked-garbage");
}

// What the server sent on a connection the fetcher gave up: it must be dropped at once, with no
// more sent than the limit plus what the two kernels hold (the server's side is kept small).
struct Dropped {
    bool dropped = false;
    std::uint64_t sent = 0;
};
constexpr std::uint64_t kKernelSlack = 40ull << 20;

// Wine's own start, allowed on top of when the rule says a fetch stops.
int StartAllowanceMs(const QString& fetcher)
{
    return fetcher == QLatin1String("winhttp") ? 5000 : 0;
}

} // namespace

class FetcherTest : public QObject {
    Q_OBJECT

private slots:
    void hostileResponsesAreStopped_data();
    void hostileResponsesAreStopped();
    void theWindowCanCancel_data();
    void theWindowCanCancel();
    void rangeAnswersNeverSpliceAtAWrongPlace_data();
    void rangeAnswersNeverSpliceAtAWrongPlace();
    void slowSinksGetEveryByteOnABusyMachine_data();
    void slowSinksGetEveryByteOnABusyMachine();

private:
    HostileServer server_;
};

namespace {

void FetcherColumn()
{
    QTest::addColumn<QString>("fetcher");
}

QStringList Fetchers()
{
#ifdef WINE_SCRIPT
    return {"curl", "winhttp"};
#else
    return {"curl"};
#endif
}

// The kind a failure with this error text has, for the player's message; nullopt where the
// platforms word it apart and the kind is theirs too.
std::optional<FetchFailure> KindOf(bool ok, const QString& error)
{
    if (ok) return FetchFailure::None;
    const std::pair<const char*, FetchFailure> kinds[] = {
        {"stalled", FetchFailure::Stalled}, {"within", FetchFailure::Deadline}, {"larger than the limit", FetchFailure::TooLarge},
        {"announces", FetchFailure::TooLarge}, {"headers larger than", FetchFailure::TooLarge}, {"HTTP status", FetchFailure::HttpStatus}, {"refused", FetchFailure::Redirect},
        {"ended after", FetchFailure::CutShort}, {"longer than", FetchFailure::Other},
    };
    for (const auto& [words, kind] : kinds)
        if (!error.isEmpty() && error.contains(QLatin1String(words))) return kind;
    return std::nullopt;
}

} // namespace

void FetcherTest::hostileResponsesAreStopped_data()
{
    FetcherColumn();
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("list");          // fetched as a list is: its end must be one the fetcher sees
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<int>("deadlineMs");     // 0: none
    QTest::addColumn<qulonglong>("maxBytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");      // part of the error; "" where the platforms word it apart
    QTest::addColumn<QByteArray>("body");    // what reached the sink, when ok or checked
    QTest::addColumn<bool>("open");          // the server still sends when the fetch gives up

    for (const QString& f : Fetchers()) {
        const bool curl = f == QLatin1String("curl");
        const auto row = [&f](const char* name) -> QTestData& { return QTest::newRow(qPrintable(f + ": " + name)) << f; };
        // What a fetch may cost: stall, deadline, size; the wait for the headers counts too.
        row("a byte every 300 ms stalls") << "/trickle" << false << 1000 << 0 << 0ull << false << "stalled" << QByteArray() << true;
        row("a silent server stalls") << "/silent" << false << 1000 << 0 << 0ull << false << "stalled" << QByteArray("") << true;
        row("headers a byte at a time stall") << "/headers-trickle" << false << 1000 << 0 << 0ull << false << "stalled" << QByteArray("") << true;
        row("headers then silence stall") << "/headers-then-silence" << false << 1000 << 0 << 0ull << false << "stalled" << QByteArray("") << true;
        row("headers a byte at a time meet the deadline") << "/headers-trickle" << false << 60000 << 2000 << 0ull << false << "within 2 s" << QByteArray("") << true;
        row("a steady list meets its deadline") << "/steady" << true << 1000 << 2000 << 0ull << false << "within 2 s" << QByteArray() << true;
        row("an endless list stops at its limit") << "/endless" << true << 5000 << 0 << 1048576ull << false << "larger than the limit" << QByteArray() << true;
        row("an endless signature stops at 1 KiB") << "/endless" << true << 5000 << 0 << 1024ull << false << "larger than the limit" << QByteArray() << true;
        row("an announced length over the limit") << "/announced" << true << 5000 << 0 << 1048576ull << false << "announces 104857600 bytes" << QByteArray("") << false;
        row("a 404 body reaches no sink") << "/missing" << false << 5000 << 0 << 0ull << false << "HTTP status 404" << QByteArray("") << false;
        // Every header byte of a response counts, whatever its lines say. libcurl hands the
        // fetcher each line. Wine's WinHTTP reads headers without end inside one call, which the
        // guard's stall rule ends; it ends the headers at a line that begins as a status line
        // does and passes the rest on as the body, which the guard's rules then stop.
        const char* tooLarge = "response headers larger than 64 KiB";
        row("headers over 64 KiB") << "/headers-large" << false << 5000 << 0 << 0ull << false << tooLarge << QByteArray("") << false;
        row("header lines that begin as a status line, over 64 KiB") << "/headers-http-lines" << false << 5000 << 0 << 0ull << false << (curl ? tooLarge : "") << QByteArray("") << false;
        row("endless headers") << "/headers-endless" << false << 2000 << 0 << 0ull << false << (curl ? tooLarge : "stalled") << QByteArray("") << true;
        row("endless header lines that begin as a status line") << "/headers-http-endless" << false << 2000 << 0 << 1048576ull << false << (curl ? tooLarge : "") << QByteArray() << true;
        // Redirects: only http and https; nothing of a refused one is fetched.
        row("a redirect to a file is not followed") << "/to-file" << false << 5000 << 0 << 0ull << false << "refused" << QByteArray("") << false;
        row("a redirect to http is followed") << "/to-ok" << false << 5000 << 0 << 0ull << true << "" << QByteArray("hello") << false;
        // Only a whole response is used.
        row("a body shorter than announced") << "/short" << false << 5000 << 0 << 0ull << false << "ended after 10 of its announced 100" << QByteArray() << false;
        // libcurl reads exactly the announced length; Wine's WinHTTP hands on what follows, which
        // the guard refuses. Either way nothing past the announced length is used.
        if (curl)
            row("bytes past the announced length are not the body") << "/long" << false << 5000 << 0 << 0ull << true << "" << QByteArray("hello") << false;
        else
            row("bytes past the announced length are not the body") << "/long" << false << 5000 << 0 << 0ull << false << "longer than its announced 5 bytes" << QByteArray("") << false;
        row("a chunked body") << "/chunked" << false << 5000 << 0 << 0ull << true << "" << QByteArray("hello") << false;
        row("a chunked body without its end") << "/chunked-open" << false << 5000 << 0 << 0ull << false << "" << QByteArray() << false;
        row("a chunk size that overflows") << "/chunked-overflow" << false << 5000 << 0 << 0ull << false << "" << QByteArray() << false;
        row("a chunk size with a stray byte") << "/chunked-garbage" << false << 5000 << 0 << 0ull << false << "" << QByteArray() << false;
        row("a header cut mid-line") << "/cut-header" << false << 5000 << 0 << 0ull << false << "" << QByteArray("") << false;
        // A list is used only whole, and nothing checks it after the fetch: a chunked list cut
        // short is refused by libcurl, and asked for without chunks (HTTP/1.0) by the WinHTTP
        // fetcher, which refuses one that comes in chunks all the same.
        const char* chunks = curl ? "" : "in chunks";
        row("a chunked list") << "/chunked" << true << 5000 << 0 << 0ull << curl << chunks << QByteArray(curl ? "hello" : "") << false;
        row("a chunked list without its end") << "/chunked-open" << true << 5000 << 0 << 0ull << false << chunks << QByteArray() << false;
        row("a chunked list whose chunk size overflows") << "/chunked-overflow" << true << 5000 << 0 << 0ull << false << chunks << QByteArray() << false;
        row("a chunked list with a stray byte in a chunk size") << "/chunked-garbage" << true << 5000 << 0 << 0ull << false << chunks << QByteArray() << false;
    }
}

void FetcherTest::hostileResponsesAreStopped()
{
    QFETCH(QString, fetcher);
    QFETCH(QString, path);
    QFETCH(bool, list);
    QFETCH(int, stallMs);
    QFETCH(int, deadlineMs);
    QFETCH(qulonglong, maxBytes);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QByteArray, body);
    QFETCH(bool, open);

    FetchLimits limits;
    limits.stallTimeout = std::chrono::milliseconds(stallMs);
    if (deadlineMs) limits.deadline = std::chrono::milliseconds(deadlineMs);
    limits.maxBytes = maxBytes;
    limits.requireKnownEnd = list;
    Dropped seen;
    qint64 returnedAfter = 0;
    QElapsedTimer clock;
    clock.start();
    const AfterFetch after = [&] {
        returnedAfter = clock.elapsed();
        if (!open) return;
        seen.dropped = server_.waitDropped(1500);
        seen.sent = server_.sent();
    };
    const Fetched result = Fetch(fetcher, server_.url(path.toStdString()), limits, How{}, Watch{open, after});
    const std::string request = server_.lastRequest();
    if (fetcher == QLatin1String("winhttp") && !list && WineTakesAsWhole(path))
        QEXPECT_FAIL("", "Wine's WinHTTP reports this response as complete and shows the fetcher nothing of its framing; "
                         "a download's digest finds it",
            Abort);
    QCOMPARE(result.ok, ok);
    if (!ok) QVERIFY2(!result.error.empty(), "an error without a reason");
    QVERIFY2(QString::fromStdString(result.error).contains(error), result.error.c_str());
    if (const auto kind = KindOf(ok, error)) QCOMPARE(static_cast<int>(result.failure), static_cast<int>(*kind));
    else QVERIFY(result.failure != FetchFailure::None);
    if (error.startsWith(QLatin1String("HTTP status "))) QCOMPARE(result.httpStatus, error.mid(12).toInt());
    if (!body.isNull()) QCOMPARE(result.body, body);
    if (maxBytes) QVERIFY(result.size <= maxBytes);
    // Stopped near where the rule says, not by some later timeout.
    const int limitMs = deadlineMs ? std::min(stallMs, deadlineMs) : stallMs;
    QVERIFY2(returnedAfter < limitMs + 3000 + StartAllowanceMs(fetcher), qPrintable(QString::number(returnedAfter)));
    // The request's version: a list is asked for without chunks where the fetcher needs it so.
    const std::string version = list && fetcher == QLatin1String("winhttp") ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
    QVERIFY2(request.substr(0, request.find("\r\n") + 2).find(version) != std::string::npos, request.c_str());
    if (open) {
        if (fetcher == QLatin1String("winhttp") && (path == QLatin1String("/headers-trickle") || path == QLatin1String("/headers-endless")))
            QEXPECT_FAIL("", "Wine's WinHTTP neither ends a blocked WinHttpReceiveResponse when its request is closed nor "
                             "limits the headers' size: the fetch returns by its rules, the abandoned call keeps reading",
                Continue);
        QVERIFY2(seen.dropped && seen.sent <= maxBytes + kMaxResponseHeaderBytes + kKernelSlack,
            qPrintable(QStringLiteral("dropped: %1, bytes sent: %2").arg(seen.dropped).arg(seen.sent)));
    }
}

void FetcherTest::theWindowCanCancel_data()
{
    FetcherColumn();
    for (const QString& f : Fetchers()) QTest::newRow(qPrintable(f)) << f;
}

void FetcherTest::theWindowCanCancel()
{
    QFETCH(QString, fetcher);
    FetchLimits limits;
    limits.stallTimeout = 60s;
    bool dropped = false;
    qint64 returnedAfter = 0;
    QElapsedTimer clock;
    clock.start();
    const Fetched result = Fetch(fetcher, server_.url("/steady"), limits, How{300}, Watch{true, [&] {
        returnedAfter = clock.elapsed();
        dropped = server_.waitDropped(1500);
    }});
    QVERIFY(!result.ok);
    QCOMPARE(result.error, std::string("cancelled"));
    QCOMPARE(static_cast<int>(result.failure), static_cast<int>(FetchFailure::Cancelled));
    QVERIFY2(returnedAfter < 3000 + StartAllowanceMs(fetcher), qPrintable(QString::number(returnedAfter)));
    QVERIFY2(dropped, "the connection was kept after the fetch was cancelled");
}

// A kept download of 100 bytes of a 1000-byte file asks for the rest. The fetcher sends Range and
// If-Range and reports the head as the server sent it; the core's kept-download sink, given that
// head and body, appends only an answer that continues at byte 100 with the known total, and
// starts over on a whole answer.
void FetcherTest::rangeAnswersNeverSpliceAtAWrongPlace_data()
{
    FetcherColumn();
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("from");          // 0: the whole file asked for
    QTest::addColumn<QByteArray>("sent");   // what the server sends as the body
    QTest::addColumn<bool>("taken");        // the sink takes the answer
    QTest::addColumn<QByteArray>("file");   // the kept file afterwards

    const QByteArray kept(100, 'k');
    for (const QString& f : Fetchers()) {
        const auto row = [&f](const char* name) -> QTestData& { return QTest::newRow(qPrintable(f + ": " + name)) << f; };
        row("the rest, as asked") << "/range-ok" << 100 << QByteArray(900, 'r') << true << kept + QByteArray(900, 'r');
        row("a part starting elsewhere") << "/range-wrong-start" << 100 << QByteArray(950, 'r') << false << kept;
        row("a part of another total") << "/range-other-total" << 100 << QByteArray(1900, 'r') << false << kept;
        row("a huge Content-Range") << "/range-huge" << 100 << QByteArray(5, 'r') << false << kept;
        row("a part when the whole file was asked for") << "/range-ok" << 0 << QByteArray(900, 'r') << false << QByteArray();
        row("the whole file instead") << "/range-ignored" << 100 << QByteArray(1000, 'w') << true << QByteArray(1000, 'w');
    }
}

void FetcherTest::rangeAnswersNeverSpliceAtAWrongPlace()
{
    QFETCH(QString, fetcher);
    QFETCH(QString, path);
    QFETCH(int, from);
    QFETCH(QByteArray, sent);
    QFETCH(bool, taken);
    QFETCH(QByteArray, file);

    FetchRange range;
    range.from = static_cast<std::uint64_t>(from);
    if (from) range.ifRange = "\"v1\"";
    FetchLimits limits;
    limits.stallTimeout = 5s;
    const Fetched fetched = Fetch(fetcher, server_.url(path.toStdString()), limits, How{0, range, 0, true});
    QVERIFY2(fetched.ok, fetched.error.c_str());
    // The body stays in the fetching process: its digest says it is the one the server sent.
    QCOMPARE(fetched.md5, Md5Hex(sent.toStdString()));
    const std::string request = server_.lastRequest();
    if (from) {
        QVERIFY2(request.find("\r\nRange: bytes=100-\r\n") != std::string::npos, request.c_str());
        QVERIFY2(request.find("\r\nIf-Range: \"v1\"\r\n") != std::string::npos, request.c_str());
    } else {
        QVERIFY2(request.find("Range:") == std::string::npos, request.c_str());
    }

    QTemporaryDir dir;
    std::string error;
    const auto folder = FolderHandle::Open(dir.path().toStdString(), error);
    QVERIFY2(folder, error.c_str());
    auto kept = folder->continueFile("~launcher.partial-test", error);
    QVERIFY2(kept, error.c_str());
    if (from) QVERIFY(kept->write(std::string(from, 'k').data(), static_cast<std::size_t>(from), error));
    std::optional<PartialInfo> saved;
    PartialSink sink(*kept, [&saved](const std::optional<PartialInfo>& info, std::string&) {
        saved = info;
        return true;
    }, false, 0);
    if (from) {
        QVERIFY(sink.adoptKept());
        sink.resumeWith(PartialInfo{"\"v1\"", 1000});
    }
    std::string why;
    const bool began = sink.begin(fetched.head, why);
    QCOMPARE(began, taken);
    if (began) QVERIFY(sink.write(sent.constData(), static_cast<std::size_t>(sent.size()), why));
    QCOMPARE(sink.rangeRefused(), !taken && from > 0);
    QVERIFY(kept->finish(0, why));
    QFile written(dir.filePath("~launcher.partial-test"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), file);
    if (path == QLatin1String("/range-ignored")) {
        // The whole answer's validator names the bytes now kept.
        QVERIFY(saved);
        QCOMPARE(saved->validator, std::string("\"v2\""));
        QCOMPARE(saved->total, std::optional<std::uint64_t>(1000));
    }
}

// Storing at times slower and at times faster than receiving (a sink that stalls now and then, as
// a disk does), from a server as fast as the machine, with both cores kept busy by other
// processes: the WinHTTP fetcher's two threads hand buffers over and back thousands of times.
// Every fetch must end whole, file after file, each within its bound: a fetcher that hangs is
// killed at the bound and fails.
void FetcherTest::slowSinksGetEveryByteOnABusyMachine_data()
{
    FetcherColumn();
    QTest::addColumn<int>("stallMs");   // the sink's stall...
    QTest::addColumn<int>("every");     // ...at every so many writes
    for (const QString& f : Fetchers()) {
        // libcurl hands its sink pieces of about 16 KiB, the WinHTTP fetcher up to 1 MiB: the
        // stalls come about as often per byte.
        const int writes = f == QLatin1String("curl") ? 16 : 1;
        const auto row = [&f](const char* name) -> QTestData& { return QTest::newRow(qPrintable(f + ": " + name)) << f; };
        row("a stall at every other write") << 20 << 2 * writes;
        row("a stall at every third write") << 30 << 3 * writes;
        row("a stall at every fourth write") << 15 << 4 * writes;
        row("a sink faster than the network") << 0 << 1;
    }
}

void FetcherTest::slowSinksGetEveryByteOnABusyMachine()
{
    QFETCH(QString, fetcher);
    QFETCH(int, stallMs);
    QFETCH(int, every);
    const int runs = 4;
    const std::string digest = Md5Hex(BulkBody());
    FetchLimits limits;
    limits.stallTimeout = 30s;
    limits.deadline = 20s;
    How how;
    how.sinkStallMs = stallMs;
    how.sinkStallEvery = every;
    how.digestOnly = true;
    how.repeat = runs;
    const CpuLoad load(2);
    QElapsedTimer clock;
    clock.start();
    // Wine's start, then each fetch within its deadline and a little more.
    const QList<Fetched> fetched = FetchAll(fetcher, server_.url("/bulk"), limits, how, {}, 20000 + runs * 25000);
    qInfo("%lld fetches of %zu MiB in %.1f s", static_cast<long long>(fetched.size()), BulkBody().size() >> 20, clock.elapsed() / 1000.0);
    for (const Fetched& f : fetched) {
        QVERIFY2(f.ok, f.error.c_str());
        QCOMPARE(f.size, BulkBody().size());
        QCOMPARE(f.md5, digest);
    }
    QCOMPARE(fetched.size(), runs);
}

QTEST_GUILESS_MAIN(FetcherTest)
#include "tst_fetcher.moc"
