// Tab 1 through the real window: first-start defaults, settings round trip, validation and
// launcher generation.
#include "AppTestSupport.h"
#include "Gbk.h"
#include "Widgets.h"

#include "util/Profile.h"

#include <QProcess>
#include <QTreeWidget>

class LauncherTabTest : public QObject {
    Q_OBJECT

private slots:
    void firstStartShowsDefaultsAndTheSameNamesTwice();
    void settingsRoundTripWithGbkText();
    void loadsFromProgramDirectoryNotWorkingDirectory();
    void mainJpgOutsideTheItemsSelectsNothing();
    void randomButtonsDrawNewNames();
    void unencodableTextIsRefusedOnSave();
    void saveFailureIsShownAndNotConfirmed();
    void requiredFieldsAreCheckedAfterTrimming_data();
    void requiredFieldsAreCheckedAfterTrimming();
    void overLongFieldsAreRefused_data();
    void overLongFieldsAreRefused();
    void cancelWritesNothing();
    void generatesOntoNewAndExistingFiles();
    void otherLookIndexAppendsOneMoreRecord();
    void generationFailureIsReportedAndLeavesTheFile();
    void generatedLauncherPrintsItsRecord();
    void lineBreaksInOneLineFieldsAreRefused_data();
    void lineBreaksInOneLineFieldsAreRefused();
    void lookValueBeyondTheItemsIsWrittenBack_data();
    void lookValueBeyondTheItemsIsWrittenBack();
    void captionsAreExactlyTheirTexts();

private:
    // Fills the five one-line edits with values that pass every check, so a test can then spoil a
    // single field and see that field alone refused. The name's five characters take ten GBK
    // bytes, which is well under the twenty-byte limit tested below.
    void fillValid(TMainFrm& f)
    {
        f.LnkEdt->setText(QStringLiteral("测试登陆器"));
        f.ClientFileEdt->setText("client.dll");
        f.ClientLocalFileEdt->setText("core.dll");
        f.GameListURLEdt->setText("http://127.0.0.1:8080/List.txt");
        f.PatchListURLEdt->setText("http://127.0.0.1:8080/PatchList.txt");
    }
};

void LauncherTabTest::firstStartShowsDefaultsAndTheSameNamesTwice()
{
    MainWindowFixture fx;
    // The first start runs against an empty program directory, so every value checked here is a
    // built-in default rather than one read from Config.ini.
    TMainFrm& f = fx.start();
    QCOMPARE(f.LnkEdt->text(), QStringLiteral("Torvane登陆器"));
    QVERIFY(f.ClientFileEdt->text().endsWith(".dll"));
    QVERIFY(f.ClientLocalFileEdt->text().endsWith(".dll"));
    // The two drawn names must differ, because the client file and the core file are separate
    // files.
    QVERIFY(f.ClientFileEdt->text() != f.ClientLocalFileEdt->text());
    QCOMPARE(f.GameListURLEdt->text(), QStringLiteral("http://127.0.0.1/List.txt"));
    QCOMPARE(f.PatchListURLEdt->text(), QStringLiteral("http://127.0.0.1/PatchList.txt"));
    QCOMPARE(f.RzRadioGroupMainImages->ItemIndex(), 0);
    QVERIFY(!f.RzRadioGroupMainImages->isEnabled());
    QCOMPARE(f.ComboBox1->count(), 2);
    QCOMPARE(f.ComboBox1->currentIndex(), 0);
    QCOMPARE(f.RzPageControl1->currentIndex(), 0);
    // Tab 3 is both hidden and disabled, so it cannot be reached by clicking or by switching to
    // it.
    QVERIFY(!f.RzPageControl1->isTabVisible(3));
    QVERIFY(!f.RzPageControl1->isTabEnabled(3));
    // The window opens at a fixed 511 by 396 size.
    QCOMPARE(f.size(), QSize(511, 396));

    const QString client = f.ClientFileEdt->text(), core = f.ClientLocalFileEdt->text();
    // Starting again over the same directory must show the same two drawn names. Yet the last
    // check proves no Config.ini holds them, so the names are not redrawn on each start.
    TMainFrm& again = fx.start();
    QCOMPARE(again.ClientFileEdt->text(), client);
    QCOMPARE(again.ClientLocalFileEdt->text(), core);
    QVERIFY(!QFile::exists(fx.path("Config.ini")));  // nothing is saved at start or exit
}

