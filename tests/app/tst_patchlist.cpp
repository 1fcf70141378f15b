// Tab 3 through the real window: the composer (file name and digest, the four checks, entry
// lines), the plain record file, and PatchList.txt read back the way the launcher reads it.
#include "AppTestSupport.h"
#include "Gbk.h"
#include "Widgets.h"

#include "util/HUtil32.h"
#include "util/ListFiles.h"

#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Drives the patch-list tab of the real main window through MainWindowFixture, with scripted
// answers queued for the open dialogs and the message box, and checks field text, recorded
// messages, focus and the files left on disk. Each test starts a fresh fixture and shows the
// window on the third page. It then opens a file through the scripted dialog or fills the composer
// directly, and clicks the add, save-record, load or generate buttons. Digests are checked against
// the external md5sum tool and record bytes against Gbk encodings. The generated list is decoded
// with DescrambleText and ReadPatchList under ListKey. kHeader is the memo's first line as a start
// without a record file shows it.
const QString kHeader = QStringLiteral(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址");
// Expected information text after saving the record file; the embedded carriage return is part of
// the compared string.
const QString kRecordSaved =
    QStringLiteral("游戏更新列表保存成功\r请保管好 更新补丁记录.txt文件 以后编辑升级补丁文件编辑就靠他了！");
// The plain record file in the fixture directory: SaveTxtBtn writes it, a window start and
// LoadPatchListBtn read it.
const QString kRecordName = QStringLiteral("更新补丁记录.txt");

// Reproducible bytes that are not a repeating pattern.
QByteArray Noise(qsizetype size, quint32 seed = 1)
{
    // Uninitialized is enough because the loop overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // A linear congruential step; unsigned overflow wraps modulo 2^32, so a given seed gives
        // the same bytes on every run. The top byte is kept because the low bits of such a
        // generator repeat with short periods. With seed 1 the first state is 1015568748, whose
        // top byte is 60.
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// The digest by coreutils, an implementation independent of ours.
QString Md5sum(const QString& path)
{
    // The file goes in on standard input and "-" names it, so the path never reaches md5sum's
    // arguments.
    QProcess p;
    p.setStandardInputFile(path);
    p.start("md5sum", {"-"});
    // A timeout of 60 s or a failing exit gives a text that can never equal a 32-digit digest, so
    // the comparing test fails instead of passing or hanging.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return QStringLiteral("md5sum failed");
    // md5sum prints the digest, spaces and "-"; the first space-separated field is the lowercase
    // digest.
    return QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0);
}

// A digest of the form the launcher accepts, used where only the form matters and to show that a
// field kept its earlier value.
const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef");

} // namespace

class PatchListTabTest : public QObject {
    Q_OBJECT

private slots:
    void openingFillsNameAndDigest_data();
    void openingFillsNameAndDigest();
    void cancelledOpenDialogChangesNothing();
    void unreadableFileKeepsTheFields_data();
    void unreadableFileKeepsTheFields();
    void cancelledDigestKeepsTheFields();
    void fileChangingSizeDuringTheDigestKeepsTheFields();
    void addChecksInOrder_data();
    void addChecksInOrder();
    void entryLineForEachTypeAndDirectory_data();
    void entryLineForEachTypeAndDirectory();
    void entryIsANewLastLine_data();
    void entryIsANewLastLine();
    void sameFileAddedTwice();
    void recordFileRoundTripWithGb2312Text();
    void recordFileRefusesTextGbkCannotHold();
    void recordFileWriteFailureKeepsThePreviousFile_data();
    void recordFileWriteFailureKeepsThePreviousFile();
    void loadingABadFileKeepsTheMemo_data();
    void loadingABadFileKeepsTheMemo();
    void patchListHoldsTheMemoAsItStands_data();
    void patchListHoldsTheMemoAsItStands();
    void patchListRefusesTextGbkCannotHold();
    void patchListWriteFailureIsShown();
    void patchListReadBackByTheLauncher();
    void composerRefusesWhatSplitsTheLine_data();
    void composerRefusesWhatSplitsTheLine();
    void patchListRefusesLinesTheLauncherMisreads_data();
    void patchListRefusesLinesTheLauncherMisreads();

private:
    // Index 2 is the third page, the tab under test. Calling this again on the same fixture gives
    // a window that reads the same directory again, which the record round trip relies on.
    TMainFrm& startOnTab(MainWindowFixture& fx)
    {
        TMainFrm& f = fx.start();
        f.RzPageControl1->setCurrentIndex(2);
        return f;
    }

    // The answer must be queued before the click, because the click runs the dialog at once and
    // takes the next queued answer.
    void open(TMainFrm& f, const QString& path)
    {
        f.bsSkinOpenDialog1->nextAnswers << path;
        f.OpenFileBtn->click();
    }

    // Fills the composer as opening a file would, without a file.
    void fillComposer(TMainFrm& f, const QString& name, const QString& md5, const QString& url)
    {
        f.FileNameEdt->setText(name);
        f.Md5Edt->setText(md5);
        f.DownAddressEdt->setText(url);
    }
};

