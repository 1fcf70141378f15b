// The launcher's window as a player sees it, against a real nginx: the servers of the published
// List.txt under their groups, the chosen server's notice page as text, the client program started
// for the chosen one, the consent question before updates,
// what the player is told when something goes wrong, and the home page button. The questions and
// messages are answered through the window's own seams; no dialog ever waits for a click.
#include "LauncherWindow.h"
#include "NginxServer.h"
#include "TestFiles.h"
#include "ZipMaker.h"

#include "util/HUtil32.h"
#include "util/ListFiles.h"

#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

std::string Gbk(const QString& text)
{
    const QByteArray bytes = QStringEncoder("GBK").encode(text);
    return bytes.toStdString();
}

QByteArray Scrambled(const std::string& plain)
{
    return QByteArray::fromStdString(ScrambleText(plain, ListKey()));
}

// A client program that tells what it was started with: its working folder, then each argument,
// one a line, in started.txt beside itself (written whole, so a reader never sees half of it).
const QByteArray kClientScript =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/started.txt\"\n"
    "{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";

bool WriteProgram(const QString& path, const QByteArray& content, bool executable)
{
    if (!WriteBytes(path, content)) return false;
    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable) mode |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return QFile::setPermissions(path, mode);
}

// Two ASCII words in a row: an English sentence that should not reach the player.
bool HasAsciiSentence(const QString& text)
{
    static const QRegularExpression words(QStringLiteral("[A-Za-z]{2,}[ ,;:]+[A-Za-z]{2,}"));
    return words.match(text).hasMatch();
}

// A server on a port of its own that refuses (not listening), stays silent (accepts and never
// answers) or answers every request with one body.
class SmallServer : public QObject {
public:
    enum class Mode { Refuse, Silent, Answer };
    explicit SmallServer(QByteArray body) : body_(std::move(body))
    {
        // The port is taken once and given back: nothing listens there until the mode says so.
        if (server_.listen(QHostAddress::LocalHost)) port_ = server_.serverPort();
        server_.close();
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                if (mode_ != Mode::Answer) continue;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body_.size())
                        + "\r\nConnection: close\r\n\r\n" + body_);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    bool setMode(Mode mode)
    {
        mode_ = mode;
        if (mode == Mode::Refuse) {
            server_.close();
            return true;
        }
        return server_.isListening() || server_.listen(QHostAddress::LocalHost, port_);
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(path); }

private:
    QTcpServer server_;
    QByteArray body_;
    quint16 port_ = 0;
    Mode mode_ = Mode::Refuse;
};

} // namespace

// Receives the addresses the window asks the desktop to open, in place of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
    Q_INVOKABLE void open(const QUrl& url) { opened << url; }
};

class LauncherWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void listsTheServersAndStartsTheClientForTheChosenOne();
    void aClientThatCannotStartIsReported_data();
    void aClientThatCannotStartIsReported();
    void appliesUpdatesOnlyWithConsent();
    void tellsThePlayerWhatWentWrong_data();
    void tellsThePlayerWhatWentWrong();
    void aFailedStepIsToldInChineseAndRunsAgainWithRetry_data();
    void aFailedStepIsToldInChineseAndRunsAgainWithRetry();
    void aSlowUpdateShowsItsProgressAndCanBeCancelledAndResumed();
    void homePageButtonOpensTheChosenServersSite();
    void hostileServerRowsAreShownPlainAndNotActedOn();
    void serversAreListedUnderTheirGroups();
    void theNoticePageIsShownAsTextAndNothingElseIsFetched();
    void aNoticeThatCannotBeLoadedSaysSo_data();
    void aNoticeThatCannotBeLoadedSaysSo();
    void theClientIsCheckedAndRepairedFromTheWindow();
    void badOptionsPrintTheUsageWithoutADisplay_data();
    void badOptionsPrintTheUsageWithoutADisplay();

