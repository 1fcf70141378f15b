// The operator's release road against a real nginx: make-patch compares an old and a new client
// folder, the window writes the lists, publish copies into nginx's root in the safe order, and the
// generated launcher brings a client at the old state to the new one.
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
    const QString oldTree = work_.filePath("old"), newTree = work_.filePath("new"), client = work_.filePath("client");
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
            QVERIFY(WriteBytes(client + "/" + path, f.oldBytes));
        }
        if (!f.newBytes.isEmpty()) QVERIFY(WriteBytes(newTree + "/" + path, f.newBytes));
    }

    // The operator's game: the launcher in the old client, the server list written by the window.
    const QString site = nginx_->url(QStringLiteral("game/"));
    {
        TMainFrm f;
        f.show();
        f.LauncherPlatformComBox->setCurrentIndex(1);   // the Linux launcher
        f.LnkEdt->setText(QStringLiteral("发布测试"));
        f.ClientFileEdt->setText(QStringLiteral("mir.exe"));
        f.ClientLocalFileEdt->setText(QStringLiteral("core.dll"));
        f.GameListURLEdt->setText(site + "List.txt");
        f.PatchListURLEdt->setText(site + "PatchList.txt");
        f.LauncherSaveDialog->nextAnswers << client + "/game";
        f.bsSkinButton1->click();
        QVERIFY2(QFile::exists(client + "/game"), qPrintable(f.Mes->messages.last().text));
        f.AddServerEntry("G", "S", "127.0.0.1", "7000", site + "notice.html", "");
        f.bsSkinButton8->click();
        QVERIFY2(QFile::exists(AppDir() + "List.txt"), qPrintable(f.Mes->messages.last().text));
    }

    const QString out = work_.filePath("out");
    const CommandRun made = RunCommand({"make-patch", "--old", oldTree, "--new", newTree, "--base-url", site + "up/", "--out", out,
        "--single", "Data/音乐.dat"});
    QVERIFY2(made.status == 0, qPrintable(made.err));
    QVERIFY2(made.out.contains(QStringLiteral("not removable by an update: Data/旧文件.dat\n")), qPrintable(made.out));

    // The window loads the record make-patch extended and writes PatchList.txt from it.
    {
        TMainFrm f;
        f.SavePatchListBtn->click();
        QVERIFY2(f.Mes->messages.last().text.startsWith(QStringLiteral("游戏更新列表生成成功")), qPrintable(f.Mes->messages.last().text));
    }

    const QStringList publish = {"publish", "--from", out, "--to", work_.filePath("www/game"), "--web-root-url", site};
    QVERIFY(QDir().mkpath(work_.filePath("www/game")));
    const CommandRun published = RunCommand(publish);
    QVERIFY2(published.status == 0, qPrintable(published.err));
    QVERIFY2(published.out.endsWith("written: PatchList.txt\nwritten: List.txt\n"), qPrintable(published.out));
    const CommandRun again = RunCommand(publish);
    QVERIFY2(again.status == 0 && !again.out.contains("copied: "), qPrintable(again.out + again.err));

    QProcess launcher;
    launcher.start(client + "/game", {"--headless", "--yes", "--desktop-dir", work_.filePath("desktop"), "--timeout", "20"});
    QVERIFY(launcher.waitForFinished(120000));
    const QString report = QString::fromUtf8(launcher.readAllStandardOutput());
    QVERIFY2(launcher.exitCode() == 0, qPrintable(report));

    // The client now holds the new tree, plus the file the list cannot remove and the launcher's own.
    QStringList expected = FilesBelow(newTree);
    expected << QStringLiteral("Data/旧文件.dat") << "AppliedPatches.txt" << "List.txt" << "PatchList.txt" << "game";
    expected.sort();
    QCOMPARE(FilesBelow(client), expected);
    for (const QString& path : FilesBelow(newTree))
        QVERIFY2(ReadBytes(client + "/" + path) == ReadBytes(newTree + "/" + path), qPrintable(path));
}

QTEST_MAIN(ReleaseEndToEndTest)
#include "tst_e2e_release.moc"