// Each row gives the file written in the fixture, its size in bytes and the name the composer must
// show.
void PatchListTabTest::openingFillsNameAndDigest_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QString>("name");
    QTest::newRow("small") << "patch.bin" << qsizetype(1000) << "patch.bin";
    // Zero bytes checks that an empty file still yields a digest, the well-known one for empty
    // input, rather than an error.
    QTest::newRow("empty has its true digest") << "empty.bin" << qsizetype(0) << "empty.bin";
    // 3 << 20 is 3 MiB; the name mixes GB2312 characters with a space.
    QTest::newRow("gb2312 name with a space") << QStringLiteral("补丁 文件.zip") << qsizetype(3 << 20)
                                             << QStringLiteral("补丁 文件.zip");
    // The written file's name contains a backslash, and the composer must keep only what follows
    // it.
    QTest::newRow("name after a backslash") << "dir\\inner.dat" << qsizetype(77) << "inner.dat";
    // Several windows of the digest, the last one partial.
    QTest::newRow("many windows") << "big.pak" << qsizetype((20 << 20) + 123) << "big.pak";
}

void PatchListTabTest::openingFillsNameAndDigest()
{
    QFETCH(QString, file);
    QFETCH(qsizetype, size);
    QFETCH(QString, name);
    MainWindowFixture fx;
    fx.write(file, Noise(size));
    TMainFrm& f = startOnTab(fx);
    open(f, fx.path(file));

    QCOMPARE(f.FileNameEdt->text(), name);
    const QString digest = f.Md5Edt->text();
    // The form is checked first, so a failed md5sum run is not mistaken for a digest mismatch.
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(digest).hasMatch());
    QCOMPARE(digest, Md5sum(fx.path(file)));
    if (size == 0) QCOMPARE(digest, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QVERIFY(f.Mes->messages.isEmpty());
    QCOMPARE(f.Memo1->toPlainText(), kHeader);  // opening adds nothing by itself
}

void PatchListTabTest::cancelledOpenDialogChangesNothing()
{
    MainWindowFixture fx;
    TMainFrm& f = startOnTab(fx);
    fillComposer(f, "kept.zip", "0123456789abcdef0123456789abcdef", "http://x/kept.zip");
    // An empty answer stands for the user cancelling the dialog.
    f.bsSkinOpenDialog1->nextAnswers << std::nullopt;
    f.OpenFileBtn->click();
    // Exactly one run proves the unchanged fields come from the cancel, not from a dialog that
    // never opened.
    QCOMPARE(f.bsSkinOpenDialog1->executions, 1);
    QCOMPARE(f.FileNameEdt->text(), QStringLiteral("kept.zip"));
    QCOMPARE(f.Md5Edt->text(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QVERIFY(f.Mes->messages.isEmpty());
}

void PatchListTabTest::unreadableFileKeepsTheFields_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    // The row's parent folder does not exist either.
    QTest::newRow("missing") << "gone/missing.bin" << QStringLiteral("文件或文件夹不存在");
    QTest::newRow("a folder") << "folder.bin" << QStringLiteral("这是一个文件夹");
    // A FIFO without a writer used to block in open(); a device was read for ever.
    const QString notAFile = QStringLiteral("不是普通文件（管道、设备等不能计算MD5值）");
#ifndef _WIN32
    QTest::newRow("a FIFO") << "fifo.bin" << notAFile;
    // An absolute device path, used as given rather than under the fixture directory.
    QTest::newRow("a device") << "/dev/zero" << notAFile;
#else
    (void)notAFile;
#endif
}

void PatchListTabTest::unreadableFileKeepsTheFields()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    MainWindowFixture fx;
    // The folder and the FIFO are made for every row, so each row's path is what its name says
    // whatever row runs.
    QVERIFY(QDir(fx.dir.path()).mkdir("folder.bin"));
#ifndef _WIN32
    // Mode 0600; no writer is ever opened, so opening the FIFO for reading would block.
    QCOMPARE(::mkfifo(QFile::encodeName(fx.path("fifo.bin")).constData(), 0600), 0);
#endif
    TMainFrm& f = startOnTab(fx);
    fillComposer(f, "kept.zip", "0123456789abcdef0123456789abcdef", "http://x/kept.zip");
    // Paths starting with '/' are taken as they are; all others lie in the fixture directory.
    const QString path = file.startsWith('/') ? file : fx.path(file);
    open(f, path);

    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    // The message is the path, a line break, then the reason from the row.
    QCOMPARE(fx.lastMessage().text, QStringLiteral("无法读取文件 %1，未能获取MD5值。\n%2").arg(path, reason));
    // Never the digest of empty input in place of a file that could not be read.
    QCOMPARE(f.FileNameEdt->text(), QStringLiteral("kept.zip"));
    QCOMPARE(f.Md5Edt->text(), QStringLiteral("0123456789abcdef0123456789abcdef"));
}

