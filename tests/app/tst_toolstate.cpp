// The tool's own state through the real window: its files are never a launcher's target, a record
// that failed to load or unsaved edits are never lost without a question, one tool works on one
// data folder, and a backup carried away and restored signs lists the launchers handed out accept.
#include "AppTestSupport.h"
#include "SigningTestSupport.h"
#include "ToolInstance.h"

#include "util/ListFiles.h"
#include "util/StoredZip.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

// A launcher generated with signing on, in the fixture's folder, and a signed List.txt.
void MakeKeyAndLauncher(MainWindowFixture& fx, const QString& launcher)
{
    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    f.SignListsChk->click();
    AnswerPassphrase(f, kOperatorPass, 2);
    f.LauncherSaveDialog->nextAnswers << launcher;
    f.bsSkinButton1->click();
    AddTestServer(f);
    f.bsSkinButton8->click();
    QVERIFY2(QFile::exists(fx.path("List.txt.sig")), qPrintable(fx.lastMessage().text));
}

QByteArray ReadAll(const QString& path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// A record of 51 lines the tool cannot load: line 1 holds a byte that is neither GBK nor UTF-8.
QByteArray UnloadableRecord()
{
    QByteArray text = "; \xff\xfe\r\n";
    for (int i = 0; i < 50; ++i)
        text += "0\tData/\tfile" + QByteArray::number(i) + ".dat\t" + QByteArray(32, 'a') + "\thttp://h/" + QByteArray::number(i) + "\r\n";
    return text;
}

const QString kRecord = QStringLiteral("更新补丁记录.txt");

void AddEntry(TMainFrm& f, const QString& name)
{
    f.FileNameEdt->setText(name);
    f.DownAddressEdt->setText("http://h/" + name);
    f.Md5Edt->setText(QString(32, 'b'));
    f.bsSkinButton5->click();
}

void BackUp(TMainFrm& f, const QString& archive)
{
    f.BackupSaveDialog->nextAnswers << archive;
    f.BackupBtn->click();
}

// Asks to restore the archive, answering the question when answer is given.
void Restore(TMainFrm& f, const QString& archive, std::optional<MsgResult> answer = std::nullopt)
{
    f.RestoreOpenDialog->nextAnswers << archive;
    if (answer) f.Mes->nextAnswers << *answer;
    f.RestoreBtn->click();
}

struct OwnTarget {
    const char* label;
    // Makes the target in the fixture's folder and returns the path the dialog answers.
    std::function<QString(MainWindowFixture&)> make;
};

} // namespace

class ToolStateTest : public QObject {
    Q_OBJECT

private slots:
    void launcherNeverReplacesTheToolsOwnFiles();
    void launcherAsksBeforeReplacingAnotherFile();
    void recordThatFailedToLoadIsNeverReplacedUnasked();
    void readingAnotherRecordAsksAboutUnsavedEdits();
    void oneToolPerDataFolder();
    void aLockLeftByAKilledToolDoesNotBlock();
    void dataFolderIsShownAndOpened();
    void backupRestoredSignsForTheLaunchersHandedOut();
    void restoringAnotherKeyAsksFirst();
    void aDamagedBackupRestoresNothing();
};

