// What the tool reads and what it says, through the real window, on Linux and on Windows (under
// Wine): files another editor saved as UTF-8, values whose bytes are not GBK, names and addresses
// a launcher cannot use, and every text the operator is shown being Chinese and in the form of the
// platform.
#include "AppTestSupport.h"
#include "AddGameList.h"
#include "Reasons.h"
#include "Translations.h"
#include "Widgets.h"

#include "util/ListFiles.h"

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

class TextFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InstallQtTranslations(*qApp); }
    void cleanup() { TAddGameListFrm::scriptedSession = nullptr; }

    void utf8SettingsAreReadAndWrittenBackAsGbk_data();
    void utf8SettingsAreReadAndWrittenBackAsGbk();
    void settingsValuesWithoutGbkFormAreRefused();
    void utf8RecordIsReadAndWrittenBackAsGbk_data();
    void utf8RecordIsReadAndWrittenBackAsGbk();
    void bytesThatAreNotGbkAreKeptUnlessEdited_data();
    void bytesThatAreNotGbkAreKeptUnlessEdited();
    void namesTheLauncherCannotUseAreRefused_data();
    void namesTheLauncherCannotUseAreRefused();
    void addressProblemsAreNamed_data();
    void addressProblemsAreNamed();
    void unreachableServerAddressesAreQuestioned_data();
    void unreachableServerAddressesAreQuestioned();
    void signedListThroughALinkKeepsTheLink();
    void reasonsAreChinese_data();
    void reasonsAreChinese();
    void programErrorsAreChinese();
    void fileDialogColumnsAreChinese();
    void generatedLauncherIsNamedInNativeForm();
    void shortcutLettersAreUniquePerTab();
};

namespace {

QString PlainList(const QByteArray& file)
{
    return FromGbk(DescrambleListFile(file.toStdString(), ListKey()));
}

const char* const kBom = "\xEF\xBB\xBF";

// Config.ini with every value given as text in UTF-8.
QByteArray SettingsText(const QByteArray& lnkName, const QByteArray& group, const QByteArray& serverName)
{
    return QByteArray("[LoginInfo]\r\nLnkName=") + lnkName
        + "\r\nClientFileName=mir.exe\r\nClientLocalFileName=core.dll\r\n"
          "GameListURL=http://127.0.0.1/List.txt\r\nPatchListURL=http://127.0.0.1/PatchList.txt\r\nMainJpg=0\r\n"
          "[ServerList]\r\nGroupCount=1\r\nGroup1=" + group + "\r\nListCount=1\r\nServerArray1=" + group
        + "\r\nServerName1=" + serverName
        + "\r\nServerIP1=10.0.0.1\r\nServerPort1=7000\r\nServerNoticeURL1=http://n/\r\nServerHomeURL1=http://h/\r\n";
}

// A symbolic link as an operator makes one to publish into a web root. Under Wine the system's
// call makes nothing; a link made on the Unix side is one Wine follows, as Windows follows its own.
bool MakeLink(const QString& target, const QString& relativeTarget, const QString& link)
{
#ifdef _WIN32
    if (CreateSymbolicLinkW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(link).utf16()),
            reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        && QFileInfo::exists(link))
        return true;
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return false;
    char* unixLink = unixName(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(link).utf16()));
    if (!unixLink) return false;
    std::wstring command = L"ln -s " + relativeTarget.toStdWString() + L" " + QString::fromUtf8(unixLink).toStdWString();
    HeapFree(GetProcessHeap(), 0, unixLink);
    // Wine runs a Unix program it is given by its path, as it runs a Windows one.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return QFileInfo::exists(link);
#else
    Q_UNUSED(target);
    return QFile::link(relativeTarget, link);
#endif
}

} // namespace

// ---- Files another editor saved as UTF-8