void PatchListTabTest::cancelledDigestKeepsTheFields()
{
    MainWindowFixture fx;
    // 24 MiB is large enough that the digest runs in several windows and processes events between
    // them.
    fx.write("large.pak", Noise(24 << 20));
    TMainFrm& f = startOnTab(fx);
    fillComposer(f, "kept.zip", "0123456789abcdef0123456789abcdef", "http://x/kept.zip");

    // Runs from the event processing the digest does between windows, as a click on the
    // dialog's cancel button would.
    bool cancelled = false, visible = true;
    // Starts at -1 so that a callback which never found the dialog also fails the range check
    // below.
    int value = -1;
    // A zero-delay timer fires at the first event processing, which happens inside the digest's
    // run.
    QTimer::singleShot(0, &f, [&] {
        auto* dialog = f.findChild<QProgressDialog*>("Md5ProgressDialog");
        // Without the dialog the callback returns early, leaving cancelled false so the test
        // fails.
        if (!dialog) return;
        visible = dialog->isVisible();
        value = dialog->value();
        dialog->cancel();
        cancelled = true;
    });
    open(f, fx.path("large.pak"));

    QVERIFY(cancelled);
    QVERIFY(!visible);  // scripted runs never show it modally
    // The progress had moved past 0 but not reached 1000 when the cancel came, so it came part way
    // through.
    QVERIFY(value > 0 && value < 1000);
    QCOMPARE(f.FileNameEdt->text(), QStringLiteral("kept.zip"));
    QCOMPARE(f.Md5Edt->text(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QVERIFY(f.Mes->messages.isEmpty());
    QVERIFY(!f.findChild<QProgressDialog*>("Md5ProgressDialog"));  // gone with the handler
}

// Another program rewrites the file while it is digested: neither version's digest may be shown,
// and the tool must go on (a mapping of a shrunk file raised SIGBUS).
void PatchListTabTest::fileChangingSizeDuringTheDigestKeepsTheFields()
{
    MainWindowFixture fx;
    fx.write("large.pak", Noise(24 << 20));
    TMainFrm& f = startOnTab(fx);
    fillComposer(f, "kept.zip", kDigest, "http://x/kept.zip");
    // Runs from the event processing the digest does between two steps.
    bool shrunk = false;
    // Cuts the 24 MiB file to 4096 bytes after the digest has begun reading it.
    QTimer::singleShot(0, &f, [&] { shrunk = QFile::resize(fx.path("large.pak"), 4096); });
    open(f, fx.path("large.pak"));

    QVERIFY(shrunk);
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    // The error carries the file's path and the size-changed reason; the composer fields stay as
    // filled.
    QCOMPARE(fx.lastMessage().text, QStringLiteral("无法读取文件 %1，未能获取MD5值。\n%2")
                                        .arg(fx.path("large.pak"), QStringLiteral("读取期间文件大小发生了变化，请在文件不再被改动时重试")));
    QCOMPARE(f.FileNameEdt->text(), QStringLiteral("kept.zip"));
    QCOMPARE(f.Md5Edt->text(), kDigest);
}

void PatchListTabTest::addChecksInOrder_data()
{
    // Rows run in the order the add button checks: directory, file name, download address, then
    // digest.
    QTest::addColumn<int>("emptyField");  // fields before it are filled, it and those after empty
    QTest::addColumn<QString>("message");
    QTest::newRow("directory") << 0 << QStringLiteral("请选择客户端更新目录");
    QTest::newRow("file name") << 1 << QStringLiteral("请选择文件来获取文件名");
    QTest::newRow("download address") << 2 << QStringLiteral("下载地址怎么能空？");
    QTest::newRow("digest") << 3 << QStringLiteral("请选择文件来获取文件MD5值");
}

void PatchListTabTest::addChecksInOrder()
{
    QFETCH(int, emptyField);
    QFETCH(QString, message);
    MainWindowFixture fx;
    TMainFrm& f = startOnTab(fx);
    // Index -1 leaves the combo box with no selection.
    f.DirComBox->setCurrentIndex(emptyField <= 0 ? -1 : 1);
    f.FileNameEdt->setText(emptyField <= 1 ? "" : "a.zip");
    f.DownAddressEdt->setText(emptyField <= 2 ? "" : "http://x/a.zip");
    f.Md5Edt->setText(emptyField <= 3 ? "" : "0123456789abcdef0123456789abcdef");
    QWidget* const fields[] = {f.DirComBox, f.FileNameEdt, f.DownAddressEdt, f.Md5Edt};
    // Focus starts elsewhere so that the focus check proves the failed add moved it to the empty
    // field.
    f.OpenFileBtn->setFocus();

    // The add button; with a field missing it must show one information message and add nothing.
    f.bsSkinButton5->click();
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QCOMPARE(fx.lastMessage().text, message);
    QCOMPARE(f.focusWidget(), fields[emptyField]);
    QCOMPARE(f.Memo1->toPlainText(), kHeader);
}

// Three types by four directories give twelve rows; combo index 0 to 3 selects Data/, Map/, Wav/
// and ./.
void PatchListTabTest::entryLineForEachTypeAndDirectory_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("dir");
    QTest::addColumn<QString>("line");
    const char* const dirs[] = {"Data/", "Map/", "Wav/", "./"};
    for (int type = 0; type < 3; ++type)
        for (int dir = 0; dir < 4; ++dir)
            QTest::addRow("type %d, %s", type, dirs[dir])
                << type << dir
                << QString::number(type) + "\t" + dirs[dir] + QStringLiteral("\t补丁.zip\t0123456789abcdef0123456789abcdef\thttp://x/补丁.zip");
}

void PatchListTabTest::entryLineForEachTypeAndDirectory()
{
    QFETCH(int, type);
    QFETCH(int, dir);
    QFETCH(QString, line);
    MainWindowFixture fx;
    TMainFrm& f = startOnTab(fx);
    f.FileTypeRadioGroup->SetItemIndex(type);
    f.DirComBox->setCurrentIndex(dir);
    fillComposer(f, QStringLiteral("补丁.zip"), "0123456789abcdef0123456789abcdef", QStringLiteral("http://x/补丁.zip"));
    f.bsSkinButton5->click();

    QVERIFY(f.Mes->messages.isEmpty());
    // The entry follows the header on a new line, with no trailing line break.
    QCOMPARE(f.Memo1->toPlainText(), kHeader + "\n" + line);
    // The composer keeps its values for the next entry.
    QCOMPARE(f.FileNameEdt->text(), QStringLiteral("补丁.zip"));
    QCOMPARE(f.DownAddressEdt->text(), QStringLiteral("http://x/补丁.zip"));
    QCOMPARE(f.Md5Edt->text(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(f.FileTypeRadioGroup->ItemIndex(), type);
    QCOMPARE(f.DirComBox->currentIndex(), dir);
}

void PatchListTabTest::entryIsANewLastLine_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // e is the line an add produces with type 0 and the first directory.
    const QString e = "0\tData/\ta.zip\t0123456789abcdef0123456789abcdef\thttp://x/a.zip";
    // An empty memo takes the entry as its only line, with no leading line break.
    QTest::newRow("empty memo") << "" << e;
    QTest::newRow("no final line break") << "hdr" << "hdr\n" + e;
    // An existing final line break is reused, not doubled.
    QTest::newRow("final line break") << "hdr\n" << "hdr\n" + e;
    QTest::newRow("empty last lines kept") << "hdr\n\n" << "hdr\n\n" + e;
    QTest::newRow("trailing spaces kept") << "hdr  " << "hdr  \n" + e;
}

void PatchListTabTest::entryIsANewLastLine()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    MainWindowFixture fx;
    TMainFrm& f = startOnTab(fx);
    f.Memo1->setPlainText(before);
    f.Memo1->moveCursor(QTextCursor::Start);  // where the user left the cursor does not matter
    fillComposer(f, "a.zip", "0123456789abcdef0123456789abcdef", "http://x/a.zip");
    f.bsSkinButton5->click();
    QCOMPARE(f.Memo1->toPlainText(), after);
}

void PatchListTabTest::sameFileAddedTwice()
{
    MainWindowFixture fx;
    fx.write("twice.bin", Noise(5000));
    TMainFrm& f = startOnTab(fx);
    open(f, fx.path("twice.bin"));
    f.DownAddressEdt->setText("http://x/twice.bin");
    f.bsSkinButton5->click();
    f.bsSkinButton5->click();

    // Both clicks use the default type 0 and Data/, and the second adds the same line again
    // without a message.
    const QString line = "0\tData/\ttwice.bin\t" + Md5sum(fx.path("twice.bin")) + "\thttp://x/twice.bin";
    QCOMPARE(f.Memo1->toPlainText(), kHeader + "\n" + line + "\n" + line);
    QVERIFY(f.Mes->messages.isEmpty());
}

void PatchListTabTest::recordFileRoundTripWithGb2312Text()
{
    MainWindowFixture fx;
    TMainFrm& f = startOnTab(fx);
    fillComposer(f, QStringLiteral("地图.zip"), "0123456789abcdef0123456789abcdef", QStringLiteral("http://x/地图.zip"));
    f.DirComBox->setCurrentIndex(1);
    f.FileTypeRadioGroup->SetItemIndex(2);
    f.bsSkinButton5->click();
    f.SaveTxtBtn->click();
    QCOMPARE(fx.lastMessage().text, kRecordSaved);
    const QString saved = f.Memo1->toPlainText();

    // Gbk gives the expected GBK bytes of a line.
    const QByteArray entry = Gbk("2\tMap/\t地图.zip\t0123456789abcdef0123456789abcdef\thttp://x/地图.zip");
    const QByteArray header = Gbk(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址");
    // Every line, the last included, ends with CRLF in the record file.
    QCOMPARE(fx.read(kRecordName), header + "\r\n" + entry + "\r\n");

    // A fresh start opens with the record; reading it again gives the same text.
    TMainFrm& g = startOnTab(fx);
    // The file's final CRLF comes back as a trailing newline, so the memo gains one empty last
    // line.
    QCOMPARE(g.Memo1->toPlainText(), saved + "\n");
    QVERIFY(g.Mes->messages.isEmpty());
    g.Memo1->setPlainText(kHeader);
    g.LoadPatchFileOpenDialog->nextAnswers << fx.path(kRecordName);
    g.Mes->nextAnswers << MsgResult::No;   // the edit is dropped on purpose
    g.LoadPatchListBtn->click();
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    // The success message shows the path with native separators.
    QCOMPARE(fx.lastMessage().text, QStringLiteral("读取更新列表文件 ") + QDir::toNativeSeparators(fx.path(kRecordName)) + QStringLiteral(" 成功！"));
    QCOMPARE(g.Memo1->toPlainText(), saved + "\n");

    // Saved again, the file is the same: the final line break adds no empty line.
    g.SaveTxtBtn->click();
    QCOMPARE(fx.read(kRecordName), header + "\r\n" + entry + "\r\n");
    // An entry added after loading follows the last line directly.
    g.bsSkinButton5->click();
    // Header, loaded entry and the new entry: the empty last line takes the new entry, so there
    // are three blocks, not four.
    QCOMPARE(g.Memo1->document()->blockCount(), 3);

    // An empty memo gives an empty record file, replacing the old one.
    g.Memo1->clear();
    g.SaveTxtBtn->click();
    // The old content is replaced by zero bytes; the file itself remains.
    QCOMPARE(fx.read(kRecordName), QByteArray());
    QVERIFY(QFile::exists(fx.path(kRecordName)));
}

void PatchListTabTest::recordFileRefusesTextGbkCannotHold()
{
    MainWindowFixture fx;
    fx.write(kRecordName, "previous\r\n");
    TMainFrm& f = startOnTab(fx);
    // The third memo line holds a character outside GBK; the lines around it are encodable.
    f.Memo1->setPlainText(kHeader + QString::fromUtf8("\nfine\n0\tData/\tsmile\xF0\x9F\x98\x80.zip\tx\ty\nlast"));
    f.SaveTxtBtn->click();

    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("第3行")), qPrintable(fx.lastMessage().text));
    QCOMPARE(f.Mes->messages.size(), 1);
    // Nothing is written when the text cannot be encoded; the previous bytes stay.
    QCOMPARE(fx.read(kRecordName), QByteArray("previous\r\n"));
    QCOMPARE(f.focusWidget(), f.Memo1);
    // Block numbers start at 0, so 2 is the third line, the one named in the message.
    QCOMPARE(f.Memo1->textCursor().blockNumber(), 2);
}

