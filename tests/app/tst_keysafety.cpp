// What could break the launchers already handed out with one ordinary action: key accidents, the
// signing choice, unsigned publications, linked lists, bad addresses and rows, a shrinking update
// list, closing with unsaved work. Each is refused or asked about, through the real window.
#include "AddGameList.h"
#include "AppTestSupport.h"
#include "SigningTestSupport.h"
#include "Translations.h"

#include "util/ListSignature.h"
#include "util/ListFiles.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <functional>
#include <memory>
#include <sys/mount.h>

enum class Accident { PrivateMoved, PublicReplaced, PrivateRestoredOverNewerPair, PrivateDamaged, ReadOnlyFolder };
Q_DECLARE_METATYPE(Accident)

namespace {

const QString kPass = kOperatorPass;

// A tmpfs mounted for one test and detached when it ends.
class ScratchMount {
public:
    bool mount(const QString& dir)
    {
        QDir().mkpath(dir);
        if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=4194304") != 0) return false;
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

// Every file of the folder with its bytes.
QMap<QString, QByteArray> Files(const QString& dir)
{
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile in(info.filePath());
        files[info.fileName()] = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

// A key pair made in the window by a first signed publication, with a launcher carrying it.
void MakeKeyAndLauncher(MainWindowFixture& fx)
{
    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    f.SignListsChk->setChecked(true);
    AnswerPassphrase(f, kPass, 2);
    f.LauncherSaveDialog->nextAnswers << fx.path("handed-out.exe");
    f.bsSkinButton1->click();
    AddTestServer(f);
    f.bsSkinButton8->click();
    QVERIFY(QFile::exists(AppDir() + "ListSignKey.pem"));
    QVERIFY(QFile::exists(AppDir() + "List.txt.sig"));
}

} // namespace

class KeySafetyTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { TAddGameListFrm::scriptedSession = nullptr; }
    void keyAccidentsAreRefused_data();
    void keyAccidentsAreRefused();
    void restoringThePairSignsForTheLaunchersHandedOut();
    void regenerationIsExplicitAndKeepsTheOldPair();
    void signingChoiceIsKeptWithoutSaving();
    void unsignedPublicationWithAKeyAsksAndRemovesTheStaleSignature();
    void signatureLiesBesideALinkedListsTarget();
    void badListAddressesAreRefusedAtTheirField_data();
    void badListAddressesAreRefusedAtTheirField();
    void badRowsAreRefusedInTheDialog_data();
    void badRowsAreRefusedInTheDialog();
    void loadedRowsAreCheckedBeforePublishing();
    void patchTabOpensWithTheRecordAndAShrinkingListAsks();
    void closingWithUnsavedChangesAsks();
    void qtTextsAreChinese();
    void settingsWriteFailureIsChinese();
    void linuxTemplateIsSavedWithoutExe();
    void byteOrderMarkOfConfigIni();
};

void KeySafetyTest::keyAccidentsAreRefused_data()
{
    QTest::addColumn<Accident>("accident");
    QTest::addColumn<QString>("message");   // a part of the refusal
    QTest::newRow("private key moved away") << Accident::PrivateMoved << QStringLiteral("找不到签名私钥");
    QTest::newRow("public file replaced") << Accident::PublicReplaced << QStringLiteral("不是同一对密钥");
    QTest::newRow("private restored over a newer pair") << Accident::PrivateRestoredOverNewerPair << QStringLiteral("不是同一对密钥");
    QTest::newRow("private key damaged") << Accident::PrivateDamaged << QStringLiteral("不是本工具保存的加密签名私钥");
    QTest::newRow("read-only folder") << Accident::ReadOnlyFolder << QStringLiteral("只读");
}

void KeySafetyTest::keyAccidentsAreRefused()
{
    QFETCH(Accident, accident);
    QFETCH(QString, message);
    MainWindowFixture fx;
    ScratchMount scratch;
    if (accident == Accident::ReadOnlyFolder) {
        // The program's folder is a mount of its own, so it can be made read-only even for root.
        const QString folder = fx.path("program");
        if (!scratch.mount(folder)) QSKIP("mounting is not permitted here");
        SetAppDirOverride(folder);
    }
    const QString dir = AppDir();
    MakeKeyAndLauncher(fx);
    if (QTest::currentTestFailed()) return;

    const QString priv = dir + "ListSignKey.pem", pub = dir + "ListSignKey.pub.pem";
    switch (accident) {
    case Accident::PrivateMoved:
        QVERIFY(QFile::rename(priv, fx.path("elsewhere.pem")));
        break;
    case Accident::PublicReplaced: {
        KeyProblem problem;
        std::string error;
        QVERIFY(OperatorKey::Create(fx.path("other.pem").toStdString(), fx.path("other.pub.pem").toStdString(),
            "another passphrase", problem, error));
        QVERIFY(QFile::remove(pub));
        QVERIFY(QFile::copy(fx.path("other.pub.pem"), pub));
        break;
    }
    case Accident::PrivateRestoredOverNewerPair: {
        // A second pair, as an earlier version made when the private key had gone missing, then
        // the backed-up private key put back alone.
        QVERIFY(QFile::rename(priv, fx.path("backup.pem")));
        QVERIFY(QFile::remove(pub));
        KeyProblem problem;
        std::string error;
        QVERIFY(OperatorKey::Create(priv.toStdString(), pub.toStdString(), "another passphrase", problem, error));
        QVERIFY(QFile::remove(priv));
        QVERIFY(QFile::rename(fx.path("backup.pem"), priv));
        break;
    }
    case Accident::PrivateDamaged: {
        QFile out(priv);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write("-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n");
        break;
    }
    case Accident::ReadOnlyFolder:
        fx.frm.reset();   // the running tool holds its lock file open, which a remount would refuse
        QVERIFY(scratch.makeReadOnly());
        break;
    }
    const auto before = Files(dir);

    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    f.SignListsChk->setChecked(true);
    AnswerPassphrase(f, kPass, 3);
    AddTestServer(f, "S2");
    f.bsSkinButton8->click();
    QVERIFY2(fx.lastMessage().text.contains(message), qPrintable(fx.lastMessage().text));
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Error));
    QVERIFY2(!fx.lastMessage().text.contains("error:"), qPrintable(fx.lastMessage().text));
    f.SavePatchListBtn->click();
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Error));
    f.LauncherSaveDialog->nextAnswers << dir + "new.exe";
    f.bsSkinButton1->click();
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Error));
    // Refused: no list, no signature, no launcher, and above all no new key.
    QCOMPARE(Files(dir), before);
}

