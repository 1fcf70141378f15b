// Tab 1's launcher platform and list signing through the real window: the settings round trip,
// the operator's key made with a scripted passphrase, the record's key block, and the signature
// files beside both lists.
#include "AppTestSupport.h"
#include "SigningTestSupport.h"

#include "util/ListSignature.h"
#include "util/Profile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>

// Each test builds a fresh MainWindowFixture, drives the window through its widgets and scripted
// dialogs, then checks the files left in the fixture directory.
class SigningTest : public QObject {
    Q_OBJECT

private slots:
    void platformAndSigningRoundTrip_data();
    void platformAndSigningRoundTrip();
    void olderFileSavedUnchangedGetsNoNewKeys();
    void generationWritesTheChosenTemplate_data();
    void generationWritesTheChosenTemplate();
    void signingOffChangesNothing();
    void firstSignedGenerationMakesTheKeyAndCarriesIt();
    void newKeyNeedsAGoodPassphraseTwice_data();
    void newKeyNeedsAGoodPassphraseTwice();
    void publishedListsAreSignedAndVerify();
    void wrongPassphraseSignsAndWritesNothing();
    void sequenceGrowsWhenTheClockWentBack();

private:
    static TLauncherRecord RecordOf(const QByteArray& launcher)
    {
        // The launcher record is parsed from the tail of the generated file's bytes; when none is
        // found a default TLauncherRecord is returned, so callers check its fields instead of
        // failing here.
        const auto record = RecordFromFileTail(std::string_view(launcher.constData(), static_cast<std::size_t>(launcher.size())));
        return record ? *record : TLauncherRecord{};
    }
    // Whether the signature beside a published list holds for its exact bytes and name.
    static bool SignatureHolds(const MainWindowFixture& fx, const QString& name, const std::string& point,
        std::uint64_t* sequence = nullptr)
    {
        const QByteArray sigText = fx.read(name + ".sig");
        const QByteArray list = fx.read(name);
        const auto sig = ParseSignatureFile(sigText.toStdString());
        // The name inside the signature file must equal the list it sits beside, so a signature
        // copied from another list fails before any cryptographic check.
        if (!sig || sig->name != name.toStdString()) return false;
        // The sequence is handed back before verification, so a caller gets it even when the
        // signature then fails.
        if (sequence) *sequence = sig->sequence;
        // The prefix built from name and sequence is verified together with the list bytes, so
        // changing the list, its name or its sequence breaks the signature.
        return VerifyListSignature(point, SignedPrefix(sig->name, sig->sequence), list.toStdString(), sig->signature);
    }
};

// Later tests scan every file in the fixture directory for the UTF-8 bytes of this passphrase.
const QString kPass = kOperatorPass;

void SigningTest::platformAndSigningRoundTrip_data()
{
    QTest::addColumn<QByteArray>("ini");        // LoginInfo lines loaded
    QTest::addColumn<QString>("platform");      // shown after loading
    QTest::addColumn<bool>("signing");
    // A file lacking both keys shows the defaults: Windows, with signing off.
    QTest::newRow("older file without the keys") << QByteArray("LnkName=x\r\n") << "Windows" << false;
    QTest::newRow("Linux, signing on") << QByteArray("LauncherPlatform=Linux\r\nSignLists=1\r\n") << "Linux" << true;
    // The platform value is matched regardless of letter case, so lowercase still selects Linux.
    QTest::newRow("letter case of the platform") << QByteArray("LauncherPlatform=linux\r\n") << "Linux" << false;
    // An unknown platform falls back to Windows instead of adding an entry; the two-item count
    // checked below relies on that.
    QTest::newRow("unknown platform") << QByteArray("LauncherPlatform=Amiga\r\nSignLists=0\r\n") << "Windows" << false;
}