void PatchListTabTest::recordFileWriteFailureKeepsThePreviousFile_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder in the way") << true;
    QTest::newRow("read-only file") << false;
}

void PatchListTabTest::recordFileWriteFailureKeepsThePreviousFile()
{
    QFETCH(bool, folder);
    MainWindowFixture fx;
    if (folder) {
        QVERIFY(QDir(fx.dir.path()).mkdir(kRecordName));
    } else {
        fx.write(kRecordName, "previous\r\n");
        // Read permission only, so opening it for writing fails.
        QVERIFY(QFile::setPermissions(fx.path(kRecordName), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    TMainFrm& f = startOnTab(fx);
    // A folder in the record's place cannot be read at start either: the operator is told then,
    // before a shorter list could be generated without the old entries.
    QCOMPARE(f.Mes->messages.size(), folder ? 1 : 0);
    if (folder) QVERIFY2(f.Mes->messages[0].text.contains(QStringLiteral("没有载入原来的记录")), qPrintable(f.Mes->messages[0].text));
    // Cleared so that the checks below count only what the save shows.
    f.Mes->messages.clear();
    f.SaveTxtBtn->click();

    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY2(fx.lastMessage().text.contains(fx.path(kRecordName)), qPrintable(fx.lastMessage().text));
    // Only the read-only case has previous bytes to compare; the folder case has no file content.
    if (!folder) QCOMPARE(fx.read(kRecordName), QByteArray("previous\r\n"));
    // A failed write leaves the window open.
    QVERIFY(f.isVisible());
}

void PatchListTabTest::loadingABadFileKeepsTheMemo_data()
{
    QTest::addColumn<QString>("file");
    // Rows without content leave the file unwritten, so "missing" stays missing and "a folder"
    // finds the folder made in the test.
    QTest::addColumn<QByteArray>("content");  // written unless empty
    QTest::addColumn<QString>("mentions");
    QTest::newRow("missing") << "missing.txt" << QByteArray() << QStringLiteral("：文件或文件夹不存在");
    QTest::newRow("a folder") << "folder.txt" << QByteArray() << QStringLiteral("：这是一个文件夹");
    // 81h starts a double-byte character that a space cannot end: reading on would alter the line.
    QTest::newRow("not gbk") << "bad.txt" << QByteArray("ok\r\nstill ok\r\nbad \x81 byte\r\n") << QStringLiteral("第3行");
    QTest::newRow("cut character at the end") << "cut.txt" << QByteArray("ok\r\n\xB2") << QStringLiteral("第2行");
}

void PatchListTabTest::loadingABadFileKeepsTheMemo()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, mentions);
    MainWindowFixture fx;
    QVERIFY(QDir(fx.dir.path()).mkdir("folder.txt"));
    if (!content.isEmpty()) fx.write(file, content);
    TMainFrm& f = startOnTab(fx);
    // The memo text that every failed load must leave as it is.
    f.Memo1->setPlainText("kept\n");
    f.LoadPatchFileOpenDialog->nextAnswers << fx.path(file);
    f.LoadPatchListBtn->click();

    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY2(fx.lastMessage().text.contains(fx.path(file)), qPrintable(fx.lastMessage().text));
    QVERIFY2(fx.lastMessage().text.contains(mentions), qPrintable(fx.lastMessage().text));
    QCOMPARE(f.Memo1->toPlainText(), QStringLiteral("kept\n"));
}

void PatchListTabTest::patchListHoldsTheMemoAsItStands_data()
{
    QTest::addColumn<QString>("memo");
    // plain is the GBK text with CRLF line breaks before scrambling.
    QTest::addColumn<QByteArray>("plain");
    const QByteArray header = Gbk(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址");
    QTest::newRow("empty memo, empty file") << "" << QByteArray();
    QTest::newRow("header only") << kHeader << header;
    QTest::newRow("header with its line break") << kHeader + "\n" << header + "\r\n";
    QTest::newRow("trailing spaces and empty lines kept")
        << kHeader + "\n0\tData/\ta.zip\t" + kDigest + "\thttp://x/a.zip  \n\n  \n"
        << header + "\r\n0\tData/\ta.zip\t" + kDigest.toLatin1() + "\thttp://x/a.zip  \r\n\r\n  \r\n";
    // Hand-edited lines the launcher reads as meant are kept as typed: runs of separators, a
    // folder of the operator's own, upper-case letters in the address.
    QTest::newRow("hand-edited lines kept") << "\n\n 2 \t Data/sub  x.zip\t\t" + kDigest + " HTTPS://X/x.zip"
        << "\r\n\r\n 2 \t Data/sub  x.zip\t\t" + kDigest.toLatin1() + " HTTPS://X/x.zip";
    // A line separator from shift+enter is written as CRLF like an ordinary line break.
    QTest::newRow("shift+enter line break") << QString(";a") + QChar::LineSeparator + ";b" << QByteArray(";a\r\n;b");
}

void PatchListTabTest::patchListHoldsTheMemoAsItStands()
{
    QFETCH(QString, memo);
    QFETCH(QByteArray, plain);
    MainWindowFixture fx;
    // 5000 bytes of old content make the size check below fail if any of it remained.
    fx.write("PatchList.txt", QByteArray(5000, 'A') + "\r\n");  // replaced whole, never patched
    TMainFrm& f = startOnTab(fx);
    f.Memo1->setPlainText(memo);
    f.SavePatchListBtn->click();

    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QCOMPARE(fx.lastMessage().text, fx.published("游戏更新列表生成成功", "PatchList.txt"));
    const QByteArray file = fx.read("PatchList.txt");
    if (plain.isEmpty()) {
        QCOMPARE(file.size(), 0);
        return;
    }
    // The file is two uppercase hex digits per scrambled byte plus a final CRLF; a 10-byte plain
    // text gives a 22-byte file.
    QCOMPARE(file.size(), 2 * plain.size() + 2);
    QVERIFY(file.endsWith("\r\n"));
    QVERIFY(QRegularExpression("^[0-9A-F]+$").match(QString::fromLatin1(file.chopped(2))).hasMatch());
    // The CRLF is cut off before decoding with the same key the launcher uses.
    const auto back = DescrambleText(file.chopped(2).toStdString(), ListKey());
    QVERIFY(back.has_value());
    QCOMPARE(QByteArray::fromStdString(*back), plain);
    // The memo shows the line separator as an ordinary newline; otherwise generating changes
    // nothing.
    QCOMPARE(f.Memo1->toPlainText(), QString(memo).replace(QChar::LineSeparator, '\n'));  // memo untouched
    // Generating the list does not write the record file.
    QVERIFY(!QFile::exists(fx.path(kRecordName)));
}

void PatchListTabTest::patchListRefusesTextGbkCannotHold()
{
    MainWindowFixture fx;
    fx.write("PatchList.txt", "OLD\r\n");
    TMainFrm& f = startOnTab(fx);
    // A no-break space is not in GBK; it must not turn into a plain space on the way.
    f.Memo1->setPlainText(kHeader + "\n0\tData/\ta" + QChar(0x00A0) + "b.zip\tx\ty");
    f.SavePatchListBtn->click();

    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    // The no-break space sits on the memo's second line, which the error must name.
    QVERIFY2(fx.lastMessage().text.contains(QStringLiteral("第2行")), qPrintable(fx.lastMessage().text));
    // The old list stays when the text cannot be encoded.
    QCOMPARE(fx.read("PatchList.txt"), QByteArray("OLD\r\n"));
    QCOMPARE(f.focusWidget(), f.Memo1);
}

void PatchListTabTest::patchListWriteFailureIsShown()
{
    MainWindowFixture fx;
    // A folder with the list's name makes the write fail; the error must name the path.
    QVERIFY(QDir(fx.dir.path()).mkdir("PatchList.txt"));
    TMainFrm& f = startOnTab(fx);
    f.SavePatchListBtn->click();
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    QVERIFY2(fx.lastMessage().text.contains(fx.path("PatchList.txt")), qPrintable(fx.lastMessage().text));
}

void PatchListTabTest::patchListReadBackByTheLauncher()
{
    MainWindowFixture fx;
    fx.write("client.zip", Noise(4000, 7));
    fx.write("launcher.exe", Noise(2000, 9));
    const QString zipMd5 = Md5sum(fx.path("client.zip"));
    const QString exeMd5 = Md5sum(fx.path("launcher.exe"));
    TMainFrm& f = startOnTab(fx);

    // The zip goes in as type 2 under Data/, the launcher executable as type 1 under ./.
    const struct { const char* file; int type; int dir; } adds[] = {{"client.zip", 2, 0}, {"launcher.exe", 1, 3}};
    for (const auto& a : adds) {
        open(f, fx.path(a.file));
        f.FileTypeRadioGroup->SetItemIndex(a.type);
        f.DirComBox->setCurrentIndex(a.dir);
        f.DownAddressEdt->setText(QStringLiteral("http://x/") + a.file);
        f.bsSkinButton5->click();
    }
    // The leading line break leaves an empty line before a third entry; it reuses the executable's
    // digest.
    f.Memo1->appendPlainText("\n0\tMap/\tother.dat\t" + exeMd5 + "\thttp://x/other.dat");
    f.SavePatchListBtn->click();
    QCOMPARE(fx.lastMessage().text, fx.published("游戏更新列表生成成功", "PatchList.txt"));

    // The launcher has already applied the zip: it drops that entry and applies the others.
    const PatchListReading r = ReadPatchList(fx.read("PatchList.txt").toStdString(), ListKey(), {zipMd5.toStdString()});
    QVERIFY2(r.ok, r.error.c_str());
    QCOMPARE(r.dropped.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(r.dropped[0].line).section('\t', 2, 2), QStringLiteral("client.zip"));
    // Header and empty line are not entries, so two remain, in memo order: the executable, then
    // other.dat.
    QCOMPARE(r.entries.size(), std::size_t(2));
    const PatchEntry& exe = r.entries[0];
    QCOMPARE(exe.type, 1);
    QCOMPARE(exe.dir, std::string("./"));
    QCOMPARE(exe.name, std::string("launcher.exe"));
    QCOMPARE(QString::fromStdString(exe.md5), exeMd5);
    QCOMPARE(exe.url, std::string("http://x/launcher.exe"));
    QCOMPARE(r.entries[1].dir, std::string("Map/"));
    QCOMPARE(r.entries[1].name, std::string("other.dat"));
}

// The launcher splits entry lines at spaces and TABs: "patch data.bin" was read as the name
// "patch", the digest "data.bin" and the digest as the address.
void PatchListTabTest::composerRefusesWhatSplitsTheLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");
    // The object name of the widget that must have focus after the refusal.
    QTest::addColumn<QString>("focus");
    const QString name = QStringLiteral("文件名称不能包含空格、TAB、换行符等字符");
    const QString address = QStringLiteral("下载地址不能包含空格、TAB、换行符等字符");
    QTest::newRow("space in name") << "patch data.bin" << "http://x/p.bin" << name << "FileNameEdt";
    QTest::newRow("TAB in name") << "patch\tdata.bin" << "http://x/p.bin" << name << "FileNameEdt";
    QTest::newRow("line feed in name") << "patch\n.bin" << "http://x/p.bin" << name << "FileNameEdt";
    QTest::newRow("space in address") << "p.bin" << "http://x/patch data.bin" << address << "DownAddressEdt";
    QTest::newRow("line feed in address") << "p.bin" << "http://x/p.bin\n" << address << "DownAddressEdt";
}

void PatchListTabTest::composerRefusesWhatSplitsTheLine()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    MainWindowFixture fx;
    // The file's own name has a space, so opening it fills the name field with a space before each
    // row sets its values.
    fx.write("patch data.bin", Noise(100));
    TMainFrm& f = startOnTab(fx);
    open(f, fx.path("patch data.bin"));  // the name comes from the chosen file
    f.FileNameEdt->setText(name);
    f.DownAddressEdt->setText(address);
    f.bsSkinButton5->click();
    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Information);
    QCOMPARE(fx.lastMessage().text, message);
    QCOMPARE(f.focusWidget()->objectName(), focus);
    // A refused add leaves the memo as the header only.
    QCOMPARE(f.Memo1->toPlainText(), kHeader);
}