void TextFaultsTest::utf8SettingsAreReadAndWrittenBackAsGbk_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("group");
    // "中文" in UTF-8 is also valid GBK ("涓枃"): only the mark tells.
    QTest::newRow("byte-order mark") << QByteArray(kBom) << QStringLiteral("中文") << QStringLiteral("电信");
    // Three characters are nine bytes, whose last pair is no GBK character.
    QTest::newRow("valid only as UTF-8") << QByteArray() << QStringLiteral("龙城区") << QStringLiteral("网通区");
}

void TextFaultsTest::utf8SettingsAreReadAndWrittenBackAsGbk()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QString, name);
    QFETCH(QString, group);
    const QByteArray text = SettingsText(name.toUtf8(), group.toUtf8(), name.toUtf8());
    MainWindowFixture fx;
    fx.write("Config.ini", prefix + text);
    TMainFrm& f = fx.start();

    QCOMPARE(f.LnkEdt->text(), name);
    QCOMPARE(f.ComboBox1->itemText(0), group);
    QCOMPARE(f.ListView1->topLevelItem(0)->text(1), name);
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QVERIFY2(fx.lastMessage().text.contains("UTF-8") && fx.lastMessage().text.contains("GB2312/GBK"),
        qUtf8Printable(fx.lastMessage().text));

    // Players get GBK.
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QVERIFY(PlainList(fx.read("List.txt")).endsWith(group + "|" + name + "|10.0.0.1|7000|http://n/|http://h/"));

    // The file is still to be written back, and one save writes all of it as GBK.
    QCOMPARE(f.UnsavedTabs().size(), 2);
    f.bsSkinButton2->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("登陆器配置信息已保存！"));
    QCOMPARE(fx.read("Config.ini"), QByteArray::fromStdString(ToGbk(QString::fromUtf8(text)).value()));
    QVERIFY(f.UnsavedTabs().isEmpty());
}

// Values GBK cannot hold are named at start, refused where they are used, and never published or
// mixed into a GBK file.
void TextFaultsTest::settingsValuesWithoutGbkFormAreRefused()
{
    const QByteArray original = kBom + SettingsText("한국", "电信", "테스트");
    MainWindowFixture fx;
    fx.write("Config.ini", original);
    TMainFrm& f = fx.start();
    QCOMPARE(f.LnkEdt->text(), QStringLiteral("한국"));
    QCOMPARE(f.Mes->messages.size(), 1);
    const QString start = fx.lastMessage().text;
    QVERIFY2(start.contains(QStringLiteral("服务器列表第1行的游戏名称、游戏名称")), qUtf8Printable(start));

    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().text,
        QStringLiteral("第1行 [游戏名称] 含有无法用GB2312/GBK编码保存的字符，游戏列表文件未生成"));
    QVERIFY(!QFile::exists(fx.path("List.txt")));
    QCOMPARE(f.ListView1->currentItem(), f.ListView1->topLevelItem(0));

    // The server's name mended, saving that tab writes the whole file: the other tab's name too.
    f.ListView1->topLevelItem(0)->setText(1, QStringLiteral("测试"));
    f.bsSkinButton9->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("游戏名称中含有无法用GB2312/GBK编码保存的字符，配置未保存"));
    QCOMPARE(f.focusWidget(), f.LnkEdt);
    QCOMPARE(fx.read("Config.ini"), original);

    f.LnkEdt->setText(QStringLiteral("韩国"));
    f.bsSkinButton9->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("游戏列表配置信息已保存！"));
    QCOMPARE(fx.read("Config.ini"),
        QByteArray::fromStdString(ToGbk(QString::fromUtf8(SettingsText("韩国", "电信", "测试"))).value()));
    QVERIFY(f.UnsavedTabs().isEmpty());
}

void TextFaultsTest::utf8RecordIsReadAndWrittenBackAsGbk_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QString>("text");
    const QString line = QStringLiteral("0\tData/\t%1.dat\t0123456789abcdef0123456789abcdef\thttp://h/a.dat\r\n");
    QTest::newRow("byte-order mark") << QByteArray(kBom) << QStringLiteral(";补丁\r\n") + line.arg(QStringLiteral("地图"));
    QTest::newRow("valid only as UTF-8") << QByteArray() << QStringLiteral(";补丁\r\n") + line.arg(QStringLiteral("龙城区"));
}

