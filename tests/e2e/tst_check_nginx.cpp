// Checking a live server: the tool's own window publishes signed lists and update files to a real
// nginx, the served files are then spoiled as operators spoil them (a file forgotten, one the
// server forbids, one replaced, a web page in place of a file, an upload cut short, a signature not
// copied), and the check must name each fault once, by the file it concerns, and nothing else.
#include "release/Check.h"
#include "CheckCommand.h"
#include "CheckDialog.h"
#include "CpuLoad.h"
#include "DataFolder.h"
#include "Main.h"
#include "NginxServer.h"
#include "release/PlatformFetcher.h"
#include "SkinLayer.h"
#include "TestFiles.h"
#include "Widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

enum Dir { DirData = 0 };

// A file the operator publishes, and what the check must then say about it.
struct Published {
    QString file;          // below the site folder, as served
    QString address;       // the address part after the site folder, as the operator types it
    EntryVerdict verdict;
    int httpStatus = 0;
    bool html = false;
};

QByteArray Bytes(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((static_cast<unsigned>(i) * 7919u + static_cast<unsigned>(seed) * 131u) >> 3);
    return bytes;
}

QString ClientName(const QString& served)
{
    return QFileInfo(served).fileName().replace(QLatin1Char(' '), QLatin1Char('_'));
}

QStringList Lines(const std::vector<std::string>& lines)
{
    QStringList out;
    for (const std::string& line : lines) out << QString::fromStdString(line);
    return out;
}

} // namespace

class CheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void namesEverySeededFaultOnce();
    void aCleanServerReportsNothing();
    void theCommandPrintsOneLinePerFindingWithItsExitStatus();
    void theWindowShowsTheFindingsToSortAndCopy();
    void closingTheWindowCancelsTheCheckFirst();
    void holdsToItsConnectionsUnderLoadAndCancels();

private:
    TMainFrm& configurator()
    {
        frm_ = std::make_unique<TMainFrm>();
        frm_->show();
        return *frm_;
    }
    QString lastMessage() const { return frm_->Mes->messages.isEmpty() ? QString() : frm_->Mes->messages.last().text; }

    // The operator's game under site: settings saved with both list addresses, the server list and
    // the update list (one entry a file) published there, signed when sign is set.
    void publish(const QString& site, const QList<Published>& files, bool sign)
    {
        TMainFrm& f = configurator();
        const QString base = nginx_->url(site + "/");
        f.GameListURLEdt->setText(base + "List.txt");
        f.PatchListURLEdt->setText(base + "PatchList.txt");
        f.LnkEdt->setText(QStringLiteral("检查"));
        if (sign) {
            f.bsSkinInputDialog1->nextAnswers << QStringLiteral("check passphrase") << QStringLiteral("check passphrase");
            f.SignListsChk->click();
            QVERIFY(f.SignListsChk->isChecked());
        }
        f.bsSkinButton2->click();
        QCOMPARE(lastMessage(), QStringLiteral("登陆器配置信息已保存！"));

        f.AddServerEntry("G", "S", "127.0.0.1", "7000", base + "n.html", "");
        f.bsSkinButton8->click();
        QVERIFY2(lastMessage().startsWith(QStringLiteral("游戏列表生成成功")), qPrintable(lastMessage()));
        copyList(site, "List.txt", sign);

        for (const Published& p : files) {
            f.bsSkinOpenDialog1->nextAnswers << web_.filePath(site + "/" + p.file);
            f.OpenFileBtn->click();
            // The launcher splits entry lines at spaces: a served name with one is kept under another.
            f.FileNameEdt->setText(ClientName(p.file));
            f.FileTypeRadioGroup->SetItemIndex(0);
            f.DirComBox->setCurrentIndex(DirData);
            f.DownAddressEdt->setText(base + p.address);
            f.bsSkinButton5->click();
            QVERIFY2(f.Memo1->toPlainText().endsWith(base + p.address), qPrintable(lastMessage()));
        }
        f.SavePatchListBtn->click();
        QVERIFY2(lastMessage().startsWith(QStringLiteral("游戏更新列表生成成功")), qPrintable(lastMessage()));
        copyList(site, "PatchList.txt", sign);
    }

    void copyList(const QString& site, const QString& name, bool sign)
    {
        QVERIFY(WriteBytes(web_.filePath(site + "/" + name), ReadBytes(AppDir() + name)));
        if (sign) QVERIFY(WriteBytes(web_.filePath(site + "/" + name + ".sig"), ReadBytes(AppDir() + name + ".sig")));
    }

    CheckReport check(CheckOptions options = {})
    {
        std::string problem;
        const auto settings = LoadCheckSettings(AppDir(), problem);
        if (!settings) qWarning("%s", problem.c_str());
        options.makeFetcher = MakePlatformFetcher;
        if (options.timeoutSeconds == 30) options.timeoutSeconds = 3;
        return settings ? RunCheck(*settings, options) : CheckReport{};
    }

    QTemporaryDir web_, appDir_;
    std::unique_ptr<NginxServer> nginx_;
    std::unique_ptr<TMainFrm> frm_;
};

