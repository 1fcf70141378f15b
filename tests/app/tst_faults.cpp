// Every file the tool writes, under the faults a user meets: a folder that cannot be written, a
// read-only target, a disk that fills during the write, and a directory where the file should be.
// Each time the user gets one error naming the file, the previous content survives byte for byte,
// and no temporary file is left beside it.
#include "AppTestSupport.h"
#include "Widgets.h"

#include <QDirIterator>
#include <algorithm>
#include <QFileInfo>
#include <QSet>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

enum class Writer { LauncherSettings, ServerSettings, ServerList, PatchList, PatchRecord, Launcher };
enum class Fault { UnwritableFolder, ReadOnlyFile, DiskFull, TargetIsDirectory };
Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(Fault)

namespace {

// A tmpfs mounted for one test and detached when the test ends, whatever the outcome.
class ScratchMount {
public:
    bool mount(const QString& dir, qint64 bytes)
    {
        QDir().mkpath(dir);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) != 0) return false;
        dir_ = dir;
        return true;
    }
    bool makeReadOnly()
    {
        return ::mount("tmpfs", QFile::encodeName(dir_).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~ScratchMount()
    {
        if (!dir_.isEmpty()) ::umount2(QFile::encodeName(dir_).constData(), MNT_DETACH);
    }

private:
    QString dir_;
};

// Without a mount the disk is made to fill by a file-size limit on this process; the signal the
// limit raises is ignored so the write fails with an error instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// The folder's entries, less the lock the running tool holds in its data folder.
QSet<QString> Entries(const QString& dir)
{
    QSet<QString> names;
    for (const QString& name : QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (!name.startsWith(QLatin1String("~configurator."))) names << name;
    return names;
}

// What lay at a launcher's path before: an earlier launcher, which is replaced without a question.
QByteArray EarlierLauncher()
{
    const TLauncherRecord record = MakeLauncherRecord("old", "http://127.0.0.1/List.txt", "http://127.0.0.1/PatchList.txt",
        "client.dll", "core.dll");
    return QByteArray("previous content\r\n\x01\xfe\r\n", 22) + QByteArray::fromStdString(std::string(RecordBytes(record)));
}

const char* const kOldSettings = "[LoginInfo]\r\nLnkName=old\r\n[ServerList]\r\nGroupCount=0\r\nListCount=0\r\n";

} // namespace

class FaultTest : public QObject {
    Q_OBJECT

private slots:
    void everyWriterSurvivesEveryFault_data();
    void everyWriterSurvivesEveryFault();
    void everyWriterKeepsASymbolicLink_data();
    void everyWriterKeepsASymbolicLink();

private:
    static QString targetName(Writer w)
    {
        switch (w) {
        case Writer::LauncherSettings:
        case Writer::ServerSettings: return QStringLiteral("Config.ini");
        case Writer::ServerList: return QStringLiteral("List.txt");
        case Writer::PatchList: return QStringLiteral("PatchList.txt");
        case Writer::PatchRecord: return QStringLiteral("更新补丁记录.txt");
        case Writer::Launcher: return QStringLiteral("登陆器.exe");
        }
        return {};
    }

    // Puts enough into the window that the new file is well over a page: a filling disk then
    // fails the write part way through rather than at its first byte.
    static void fillAndWrite(TMainFrm& f, Writer w, const QString& target)
    {
        switch (w) {
        case Writer::LauncherSettings:
            f.LnkEdt->setText(QString(20000, QLatin1Char('n')));
            f.bsSkinButton2->click();
            break;
        case Writer::ServerSettings:
        case Writer::ServerList:
            for (int i = 0; i < 300; ++i)
                f.AddServerEntry(QStringLiteral("分组"), QStringLiteral("服务器%1").arg(i), "10.0.0.1", "7000",
                    QStringLiteral("http://notice.example/%1").arg(i), QStringLiteral("http://home.example/%1").arg(i));
            (w == Writer::ServerSettings ? f.bsSkinButton9 : f.bsSkinButton8)->click();
            break;
        case Writer::PatchList:
        case Writer::PatchRecord: {
            QString text;
            for (int i = 0; i < 500; ++i)
                text += QStringLiteral("0\tData/\tfile%1.dat\t0123456789abcdef0123456789abcdef\thttp://patch.example/%1.zip\n").arg(i);
            f.Memo1->setPlainText(text);
            (w == Writer::PatchList ? f.SavePatchListBtn : f.SaveTxtBtn)->click();
            break;
        }
        case Writer::Launcher:
            f.LnkEdt->setText(QStringLiteral("测试登陆器"));
            f.ClientFileEdt->setText("client.dll");
            f.ClientLocalFileEdt->setText("core.dll");
            f.GameListURLEdt->setText("http://127.0.0.1/List.txt");
            f.PatchListURLEdt->setText("http://127.0.0.1/PatchList.txt");
            f.LauncherSaveDialog->nextAnswers << target;
            f.bsSkinButton1->click();
            break;
        }
    }
};

void FaultTest::everyWriterSurvivesEveryFault_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<Fault>("fault");
    const struct { Writer w; const char* name; } writers[] = {
        {Writer::LauncherSettings, "launcher settings"}, {Writer::ServerSettings, "server settings"},
        {Writer::ServerList, "server list"}, {Writer::PatchList, "update list"},
        {Writer::PatchRecord, "update record"}, {Writer::Launcher, "generated launcher"},
    };
    const struct { Fault f; const char* name; } faults[] = {
        {Fault::UnwritableFolder, "unwritable folder"}, {Fault::ReadOnlyFile, "read-only file"},
        {Fault::DiskFull, "disk fills"}, {Fault::TargetIsDirectory, "directory in the way"},
    };
    for (const auto& w : writers)
        for (const auto& f : faults)
            QTest::addRow("%s, %s", w.name, f.name) << w.w << f.f;
}