void LauncherTabTest::settingsRoundTripWithGbkText()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.LnkEdt->setText(QStringLiteral(" 电信一区 "));
    f.ClientFileEdt->setText(QStringLiteral("客户端.dll"));
    // The core file name may be empty on save, and it reads back as an empty QString rather than
    // being refused.
    f.ClientLocalFileEdt->setText("");
    f.GameListURLEdt->setText("http://list.example/List.txt");
    f.PatchListURLEdt->setText("http://list.example/PatchList.txt");
    f.bsSkinButton2->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("登陆器配置信息已保存！"));

    const QByteArray ini = fx.read("Config.ini");
    QVERIFY(ini.contains("[LoginInfo]\r\n"));
    // The value must be written as GBK bytes with its surrounding spaces kept, in a section whose
    // header ends in CRLF.
    QVERIFY(ini.contains("LnkName= " + Gbk("电信一区") + " \r\n") || ini.contains("LnkName=" + Gbk(" 电信一区 ")));
    QVERIFY(ini.contains("MainJpg=0"));

    TMainFrm& g = fx.start();
    // The settings file drops spaces around values when reading, as such files always have.
    QCOMPARE(g.LnkEdt->text(), QStringLiteral("电信一区"));
    QCOMPARE(g.ClientFileEdt->text(), QStringLiteral("客户端.dll"));
    QCOMPARE(g.ClientLocalFileEdt->text(), QString());
    QCOMPARE(g.GameListURLEdt->text(), QStringLiteral("http://list.example/List.txt"));
    QCOMPARE(g.PatchListURLEdt->text(), QStringLiteral("http://list.example/PatchList.txt"));
    QCOMPARE(g.RzRadioGroupMainImages->ItemIndex(), 0);
}

void LauncherTabTest::loadsFromProgramDirectoryNotWorkingDirectory()
{
    MainWindowFixture fx;
    // The settings file goes into the fixture's program directory. The working directory is then
    // moved to an unrelated temporary folder, so reading "Saved" proves the path is taken from the
    // program's location.
    fx.write("Config.ini", "[LoginInfo]\r\nLnkName=Saved\r\n");
    QTemporaryDir elsewhere;
    // An empty file in the parent folder sits beside the fixture directory but must not be picked
    // up.
    fx.write("../decoy-not-read.ini", "");
    const QString old = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    TMainFrm& f = fx.start();
    // The working directory is restored before any QCOMPARE, because a failed comparison returns
    // early and would otherwise leave later tests in the wrong folder.
    QDir::setCurrent(old);
    QCOMPARE(f.LnkEdt->text(), QStringLiteral("Saved"));
    // A Config.ini with no groups leaves the combo box empty, unlike the two groups shown at first
    // start.
    QCOMPARE(f.ComboBox1->count(), 0);  // a settings file without groups
}

void LauncherTabTest::mainJpgOutsideTheItemsSelectsNothing()
{
    MainWindowFixture fx;
    fx.write("Config.ini", "[LoginInfo]\r\nMainJpg=3\r\n");
    // The look group has a single item, so MainJpg=3 selects nothing (-1), while MainJpg=0 selects
    // that item.
    QCOMPARE(fx.start().RzRadioGroupMainImages->ItemIndex(), -1);
    fx.write("Config.ini", "[LoginInfo]\r\nMainJpg=0\r\n");
    QCOMPARE(fx.start().RzRadioGroupMainImages->ItemIndex(), 0);
}

void LauncherTabTest::randomButtonsDrawNewNames()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    QStringList seen;
    // 200 rounds at two names each give 400 draws, and more than 100 of them must be distinct, so
    // the buttons cannot be cycling through a small fixed set.
    for (int i = 0; i < 200; ++i) {
        f.bsSkinButton4->click();
        f.bsSkinButton6->click();
        for (const QString& name : {f.ClientFileEdt->text(), f.ClientLocalFileEdt->text()}) {
            QVERIFY(name.endsWith(".dll"));
            // Never a broken character: every name converts back to the same GBK bytes.
            QVERIFY(ToGbk(name).has_value());
            QVERIFY(!name.contains(QChar::ReplacementCharacter));
            seen << name;
        }
    }
    seen.removeDuplicates();
    QVERIFY(seen.size() > 100);
}

