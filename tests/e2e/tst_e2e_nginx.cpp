// The whole road from the operator to the player: the configurator's own handlers make the
// launcher, List.txt and PatchList.txt; a real nginx serves them with the patch files; the
// generated launcher runs headless against it and its report and files are checked. Every case
// runs once with each launcher the tool carries: the Linux one here, the Windows one under Wine
// (in the test run's Wine prefix, through tests/wine/wine.sh).
#include "Main.h"
#include "OperatorKey.h"
#include "util/HUtil32.h"
#include "CpuLoad.h"
#include "NginxServer.h"
#include "Widgets.h"
#include "TestFiles.h"
#include "ZipMaker.h"

#include "util/HUtil32.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>

#include <QMap>

#include <memory>

#include <sys/stat.h>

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

// The launchers the tool carries, as one column of every case.
struct Platform {
    QString name;       // "linux", "windows"
    bool windows = false;
    // The launcher's file name in the client folder: Windows starts only programs named .exe.
    QString launcherName() const { return windows ? QStringLiteral("game.exe") : QStringLiteral("game"); }
    QString shortcutName(const QString& lnk) const { return lnk + (windows ? ".lnk" : ".desktop"); }
    // A path as the launcher is given it: under Wine, drive Z: is the Linux root.
    QString argumentPath(const QString& path) const
    {
        return windows ? QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')) : path;
    }
};

// A launcher still running after boundMs is killed and fails its case.
LauncherRun RunLauncher(const Platform& platform, const QString& launcher, const QStringList& arguments, int boundMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
#ifdef WINE_SCRIPT
    if (platform.windows) process.start(QStringLiteral(WINE_SCRIPT), QStringList{"run", launcher} + arguments);
    else process.start(launcher, arguments);
#else
    (void)platform;
    process.start(launcher, arguments);
#endif
    LauncherRun run;
    if (!process.waitForFinished(boundMs)) {
        process.kill();
        process.waitForFinished();
        run.lines << QStringLiteral("(launcher did not finish)");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Line ends as either platform writes them.
    for (QString& line : run.lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return run;
}

// A launcher whose window a case drives: killed when the case ends with it still running.
class KilledAtEnd : public QProcess {
public:
    ~KilledAtEnd() override
    {
        if (state() == QProcess::NotRunning) return;
        kill();
        waitForFinished(10000);
    }
};

#ifdef WINE_SCRIPT
// The window probe (tests/wine/window_probe.cpp) under Wine, in the run's prefix.
LauncherRun Probe(const QStringList& arguments)
{
    return RunLauncher(Platform{"windows", true}, QStringLiteral(WINDOW_PROBE_EXE), arguments);
}

// With LAUNCHER_PICTURES naming a folder, saves the window titled title there as <name>.png: the
// README's pictures of the Windows launcher are made this way.
void SavePicture(const QString& title, const QString& name)
{
    const QString folder = qEnvironmentVariable("LAUNCHER_PICTURES");
    if (folder.isEmpty()) return;
    QTest::qWait(1500);   // what the last step started (a notice, a repaint) is on the screen
    const QString bmp = QDir::temp().filePath(name + ".bmp");
    const LauncherRun saved = Probe({"picture", title, bmp, "30"});
    QVERIFY2(saved.exitCode == 0, qPrintable(saved.text()));
    QVERIFY2(QImage(bmp).save(QDir(folder).filePath(name + ".png")), qPrintable(bmp));
    QFile::remove(bmp);
}
#endif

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
    void init();
    void cleanupTestCase();
    void offersTheServersAndAppliesEveryUpdate_data() { platforms(); }
    void offersTheServersAndAppliesEveryUpdate();
    void secondRunAppliesNothing_data() { platforms(); }
    void secondRunAppliesNothing();
    void digestMismatchStopsAndLeavesNothingAtItsTarget_data() { platforms(); }
    void digestMismatchStopsAndLeavesNothingAtItsTarget();
    void directoryOutsideTheClientIsRefused_data() { platforms(); }
    void directoryOutsideTheClientIsRefused();
    void unreachableListIsReported_data() { platforms(); }
    void unreachableListIsReported();
    void oneLauncherPerClientFolder_data() { platforms(); }
    void oneLauncherPerClientFolder();
    void aLauncherStartedAsItsBackupFillsItsEmptyPath_data() { platforms(); }
    void aLauncherStartedAsItsBackupFillsItsEmptyPath();
    void aSpoofedListCannotHarmTheNextHonestRun_data() { platforms(); }
    void aSpoofedListCannotHarmTheNextHonestRun();
    void onlyListsSignedByTheOperatorAreUsed_data() { platforms(); }
    void onlyListsSignedByTheOperatorAreUsed();
    void keyAccidentsLeaveTheHandedOutLaunchersWorking_data() { platforms(); }
    void keyAccidentsLeaveTheHandedOutLaunchersWorking();
    void aFifoWhereTheLauncherReadsHoldsNothingUp_data() { platforms(); }
    void aFifoWhereTheLauncherReadsHoldsNothingUp();
    void leftoverLinksAreNeverFollowed_data() { platforms(); }
    void leftoverLinksAreNeverFollowed();
    void aKilledDownloadGoesOnWhereItStopped_data();
    void aKilledDownloadGoesOnWhereItStopped();
    void theRepairFetchesOnlyWhatIsDamaged_data() { platforms(); }
    void theRepairFetchesOnlyWhatIsDamaged();
    void aLargeDownloadCompletesOnABusyMachine_data() { platforms(); }
    void aLargeDownloadCompletesOnABusyMachine();
#ifdef WINE_SCRIPT
    void windowsWindowShowsTheServersAndCloses();
    void windowsWindowReplacesTheLauncherAndStartsTheNewOne();
    void windowsWindowLaysItselfOutForItsScaling();
    void windowsWindowRetriesAFailedListAndShowsTheUpdatesProgress();
    void windowsWindowTellsADigestMismatchAndRetries();
    void windowsWindowOffersAndRunsTheRepair();
#endif

private:
    void platforms()
    {
        QTest::addColumn<Platform>("platform");
        QTest::newRow("linux") << Platform{"linux", false};
#ifdef WINE_SCRIPT
        QTest::newRow("windows") << Platform{"windows", true};
#endif
    }

    // The template the tool writes is the platform's launcher, chosen on tab 1 as an operator does.
    void useTemplate(const Platform& platform) { platformIndex_ = platform.windows ? 0 : 1; }

    // A fresh configurator window, as the operator starts it.
    TMainFrm& configurator()
    {
        frm_.reset();
        frm_ = std::make_unique<TMainFrm>();
        frm_->show();
        frm_->LauncherPlatformComBox->setCurrentIndex(platformIndex_);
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
        QCOMPARE(lastMessage(), QDir::toNativeSeparators(path) + QStringLiteral(" 已生成完毕!"));
    }

    // "生成游戏列表文件" from the rows, published under folder (with its signature when signing).
    void publishServerList(TMainFrm& f, const QList<Server>& rows, const QString& folder)
    {
        for (const Server& s : rows) f.AddServerEntry(s.group, s.name, s.ip, s.port, s.notice, s.home);
        f.bsSkinButton8->click();
        QVERIFY2(lastMessage().startsWith(QStringLiteral("游戏列表生成成功")), qPrintable(lastMessage()));
        QVERIFY(WriteBytes(web_.filePath(folder + "/List.txt"), ReadBytes(AppDir() + "List.txt")));
        if (f.SignListsChk->isChecked())
            QVERIFY(WriteBytes(web_.filePath(folder + "/List.txt.sig"), ReadBytes(AppDir() + "List.txt.sig")));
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
        if (f.SignListsChk->isChecked())
            QVERIFY(WriteBytes(web_.filePath(folder + "/PatchList.txt.sig"), ReadBytes(AppDir() + "PatchList.txt.sig")));
    }

    // An operator's game under folder with one update, Data/a.txt ("first"): the launcher in
    // clients_/<folder>/client (returned in launcher), both lists published, signed when sign is set.
    void publishOneFile(const Platform& platform, const QString& folder, const QString& lnk, bool sign, QString& launcher)
    {
        const QString site = nginx_->url(folder + "/");
        QVERIFY(WriteBytes(web_.filePath(folder + "/files/a.txt"), "first"));
        TMainFrm& f = configurator();
        f.SignListsChk->setChecked(sign);
        if (sign) f.bsSkinInputDialog1->nextAnswers << QStringLiteral("e2e passphrase") << QStringLiteral("e2e passphrase");
        const QString client = clients_.filePath(folder + "/client");
        QVERIFY(QDir().mkpath(client + "/Data"));
        launcher = client + "/" + platform.launcherName();
        generateLauncher(f, launcher, lnk, site);
        publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", ""}}, folder);
        addEntry(f, 0, DirData, folder + "/files", "a.txt");
        publishPatchList(f, folder);
    }

    QStringList headless(const Platform& platform, const QStringList& more = {}) const
    {
        return QStringList{"--headless", "--desktop-dir", platform.argumentPath(desktop_.filePath(platform.name)), "--timeout", "20"}
            + more;
    }

    QTemporaryDir web_, appDir_, desktop_, clients_;
    std::unique_ptr<NginxServer> nginx_;
    std::unique_ptr<TMainFrm> frm_;
    EmbeddedResource windowsTemplate_, linuxTemplate_;
    int platformIndex_ = 0;

    // Shared by the first two cases, per platform: the launcher and what it should have applied.
    struct FirstRun {
        QString client, launcher;
        QList<Server> rows;
        QByteArray newLauncher, applied;
    };
    QMap<QString, FirstRun> firstRuns_;
};
Q_DECLARE_METATYPE(Platform)

void EndToEndTest::initTestCase()
{
    QVERIFY(web_.isValid() && appDir_.isValid() && desktop_.isValid() && clients_.isValid());
    SetDialogsScripted(true);
    RegisterBuiltInResources();
    const EmbeddedResource* windowsTemplate = FindEmbeddedResource("GameLogin", "exefile");
    const EmbeddedResource* linuxTemplate = FindEmbeddedResource("GameLoginLinux", "exefile");
    QVERIFY(windowsTemplate && linuxTemplate);
    windowsTemplate_ = *windowsTemplate;
    linuxTemplate_ = *linuxTemplate;
    // Slow folders, so that a launcher can be stopped in the middle of a download; one of them
    // ignores ranges as some servers do, one refuses every range (416) as a server does that holds
    // fewer bytes now, and one sends no validator (a filter that may change the body drops ETag
    // and Last-Modified).
    nginx_ = std::make_unique<NginxServer>(web_.path(),
        "    location /resume/ { limit_rate 3m; }\n"
        "    location /resume-whole/ { limit_rate 3m; max_ranges 0; }\n"
        "    location /resume-refused/ { limit_rate 3m; if ($http_range) { return 416; } }\n"
        "    location /resume-unvalidated/ { limit_rate 3m; sub_filter_types *; sub_filter \"not in the file\" \"\"; }\n");
    QString error;
    QVERIFY2(nginx_->start(error), qPrintable(error));
}

// Every case is an operator of its own game: its own program folder, with its own settings, keys
// and published lists, so that no case meets the lists or the key another case left.
void EndToEndTest::init()
{
    frm_.reset();
    QString tag = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag()) tag += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag());
    const QString dir = appDir_.filePath(tag);
    QVERIFY(QDir().mkpath(dir));
    SetAppDirOverride(dir);
}