void TextFaultsTest::utf8RecordIsReadAndWrittenBackAsGbk()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QString, text);
    const QString record = QStringLiteral("更新补丁记录.txt");
    MainWindowFixture fx;
    fx.write(record, prefix + text.toUtf8());
    TMainFrm& f = fx.start();
    QCOMPARE(f.Memo1->toPlainText(), QString(text).replace("\r\n", "\n"));
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QVERIFY2(fx.lastMessage().text.contains("UTF-8"), qUtf8Printable(fx.lastMessage().text));
    QCOMPARE(f.UnsavedTabs(), QStringList{f.RzPageControl1->tabText(2)});

    f.SaveTxtBtn->click();
    QCOMPARE(fx.read(record), QByteArray::fromStdString(ToGbk(text).value()));
    QVERIFY(f.UnsavedTabs().isEmpty());
}

// ---- Bytes that are not GBK, on every platform

void TextFaultsTest::bytesThatAreNotGbkAreKeptUnlessEdited_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::newRow("lone lead byte at the end") << QByteArray("ab\xB2");
    QTest::newRow("invalid pair") << QByteArray("a\x81\x20z");
    QTest::newRow("trail byte out of range") << QByteArray("a\xA1\x7Fz");
}

// Values that are not GBK are shown with U+FFFD where they are damaged, reported once at start by
// the fields they belong to, and written back byte for byte by both saves and the list unless
// the user edits them; a server added to such a group is published under the group's own bytes.
void TextFaultsTest::bytesThatAreNotGbkAreKeptUnlessEdited()
{
    QFETCH(QByteArray, bad);
    MainWindowFixture fx;
    const QByteArray ini = "[LoginInfo]\r\nLnkName=" + bad + "\r\nClientFileName=c\r\nClientLocalFileName=l\r\n"
        "GameListURL=" + bad + "\r\nPatchListURL=p\r\nMainJpg=0\r\n"
        "[ServerList]\r\nGroupCount=2\r\nGroup1=G\r\nGroup2=" + bad + "\r\nListCount=1\r\n"
        "ServerArray1=" + bad + "\r\nServerName1=" + bad + "\r\nServerIP1=1.2.3.4\r\nServerPort1=7000\r\n"
        "ServerNoticeURL1=http://n/\r\nServerHomeURL1=http://h/\r\n";
    fx.write("Config.ini", ini);
    TMainFrm& f = fx.start();
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    const QString report = fx.lastMessage().text;
    QVERIFY2(report.contains(QStringLiteral("第2个服务器组、服务器列表第1行的服务器组、服务器列表第1行的游戏名称、"
                                            "游戏名称、游戏列表地址")),
        qUtf8Printable(report));
    for (const char* key : {"LnkName", "GameListURL", "Group2", "ServerArray1", "ServerName1"})
        QVERIFY2(!report.contains(QLatin1String(key)), qUtf8Printable(report));
    QVERIFY(f.LnkEdt->text().contains(QChar::ReplacementCharacter));
    QVERIFY(!f.LnkEdt->text().contains(QLatin1Char('?')));
    QVERIFY(f.ComboBox1->itemText(1).contains(QChar::ReplacementCharacter));

    // Both saves, with nothing edited, give the file back as it was.
    f.bsSkinButton2->click();
    f.bsSkinButton9->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("游戏列表配置信息已保存！"));
    QCOMPARE(fx.read("Config.ini"), ini);

    // A change through the entry dialog that leaves the name and group alone keeps their bytes.
    // Their text has no GBK form, yet the dialog still checks the other fields as the list will.
    f.ListView1->setCurrentItem(f.ListView1->topLevelItem(0));
    QString refused;
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        d->ServerIPEdt->setText("5.6.7.8");
        d->ServerArrayEdt->setCurrentIndex(1);
        d->ServerNoticeURLEdt->setText("notice.example");
        d->OK->click();
        refused = MainFrm->Mes->messages.last().text;
        d->ServerNoticeURLEdt->setText("http://n/");
        d->OK->click();
    };
    f.ChangeGameList->click();
    QVERIFY2(refused.startsWith(QStringLiteral("公告地址必须是以 http:// 或 https:// 开头的网址")), qUtf8Printable(refused));

    // A new server in the damaged group.
    TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
        d->ServerArrayEdt->setCurrentIndex(1);
        d->ServerNameEdt->setText("new");
        d->ServerIPEdt->setText("9.9.9.9");
        d->ServerPortEdt->SetText("7001");
        d->ServerNoticeURLEdt->setText("http://n2/");
        d->ServerHomeURLEdt->setText("http://h2/");
        d->OK->click();
    };
    f.AddGameList->click();
    QCOMPARE(f.ListView1->topLevelItemCount(), 2);

    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    const QByteArray plain = QByteArray::fromStdString(DescrambleListFile(fx.read("List.txt").toStdString(), ListKey()));
    QVERIFY(plain.contains("\r\n" + bad + "|" + bad + "|5.6.7.8|7000|http://n/|http://h/\r\n"));
    QVERIFY(plain.endsWith("\r\n" + bad + "|new|9.9.9.9|7001|http://n2/|http://h2/"));

    // An edited field is written as it now stands.
    f.LnkEdt->setText("new");
    f.bsSkinButton2->click();
    const QByteArray after = fx.read("Config.ini");
    QVERIFY(after.contains("\r\nLnkName=new\r\n"));
    QVERIFY(after.contains("\r\nGameListURL=" + bad + "\r\n"));
}