private:
    // Publishes List.txt (and PatchList.txt when patchLines is not empty) under folder.
    void publish(const QString& folder, const std::vector<ServerEntry>& servers, const std::vector<std::string>& patchLines = {})
    {
        QVERIFY(WriteBytes(web_.filePath(folder + "/List.txt"), Scrambled(BuildServerListText(servers))));
        std::string plain;
        for (const std::string& line : patchLines) plain += line + "\r\n";
        if (!patchLines.empty()) QVERIFY(WriteBytes(web_.filePath(folder + "/PatchList.txt"), Scrambled(plain)));
    }

    // A published file, as the update list names it.
    std::string publishFile(const QString& path, const QByteArray& content, int type, const std::string& dir,
        const std::string& name, const QByteArray& digest = {})
    {
        if (!WriteBytes(web_.filePath(path), content)) return {};
        return MakePatchEntryLine(type, dir, name, (digest.isEmpty() ? Md5Of(content) : digest).toStdString(),
            nginx_->url(path).toStdString());
    }

    LauncherSettings settings(const QString& folder, const QString& clientFile = QStringLiteral("mir.exe")) const
    {
        LauncherSettings s;
        s.present = true;
        s.lnkName = Gbk(QStringLiteral("传奇登陆器"));
        s.gameListUrl = nginx_->url(folder + "/List.txt").toStdString();
        s.patchListUrl = nginx_->url(folder + "/PatchList.txt").toStdString();
        s.clientFileName = Gbk(clientFile);
        s.clientLocalFileName = "core.dll";
        return s;
    }

    // A window on the client folder whose questions and messages go to the recorders below.
    std::unique_ptr<LauncherWindow> window(const LauncherSettings& s, bool consent, double timeoutSeconds = 20)
    {
        StartContext context;
        context.settings = s;
        context.clientDir = QFile::encodeName(client_->path()).toStdString();
        context.selfPath = QFile::encodeName(client_->filePath("launcher")).toStdString();
        context.desktopDir = QFile::encodeName(desktop_->path()).toStdString();
        context.timeoutSeconds = timeoutSeconds;
        auto w = std::make_unique<LauncherWindow>(context);
        w->askConsent = [this, consent](const QString& question) {
            questions_ << question;
            return consent;
        };
        w->showMessage = [this](const QString& message) { messages_ << message; };
        w->show();
        return w;
    }

    static QListWidget* serverList(LauncherWindow& w) { return w.findChild<QListWidget*>("serverList"); }
    // The list as shown: group headings in brackets, servers by name.
    static QStringList rows(LauncherWindow& w)
    {
        QStringList shown;
        QListWidget* list = serverList(w);
        for (int r = 0; r < list->count(); ++r) {
            const QListWidgetItem* item = list->item(r);
            shown << (item->flags() & Qt::ItemIsSelectable ? item->text() : "[" + item->text() + "]");
        }
        return shown;
    }
    static int rowOf(LauncherWindow& w, const QString& shown) { return rows(w).indexOf(shown); }
    // Chooses the server of that name as a player's click would.
    static void choose(LauncherWindow& w, const QString& name)
    {
        const int row = rowOf(w, name);
        QVERIFY2(row >= 0, qPrintable(name + " is not listed"));
        serverList(w)->setCurrentRow(row);
    }
    static QString noticeText(LauncherWindow& w) { return w.findChild<QPlainTextEdit*>("noticeText")->toPlainText(); }
    static QPushButton* button(LauncherWindow& w, const char* name) { return w.findChild<QPushButton*>(name); }
    static QString label(LauncherWindow& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }
    static QString details(LauncherWindow& w) { return w.findChild<QPlainTextEdit*>("details")->toPlainText(); }

    QTemporaryDir web_;
    std::unique_ptr<NginxServer> nginx_;
    std::unique_ptr<QTemporaryDir> client_, desktop_;
    QStringList questions_, messages_;
    UrlCatcher urls_;
};

void LauncherWindowTest::initTestCase()
{
    QVERIFY(web_.isValid());
    nginx_ = std::make_unique<NginxServer>(web_.path());
    QString error;
    QVERIFY2(nginx_->start(error), qPrintable(error));
    // No browser may open, whatever a test clicks.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls_, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls_, "open");
}

void LauncherWindowTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    nginx_.reset();  // stops the server
}

void LauncherWindowTest::init()
{
    client_ = std::make_unique<QTemporaryDir>();
    desktop_ = std::make_unique<QTemporaryDir>();
    QVERIFY(client_->isValid() && desktop_->isValid());
    questions_.clear();
    messages_.clear();
    urls_.opened.clear();
}

void LauncherWindowTest::cleanup()
{
    client_.reset();
    desktop_.reset();
}

void LauncherWindowTest::listsTheServersAndStartsTheClientForTheChosenOne()
{
    const QString site = nginx_->url("start/");
    publish("start", {
        {Gbk(QStringLiteral("电信区")), Gbk(QStringLiteral("一区 龙腾")), "127.0.0.1", "7000", (site + "n1.html").toStdString(), ""},
        {Gbk(QStringLiteral("网通区")), Gbk(QStringLiteral("二区")), "game.example.net", "7100", (site + "n2.html").toStdString(), ""},
    });
    QVERIFY(WriteProgram(client_->filePath("mir.exe"), kClientScript, true));

    auto w = window(settings("start"), false);
    QCOMPARE(w->windowTitle(), QStringLiteral("传奇登陆器"));
    QVERIFY(!button(*w, "startButton")->isEnabled());
    w->runStart();

    QCOMPARE(rows(*w), QStringList({QStringLiteral("[电信区]"), QStringLiteral("一区 龙腾"), QStringLiteral("[网通区]"), QStringLiteral("二区")}));
    QCOMPARE(ReadBytes(client_->filePath("List.txt")), ReadBytes(web_.filePath("start/List.txt")));
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));

    choose(*w, QStringLiteral("二区"));
    QVERIFY(label(*w, "notice").contains(site + "n2.html"));
    QVERIFY(button(*w, "startButton")->isEnabled());
    button(*w, "startButton")->click();

    const QString started = client_->filePath("started.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 10000);
    const QStringList lines = QString::fromLocal8Bit(ReadBytes(started)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, QStringList({QDir(client_->path()).canonicalPath(), "game.example.net", "7100"}));
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
}