void FaultTest::everyWriterSurvivesEveryFault()
{
    QFETCH(Writer, writer);
    QFETCH(Fault, fault);

    MainWindowFixture fx;
    const QString folder = fx.path("folder");
    QVERIFY(QDir().mkpath(folder));
    ScratchMount scratch;
    std::unique_ptr<FileSizeLimit> sizeLimit;
    if (fault == Fault::UnwritableFolder && !scratch.mount(folder, 1 << 20))
        QSKIP("mounting is not permitted here, and this process may write any folder it can reach");
    const bool smallDisk = fault == Fault::DiskFull && scratch.mount(folder, 64 * 1024);

    const QString name = targetName(writer);
    const QString target = folder + "/" + name;
    const QByteArray previous = writer == Writer::LauncherSettings || writer == Writer::ServerSettings
        ? QByteArray(kOldSettings)
        : writer == Writer::Launcher ? EarlierLauncher()
        // The record is loaded at start, so it must be text the tool reads: 啊 in GBK.
        : writer == Writer::PatchRecord ? QByteArray("previous content\r\n\x01\xb0\xa1\r\n", 22)
                                        : QByteArray("previous content\r\n\x01\xfe\r\n", 22);
    if (fault == Fault::TargetIsDirectory) {
        QVERIFY(QDir().mkpath(target));
        QFile inside(target + "/inside.txt");
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.write(previous);
    } else {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QCOMPARE(old.write(previous), qint64(previous.size()));
    }
    if (fault == Fault::ReadOnlyFile) QVERIFY(::chmod(QFile::encodeName(target).constData(), 0444) == 0);
    if (fault == Fault::UnwritableFolder) QVERIFY(scratch.makeReadOnly());
    if (fault == Fault::DiskFull) {
        if (smallDisk) {
            // Leave one page free: the new file starts to be written, then the disk is full.
            struct statvfs vfs {};
            QVERIFY(::statvfs(QFile::encodeName(folder).constData(), &vfs) == 0);
            const qint64 freeBytes = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
            QFile filler(folder + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            QCOMPARE(filler.write(QByteArray(freeBytes - 4096, 'f')), freeBytes - 4096);
        } else {
            sizeLimit = std::make_unique<FileSizeLimit>(4096);
        }
    }
    const QSet<QString> entriesBefore = Entries(folder);

    SetAppDirOverride(folder);
    TMainFrm& f = fx.start();
    const qsizetype shownBefore = f.Mes->messages.size();
    fillAndWrite(f, writer, target);
    sizeLimit.reset();

    QCOMPARE(f.Mes->messages.size(), shownBefore + 1);
    const MessageRecord shown = f.Mes->messages.last();
    QCOMPARE(shown.kind, MsgKind::Error);
    QVERIFY2(shown.text.contains(name), qPrintable(shown.text));
    // The reason in the user's language, the settings writers' included.
    {
        QStringList reasons;
        switch (fault) {
        case Fault::UnwritableFolder: reasons = {QStringLiteral("所在的磁盘是只读的")}; break;
        case Fault::ReadOnlyFile: reasons = {QStringLiteral("文件是只读的")}; break;
        case Fault::DiskFull: reasons = {QStringLiteral("磁盘空间不足"), QStringLiteral("文件太大")}; break;
        case Fault::TargetIsDirectory: reasons = {QStringLiteral("这是一个文件夹")}; break;
        }
        QVERIFY2(std::any_of(reasons.begin(), reasons.end(), [&](const QString& r) { return shown.text.contains(r); }),
            qPrintable(shown.text));
    }

    QFile after(fault == Fault::TargetIsDirectory ? target + "/inside.txt" : target);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), previous);
    QCOMPARE(Entries(folder), entriesBefore);
}

