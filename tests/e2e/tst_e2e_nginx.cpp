// The whole road from the operator to the player: the configurator's own handlers make the
// launcher, List.txt and PatchList.txt; a real nginx serves them with the patch files; the
// generated launcher runs headless against it and its report and files are checked.
#include "Main.h"
#include "NginxServer.h"
#include "Widgets.h"
#include "TestFiles.h"
#include "ZipMaker.h"

#include "util/HUtil32.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

struct LauncherRun {
    int exitCode = -1;
    QStringList lines;
    QString text() const { return lines.join(QLatin1Char('\n')); }
    QStringList starting(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : lines)
            if (line.startsWith(prefix)) found << line;
        return found;
    }
};

LauncherRun RunLauncher(const QString& launcher, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(launcher, arguments);
    LauncherRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.lines << QStringLiteral("(launcher did not finish)");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

struct Server {
    QString group, name, ip, port, notice, home;
};

// Indexes of the composer's directory choices.
enum Dir { DirData = 0, DirMap = 1, DirLauncher = 3 };

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void offersTheServersAndAppliesEveryUpdate();
    void secondRunAppliesNothing();
    void digestMismatchStopsAndLeavesNothingAtItsTarget();
    void directoryOutsideTheClientIsRefused();
    void unreachableListIsReported();
    void aSpoofedListCannotHarmTheNextHonestRun();

private:
    // A fresh configurator window, as the operator starts it.
    TMainFrm& configurator()
    {
        frm_.reset();
        frm_ = std::make_unique<TMainFrm>();
        frm_->show();
        return *frm_;
    }
    QString lastMessage() const { return frm_->Mes->messages.isEmpty() ? QString() : frm_->Mes->messages.last().text; }

    // "生成登陆器" with the dialog answering path.
    void generateLauncher(TMainFrm& f, const QString& path, const QString& lnk, const QString& site)
    {
        f.LnkEdt->setText(lnk);
        f.ClientFileEdt->setText(QStringLiteral("mir.exe"));
        f.ClientLocalFileEdt->setText(QStringLiteral("core.dll"));
        f.GameListURLEdt->setText(site + QStringLiteral("List.txt"));
        f.PatchListURLEdt->setText(site + QStringLiteral("PatchList.txt"));
        f.LauncherSaveDialog->nextAnswers << path;
        f.bsSkinButton1->click();
        QCOMPARE(lastMessage(), path + QStringLiteral("已生成完毕!"));
    }

    // "生成游戏列表文件" from the rows, published under folder.
    void publishServerList(TMainFrm& f, const QList<Server>& rows, const QString& folder)
    {
        for (const Server& s : rows) f.AddServerEntry(s.group, s.name, s.ip, s.port, s.notice, s.home);
        f.bsSkinButton8->click();
        QVERIFY2(lastMessage().startsWith(QStringLiteral("游戏列表生成成功")), qPrintable(lastMessage()));
        QVERIFY(WriteBytes(web_.filePath(folder + "/List.txt"), ReadBytes(AppDir() + "List.txt")));
    }

    // The composer: open the published file (name and digest), choose type and folder, "添加".
    void addEntry(TMainFrm& f, int type, Dir dir, const QString& folder, const QString& file)
    {
        f.bsSkinOpenDialog1->nextAnswers << web_.filePath(folder + "/" + file);
        f.OpenFileBtn->click();
        f.FileTypeRadioGroup->SetItemIndex(type);
        f.DirComBox->setCurrentIndex(dir);
        f.DownAddressEdt->setText(nginx_->url(folder + "/" + file));
        f.bsSkinButton5->click();
        QVERIFY(f.Memo1->toPlainText().endsWith(nginx_->url(folder + "/" + file)));
    }

    // "生成游戏更新列表(&S)", published under folder.
    void publishPatchList(TMainFrm& f, const QString& folder)
    {
        f.SavePatchListBtn->click();
        QVERIFY2(lastMessage().startsWith(QStringLiteral("游戏更新列表生成成功")), qPrintable(lastMessage()));
        QVERIFY(WriteBytes(web_.filePath(folder + "/PatchList.txt"), ReadBytes(AppDir() + "PatchList.txt")));
    }

    QStringList headless(const QStringList& more = {}) const
    {
        return QStringList{"--headless", "--desktop-dir", desktop_.path(), "--timeout", "20"} + more;
    }

    QTemporaryDir web_, appDir_, desktop_, clients_;
    std::unique_ptr<NginxServer> nginx_;
    std::unique_ptr<TMainFrm> frm_;

    // Shared by the first two cases: the launcher and what it should have applied.
    QString client1_, launcher1_;
    QList<Server> rows_;
    QByteArray newLauncher_, appliedAfterFirstRun_;
};

