// The launchers' fetchers against a real HTTP server that misbehaves on purpose: a server on
// 127.0.0.1 in a thread of this test, answering each path in its own hostile way. A fetcher only
// moves bytes; the core's FetchGuard must stop every one of these. Every case runs with the Linux
// launcher's fetcher (Qt Network) and, in a build with the Windows launcher, with its WinHTTP
// fetcher under Wine (tests/wine/fetch_probe.cpp).
#include "QtFetcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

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
        // The thread is started last, after listener_ and port_ are set, because serve() reads
        // listener_ and url() reads port_.
        thread_ = std::thread([this] { serve(); });
    }
    // stopping_ is set before the listener is shut down. The accept() blocked in serve() then
    // fails and returns, and any answer loop still writing ends at its next stopping_ check.
    // join() waits for both.
    ~HostileServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // MSG_NOSIGNAL turns a write to a peer that has gone away into an error instead of SIGPIPE.
    // The call counts as success only if the whole string went out in one send.
    static bool Send(int fd, const std::string& bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Serves one connection at a time. It reads until the blank line that ends the headers, or
    // until recv gives 0 or an error. It then takes the text between the first two spaces as the
    // path: "GET /ok HTTP/1.1" has spaces at 3 and 7, which gives substr(4, 3) = "/ok".
    void serve()
    {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const auto space = request.find(' ');
            const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
            answer(fd, path);
            ::close(fd);
        }
    }

    void answer(int fd, const std::string& path)
    {
        // Each path is one misbehaviour. An unknown path gets no bytes at all, and the connection
        // is simply closed.
        const std::string open = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        if (path == "/trickle") {
            // A byte every 300 ms, for as long as the client listens.
            if (!Send(fd, open)) return;
            while (!stopping_ && Send(fd, "x")) std::this_thread::sleep_for(300ms);
        } else if (path == "/steady") {
            if (!Send(fd, open)) return;
            // About 20 KB a second, so no stall rule fires; the test row relies on the deadline to
            // stop it.
            const std::string piece(2048, 's');
            while (!stopping_ && Send(fd, piece)) std::this_thread::sleep_for(100ms);
        } else if (path == "/endless") {
            if (!Send(fd, open)) return;
            // 64 KiB pieces with no pause. A 1048576-byte limit is reached after 16 pieces.
            const std::string piece(65536, 'e');
            while (!stopping_ && Send(fd, piece)) {}
        } else if (path == "/announced") {
            // Announces 104857600 bytes but sends only five. A limit check must act on the
            // announced length, because the body alone never passes the limit.
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 104857600\r\n\r\nstart");
        } else if (path == "/missing") {
            // Error status with a body. The test expects nothing of it in the sink.
            Send(fd, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 13\r\n\r\nsecret page!!");
        } else if (path == "/to-file") {
            Send(fd, "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: file:///etc/passwd\r\nContent-Length: 9\r\n\r\nredirect!");
        } else if (path == "/to-ok") {
            // A relative Location, resolved against this server to /ok.
            Send(fd, "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /ok\r\nContent-Length: 9\r\n\r\nredirect!");
        } else if (path == "/ok") {
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello");
        }
    }

    int listener_ = -1;
    quint16 port_ = 0;
    // Atomic because the test thread writes it while the server thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// What a fetch gave: the result and what reached the sink.
struct Fetched {
    bool ok = false;
    std::string error;
    QByteArray body;
    // Kept apart from body because the WinHTTP path may report a size without showing the body.
    std::size_t size = 0;
};

// The Qt fetch. The cancel flag is set by a Qt single-shot timer, so it takes effect only if the
// event loop of this thread runs during fetch(). The fetcher is handed only the guard, which holds
// the limits, the sink and the cancel flag.
Fetched FetchWithQt(const std::string& address, const FetchLimits& limits, int cancelAfterMs = 0)
{
    QNetworkAccessManager network;
    QtFetcher fetcher(network);
    StringSink sink;
    std::atomic<bool> cancel{false};
    if (cancelAfterMs) QTimer::singleShot(cancelAfterMs, [&cancel] { cancel = true; });
    FetchGuard guard(limits, sink, &cancel);
    const FetchResult result = fetcher.fetch(address, guard);
    return Fetched{result.ok, result.error, QByteArray::fromStdString(sink.data), sink.data.size()};
}

#ifdef WINE_SCRIPT
// Runs the probe through the Wine script. It passes the address, stall ms, deadline ms (0 for
// none), max bytes and, when asked, cancel ms. It then parses the probe's stdout: a first line of
// "ok" or "error: ...", plus optional "size: " and "body: " lines.
Fetched FetchWithWinHttp(const std::string& address, const FetchLimits& limits, int cancelAfterMs = 0)
{
    QStringList arguments{"run", QStringLiteral(FETCH_PROBE_EXE), QString::fromStdString(address),
        QString::number(limits.stallTimeout.count()), QString::number(limits.deadline ? limits.deadline->count() : 0),
        QString::number(limits.maxBytes)};
    if (cancelAfterMs) arguments << QString::number(cancelAfterMs);
    QProcess probe;
    probe.start(QStringLiteral(WINE_SCRIPT), arguments);
    Fetched fetched;
    // Waits at most 60 s. A probe that does not finish is killed and reaped before the error is
    // returned.
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished();
        fetched.error = "(the probe did not finish)";
        return fetched;
    }
    const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    const QByteArray first = lines.value(0);
    fetched.ok = first == "ok";
    // mid(7) drops the seven characters of "error: ".
    if (first.startsWith("error: ")) fetched.error = first.mid(7).toStdString();
    else if (!fetched.ok) fetched.error = "(no result from the probe)";
    bool shown = false;
    for (const QByteArray& line : lines) {
        if (line.startsWith("size: ")) fetched.size = line.mid(6).toULongLong();
        if (line.startsWith("body: ")) {
            fetched.body = line.mid(6);
            shown = true;
        }
    }
    // A marker that never equals an expected body, so a missing body line fails any body check.
    if (!shown) fetched.body = QByteArray("(not shown)");
    return fetched;
}
#endif