void SigningTest::platformAndSigningRoundTrip()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, platform);
    QFETCH(bool, signing);
    MainWindowFixture fx;
    fx.write("Config.ini", "[LoginInfo]\r\n" + ini);
    // The fixture directory is made current before start, so a relative Config.ini resolves to the
    // file just written.
    QDir::setCurrent(fx.dir.path());
    TMainFrm& f = fx.start();
    QCOMPARE(f.LauncherPlatformComBox->currentText(), platform);
    QCOMPARE(f.SignListsChk->isChecked(), signing);
    // Exactly two entries with Windows first means 1 - index flips between the two platforms.
    QCOMPARE(f.LauncherPlatformComBox->count(), 2);
    QCOMPARE(f.LauncherPlatformComBox->itemText(0), QStringLiteral("Windows"));

    // Saved and loaded again, the other way round.
    f.LauncherPlatformComBox->setCurrentIndex(1 - f.LauncherPlatformComBox->currentIndex());
    // Both settings are flipped, so each row reloads the opposite values; row "Linux, signing on"
    // saves Windows with signing off.
    f.SignListsChk->setChecked(!signing);
    // Clicking bsSkinButton2 saves the settings; fx.start() then builds a new window that must
    // read back what was saved.
    f.bsSkinButton2->click();
    const QString saved = f.LauncherPlatformComBox->currentText();
    TMainFrm& again = fx.start();
    QCOMPARE(again.LauncherPlatformComBox->currentText(), saved);
    QCOMPARE(again.SignListsChk->isChecked(), !signing);

    // Back to the defaults in one run: the file says so too.
    again.LauncherPlatformComBox->setCurrentIndex(1);
    // Saving Linux first and then Windows in one window shows that a later save overwrites the
    // platform with the default instead of keeping the earlier value.
    again.bsSkinButton2->click();
    again.LauncherPlatformComBox->setCurrentIndex(0);
    again.SignListsChk->setChecked(false);
    again.bsSkinButton2->click();
    TMainFrm& third = fx.start();
    QCOMPARE(third.LauncherPlatformComBox->currentText(), QStringLiteral("Windows"));
    QVERIFY(!third.SignListsChk->isChecked());
}

void SigningTest::olderFileSavedUnchangedGetsNoNewKeys()
{
    MainWindowFixture fx;
    const QByteArray ini = "[LoginInfo]\r\nLnkName=x\r\nClientFileName=c.dll\r\nClientLocalFileName=\r\n"
                           "GameListURL=http://h/List.txt\r\nPatchListURL=http://h/PatchList.txt\r\nMainJpg=0\r\n";
    fx.write("Config.ini", ini);
    QDir::setCurrent(fx.dir.path());
    TMainFrm& f = fx.start();
    // Saving with nothing changed must reproduce the file byte for byte, so the platform and
    // signing keys are not added when the loaded file lacked them.
    f.bsSkinButton2->click();
    QCOMPARE(fx.read("Config.ini"), ini);
}

void SigningTest::generationWritesTheChosenTemplate_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("resource");
    QTest::newRow("Windows") << 0 << "GameLogin";
    QTest::newRow("Linux") << 1 << "GameLoginLinux";
}

void SigningTest::generationWritesTheChosenTemplate()
{
    QFETCH(int, index);
    QFETCH(QString, resource);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    f.LauncherPlatformComBox->setCurrentIndex(index);
    // The template the output must start with is looked up by the row's resource name under type
    // "exefile".
    const EmbeddedResource* tmpl = FindEmbeddedResource(resource.toStdString(), "exefile");
    QVERIFY(tmpl && tmpl->size > 0);
    // nextAnswers queues the path the scripted save dialog returns, so no real dialog appears.
    f.LauncherSaveDialog->nextAnswers << fx.path("out.exe");
    f.bsSkinButton1->click();
    QCOMPARE(fx.lastMessage().text, QDir::toNativeSeparators(fx.path("out.exe")) + QStringLiteral(" 已生成完毕!"));
    const QByteArray bytes = fx.read("out.exe");
    // The output is the template's exact bytes followed by a fixed 50549 bytes; a 1000-byte
    // template gives 51549 bytes.
    QCOMPARE(bytes.size(), qsizetype(tmpl->size) + 50549);
    QCOMPARE(bytes.left(qsizetype(tmpl->size)), QByteArray(reinterpret_cast<const char*>(tmpl->data), qsizetype(tmpl->size)));
    // The two templates differ, so the choice is visible in the file.
    const EmbeddedResource* windows = FindEmbeddedResource("GameLogin", "exefile");
    const EmbeddedResource* linux = FindEmbeddedResource("GameLoginLinux", "exefile");
    // memcmp runs only when the sizes are equal, since the differing-size test short-circuits
    // first.
    QVERIFY(windows && linux && (windows->size != linux->size || std::memcmp(windows->data, linux->data, windows->size) != 0));
}