void LauncherTabTest::unencodableTextIsRefusedOnSave()
{
    MainWindowFixture fx;
    fx.write("Config.ini", "[LoginInfo]\r\nLnkName=Old\r\n");
    TMainFrm& f = fx.start();
    // The escaped UTF-8 character has no GBK form, so saving must stop on this field.
    f.GameListURLEdt->setText(QString::fromUtf8("http://x/\xF0\x9F\x98\x80"));
    f.bsSkinButton2->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY(fx.lastMessage().text.contains(QStringLiteral("游戏列表地址")));
    // The refusal moves focus to the offending edit, and the earlier file stays byte for byte as
    // it was.
    QCOMPARE(f.focusWidget(), f.GameListURLEdt);
    QCOMPARE(fx.read("Config.ini"), QByteArray("[LoginInfo]\r\nLnkName=Old\r\n"));
}

void LauncherTabTest::saveFailureIsShownAndNotConfirmed()
{
    MainWindowFixture fx;
    // A folder named Config.ini makes the write fail. The error must begin with the fixed prefix,
    // name the path and say that the path is a folder.
    QVERIFY(QDir(fx.dir.path()).mkdir("Config.ini"));  // a folder where the file should be
    TMainFrm& f = fx.start();
    f.bsSkinButton2->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY2(fx.lastMessage().text.startsWith(QStringLiteral("无法写入配置文件 ")), qPrintable(fx.lastMessage().text));
    QVERIFY(fx.lastMessage().text.contains("Config.ini"));
    QVERIFY(fx.lastMessage().text.contains(QStringLiteral("这是一个文件夹")));
    QVERIFY(f.isVisible());  // the program keeps running
}

void LauncherTabTest::requiredFieldsAreCheckedAfterTrimming_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    // Only four fields are required. The core file edit is missing on purpose, since generation
    // accepts it empty.
    const struct { const char* field; const char* message; } cases[] = {
        {"LnkEdt", "要写你的登陆器生成桌面图标时候的名称也称快捷方式"},
        {"ClientFileEdt", "客户端文件不能为空"},
        {"GameListURLEdt", "游戏列表网址不能为空"},
        {"PatchListURLEdt", "游戏更新列表网址不能为空"},
    };
    for (const auto& c : cases) {
        QTest::newRow(QByteArray(c.field) + " empty") << c.field << "" << QString::fromUtf8(c.message);
        // Each field gets two rows, one empty and one of spaces and a tab, so whitespace alone
        // counts as empty after trimming.
        QTest::newRow(QByteArray(c.field) + " spaces") << c.field << " \t  " << QString::fromUtf8(c.message);
    }
}

void LauncherTabTest::requiredFieldsAreCheckedAfterTrimming()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    fillValid(f);
    // The row's field string must equal the edit's objectName, or findChild returns null and
    // QVERIFY fails.
    auto* edit = f.findChild<QLineEdit*>(field);
    QVERIFY(edit);
    edit->setText(value);
    // An answer is queued for the save dialog so that, if validation let the click through, a file
    // would appear. The executions count of 0 shows the dialog never opened.
    f.LauncherSaveDialog->nextAnswers << fx.path("never.exe");
    f.bsSkinButton1->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QCOMPARE(fx.lastMessage().text, message);
    QCOMPARE(f.focusWidget(), edit);
    QCOMPARE(f.LauncherSaveDialog->executions, 0);
    QVERIFY(!QFile::exists(fx.path("never.exe")));
}

void LauncherTabTest::overLongFieldsAreRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    // Limits are counted in GBK bytes after trimming: twenty for the name, twenty for the core
    // name and 120 for an address.
    QTest::newRow("name 20 bytes") << "LnkEdt" << QString(20, 'n') << true;
    QTest::newRow("name 21 bytes") << "LnkEdt" << QString(21, 'n') << false;
    // Ten Chinese characters take 2 × 10 = 20 GBK bytes and pass, while eleven take 22 and are
    // refused.
    QTest::newRow("name 10 Chinese characters") << "LnkEdt" << QStringLiteral("一二三四五六七八九十") << true;
    QTest::newRow("name 11 Chinese characters") << "LnkEdt" << QStringLiteral("一二三四五六七八九十一") << false;
    QTest::newRow("core name 21 bytes") << "ClientLocalFileEdt" << QString(21, 'c') << false;
    QTest::newRow("address 120 bytes") << "GameListURLEdt" << "http://" + QString(113, 'u') << true;
    QTest::newRow("address 121 bytes") << "PatchListURLEdt" << "http://" + QString(114, 'u') << false;
    // With two spaces on each side, 24 characters trim to 20 bytes, so the value is accepted.
    QTest::newRow("spaces around do not count") << "ClientFileEdt" << "  " + QString(20, 'c') + "  " << true;
    QTest::newRow("not in GBK") << "ClientFileEdt" << QString::fromUtf8("\xF0\x9F\x98\x80.dll") << false;
}