void KeySafetyTest::restoringThePairSignsForTheLaunchersHandedOut()
{
    MainWindowFixture fx;
    MakeKeyAndLauncher(fx);
    const std::string carried = ReadKeyBlock(*RecordFromFileTail(fx.read("handed-out.exe").toStdString())).point;
    QVERIFY(QFile::rename(fx.path("ListSignKey.pem"), fx.path("backup.pem")));
    TMainFrm& f = fx.start();
    f.SignListsChk->setChecked(true);
    AddTestServer(f, "S2");
    f.bsSkinButton8->click();   // refused: nothing asked, nothing made
    QCOMPARE(f.bsSkinInputDialog1->queries, 0);
    QVERIFY(QFile::rename(fx.path("backup.pem"), fx.path("ListSignKey.pem")));
    AnswerPassphrase(f, kPass, 1);
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().text, fx.published("游戏列表生成成功", "List.txt", true));
    QVERIFY(SignatureHolds(fx.path("List.txt"), carried));
}

void KeySafetyTest::regenerationIsExplicitAndKeepsTheOldPair()
{
    MainWindowFixture fx;
    MakeKeyAndLauncher(fx);
    const QByteArray oldPrivate = fx.read("ListSignKey.pem"), oldPublic = fx.read("ListSignKey.pub.pem");
    TMainFrm& f = fx.start();

    // Declined: nothing changes.
    f.RegenerateKeyBtn->click();
    QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("已发给玩家的所有登陆器")), qPrintable(fx.lastMessage().text));
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Confirmation));
    QCOMPARE(fx.read("ListSignKey.pem"), oldPrivate);

    f.Mes->nextAnswers << MsgResult::Yes;
    AnswerPassphrase(f, QStringLiteral("新的口令 12345"), 2);
    f.RegenerateKeyBtn->click();
    QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("已重新生成签名密钥")), qPrintable(fx.lastMessage().text));
    const QStringList kept = QDir(fx.dir.path()).entryList({"ListSignKey-*"}, QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), 2);
    QVERIFY(kept[0].endsWith(".pem") && kept[1].endsWith(".pub.pem"));
    QCOMPARE(fx.read(kept[0]), oldPrivate);
    QCOMPARE(fx.read(kept[1]), oldPublic);
    QVERIFY(fx.read("ListSignKey.pub.pem") != oldPublic);

    // The new key signs from now on without another question.
    AddTestServer(f);
    f.SignListsChk->setChecked(true);
    const int asked = f.bsSkinInputDialog1->queries;
    f.bsSkinButton8->click();
    QCOMPARE(f.bsSkinInputDialog1->queries, asked);
    QVERIFY(SignatureHolds(fx.path("List.txt"), PointOf(fx.path("ListSignKey.pub.pem"))));
}