void CheckTest::initTestCase()
{
    QVERIFY(web_.isValid() && appDir_.isValid());
    SetDialogsScripted(true);
    RegisterBuiltInResources();
    nginx_ = std::make_unique<NginxServer>(web_.path(),
        // A folder the server refuses, a folder whose missing files come back as the site's page
        // with status 200, a file that stops coming after its first bytes, and one that is cut off:
        // nginx passes on a file of its own (a stand-in for a backend) and gives up on it midway.
        "    location /faulty/forbidden/ { deny all; }\n"
        "    location /faulty/pages/ { error_page 404 =200 /faulty/page.html; }\n"
        "    location /faulty/stalls/ { limit_rate_after 8k; limit_rate 1; }\n"
        "    location /faulty/cut/ { proxy_pass http://127.0.0.1:$server_port/backend$request_uri;\n"
        "        proxy_buffering off; proxy_read_timeout 500ms; }\n"
        "    location /backend/ { rewrite ^/backend(/.*)$ $1 break; limit_rate_after 16k; limit_rate 1; }\n"
        // At most four connections at once: a fifth is answered 503.
        "    location /load/capped/ { limit_conn capped 4; limit_conn_status 503; limit_rate 256k; }\n",
        "  limit_conn_zone $binary_remote_addr zone=capped:1m;\n");
    QString error;
    QVERIFY2(nginx_->start(error), qPrintable(error));
}

void CheckTest::init()
{
    frm_.reset();
    QString tag = QString::fromLatin1(QTest::currentTestFunction());
    const QString dir = appDir_.filePath(tag);
    QVERIFY(QDir().mkpath(dir));
    SetAppDirOverride(dir);
}

void CheckTest::cleanupTestCase()
{
    frm_.reset();
    nginx_.reset();
}