void LauncherWindowTest::aClientThatCannotStartIsReported_data()
{
    QTest::addColumn<QString>("clientFile");
    QTest::addColumn<QString>("present");   // "file", "folder" or "" for nothing
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << "mir.exe" << "" << false << QStringLiteral("找不到游戏程序:\n");
    QTest::newRow("a folder of that name") << "mir.exe" << "folder" << false << QStringLiteral("找不到游戏程序:\n");
    QTest::newRow("no client name") << "" << "" << false << QStringLiteral("找不到游戏程序:\n");
    QTest::newRow("not executable") << "mir.exe" << "file" << false << QStringLiteral("无法启动游戏程序:\n");
}

void LauncherWindowTest::aClientThatCannotStartIsReported()
{
    QFETCH(QString, clientFile);
    QFETCH(QString, present);
    QFETCH(bool, executable);
    QFETCH(QString, message);

    publish("cannot", {{"g", "One", "127.0.0.1", "7000", "http://n/1", ""}});
    const QString program = QDir(client_->path()).filePath(clientFile);
    if (present == "file") QVERIFY(WriteProgram(program, kClientScript, executable));
    if (present == "folder") QVERIFY(QDir().mkpath(program));

    auto w = window(settings("cannot", clientFile), false);
    w->runStart();
    choose(*w, "One");
    const QString statusBefore = label(*w, "status");
    button(*w, "startButton")->click();

    QCOMPARE(messages_, QStringList{message + program});
    QCOMPARE(label(*w, "status"), statusBefore);
    // Had anything been run, the script would have answered by now.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(client_->filePath("started.txt")));
}

// The quick check at start finds damage and offers the repair; "检查并修复客户端" restores the files,
// and "取消" stops a check on its way.
void LauncherWindowTest::theClientIsCheckedAndRepairedFromTheWindow()
{
    // Big enough that the check is still digesting it when the cancel lands, however late the
    // window's thread gets to run on a busy machine.
    QByteArray big(256 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 >> 7);
    QVERIFY(QDir().mkpath(web_.filePath("repair")));
    QVERIFY(MakeZip(web_.filePath("repair/pack.zip"), {{"m1.dat", "member one"}, {"m2.dat", "member two"}}));
    const QByteArray zip = ReadBytes(web_.filePath("repair/pack.zip"));
    publish("repair", {{"g", "One", "127.0.0.1", "7000", "http://n/1", ""}},
        {publishFile("repair/a.txt", "a file", 0, "./", "a.txt"), publishFile("repair/big.dat", big, 0, "./", "big.dat"),
            publishFile("repair/pack.zip", zip, 2, "Data/", "pack.zip")});
    {
        auto w = window(settings("repair"), true);
        w->runStart();
        QVERIFY(button(*w, "repairButton")->isEnabled());
        QCOMPARE(button(*w, "repairButton")->text(), QStringLiteral("检查并修复客户端"));
        QCOMPARE(questions_.size(), 1);   // the updates only: the client is whole
    }
    QVERIFY(QFile::remove(client_->filePath("a.txt")));
    QVERIFY(WriteBytes(client_->filePath("Data/m2.dat"), "member TWO"));
    questions_.clear();
    auto w = window(settings("repair"), true);
    w->runStart();
    QCOMPARE(questions_, QStringList{QStringLiteral("有 2 个游戏文件与更新时不同或已丢失，游戏可能出错。\n是否现在检查并修复客户端？（只重新下载损坏的文件）")});
    QCOMPARE(messages_, QStringList{QStringLiteral("检查完成：共 4 个文件，修复 2 个，客户端完整。")});
    QCOMPARE(ReadBytes(client_->filePath("a.txt")), QByteArray("a file"));
    QCOMPARE(ReadBytes(client_->filePath("Data/m2.dat")), QByteArray("member two"));
    QVERIFY(!HasAsciiSentence(label(*w, "status")));

    // Cancelled once the check shows its progress: nothing more is checked or told.
    messages_.clear();
    QStringList shown;
    QTimer watch;
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, w.get(), [&] {
        const QString progress = label(*w, "progressFile");
        if (!progress.startsWith(QStringLiteral("正在检查客户端文件: "))) return;
        shown << progress;
        button(*w, "cancelButton")->click();
        watch.stop();
    });
    watch.start();
    button(*w, "repairButton")->click();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral(" 个文件，")) && shown.first().endsWith(" MiB/s"), qPrintable(shown.first()));
    QCOMPARE(label(*w, "status"), QStringLiteral("检查已取消。如需继续，请再次点击“检查并修复客户端”。"));
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
    QVERIFY(button(*w, "repairButton")->isEnabled());
    QVERIFY(details(*w).contains("check cancelled"));
}