void KeySafetyTest::signingChoiceIsKeptWithoutSaving()
{
    MainWindowFixture fx;
    QDir::setCurrent(fx.dir.path());
    TMainFrm& f = fx.start();
    f.SignListsChk->click();   // no Config.ini yet: tab 1 is written whole
    QVERIFY(f.Mes->messages.isEmpty());
    TMainFrm& again = fx.start();
    QVERIFY(again.SignListsChk->isChecked());
    QCOMPARE(again.LnkEdt->text(), QStringLiteral("Torvane登陆器"));

    again.LnkEdt->setText(QStringLiteral("未保存的名称"));
    again.SignListsChk->click();   // only the choice is written
    TMainFrm& third = fx.start();
    QVERIFY(!third.SignListsChk->isChecked());
    QCOMPARE(third.LnkEdt->text(), QStringLiteral("Torvane登陆器"));
}

void KeySafetyTest::unsignedPublicationWithAKeyAsksAndRemovesTheStaleSignature()
{
    MainWindowFixture fx;
    MakeKeyAndLauncher(fx);
    const QByteArray list = fx.read("List.txt");
    TMainFrm& f = fx.start();
    QVERIFY(!f.SignListsChk->isChecked());   // ticked without saving in an earlier version
    AddTestServer(f, "S2");
    f.bsSkinButton8->click();
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Confirmation));
    QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("会拒绝")), qPrintable(fx.lastMessage().text));
    QCOMPARE(fx.read("List.txt"), list);
    QVERIFY(QFile::exists(fx.path("List.txt.sig")));

    f.Mes->nextAnswers << MsgResult::Yes;
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().text, fx.published("游戏列表生成成功", "List.txt"));
    QVERIFY(fx.read("List.txt") != list);
    QVERIFY(!QFile::exists(fx.path("List.txt.sig")));
}

void KeySafetyTest::signatureLiesBesideALinkedListsTarget()
{
    MainWindowFixture fx;
    QVERIFY(QDir().mkpath(fx.path("www")));
    fx.write("www/List.txt", "old");
    QVERIFY(QFile::link(fx.path("www/List.txt"), fx.path("List.txt")));
    // A signature already there from another machine whose clock ran ahead.
    const std::uint64_t ahead = 4102444800;
    fx.write("www/List.txt.sig", QByteArray::fromStdString(SignatureFileText({"List.txt", ahead, std::string(64, 'x')})));

    TMainFrm& f = fx.start();
    f.SignListsChk->setChecked(true);
    AnswerPassphrase(f, kPass, 2);
    AddTestServer(f);
    f.bsSkinButton8->click();
    QVERIFY(QFileInfo(fx.path("List.txt")).isSymLink());
    QVERIFY(!QFile::exists(fx.path("List.txt.sig")));
    std::uint64_t sequence = 0;
    QVERIFY(SignatureHolds(fx.path("www/List.txt"), PointOf(fx.path("ListSignKey.pub.pem")), &sequence));
    QCOMPARE(quint64(sequence), quint64(ahead + 1));
}