// ---- What a launcher cannot use

void TextFaultsTest::namesTheLauncherCannotUseAreRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    const QString separator = QStringLiteral("不能包含“/”或“\\”");
    const QString device = QStringLiteral("是Windows保留的设备名");
    QTest::newRow("client in a folder") << "ClientFileEdt" << "bin/game.exe" << separator;
    QTest::newRow("client in a parent folder") << "ClientFileEdt" << "..\\game.exe" << separator;
    QTest::newRow("client is a device") << "ClientFileEdt" << "aux.exe" << device;
    QTest::newRow("client as a short alias") << "ClientFileEdt" << "GAME~1.EXE" << QStringLiteral("“~”后跟数字");
    QTest::newRow("core file ends in a dot") << "ClientLocalFileEdt" << "core.dll." << QStringLiteral("不能以点或空格结尾");
    QTest::newRow("core file with a colon") << "ClientLocalFileEdt" << "c:core.dll" << QStringLiteral("不能包含 : ? *");
    QTest::newRow("shortcut is a device") << "LnkEdt" << "CON" << device;
    QTest::newRow("shortcut with a question mark") << "LnkEdt" << QStringLiteral("龙城?") << QStringLiteral("不能包含 : ? *");
}

// A launcher whose client is "bin/game.exe" or "aux.exe" always says "找不到游戏程序": the tool
// checks the names with the launcher's own rules before it asks where to save.
void TextFaultsTest::namesTheLauncherCannotUseAreRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.LnkEdt->setText(QStringLiteral("龙城登陆器"));
    f.ClientFileEdt->setText("mir.exe");
    f.ClientLocalFileEdt->setText("core.dll");
    auto* edit = f.findChild<QLineEdit*>(field);
    QVERIFY(edit);
    edit->setText(text);
    f.LauncherSaveDialog->nextAnswers << fx.path("out.exe");
    f.bsSkinButton1->click();
    const QString shown = fx.lastMessage().text;
    QVERIFY2(shown.contains(QStringLiteral("“%1”不能用作文件名：").arg(text)) && shown.contains(reason), qUtf8Printable(shown));
    QCOMPARE(f.focusWidget(), edit);
    QCOMPARE(f.LauncherSaveDialog->executions, 0);
    QVERIFY(!QFile::exists(fx.path("out.exe")));
}

