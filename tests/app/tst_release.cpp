// Tab 3's release buttons through the real window: the folders, address and answers scripted.
#include "AppTestSupport.h"

#include "util/ListFiles.h"
#include "util/Md5.h"

#include <QDirIterator>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QProgressDialog>
#include <QTimer>

namespace {

// Creates any missing parent folders, then writes the bytes over whatever the file held. QVERIFY
// inside this void helper returns from the helper alone on failure, so the caller carries on with
// the failure already recorded.
void Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Names of the plain files directly in dir, sorted, so comparisons do not depend on the order the
// file system lists them in; subfolders are neither listed nor entered.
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
    // Runs before each test function, so every test gets a fresh fixture and the same two trees.
    // Between old and new, same.dat is equal; 地图 1.map, big.dat and 小.dat differ; Map/新 地图/x.map
    // is only in new; 旧文件.dat is only in old. A review therefore offers 1 new and 3 changed files,
    // 4 items in all.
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
        // 16 << 20 is 16777216 bytes, against 1000 bytes in the old tree.
        Put(newRoot + "/Data/big.dat", QByteArray(16 << 20, 'n'));
        Put(oldRoot + "/Data/小.dat", "small, old");
        Put(newRoot + "/Data/小.dat", "small, new");
        // The output folder must already exist, since it is handed over as a scripted folder
        // answer.
        QVERIFY(QDir().mkpath(out));
    }

    // The review offers every new and changed file, the big one proposed as a single-file entry; the
    // operator's choice decides what goes alone and what into the archive.
    void makePatchListsTheFilesAndAppendsItsEntries_data()
    {
        // replace is the answer to the question about an older line of the same file; asProposed
        // keeps the review's checks as offered instead of the operator's own.
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("asProposed");
        QTest::newRow("as proposed, older line replaced") << true << true;
        QTest::newRow("as proposed, older line kept") << false << true;
        QTest::newRow("the operator's choice") << true << false;
    }
    void makePatchListsTheFilesAndAppendsItsEntries()
    {
        QFETCH(bool, replace);
        QFETCH(bool, asProposed);
        TMainFrm& f = fixture->start();
        // An entry line for the old 1000-byte big.dat, so making the patch meets an older line for
        // a file it now sends alone.
        const QString olderLine = QString::fromStdString(MakePatchEntryLine(0, "Data/", "big.dat", Md5Hex(std::string(1000, 'o')),
            "http://h/up/big-old.dat"));
        f.Memo1->setPlainText(f.Memo1->toPlainText() + "\n" + olderLine);
        // The scripted review gets the item texts and their checked flags and may change the
        // flags; returning true accepts the review.
        f.PatchFilesDialog->nextAnswers << [asProposed](const QStringList& items, QList<bool>& checked) {
            // The operator's choice: the small changed file alone, the big one into the archive.
            if (!asProposed)
                for (int i = 0; i < items.size(); ++i) checked[i] = items[i].contains(QStringLiteral("小.dat"));
            return true;
        };
        // Only a single-file entry replaces an older line, and only when the operator agrees.
        makePatch(f, asProposed ? QList<MsgResult>{replace ? MsgResult::Yes : MsgResult::No} : QList<MsgResult>{});

        // lastShown holds the flags as proposed, not as the answer changed them, so big.dat alone
        // is checked even in the operator's-choice case.
        const QStringList offered = f.PatchFilesDialog->lastItems;
        QCOMPARE(offered.size(), 4);
        const QString nested = QDir::toNativeSeparators("Map/新 地图/x.map");
        // x.map holds the 10 bytes of "nested new", and the path uses the platform's separators.
        QVERIFY2(offered.contains(QStringLiteral("新增  %1（10 字节）").arg(nested)), qPrintable(offered.join('\n')));
        for (int i = 0; i < offered.size(); ++i)
            QCOMPARE(f.PatchFilesDialog->lastShown[i], offered[i].contains(QStringLiteral("big.dat")));
        for (const QString& part : {QStringLiteral("新增1个文件，修改了3个文件"), QStringLiteral("只在旧版中有"),
                 QDir::toNativeSeparators("Data/旧文件.dat")})
            QVERIFY2(f.PatchFilesDialog->lastPrompt.contains(part), qPrintable(f.PatchFilesDialog->lastPrompt));

        const QList<MessageRecord>& messages = f.Mes->messages;
        // As proposed, big.dat goes alone, so one question about the older line comes before the
        // done message. By the operator's choice big.dat goes into the archive and only the done
        // message comes.
        QCOMPARE(messages.size(), asProposed ? 2 : 1);
        if (asProposed) QVERIFY2(messages[0].text.contains(QStringLiteral("同一文件的旧版本")), qPrintable(messages[0].text));
        QVERIFY2(messages.last().text.startsWith(QStringLiteral("补丁已生成")), qPrintable(messages.last().text));

        // Two files either way: the archive, named patch- plus 32 lowercase hex digits, and the
        // one file sent alone, big.dat as proposed or 小.dat by the operator's choice.
        const QStringList written = FilesIn(out);
        QCOMPARE(written.size(), 2);
        const QString archive = written.filter(QRegularExpression("^patch-[0-9a-f]{32}\\.zip$")).value(0);
        QVERIFY2(!archive.isEmpty(), qPrintable(written.join(' ')));
        const QStringList lines = f.Memo1->toPlainText().split('\n');
        QCOMPARE(lines.contains(olderLine), !(asProposed && replace));
        // The archive's line has type 2, folder ./, the digest of the written archive bytes and
        // the URL base followed by its name.
        QVERIFY(lines.contains(QString::fromStdString(MakePatchEntryLine(2, "./", archive.toStdString(),
            Md5Hex(fixture->read("out/" + archive).toStdString()), "http://h/up/" + archive.toStdString()))));
        const QString bigDigest = QString::fromStdString(Md5Hex(std::string(16 << 20, 'n')));
        const QString smallDigest = QString::fromStdString(Md5Hex("small, new"));
        // A single-file line is type 0, the file's folder, name and digest, then its URL; for
        // big.dat the uploaded name is big-, the digest and .dat.
        const QString bigLine = QStringLiteral("0\tData/\tbig.dat\t%1\thttp://h/up/big-%1.dat").arg(bigDigest);
        const QString smallLine = QStringLiteral("0\tData/\t小.dat\t%1\thttp://h/up/%2%1.dat").arg(smallDigest, "%E5%B0%8F-");
        QCOMPARE(lines.contains(bigLine), asProposed);
        QCOMPARE(lines.contains(smallLine), !asProposed);
    }

    // Returning false from the review stops everything after one showing: no file in the output
    // folder and the editor text as before.
    void declinedReviewWritesNothing()
    {
        TMainFrm& f = fixture->start();
        const QString memo = f.Memo1->toPlainText();
        f.PatchFilesDialog->nextAnswers << [](const QStringList&, QList<bool>&) { return false; };
        makePatch(f, {});
        QCOMPARE(f.PatchFilesDialog->executions, 1);
        QCOMPARE(FilesIn(out), QStringList());
        QCOMPARE(f.Memo1->toPlainText(), memo);
    }

    // The review as a person sees it: the prompt, every file with its box, the proposed ones checked,
    // and the buttons in Chinese.
    void theReviewDialogShowsTheFilesAndTheirChoice()
    {
        TMainFrm& f = fixture->start();
        // Builds the review dialog directly, with a prompt, two items and their proposed flags,
        // without making a patch, to check what is on screen.
        const std::unique_ptr<QDialog> dialog = f.PatchFilesDialog->MakeDialog(&f, QStringLiteral("新增1个文件"),
            {QStringLiteral("新增  a.dat（1 字节）"), QStringLiteral("修改  big.dat（16777216 字节）")}, {false, true});
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("从客户端目录生成补丁"));
        QCOMPARE(dialog->findChild<QLabel*>("CheckListPrompt")->text(), QStringLiteral("新增1个文件"));
        auto* list = dialog->findChild<QListWidget*>("CheckListItems");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QStringLiteral("修改  big.dat（16777216 字节）"));
        QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
        QCOMPARE(list->item(1)->checkState(), Qt::Checked);
        QStringList buttons;
        for (const auto* b : dialog->findChildren<QPushButton*>()) buttons << b->text();
        buttons.sort();
        QCOMPARE(buttons, QStringList({QStringLiteral("取消"), QStringLiteral("生成补丁")}));
        // Every item's text is drawn, not only held: the list's picture changes with it.
        const QImage before = list->grab().toImage();
        list->item(0)->setText(QString());
        QVERIFY(list->grab().toImage() != before);
    }

    // The comparison's progress shows files, bytes and speed, and its 取消 stops it: no question, no
    // file, the editor as it was.
    void cancellingTheComparisonWritesNothing()
    {
        // 48 equal pairs of 2 MiB (2 << 20) files, 96 MiB a side, keep the comparison running long
        // enough for the timer to catch its progress dialog.
        for (int i = 0; i < 48; ++i) {
            Put(QStringLiteral("%1/Data/many/%2.dat").arg(oldRoot).arg(i), QByteArray(2 << 20, 'a'));
            Put(QStringLiteral("%1/Data/many/%2.dat").arg(newRoot).arg(i), QByteArray(2 << 20, 'a'));
        }
        TMainFrm& f = fixture->start();
        const QString memo = f.Memo1->toPlainText();
        QString shown;
        QTimer watcher;
        // Fires while the click's work runs the event loop; it waits until the label shows a file
        // count, keeps that text and presses cancel.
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
        // Not a single message: cancelling asks no question and reports nothing.
        QCOMPARE(f.Mes->messages.size(), 0);
        QCOMPARE(FilesIn(out), QStringList());
        QCOMPARE(f.Memo1->toPlainText(), memo);
    }

    // Publishing before any patch exists is refused. After a patch and a saved patch list, the
    // update files go under www/up and the list to www's root. A published file whose bytes differ
    // from the output copy makes a later publish fail.
    void publishCopiesTheFilesThenTheListsAndRefusesOtherBytes()
    {
        TMainFrm& f = fixture->start();
        const QString www = fixture->path("www");
        QVERIFY(QDir().mkpath(www));
        publish(f, www);
        QVERIFY2(fixture->lastMessage().text.startsWith(QStringLiteral("还没有生成")), qPrintable(fixture->lastMessage().text));

        f.PatchFilesDialog->nextAnswers << [](const QStringList&, QList<bool>&) { return true; };
        makePatch(f, {});
        // Saves the patch list, which the publish then copies to www's root.
        f.SavePatchListBtn->click();
        publish(f, www);
        QVERIFY2(fixture->lastMessage().text.contains(QStringLiteral("复制了2个更新文件")), qPrintable(fixture->lastMessage().text));
        QCOMPARE(fixture->read("www/up/PatchList.txt"), QByteArray());   // the lists go to the root
        QCOMPARE(fixture->read("www/PatchList.txt"), fixture->read("PatchList.txt"));
        const QString archive = FilesIn(out).filter("patch-").value(0);
        QCOMPARE(fixture->read("www/up/" + archive), fixture->read("out/" + archive));

        // Overwrites the published archive with other bytes, so the next publish meets a file of
        // the same name with different content.
        Put(www + "/up/" + archive, "other bytes");
        publish(f, www);
        QCOMPARE(fixture->lastMessage().kind, MsgKind::Error);
        QVERIFY2(fixture->lastMessage().text.contains(QStringLiteral("内容不同")), qPrintable(fixture->lastMessage().text));
    }

private:
    // Queues the old, new and output folders, the URL base and any Yes/No answers, then clicks.
    // The checks after the click fail when a queued message or review answer was left unused, so
    // every scripted question must really be asked.
    void makePatch(TMainFrm& f, const QList<MsgResult>& answers)
    {
        f.ReleaseFolderDialog->nextAnswers << oldRoot << newRoot << out;
        f.bsSkinInputDialog1->nextAnswers << QStringLiteral("http://h/up/");
        f.Mes->nextAnswers << answers;
        f.MakePatchBtn->click();
        QCOMPARE(f.Mes->nextAnswers.size(), 0);
        QCOMPARE(f.PatchFilesDialog->nextAnswers.size(), 0);
    }
    // Queues the patch output as source, the site folder and the site root URL; unlike makePatch
    // it does not check that the answers were used.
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