void SigningTest::signingOffChangesNothing()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    f.LauncherSaveDialog->nextAnswers << fx.path("out.exe");
    f.bsSkinButton1->click();
    const TLauncherRecord record = RecordOf(fx.read("out.exe"));
    // With signing off, every byte of the record's ExtraText is zero.
    QVERIFY(std::all_of(std::begin(record.ExtraText), std::end(record.ExtraText), [](unsigned char b) { return b == 0; }));

    AddTestServer(f);
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().text, fx.published("游戏列表生成成功", "List.txt"));
    f.SavePatchListBtn->click();
    QCOMPARE(fx.lastMessage().text, fx.published("游戏更新列表生成成功", "PatchList.txt"));
    QVERIFY(!QFile::exists(fx.path("List.txt.sig")));
    QVERIFY(!QFile::exists(fx.path("PatchList.txt.sig")));
    QVERIFY(!QFile::exists(fx.path("ListSignKey.pem")));
    // No passphrase query happened at all, so publishing unsigned lists never touches the key.
    QCOMPARE(f.bsSkinInputDialog1->queries, 0);
}

void SigningTest::firstSignedGenerationMakesTheKeyAndCarriesIt()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    f.SignListsChk->setChecked(true);
    // Two answers are queued because a new key needs the passphrase and its confirmation.
    AnswerPassphrase(f, kPass, 2);
    f.LauncherSaveDialog->nextAnswers << fx.path("out.exe");
    f.bsSkinButton1->click();

    // The new key is announced with the reminder to keep a copy of it.
    const auto& messages = f.Mes->messages;
    QVERIFY(messages.size() >= 2);
    // The key announcement is the second-to-last message, just before the generation success
    // message checked next.
    const QString announcement = messages[messages.size() - 2].text;
    QVERIFY2(announcement.contains("ListSignKey.pem") && announcement.contains(QStringLiteral("备份")), qPrintable(announcement));
    QCOMPARE(fx.lastMessage().text, QDir::toNativeSeparators(fx.path("out.exe")) + QStringLiteral(" 已生成完毕!"));

    KeyProblem problem;
    std::string error;
    const auto point = ReadPublicPoint(fx.path("ListSignKey.pub.pem").toStdString(), problem, error);
    QVERIFY2(point.has_value(), error.c_str());
    const KeyBlock block = ReadKeyBlock(RecordOf(fx.read("out.exe")));
    QCOMPARE(int(block.state), int(KeyBlockState::Present));
    // The point in the launcher's key block must equal the one in ListSignKey.pub.pem, so the
    // launcher carries the same key that signs lists.
    QVERIFY(block.point == *point);

    // The passphrase is never written anywhere, and the private key is stored encrypted.
    QDirIterator files(fx.dir.path(), QDir::Files);
    // Every file in the directory is scanned, including the launcher and both key files.
    while (files.hasNext()) {
        const QString file = files.next();
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY2(!in.readAll().contains(kPass.toUtf8()), qPrintable(file));
    }
    QVERIFY(fx.read("ListSignKey.pem").contains("ENCRYPTED PRIVATE KEY"));

    // A second launcher in the same run carries the same key and asks nothing more.
    const int asked = f.bsSkinInputDialog1->queries;
    f.LauncherSaveDialog->nextAnswers << fx.path("second.exe");
    f.bsSkinButton1->click();
    // An unchanged query count shows the unlocked key is kept for the rest of the run.
    QCOMPARE(f.bsSkinInputDialog1->queries, asked);
    QVERIFY(ReadKeyBlock(RecordOf(fx.read("second.exe"))).point == *point);
}

void SigningTest::newKeyNeedsAGoodPassphraseTwice_data()
{
    QTest::addColumn<QStringList>("answers");   // first, confirmation ("<cancel>" cancels)
    QTest::addColumn<QString>("message");
    QTest::newRow("cancelled") << QStringList{"<cancel>"} << QStringLiteral("未设置密码，未生成签名密钥");
    // Seven characters are refused before any confirmation is asked, so this row queues a single
    // answer.
    QTest::newRow("too short") << QStringList{"1234567"} << QStringLiteral("签名私钥的密码至少需要8个字符，未生成签名密钥");
    QTest::newRow("confirmation differs") << QStringList{"12345678", "12345679"} << QStringLiteral("两次输入的密码不一致，未生成签名密钥");
}

void SigningTest::newKeyNeedsAGoodPassphraseTwice()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, message);
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    FillValidLauncherTab(f);
    f.SignListsChk->setChecked(true);
    for (const QString& a : answers)
        f.bsSkinInputDialog1->nextAnswers << (a == "<cancel>" ? std::optional<QString>() : std::optional<QString>(a));
    f.LauncherSaveDialog->nextAnswers << fx.path("out.exe");
    f.bsSkinButton1->click();
    QCOMPARE(fx.lastMessage().text, message);
    QCOMPARE(int(fx.lastMessage().kind), int(MsgKind::Error));
    QVERIFY(!QFile::exists(fx.path("ListSignKey.pem")));
    QVERIFY(!QFile::exists(fx.path("out.exe")));
    // The passphrase is settled before the save dialog opens, so a refused one never asks for a
    // path nor writes out.exe.
    QCOMPARE(f.LauncherSaveDialog->executions, 0);
}