void FaultTest::everyWriterKeepsASymbolicLink_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::newRow("launcher settings") << Writer::LauncherSettings;
    QTest::newRow("server settings") << Writer::ServerSettings;
    QTest::newRow("server list") << Writer::ServerList;
    QTest::newRow("update list") << Writer::PatchList;
    QTest::newRow("update record") << Writer::PatchRecord;
    QTest::newRow("generated launcher") << Writer::Launcher;
}

// Lists are commonly published through a link into the web root: the write must reach the file
// the link names, and the link must stay a link.
void FaultTest::everyWriterKeepsASymbolicLink()
{
    QFETCH(Writer, writer);
    MainWindowFixture fx;
    const QString tool = fx.path("tool"), web = fx.path("web");
    QVERIFY(QDir().mkpath(tool));
    QVERIFY(QDir().mkpath(web));
    const QString name = targetName(writer);
    const QString target = web + "/" + name, link = tool + "/" + name;
    const QByteArray previous = writer == Writer::LauncherSettings || writer == Writer::ServerSettings
        ? QByteArray(kOldSettings)
        : writer == Writer::Launcher ? EarlierLauncher() : QByteArray("previous content\r\n");
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(previous);
    }
    QVERIFY(QFile::link("../web/" + name, link));

    SetAppDirOverride(tool);
    TMainFrm& f = fx.start();
    fillAndWrite(f, writer, link);
    QCOMPARE(f.Mes->messages.last().kind, MsgKind::Information);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    QFile after(target);
    QVERIFY(after.open(QIODevice::ReadOnly));
    const QByteArray written = after.readAll();
    QVERIFY(written.size() > 1000);
    if (writer == Writer::LauncherSettings || writer == Writer::ServerSettings)
        QVERIFY(written.startsWith("[LoginInfo]\r\nLnkName="));
    QCOMPARE(Entries(web), QSet<QString>{name});
    QCOMPARE(Entries(tool), QSet<QString>{name});
}

QTEST_MAIN(FaultTest)
#include "tst_faults.moc"
