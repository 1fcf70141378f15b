// Tab 3's release buttons through the real window: the folders, address and answers scripted.
#include "AppTestSupport.h"

#include "util/ListFiles.h"
#include "util/Md5.h"

#include <QDirIterator>
#include <QProgressDialog>
#include <QTimer>

namespace {

void Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList FilesIn(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files);
    names.sort();
    return names;
}

} // namespace

class ReleaseTabTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        fixture = std::make_unique<MainWindowFixture>();
        oldRoot = fixture->path("old");
        newRoot = fixture->path("new");
        out = fixture->path("out");
        Put(oldRoot + "/Data/same.dat", "same");
        Put(newRoot + "/Data/same.dat", "same");
        Put(oldRoot + "/Data/地图 1.map", "old map");
        Put(newRoot + "/Data/地图 1.map", "new map");
        Put(newRoot + "/Map/新 地图/x.map", "nested new");
        Put(oldRoot + "/Data/旧文件.dat", "only old");
        // Big enough to go as a single-file entry rather than into the archive.
        Put(oldRoot + "/Data/big.dat", QByteArray(1000, 'o'));
        Put(newRoot + "/Data/big.dat", QByteArray(16 << 20, 'n'));
        QVERIFY(QDir().mkpath(out));
    }

    void makePatchListsTheFilesAndAppendsItsEntries_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("older line replaced") << true;
        QTest::newRow("older line kept") << false;
    }
    void makePatchListsTheFilesAndAppendsItsEntries()
    {
        QFETCH(bool, replace);
        TMainFrm& f = fixture->start();
        const QString olderLine = QString::fromStdString(MakePatchEntryLine(0, "Data/", "big.dat", Md5Hex(std::string(1000, 'o')),
            "http://h/up/big-old.dat"));
        f.Memo1->setPlainText(f.Memo1->toPlainText() + "\n" + olderLine);
        makePatch(f, {MsgResult::Yes, replace ? MsgResult::Yes : MsgResult::No});

        const QList<MessageRecord>& messages = f.Mes->messages;
        QCOMPARE(messages.size(), 3);
        const QString review = messages[0].text;
        for (const QString& part : {QStringLiteral("新增1个文件：\n    %1").arg(QDir::toNativeSeparators("Map/新 地图/x.map")),
                 QStringLiteral("修改了2个文件："), QStringLiteral("只在旧版中有"), QDir::toNativeSeparators("Data/旧文件.dat")})
            QVERIFY2(review.contains(part), qPrintable(review));
        QVERIFY2(messages[1].text.contains(QStringLiteral("同一文件的旧版本")), qPrintable(messages[1].text));
        QVERIFY2(messages[2].text.startsWith(QStringLiteral("补丁已生成")), qPrintable(messages[2].text));

        const QStringList written = FilesIn(out);
        QCOMPARE(written.size(), 2);
        const QString archive = written.filter(QRegularExpression("^patch-[0-9a-f]{32}\\.zip$")).value(0);
        QVERIFY2(!archive.isEmpty(), qPrintable(written.join(' ')));
        const QString bigDigest = QString::fromStdString(Md5Hex(std::string(16 << 20, 'n')));
        const QStringList lines = f.Memo1->toPlainText().split('\n');
        QCOMPARE(lines.contains(olderLine), !replace);
        QVERIFY(lines.contains(QString::fromStdString(MakePatchEntryLine(2, "./", archive.toStdString(),
            Md5Hex(fixture->read("out/" + archive).toStdString()), "http://h/up/" + archive.toStdString()))));
        QVERIFY(lines.contains(QStringLiteral("0\tData/\tbig.dat\t%1\thttp://h/up/big-%1.dat").arg(bigDigest)));
    }

    void declinedReviewWritesNothing()
    {
        TMainFrm& f = fixture->start();
        const QString memo = f.Memo1->toPlainText();
        makePatch(f, {MsgResult::No});
        QCOMPARE(FilesIn(out), QStringList());
        QCOMPARE(f.Memo1->toPlainText(), memo);
    }

    // The comparison's progress shows files, bytes and speed, and its 取消 stops it: no question, no
    // file, the editor as it was.
    void cancellingTheComparisonWritesNothing()
    {
        for (int i = 0; i < 48; ++i) {
            Put(QStringLiteral("%1/Data/many/%2.dat").arg(oldRoot).arg(i), QByteArray(2 << 20, 'a'));
            Put(QStringLiteral("%1/Data/many/%2.dat").arg(newRoot).arg(i), QByteArray(2 << 20, 'a'));
        }
        TMainFrm& f = fixture->start();
        const QString memo = f.Memo1->toPlainText();
        QString shown;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* dialog = f.findChild<QProgressDialog*>("ReleaseProgressDialog");
            if (!dialog || !dialog->labelText().contains(QStringLiteral("个文件"))) return;
            shown = dialog->labelText();
            dialog->cancel();
        });
        watcher.start(5);
        f.ReleaseFolderDialog->nextAnswers << oldRoot << newRoot << out;
        f.bsSkinInputDialog1->nextAnswers << QStringLiteral("http://h/up/");
        f.MakePatchBtn->click();
        watcher.stop();
        QVERIFY2(shown.contains(QStringLiteral("MiB")), qPrintable(shown));
        QCOMPARE(f.Mes->messages.size(), 0);
        QCOMPARE(FilesIn(out), QStringList());
        QCOMPARE(f.Memo1->toPlainText(), memo);
    }

    void publishCopiesTheFilesThenTheListsAndRefusesOtherBytes()
    {
        TMainFrm& f = fixture->start();
        const QString www = fixture->path("www");
        QVERIFY(QDir().mkpath(www));
        publish(f, www);
        QVERIFY2(fixture->lastMessage().text.startsWith(QStringLiteral("还没有生成")), qPrintable(fixture->lastMessage().text));

        makePatch(f, {MsgResult::Yes});
        f.SavePatchListBtn->click();
        publish(f, www);
        QVERIFY2(fixture->lastMessage().text.contains(QStringLiteral("复制了2个更新文件")), qPrintable(fixture->lastMessage().text));
        QCOMPARE(fixture->read("www/up/PatchList.txt"), QByteArray());   // the lists go to the root
        QCOMPARE(fixture->read("www/PatchList.txt"), fixture->read("PatchList.txt"));
        const QString archive = FilesIn(out).filter("patch-").value(0);
        QCOMPARE(fixture->read("www/up/" + archive), fixture->read("out/" + archive));

        Put(www + "/up/" + archive, "other bytes");
        publish(f, www);
        QCOMPARE(fixture->lastMessage().kind, MsgKind::Error);
        QVERIFY2(fixture->lastMessage().text.contains(QStringLiteral("内容不同")), qPrintable(fixture->lastMessage().text));
    }

private:
    void makePatch(TMainFrm& f, const QList<MsgResult>& answers)
    {
        f.ReleaseFolderDialog->nextAnswers << oldRoot << newRoot << out;
        f.bsSkinInputDialog1->nextAnswers << QStringLiteral("http://h/up/");
        f.Mes->nextAnswers << answers;
        f.MakePatchBtn->click();
        QCOMPARE(f.Mes->nextAnswers.size(), 0);
    }
    void publish(TMainFrm& f, const QString& www)
    {
        f.ReleaseFolderDialog->nextAnswers << out << www;
        f.bsSkinInputDialog1->nextAnswers << QStringLiteral("http://h/");
        f.PublishBtn->click();
    }

    std::unique_ptr<MainWindowFixture> fixture;
    QString oldRoot, newRoot, out;
};

QTEST_MAIN(ReleaseTabTest)
#include "tst_release.moc"