void TextFaultsTest::addressProblemsAreNamed_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("notSaid");
    // A full-width space, as a Chinese input method types it, is a space to the operator.
    QTest::newRow("list address with a full-width space at the end")
        << "GameListURLEdt" << QStringLiteral("http://127.0.0.1/List.txt　") << QStringLiteral("空格") << QStringLiteral("开头");
    QTest::newRow("list address with a space inside")
        << "PatchListURLEdt" << "http://127.0.0.1/Patch List.txt" << QStringLiteral("空格") << QStringLiteral("开头");
    QTest::newRow("list address of another scheme")
        << "PatchListURLEdt" << "ftp://127.0.0.1/PatchList.txt" << QStringLiteral("必须以 http:// 或 https:// 开头")
        << QStringLiteral("主机名");
    QTest::newRow("list address without a host")
        << "GameListURLEdt" << "http:///List.txt" << QStringLiteral("缺少主机名") << QStringLiteral("开头");
    QTest::newRow("notice address with a space at the end")
        << "ServerNoticeURLEdt" << "http://n.example/ " << QStringLiteral("公告地址不能包含空格") << QStringLiteral("开头");
    QTest::newRow("home page without a host")
        << "ServerHomeURLEdt" << "https://" << QStringLiteral("网站主页在 http:// 或 https:// 之后缺少主机名")
        << QStringLiteral("必须是");
}

void TextFaultsTest::addressProblemsAreNamed()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, said);
    QFETCH(QString, notSaid);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    QString shown;
    if (field.startsWith("Server")) {
        // The server entry dialog.
        bool added = true;
        TAddGameListFrm::scriptedSession = [&](TAddGameListFrm* d) {
            d->ServerNameEdt->setText("S");
            d->ServerIPEdt->setText("10.0.0.1");
            d->ServerPortEdt->SetText("7000");
            d->ServerNoticeURLEdt->setText("http://n/");
            d->ServerHomeURLEdt->setText("http://h/");
            d->findChild<QLineEdit*>(field)->setText(text);
            d->OK->click();
            shown = MainFrm->Mes->messages.last().text;
            QCOMPARE(d->focusWidget(), d->findChild<QLineEdit*>(field));
            added = d->result() == QDialog::Accepted;
        };
        f.AddGameList->click();
        QVERIFY(!added);
        QCOMPARE(f.ListView1->topLevelItemCount(), 0);
    } else {
        f.LnkEdt->setText(QStringLiteral("龙城登陆器"));
        f.ClientFileEdt->setText("mir.exe");
        auto* edit = f.findChild<QLineEdit*>(field);
        edit->setText(text);
        f.LauncherSaveDialog->nextAnswers << fx.path("out.exe");
        f.bsSkinButton1->click();
        shown = fx.lastMessage().text;
        QCOMPARE(f.focusWidget(), edit);
        QCOMPARE(f.LauncherSaveDialog->executions, 0);
    }
    QVERIFY2(shown.contains(said) && !shown.contains(notSaid), qUtf8Printable(shown));
}

void TextFaultsTest::unreachableServerAddressesAreQuestioned_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("questioned");
    QTest::newRow("number above 255") << "10.0.0.300" << true;
    QTest::newRow("three numbers") << "10.0.1" << true;
    QTest::newRow("empty label") << "game..example.com" << true;
    QTest::newRow("hyphen first") << "-game.example.com" << true;
    QTest::newRow("IPv4 address") << "10.0.0.255" << false;
    QTest::newRow("host name") << "game-1.example.com" << false;
}