void LauncherWindowTest::appliesUpdatesOnlyWithConsent()
{
    const QByteArray data("data file\r\n");
    const QByteArray map(5000, 'm');
    publish("consent", {{"g", "One", "127.0.0.1", "7000", "http://n/1", ""}},
        {publishFile("consent/files/a.dat", data, 0, "Data/", "a.dat"),
            publishFile("consent/files/b.map", map, 0, "Map/", "b.map")});
    const QStringList nothing = FilesBelow(client_->path());

    {
        auto declined = window(settings("consent"), false);
        declined->runStart();
        QCOMPARE(questions_, QStringList{QStringLiteral("发现 2 个更新文件，是否现在更新？")});
        QCOMPARE(label(*declined, "status"), QStringLiteral("未更新"));
        QStringList after = FilesBelow(client_->path());
        after.removeAll("List.txt");
        after.removeAll("PatchList.txt");
        QCOMPARE(after, nothing);
    }

    questions_.clear();
    {
        auto agreed = window(settings("consent"), true);
        agreed->runStart();
        QCOMPARE(questions_.size(), 1);
        QCOMPARE(label(*agreed, "status"), QStringLiteral("更新完成: 2 个文件"));
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
        QCOMPARE(ReadBytes(client_->filePath("Data/a.dat")), data);
        QCOMPARE(ReadBytes(client_->filePath("Map/b.map")), map);
        QCOMPARE(ReadBytes(client_->filePath("AppliedPatches.txt")).split('\n'),
            QByteArrayList({Md5Of(data), Md5Of(map), ""}));
    }

    // The next start has nothing left to ask about.
    questions_.clear();
    auto again = window(settings("consent"), true);
    again->runStart();
    QVERIFY2(questions_.isEmpty(), qPrintable(questions_.join('\n')));
}

void LauncherWindowTest::tellsThePlayerWhatWentWrong_data()
{
    QTest::addColumn<bool>("listPublished");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("digestMatches");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("serversShown");
    QTest::addColumn<bool>("stillOpen");

    QTest::newRow("server list not found") << false << 0 << true
                                           << QStringLiteral("无法获取服务器列表。\n服务器返回错误 (HTTP 404)。") << 0 << true;
    QTest::newRow("digest mismatch") << true << 0 << false
                                     << QStringLiteral("更新失败。\n文件: Data/x.bin\n文件校验失败，下载的内容与更新列表不符。") << 1 << true;
    QTest::newRow("new launcher") << true << 1 << true << QStringLiteral("登陆器已更新，正在重新启动。") << 1 << false;
}

void LauncherWindowTest::tellsThePlayerWhatWentWrong()
{
    QFETCH(bool, listPublished);
    QFETCH(int, type);
    QFETCH(bool, digestMatches);
    QFETCH(QString, message);
    QFETCH(int, serversShown);
    QFETCH(bool, stillOpen);

    const QString folder = QStringLiteral("told/") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    // The new launcher tells what it was started with, as the client script does.
    const QByteArray content = type == 1 ? kClientScript : QByteArray("new content");
    publish(folder, {{"g", "One", "127.0.0.1", "7000", "http://n/1", ""}},
        {publishFile(folder + "/files/x.bin", content, type, "Data/", "x.bin", digestMatches ? QByteArray() : Md5Of("other"))});
    if (!listPublished) QVERIFY(QFile::remove(web_.filePath(folder + "/List.txt")));
    QVERIFY(WriteProgram(client_->filePath("launcher"), "old launcher", true));

    auto w = window(settings(folder), true);
    w->relaunchArguments = QStringList{"--timeout", "20"};
    w->runStart();
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_.first().startsWith(message), qPrintable(messages_.first()));
    QVERIFY2(!HasAsciiSentence(messages_.first()), qPrintable(messages_.first()));
    QCOMPARE(rows(*w).filter(QRegularExpression("^[^[]")).size(), serversShown);
    QCOMPARE(w->isVisible(), stillOpen);
    if (!digestMatches) {
        QVERIFY(!QFile::exists(client_->filePath("Data/x.bin")));
        QVERIFY(!QFile::exists(client_->filePath("AppliedPatches.txt")));
    }
    if (type == 1) {
        QCOMPARE(ReadBytes(client_->filePath("launcher")), content);
        // The window started the new launcher itself, with its own arguments.
        const QString started = client_->filePath("started.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 10000);
        const QStringList lines = QString::fromLocal8Bit(ReadBytes(started)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.mid(1), QStringList({"--timeout", "20"}));
    }
}