void KeySafetyTest::badListAddressesAreRefusedAtTheirField_data()
{
    QTest::addColumn<bool>("patchList");
    QTest::addColumn<QString>("address");
    QTest::newRow("no scheme") << false << "127.0.0.1:8765/List.txt";
    QTest::newRow("other scheme") << true << "ftp://h/PatchList.txt";
    QTest::newRow("no host") << false << "http:///List.txt";
    QTest::newRow("port without host") << true << "https://:80/PatchList.txt";
}

void KeySafetyTest::badListAddressesAreRefusedAtTheirField()
{
    QFETCH(bool, patchList);
    QFETCH(QString, address);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    QLineEdit* edit = patchList ? f.PatchListURLEdt : f.GameListURLEdt;
    edit->setText(address);
    f.LauncherSaveDialog->nextAnswers << fx.path("out.exe");
    f.bsSkinButton1->click();
    QVERIFY2(fx.lastMessage().text.contains(address) && fx.lastMessage().text.contains("http://"),
        qPrintable(fx.lastMessage().text));
    QCOMPARE(f.focusWidget(), edit);
    QCOMPARE(f.LauncherSaveDialog->executions, 0);
    QVERIFY(!QFile::exists(fx.path("out.exe")));
}

void KeySafetyTest::badRowsAreRefusedInTheDialog_data()
{
    QTest::addColumn<int>("field");    // ServerField
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("port 70000") << int(ServerField::Port) << "70000" << QStringLiteral("服务器端口必须是1到65535之间的数字");
    QTest::newRow("port 0") << int(ServerField::Port) << "0" << QStringLiteral("服务器端口必须是1到65535之间的数字");
    QTest::newRow("notice without scheme") << int(ServerField::Notice) << "n.example.com/" << QStringLiteral("公告地址必须是以 http:// 或 https:// 开头的网址");
    QTest::newRow("home page without scheme") << int(ServerField::Home) << "www.example.com" << QStringLiteral("网站主页必须是以 http:// 或 https:// 开头的网址");
    QTest::newRow("group read as a comment") << int(ServerField::Group) << ";G" << QStringLiteral("所属分组不能以“;”开头");
    QTest::newRow("row at the launcher's line limit") << int(ServerField::Name) << QString(int(kMaxListLine), 'n') << QStringLiteral("服务器名称太长");
}

void KeySafetyTest::badRowsAreRefusedInTheDialog()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.ComboBox1->addItem(";G");   // a group kept from an older Config.ini
    QWidget* focused = nullptr;
    QWidget* expected = nullptr;
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        d->ServerNameEdt->setText("S1");
        d->ServerIPEdt->setText("127.0.0.1");
        d->ServerPortEdt->SetText("7000");
        d->ServerNoticeURLEdt->setText("http://n/");
        d->ServerHomeURLEdt->setText("http://h/");
        QWidget* fields[] = {d->ServerArrayEdt, d->ServerNameEdt, d->ServerIPEdt, d->ServerPortEdt,
            d->ServerNoticeURLEdt, d->ServerHomeURLEdt};
        expected = fields[field];
        switch (ServerField(field)) {
        case ServerField::Group: d->ServerArrayEdt->setCurrentText(text); break;
        case ServerField::Port: d->ServerPortEdt->SetText(text); break;
        default: static_cast<QLineEdit*>(fields[field])->setText(text); break;
        }
        d->OK->click();
        focused = d->focusWidget();
    };
    f.AddGameList->click();
    QVERIFY2(fx.lastMessage().text.startsWith(message), qPrintable(fx.lastMessage().text.left(200)));
    QCOMPARE(f.ListView1->topLevelItemCount(), 0);
    QCOMPARE(focused, expected);
}