void ToolStateTest::launcherNeverReplacesTheToolsOwnFiles()
{
    const OwnTarget targets[] = {
        {"Config.ini", [](MainWindowFixture& fx) { return fx.path("Config.ini"); }},
        {"private key", [](MainWindowFixture& fx) { return fx.path("ListSignKey.pem"); }},
        {"public key", [](MainWindowFixture& fx) { return fx.path("ListSignKey.pub.pem"); }},
        {"sequence", [](MainWindowFixture& fx) { return fx.path("ListSignSequence.txt"); }},
        {"server list", [](MainWindowFixture& fx) { return fx.path("List.txt"); }},
        {"its signature", [](MainWindowFixture& fx) { return fx.path("List.txt.sig"); }},
        {"update list", [](MainWindowFixture& fx) { return fx.path("PatchList.txt"); }},
        {"update record", [](MainWindowFixture& fx) { return fx.path(kRecord); }},
        {"another spelling", [](MainWindowFixture& fx) {
             QDir().mkpath(fx.path("sub"));
             return fx.path("sub/../ListSignKey.pem");
         }},
        {"a hard link elsewhere", [](MainWindowFixture& fx) {
             QDir().mkpath(fx.path("elsewhere"));
             std::filesystem::create_hard_link(fx.path("ListSignKey.pem").toStdString(), fx.path("elsewhere/key.exe").toStdString());
             return fx.path("elsewhere/key.exe");
         }},
        {"update list signature not made yet", [](MainWindowFixture& fx) { return fx.path("PatchList.txt.sig"); }},
    };
    for (const OwnTarget& t : targets) {
        MainWindowFixture fx;
        MakeKeyAndLauncher(fx, fx.path("handed-out.exe"));
        fx.write(kRecord, "0\tData/\ta.dat\t" + QByteArray(32, 'a') + "\thttp://h/a\r\n");
        fx.write("PatchList.txt", "kept");
        const QString target = t.make(fx);
        const QByteArray before = ReadAll(target);
        TMainFrm& f = fx.start();
        FillValidLauncherTab(f);
        f.SignListsChk->setChecked(false);   // no passphrase in the way
        f.LauncherSaveDialog->nextAnswers << target;
        f.Mes->nextAnswers << MsgResult::Yes;   // a question would be answered yes: none may come
        f.bsSkinButton1->click();
        QVERIFY2(fx.lastMessage().kind == MsgKind::Error && fx.lastMessage().text.contains(QStringLiteral("本工具自己的文件")),
            qPrintable(QString("%1: %2").arg(t.label, fx.lastMessage().text)));
        QCOMPARE(f.Mes->nextAnswers.size(), 1);
        QVERIFY2(ReadAll(target) == before, t.label);
        QVERIFY2(QFile::exists(target) == !before.isEmpty(), t.label);
    }
}

void ToolStateTest::launcherAsksBeforeReplacingAnotherFile()
{
    MainWindowFixture fx;
    fx.write("notes.exe", "the operator's own file");
    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    const auto generate = [&](const QString& name) {
        f.LauncherSaveDialog->nextAnswers << fx.path(name);
        f.bsSkinButton1->click();
    };
    generate("notes.exe");   // asked; unanswered is no
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Confirmation));
    QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("不是本工具生成的登陆器")), qPrintable(fx.lastMessage().text));
    QCOMPARE(fx.read("notes.exe"), QByteArray("the operator's own file"));

    f.Mes->nextAnswers << MsgResult::Yes;
    generate("notes.exe");
    QVERIFY2(fx.lastMessage().text.endsWith(QStringLiteral("已生成完毕!")), qPrintable(fx.lastMessage().text));
    // A launcher over an earlier launcher is the ordinary case: no question.
    const int asked = f.Mes->unscriptedQuestions;
    f.LnkEdt->setText(QStringLiteral("改名的登陆器"));
    generate("notes.exe");
    QCOMPARE(f.Mes->unscriptedQuestions, asked);
    QVERIFY2(fx.lastMessage().text.endsWith(QStringLiteral("已生成完毕!")), qPrintable(fx.lastMessage().text));
}