// Each failure is told in Chinese (the message and the status line hold no English sentence, the
// details keep the technical line), and once the cause is mended "重试" runs the step again.
void LauncherWindowTest::aFailedStepIsToldInChineseAndRunsAgainWithRetry_data()
{
    QTest::addColumn<QString>("failure");   // refused, silent, 404, digest
    QTest::addColumn<QString>("told");
    QTest::newRow("refused connection") << "refused" << QStringLiteral("无法连接到服务器。请检查网络后点击“重试”");
    QTest::newRow("silent server") << "silent" << QStringLiteral("服务器长时间没有");
    QTest::newRow("not found") << "404" << QStringLiteral("服务器返回错误 (HTTP 404)");
    QTest::newRow("digest mismatch") << "digest" << QStringLiteral("文件校验失败，下载的内容与更新列表不符");
}

void LauncherWindowTest::aFailedStepIsToldInChineseAndRunsAgainWithRetry()
{
    QFETCH(QString, failure);
    QFETCH(QString, told);
    const QString folder = QStringLiteral("retry/") + failure;
    const QByteArray good("the right content");
    const std::vector<ServerEntry> servers{{"g", "One", "127.0.0.1", "7000", "http://n/1", ""}};
    // The update list names one file; unless it is the failing step, it is applied already.
    publish(folder, servers, {publishFile(folder + "/files/x.bin", failure == "digest" ? QByteArray("tampered") : good, 0, "Data/",
                                 "x.bin", Md5Of(good))});
    if (failure != "digest") QVERIFY(WriteBytes(client_->filePath("AppliedPatches.txt"), Md5Of(good) + "\n"));

    LauncherSettings s = settings(folder);
    SmallServer small(ReadBytes(web_.filePath(folder + "/List.txt")));
    if (failure == "refused" || failure == "silent") {
        s.gameListUrl = small.url("List.txt").toStdString();
        QVERIFY(small.setMode(failure == "refused" ? SmallServer::Mode::Refuse : SmallServer::Mode::Silent));
    }
    if (failure == "404") QVERIFY(QFile::rename(web_.filePath(folder + "/List.txt"), web_.filePath(folder + "/List.txt.away")));

    // A silent server stalls the list at the stall timeout.
    auto w = window(s, true, failure == "silent" ? 1 : 20);
    w->runStart();
    const bool listStep = failure != "digest";
    QCOMPARE(messages_.size(), 1);
    const QString status = label(*w, "status");
    for (const QString& text : {messages_.first(), status}) {
        QVERIFY2(text.contains(told), qPrintable(text));
        QVERIFY2(!HasAsciiSentence(text), qPrintable(text));
    }
    QVERIFY2(messages_.first().startsWith(listStep ? QStringLiteral("无法获取服务器列表。") : QStringLiteral("更新失败。")),
        qPrintable(messages_.first()));
    QVERIFY2(details(*w).contains(listStep ? "error: server list unreachable: " : "error: Data/x.bin: "), qPrintable(details(*w)));
    QPushButton* retry = button(*w, "retryButton");
    QVERIFY(retry->isVisible());
    QCOMPARE(rows(*w).filter(QRegularExpression("^[^[]")).size(), listStep ? 0 : 1);

    // Mended: the step runs again, without a second question.
    if (failure == "refused" || failure == "silent") QVERIFY(small.setMode(SmallServer::Mode::Answer));
    if (failure == "404") QVERIFY(QFile::rename(web_.filePath(folder + "/List.txt.away"), web_.filePath(folder + "/List.txt")));
    if (failure == "digest") QVERIFY(WriteBytes(web_.filePath(folder + "/files/x.bin"), good));
    messages_.clear();
    questions_.clear();
    retry->click();
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));
    QVERIFY2(questions_.isEmpty(), qPrintable(questions_.join('\n')));
    QCOMPARE(rows(*w).filter(QRegularExpression("^[^[]")).size(), 1);
    QVERIFY(!retry->isVisible());
    if (failure == "digest") {
        QCOMPARE(ReadBytes(client_->filePath("Data/x.bin")), good);
        QCOMPARE(label(*w, "status"), QStringLiteral("更新完成: 1 个文件"));
    }
}