void EndToEndTest::cleanupTestCase()
{
    frm_.reset();
    nginx_.reset();  // stops the server
}

void EndToEndTest::offersTheServersAndAppliesEveryUpdate()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString main = platform.name + "/main";
    const QString files = main + "/files";
    const QString site = nginx_->url(main + "/");
    FirstRun& first = firstRuns_[platform.name];
    first.rows = {
        {QStringLiteral("电信区"), QStringLiteral("一区 龙腾"), "127.0.0.1", "7000", site + "notice1.html", "http://home.example/1"},
        {QStringLiteral("电信区"), QStringLiteral("二区"), "game.example.net", "7100", site + "notice2.html", "http://home.example/2"},
        {QStringLiteral("网通区"), "Three", "10.0.0.3", "7200", site + "notice3.html", "http://home.example/3"},
    };

    // What the operator publishes: an ordinary file, a file in a new folder, a ZIP archive and a
    // new launcher (one made by the tool, so it carries its own record).
    QByteArray data(200000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
    QVERIFY(WriteBytes(web_.filePath(files + "/readme.txt"), QByteArrayLiteral("welcome\r\n")));
    QVERIFY(WriteBytes(web_.filePath(files + "/data.bin"), data));
    QVERIFY(MakeZip(web_.filePath(files + "/maps.zip"), {{"a.map", "alpha"}, {"sub/", ""}, {"sub/b.map", "beta"}}));

    TMainFrm& f = configurator();
    const QString client = clients_.filePath(platform.name + "/one");
    QVERIFY(QDir().mkpath(client));
    const QString launcher = client + "/" + platform.launcherName();
    first.client = client;
    first.launcher = launcher;
    generateLauncher(f, web_.filePath(files + "/game_update"), QStringLiteral("更新登陆器"), site);
    generateLauncher(f, launcher, QStringLiteral("传奇登陆器"), site);
    const QByteArray newLauncher = ReadBytes(web_.filePath(files + "/game_update"));
    const QByteArray oldLauncher = ReadBytes(launcher);
    QVERIFY(!newLauncher.isEmpty() && newLauncher != oldLauncher);
    const EmbeddedResource& t = platform.windows ? windowsTemplate_ : linuxTemplate_;
    QVERIFY(oldLauncher.startsWith(QByteArray::fromRawData(reinterpret_cast<const char*>(t.data), qsizetype(t.size))));

    publishServerList(f, first.rows, main);
    addEntry(f, 0, DirLauncher, files, "readme.txt");
    addEntry(f, 0, DirData, files, "data.bin");
    addEntry(f, 2, DirMap, files, "maps.zip");
    addEntry(f, 1, DirLauncher, files, "game_update");
    publishPatchList(f, main);

    // Without consent the updates are listed and nothing is applied.
    const LauncherRun asked = RunLauncher(platform, launcher, headless(platform));
    QVERIFY2(asked.exitCode == 0, qPrintable(asked.text()));
    QCOMPARE(asked.starting("entry to apply: ").size(), 4);
    QVERIFY2(asked.lines.contains("updates not applied: no consent (--yes applies them)"), qPrintable(asked.text()));
    QVERIFY(asked.starting("applied: ").isEmpty());
    QVERIFY(!QFile::exists(client + "/readme.txt"));

    const LauncherRun run = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.text()));

    // The servers offered are the table's rows, in order.
    QStringList expected;
    for (const Server& s : first.rows)
        expected << QStringLiteral("server kept: %1 %2:%3 notice: %4").arg(s.name, s.ip, s.port, s.notice);
    QCOMPARE(run.starting("server kept: "), expected);
    QVERIFY(run.lines.contains("servers offered: 3"));
    QVERIFY(run.starting("server dropped: ").isEmpty());

    // The lists as fetched are kept in the client folder.
    QCOMPARE(ReadBytes(client + "/List.txt"), ReadBytes(web_.filePath(main + "/List.txt")));
    QCOMPARE(ReadBytes(client + "/PatchList.txt"), ReadBytes(web_.filePath(main + "/PatchList.txt")));

    // Every file arrived whole, the archive was unpacked and deleted, the launcher replaced itself.
    QCOMPARE(run.starting("applied: "), QStringList({"applied: ./readme.txt", "applied: Data/data.bin", "applied: Map/maps.zip"}));
    QVERIFY2(run.lines.contains("closing: the new launcher takes over at the next start"), qPrintable(run.text()));
    QCOMPARE(ReadBytes(client + "/readme.txt"), QByteArray("welcome\r\n"));
    QCOMPARE(ReadBytes(client + "/Data/data.bin"), data);
    QCOMPARE(ReadBytes(client + "/Map/a.map"), QByteArray("alpha"));
    QCOMPARE(ReadBytes(client + "/Map/sub/b.map"), QByteArray("beta"));
    QVERIFY(!QFile::exists(client + "/Map/maps.zip"));
    QCOMPARE(ReadBytes(launcher), newLauncher);
    QCOMPARE(ReadBytes(launcher + ".bak"), oldLauncher);
    if (!platform.windows) QVERIFY(QFileInfo(launcher).isExecutable());
    const QString self = platform.launcherName();
    QCOMPARE(FilesBelow(client), QStringList({"AppliedPatches.txt", "Data/data.bin", "List.txt", "Map/a.map", "Map/sub/b.map",
                                     "PatchList.txt", self, self + ".bak", "readme.txt"}));
    first.applied = ReadBytes(client + "/AppliedPatches.txt");
    first.newLauncher = newLauncher;
    QCOMPARE(first.applied, Md5Of("welcome\r\n") + "\n" + Md5Of(data) + "\n"
            + Md5Of(ReadBytes(web_.filePath(files + "/maps.zip"))) + "\n" + Md5Of(newLauncher) + "\n");

    // The shortcut to the launcher, named after it, starting it in its own folder.
    const QString shortcutPath = desktop_.filePath(platform.name + "/" + platform.shortcutName(QStringLiteral("传奇登陆器")));
    const QByteArray shortcut = ReadBytes(shortcutPath);
    QVERIFY2(run.lines.contains("shortcut: " + platform.argumentPath(shortcutPath)), qPrintable(run.text()));
    if (platform.windows) {
        // A shell link holds the target and the working folder as UTF-16 strings.
        const auto utf16 = [](const QString& text) {
            return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        };
        QVERIFY2(shortcut.startsWith(QByteArray("\x4c\0\0\0", 4)), "not a shell link");
        QVERIFY(shortcut.contains(utf16(platform.argumentPath(client))));
    } else {
        QVERIFY2(shortcut.contains(QStringLiteral("Exec=\"%1\"\n").arg(launcher).toUtf8()), shortcut.constData());
        QVERIFY2(shortcut.contains(QStringLiteral("Path=%1\n").arg(client).toUtf8()), shortcut.constData());
    }

    // The new launcher is in place and reads its own record.
    const LauncherRun printed = RunLauncher(platform, launcher, {"--print-record"});
    QCOMPARE(printed.exitCode, 0);
    QCOMPARE(printed.lines.value(0), QStringLiteral("LnkName=更新登陆器"));
}

void EndToEndTest::secondRunAppliesNothing()
{
    QFETCH(Platform, platform);
    const FirstRun& first = firstRuns_[platform.name];
    QVERIFY2(!first.applied.isEmpty(), "needs the first case");
    const QByteArray data = ReadBytes(first.client + "/Data/data.bin");
    const LauncherRun run = RunLauncher(platform, first.launcher, headless(platform, {"--yes"}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.text()));
    QCOMPARE(run.starting("server kept: ").size(), first.rows.size());
    QCOMPARE(run.starting("entry dropped: ").size(), 4);
    QVERIFY(run.starting("entry dropped: ").last().endsWith(": already applied"));
    QVERIFY(run.lines.contains("nothing to apply"));
    QVERIFY(run.starting("applied: ").isEmpty());
    QCOMPARE(ReadBytes(first.client + "/AppliedPatches.txt"), first.applied);
    QCOMPARE(ReadBytes(first.client + "/Data/data.bin"), data);
    QCOMPARE(ReadBytes(first.launcher), first.newLauncher);
    // The new launcher has run: the backup of the one it replaced is of no more use.
    QVERIFY2(run.lines.contains("previous launcher removed: " + platform.argumentPath(first.launcher + ".bak")), qPrintable(run.text()));
    QVERIFY(!QFile::exists(first.launcher + ".bak"));
}

void EndToEndTest::digestMismatchStopsAndLeavesNothingAtItsTarget()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString bad = platform.name + "/bad";
    const QString site = nginx_->url(bad + "/");
    QVERIFY(WriteBytes(web_.filePath(bad + "/files/good.txt"), "good"));
    QVERIFY(WriteBytes(web_.filePath(bad + "/files/bad.dat"), "as listed"));
    QVERIFY(WriteBytes(web_.filePath(bad + "/files/after.txt"), "after"));

    TMainFrm& f = configurator();
    const QString client = clients_.filePath(bad);
    QVERIFY(QDir().mkpath(client));
    generateLauncher(f, client + "/" + platform.launcherName(), QStringLiteral("Mismatch"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", "http://home.example/"}}, bad);
    addEntry(f, 0, DirData, bad + "/files", "good.txt");
    addEntry(f, 0, DirData, bad + "/files", "bad.dat");
    addEntry(f, 0, DirData, bad + "/files", "after.txt");
    publishPatchList(f, bad);
    // The file on the server changes after the list was made.
    QVERIFY(WriteBytes(web_.filePath(bad + "/files/bad.dat"), "changed on the server"));

    const LauncherRun run = RunLauncher(platform, client + "/" + platform.launcherName(), headless(platform, {"--yes"}));
    QVERIFY2(run.exitCode == 1, qPrintable(run.text()));
    const QStringList errors = run.starting("error: ");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("Data/bad.dat") && errors.first().contains("does not match"), qPrintable(errors.first()));
    QCOMPARE(run.starting("applied: "), QStringList{"applied: Data/good.txt"});
    QCOMPARE(FilesBelow(client), QStringList({"AppliedPatches.txt", "Data/good.txt", "List.txt", "PatchList.txt", platform.launcherName()}));
    QCOMPARE(ReadBytes(client + "/AppliedPatches.txt"), Md5Of("good") + "\n");
}