void PatchListTabTest::patchListRefusesLinesTheLauncherMisreads_data()
{
    // The row's line is placed three times in the memo; see the test below.
    QTest::addColumn<QString>("line");     // third line, after the header and a good line
    QTest::addColumn<QString>("problem");
    const QString d = kDigest;
    const QString fields = QStringLiteral("的字段数不是五个（文件类型、目录、文件名称、MD5值、下载地址，以TAB分隔，字段内不能有空格）");
    const QString type = QStringLiteral("的文件类型不是0、1或2");
    const QString dir = QStringLiteral("的目录不是客户端文件夹内的相对目录（不能含“..”、盘符、绝对路径或Windows保留的名称）");
    const QString name = QStringLiteral("的文件名称不是不带目录的普通文件名");
    const QString digest = QStringLiteral("的MD5值不是32位小写十六进制数字");
    const QString address = QStringLiteral("的下载地址不是http://或https://开头的网址");
    QTest::newRow("space in a name") << "0\tData/\tpatch data.bin\t" + d + "\thttp://x/p" << fields;
    QTest::newRow("four fields") << "0\tData/\tp.bin\t" + d << fields;
    QTest::newRow("type 3") << "3\tData/\tp.bin\t" + d + "\thttp://x/p" << type;
    QTest::newRow("type not a number") << "x\tData/\tp.bin\t" + d + "\thttp://x/p" << type;
    QTest::newRow("parent folder") << "0\t../\tp.bin\t" + d + "\thttp://x/p" << dir;
    QTest::newRow("absolute folder") << "0\t/etc/\tp.bin\t" + d + "\thttp://x/p" << dir;
    QTest::newRow("drive letter") << "0\tC:/game/\tp.bin\t" + d + "\thttp://x/p" << dir;
    QTest::newRow("device name folder") << "0\tcon/\tp.bin\t" + d + "\thttp://x/p" << dir;
    QTest::newRow("name with a folder") << "0\tData/\tsub/p.bin\t" + d + "\thttp://x/p" << name;
    QTest::newRow("device name") << "0\tData/\tNUL.txt\t" + d + "\thttp://x/p" << name;
    QTest::newRow("name ending in a dot") << "0\tData/\tp.\t" + d + "\thttp://x/p" << name;
    QTest::newRow("upper-case digest") << "0\tData/\tp.bin\t" + d.toUpper() + "\thttp://x/p" << digest;
    QTest::newRow("short digest") << "0\tData/\tp.bin\t" + d.left(31) + "\thttp://x/p" << digest;
    QTest::newRow("ftp address") << "0\tData/\tp.bin\t" + d + "\tftp://x/p" << address;
    // The line is 14 bytes, the 32-digit digest, 10 bytes of address prefix and 20479 letters:
    // 20535 bytes.
    QTest::newRow("too long") << "0\tData/\tp.bin\t" + d + "\thttp://x/" + QString(20479, 'a')
                              << QStringLiteral("太长（20479字节或以上），登陆器读不到它的内容");
}