void LauncherTabTest::overLongFieldsAreRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    fillValid(f);
    auto* edit = f.findChild<QLineEdit*>(field);
    edit->setText(value);
    f.LauncherSaveDialog->nextAnswers << fx.path("out.exe");
    f.bsSkinButton1->click();
    // The output file exists exactly when the value is accepted. This one comparison covers both
    // outcomes before the branch checks focus or the success message.
    QCOMPARE(QFile::exists(fx.path("out.exe")), accepted);
    if (!accepted) {
        QCOMPARE(f.focusWidget(), edit);
        QCOMPARE(f.LauncherSaveDialog->executions, 0);
    } else {
        QVERIFY(fx.lastMessage().text.endsWith(QStringLiteral("已生成完毕!")));
    }
}

void LauncherTabTest::cancelWritesNothing()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    fillValid(f);
    // A nullopt answer stands for the user cancelling the save dialog. The dialog runs once, no
    // message appears, and the fixture directory stays empty.
    f.LauncherSaveDialog->nextAnswers << std::nullopt;
    f.bsSkinButton1->click();
    QCOMPARE(f.LauncherSaveDialog->executions, 1);
    QVERIFY(f.Mes->messages.isEmpty());
    QCOMPARE(fx.files().size(), 0);
}

void LauncherTabTest::generatesOntoNewAndExistingFiles()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    fillValid(f);
    f.ClientLocalFileEdt->setText("");  // not required
    // The generated file must start with this embedded template's bytes, so the test copies them
    // for comparison.
    const EmbeddedResource* tmpl = FindEmbeddedResource("GameLogin", "exefile");
    QVERIFY(tmpl && tmpl->size > 0);
    const QByteArray templateBytes(reinterpret_cast<const char*>(tmpl->data), qsizetype(tmpl->size));

    const QString out = fx.path("新登陆器.exe");
    // The second round writes onto the file left by the first. The unchanged size of template plus
    // 50549 bytes shows the old content is replaced, not appended to.
    for (int round = 0; round < 2; ++round) {  // the second round replaces an existing launcher
        // The second address has a leading space and a trailing tab, which the record stores
        // trimmed.
        f.GameListURLEdt->setText(round == 0 ? "http://a/List.txt" : "  http://b/List.txt\t");
        f.LauncherSaveDialog->nextAnswers << out;
        f.bsSkinButton1->click();
        // The success message shows the path with native separators, followed by the fixed suffix.
        QCOMPARE(fx.lastMessage().text, QDir::toNativeSeparators(out) + QStringLiteral(" 已生成完毕!"));
        const QByteArray bytes = fx.read("新登陆器.exe");
        QCOMPARE(bytes.size(), templateBytes.size() + 50549);
        QVERIFY(bytes.startsWith(templateBytes));
        // The record is parsed back from the end of the file, and its fields are compared as raw
        // GBK bytes.
        const auto record = RecordFromFileTail(std::string_view(bytes.constData(), size_t(bytes.size())));
        QCOMPARE(QByteArray::fromStdString(record->GameListURL.text()),
            QByteArray(round == 0 ? "http://a/List.txt" : "http://b/List.txt"));
        QCOMPARE(QByteArray::fromStdString(record->LnkName.text()), Gbk("测试登陆器"));
        // The empty core name is stored with length 0.
        QCOMPARE(record->ClientLocalFileName.length, 0);
        QVERIFY(QFileInfo(out).isExecutable());
    }
    QCOMPARE(f.LnkEdt->text(), QStringLiteral("测试登陆器"));  // the edits are not changed
    // Generating never writes Config.ini, and the edits keep their text.
    QVERIFY(!QFile::exists(fx.path("Config.ini")));
}