Fetched Fetch(const QString& fetcher, const std::string& address, const FetchLimits& limits, int cancelAfterMs = 0)
{
#ifdef WINE_SCRIPT
    if (fetcher == QLatin1String("winhttp")) return FetchWithWinHttp(address, limits, cancelAfterMs);
#endif
    // Needed when WINE_SCRIPT is undefined, since fetcher is then otherwise unused.
    Q_UNUSED(fetcher);
    return FetchWithQt(address, limits, cancelAfterMs);
}

// Wine's own start, allowed on top of when the rule says a fetch stops.
int StartAllowanceMs(const QString& fetcher)
{
    // Extra milliseconds added to each time bound for the WinHTTP probe, since Wine's own start is
    // counted in the elapsed time.
    return fetcher == QLatin1String("winhttp") ? 5000 : 0;
}

} // namespace

class QtFetcherTest : public QObject {
    Q_OBJECT

private slots:
    void hostileResponsesAreStopped_data();
    void hostileResponsesAreStopped();
    void theWindowCanCancel_data();
    void theWindowCanCancel();

private:
    // Built with the test object, so all rows share one server and one port.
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
    return {"qt", "winhttp"};
#else
    return {"qt"};
#endif
}

} // namespace

// A deadlineMs of 0 means no deadline. A null body means the body is not checked, while an empty
// but non-null body means the sink must be empty.
void QtFetcherTest::hostileResponsesAreStopped_data()
{
    FetcherColumn();
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<int>("deadlineMs");     // 0: none
    QTest::addColumn<qulonglong>("maxBytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("body");    // what reached the sink, when ok or checked

    for (const QString& f : Fetchers()) {
        // Prefixes each row name with the fetcher, so row names stay unique when both fetchers
        // run.
        const auto row = [&f](const char* name) -> QTestData& { return QTest::newRow(qPrintable(f + ": " + name)) << f; };
        row("a byte every 300 ms stalls") << "/trickle" << 1000 << 0 << 0ull << false << "stalled" << QByteArray();
        row("a steady list meets its deadline") << "/steady" << 1000 << 2000 << 0ull << false << "within 2 s" << QByteArray();
        row("an endless list stops at its limit") << "/endless" << 5000 << 0 << 1048576ull << false << "larger than the limit" << QByteArray();
        row("an announced length over the limit") << "/announced" << 5000 << 0 << 1048576ull << false << "announces 104857600 bytes" << QByteArray("");
        row("a 404 body reaches no sink") << "/missing" << 5000 << 0 << 0ull << false << "HTTP status 404" << QByteArray("");
        // Qt itself refuses a redirect to another protocol before the fetcher sees it; either way
        // nothing is fetched and nothing reaches the sink.
        row("a redirect to a file is not followed") << "/to-file" << 5000 << 0 << 0ull << false << "" << QByteArray("");
        row("a redirect to http is followed") << "/to-ok" << 5000 << 0 << 0ull << true << "" << QByteArray("hello");
    }
}

void QtFetcherTest::hostileResponsesAreStopped()
{
    QFETCH(QString, fetcher);
    QFETCH(QString, path);
    QFETCH(int, stallMs);
    QFETCH(int, deadlineMs);
    QFETCH(qulonglong, maxBytes);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QByteArray, body);

    FetchLimits limits;
    limits.stallTimeout = std::chrono::milliseconds(stallMs);
    // The deadline is optional and set only when the row gives one.
    if (deadlineMs) limits.deadline = std::chrono::milliseconds(deadlineMs);
    limits.maxBytes = maxBytes;
    QElapsedTimer clock;
    clock.start();
    const Fetched result = Fetch(fetcher, server_.url(path.toStdString()), limits);
    QCOMPARE(result.ok, ok);
    QVERIFY2(QString::fromStdString(result.error).contains(error), result.error.c_str());
    // On failure the body is compared only when the row gives a non-null one. On success it is
    // always compared.
    if (!ok && !body.isNull()) QCOMPARE(result.body, body);
    if (ok) QCOMPARE(result.body, body);
    // The sink may never hold more than the limit, even if the fetch stops mid-piece.
    if (maxBytes) QVERIFY(result.size <= maxBytes);
    // Stopped near where the rule says, not by some later timeout.
    QVERIFY2(clock.elapsed() < std::max(stallMs, deadlineMs) + 3000 + StartAllowanceMs(fetcher), qPrintable(QString::number(clock.elapsed())));
}

void QtFetcherTest::theWindowCanCancel_data()
{
    FetcherColumn();
    for (const QString& f : Fetchers()) QTest::newRow(qPrintable(f)) << f;
}

// The trickle never goes quiet for 60 s, so only the cancel set after 300 ms can stop this fetch.
// The whole run must finish within 3000 ms plus the Wine allowance.
void QtFetcherTest::theWindowCanCancel()
{
    QFETCH(QString, fetcher);
    FetchLimits limits;
    limits.stallTimeout = 60s;
    QElapsedTimer clock;
    clock.start();
    const Fetched result = Fetch(fetcher, server_.url("/trickle"), limits, 300);
    QVERIFY(!result.ok);
    QCOMPARE(result.error, std::string("cancelled"));
    QVERIFY(clock.elapsed() < 3000 + StartAllowanceMs(fetcher));
}

QTEST_GUILESS_MAIN(QtFetcherTest)
#include "tst_qt_fetcher.moc"