// One error names the first line the launcher would misread, the cursor goes to that line, and
// nothing is written.
void PatchListTabTest::patchListRefusesLinesTheLauncherMisreads()
{
    QFETCH(QString, line);
    QFETCH(QString, problem);
    MainWindowFixture fx;
    fx.write("PatchList.txt", "OLD\r\n");
    TMainFrm& f = startOnTab(fx);
    const QString good = "0\tData/\tgood.bin\t" + kDigest + "\thttp://x/good.bin";
    // Lines are: header, empty, good entry, the bad line commented out with ';', then the bad line
    // twice. The first reported line must be 5; the commented copy is skipped and the repeat is
    // not named.
    const QString memo = kHeader + "\n\n" + good + "\n;" + line + "\n" + line + "\n" + line;
    f.Memo1->setPlainText(memo);
    f.SavePatchListBtn->click();

    QCOMPARE(f.Mes->messages.size(), 1);
    QCOMPARE(fx.lastMessage().kind, MsgKind::Error);
    // The message joins the line number, the row's problem and the native path of the list that
    // was not written.
    QCOMPARE(fx.lastMessage().text, QStringLiteral("第5行%1，%2 未写入").arg(problem, QDir::toNativeSeparators(fx.path("PatchList.txt"))));
    QCOMPARE(fx.read("PatchList.txt"), QByteArray("OLD\r\n"));
    QCOMPARE(f.focusWidget(), f.Memo1);
    QCOMPARE(f.Memo1->textCursor().blockNumber(), 4);
    // A refused generate leaves the memo text exactly as set.
    QCOMPARE(f.Memo1->toPlainText(), memo);
}

// Builds the application object and runs each private slot, feeding each test the rows of its
// _data function.
QTEST_MAIN(PatchListTabTest)
#include "tst_patchlist.moc"