void EndToEndTest::directoryOutsideTheClientIsRefused()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString hostile = platform.name + "/hostile";
    const QString site = nginx_->url(hostile + "/");
    QVERIFY(WriteBytes(web_.filePath(hostile + "/files/evil.txt"), "evil"));

    TMainFrm& f = configurator();
    const QString client = clients_.filePath(hostile + "/client");
    QVERIFY(QDir().mkpath(client));
    generateLauncher(f, client + "/" + platform.launcherName(), QStringLiteral("Hostile"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", "http://home.example/"}}, hostile);
    // A line edited by hand in the memo: the tool refuses to publish it.
    const QString line = QStringLiteral("0\t../outside/\tevil.txt\t%1\t%2")
                             .arg(QString::fromLatin1(Md5Of("evil")), nginx_->url(hostile + "/files/evil.txt"));
    f.Memo1->appendPlainText(line);
    const QByteArray before = ReadBytes(AppDir() + "PatchList.txt");
    f.SavePatchListBtn->click();
    QVERIFY2(lastMessage().startsWith(QStringLiteral("第2行的目录")), qPrintable(lastMessage()));
    QCOMPARE(ReadBytes(AppDir() + "PatchList.txt"), before);
    // A list made elsewhere still reaches players: the launcher must refuse it on its own.
    const std::string plain = line.toStdString() + "\r\n";
    QVERIFY(WriteBytes(web_.filePath(hostile + "/PatchList.txt"),
        QByteArray::fromStdString(ScrambleText(plain, ListKey()) + "\r\n")));

    const LauncherRun run = RunLauncher(platform, client + "/" + platform.launcherName(), headless(platform, {"--yes"}));
    QVERIFY2(run.exitCode == 1, qPrintable(run.text()));
    QCOMPARE(run.starting("error: "), QStringList{"error: ../outside/evil.txt: \"../outside/\" leads outside the client folder"});
    QVERIFY(run.starting("applied: ").isEmpty());
    QCOMPARE(FilesBelow(clients_.filePath(hostile)),
        QStringList({"client/List.txt", "client/PatchList.txt", "client/" + platform.launcherName()}));
}

// The operator signs: a launcher carrying the key applies the honest publication, and refuses,
// changing nothing, a list altered by one byte, a missing or garbled signature, the signature of
// the other list, and an older publication replayed.
void EndToEndTest::onlyListsSignedByTheOperatorAreUsed()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString signedDir = platform.name + "/signed";
    const QString site = nginx_->url(signedDir + "/");
    QVERIFY(WriteBytes(web_.filePath(signedDir + "/files/a.txt"), "first"));
    QVERIFY(WriteBytes(web_.filePath(signedDir + "/files/b.txt"), "second"));

    TMainFrm& f = configurator();
    f.SignListsChk->setChecked(true);
    // The passphrase twice when the key is made, once when it is there already.
    f.bsSkinInputDialog1->nextAnswers << QStringLiteral("e2e passphrase") << QStringLiteral("e2e passphrase");
    const QString client = clients_.filePath(signedDir + "/client");
    QVERIFY(QDir().mkpath(client));
    const QString launcher = client + "/" + platform.launcherName();
    generateLauncher(f, launcher, QStringLiteral("Signed"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", "http://home.example/"}}, signedDir);
    addEntry(f, 0, DirData, signedDir + "/files", "a.txt");
    publishPatchList(f, signedDir);
    const QByteArray firstPatchList = ReadBytes(web_.filePath(signedDir + "/PatchList.txt"));
    const QByteArray firstPatchSig = ReadBytes(web_.filePath(signedDir + "/PatchList.txt.sig"));

    LauncherRun run = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.text()));
    QCOMPARE(run.starting("signature verified: ").size(), 2);
    QCOMPARE(run.starting("applied: "), QStringList{"applied: Data/a.txt"});

    // A newer publication is accepted; then the older one, replayed, is not.
    addEntry(f, 0, DirData, signedDir + "/files", "b.txt");
    QTest::qWait(1100);   // a later second, so the sequence is the clock's, not last + 1
    publishPatchList(f, signedDir);
    run = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.text()));
    QCOMPARE(run.starting("applied: "), QStringList{"applied: Data/b.txt"});

    const QString listPath = web_.filePath(signedDir + "/List.txt"), listSig = listPath + ".sig";
    const QString patchPath = web_.filePath(signedDir + "/PatchList.txt"), patchSig = patchPath + ".sig";
    struct Spoil {
        const char* label;
        std::function<void()> apply;
        bool serversRefused, updatesRefused;
    };
    const QByteArray honest[4] = {ReadBytes(listPath), ReadBytes(listSig), ReadBytes(patchPath), ReadBytes(patchSig)};
    const auto restore = [&] {
        QVERIFY(WriteBytes(listPath, honest[0]) && WriteBytes(listSig, honest[1]) && WriteBytes(patchPath, honest[2])
            && WriteBytes(patchSig, honest[3]));
    };
    const Spoil spoils[] = {
        {"server list altered by one byte", [&] {
             QByteArray b = honest[0];
             b[4] = b[4] == '0' ? '1' : '0';
             WriteBytes(listPath, b);
         }, true, false},
        {"update list's signature missing", [&] { QFile::remove(patchSig); }, false, true},
        {"garbled signature", [&] { WriteBytes(patchSig, "signed-list 1\nname: PatchList.txt\n"); }, false, true},
        {"signatures of the other list", [&] {
             WriteBytes(listSig, honest[3]);
             WriteBytes(patchSig, honest[1]);
         }, true, true},
        {"older publication replayed", [&] {
             WriteBytes(patchPath, firstPatchList);
             WriteBytes(patchSig, firstPatchSig);
         }, false, true},
    };
    // A file that only a replayed list would bring back to be applied again.
    QVERIFY(WriteBytes(client + "/Data/a.txt", "kept by the player"));
    for (const Spoil& spoil : spoils) {
        restore();
        spoil.apply();
        const QStringList before = FilesBelow(client);
        QMap<QString, QByteArray> contents;
        for (const QString& file : before) contents[file] = ReadBytes(client + "/" + file);
        run = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
        QVERIFY2(run.exitCode == 1,
            qPrintable(QStringLiteral("%1: exit code %2\n%3").arg(QString::fromUtf8(spoil.label)).arg(run.exitCode).arg(run.text())));
        QCOMPARE(run.starting("error: server list not signed by its operator: ").size(), spoil.serversRefused ? 1 : 0);
        QCOMPARE(run.starting("error: update list not signed by its operator: ").size(), spoil.updatesRefused ? 1 : 0);
        if (spoil.serversRefused) QCOMPARE(run.starting("servers offered: "), QStringList{"servers offered: 0"});
        QVERIFY(run.starting("applied: ").isEmpty());
        QCOMPARE(FilesBelow(client), before);
        for (const QString& file : before) QVERIFY2(ReadBytes(client + "/" + file) == contents[file], qPrintable(file));
    }
}

void EndToEndTest::keyAccidentsLeaveTheHandedOutLaunchersWorking()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString folder = platform.name + "/accidents";
    const QString site = nginx_->url(folder + "/");
    const QString passphrase = QStringLiteral("e2e passphrase");
    TMainFrm& f = configurator();
    f.SignListsChk->setChecked(true);
    for (int i = 0; i < 3; ++i) f.bsSkinInputDialog1->nextAnswers << passphrase;
    const QString client = clients_.filePath(folder + "/client");
    QVERIFY(QDir().mkpath(client));
    const QString launcher = client + "/" + platform.launcherName();
    generateLauncher(f, launcher, QStringLiteral("Accidents"), site);
    publishServerList(f, {{"G", "S1", "127.0.0.1", "7000", site + "n.html", ""}}, folder);
    publishPatchList(f, folder);

    const QString priv = AppDir() + "ListSignKey.pem", pub = AppDir() + "ListSignKey.pub.pem";
    const QByteArray privBytes = ReadBytes(priv), pubBytes = ReadBytes(pub);
    struct Accident {
        const char* label;
        std::function<void()> apply;
    };
    const Accident accidents[] = {
        {"private key moved away", [&] { QFile::remove(priv); }},
        {"public file of another pair", [&] {
             QFile::remove(pub);
             QFile::rename(priv, priv + ".kept");
             KeyProblem problem;
             std::string error;
             OperatorKey::Create(priv.toStdString(), pub.toStdString(), "another passphrase", problem, error);
             QFile::remove(priv);
             QFile::rename(priv + ".kept", priv);
         }},
    };
    int servers = 1;
    for (const Accident& accident : accidents) {
        accident.apply();
        // Each run of the tool after the accident is refused and publishes nothing new.
        TMainFrm& g = configurator();
        g.SignListsChk->setChecked(true);
        g.bsSkinInputDialog1->nextAnswers << passphrase;
        g.AddServerEntry("G", QStringLiteral("S%1").arg(servers + 1), "127.0.0.1", "7000", site + "n.html", "");
        const QByteArray published = ReadBytes(AppDir() + "List.txt");
        g.bsSkinButton8->click();
        QVERIFY2(g.Mes->messages.last().kind == MsgKind::Error, accident.label);
        QCOMPARE(ReadBytes(AppDir() + "List.txt"), published);

        // The operator restores the backed-up pair and publishes: the launcher handed out takes it.
        QVERIFY(WriteBytes(priv, privBytes) && WriteBytes(pub, pubBytes));
        TMainFrm& h = configurator();
        h.SignListsChk->setChecked(true);
        h.bsSkinInputDialog1->nextAnswers << passphrase;
        QList<Server> rows;
        for (int i = 1; i <= servers + 1; ++i)
            rows.append({"G", QStringLiteral("S%1").arg(i), "127.0.0.1", "7000", site + "n.html", ""});
        publishServerList(h, rows, folder);
        ++servers;
        const LauncherRun run = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
        QVERIFY2(run.exitCode == 0, qPrintable(QString::fromUtf8(accident.label) + "\n" + run.text()));
        QCOMPARE(run.starting("servers offered: "), QStringList{QStringLiteral("servers offered: %1").arg(servers)});
    }
}

