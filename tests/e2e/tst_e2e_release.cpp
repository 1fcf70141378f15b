// The operator's release road against a real nginx: make-patch compares an old and a new client
// folder, publish writes the lists from the record and the window's saved server table and copies
// into nginx's root in the safe order, and each launcher the tool generates (the Windows one under
// Wine) brings a client at the old state to the new one.
#include "CommandLine.h"
#include "DataFolder.h"
#include "Main.h"
#include "NginxServer.h"
#include "TestFiles.h"
#include "Widgets.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A command as the command line runs it, in this process (the data folder is the test's).
struct CommandRun {
    int status = -1;
    QString out, err;
};

CommandRun RunCommand(const QStringList& args)
{
    CommandRun run;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CommandStreams io{out, err};
    run.status = RunCommandLine(QStringList{QStringLiteral("launcher-configurator")} + args, io).value_or(-1);
    for (auto [file, text] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
        std::rewind(file);
        QByteArray bytes;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, qsizetype(n));
        *text = QString::fromUtf8(bytes);
        std::fclose(file);
    }
    return run;
}

} // namespace

class ReleaseEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        SetDialogsScripted(true);
        RegisterBuiltInResources();
        SetAppDirOverride(work_.filePath("tool"));
        QVERIFY(QDir().mkpath(work_.filePath("tool")));
        nginx_ = std::make_unique<NginxServer>(work_.filePath("www"));
        QVERIFY(QDir().mkpath(work_.filePath("www")));
        QString error;
        QVERIFY2(nginx_->start(error), qPrintable(error));
    }
    void cleanupTestCase() { nginx_.reset(); }

    void aPatchMadeAndPublishedBringsAnOldClientToTheNewState();

private:
    QTemporaryDir work_;
    std::unique_ptr<NginxServer> nginx_;
};

void ReleaseEndToEndTest::aPatchMadeAndPublishedBringsAnOldClientToTheNewState()
{
    const QString oldTree = work_.filePath("old"), newTree = work_.filePath("new");
    // Every launcher the tool carries updates a client of its own: the Windows one under Wine.
    struct Client {
        QString folder;
        int platformIndex;     // of the window's launcher platform box
        QString launcher;      // its file name in the client
        bool windows;
    };
    std::vector<Client> clients = {{work_.filePath("client-linux"), 1, QStringLiteral("game"), false}};
#ifdef WINE_SCRIPT
    clients.push_back({work_.filePath("client-windows"), 0, QStringLiteral("game.exe"), true});
#endif
    const struct {
        const char* path;
        QByteArray oldBytes, newBytes;   // empty: not in that tree
    } files[] = {
        {"Data/same.dat", "unchanged", "unchanged"},
        {"Data/地图 1.map", "old map AAAA", "new map BBBB"},
        {"Wav/a b/声音.wav", "short", QByteArray(300000, 's')},
        {"Data/音乐.dat", "old music", QByteArray(200000, 'm')},         // a single-file entry below
        {"Map/新 地图/第二层/x.map", "", "brand new nested"},
        {"readme new.txt", "", "top level, new"},
        {"Data/旧文件.dat", "only in the old client", ""},
    };
    for (const auto& f : files) {
        const QString path = QString::fromUtf8(f.path);
        if (!f.oldBytes.isEmpty()) {
            QVERIFY(WriteBytes(oldTree + "/" + path, f.oldBytes));
            for (const Client& c : clients) QVERIFY(WriteBytes(c.folder + "/" + path, f.oldBytes));
        }
        if (!f.newBytes.isEmpty()) QVERIFY(WriteBytes(newTree + "/" + path, f.newBytes));
    }

    // The operator's game: a launcher in each old client, the server table saved by the window.
    const QString site = nginx_->url(QStringLiteral("game/"));
    {
        TMainFrm f;
        f.show();
        f.LnkEdt->setText(QStringLiteral("发布测试"));
        f.ClientFileEdt->setText(QStringLiteral("mir.exe"));
        f.ClientLocalFileEdt->setText(QStringLiteral("core.dll"));
        f.GameListURLEdt->setText(site + "List.txt");
        f.PatchListURLEdt->setText(site + "PatchList.txt");
        for (const Client& c : clients) {
            f.LauncherPlatformComBox->setCurrentIndex(c.platformIndex);
            f.LauncherSaveDialog->nextAnswers << c.folder + "/" + c.launcher;
            f.bsSkinButton1->click();
            QVERIFY2(QFile::exists(c.folder + "/" + c.launcher), qPrintable(f.Mes->messages.last().text));
        }
        f.AddServerEntry("G", "S", "127.0.0.1", "7000", site + "notice.html", "");
        f.bsSkinButton9->click();
        QVERIFY2(f.Mes->messages.last().text == QStringLiteral("游戏列表配置信息已保存！"), qPrintable(f.Mes->messages.last().text));
    }

    const QString out = work_.filePath("out");
    const CommandRun made = RunCommand({"make-patch", "--old", oldTree, "--new", newTree, "--base-url", site + "up/", "--out", out,
        "--single", "Data/音乐.dat"});
    QVERIFY2(made.status == 0, qPrintable(made.err));
    QVERIFY2(made.out.contains(QStringLiteral("not removable by an update: Data/旧文件.dat\n")), qPrintable(made.out));

    // publish writes both lists from the record make-patch extended and the saved server table.
    const QStringList publish = {"publish", "--from", out, "--to", work_.filePath("www/game"), "--web-root-url", site};
    QVERIFY(QDir().mkpath(work_.filePath("www/game")));
    const CommandRun published = RunCommand(publish);
    QVERIFY2(published.status == 0, qPrintable(published.err));
    QVERIFY2(published.out.endsWith("written: PatchList.txt\nwritten: List.txt\n"), qPrintable(published.out));
    const CommandRun again = RunCommand(publish);
    QVERIFY2(again.status == 0 && !again.out.contains("copied: "), qPrintable(again.out + again.err));

    for (const Client& c : clients) {
        QProcess launcher;
        const QString desktop = work_.filePath("desktop-" + c.launcher);
        QStringList arguments = {"--headless", "--yes", "--desktop-dir", desktop, "--timeout", "20"};
#ifdef WINE_SCRIPT
        if (c.windows) {
            arguments[3] = QStringLiteral("Z:") + QString(desktop).replace(QLatin1Char('/'), QLatin1Char('\\'));
            launcher.start(QStringLiteral(WINE_SCRIPT), QStringList{"run", c.folder + "/" + c.launcher} + arguments);
        } else
#endif
            launcher.start(c.folder + "/" + c.launcher, arguments);
        if (!launcher.waitForFinished(180000)) {
            launcher.kill();
            launcher.waitForFinished();
            QFAIL(qPrintable(c.launcher + " did not finish"));
        }
        const QString report = QString::fromUtf8(launcher.readAllStandardOutput());
        QVERIFY2(launcher.exitCode() == 0, qPrintable(c.launcher + ": " + report));

        // The client now holds the new tree, plus the file the list cannot remove and the launcher's own.
        QStringList expected = FilesBelow(newTree);
        expected << QStringLiteral("Data/旧文件.dat") << "AppliedPatches.txt" << "List.txt" << "PatchList.txt" << c.launcher;
        expected.sort();
        QCOMPARE(FilesBelow(c.folder), expected);
        for (const QString& path : FilesBelow(newTree))
            QVERIFY2(ReadBytes(c.folder + "/" + path) == ReadBytes(newTree + "/" + path), qPrintable(c.launcher + ": " + path));
    }
}

QTEST_MAIN(ReleaseEndToEndTest)
#include "tst_e2e_release.moc"