void KeySafetyTest::loadedRowsAreCheckedBeforePublishing()
{
    MainWindowFixture fx;
    fx.write("Config.ini", "[ServerList]\r\nGroupCount=1\r\nGroup1=;G\r\nListCount=1\r\nServerArray1=;G\r\n"
                           "ServerName1=S1\r\nServerIP1=127.0.0.1\r\nServerPort1=70000\r\n"
                           "ServerNoticeURL1=http://n/\r\nServerHomeURL1=http://h/\r\n");
    QDir::setCurrent(fx.dir.path());
    TMainFrm& f = fx.start();
    QCOMPARE(f.ListView1->topLevelItemCount(), 1);
    f.bsSkinButton8->click();
    QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("不能以“;”开头")), qPrintable(fx.lastMessage().text));
    QVERIFY(!QFile::exists(fx.path("List.txt")));
}

void KeySafetyTest::patchTabOpensWithTheRecordAndAShrinkingListAsks()
{
    MainWindowFixture fx;
    const auto addEntry = [](TMainFrm& f, const QString& name) {
        f.FileNameEdt->setText(name);
        f.DownAddressEdt->setText("http://h/" + name);
        f.Md5Edt->setText(QString(32, 'a'));
        f.bsSkinButton5->click();
    };
    {
        TMainFrm& f = fx.start();
        for (const char* name : {"a.dat", "b.dat", "c.dat"}) addEntry(f, name);
        f.SavePatchListBtn->click();
        f.SaveTxtBtn->click();
    }

    // The next start shows the record: adding to it keeps every entry, and nothing is asked.
    TMainFrm& f = fx.start();
    QVERIFY(f.Memo1->toPlainText().contains("c.dat"));
    addEntry(f, "d.dat");
    f.SavePatchListBtn->click();
    QCOMPARE(f.Mes->unscriptedQuestions, 0);
    QCOMPARE(ReadPatchList(fx.read("PatchList.txt").toStdString(), ListKey()).entries.size(), std::size_t(4));

    // A list that drops entries asks first, naming how many; declined, nothing is written.
    const QByteArray four = fx.read("PatchList.txt");
    f.Memo1->setPlainText("");
    addEntry(f, "e.dat");
    f.SavePatchListBtn->click();
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Confirmation));
    QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("4个条目")), qPrintable(fx.lastMessage().text));
    QCOMPARE(fx.read("PatchList.txt"), four);
    f.Mes->nextAnswers << MsgResult::Yes;
    f.SavePatchListBtn->click();
    QCOMPARE(ReadPatchList(fx.read("PatchList.txt").toStdString(), ListKey()).entries.size(), std::size_t(1));
}

void KeySafetyTest::closingWithUnsavedChangesAsks()
{
    struct Case {
        const char* label;
        std::function<void(TMainFrm&)> edit;
    };
    const Case edits[] = {
        {"tab 1", [](TMainFrm& f) { f.LnkEdt->setText(QStringLiteral("新名称")); }},
        {"tab 2", [](TMainFrm& f) { AddTestServer(f); }},
        {"tab 3", [](TMainFrm& f) { f.Memo1->appendPlainText("0\tData/\ta.dat\t" + QString(32, 'a') + "\thttp://h/a"); }},
    };
    for (const Case& c : edits) {
        MainWindowFixture fx;
        QDir::setCurrent(fx.dir.path());
        TMainFrm& f = fx.start();
        QVERIFY(f.close());   // nothing changed: closes unasked
        QCOMPARE(f.Mes->messages.size(), 0);

        TMainFrm& g = fx.start();
        c.edit(g);
        QVERIFY2(!g.close(), c.label);   // unscripted: stays
        QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::SaveChanges));
        QVERIFY2(g.isVisible(), c.label);
        g.Mes->nextAnswers << MsgResult::Yes;
        QVERIFY2(g.close(), c.label);   // saved, then closed
        TMainFrm& h = fx.start();
        QVERIFY2(h.UnsavedTabs().isEmpty(), c.label);
        if (QString(c.label) == "tab 1") QCOMPARE(h.LnkEdt->text(), QStringLiteral("新名称"));
        if (QString(c.label) == "tab 2") QCOMPARE(h.ListView1->topLevelItemCount(), 1);
        if (QString(c.label) == "tab 3") QVERIFY(h.Memo1->toPlainText().contains("a.dat"));
        c.edit(h);
        h.Mes->nextAnswers << MsgResult::No;
        QVERIFY2(h.close(), c.label);   // discarded
    }
}