void LauncherTabTest::otherLookIndexAppendsOneMoreRecord()
{
    MainWindowFixture fx;
    // MainJpg=1 is beyond the group's single item, so the look is not item 0 and no template is
    // written.
    fx.write("Config.ini", "[LoginInfo]\r\nLnkName=L\r\nClientFileName=c.dll\r\nGameListURL=http://g\r\n"
                           "PatchListURL=http://p\r\nMainJpg=1\r\n");
    fx.write("old.exe", "OLD LAUNCHER");
    TMainFrm& f = fx.start();
    f.LauncherSaveDialog->nextAnswers << fx.path("old.exe");
    f.bsSkinButton1->click();
    const QByteArray bytes = fx.read("old.exe");
    // The file grows from its 12 original bytes ("OLD LAUNCHER") by exactly 50549, and the old
    // bytes stay at the front.
    QCOMPARE(bytes.size(), 12 + 50549);
    QVERIFY(bytes.startsWith("OLD LAUNCHER"));
    QCOMPARE(RecordFromFileTail(std::string_view(bytes.constData(), size_t(bytes.size())))->LnkName.text(), std::string("L"));
}

void LauncherTabTest::generationFailureIsReportedAndLeavesTheFile()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    fillValid(f);
    // A look other than item 0 writes no template, so a missing file cannot take a record.
    f.RzRadioGroupMainImages->SetItemIndex(-1);
    f.LauncherSaveDialog->nextAnswers << fx.path("missing.exe");
    // With no template to write, the missing target gets no record: an error naming the path is
    // shown and no file is created.
    f.bsSkinButton1->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY(fx.lastMessage().text.contains(fx.path("missing.exe")));
    QVERIFY(!QFile::exists(fx.path("missing.exe")));

    // A read-only launcher stays byte for byte as it was.
    f.RzRadioGroupMainImages->SetItemIndex(0);
    fx.write("locked.exe", "LOCKED");
    // Look item 0 is selected again, so the template would be written; the owner-read-only
    // permission makes that write fail.
    QFile::setPermissions(fx.path("locked.exe"), QFile::ReadOwner);
    f.LauncherSaveDialog->nextAnswers << fx.path("locked.exe");
    f.Mes->nextAnswers << MsgResult::Yes;   // not a launcher: replacing it is asked first
    f.bsSkinButton1->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QCOMPARE(fx.read("locked.exe"), QByteArray("LOCKED"));
}

void LauncherTabTest::generatedLauncherPrintsItsRecord()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    fillValid(f);
    // The Linux template, so that the generated launcher runs here; the Windows one runs under
    // Wine in the end-to-end test.
    f.LauncherPlatformComBox->setCurrentIndex(1);
    const QString out = fx.path("game.exe");
    f.LauncherSaveDialog->nextAnswers << out;
    f.bsSkinButton1->click();
    QProcess launcher;
    // The launcher is run with --print-record and must exit with code 0 within 30 seconds. Its
    // UTF-8 output must hold one key=value line for each field set by fillValid.
    launcher.start(out, {"--print-record"});
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitCode(), 0);
    const QString printed = QString::fromUtf8(launcher.readAllStandardOutput());
    for (const QString& expected : {QStringLiteral("LnkName=测试登陆器"), QStringLiteral("ClientFileName=client.dll"),
             QStringLiteral("ClientLocalFileName=core.dll"), QStringLiteral("GameListURL=http://127.0.0.1:8080/List.txt"),
             QStringLiteral("PatchListURL=http://127.0.0.1:8080/PatchList.txt")})
        QVERIFY2(printed.contains(expected), qPrintable(printed));
}

void LauncherTabTest::lineBreaksInOneLineFieldsAreRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("generate");  // else save
    const struct { const char* field; const char* label; } fields[] = {
        {"LnkEdt", "游戏名称"}, {"ClientFileEdt", "客户端"}, {"ClientLocalFileEdt", "内核文件"},
        {"GameListURLEdt", "游戏列表地址"}, {"PatchListURLEdt", "更新列表地址"},
    };
    for (const auto& f : fields) {
        // Every one-line field is tried through both buttons: true means generate and false means
        // save.
        QTest::addRow("%s, generate", f.field) << f.field << QString::fromUtf8(f.label) << true;
        QTest::addRow("%s, save", f.field) << f.field << QString::fromUtf8(f.label) << false;
    }
}