// FIFOs at the names the launcher reads: its record of applied updates, the kept sequences of its
// signed lists, the lists it keeps. Opened to be read, a FIFO waits for a writer that never
// comes; the launcher refuses each at once, leaves it as it is and applies the update.
void EndToEndTest::aFifoWhereTheLauncherReadsHoldsNothingUp()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    QString launcher;
    publishOneFile(platform, platform.name + "/fifo", QStringLiteral("Fifo"), true, launcher);
    if (QTest::currentTestFailed()) return;
    const QString client = QFileInfo(launcher).path();

    const QStringList fifos{"AppliedPatches.txt", "List.txt.seq", "PatchList.txt.seq", "List.txt", "PatchList.txt"};
    for (const QString& name : fifos) QVERIFY2(mkfifo(QFile::encodeName(client + "/" + name).constData(), 0644) == 0, qPrintable(name));
    const LauncherRun run = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QVERIFY2(!run.lines.contains("(launcher did not finish)"), qPrintable(run.text()));
    QCOMPARE(run.starting("signature verified: ").size(), 2);
    QCOMPARE(ReadBytes(client + "/Data/a.txt"), QByteArray("first"));
    for (const QString& name : fifos) {
        struct stat st {};
        QVERIFY2(lstat(QFile::encodeName(client + "/" + name).constData(), &st) == 0 && S_ISFIFO(st.st_mode), qPrintable(name));
    }
}

// Links named like what killed runs leave, leading out of the client folder, as a local user or a
// tool may put them there. The sweep at start removes a link itself, or, where the system would
// follow it (Wine), leaves it and says so; what the links lead to stays as it was.
void EndToEndTest::leftoverLinksAreNeverFollowed()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    QString launcher;
    publishOneFile(platform, platform.name + "/links", QStringLiteral("Links"), false, launcher);
    if (QTest::currentTestFailed()) return;
    const QString client = QFileInfo(launcher).path(), outside = clients_.filePath(platform.name + "/links/outside");

    QVERIFY(WriteBytes(outside + "/victim.txt", "victim") && WriteBytes(outside + "/tree/sub/deep.txt", "deep")
        && WriteBytes(outside + "/partials/~launcher.download-0123456789", "not ours"));
    const auto contents = [&outside] {
        QStringList all;
        for (const QString& file : FilesBelow(outside)) all << file + "=" + QString::fromUtf8(ReadBytes(outside + "/" + file));
        return all;
    };
    const QStringList before = contents();
    const QList<QPair<QString, QString>> links{
        {"~launcher.download-0123456789", outside + "/victim.txt"},
        {"~launcher.unpack-0123456789", outside + "/tree"},
        {"Data/~launcher.partial", outside + "/partials"},
    };
    for (const auto& [name, target] : links) QVERIFY2(QFile::link(target, client + "/" + name), qPrintable(name));

    const LauncherRun run = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QVERIFY2(!run.lines.contains("(launcher did not finish)"), qPrintable(run.text()));
    QCOMPARE(contents(), before);
    for (const auto& [name, target] : links) {
        const bool left = QFileInfo(client + "/" + name).isSymLink();
        int removed = 0, warned = 0;
        for (const QString& line : run.lines) {
            removed += line.startsWith("leftover removed: ") && line.endsWith("/" + name);
            warned += line.startsWith("warning: cannot remove the leftover ") && line.contains("/" + name + ": ");
        }
        if (!platform.windows) QVERIFY2(!left, qPrintable(name));
        if (!left) QVERIFY2(removed == 1, qPrintable(name + "\n" + run.text()));
        // A download folder that cannot be opened is left as one with kept downloads is.
        else if (name != "Data/~launcher.partial") QVERIFY2(warned == 1, qPrintable(name + "\n" + run.text()));
    }
}

void EndToEndTest::unreachableListIsReported()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString site = QStringLiteral("http://127.0.0.1:%1/").arg(NginxServer::FreePort());
    TMainFrm& f = configurator();
    const QString client = clients_.filePath(platform.name + "/unreachable");
    QVERIFY(QDir().mkpath(client));
    generateLauncher(f, client + "/" + platform.launcherName(), QStringLiteral("Unreachable"), site);

    const LauncherRun run = RunLauncher(platform, client + "/" + platform.launcherName(), headless(platform, {"--yes"}));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(!run.starting("error: server list unreachable: " + site + "List.txt").isEmpty(), qPrintable(run.text()));
    QVERIFY(!run.starting("error: update list unreachable: ").isEmpty());
    QVERIFY(run.lines.contains("servers offered: 0"));
    QVERIFY(run.starting("server kept: ").isEmpty());
    QCOMPARE(FilesBelow(client), QStringList{platform.launcherName()});
}

// Two launchers on one client folder would both update it: while one runs (here waiting on a
// server that accepts and never answers), a second one stops at once and says why.
void EndToEndTest::oneLauncherPerClientFolder()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString site = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());
    TMainFrm& f = configurator();
    const QString client = clients_.filePath(platform.name + "/twice");
    QVERIFY(QDir().mkpath(client));
    const QString launcher = client + "/" + platform.launcherName();
    generateLauncher(f, launcher, QStringLiteral("Twice"), site);

    QProcess first;
#ifdef WINE_SCRIPT
    if (platform.windows) first.start(QStringLiteral(WINE_SCRIPT), QStringList{"run", launcher} + headless(platform));
    else first.start(launcher, headless(platform));
#else
    first.start(launcher, headless(platform));
#endif
    const auto stopFirst = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished(10000);
    });
    // The first launcher holds the folder once it reports its shortcut; then it waits on the list.
    QByteArray output;
    QDeadlineTimer deadline(60000);
    while (!output.contains("shortcut") && !deadline.hasExpired() && first.state() != QProcess::NotRunning) {
        first.waitForReadyRead(500);
        output += first.readAllStandardOutput();
    }
    QVERIFY2(output.contains("shortcut"), output.constData());

    const LauncherRun second = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.lines, QStringList{"error: another launcher is running for this client folder"});

    // The same folder spelled otherwise is the same folder: on Windows through its short alias
    // (Wine makes one for every long name), with the "\\?\" prefix, in capitals, with slashes.
    QStringList spellings{client + "/", client + "/./", client + "/../twice"};
#ifdef WINE_SCRIPT
    if (platform.windows) {
        const QString native = platform.argumentPath(client);
        const LauncherRun alias = Probe({"short", native, "0", "0"});
        QVERIFY2(alias.exitCode == 0 && alias.lines.value(0).startsWith("short: "), qPrintable(alias.text()));
        spellings = QStringList{alias.lines.value(0).mid(7), "\\\\?\\" + native, native.toUpper(), QString(native).replace('\\', '/') + "/./"};
        QVERIFY2(spellings.first().compare(native, Qt::CaseInsensitive) != 0, qPrintable(spellings.first()));
    }
#endif
    for (const QString& spelling : spellings) {
        const LauncherRun other = RunLauncher(platform, launcher, headless(platform, {"--yes", "--client-dir", spelling}));
        QVERIFY2(other.exitCode == 1 && other.lines == QStringList{"error: another launcher is running for this client folder"},
            qPrintable(spelling + ":\n" + other.text()));
    }
    QVERIFY(first.state() != QProcess::NotRunning);
}

// A replacement stopped between its two renames (Windows) leaves the launcher's path empty, its
// backup and the new launcher beside it. The backup, started from the shortcut's fallback or by
// the player, first puts the new launcher at the path; without a new one it puts a copy of itself.
void EndToEndTest::aLauncherStartedAsItsBackupFillsItsEmptyPath()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString site = QStringLiteral("http://127.0.0.1:%1/").arg(NginxServer::FreePort());
    TMainFrm& f = configurator();
    for (const bool withNew : {true, false}) {
        const QString client = clients_.filePath(platform.name + (withNew ? "/restore-new" : "/restore-backup"));
        QVERIFY(QDir().mkpath(client));
        const QString self = client + "/" + platform.launcherName();
        generateLauncher(f, self + ".bak", QStringLiteral("Restore"), site);
        const QByteArray backup = ReadBytes(self + ".bak");
        if (withNew) QVERIFY(WriteBytes(self + ".new", "the new launcher"));

        const LauncherRun run = RunLauncher(platform, self + ".bak", headless(platform));
        QVERIFY2(!run.starting("launcher restored: ").isEmpty(), qPrintable(run.text()));
        QCOMPARE(ReadBytes(self), withNew ? QByteArray("the new launcher") : backup);
        QCOMPARE(ReadBytes(self + ".bak"), backup);
        QVERIFY(!QFileInfo::exists(self + ".new"));
    }
}