void KeySafetyTest::qtTextsAreChinese()
{
    QVERIFY(InstallQtTranslations(*QCoreApplication::instance()));
    QFileDialog dialog(nullptr, "x");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QVERIFY2(!dialog.labelText(QFileDialog::LookIn).contains("Look"), qPrintable(dialog.labelText(QFileDialog::LookIn)));
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* a : menu->actions()) texts << a->text();
    QVERIFY2(!texts.join(' ').contains("Paste") && texts.join(' ').contains(QStringLiteral("粘贴")), qPrintable(texts.join(' ')));
}

void KeySafetyTest::settingsWriteFailureIsChinese()
{
    MainWindowFixture fx;
    fx.write("Config.ini", "[LoginInfo]\r\nLnkName=x\r\n");
    QFile::setPermissions(fx.path("Config.ini"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QDir::setCurrent(fx.dir.path());
    TMainFrm& f = fx.start();
    f.bsSkinButton2->click();
    QVERIFY2(fx.lastMessage().text.startsWith(QStringLiteral("无法写入配置文件")) && fx.lastMessage().text.contains(QStringLiteral("只读")),
        qPrintable(fx.lastMessage().text));
    f.bsSkinButton9->click();
    QVERIFY2(fx.lastMessage().text.startsWith(QStringLiteral("无法写入配置文件")), qPrintable(fx.lastMessage().text));
    QVERIFY(!fx.lastMessage().text.contains("Unable"));
    QCOMPARE(fx.read("Config.ini"), QByteArray("[LoginInfo]\r\nLnkName=x\r\n"));
}

void KeySafetyTest::linuxTemplateIsSavedWithoutExe()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    const struct { int platform; bool exe; } cases[] = {{1, false}, {0, true}};
    for (const auto& c : cases) {
        f.LauncherPlatformComBox->setCurrentIndex(c.platform);
        f.LauncherSaveDialog->nextAnswers << fx.path("out");
        f.bsSkinButton1->click();
        QCOMPARE(f.LauncherSaveDialog->DefaultSuffix == "exe", c.exe);
        QCOMPARE(f.LauncherSaveDialog->Filters.join(' ').contains("*.exe"), c.exe);
    }
}

void KeySafetyTest::byteOrderMarkOfConfigIni()
{
    MainWindowFixture fx;
    fx.write("Config.ini", "\xEF\xBB\xBF[LoginInfo]\r\nLnkName=abc\r\n");
    QDir::setCurrent(fx.dir.path());
    TMainFrm& f = fx.start();
    QCOMPARE(f.LnkEdt->text(), QStringLiteral("abc"));
    f.bsSkinButton2->click();
    // The mark says UTF-8: the file is written back as GBK, which has no mark.
    const QByteArray saved = fx.read("Config.ini");
    QVERIFY(saved.startsWith("[LoginInfo]\r\nLnkName=abc\r\n"));
    QCOMPARE(saved.count("[LoginInfo]"), 1);
}

QTEST_MAIN(KeySafetyTest)
#include "tst_keysafety.moc"