void ToolStateTest::recordThatFailedToLoadIsNeverReplacedUnasked()
{
    const struct {
        const char* label;
        bool byClosing;
    } ways[] = {{"保存编辑文件", false}, {"the close question's 保存", true}};
    for (const auto& way : ways) {
        MainWindowFixture fx;
        const QByteArray original = UnloadableRecord();
        fx.write(kRecord, original);
        TMainFrm& f = fx.start();
        QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("没有载入原来的记录")), qPrintable(fx.lastMessage().text));
        AddEntry(f, "new.dat");
        const auto save = [&] {
            if (way.byClosing) {
                f.Mes->nextAnswers.prepend(MsgResult::Yes);   // "保存" in the close question
                return f.close();
            }
            f.SaveTxtBtn->click();
            return false;
        };

        // Declined: the file stays whole, nothing says it was saved, and closing does not happen.
        QVERIFY2(!save(), way.label);
        QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Confirmation));
        QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("改名保存")), qPrintable(fx.lastMessage().text));
        QCOMPARE(fx.read(kRecord), original);

        // Accepted: the new text is saved and the old file is kept beside it.
        f.Mes->nextAnswers << MsgResult::Yes;
        const bool closed = save();
        QCOMPARE(closed, way.byClosing);
        QVERIFY2(fx.read(kRecord).contains("new.dat"), way.label);
        QCOMPARE(fx.read(kRecord + ".bak"), original);
    }
}

void ToolStateTest::readingAnotherRecordAsksAboutUnsavedEdits()
{
    MainWindowFixture fx;
    fx.write("other.txt", "0\tData/\tother.dat\t" + QByteArray(32, 'c') + "\thttp://h/other\r\n");
    TMainFrm& f = fx.start();
    AddEntry(f, "edited.dat");
    const QString edited = f.Memo1->toPlainText();

    // Unanswered is "取消": the edits stay.
    f.LoadPatchFileOpenDialog->nextAnswers << fx.path("other.txt");
    f.LoadPatchListBtn->click();
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::SaveChanges));
    QCOMPARE(f.Memo1->toPlainText(), edited);
    QVERIFY(!QFile::exists(fx.path(kRecord)));

    // "保存" saves to the record first, then reads the other file.
    f.LoadPatchFileOpenDialog->nextAnswers << fx.path("other.txt");
    f.Mes->nextAnswers << MsgResult::Yes;
    f.LoadPatchListBtn->click();
    QVERIFY(fx.read(kRecord).contains("edited.dat"));
    QVERIFY(f.Memo1->toPlainText().contains("other.dat"));

    // "不保存" drops the edits on purpose.
    AddEntry(f, "dropped.dat");
    f.Mes->nextAnswers << MsgResult::No;
    f.LoadPatchFileOpenDialog->nextAnswers << fx.path("other.txt");
    f.LoadPatchListBtn->click();
    QVERIFY(!f.Memo1->toPlainText().contains("dropped.dat"));
    QVERIFY(!fx.read(kRecord).contains("dropped.dat"));
}

void ToolStateTest::oneToolPerDataFolder()
{
    MainWindowFixture fx;
    TMainFrm& first = fx.start();
    first.LnkEdt->setText(QStringLiteral("第一个窗口"));
    {
        TMainFrm second;
        QVERIFY(second.AnotherToolRunning());
        QCOMPARE(second.Mes->messages.size(), 1);
        QVERIFY2(second.Mes->messages.first().text.contains(QStringLiteral("本工具已经打开")), qPrintable(second.Mes->messages.first().text));
        QVERIFY(second.Mes->messages.first().text.contains(QDir::toNativeSeparators(fx.dir.path())));
        // The first window is brought to the front.
        QTRY_VERIFY_WITH_TIMEOUT(first.property("raiseRequests").toInt() == 1, 5000);
    }
    QCOMPARE(first.LnkEdt->text(), QStringLiteral("第一个窗口"));

    // Another folder is another tool's; once the first has closed, this folder is free again.
    MainWindowFixture other;
    TMainFrm elsewhere;
    QVERIFY(!elsewhere.AnotherToolRunning());
    fx.frm.reset();
    SetAppDirOverride(fx.dir.path());
    TMainFrm again;
    QVERIFY(!again.AnotherToolRunning());
}