// The launcher passes such an address on and the game cannot connect: the operator is asked,
// and "no" publishes nothing.
void TextFaultsTest::unreachableServerAddressesAreQuestioned()
{
    QFETCH(QString, ip);
    QFETCH(bool, questioned);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.AddServerEntry("G", "S1", "10.0.0.1", "7000", "http://n/", "http://h/");
    f.AddServerEntry("G", "S2", ip, "7000", "http://n/", "http://h/");
    f.bsSkinButton8->click();
    if (!questioned) {
        QCOMPARE(f.Mes->unscriptedQuestions, 0);
        QVERIFY(QFile::exists(fx.path("List.txt")));
        return;
    }
    QCOMPARE(f.Mes->unscriptedQuestions, 1);
    const MessageRecord asked = f.Mes->messages.last();
    QCOMPARE(asked.kind, MsgKind::Confirmation);
    QVERIFY2(asked.text.contains(QStringLiteral("第2行“%1”").arg(ip)), qUtf8Printable(asked.text));
    QVERIFY(!QFile::exists(fx.path("List.txt")));
    QCOMPARE(f.ListView1->currentItem(), f.ListView1->topLevelItem(1));

    f.Mes->nextAnswers << MsgResult::Yes;
    f.bsSkinButton8->click();
    QVERIFY(PlainList(fx.read("List.txt")).contains("|S2|" + ip + "|"));
}

// ---- Lists published through a link into the web root, signed

void TextFaultsTest::signedListThroughALinkKeepsTheLink()
{
    MainWindowFixture fx;
    const QString tool = fx.path("tool"), web = fx.path("web");
    QVERIFY(QDir().mkpath(tool));
    QVERIFY(QDir().mkpath(web));
    {
        QFile old(web + "/List.txt");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old list\r\n");
    }
    if (!MakeLink(web + "/List.txt", "../web/List.txt", tool + "/List.txt"))
        QSKIP("this system makes no symbolic links for this user");

    SetAppDirOverride(tool);
    TMainFrm& f = fx.start();
    f.SignListsChk->click();
    f.bsSkinInputDialog1->nextAnswers << QStringLiteral("link passphrase") << QStringLiteral("link passphrase");
    f.AddServerEntry("G", "S", "10.0.0.1", "7000", "http://n/", "http://h/");
    f.bsSkinButton8->click();
    QVERIFY2(fx.lastMessage().text.startsWith(QStringLiteral("游戏列表生成成功")), qUtf8Printable(fx.lastMessage().text));

    // The list and its signature side by side in the web root; the link still leads there.
    QFile published(web + "/List.txt");
    QVERIFY(published.open(QIODevice::ReadOnly));
    const QByteArray list = published.readAll();
    QVERIFY(PlainList(list).endsWith("G|S|10.0.0.1|7000|http://n/|http://h/"));
    QVERIFY(QFile::exists(web + "/List.txt.sig"));
    QVERIFY(!QFile::exists(tool + "/List.txt.sig"));
    QFile throughLink(tool + "/List.txt");
    QVERIFY(throughLink.open(QIODevice::ReadOnly));
    QCOMPARE(throughLink.readAll(), list);
    QCOMPARE(QDir(web).entryList(QDir::Files, QDir::Name), (QStringList{"List.txt", "List.txt.sig"}));
}

// ---- Every reason and every error in Chinese

void TextFaultsTest::reasonsAreChinese_data()
{
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QString>("shown");
    QTest::newRow("known system error") << QByteArray(std::strerror(EACCES)) << QStringLiteral("没有访问权限");
    QTest::newRow("system error without words") << QByteArray(std::strerror(EPIPE))
                                                << QStringLiteral("未知错误（代码 %1）").arg(EPIPE);
    QTest::newRow("text of no system") << QByteArray("the frobnicator failed") << QStringLiteral("未知错误");
#ifdef _WIN32
    QTest::newRow("known Windows error") << QByteArray::fromStdString(WindowsErrorText(ERROR_SHARING_VIOLATION))
                                         << QStringLiteral("文件正被其他程序占用");
    QTest::newRow("Windows error without words") << QByteArray::fromStdString(WindowsErrorText(ERROR_BAD_NETPATH))
                                                 << QStringLiteral("未知错误（代码 %1）").arg(ERROR_BAD_NETPATH);
#endif
}

void TextFaultsTest::reasonsAreChinese()
{
    QFETCH(QByteArray, reason);
    QFETCH(QString, shown);
    QCOMPARE(ReasonText(reason.toStdString()), shown);
}