// A download that trickles (nginx limit_rate): the file's name and number, its bytes with units,
// the speed and the time left are shown, and the start button stays disabled. "取消" stops it, a
// close asks first, the game asks before starting an incomplete client, and "重试" completes it.
void LauncherWindowTest::aSlowUpdateShowsItsProgressAndCanBeCancelledAndResumed()
{
    const QByteArray big(1536 * 1024, 'b');
    publish("slow", {{"g", "One", "127.0.0.1", "7000", "http://n/1", ""}},
        {publishFile("slow/files/big.bin", big, 0, "Data/", "big.bin")});
    QVERIFY(WriteProgram(client_->filePath("mir.exe"), kClientScript, true));

    auto w = window(settings("slow"), true);
    // Only the update is agreed to; closing and starting an incomplete client are declined.
    w->askConsent = [this](const QString& question) {
        questions_ << question;
        return question.startsWith(QStringLiteral("发现"));
    };
    QStringList files, totals;
    bool startEnabledWhileUpdating = false, closeTried = false, cancelled = false;
    QTimer watch;
    watch.setInterval(100);
    connect(&watch, &QTimer::timeout, this, [&] {
        const QString file = label(*w, "progressFile");
        if (file.isEmpty()) return;
        if (files.isEmpty() || files.last() != file) files << file;
        totals << label(*w, "progressTotal");
        startEnabledWhileUpdating = startEnabledWhileUpdating || button(*w, "startButton")->isEnabled();
        if (files.size() >= 4 && !closeTried) {
            closeTried = true;
            w->close();
        } else if (closeTried && !cancelled && files.size() >= 6) {
            cancelled = true;
            button(*w, "cancelButton")->click();
        }
    });
    serverList(*w);   // the list is offered before the update starts
    watch.start();
    w->runStart();
    watch.stop();

    QVERIFY2(cancelled, qPrintable(files.join('\n')));
    QVERIFY(!startEnabledWhileUpdating);
    QVERIFY(w->isVisible());
    QVERIFY(questions_.contains(QStringLiteral("正在更新，确定要退出吗？\n已下载的内容会保留，下次启动登陆器时继续更新。")));
    const QRegularExpression shown(QStringLiteral("^正在下载 Data/big\\.bin \\(1/1\\)  [0-9.]+ (B|KB|MB) / 1\\.5 MB  [0-9.]+ (KB|MB)/s  剩余 "));
    bool sawFull = false;
    for (const QString& f : files) sawFull = sawFull || shown.match(f).hasMatch();
    QVERIFY2(sawFull, qPrintable(files.join('\n')));
    QVERIFY2(totals.first().startsWith(QStringLiteral("总进度: 已完成 0/1 个文件 (")), qPrintable(totals.first()));
    QVERIFY2(label(*w, "status").startsWith(QStringLiteral("更新已取消。")), qPrintable(label(*w, "status")));
    QVERIFY(!QFile::exists(client_->filePath("Data/big.bin")));

    // The client is not whole: the game asks first, and the answer no starts nothing.
    serverList(*w)->setCurrentRow(rowOf(*w, "One"));
    QVERIFY(button(*w, "startButton")->isEnabled());
    questions_.clear();
    button(*w, "startButton")->click();
    QCOMPARE(questions_.size(), 1);
    QVERIFY(questions_.first().startsWith(QStringLiteral("更新没有完成")));
    QTest::qWait(300);
    QVERIFY(!QFile::exists(client_->filePath("started.txt")));

    QPushButton* retry = button(*w, "retryButton");
    QVERIFY(retry->isVisible());
    retry->click();
    QCOMPARE(ReadBytes(client_->filePath("Data/big.bin")), big);
    QCOMPARE(label(*w, "status"), QStringLiteral("更新完成: 1 个文件"));
    QVERIFY(!retry->isVisible());
    questions_.clear();
    button(*w, "startButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(client_->filePath("started.txt")), 10000);
    QVERIFY2(questions_.isEmpty(), qPrintable(questions_.join('\n')));
}

void LauncherWindowTest::homePageButtonOpensTheChosenServersSite()
{
    publish("home", {
        {"g", "With", "127.0.0.1", "7000", "http://n/1", "http://home.example/one"},
        {"g", "Without", "127.0.0.1", "7001", "http://n/2", ""},
    });
    auto w = window(settings("home"), false);
    w->runStart();
    QPushButton* home = button(*w, "homeButton");

    choose(*w, "Without");
    QVERIFY(!home->isEnabled());
    choose(*w, "With");
    QVERIFY(home->isEnabled());
    home->click();
    QCOMPARE(urls_.opened, QList<QUrl>{QUrl("http://home.example/one")});
}

// A row the list may hold but the launcher must not act on: markup and terminal bytes are shown as
// text, addresses that are not http or https are not opened, and a host that is not a host name
// (an option for the game program, say) never reaches the game program.
void LauncherWindowTest::hostileServerRowsAreShownPlainAndNotActedOn()
{
    publish("hostile", {
        {"g", "<b>bold</b>\x1b[31m", "--config=/tmp/x", "7000", "javascript:alert(1)", "file:///etc/passwd"},
        {"g", "Port", "127.0.0.1", "70000", "http://n/1", "http://home.example/"},
    });
    QVERIFY(WriteProgram(client_->filePath("mir.exe"), kClientScript, true));
    auto w = window(settings("hostile"), false);
    w->runStart();
    QCOMPARE(rows(*w), QStringList({"[g]", QStringLiteral("<b>bold</b>\\x1b[31m"), "Port"}));
    QVERIFY(serverList(*w)->item(1)->toolTip().isEmpty());

    choose(*w, QStringLiteral("<b>bold</b>\\x1b[31m"));
    QCOMPARE(w->findChild<QLabel*>("notice")->textFormat(), Qt::PlainText);
    QVERIFY(!button(*w, "homeButton")->isEnabled());
    QVERIFY(!button(*w, "noticeButton")->isEnabled());
    button(*w, "startButton")->click();
    choose(*w, "Port");
    QVERIFY(button(*w, "homeButton")->isEnabled());
    button(*w, "startButton")->click();

    QCOMPARE(messages_.size(), 2);
    for (const QString& m : messages_) QVERIFY2(m.startsWith(QStringLiteral("服务器地址或端口无效")), qPrintable(m));
    QTest::qWait(300);
    QVERIFY(!QFile::exists(client_->filePath("started.txt")));
    QVERIFY(urls_.opened.isEmpty());
}

// Groups come where their first server is, with their servers gathered under them; a heading is
// read, never chosen: neither a click nor the arrow keys stop on it.
void LauncherWindowTest::serversAreListedUnderTheirGroups()
{
    publish("groups", {
        {"East", "e1", "127.0.0.1", "7001", "http://n/e1", ""},
        {Gbk(QStringLiteral("西区")), "w1", "127.0.0.1", "7002", "http://n/w1", ""},
        {"East", "e2", "127.0.0.1", "7003", "http://n/e2", ""},
        {"North", "n1", "127.0.0.1", "7004", "http://n/n1", ""},
    });
    auto w = window(settings("groups"), false);
    w->runStart();
    QCOMPARE(rows(*w), QStringList({"[East]", "e1", "e2", QStringLiteral("[西区]"), "w1", "[North]", "n1"}));

    QListWidget* list = serverList(*w);
    choose(*w, "w1");
    const QString notice = label(*w, "notice");
    QVERIFY(notice.contains("http://n/w1"));
    list->setCurrentRow(rowOf(*w, "[North]"));
    QCOMPARE(list->currentRow(), rowOf(*w, "w1"));
    QCOMPARE(label(*w, "notice"), notice);
    QVERIFY(button(*w, "startButton")->isEnabled());

    // The arrow keys pass over the headings.
    list->setFocus();
    choose(*w, "e2");
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentItem()->text(), "w1");
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->currentItem()->text(), "e2");
    QVERIFY(label(*w, "notice").contains("http://n/e2"));
}