void ToolStateTest::aLockLeftByAKilledToolDoesNotBlock()
{
    MainWindowFixture fx;
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOOLSTATE_HOLD_LOCK", fx.dir.path());
    holder.setProcessEnvironment(env);
    holder.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(holder.waitForStarted(20000));
    QVERIFY(holder.waitForReadyRead(20000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
    {
        TMainFrm blocked;
        QVERIFY(blocked.AnotherToolRunning());
    }
    holder.kill();
    QVERIFY(holder.waitForFinished(20000));
    TMainFrm& f = fx.start();
    QVERIFY(!f.AnotherToolRunning());
    QVERIFY2(f.Mes->messages.isEmpty(), qPrintable(fx.lastMessage().text));
}

void ToolStateTest::dataFolderIsShownAndOpened()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    QVERIFY2(f.DataDirLabel->text().contains(QDir::toNativeSeparators(fx.dir.path())), qPrintable(f.DataDirLabel->text()));
    QCOMPARE(f.KeyFingerprintLabel->text(), QStringLiteral("签名密钥指纹：无"));
    OpenedFolders().clear();
    f.OpenDataDirBtn->click();
    QCOMPARE(OpenedFolders(), QStringList{AppDir()});
    QVERIFY(!f.MoveDataBtn->isEnabled());   // a folder that can be written stays where it is
    // Every control of tab 1 lies inside the fixed window.
    for (const QWidget* w : f.TabSheet1->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const QRect r(w->mapTo(&f, QPoint(0, 0)), w->size());
        QVERIFY2(f.rect().contains(r), qPrintable(w->objectName() + ": " + w->metaObject()->className()));
    }
    if (qEnvironmentVariableIsSet("TOOL_STATE_PICTURE")) f.grab().save(qEnvironmentVariable("TOOL_STATE_PICTURE"));
}

void ToolStateTest::backupRestoredSignsForTheLaunchersHandedOut()
{
    MainWindowFixture fx;
    MakeKeyAndLauncher(fx, fx.path("handed-out.exe"));
    const std::string carried = CarriedKey(fx.path("handed-out.exe"));
    QCOMPARE(carried.size(), std::size_t(65));
    const QString fingerprint = QString::fromStdString(KeyFingerprint(carried));
    std::uint64_t firstSequence = 0;
    QVERIFY(SignatureHolds(fx.path("List.txt"), carried, &firstSequence));

    TMainFrm& f = fx.start();
    QVERIFY(f.Memo1->toPlainText().startsWith(";"));
    AddEntry(f, "kept.dat");
    f.SaveTxtBtn->click();
    QCOMPARE(f.KeyFingerprintLabel->text(), QStringLiteral("签名密钥指纹：") + fingerprint);
    const QString backup = fx.path("carried/备份.zip");
    QVERIFY(QDir().mkpath(fx.path("carried")));
    BackUp(f, backup);
    QVERIFY2(fx.lastMessage().kind == MsgKind::Information && fx.lastMessage().text.contains(fingerprint),
        qPrintable(fx.lastMessage().text));

    // The machine is lost: every state file goes, the lists with it.
    fx.frm.reset();
    for (const QString& name : StateFileNames() + QStringList{"List.txt", "List.txt.sig"}) QVERIFY(QFile::remove(fx.path(name)));
    TMainFrm& fresh = fx.start();
    QCOMPARE(fresh.KeyFingerprintLabel->text(), QStringLiteral("签名密钥指纹：无"));
    QVERIFY(!fresh.SignListsChk->isChecked());

    Restore(fresh, backup);   // unanswered: nothing restored
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Confirmation));
    QVERIFY2(fx.lastMessage().text.contains(fingerprint), qPrintable(fx.lastMessage().text));
    QVERIFY(!QFile::exists(fx.path("ListSignKey.pem")));
    Restore(fresh, backup, MsgResult::Yes);
    QVERIFY2(fx.lastMessage().kind == MsgKind::Information && fx.lastMessage().text.contains(fingerprint),
        qPrintable(fx.lastMessage().text));
    QCOMPARE(fresh.KeyFingerprintLabel->text(), QStringLiteral("签名密钥指纹：") + fingerprint);
    QVERIFY(fresh.SignListsChk->isChecked());
    QCOMPARE(fresh.LnkEdt->text(), QStringLiteral("测试登陆器"));
    QVERIFY(fresh.Memo1->toPlainText().contains("kept.dat"));
    QVERIFY(fresh.UnsavedTabs().isEmpty());

    // Publishing again: the launcher handed out before accepts the list, and its sequence is newer.
    AddTestServer(fresh, "S2");
    AnswerPassphrase(fresh, kOperatorPass, 1);
    fresh.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().text, fx.published("游戏列表生成成功", "List.txt", true));
    std::uint64_t sequence = 0;
    QVERIFY(SignatureHolds(fx.path("List.txt"), carried, &sequence));
    QVERIFY(sequence > firstSequence);
}