// The handler of last resort: the exception's English text stays in the log.
void TextFaultsTest::programErrorsAreChinese()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    const struct {
        std::function<void()> handler;
        QString said;
    } cases[] = {
        {[] { throw std::runtime_error("vector::_M_range_check: __n (which is 3) >= this->size()"); },
            QStringLiteral("程序内部错误")},
        {[] { throw std::system_error(ENOSPC, std::generic_category(), "write"); }, QStringLiteral("磁盘空间不足")},
        {[] { throw std::bad_alloc(); }, QStringLiteral("内存不足")},
    };
    for (const auto& c : cases) {
        f.RunHandler(c.handler);
        const MessageRecord shown = fx.lastMessage();
        QCOMPARE(shown.kind, MsgKind::Error);
        QVERIFY2(shown.text.startsWith(QStringLiteral("程序出错，本次操作未完成：")) && shown.text.contains(c.said),
            qUtf8Printable(shown.text));
        QVERIFY2(!shown.text.contains(QRegularExpression("[A-Za-z]{3,}")), qUtf8Printable(shown.text));
    }
}

// Qt's file list shows sizes and dates in the system's locale; the tool's are Chinese.
void TextFaultsTest::fileDialogColumnsAreChinese()
{
    SetUpApplication();
    QCOMPARE(QLocale().language(), QLocale::Chinese);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    fx.write("a.dat", QByteArray(512, 'a'));

    const auto dialog = f.bsSkinOpenDialog1->MakeDialog(&f);
    dialog->setDirectory(fx.dir.path());
    auto* proxy = dialog->proxyModel();
    QVERIFY(proxy);
    auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    QVERIFY(files);
    QModelIndex source;
    QVERIFY(QTest::qWaitFor([&] {
        source = files->index(fx.path("a.dat"));
        return source.isValid() && files->size(source) == 512;
    }));
    const QModelIndex row = proxy->mapFromSource(source);
    QCOMPARE(row.siblingAtColumn(1).data().toString(), QStringLiteral("512 字节"));
    const QString date = row.siblingAtColumn(3).data().toString();
    QVERIFY2(date.startsWith(QFileInfo(fx.path("a.dat")).lastModified().toString("yyyy/M/d")), qUtf8Printable(date));
}

// The launcher save dialog has a title, and the path in the success message has the platform's
// own separators and a space before the text after it.
void TextFaultsTest::generatedLauncherIsNamedInNativeForm()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.LnkEdt->setText(QStringLiteral("龙城登陆器"));
    f.ClientFileEdt->setText("mir.exe");
    const QString out = fx.path(QStringLiteral("龙城登陆器.exe"));
    f.LauncherSaveDialog->nextAnswers << out;
    f.bsSkinButton1->click();
    QVERIFY(!f.LauncherSaveDialog->Title.isEmpty());
    QCOMPARE(fx.lastMessage().text, QDir::toNativeSeparators(out) + QStringLiteral(" 已生成完毕!"));
#ifdef _WIN32
    QVERIFY(!fx.lastMessage().text.contains(QLatin1Char('/')));
#endif
}

// Alt with a letter presses one button of the tab shown, never the first of two.
void TextFaultsTest::shortcutLettersAreUniquePerTab()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    for (QWidget* tab : {f.TabSheet1, f.TabSheet2, f.TabSheet3}) {
        QMap<QChar, QString> taken;
        for (const QAbstractButton* button : tab->findChildren<QAbstractButton*>()) {
            const qsizetype amp = button->text().indexOf(QLatin1Char('&'));
            if (amp < 0 || amp + 1 >= button->text().size()) continue;
            const QChar letter = button->text()[amp + 1].toUpper();
            QVERIFY2(!taken.contains(letter),
                qUtf8Printable(QStringLiteral("%1 和 %2").arg(taken.value(letter), button->text())));
            taken.insert(letter, button->text());
        }
    }
}

QTEST_MAIN(TextFaultsTest)
#include "tst_textfaults.moc"