void CheckTest::namesEverySeededFaultOnce()
{
    const QList<Published> files = {
        {"ok.dat", "ok.dat", EntryVerdict::Served},
        {"my file.dat", "my%20file.dat", EntryVerdict::Served},
        {QStringLiteral("补丁.dat"), QStringLiteral("补丁.dat"), EntryVerdict::Served},
        {"gone.dat", "gone.dat", EntryVerdict::HttpStatus, 404},
        {"forbidden/secret.dat", "forbidden/secret.dat", EntryVerdict::HttpStatus, 403},
        {"replaced.dat", "replaced.dat", EntryVerdict::WrongBytes},
        {"pages/missing.dat", "pages/missing.dat", EntryVerdict::WrongBytes, 0, true},
        {"cut/upload.dat", "cut/upload.dat", EntryVerdict::CutShort},
        {"stalls/slow.dat", "stalls/slow.dat", EntryVerdict::TooSlow},
    };
    int seed = 0;
    for (const Published& p : files) QVERIFY(WriteBytes(web_.filePath("faulty/" + p.file), Bytes(64 * 1024, ++seed)));
    QVERIFY(WriteBytes(web_.filePath("faulty/page.html"), "<!DOCTYPE html>\n<html><head><title>Welcome</title></head></html>\n"));
    publish("faulty", files, true);

    // What goes wrong between the operator's folder and the server.
    QVERIFY(QFile::remove(web_.filePath("faulty/gone.dat")));
    QVERIFY(QFile::remove(web_.filePath("faulty/pages/missing.dat")));
    QVERIFY(WriteBytes(web_.filePath("faulty/replaced.dat"), Bytes(64 * 1024, 99)));
    QVERIFY(QFile::remove(web_.filePath("faulty/PatchList.txt.sig")));

    const CheckReport report = check();
    const QStringList lines = Lines(FindingLines(report));
    QVERIFY2(!report.cancelled, qPrintable(lines.join('\n')));
    QCOMPARE(report.lists.size(), 1u);
    QCOMPARE(report.lists[0].list, ListName::PatchList);
    QCOMPARE(report.lists[0].kind, ListFindingKind::NotSigned);
    QCOMPARE(report.entries.size(), static_cast<std::size_t>(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const EntryFinding& found = report.entries[static_cast<std::size_t>(i)];
        const Published& p = files[i];
        const QString name = "Data/" + ClientName(p.file);
        QCOMPARE(QString::fromStdString(found.path), name);
        QVERIFY2(found.verdict == p.verdict, qPrintable(name + ": " + QString::fromStdString(EntryFindingText(found))));
        QCOMPARE(found.httpStatus, p.httpStatus);
        if (p.verdict == EntryVerdict::WrongBytes) QCOMPARE(found.html, p.html);
        // Each fault once, on a line that names its file; a file served right on none.
        QCOMPARE(lines.filter(name + ": ").size(), p.verdict == EntryVerdict::Served ? 0 : 1);
    }
    QCOMPARE(lines.size(), 1 + 6);
    QVERIFY(lines.filter("PatchList.txt: not signed although signing is on").size() == 1);
    QVERIFY(lines.filter("Data/gone.dat: HTTP status 404").size() == 1);
    QVERIFY(lines.filter("a web page came back").size() == 1);
    QVERIFY(HasFaults(report));
}

void CheckTest::aCleanServerReportsNothing()
{
    const QList<Published> files = {
        {"a.dat", "a.dat", EntryVerdict::Served},
        {"sub/b c.dat", "sub/b%20c.dat", EntryVerdict::Served},
        {QStringLiteral("客户端.zip"), QStringLiteral("客户端.zip"), EntryVerdict::Served},
    };
    int seed = 10;
    for (const Published& p : files) QVERIFY(WriteBytes(web_.filePath("clean/" + p.file), Bytes(300 * 1024, ++seed)));
    publish("clean", files, true);

    const CheckReport report = check();
    QVERIFY2(!HasFaults(report), qPrintable(Lines(FindingLines(report)).join('\n')));
    QCOMPARE(report.entries.size(), 3u);
    QCOMPARE(report.bytes, 3u * 300 * 1024);

    // A list the tool has since written anew, that the server still serves the old one of.
    const QByteArray served = ReadBytes(web_.filePath("clean/List.txt.sig"));
    QTest::qWait(1100);   // a later second: a newer sequence
    frm_->bsSkinButton8->click();
    QVERIFY2(lastMessage().startsWith(QStringLiteral("游戏列表生成成功")), qPrintable(lastMessage()));
    QCOMPARE(ReadBytes(web_.filePath("clean/List.txt.sig")), served);
    const CheckReport stale = check();
    QCOMPARE(stale.lists.size(), 1u);
    QCOMPARE(stale.lists[0].list, ListName::ServerList);
    QCOMPARE(stale.lists[0].kind, ListFindingKind::Older);
}

void CheckTest::theCommandPrintsOneLinePerFindingWithItsExitStatus()
{
    QVERIFY(WriteBytes(web_.filePath("command/a.dat"), Bytes(1000, 1)));
    publish("command", {{"a.dat", "a.dat", EntryVerdict::Served}}, false);

    struct Case {
        const char* label;
        QStringList args;
        std::function<void()> before;
        int exitCode;
        QString line;   // a line the output holds
    };
    const Case cases[] = {
        {"clean", {}, [] {}, 0, "all well"},
        {"a file forgotten", {"--connections", "2", "--timeout", "5"},
            [&] { QFile::remove(web_.filePath("command/a.dat")); }, 1, "Data/a.dat: HTTP status 404 (" + nginx_->url("command/a.dat") + ")"},
        {"no such option", {"--fast"}, [] {}, 2, ""},
        {"connections out of range", {"--connections", "0"}, [] {}, 2, ""},
        {"help", {"--help"}, [] {}, 0, "usage: launcher-configurator check"},
    };
    for (const Case& c : cases) {
        c.before();
        std::ostringstream out, err;
        const int code = RunCheckCommand(QStringList{"--data-folder", AppDir()} + c.args, out, err);
        const QString text = QString::fromStdString(out.str());
        QVERIFY2(code == c.exitCode, qPrintable(QString(c.label) + "\n" + text + QString::fromStdString(err.str())));
        if (!c.line.isEmpty()) QVERIFY2(text.split('\n').contains(c.line) || text.startsWith(c.line), qPrintable(QString(c.label) + "\n" + text));
    }
}

void CheckTest::theWindowShowsTheFindingsToSortAndCopy()
{
    QVERIFY(WriteBytes(web_.filePath("window/a.dat"), Bytes(5000, 1)));
    QVERIFY(WriteBytes(web_.filePath("window/b.dat"), Bytes(5000, 2)));
    publish("window", {{"a.dat", "a.dat", EntryVerdict::Served}, {"b.dat", "b.dat", EntryVerdict::Served}}, false);
    QVERIFY(QFile::remove(web_.filePath("window/a.dat")));

    frm_->RzPageControl1->setCurrentIndex(2);
    frm_->CheckServerBtn->click();
    auto* dialog = frm_->findChild<CheckDialog*>("CheckDialog");
    QVERIFY(dialog && dialog->isVisible());
    QSignalSpy finished(dialog, &CheckDialog::checkFinished);
    QVERIFY(finished.wait(60000));
    QCOMPARE(dialog->table->rowCount(), 2);
    QVERIFY2(dialog->statusLabel->text().contains(QStringLiteral("发现 1 个问题")), qPrintable(dialog->statusLabel->text()));

    // Sorted by result, "正常" comes before the 404; the selected rows go to the clipboard.
    dialog->table->sortItems(2, Qt::AscendingOrder);
    QCOMPARE(dialog->table->item(0, 2)->text(), QStringLiteral("正常"));
    QCOMPARE(dialog->table->item(1, 1)->text(), QStringLiteral("Data/a.dat"));
    QVERIFY(dialog->table->item(1, 2)->text().contains(QStringLiteral("HTTP 状态 404")));
    dialog->table->selectRow(1);
    dialog->table->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(dialog->table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("1\tData/a.dat\t%1\t%2")
                                                    .arg(dialog->table->item(1, 2)->text(), nginx_->url("window/a.dat")));
    if (const QString folder = qEnvironmentVariable("LAUNCHER_PICTURES"); !folder.isEmpty())
        dialog->grab().save(QDir(folder).filePath("check-table.png"));
    dialog->closeButton->click();
}

void CheckTest::closingTheWindowCancelsTheCheckFirst()
{
    // Below /trickle/ nginx sends 4 KiB a second: this file would take minutes.
    QVERIFY(WriteBytes(web_.filePath("trickle/big.dat"), Bytes(1024 * 1024, 3)));
    publish("trickle", {{"big.dat", "big.dat", EntryVerdict::NotChecked}}, false);
    frm_->CheckServerBtn->click();
    auto* dialog = frm_->findChild<CheckDialog*>("CheckDialog");
    QVERIFY(dialog);
    QSignalSpy finished(dialog, &CheckDialog::checkFinished);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->statusLabel->text().startsWith(QStringLiteral("已检查 0 / 1")), 20000);
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The window stays until the check has stopped, which it does within the fetch's tick.
    QVERIFY(dialog->isVisible());
    QVERIFY(finished.wait(10000));
    QVERIFY2(dialog->statusLabel->text().contains(QStringLiteral("检查已取消")), qPrintable(dialog->statusLabel->text()));
    QCOMPARE(dialog->table->item(0, 2)->text(), QStringLiteral("未检查（已取消）"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!frm_->findChild<CheckDialog*>("CheckDialog"));
}

// Many entries from a slow side with both cores busy and a progress callback that dawdles: never
// more connections than asked for (the server refuses a fifth), progress that only grows, and a
// cancel that ends the run without any entry left in a false state. Three times over.
void CheckTest::holdsToItsConnectionsUnderLoadAndCancels()
{
    QList<Published> files;
    for (int i = 0; i < 24; ++i) {
        const QString name = QStringLiteral("capped/f%1.dat").arg(i);
        QVERIFY(WriteBytes(web_.filePath("load/" + name), Bytes(96 * 1024, i)));
        files << Published{name, name, EntryVerdict::Served};
    }
    publish("load", files, false);

    // The cap is real: more connections than it allows are refused.
    CheckOptions over;
    over.connections = 8;
    const CheckReport refused = check(over);
    QVERIFY(std::any_of(refused.entries.begin(), refused.entries.end(),
        [](const EntryFinding& f) { return f.verdict == EntryVerdict::HttpStatus && f.httpStatus == 503; }));

    CpuLoad load(2);
    for (int round = 0; round < 3; ++round) {
        std::size_t lastDone = 0;
        std::uint64_t lastBytes = 0;
        bool grew = true;
        CheckOptions options;
        options.connections = 4;
        options.progress = [&](const ServerCheckProgress& p) {
            grew = grew && p.entriesDone >= lastDone && p.bytes >= lastBytes && p.entriesTotal == 24;
            lastDone = p.entriesDone;
            lastBytes = p.bytes;
            QThread::msleep(30);
        };
        const CheckReport report = check(options);
        QVERIFY2(!HasFaults(report), qPrintable(Lines(FindingLines(report)).join('\n')));
        QVERIFY(grew);
        QCOMPARE(lastDone, 24u);
        QCOMPARE(lastBytes, 24u * 96 * 1024);

        std::atomic<bool> cancel{false};
        CheckOptions cancelling;
        cancelling.connections = 4;
        cancelling.cancel = &cancel;
        cancelling.progress = [&](const ServerCheckProgress& p) {
            if (p.entriesDone >= 6) cancel = true;
        };
        const CheckReport cancelled = check(cancelling);
        QVERIFY(cancelled.cancelled);
        std::size_t served = 0, notChecked = 0;
        for (const EntryFinding& f : cancelled.entries) {
            served += f.verdict == EntryVerdict::Served;
            notChecked += f.verdict == EntryVerdict::NotChecked;
        }
        QVERIFY2(served + notChecked == 24, qPrintable(Lines(FindingLines(cancelled)).join('\n')));
        QVERIFY(served >= 6 && notChecked > 0);
    }
}

QTEST_MAIN(CheckTest)
#include "tst_check_nginx.moc"