void SigningTest::publishedListsAreSignedAndVerify()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.SignListsChk->setChecked(true);
    AnswerPassphrase(f, kPass, 2);
    AddTestServer(f);
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().text, fx.published("游戏列表生成成功", "List.txt", true));
    f.SavePatchListBtn->click();
    QCOMPARE(fx.lastMessage().text,
        fx.published("游戏更新列表生成成功", "PatchList.txt", true));

    KeyProblem problem;
    std::string error;
    const auto point = ReadPublicPoint(fx.path("ListSignKey.pub.pem").toStdString(), problem, error);
    QVERIFY(point.has_value());
    std::uint64_t listSeq = 0, patchSeq = 0;
    QVERIFY(SignatureHolds(fx, "List.txt", *point, &listSeq));
    QVERIFY(SignatureHolds(fx, "PatchList.txt", *point, &patchSeq));
    // Each signing raises the sequence; the patch list was signed after the list.
    QVERIFY(patchSeq > listSeq);

    // A later start asks the passphrase once more, then signs with the same key.
    TMainFrm& later = fx.start();
    later.SignListsChk->setChecked(true);
    AddTestServer(later);
    // The key already exists, so a single answer unlocks it with no confirmation.
    AnswerPassphrase(later, kPass, 1);
    later.bsSkinButton8->click();
    std::uint64_t laterSeq = 0;
    QVERIFY(SignatureHolds(fx, "List.txt", *point, &laterSeq));
    // The sequence keeps growing across starts instead of restarting.
    QVERIFY(laterSeq > patchSeq);
    QCOMPARE(later.bsSkinInputDialog1->queries, 1);
}

void SigningTest::wrongPassphraseSignsAndWritesNothing()
{
    MainWindowFixture fx;
    {
        TMainFrm& f = fx.start();
        f.SignListsChk->setChecked(true);
        AnswerPassphrase(f, kPass, 2);
        AddTestServer(f);
        f.bsSkinButton8->click();
    }
    const QByteArray list = fx.read("List.txt"), sig = fx.read("List.txt.sig");
    TMainFrm& f = fx.start();
    f.SignListsChk->setChecked(true);
    // A second server makes a rewritten list differ, so the byte comparisons below prove nothing
    // was written.
    f.AddServerEntry("G", "S2", "127.0.0.2", "7001", "http://n/", "http://h/");
    AnswerPassphrase(f, "not the passphrase", 1);
    f.bsSkinButton8->click();
    QCOMPARE(fx.lastMessage().text, QStringLiteral("签名私钥的密码不正确，未签名任何文件"));
    QCOMPARE(fx.read("List.txt"), list);
    QCOMPARE(fx.read("List.txt.sig"), sig);
    f.SavePatchListBtn->click();   // asks again: nothing was unlocked
    // With no answers left in the queue the dialog yields no passphrase, and the patch list is
    // refused too.
    QCOMPARE(fx.lastMessage().text, QStringLiteral("未输入签名私钥的密码，未签名任何文件"));
    // PatchList.txt never existed in this fixture, so its absence shows the refused unlock also
    // blocks the write.
    QVERIFY(!QFile::exists(fx.path("PatchList.txt")));
}

void SigningTest::sequenceGrowsWhenTheClockWentBack()
{
    MainWindowFixture fx;
    TMainFrm& f = fx.start();
    f.SignListsChk->setChecked(true);
    AnswerPassphrase(f, kPass, 2);
    AddTestServer(f);
    f.SavePatchListBtn->click();   // makes the key
    const std::uint64_t future = 4102444800;   // 2100-01-01: the clock of this machine is behind
    // The stored sequence is set far ahead of what the clock would give.
    fx.write("ListSignSequence.txt", QByteArray::number(quint64(future)) + "\n");
    f.bsSkinButton8->click();
    const auto sig = ParseSignatureFile(fx.read("List.txt.sig").toStdString());
    QVERIFY(sig.has_value());
    // The next signature takes the stored value plus one, 4102444800 becoming 4102444801, so the
    // sequence never goes back.
    QCOMPARE(quint64(sig->sequence), quint64(future + 1));
}

// QTEST_MAIN supplies main, which runs every private slot, once per data row where a _data slot
// exists.
QTEST_MAIN(SigningTest)
#include "tst_signing.moc"