// A line break pasted into a one-line edit: generation once stored it in the record and reported
// success, and the save gave an English error without naming the field.
void LauncherTabTest::lineBreaksInOneLineFieldsAreRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, label);
    QFETCH(bool, generate);
    MainWindowFixture fx;
    fx.write("Config.ini", "[LoginInfo]\r\nLnkName=Old\r\n");
    TMainFrm& f = fx.start();
    fillValid(f);
    auto* edit = f.findChild<QLineEdit*>(field);
    // A line break and one more character are appended to an otherwise valid value.
    edit->setText(edit->text() + "\nx");
    f.LauncherSaveDialog->nextAnswers << fx.path("never.exe");
    (generate ? f.bsSkinButton1 : f.bsSkinButton2)->click();
    // Exactly one message must be shown. Generation reports it as information about control
    // characters, while saving reports it as an error saying the settings were not saved.
    QCOMPARE(f.Mes->messages.size(), 1);
    if (generate) {
        QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
        QCOMPARE(fx.lastMessage().text, label + QStringLiteral("中含有换行符或其他控制字符"));
    } else {
        QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
        QCOMPARE(fx.lastMessage().text, label + QStringLiteral("中含有换行符，配置未保存"));
    }
    QCOMPARE(f.focusWidget(), edit);
    QVERIFY(!QFile::exists(fx.path("never.exe")));
    // Neither path may touch the target file or the existing Config.ini.
    QCOMPARE(fx.read("Config.ini"), QByteArray("[LoginInfo]\r\nLnkName=Old\r\n"));
}

void LauncherTabTest::lookValueBeyondTheItemsIsWrittenBack_data()
{
    QTest::addColumn<QByteArray>("loaded");  // the LoginInfo line, or empty for none
    QTest::addColumn<QByteArray>("saved");
    // A MainJpg value the group cannot show is written back unchanged on save, rather than as the
    // group's -1. A missing key is saved as 0.
    QTest::newRow("beyond the items") << QByteArray("MainJpg=3") << QByteArray("MainJpg=3");
    QTest::newRow("negative") << QByteArray("MainJpg=-1") << QByteArray("MainJpg=-1");
    QTest::newRow("the one item") << QByteArray("MainJpg=0") << QByteArray("MainJpg=0");
    QTest::newRow("missing") << QByteArray() << QByteArray("MainJpg=0");
}

void LauncherTabTest::lookValueBeyondTheItemsIsWrittenBack()
{
    QFETCH(QByteArray, loaded);
    QFETCH(QByteArray, saved);
    MainWindowFixture fx;
    // The loaded line is appended after LnkName only when a row supplies one.
    fx.write("Config.ini", "[LoginInfo]\r\nLnkName=x\r\n" + (loaded.isEmpty() ? QByteArray() : loaded + "\r\n"));
    TMainFrm& f = fx.start();
    f.bsSkinButton2->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("登陆器配置信息已保存！"));
    QVERIFY2(fx.read("Config.ini").contains("\r\n" + saved + "\r\n"), fx.read("Config.ini").constData());
}

// On X11 Qt appends the application's display name to every caption once one is set; the tool
// sets none, so its captions stay exactly their texts.
void LauncherTabTest::captionsAreExactlyTheirTexts()
{
    SetUpApplication();
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Torvane登陆器配置器"));
    // Between two setup calls the name is set to "probe". Reading the display name then shows that
    // it follows the application name, so the setup gives the display name no value of its own.
    QCoreApplication::setApplicationName("probe");
    const QString displayName = QGuiApplication::applicationDisplayName();
    // Calling the setup again restores the tool's own application name before the window starts.
    SetUpApplication();
    QCOMPARE(displayName, QStringLiteral("probe"));  // follows the name: none of its own

    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    QVERIFY(f.windowTitle().startsWith(QStringLiteral("Torvane2.52登陆器配置器")));
    // The title starts with the versioned caption and never carries the application name as a
    // suffix.
    QVERIFY(!f.windowTitle().contains(QStringLiteral("Torvane登陆器配置器")));
}

// QTEST_MAIN supplies main(), which creates the application object and runs every private slot in
// declaration order.
QTEST_MAIN(LauncherTabTest)
#include "tst_launcher.moc"
