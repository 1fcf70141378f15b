// The Linux launcher's fetcher against a real HTTP server that misbehaves on purpose: a server on
// 127.0.0.1 in a thread of this test, answering each path in its own hostile way. The fetcher
// only moves bytes; the core's FetchGuard must stop every one of these.
#include "QtFetcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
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

private:
    static bool Send(int fd, const std::string& bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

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
        const std::string open = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
        if (path == "/trickle") {
            // A byte every 300 ms, for as long as the client listens.
            if (!Send(fd, open)) return;
            while (!stopping_ && Send(fd, "x")) std::this_thread::sleep_for(300ms);
        } else if (path == "/steady") {
            if (!Send(fd, open)) return;
            const std::string piece(2048, 's');
            while (!stopping_ && Send(fd, piece)) std::this_thread::sleep_for(100ms);
        } else if (path == "/endless") {
            if (!Send(fd, open)) return;
            const std::string piece(65536, 'e');
            while (!stopping_ && Send(fd, piece)) {}
        } else if (path == "/announced") {
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 104857600\r\n\r\nstart");
        } else if (path == "/missing") {
            Send(fd, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 13\r\n\r\nsecret page!!");
        } else if (path == "/to-file") {
            Send(fd, "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: file:///etc/passwd\r\nContent-Length: 9\r\n\r\nredirect!");
        } else if (path == "/to-ok") {
            Send(fd, "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /ok\r\nContent-Length: 9\r\n\r\nredirect!");
        } else if (path == "/ok") {
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello");
        }
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace

class QtFetcherTest : public QObject {
    Q_OBJECT

private slots:
    void hostileResponsesAreStopped_data();
    void hostileResponsesAreStopped();
    void theWindowCanCancel();

private:
    HostileServer server_;
};

void QtFetcherTest::hostileResponsesAreStopped_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<int>("deadlineMs");     // 0: none
    QTest::addColumn<qulonglong>("maxBytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("body");    // what reached the sink, when ok or checked

    QTest::newRow("a byte every 300 ms stalls") << "/trickle" << 1000 << 0 << 0ull << false << "stalled" << QByteArray();
    QTest::newRow("a steady list meets its deadline") << "/steady" << 1000 << 2000 << 0ull << false << "within 2 s" << QByteArray();
    QTest::newRow("an endless list stops at its limit") << "/endless" << 5000 << 0 << 1048576ull << false << "larger than the limit" << QByteArray();
    QTest::newRow("an announced length over the limit") << "/announced" << 5000 << 0 << 1048576ull << false << "announces 104857600 bytes" << QByteArray("");
    QTest::newRow("a 404 body reaches no sink") << "/missing" << 5000 << 0 << 0ull << false << "HTTP status 404" << QByteArray("");
    // Qt itself refuses a redirect to another protocol before the fetcher sees it; either way
    // nothing is fetched and nothing reaches the sink.
    QTest::newRow("a redirect to a file is not followed") << "/to-file" << 5000 << 0 << 0ull << false << "" << QByteArray("");
    QTest::newRow("a redirect to http is followed") << "/to-ok" << 5000 << 0 << 0ull << true << "" << QByteArray("hello");
}

void QtFetcherTest::hostileResponsesAreStopped()
{
    QFETCH(QString, path);
    QFETCH(int, stallMs);
    QFETCH(int, deadlineMs);
    QFETCH(qulonglong, maxBytes);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QByteArray, body);

    QNetworkAccessManager network;
    QtFetcher fetcher(network);
    StringSink sink;
    FetchLimits limits;
    limits.stallTimeout = std::chrono::milliseconds(stallMs);
    if (deadlineMs) limits.deadline = std::chrono::milliseconds(deadlineMs);
    limits.maxBytes = maxBytes;
    FetchGuard guard(limits, sink);
    QElapsedTimer clock;
    clock.start();
    const FetchResult result = fetcher.fetch(server_.url(path.toStdString()), guard);
    QCOMPARE(result.ok, ok);
    QVERIFY2(QString::fromStdString(result.error).contains(error), result.error.c_str());
    if (!ok && !body.isNull()) QCOMPARE(QByteArray::fromStdString(sink.data), body);
    if (ok) QCOMPARE(QByteArray::fromStdString(sink.data), body);
    if (maxBytes) QVERIFY(sink.data.size() <= maxBytes);
    // Stopped near where the rule says, not by some later timeout.
    QVERIFY2(clock.elapsed() < std::max(stallMs, deadlineMs) + 3000, qPrintable(QString::number(clock.elapsed())));
}

void QtFetcherTest::theWindowCanCancel()
{
    QNetworkAccessManager network;
    QtFetcher fetcher(network);
    StringSink sink;
    std::atomic<bool> cancel{false};
    FetchLimits limits;
    limits.stallTimeout = 60s;
    FetchGuard guard(limits, sink, &cancel);
    QTimer::singleShot(300, [&cancel] { cancel = true; });
    QElapsedTimer clock;
    clock.start();
    const FetchResult result = fetcher.fetch(server_.url("/trickle"), guard);
    QVERIFY(!result.ok);
    QCOMPARE(result.error, std::string("cancelled"));
    QVERIFY(clock.elapsed() < 3000);
}

QTEST_GUILESS_MAIN(QtFetcherTest)
#include "tst_qt_fetcher.moc"