void EndToEndTest::initTestCase()
{
    QVERIFY(web_.isValid() && appDir_.isValid() && desktop_.isValid() && clients_.isValid());
    SetDialogsScripted(true);
    RegisterBuiltInResources();
    SetAppDirOverride(appDir_.path());
    nginx_ = std::make_unique<NginxServer>(web_.path());
    QString error;
    QVERIFY2(nginx_->start(error), qPrintable(error));
}

void EndToEndTest::cleanupTestCase()
{
    frm_.reset();
    nginx_.reset();  // stops the server
}

void EndToEndTest::offersTheServersAndAppliesEveryUpdate()
{
    const QString site = nginx_->url("main/");
    rows_ = {
        {QStringLiteral("电信区"), QStringLiteral("一区 龙腾"), "127.0.0.1", "7000", site + "notice1.html", "http://home.example/1"},
        {QStringLiteral("电信区"), QStringLiteral("二区"), "game.example.net", "7100", site + "notice2.html", "http://home.example/2"},
        {QStringLiteral("网通区"), "Three", "10.0.0.3", "7200", site + "notice3.html", "http://home.example/3"},
    };

    // What the operator publishes: an ordinary file, a file in a new folder, a ZIP archive and a
    // new launcher (one made by the tool, so it carries its own record).
    QByteArray data(200000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
    QVERIFY(WriteBytes(web_.filePath("main/files/readme.txt"), QByteArrayLiteral("welcome\r\n")));
    QVERIFY(WriteBytes(web_.filePath("main/files/data.bin"), data));
    QVERIFY(MakeZip(web_.filePath("main/files/maps.zip"), {{"a.map", "alpha"}, {"sub/", ""}, {"sub/b.map", "beta"}}));

    TMainFrm& f = configurator();
    client1_ = clients_.filePath("one");
    QVERIFY(QDir().mkpath(client1_));
    launcher1_ = client1_ + "/game";
    generateLauncher(f, web_.filePath("main/files/game_update"), QStringLiteral("更新登陆器"), site);
    generateLauncher(f, launcher1_, QStringLiteral("传奇登陆器"), site);
    newLauncher_ = ReadBytes(web_.filePath("main/files/game_update"));
    const QByteArray oldLauncher = ReadBytes(launcher1_);
    QVERIFY(!newLauncher_.isEmpty() && newLauncher_ != oldLauncher);

    publishServerList(f, rows_, "main");
    addEntry(f, 0, DirLauncher, "main/files", "readme.txt");
    addEntry(f, 0, DirData, "main/files", "data.bin");
    addEntry(f, 2, DirMap, "main/files", "maps.zip");
    addEntry(f, 1, DirLauncher, "main/files", "game_update");
    publishPatchList(f, "main");

    // Without consent the updates are listed and nothing is applied.
    const LauncherRun asked = RunLauncher(launcher1_, headless());
    QVERIFY2(asked.exitCode == 0, qPrintable(asked.text()));
    QCOMPARE(asked.starting("entry to apply: ").size(), 4);
    QVERIFY2(asked.lines.contains("updates not applied: no consent (--yes applies them)"), qPrintable(asked.text()));
    QVERIFY(asked.starting("applied: ").isEmpty());
    QVERIFY(!QFile::exists(client1_ + "/readme.txt"));

    const LauncherRun run = RunLauncher(launcher1_, headless({"--yes"}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.text()));

    // The servers offered are the table's rows, in order.
    QStringList expected;
    for (const Server& s : rows_)
        expected << QStringLiteral("server kept: %1 %2:%3 notice: %4").arg(s.name, s.ip, s.port, s.notice);
    QCOMPARE(run.starting("server kept: "), expected);
    QVERIFY(run.lines.contains("servers offered: 3"));
    QVERIFY(run.starting("server dropped: ").isEmpty());

    // The lists as fetched are kept in the client folder.
    QCOMPARE(ReadBytes(client1_ + "/List.txt"), ReadBytes(web_.filePath("main/List.txt")));
    QCOMPARE(ReadBytes(client1_ + "/PatchList.txt"), ReadBytes(web_.filePath("main/PatchList.txt")));

    // Every file arrived whole, the archive was unpacked and deleted, the launcher replaced itself.
    QCOMPARE(run.starting("applied: "), QStringList({"applied: ./readme.txt", "applied: Data/data.bin", "applied: Map/maps.zip"}));
    QCOMPARE(ReadBytes(client1_ + "/readme.txt"), QByteArray("welcome\r\n"));
    QCOMPARE(ReadBytes(client1_ + "/Data/data.bin"), data);
    QCOMPARE(ReadBytes(client1_ + "/Map/a.map"), QByteArray("alpha"));
    QCOMPARE(ReadBytes(client1_ + "/Map/sub/b.map"), QByteArray("beta"));
    QVERIFY(!QFile::exists(client1_ + "/Map/maps.zip"));
    QCOMPARE(ReadBytes(launcher1_), newLauncher_);
    QCOMPARE(ReadBytes(launcher1_ + ".bak"), oldLauncher);
    QVERIFY(QFileInfo(launcher1_).isExecutable());
    QCOMPARE(FilesBelow(client1_), QStringList({"AppliedPatches.txt", "Data/data.bin", "List.txt", "Map/a.map", "Map/sub/b.map",
                                       "PatchList.txt", "game", "game.bak", "readme.txt"}));
    appliedAfterFirstRun_ = ReadBytes(client1_ + "/AppliedPatches.txt");
    QCOMPARE(appliedAfterFirstRun_, Md5Of("welcome\r\n") + "\n" + Md5Of(data) + "\n"
            + Md5Of(ReadBytes(web_.filePath("main/files/maps.zip"))) + "\n" + Md5Of(newLauncher_) + "\n");

    // The shortcut to the launcher, named after it, starting it in its own folder.
    const QByteArray shortcut = ReadBytes(desktop_.filePath(QStringLiteral("传奇登陆器.desktop")));
    QVERIFY2(shortcut.contains(QStringLiteral("Exec=\"%1\"\n").arg(launcher1_).toUtf8()), shortcut.constData());
    QVERIFY2(shortcut.contains(QStringLiteral("Path=%1\n").arg(client1_).toUtf8()), shortcut.constData());

    // The new launcher is in place and reads its own record.
    const LauncherRun printed = RunLauncher(launcher1_, {"--print-record"});
    QCOMPARE(printed.exitCode, 0);
    QCOMPARE(printed.lines.first(), QStringLiteral("LnkName=更新登陆器"));
}

void EndToEndTest::secondRunAppliesNothing()
{
    QVERIFY2(!appliedAfterFirstRun_.isEmpty(), "needs the first case");
    const QByteArray data = ReadBytes(client1_ + "/Data/data.bin");
    const LauncherRun run = RunLauncher(launcher1_, headless({"--yes"}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.text()));
    QCOMPARE(run.starting("server kept: ").size(), rows_.size());
    QCOMPARE(run.starting("entry dropped: ").size(), 4);
    QVERIFY(run.starting("entry dropped: ").last().endsWith(": already applied"));
    QVERIFY(run.lines.contains("nothing to apply"));
    QVERIFY(run.starting("applied: ").isEmpty());
    QCOMPARE(ReadBytes(client1_ + "/AppliedPatches.txt"), appliedAfterFirstRun_);
    QCOMPARE(ReadBytes(client1_ + "/Data/data.bin"), data);
    QCOMPARE(ReadBytes(launcher1_), newLauncher_);
}

void EndToEndTest::digestMismatchStopsAndLeavesNothingAtItsTarget()
{
    const QString site = nginx_->url("bad/");
    QVERIFY(WriteBytes(web_.filePath("bad/files/good.txt"), "good"));
    QVERIFY(WriteBytes(web_.filePath("bad/files/bad.dat"), "as listed"));
    QVERIFY(WriteBytes(web_.filePath("bad/files/after.txt"), "after"));

    TMainFrm& f = configurator();
    const QString client = clients_.filePath("bad");
    QVERIFY(QDir().mkpath(client));
    generateLauncher(f, client + "/game", QStringLiteral("Mismatch"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", "h"}}, "bad");
    addEntry(f, 0, DirData, "bad/files", "good.txt");
    addEntry(f, 0, DirData, "bad/files", "bad.dat");
    addEntry(f, 0, DirData, "bad/files", "after.txt");
    publishPatchList(f, "bad");
    // The file on the server changes after the list was made.
    QVERIFY(WriteBytes(web_.filePath("bad/files/bad.dat"), "changed on the server"));

    const LauncherRun run = RunLauncher(client + "/game", headless({"--yes"}));
    QVERIFY2(run.exitCode == 1, qPrintable(run.text()));
    const QStringList errors = run.starting("error: ");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("Data/bad.dat") && errors.first().contains("does not match"), qPrintable(errors.first()));
    QCOMPARE(run.starting("applied: "), QStringList{"applied: Data/good.txt"});
    QCOMPARE(FilesBelow(client), QStringList({"AppliedPatches.txt", "Data/good.txt", "List.txt", "PatchList.txt", "game"}));
    QCOMPARE(ReadBytes(client + "/AppliedPatches.txt"), Md5Of("good") + "\n");
}

void EndToEndTest::directoryOutsideTheClientIsRefused()
{
    const QString site = nginx_->url("hostile/");
    QVERIFY(WriteBytes(web_.filePath("hostile/files/evil.txt"), "evil"));

    TMainFrm& f = configurator();
    const QString client = clients_.filePath("hostile/client");
    QVERIFY(QDir().mkpath(client));
    generateLauncher(f, client + "/game", QStringLiteral("Hostile"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", "h"}}, "hostile");
    // A line edited by hand in the memo: the tool refuses to publish it.
    const QString line = QStringLiteral("0\t../outside/\tevil.txt\t%1\t%2")
                             .arg(QString::fromLatin1(Md5Of("evil")), nginx_->url("hostile/files/evil.txt"));
    f.Memo1->appendPlainText(line);
    const QByteArray before = ReadBytes(AppDir() + "PatchList.txt");
    f.SavePatchListBtn->click();
    QVERIFY2(lastMessage().startsWith(QStringLiteral("第2行的目录")), qPrintable(lastMessage()));
    QCOMPARE(ReadBytes(AppDir() + "PatchList.txt"), before);
    // A list made elsewhere still reaches players: the launcher must refuse it on its own.
    const std::string plain = line.toStdString() + "\r\n";
    QVERIFY(WriteBytes(web_.filePath("hostile/PatchList.txt"),
        QByteArray::fromStdString(ScrambleText(plain, ListKey()) + "\r\n")));

    const LauncherRun run = RunLauncher(client + "/game", headless({"--yes"}));
    QVERIFY2(run.exitCode == 1, qPrintable(run.text()));
    QCOMPARE(run.starting("error: "), QStringList{"error: ../outside/evil.txt: \"../outside/\" leads outside the client folder"});
    QVERIFY(run.starting("applied: ").isEmpty());
    QCOMPARE(FilesBelow(clients_.filePath("hostile")), QStringList({"client/List.txt", "client/PatchList.txt", "client/game"}));
}

void EndToEndTest::unreachableListIsReported()
{
    const QString site = QStringLiteral("http://127.0.0.1:%1/").arg(NginxServer::FreePort());
    TMainFrm& f = configurator();
    const QString client = clients_.filePath("unreachable");
    QVERIFY(QDir().mkpath(client));
    generateLauncher(f, client + "/game", QStringLiteral("Unreachable"), site);

    const LauncherRun run = RunLauncher(client + "/game", headless({"--yes"}));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(!run.starting("error: server list unreachable: " + site + "List.txt").isEmpty(), qPrintable(run.text()));
    QVERIFY(!run.starting("error: update list unreachable: ").isEmpty());
    QVERIFY(run.lines.contains("servers offered: 0"));
    QVERIFY(run.starting("server kept: ").isEmpty());
    QCOMPARE(FilesBelow(client), QStringList{"game"});
}

// A list spoofed on the way names the launcher's own files, directly and inside an archive, and
// hides a terminal sequence in a name; the run refuses it, and the next run with the operator's
// honest list applies as if the spoofed one had never come.
void EndToEndTest::aSpoofedListCannotHarmTheNextHonestRun()
{
    const QString site = nginx_->url("spoofed/");
    QVERIFY(WriteBytes(web_.filePath("spoofed/files/own.txt"), "spoofed record"));
    QVERIFY(MakeZip(web_.filePath("spoofed/files/own.zip"), {{"ok.map", "fine"}, {"../List.txt", "x"}, {"PatchList.txt", "spoofed"}}));
    QVERIFY(WriteBytes(web_.filePath("spoofed/files/honest.txt"), "honest"));

    TMainFrm& f = configurator();
    const QString client = clients_.filePath("spoofed");
    QVERIFY(QDir().mkpath(client));
    generateLauncher(f, client + "/game", QStringLiteral("Spoofed"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", "h"}}, "spoofed");
    const QString recordLine = QStringLiteral("0\t./\tAppliedPatches.txt\t%1\t%2")
                                   .arg(QString::fromLatin1(Md5Of("spoofed record")), nginx_->url("spoofed/files/own.txt"));
    const QString archiveLine = QStringLiteral("2\t./\town.zip\t%1\t%2")
                                    .arg(QString::fromLatin1(Md5Of(ReadBytes(web_.filePath("spoofed/files/own.zip")))),
                                        nginx_->url("spoofed/files/own.zip"));
    const QString escapeLine = QStringLiteral("0\t./\tx\x1b[2J.txt\t%1\t%2")
                                   .arg(QString::fromLatin1(Md5Of("honest")), nginx_->url("spoofed/files/honest.txt"));
    for (const QString& line : {recordLine, archiveLine, escapeLine}) {
        f.Memo1->setPlainText(line);
        publishPatchList(f, "spoofed");
        const LauncherRun run = RunLauncher(client + "/game", headless({"--yes"}));
        QVERIFY2(run.exitCode == 1, qPrintable(run.text()));
        QCOMPARE(run.starting("error: ").size(), 1);
        QVERIFY2(!run.text().contains(QChar(0x1b)), qPrintable(run.text()));
        QVERIFY(run.starting("applied: ").isEmpty() || line == archiveLine);
        QVERIFY(!QFile::exists(client + "/AppliedPatches.txt"));
        QCOMPARE(ReadBytes(client + "/PatchList.txt"), ReadBytes(web_.filePath("spoofed/PatchList.txt")));
        QVERIFY(!QFile::exists(client + "/ok.map"));
    }

    addEntry(f, 0, DirData, "spoofed/files", "honest.txt");
    f.Memo1->setPlainText(f.Memo1->toPlainText().split(QLatin1Char('\n')).last());
    publishPatchList(f, "spoofed");
    const LauncherRun honest = RunLauncher(client + "/game", headless({"--yes"}));
    QVERIFY2(honest.exitCode == 0, qPrintable(honest.text()));
    QCOMPARE(honest.starting("applied: "), QStringList{"applied: Data/honest.txt"});
    QCOMPARE(ReadBytes(client + "/Data/honest.txt"), QByteArray("honest"));
    QCOMPARE(ReadBytes(client + "/AppliedPatches.txt"), Md5Of("honest") + "\n");
}

QTEST_MAIN(EndToEndTest)
#include "tst_e2e_nginx.moc"