// A list spoofed on the way names the launcher's own files, directly and inside an archive, and
// hides a terminal sequence in a name; the run refuses it, and the next run with the operator's
// honest list applies as if the spoofed one had never come.
void EndToEndTest::aSpoofedListCannotHarmTheNextHonestRun()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString spoofed = platform.name + "/spoofed";
    const QString site = nginx_->url(spoofed + "/");
    QVERIFY(WriteBytes(web_.filePath(spoofed + "/files/own.txt"), "spoofed record"));
    QVERIFY(MakeZip(web_.filePath(spoofed + "/files/own.zip"), {{"ok.map", "fine"}, {"../List.txt", "x"}, {"PatchList.txt", "spoofed"}}));
    QVERIFY(WriteBytes(web_.filePath(spoofed + "/files/honest.txt"), "honest"));

    TMainFrm& f = configurator();
    const QString client = clients_.filePath(spoofed);
    QVERIFY(QDir().mkpath(client));
    generateLauncher(f, client + "/" + platform.launcherName(), QStringLiteral("Spoofed"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", "http://home.example/"}}, spoofed);
    const QString recordLine = QStringLiteral("0\t./\tAppliedPatches.txt\t%1\t%2")
                                   .arg(QString::fromLatin1(Md5Of("spoofed record")), nginx_->url(spoofed + "/files/own.txt"));
    const QString archiveLine = QStringLiteral("2\t./\town.zip\t%1\t%2")
                                    .arg(QString::fromLatin1(Md5Of(ReadBytes(web_.filePath(spoofed + "/files/own.zip")))),
                                        nginx_->url(spoofed + "/files/own.zip"));
    const QString escapeLine = QStringLiteral("0\t./\tx\x1b[2J.txt\t%1\t%2")
                                   .arg(QString::fromLatin1(Md5Of("honest")), nginx_->url(spoofed + "/files/honest.txt"));
    for (const QString& line : {recordLine, archiveLine, escapeLine}) {
        // Spoofed lists are made by whoever controls the response, not by the tool (which
        // refuses to publish the last one).
        QVERIFY(WriteBytes(web_.filePath(spoofed + "/PatchList.txt"),
            QByteArray::fromStdString(ScrambleText(line.toStdString() + "\r\n", ListKey()) + "\r\n")));
        const LauncherRun run = RunLauncher(platform, client + "/" + platform.launcherName(), headless(platform, {"--yes"}));
        QVERIFY2(run.exitCode == 1, qPrintable(run.text()));
        QCOMPARE(run.starting("error: ").size(), 1);
        QVERIFY2(!run.text().contains(QChar(0x1b)), qPrintable(run.text()));
        QVERIFY(run.starting("applied: ").isEmpty() || line == archiveLine);
        QVERIFY(!QFile::exists(client + "/AppliedPatches.txt"));
        QCOMPARE(ReadBytes(client + "/PatchList.txt"), ReadBytes(web_.filePath(spoofed + "/PatchList.txt")));
        QVERIFY(!QFile::exists(client + "/ok.map"));
    }

    addEntry(f, 0, DirData, spoofed + "/files", "honest.txt");
    f.Memo1->setPlainText(f.Memo1->toPlainText().split(QLatin1Char('\n')).last());
    publishPatchList(f, spoofed);
    const LauncherRun honest = RunLauncher(platform, client + "/" + platform.launcherName(), headless(platform, {"--yes"}));
    QVERIFY2(honest.exitCode == 0, qPrintable(honest.text()));
    QCOMPARE(honest.starting("applied: "), QStringList{"applied: Data/honest.txt"});
    QCOMPARE(ReadBytes(client + "/Data/honest.txt"), QByteArray("honest"));
    QCOMPARE(ReadBytes(client + "/AppliedPatches.txt"), Md5Of("honest") + "\n");
}

// The player's client damaged in every way a file can be (deleted, cut short, changed in place),
// in files of type 0 entries and in files unpacked from an archive: --repair fetches exactly the
// damaged entries' files and archives, restores each file from the entry that owns it (the
// archive's older x.dat never goes over the later entry's), and a clean client costs no download.
// Then the operator takes a bad version out of the list and the earlier one comes back.
void EndToEndTest::theRepairFetchesOnlyWhatIsDamaged()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString folder = platform.name + "/repair";
    const QString files = folder + "/files";
    const QString site = nginx_->url(folder + "/");
    QByteArray big(300000, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    QVERIFY(WriteBytes(web_.filePath(files + "/a.txt"), "a version 1"));
    QVERIFY(WriteBytes(web_.filePath(files + "/b.dat"), big));
    QVERIFY(MakeZip(web_.filePath(files + "/pack.zip"), {{"m1.dat", "member one"}, {"sub/m2.dat", "member two"}, {"x.dat", "x of the archive"}}));
    QVERIFY(WriteBytes(web_.filePath(files + "/x.dat"), "x of the later entry"));
    QVERIFY(WriteBytes(web_.filePath(folder + "/files2/a.txt"), "a version 2"));

    TMainFrm& f = configurator();
    const QString client = clients_.filePath(folder);
    QVERIFY(QDir().mkpath(client));
    const QString launcher = client + "/" + platform.launcherName();
    generateLauncher(f, launcher, QStringLiteral("Repair"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", ""}}, folder);
    addEntry(f, 0, DirData, files, "a.txt");
    addEntry(f, 0, DirData, files, "b.dat");
    addEntry(f, 2, DirMap, files, "pack.zip");
    addEntry(f, 0, DirMap, files, "x.dat");
    publishPatchList(f, folder);
    const LauncherRun first = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QVERIFY2(first.exitCode == 0, qPrintable(first.text()));

    // What a run fetched besides the lists, from nginx's log.
    const auto fetched = [this, &folder](qsizetype from) {
        QStringList paths;
        for (const QString& request : nginx_->requests().mid(from))
            if (!request.contains("List.txt")) paths << request.section(' ', 1, 1).section(folder + "/", 1);
        return paths;
    };
    qsizetype before = nginx_->requests().size();
    const LauncherRun clean = RunLauncher(platform, launcher, headless(platform, {"--yes", "--repair"}));
    QVERIFY2(clean.exitCode == 0, qPrintable(clean.text()));
    QVERIFY2(clean.lines.contains("client checked: 5 files, 0 repaired"), qPrintable(clean.text()));
    QCOMPARE(fetched(before), QStringList());

    QVERIFY(QFile::remove(client + "/Data/a.txt"));
    QVERIFY(QFile::resize(client + "/Data/b.dat", 1000));
    QVERIFY(WriteBytes(client + "/Map/m1.dat", "member ONE"));   // same size
    QVERIFY(QFile::remove(client + "/Map/sub/m2.dat"));
    QVERIFY(QFile::remove(client + "/Map/x.dat"));
    // The quick check of an ordinary start notices without digesting anything.
    const LauncherRun noticed = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QVERIFY2(noticed.starting("quick check: 5 files differ").size() == 1, qPrintable(noticed.text()));

    before = nginx_->requests().size();
    const LauncherRun repaired = RunLauncher(platform, launcher, headless(platform, {"--yes", "--repair"}));
    QVERIFY2(repaired.exitCode == 0, qPrintable(repaired.text()));
    QStringList restored = repaired.starting("repaired: ");
    restored.sort();
    QCOMPARE(restored, QStringList({"repaired: Data/a.txt", "repaired: Data/b.dat", "repaired: Map/m1.dat", "repaired: Map/sub/m2.dat",
                           "repaired: Map/x.dat"}));
    QVERIFY2(repaired.lines.contains("client checked: 5 files, 5 repaired"), qPrintable(repaired.text()));
    QStringList got = fetched(before);
    got.sort();
    QCOMPARE(got, QStringList({"files/a.txt", "files/b.dat", "files/pack.zip", "files/x.dat"}));
    QCOMPARE(ReadBytes(client + "/Data/a.txt"), QByteArray("a version 1"));
    QCOMPARE(ReadBytes(client + "/Data/b.dat"), big);
    QCOMPARE(ReadBytes(client + "/Map/m1.dat"), QByteArray("member one"));
    QCOMPARE(ReadBytes(client + "/Map/sub/m2.dat"), QByteArray("member two"));
    QCOMPARE(ReadBytes(client + "/Map/x.dat"), QByteArray("x of the later entry"));

    // Version 2 of a.txt is published, then taken out again: version 1 comes back by itself.
    addEntry(f, 0, DirData, folder + "/files2", "a.txt");
    publishPatchList(f, folder);
    const LauncherRun second = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QVERIFY2(second.exitCode == 0, qPrintable(second.text()));
    QCOMPARE(ReadBytes(client + "/Data/a.txt"), QByteArray("a version 2"));
    QStringList lines = f.Memo1->toPlainText().split(QLatin1Char('\n'));
    lines.removeLast();
    f.Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    publishPatchList(f, folder);
    const LauncherRun back = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QVERIFY2(back.exitCode == 0, qPrintable(back.text()));
    QCOMPARE(back.starting("applied again: ").size(), 1);
    QCOMPARE(ReadBytes(client + "/Data/a.txt"), QByteArray("a version 1"));
}

#ifdef WINE_SCRIPT
// The Windows launcher's window on the Wine prefix's X server: it appears with its title, lists
// the servers by name under their groups with the Chinese texts intact, shows the chosen server's
// notice page as text (fetching nothing the page names), says when a notice cannot be loaded,
// offers its buttons, and closes when asked.
void EndToEndTest::windowsWindowShowsTheServersAndCloses()
{
    const Platform platform{"windows", true};
    useTemplate(platform);
    const QString folder = "windows/window";
    const QString site = nginx_->url(folder + "/");
    TMainFrm& f = configurator();
    const QString client = clients_.filePath(folder);
    QVERIFY(QDir().mkpath(client));
    const QString title = QStringLiteral("传奇登陆器窗口");
    generateLauncher(f, client + "/game.exe", title, site);
    QVERIFY(WriteBytes(web_.filePath(folder + "/notice1.html"),
        QStringLiteral("<html><head><title>T</title><link rel=stylesheet href=\"assets/s.css\">"
                       "<script src=\"assets/a.js\"></script><style>p { color: red }</style></head>"
                       "<body><h1>开服公告</h1><p>今晚 <b>8</b> 点。<br>A&amp;B &lt;i&gt;</p>"
                       "<img src=\"assets/pic.png\"><img src=\"/dev/zero\"><iframe src=\"assets/f.html\"></iframe>"
                       "<p><a href=\"more.html\">详情</a></p></body></html>").toUtf8()));
    const QList<Server> rows = {
        {QStringLiteral("电信区"), QStringLiteral("一区 龙腾"), "127.0.0.1", "7000", site + "notice1.html", "http://home.example/1"},
        {QStringLiteral("网通区"), "Two", "10.0.0.2", "7100", site + "notice2.html", "http://home.example/2"},
        {QStringLiteral("电信区"), QStringLiteral("三区"), "10.0.0.3", "7200", site + "missing.html", "http://home.example/3"},
    };
    publishServerList(f, rows, folder);
    // No update list is published: the window reports that in its status line and asks nothing.

    KilledAtEnd launcher;
    launcher.start(QStringLiteral(WINE_SCRIPT),
        {"run", client + "/game.exe", "--desktop-dir", platform.argumentPath(desktop_.filePath(folder))});
    QVERIFY(launcher.waitForStarted(10000));

    // The X server sees a window with the title (xdotool waits for it; the test's deadline holds).
    const QString display = QString::fromLatin1(ReadBytes(qEnvironmentVariable("WINEPREFIX") + "/.test-display")).trimmed();
    QVERIFY2(!display.isEmpty(), "the Wine prefix has no X server");
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    xdotool.setProcessEnvironment(environment);
    xdotool.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    if (!xdotool.waitForFinished(60000)) xdotool.kill();
    QVERIFY2(xdotool.exitCode() == 0 && !xdotool.readAllStandardOutput().trimmed().isEmpty(), "no window with the title appeared");

    // A second launcher on the same folder says that one is running, and ends.
    QProcess second;
    second.start(QStringLiteral(WINE_SCRIPT), {"run", client + "/game.exe"});
    const LauncherRun told = Probe({"press", title, "1", "60"});   // IDOK
    QVERIFY2(told.exitCode == 0, qPrintable(told.text()));
    QCOMPARE(told.lines.value(0), QStringLiteral("text: 登陆器已经在运行。"));
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 1);
    // The notice of the first server, as text; the down arrow moves to the next server of its group.
    const LauncherRun notice = Probe({"notice", title, rows[0].name, "60"});
    QVERIFY2(notice.exitCode == 0, qPrintable(notice.text()));
    QCOMPARE(notice.lines.filter(QRegularExpression("^notice: ")),
        QStringList({QStringLiteral("notice: 开服公告"), "notice: ", QStringLiteral("notice: 今晚 8 点。"), "notice: A&B <i>",
            "notice: ", QStringLiteral("notice: 详情")}));
    QCOMPARE(notice.lines.filter(QRegularExpression("^link: ")), QStringList{QStringLiteral("link: 详情  ") + site + "more.html"});
    QVERIFY2(notice.lines.contains("start: on"), qPrintable(notice.text()));
    QCOMPARE(notice.lines.last(), "down: " + rows[2].name);
    // A notice that is not there says so; the server stays usable, and the down arrow passes over
    // the next group's heading.
    const LauncherRun missing = Probe({"notice", title, rows[2].name, "60"});
    QVERIFY2(missing.exitCode == 0, qPrintable(missing.text()));
    QCOMPARE(missing.lines.filter(QRegularExpression("^notice: ")),
        QStringList{QStringLiteral("notice: 公告无法加载：服务器回答 HTTP 404。可以照常进入游戏，稍后重新选择此服务器可再试。")});
    QVERIFY2(missing.lines.contains("start: on"), qPrintable(missing.text()));
    QCOMPARE(missing.lines.last(), QStringLiteral("down: Two"));
    QCOMPARE(nginx_->requests().filter("assets/"), QStringList());

    // A real click on a group heading chooses nothing; a click on a server chooses it.
    const auto click = [&](const QString& row) {
        const LauncherRun at = Probe({"row", title, row, "30"});
        const QStringList point = at.lines.filter(QRegularExpression("^point: ")).value(0).mid(7).split(' ');
        QProcess mouse;
        mouse.setProcessEnvironment(environment);
        mouse.start("xdotool", {"mousemove", "--sync", point.value(0), point.value(1), "click", "1"});
        QVERIFY2(point.size() == 2 && mouse.waitForFinished(30000) && mouse.exitCode() == 0, qPrintable(at.text()));
    };
    const auto selected = [&] { return Probe({"row", title, rows[0].name, "30"}).lines.value(0); };
    click(rows[0].group);
    QTest::qWait(500);
    QCOMPARE(selected(), QStringLiteral("selected: Two"));
    click(rows[0].name);
    QTRY_COMPARE_WITH_TIMEOUT(selected(), "selected: " + rows[0].name, 10000);
    SavePicture(title, "launcher-servers");

    // The window read from inside Windows: its list and buttons, then closed.
    const LauncherRun probe = Probe({"list", title, "5", "60"});
    const QStringList& lines = probe.lines;
    QVERIFY2(probe.exitCode == 0, qPrintable(probe.text()));
    QCOMPARE(lines.value(0), "title: " + title);
    QCOMPARE(lines.filter(QRegularExpression("^(item|group): ")),
        QStringList({"group: " + rows[0].group, "item: " + rows[0].name, "item: " + rows[2].name, "group: " + rows[1].group,
            "item: " + rows[1].name}));
    QCOMPARE(lines.filter(QRegularExpression("^button: ")),
        QStringList({QStringLiteral("button: 官方主页"), QStringLiteral("button: 查看公告"), QStringLiteral("button: 检查并修复客户端"),
            QStringLiteral("button: 进入游戏"), QStringLiteral("button: 重试"), QStringLiteral("button: 取消"), QStringLiteral("button: 详细信息")}));
    QCOMPARE(lines.last(), QStringLiteral("closed"));

    // Closing the window ends the launcher.
    QVERIFY2(launcher.waitForFinished(30000), "the launcher did not end after its window closed");
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY(QFile::exists(desktop_.filePath(folder + "/" + title + ".lnk")));
}

// A new launcher arrives while the window is open: the player says yes, the running launcher
// moves aside, the new one takes its place and is started, and its own window comes up.
void EndToEndTest::windowsWindowReplacesTheLauncherAndStartsTheNewOne()
{
    const Platform platform{"windows", true};
    useTemplate(platform);
    const QString folder = "windows/replace";
    const QString site = nginx_->url(folder + "/");
    TMainFrm& f = configurator();
    const QString client = clients_.filePath(folder);
    QVERIFY(QDir().mkpath(client) && QDir().mkpath(web_.filePath(folder + "/files")));
    const QString oldTitle = QStringLiteral("旧登陆器"), newTitle = QStringLiteral("新登陆器");
    generateLauncher(f, web_.filePath(folder + "/files/game_update"), newTitle, site);
    generateLauncher(f, client + "/game.exe", oldTitle, site);
    const QByteArray oldLauncher = ReadBytes(client + "/game.exe");
    const QByteArray newLauncher = ReadBytes(web_.filePath(folder + "/files/game_update"));
    publishServerList(f, {{"G", QStringLiteral("一区"), "127.0.0.1", "7000", site + "n.html", "http://home.example/"}}, folder);
    addEntry(f, 1, DirLauncher, folder + "/files", "game_update");
    publishPatchList(f, folder);

    KilledAtEnd launcher;
    launcher.start(QStringLiteral(WINE_SCRIPT),
        {"run", client + "/game.exe", "--desktop-dir", platform.argumentPath(desktop_.filePath(folder))});
    QVERIFY(launcher.waitForStarted(10000));

    const LauncherRun consent = Probe({"press", oldTitle, "6", "60"});   // IDYES
    QVERIFY2(consent.exitCode == 0, qPrintable(consent.text()));
    QCOMPARE(consent.lines.value(0), QStringLiteral("text: 发现 1 个更新文件，是否现在更新？"));
    const LauncherRun told = Probe({"press", oldTitle, "1", "60"});      // IDOK
    QVERIFY2(told.exitCode == 0, qPrintable(told.text()));
    QVERIFY2(told.lines.value(0).startsWith(QStringLiteral("text: 登陆器已更新")), qPrintable(told.text()));

    QVERIFY2(launcher.waitForFinished(30000), "the old launcher did not end");
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(ReadBytes(client + "/game.exe"), newLauncher);

    // The new launcher was started in the old one's place; its window carries its own record.
    const LauncherRun started = Probe({"list", newTitle, "1", "60"});
    QVERIFY2(started.exitCode == 0, qPrintable(started.text()));
    QCOMPARE(started.lines.value(0), "title: " + newTitle);
    QCOMPARE(started.lines.filter(QRegularExpression("^item: ")).size(), 1);
    QCOMPARE(started.lines.last(), QStringLiteral("closed"));
    // Once the new launcher has started, the previous one's backup goes.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(client + "/game.exe.bak"), 20000);
}

// The Windows window read from outside: a missing update list is told in Chinese, "重试" fetches
// it again once it is there; its download trickles (nginx limit_rate below slow/) and the window
// shows the file, its bytes, the speed and the time left, with the start button disabled. Closing
// during the update asks first; "取消" stops it, and "重试" completes it without a second question.
void EndToEndTest::windowsWindowRetriesAFailedListAndShowsTheUpdatesProgress()
{
    const Platform platform{"windows", true};
    useTemplate(platform);
    const QString folder = "slow/windows";
    const QString site = nginx_->url(folder + "/");
    TMainFrm& f = configurator();
    const QString client = clients_.filePath(folder);
    QVERIFY(QDir().mkpath(client) && QDir().mkpath(web_.filePath(folder + "/files")));
    const QString title = QStringLiteral("重试登陆器");
    generateLauncher(f, client + "/game.exe", title, site);
    publishServerList(f, {{"G", QStringLiteral("一区"), "127.0.0.1", "7000", site + "n.html", "http://home.example/"}}, folder);
    // At 256 KiB/s this takes 16 s: time for the probe's steps, each a Wine program of its own.
    const QByteArray big(4 * 1024 * 1024, 'w');
    QVERIFY(WriteBytes(web_.filePath(folder + "/files/big.bin"), big));
    addEntry(f, 0, DirData, folder + "/files", "big.bin");
    publishPatchList(f, folder);
    const QString list = web_.filePath(folder + "/PatchList.txt");
    QVERIFY(QFile::rename(list, list + ".away"));

    KilledAtEnd launcher;
    launcher.start(QStringLiteral(WINE_SCRIPT),
        {"run", client + "/game.exe", "--desktop-dir", platform.argumentPath(desktop_.filePath(folder))});
    QVERIFY(launcher.waitForStarted(10000));

    const LauncherRun failed = Probe({"wait", title, "HTTP 404", "60"});
    QVERIFY2(failed.exitCode == 0, qPrintable(failed.text()));
    const QStringList told = failed.lines.filter("HTTP 404");
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().startsWith(QStringLiteral("control: 无法获取更新列表。服务器返回错误 (HTTP 404)。")), qPrintable(told.first()));
    QVERIFY2(!told.first().contains(QRegularExpression("[A-Za-z]{2,}[ ,;:]+[A-Za-z]{2,}")), qPrintable(told.first()));
    QVERIFY2(failed.lines.contains(QStringLiteral("control: 重试 [enabled] [visible]")), qPrintable(failed.text()));
    SavePicture(title, "launcher-failure");

    QVERIFY(QFile::rename(list + ".away", list));
    const LauncherRun retried = Probe({"click", title, QStringLiteral("重试"), "60"});
    QVERIFY2(retried.exitCode == 0, qPrintable(retried.text()));
    const LauncherRun consent = Probe({"press", title, "6", "60"});   // IDYES
    QVERIFY2(consent.exitCode == 0, qPrintable(consent.text()));
    QCOMPARE(consent.lines.value(0), QStringLiteral("text: 发现 1 个更新文件，是否现在更新？"));

    const LauncherRun progress = Probe({"wait", title, QStringLiteral("/s  剩余"), "60"});
    QVERIFY2(progress.exitCode == 0, qPrintable(progress.text()));
    const QRegularExpression shown(QStringLiteral("^control: 正在下载 Data/big\\.bin \\(1/1\\)  [0-9.]+ (B|KB|MB) / 4\\.0 MB  [0-9.]+ (KB|MB)/s  剩余 "));
    QVERIFY2(!progress.lines.filter(shown).isEmpty(), qPrintable(progress.text()));
    QVERIFY2(!progress.lines.filter(QStringLiteral("control: 总进度: 已完成 0/1 个文件")).isEmpty(), qPrintable(progress.text()));
    QVERIFY2(progress.lines.contains(QStringLiteral("control: 进入游戏 [disabled] [visible]")), qPrintable(progress.text()));
    QVERIFY2(progress.lines.contains(QStringLiteral("control: 取消 [enabled] [visible]")), qPrintable(progress.text()));
    SavePicture(title, "launcher-update");

    const LauncherRun close = Probe({"close", title, "0", "60"});
    QVERIFY2(close.exitCode == 0, qPrintable(close.text()));
    const LauncherRun stay = Probe({"press", title, "7", "60"});   // IDNO
    QVERIFY2(stay.exitCode == 0, qPrintable(stay.text()));
    QVERIFY2(stay.lines.value(0).startsWith(QStringLiteral("text: 正在更新，确定要退出吗？")), qPrintable(stay.text()));
    const LauncherRun cancel = Probe({"click", title, QStringLiteral("取消"), "60"});
    QVERIFY2(cancel.exitCode == 0, qPrintable(cancel.text()));
    const LauncherRun cancelled = Probe({"wait", title, QStringLiteral("更新已取消。"), "60"});
    QVERIFY2(cancelled.exitCode == 0, qPrintable(cancelled.text()));
    QVERIFY2(cancelled.lines.contains(QStringLiteral("control: 重试 [enabled] [visible]")), qPrintable(cancelled.text()));
    QVERIFY(!QFile::exists(client + "/Data/big.bin"));
    QCOMPARE(launcher.state(), QProcess::Running);

    const LauncherRun again = Probe({"click", title, QStringLiteral("重试"), "60"});
    QVERIFY2(again.exitCode == 0, qPrintable(again.text()));
    const LauncherRun done = Probe({"wait", title, QStringLiteral("更新完成: 1 个文件"), "120"});
    QVERIFY2(done.exitCode == 0, qPrintable(done.text()));
    QVERIFY2(done.lines.contains(QStringLiteral("control: 重试 [enabled] [hidden]")), qPrintable(done.text()));
    QCOMPARE(ReadBytes(client + "/Data/big.bin"), big);

    const LauncherRun closed = Probe({"list", title, "1", "60"});
    QVERIFY2(closed.exitCode == 0, qPrintable(closed.text()));
    QVERIFY2(launcher.waitForFinished(30000), "the launcher did not end after its window closed");
}

// The Windows window after the quick check at start found a damaged file: it asks, repairs, tells
// the result in Chinese, and offers "检查并修复客户端" again; a check of the whole client says so.
void EndToEndTest::windowsWindowOffersAndRunsTheRepair()
{
    const Platform platform{"windows", true};
    useTemplate(platform);
    const QString folder = "windows/repair-window";
    const QString site = nginx_->url(folder + "/");
    TMainFrm& f = configurator();
    const QString client = clients_.filePath(folder);
    QVERIFY(QDir().mkpath(client));
    const QString title = QStringLiteral("修复登陆器");
    generateLauncher(f, client + "/game.exe", title, site);
    publishServerList(f, {{"G", QStringLiteral("一区"), "127.0.0.1", "7000", site + "n.html", ""}}, folder);
    QVERIFY(WriteBytes(web_.filePath(folder + "/files/a.dat"), "the shipped file"));
    QVERIFY(MakeZip(web_.filePath(folder + "/files/pack.zip"), {{"m.dat", "member"}}));
    addEntry(f, 0, DirData, folder + "/files", "a.dat");
    addEntry(f, 2, DirData, folder + "/files", "pack.zip");
    publishPatchList(f, folder);
    const LauncherRun applied = RunLauncher(platform, client + "/game.exe", headless(platform, {"--yes"}));
    QVERIFY2(applied.exitCode == 0, qPrintable(applied.text()));
    QVERIFY(QFile::remove(client + "/Data/m.dat"));

    KilledAtEnd launcher;
    launcher.start(QStringLiteral(WINE_SCRIPT), {"run", client + "/game.exe", "--desktop-dir", platform.argumentPath(desktop_.filePath(folder))});
    QVERIFY(launcher.waitForStarted(10000));
    const LauncherRun asked = Probe({"press", title, "6", "60"});   // IDYES
    QVERIFY2(asked.exitCode == 0, qPrintable(asked.text()));
    QCOMPARE(asked.lines.mid(0, 2), QStringList({QStringLiteral("text: 有 1 个游戏文件与更新时不同或已丢失，游戏可能出错。"),
                                        QStringLiteral("是否现在检查并修复客户端？（只重新下载损坏的文件）")}));
    const LauncherRun told = Probe({"press", title, "1", "60"});   // IDOK
    QVERIFY2(told.exitCode == 0, qPrintable(told.text()));
    QCOMPARE(told.lines.value(0), QStringLiteral("text: 检查完成：共 2 个文件，修复 1 个，客户端完整。"));
    QCOMPARE(ReadBytes(client + "/Data/m.dat"), QByteArray("member"));
    const LauncherRun after = Probe({"wait", title, QStringLiteral("检查完成"), "60"});
    QVERIFY2(after.exitCode == 0, qPrintable(after.text()));
    QVERIFY2(after.lines.contains(QStringLiteral("control: 检查并修复客户端 [enabled] [visible]")), qPrintable(after.text()));

    const LauncherRun again = Probe({"click", title, QStringLiteral("检查并修复客户端"), "60"});
    QVERIFY2(again.exitCode == 0, qPrintable(again.text()));
    const LauncherRun whole = Probe({"press", title, "1", "60"});
    QVERIFY2(whole.exitCode == 0, qPrintable(whole.text()));
    QCOMPARE(whole.lines.value(0), QStringLiteral("text: 检查完成：共 2 个文件，修复 0 个，客户端完整。"));

    const LauncherRun closed = Probe({"list", title, "1", "60"});
    QVERIFY2(closed.exitCode == 0, qPrintable(closed.text()));
    QVERIFY2(launcher.waitForFinished(30000), "the launcher did not end after its window closed");
}

// A file that does not match the list, in the Windows window: the player is told in Chinese which
// file and what to do; once the server holds the right file, "重试" applies it.
void EndToEndTest::windowsWindowTellsADigestMismatchAndRetries()
{
    const Platform platform{"windows", true};
    useTemplate(platform);
    const QString folder = "windows/mismatch";
    const QString site = nginx_->url(folder + "/");
    TMainFrm& f = configurator();
    const QString client = clients_.filePath(folder);
    QVERIFY(QDir().mkpath(client) && QDir().mkpath(web_.filePath(folder + "/files")));
    const QString title = QStringLiteral("校验登陆器");
    generateLauncher(f, client + "/game.exe", title, site);
    publishServerList(f, {{"G", QStringLiteral("一区"), "127.0.0.1", "7000", site + "n.html", "http://home.example/"}}, folder);
    QVERIFY(WriteBytes(web_.filePath(folder + "/files/bad.dat"), "good"));
    addEntry(f, 0, DirData, folder + "/files", "bad.dat");
    publishPatchList(f, folder);
    QVERIFY(WriteBytes(web_.filePath(folder + "/files/bad.dat"), "changed on the server"));

    KilledAtEnd launcher;
    launcher.start(QStringLiteral(WINE_SCRIPT),
        {"run", client + "/game.exe", "--desktop-dir", platform.argumentPath(desktop_.filePath(folder))});
    QVERIFY(launcher.waitForStarted(10000));

    const LauncherRun consent = Probe({"press", title, "6", "60"});   // IDYES
    QVERIFY2(consent.exitCode == 0, qPrintable(consent.text()));
    const LauncherRun told = Probe({"press", title, "1", "60"});      // IDOK
    QVERIFY2(told.exitCode == 0, qPrintable(told.text()));
    // The message box's lines, as the probe prints them.
    QCOMPARE(told.lines.mid(0, 3), QStringList({QStringLiteral("text: 更新失败。"), QStringLiteral("文件: Data/bad.dat"),
        QStringLiteral("文件校验失败，下载的内容与更新列表不符。请点击“重试”；如果问题持续，请联系游戏运营方。")}));
    const LauncherRun failed = Probe({"wait", title, QStringLiteral("文件校验失败"), "60"});
    QVERIFY2(failed.exitCode == 0, qPrintable(failed.text()));
    for (const QString& line : failed.lines)
        QVERIFY2(!line.contains(QRegularExpression("[A-Za-z]{2,}[ ,;:]+[A-Za-z]{2,}")), qPrintable(line));
    QVERIFY2(failed.lines.contains(QStringLiteral("control: 重试 [enabled] [visible]")), qPrintable(failed.text()));
    QVERIFY(!QFile::exists(client + "/Data/bad.dat"));

    QVERIFY(WriteBytes(web_.filePath(folder + "/files/bad.dat"), "good"));
    const LauncherRun retried = Probe({"click", title, QStringLiteral("重试"), "60"});
    QVERIFY2(retried.exitCode == 0, qPrintable(retried.text()));
    const LauncherRun done = Probe({"wait", title, QStringLiteral("更新完成: 1 个文件"), "60"});
    QVERIFY2(done.exitCode == 0, qPrintable(done.text()));
    QCOMPARE(ReadBytes(client + "/Data/bad.dat"), QByteArray("good"));

    const LauncherRun closed = Probe({"list", title, "1", "60"});
    QVERIFY2(closed.exitCode == 0, qPrintable(closed.text()));
    QVERIFY2(launcher.waitForFinished(30000), "the launcher did not end after its window closed");
}
#endif

#ifdef WINE_SCRIPT
// The launcher declares per-monitor DPI awareness, so Windows no longer stretches it: at 150 % and
// 200 % the window must itself be 1.5 and 2 times as large, every control with it.
void EndToEndTest::windowsWindowLaysItselfOutForItsScaling()
{
    const Platform platform{"windows", true};
    useTemplate(platform);
    const QString folder = "windows/dpi";
    const QString site = nginx_->url(folder + "/");
    TMainFrm& f = configurator();
    const QString client = clients_.filePath(folder);
    QVERIFY(QDir().mkpath(client));
    const QString title = QStringLiteral("缩放登陆器");
    generateLauncher(f, client + "/game.exe", title, site);
    publishServerList(f, {{"G", QStringLiteral("一区"), "127.0.0.1", "7000", site + "n.html", "http://home.example/"}}, folder);

    const auto setDpi = [](int dpi) {
        QProcess reg;
        reg.start(QStringLiteral(WINE_SCRIPT), {"run", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                                                  "REG_DWORD", "/d", QString::number(dpi), "/f"});
        return reg.waitForFinished(60000) && reg.exitCode() == 0;
    };
    const auto restore = qScopeGuard([&setDpi] { setDpi(96); });
    // Each line "control: <class> x y w h" as numbers; the client's size first.
    const auto layoutAt = [&](int dpi, QList<QList<int>>& places) {
        QVERIFY(setDpi(dpi));
        QProcess launcher;
        launcher.start(QStringLiteral(WINE_SCRIPT),
            {"run", client + "/game.exe", "--desktop-dir", platform.argumentPath(desktop_.filePath(folder))});
        QVERIFY(launcher.waitForStarted(10000));
        const LauncherRun probe = Probe({"layout", title, "0", "60"});
        QVERIFY2(launcher.waitForFinished(30000), "the launcher did not end after its window closed");
        QVERIFY2(probe.exitCode == 0, qPrintable(probe.text()));
        QVERIFY2(probe.lines.value(0) == "dpi: " + QString::number(dpi), qPrintable(probe.text()));
        for (const QString& line : probe.lines) {
            const QStringList words = line.split(QLatin1Char(' '));
            QList<int> numbers;
            for (const QString& w : words) {
                bool ok = false;
                const int n = w.toInt(&ok);
                if (ok) numbers << n;
            }
            if (line.startsWith("client: ") || line.startsWith("control: ")) places << numbers;
        }
        QVERIFY2(places.size() > 5, qPrintable(probe.text()));
    };

    QList<QList<int>> base;
    layoutAt(96, base);
    if (QTest::currentTestFailed()) return;
    for (const int dpi : {144, 192}) {
        QList<QList<int>> scaled;
        layoutAt(dpi, scaled);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(scaled.size(), base.size());
        const double factor = dpi / 96.0;
        for (int i = 0; i < base.size(); ++i) {
            // Places and sizes: the 96-DPI ones times the factor, give or take rounding.
            const int count = i == 0 ? 2 : 4;
            for (int k = 0; k < count; ++k)
                QVERIFY2(qAbs(scaled[i][k] - base[i][k] * factor) <= 2,
                    qPrintable(QStringLiteral("dpi %1, line %2, number %3: %4 at 96 DPI, %5 now").arg(dpi).arg(i).arg(k)
                                   .arg(base[i][k]).arg(scaled[i][k])));
            // Every control inside the client area.
            if (i > 0) {
                QVERIFY(scaled[i][0] >= 0 && scaled[i][1] >= 0);
                QVERIFY(scaled[i][0] + scaled[i][2] <= scaled[0][0] && scaled[i][1] + scaled[i][3] <= scaled[0][1]);
            }
        }
    }
}
#endif

// A launcher killed in the middle of a download keeps what arrived; the next run asks for the rest
// when the server honours ranges and the file is the same, and gets and checks the whole file
// otherwise: also when the server refuses the range (416), in the same run. Bytes that came
// without a validator cannot be resumed: the next start removes them. What nginx sent on the
// second run is what it logged.
void EndToEndTest::aKilledDownloadGoesOnWhereItStopped_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QString>("folder");     // below the site: how the server treats ranges
    QTest::addColumn<bool>("changed");       // the file changes on the server between the runs
    QList<Platform> platforms{Platform{"linux", false}};
#ifdef WINE_SCRIPT
    platforms << Platform{"windows", true};
#endif
    for (const Platform& p : platforms) {
        QTest::newRow(qPrintable(p.name + ": ranges honoured")) << p << "resume" << false;
        QTest::newRow(qPrintable(p.name + ": ranges ignored")) << p << "resume-whole" << false;
        QTest::newRow(qPrintable(p.name + ": the file changed")) << p << "resume" << true;
        QTest::newRow(qPrintable(p.name + ": ranges refused")) << p << "resume-refused" << false;
        // What the start sweeps is the core's, the same on both: one platform is enough.
        if (!p.windows) QTest::newRow(qPrintable(p.name + ": no validator")) << p << "resume-unvalidated" << false;
    }
}