void ToolStateTest::restoringAnotherKeyAsksFirst()
{
    MainWindowFixture elsewhere;
    MakeKeyAndLauncher(elsewhere, elsewhere.path("theirs.exe"));
    BackUp(*elsewhere.frm, elsewhere.path("theirs.zip"));
    QVERIFY(QFile::exists(elsewhere.path("theirs.zip")));
    elsewhere.frm.reset();

    MainWindowFixture fx;
    MakeKeyAndLauncher(fx, fx.path("ours.exe"));
    const QByteArray ourKey = fx.read("ListSignKey.pem");
    TMainFrm& f = fx.start();
    Restore(f, elsewhere.path("theirs.zip"));
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Confirmation));
    QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("这不是本工具现在的签名密钥")), qPrintable(fx.lastMessage().text));
    QCOMPARE(fx.read("ListSignKey.pem"), ourKey);

    // Accepted: the pair in use is kept under the name a regeneration gives it.
    Restore(f, elsewhere.path("theirs.zip"), MsgResult::Yes);
    const QStringList kept = QDir(fx.dir.path()).entryList({"ListSignKey-*.pem"}, QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), 2);
    QCOMPARE(fx.read(kept[0]), ourKey);
    QVERIFY(fx.read("ListSignKey.pem") != ourKey);
}

void ToolStateTest::aDamagedBackupRestoresNothing()
{
    MainWindowFixture fx;
    MakeKeyAndLauncher(fx, fx.path("ours.exe"));
    const QByteArray settings = fx.read("Config.ini");
    TMainFrm& f = fx.start();
    BackUp(f, fx.path("whole.zip"));
    QByteArray damaged = fx.read("whole.zip");
    damaged[40] = char(damaged[40] ^ 0x55);   // inside the first file's bytes: its CRC no longer holds
    fx.write("damaged.zip", damaged);
    fx.write("foreign.zip", QByteArray::fromStdString(*StoredZip({{"Config.ini", "[LoginInfo]\r\n"}, {"run.bat", "x"}}, 0)));
    for (const char* name : {"damaged.zip", "foreign.zip"}) {
        Restore(f, fx.path(name), MsgResult::Yes);
        QVERIFY2(fx.lastMessage().kind == MsgKind::Error && fx.lastMessage().text.contains(QStringLiteral("未恢复任何文件")),
            qPrintable(fx.lastMessage().text));
        f.Mes->nextAnswers.clear();
    }
    QCOMPARE(fx.read("Config.ini"), settings);
}

// Started with TOOLSTATE_HOLD_LOCK=<folder>: holds that folder's lock as a running tool would, says
// so, and waits to be killed (at most a minute).
int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("TOOLSTATE_HOLD_LOCK")) {
        QCoreApplication app(argc, argv);
        ToolInstance instance(nullptr);
        if (!instance.acquire(qEnvironmentVariable("TOOLSTATE_HOLD_LOCK"))) return 2;
        std::fputs("locked\n", stdout);
        std::fflush(stdout);
        QTimer::singleShot(60000, &app, &QCoreApplication::quit);
        return app.exec();
    }
    QApplication app(argc, argv);
    ToolStateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_toolstate.moc"