// The notice page of the chosen server, shown as text: its markup, scripts, styles and images are
// not shown and nothing it names is fetched; its links open in the browser only when chosen.
void LauncherWindowTest::theNoticePageIsShownAsTextAndNothingElseIsFetched()
{
    const QByteArray page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>T</title>\n"
        "<link rel=\"stylesheet\" href=\"/notice/style.css\"><script src=\"/notice/app.js\"></script>\n"
        "<style>body { background: url(/notice/bg.png) }</style></head>\n"
        "<body><h1>\xe5\xbc\x80\xe6\x9c\x8d\xe5\x85\xac\xe5\x91\x8a</h1>\n"
        "<p>\xe4\xbb\x8a\xe6\x99\x9a <b>8</b>&nbsp;\xe7\x82\xb9\xe3\x80\x82<br>A&amp;B &lt;i&gt;</p>\n"
        "<img src=\"/notice/pic.png\" alt=\"pic\"><img src=\"/dev/zero\"><iframe src=\"/notice/frame.html\">x</iframe>\n"
        "<p><a href=\"more.html\">\xe8\xaf\xa6\xe6\x83\x85</a> <a href=\"javascript:alert(1)\">js</a></p></body></html>\n";
    QVERIFY(WriteBytes(web_.filePath("notice/page.html"), page));
    // GBK without a charset: 维护中
    QVERIFY(WriteBytes(web_.filePath("notice/gbk.html"), "<p>\xce\xac\xbb\xa4\xd6\xd0</p>"));
    // About 30 s on its way (nginx sends files below trickle/ at 4 KiB/s).
    const QByteArray slow = "<p>slow</p>" + QByteArray(120 * 1024, ' ');
    QVERIFY(WriteBytes(web_.filePath("trickle/notice.html"), slow));
    publish("notice", {
        {"g", "Page", "127.0.0.1", "7000", nginx_->url("notice/page.html").toStdString(), ""},
        {"g", "Gbk", "127.0.0.1", "7001", nginx_->url("notice/gbk.html").toStdString(), ""},
        {"g", "Slow", "127.0.0.1", "7002", nginx_->url("trickle/notice.html").toStdString(), ""},
    });
    auto w = window(settings("notice"), false);
    w->runStart();
    const qsizetype before = nginx_->requests().size();

    choose(*w, "Page");
    // toPlainText() gives a no-break space as a space.
    const QString expected = QStringLiteral("开服公告\n\n今晚 8 点。\nA&B <i>\n\n详情 js");
    QTRY_COMPARE_WITH_TIMEOUT(noticeText(*w), expected, 10000);
    QTest::qWait(300);
    QCOMPARE(nginx_->requests().mid(before), QStringList{"GET /notice/page.html HTTP/1.1"});

    auto* links = w->findChild<QListWidget*>("noticeLinks");
    QCOMPARE(links->count(), 1);
    const QString more = nginx_->url("notice/more.html");
    QCOMPARE(links->item(0)->text(), QStringLiteral("详情  ") + more);
    QVERIFY(urls_.opened.isEmpty());
    links->setCurrentRow(0);
    QTest::keyClick(links, Qt::Key_Return);
    QCOMPARE(urls_.opened, QList<QUrl>{QUrl(more)});

    // A newer choice wins over a page still on its way: that fetch is dropped, not finished, and
    // its text never shown.
    choose(*w, "Slow");
    QTest::qWait(500);
    QCOMPARE(noticeText(*w), QStringLiteral("公告加载中…"));
    choose(*w, "Gbk");
    QTRY_COMPARE_WITH_TIMEOUT(noticeText(*w), QStringLiteral("维护中"), 10000);
    QCOMPARE(links->count(), 0);
    const QRegularExpression slowLine("\"GET /trickle/notice.html HTTP/1.1\" 200 (\\d+) ");
    QTRY_VERIFY_WITH_TIMEOUT(!nginx_->accessLog().filter(slowLine).isEmpty(), 10000);
    const qint64 sent = slowLine.match(nginx_->accessLog().filter(slowLine).first()).captured(1).toLongLong();
    QVERIFY2(sent < slow.size(), qPrintable(QString::number(sent)));
    QTest::qWait(300);
    QCOMPARE(noticeText(*w), QStringLiteral("维护中"));
}