void EndToEndTest::aKilledDownloadGoesOnWhereItStopped()
{
    QFETCH(Platform, platform);
    QFETCH(QString, folder);
    QFETCH(bool, changed);
    useTemplate(platform);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]+"), "-");
    const QString files = folder + "/" + tag;
    const QString site = nginx_->url(files + "/");
    QByteArray body(12 << 20, '\0');
    for (qsizetype i = 0; i < body.size(); ++i) body[i] = char((i * 2654435761u) >> 13);
    QVERIFY(WriteBytes(web_.filePath(files + "/big.bin"), body));

    TMainFrm& f = configurator();
    const QString client = clients_.filePath(tag);
    QVERIFY(QDir().mkpath(client));
    const QString launcher = client + "/" + platform.launcherName();
    generateLauncher(f, launcher, QStringLiteral("Resume"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", ""}}, files);
    addEntry(f, 0, DirData, files, "big.bin");
    publishPatchList(f, files);

    // The first run is killed once a third of the file has arrived.
    QProcess first;
#ifdef WINE_SCRIPT
    if (platform.windows) first.start(QStringLiteral(WINE_SCRIPT), QStringList{"run", launcher} + headless(platform, {"--yes"}));
    else
#endif
        first.start(launcher, headless(platform, {"--yes"}));
    const auto partial = [&client] {
        const QFileInfoList found = QDir(client + "/Data/~launcher.partial").entryInfoList({"~launcher.partial-*"}, QDir::Files | QDir::Hidden);
        for (const QFileInfo& i : found)
            if (!i.fileName().endsWith(".info")) return i;
        return QFileInfo();
    };
    QElapsedTimer waited;
    waited.start();
    while (partial().size() < body.size() / 3 && first.state() != QProcess::NotRunning && waited.elapsed() < 60000)
        QThread::msleep(20);
    first.kill();
    first.waitForFinished(10000);
    const qint64 kept = partial().size();
    QVERIFY2(kept >= body.size() / 3 && kept < body.size(), qPrintable(QString::number(kept)));
    const bool validator = folder != "resume-unvalidated";
    const QString partialPath = partial().filePath();
    QCOMPARE(QFileInfo::exists(partialPath + ".info"), validator);
    QCOMPARE(ReadBytes(client + "/~launcher.kept-folders"), QByteArray("Data\n"));
    if (changed) {
        for (qsizetype i = 0; i < body.size(); i += 4096) body[i] = char(body[i] ^ 0x5A);
        QVERIFY(WriteBytes(web_.filePath(files + "/big.bin"), body));
        // A validator of its own even within the same second (nginx's ETag is time and size).
        QFile changedFile(web_.filePath(files + "/big.bin"));
        QVERIFY(changedFile.open(QIODevice::ReadWrite)
            && changedFile.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    }

    // What other killed runs leave goes at start; the lock and log of other parts stay.
    const QStringList leftovers{"~launcher.download-0123456789", "Data/~launcher.unpack-0123456789/sub/a.map", "~launcher.list-abc"};
    for (const QString& name : leftovers) QVERIFY(WriteBytes(client + "/" + name, "left by a killed run"));
    QVERIFY(WriteBytes(client + "/~launcher.lock", "lock") && WriteBytes(client + "/~launcher.log", "log"));

    const LauncherRun run = RunLauncher(platform, launcher, headless(platform, {"--yes"}));
    QCOMPARE(run.starting("leftover removed: ").size(), leftovers.size() + (validator ? 0 : 1));
    if (!validator) QVERIFY2(run.text().contains(QFileInfo(partialPath).fileName()), qPrintable(run.text()));
    for (const QString& name : leftovers) QVERIFY2(!QFileInfo::exists(client + "/" + name), qPrintable(name));
    QVERIFY(!QFileInfo::exists(client + "/Data/~launcher.unpack-0123456789"));
    QCOMPARE(ReadBytes(client + "/~launcher.lock"), QByteArray("lock"));
    QCOMPARE(ReadBytes(client + "/~launcher.log"), QByteArray("log"));
    // nginx logs the killed run's request once it notices the client has gone, which on a busy
    // machine can come after the second run has ended. A refused range is a request of its own.
    const qsizetype requests = folder == "resume-refused" ? 3 : 2;
    QList<qulonglong> sent;
    QElapsedTimer logged;
    logged.start();
    while ((sent = nginx_->bodyBytesSent("/" + files + "/big.bin")).size() < requests && logged.elapsed() < 15000) QThread::msleep(50);
    QVERIFY2(sent.size() >= requests, qPrintable(run.text()));
    QCOMPARE(run.starting("resuming: "),
        validator ? QStringList{QStringLiteral("resuming: Data/big.bin from byte %1").arg(kept)} : QStringList());
    QVERIFY(!QFileInfo::exists(client + "/~launcher.kept-folders"));
    if (folder == "resume-refused") {
        const QStringList restarting = run.starting("restarting: Data/big.bin: ");
        QVERIFY2(restarting.size() == 1 && restarting[0].contains("HTTP status 416"), qPrintable(run.text()));
    }
    if (changed) {
        // The list still names the old digest: the whole new file came and failed it.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(!run.starting("error: Data/big.bin: ").isEmpty() && run.text().contains("does not match"), qPrintable(run.text()));
        QCOMPARE(sent.last(), qulonglong(body.size()));
        QCOMPARE(FilesBelow(client + "/Data"), QStringList());
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.text()));
    QCOMPARE(ReadBytes(client + "/Data/big.bin"), body);
    QCOMPARE(FilesBelow(client + "/Data"), QStringList{"big.bin"});
    // A chunked body (no validator) counts its chunks' framing too.
    if (validator) QCOMPARE(sent.last(), folder == "resume" ? qulonglong(body.size() - kept) : qulonglong(body.size()));
    else QVERIFY(sent.last() >= qulonglong(body.size()));
}

// A large download while other processes keep both cores busy, so that storing is at times slower
// than receiving and either of the launcher's threads may wait for the other: every run must end
// with the whole file, within its bound (a launcher still running then is killed and fails).
void EndToEndTest::aLargeDownloadCompletesOnABusyMachine()
{
    QFETCH(Platform, platform);
    useTemplate(platform);
    const QString files = platform.name + "/large";
    const QString site = nginx_->url(files + "/");
    QFile file(web_.filePath(files + "/big.bin"));
    QVERIFY(QDir().mkpath(QFileInfo(file).path()) && file.open(QIODevice::WriteOnly));
    QByteArray piece(1 << 20, '\0');
    for (int mib = 0; mib < 256; ++mib) {
        for (qsizetype i = 0; i < piece.size(); ++i) piece[i] = char(((qsizetype(mib) << 20) + i) * 2654435761u >> 13);
        QCOMPARE(file.write(piece), piece.size());
    }
    file.close();

    TMainFrm& f = configurator();
    const QString client = clients_.filePath(files);
    QVERIFY(QDir().mkpath(client));
    const QString launcher = client + "/" + platform.launcherName();
    generateLauncher(f, launcher, QStringLiteral("Large"), site);
    publishServerList(f, {{"G", "S", "127.0.0.1", "7000", site + "n.html", ""}}, files);
    addEntry(f, 0, DirData, files, "big.bin");
    publishPatchList(f, files);

    const CpuLoad load(2);
    for (int run = 0; run < 2; ++run) {
        QVERIFY(QDir(client + "/Data").removeRecursively() && (!QFile::exists(client + "/AppliedPatches.txt") || QFile::remove(client + "/AppliedPatches.txt")));
        QElapsedTimer clock;
        clock.start();
        // About a minute under Wine on a busy machine of two cores.
        const LauncherRun done = RunLauncher(platform, launcher, headless(platform, {"--yes"}), 240000);
        qInfo("run %d: %.1f s", run + 1, clock.elapsed() / 1000.0);
        QVERIFY2(done.exitCode == 0, qPrintable(done.text()));
        QCOMPARE(done.starting("applied: "), QStringList{"applied: Data/big.bin"});
        QCOMPARE(QFileInfo(client + "/Data/big.bin").size(), qint64(256) << 20);
    }
}

QTEST_MAIN(EndToEndTest)
#include "tst_e2e_nginx.moc"