void LauncherWindowTest::aNoticeThatCannotBeLoadedSaysSo_data()
{
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("shown");

    QTest::newRow("not found") << "fail/missing.html" << QStringLiteral("公告无法加载：服务器回答 HTTP 404。");
    QTest::newRow("larger than 256 KiB") << "fail/large.html" << QStringLiteral("公告无法加载：公告页超过 256 KiB。");
    QTest::newRow("not http") << "file:///dev/zero" << QStringLiteral("公告无法加载：公告地址不是 http 或 https 地址。");
    QTest::newRow("nothing listens") << "http://127.0.0.1:1/n.html" << QStringLiteral("公告无法加载：网络错误（");
}

void LauncherWindowTest::aNoticeThatCannotBeLoadedSaysSo()
{
    QFETCH(QString, notice);
    QFETCH(QString, shown);

    QVERIFY(WriteBytes(web_.filePath("fail/large.html"), QByteArray(256 * 1024 + 1, 'x')));
    const QString address = notice.contains(':') ? notice : nginx_->url(notice);
    publish("fail", {{"g", "One", "127.0.0.1", "7000", address.toStdString(), ""}});
    QVERIFY(WriteProgram(client_->filePath("mir.exe"), kClientScript, true));
    auto w = window(settings("fail"), false);
    w->runStart();
    choose(*w, "One");
    QTRY_VERIFY_WITH_TIMEOUT(noticeText(*w).startsWith(shown), 10000);
    QVERIFY2(!noticeText(*w).contains('\n'), qPrintable(noticeText(*w)));
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join('\n')));

    // The server can still be started.
    button(*w, "startButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(client_->filePath("started.txt")), 10000);
}

void LauncherWindowTest::badOptionsPrintTheUsageWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("unknown option") << QStringList{"--bogus"} << 3;
    QTest::newRow("stray argument") << QStringList{"stray"} << 3;
    QTest::newRow("option without its value") << QStringList{"--client-dir"} << 3;
    QTest::newRow("zero timeout") << QStringList{"--timeout=0"} << 3;
    QTest::newRow("timeout not a number") << QStringList{"--timeout", "soon"} << 3;
    QTest::newRow("timeout too small") << QStringList{"--timeout", "0.0001"} << 3;
    QTest::newRow("timeout nan") << QStringList{"--timeout=nan"} << 3;
    QTest::newRow("timeout inf") << QStringList{"--timeout", "inf"} << 3;
    QTest::newRow("timeout overflowing") << QStringList{"--timeout", "1e10"} << 3;
    // Qt's own options are not bad options.
    QTest::newRow("Qt's platform option and help") << QStringList{"-platform", "offscreen", "--help"} << 0;
}

void LauncherWindowTest::badOptionsPrintTheUsageWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GAME_LAUNCHER_PATH), arguments);
    QVERIFY(process.waitForFinished(30000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == exitCode, qPrintable(err));
    QVERIFY2((exitCode == 0 ? out : err).contains(QStringLiteral("Usage: ")), qPrintable(out + err));
}

QTEST_MAIN(LauncherWindowTest)
#include "tst_launcher_window.moc"
