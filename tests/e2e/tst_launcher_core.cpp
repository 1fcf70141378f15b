// The launcher's own logic without a network server: its settings record, ZIP unpacking with
// hostile entry names, and applying update entries (file: addresses) including its own replacement.
#include "LauncherSettings.h"
#include "Updates.h"
#include "TestFiles.h"
#include "ZipMaker.h"
#include "ZipUnpack.h"

#include "util/HUtil32.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// Returns the GBK bytes of the text. These tests use them for the raw, non-UTF-8 names that
// records and patch entries carry, and the unpack test mixes them with UTF-8 names in one archive.
QByteArray Gbk(const QString& text)
{
    return QStringEncoder("GBK").encode(text);
}

// Builds the exact bytes of a launcher record, so a test can place it after any bytes it likes.
// The argument order matches the keys SettingsText prints: LnkName, GameListURL, PatchListURL,
// ClientFileName, then ClientLocalFileName.
QByteArray RecordOf(const QByteArray& lnk, const QByteArray& list, const QByteArray& patch, const QByteArray& client, const QByteArray& core)
{
    const TLauncherRecord record = MakeLauncherRecord(lnk.toStdString(), list.toStdString(), patch.toStdString(),
        client.toStdString(), core.toStdString());
    const std::string_view bytes = RecordBytes(record);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Points the entry's url at a local file as a file: URL, so ApplyUpdates fetches it through the
// only scheme that apply allows. In these tests type 0 writes a plain file, type 1 replaces the
// launcher at selfPath, and type 2 unpacks a ZIP and then deletes it.
PatchEntry Entry(int type, const QByteArray& dir, const QByteArray& name, const QByteArray& md5, const QString& sourcePath)
{
    PatchEntry e;
    e.type = type;
    e.dir = dir.toStdString();
    e.name = name.toStdString();
    e.md5 = md5.toStdString();
    e.url = QUrl::fromLocalFile(sourcePath).toString().toStdString();
    return e;
}

} // namespace

class LauncherCoreTest : public QObject {
    Q_OBJECT

private slots:
    void readsTheRecordAtTheEndOfItsFile_data();
    void readsTheRecordAtTheEndOfItsFile();
    void unpacksArchivesBelowTheTargetFolder();
    void refusesArchivesWithHostileNames_data();
    void refusesArchivesWithHostileNames();
    void refusesAnArchiveThatFollowsALinkOutside();
    void appliesEntriesAndRecordsTheirDigests();
    void stopsAtTheFirstFailureLeavingNothingAtItsTarget_data();
    void stopsAtTheFirstFailureLeavingNothingAtItsTarget();
    void replacesItselfAndStops();
    void keepsItselfWhenTheNewLauncherDoesNotMatch();
    void writeFaultsLoseNothing_data();
    void writeFaultsLoseNothing();

private:
    // Pairs the run's outcome with every line the reporter received, in the order they were sent;
    // the tests inspect report.last() for the "error: " line.
    struct Run {
        UpdateRun result;
        QStringList report;
    };
    // The context holds a raw pointer to the stack-local network manager, so the context must not
    // outlive this call. The timeout of 10000 ms bounds each fetch.
    Run apply(const std::vector<PatchEntry>& entries, const QString& clientDir, const QString& selfPath)
    {
        QNetworkAccessManager network;
        UpdateContext context;
        context.clientDir = clientDir;
        context.selfPath = selfPath;
        context.network = &network;
        context.fetch.schemes = {QStringLiteral("file")};
        context.fetch.timeoutMs = 10000;
        Run run;
        // The lambda captures run by reference, so report lines land in the same object whose
        // result is then assigned.
        run.result = ApplyUpdates(entries, context, [&run](const QString& line) { run.report << line; });
        return run;
    }
};

void LauncherCoreTest::readsTheRecordAtTheEndOfItsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("lnkName");

    // These filler bytes come before the record, so the reader must find the record at the end of
    // the file rather than at its start.
    const QByteArray program(70000, '\x7f');
    const QByteArray record = RecordOf(Gbk(QStringLiteral("传奇登陆器")), "http://h/List.txt", "http://h/PatchList.txt",
        Gbk(QStringLiteral("客户端.dll")), "core.dll");
    const QByteArray newer = RecordOf("Newer", "http://n/List.txt", "http://n/PatchList.txt", "c.dll", "");
    QTest::newRow("program then record") << program + record << true << QStringLiteral("传奇登陆器");
    QTest::newRow("record alone") << record << true << QStringLiteral("传奇登陆器");
    // With two records appended, only the trailing one counts, so the expected name is "Newer".
    QTest::newRow("the last of two records wins") << program + record + newer << true << QStringLiteral("Newer");
    // Dropping the first byte leaves one byte less than a whole record; the reader must report no
    // record, not misread a shorter one.
    QTest::newRow("one byte short of a record") << record.mid(1) << false << QString();
    QTest::newRow("empty file") << QByteArray() << false << QString();
    // A record whose server list address is empty counts as absent, even though it is whole.
    QTest::newRow("empty server list address") << program + RecordOf("Name", "", "http://h/PatchList.txt", "c.dll", "")
                                               << false << QString();
}

void LauncherCoreTest::readsTheRecordAtTheEndOfItsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, present);
    QFETCH(QString, lnkName);
    QTemporaryDir dir;
    const QString path = dir.filePath("launcher");
    QVERIFY(WriteBytes(path, content));

    const LauncherSettings settings = ReadLauncherSettings(path);
    QCOMPARE(settings.present, present);
    // Absence must always come with a non-empty explanation in problem.
    if (!present) {
        QVERIFY(!settings.problem.isEmpty());
        return;
    }
    // lnkName is kept as raw GBK bytes, so it is decoded before comparing with the expected text.
    QCOMPARE(FromGbk(settings.lnkName), lnkName);
    const QString text = SettingsText(settings);
    QVERIFY2(text.startsWith(QStringLiteral("LnkName=%1\nGameListURL=http://").arg(lnkName)), qPrintable(text));
    // Only the full GBK record is compared line for line; the other rows check just the first two
    // keys.
    if (lnkName == QStringLiteral("传奇登陆器")) {
        QCOMPARE(text, QStringLiteral("LnkName=传奇登陆器\nGameListURL=http://h/List.txt\nPatchListURL=http://h/PatchList.txt\n"
                                      "ClientFileName=客户端.dll\nClientLocalFileName=core.dll\n"));
    }
}

void LauncherCoreTest::unpacksArchivesBelowTheTargetFolder()
{
    QTemporaryDir client;
    const QString zip = client.filePath("Map/maps.zip");
    QDir().mkpath(client.filePath("Map"));
    // The archive covers a bare directory entry, a leading "./", a backslash separator, a GBK name
    // and a UTF-8 name; every file must land under Map.
    QVERIFY(MakeZip(zip, {{"a.map", "alpha"}, {"sub/", ""}, {"sub/b.map", "beta"}, {"./c.map", "gamma"},
                             {"win\\d.map", "delta"}, {Gbk(QStringLiteral("地图.map")), "gbk"},
                             {QStringLiteral("名字.map").toUtf8(), "utf8"}}));

    // The arguments are the archive, the folder to unpack into, and the client folder that no
    // written path may leave.
    const UnpackResult result = UnpackZip(zip, client.filePath("Map"), client.path());
    QVERIFY2(result.ok, qPrintable(result.error));
    // written holds the normalised relative paths in archive order. The "sub/" directory entry is
    // absent, "./" is dropped and "win\\d.map" becomes "win/d.map".
    QCOMPARE(result.written, QStringList({"a.map", "sub/b.map", "c.map", "win/d.map", QStringLiteral("地图.map"), QStringLiteral("名字.map")}));
    QCOMPARE(ReadBytes(client.filePath("Map/a.map")), QByteArray("alpha"));
    QCOMPARE(ReadBytes(client.filePath("Map/sub/b.map")), QByteArray("beta"));
    QCOMPARE(ReadBytes(client.filePath("Map/c.map")), QByteArray("gamma"));
    QCOMPARE(ReadBytes(client.filePath("Map/win/d.map")), QByteArray("delta"));
    QCOMPARE(ReadBytes(client.filePath(QStringLiteral("Map/地图.map"))), QByteArray("gbk"));
    QCOMPARE(ReadBytes(client.filePath(QStringLiteral("Map/名字.map"))), QByteArray("utf8"));
}

void LauncherCoreTest::refusesArchivesWithHostileNames_data()
{
    QTest::addColumn<QByteArray>("hostile");
    QTest::newRow("parent") << QByteArray("../evil.txt");
    QTest::newRow("parent twice") << QByteArray("x/../../evil.txt");
    QTest::newRow("parent with backslashes") << QByteArray("..\\..\\evil.txt");
    // A leading slash is refused even though the path it names lies in the temporary folder's
    // system.
    QTest::newRow("absolute") << QByteArray("/tmp/evil.txt");
    QTest::newRow("drive letter") << QByteArray("C:\\evil.txt");
    // "..." is not a parent reference, yet it is still expected to be refused.
    QTest::newRow("three dots") << QByteArray(".../evil.txt");
}

void LauncherCoreTest::refusesArchivesWithHostileNames()
{
    QFETCH(QByteArray, hostile);
    QTemporaryDir outer;
    const QString client = outer.filePath("client");
    const QString zip = client + "/Map/bad.zip";
    QDir().mkpath(client + "/Map");
    QVERIFY(MakeZip(zip, {{"good.map", "fine"}, {hostile, "owned"}}));

    // The hostile entry comes second, so refusing it must also undo, or never start, the write of
    // good.map.
    const UnpackResult result = UnpackZip(zip, client + "/Map", client);
    QVERIFY(!result.ok);
    // refused names only the bad entry, decoded as UTF-8; the harmless good.map is not listed.
    QCOMPARE(result.refused, QStringList{QString::fromUtf8(hostile)});
    QVERIFY(result.error.contains(QString::fromUtf8(hostile)));
    // Nothing of the archive is written, not even its harmless entry.
    QCOMPARE(FilesBelow(outer.path()), QStringList{"client/Map/bad.zip"});
}

void LauncherCoreTest::refusesAnArchiveThatFollowsALinkOutside()
{
    QTemporaryDir outer;
    const QString client = outer.filePath("client");
    QDir().mkpath(client);
    QDir().mkpath(outer.filePath("elsewhere"));
    // The link inside the client folder points at a sibling folder, so "link/evil.txt" looks
    // relative but resolves outside the boundary.
    QVERIFY(QFile::link(outer.filePath("elsewhere"), client + "/link"));
    const QString zip = client + "/bad.zip";
    QVERIFY(MakeZip(zip, {{"link/evil.txt", "owned"}}));

    const UnpackResult result = UnpackZip(zip, client, client);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains("outside the client folder"), qPrintable(result.error));
    // The check must rest on the resolved path, so no file may appear at the link's real target.
    QVERIFY(!QFile::exists(outer.filePath("elsewhere/evil.txt")));
}

void LauncherCoreTest::appliesEntriesAndRecordsTheirDigests()
{
    QTemporaryDir source, client;
    // The CRLF in readme shows the bytes are copied unchanged; data is large enough to span many
    // read chunks.
    const QByteArray readme = "read me\r\n", data(100000, 'd');
    QVERIFY(WriteBytes(source.filePath("readme.txt"), readme));
    QVERIFY(WriteBytes(source.filePath("data.bin"), data));
    QVERIFY(MakeZip(source.filePath("maps.zip"), {{"a.map", "alpha"}, {"sub/b.map", "beta"}}));
    // An older readme already sits in the client folder, so the first entry must overwrite it.
    QVERIFY(WriteBytes(client.filePath("readme.txt"), "old version"));
    const QByteArray zipDigest = Md5Of(ReadBytes(source.filePath("maps.zip")));

    // The second directory is GBK text with backslashes; the expected path "数据/子目录/data.bin" shows
    // it is decoded and the separators are converted.
    const Run run = apply({Entry(0, "./", "readme.txt", Md5Of(readme), source.filePath("readme.txt")),
                              Entry(0, Gbk(QStringLiteral("数据\\子目录\\")), "data.bin", Md5Of(data), source.filePath("data.bin")),
                              Entry(2, "Map/", "maps.zip", zipDigest, source.filePath("maps.zip"))},
        client.path(), client.filePath("launcher"));
    QCOMPARE(run.result.outcome, UpdateOutcome::Done);
    QCOMPARE(run.result.applied, 3);
    QCOMPARE(ReadBytes(client.filePath("readme.txt")), readme);
    QCOMPARE(ReadBytes(client.filePath(QStringLiteral("数据/子目录/data.bin"))), data);
    // Written files must be readable by others, whatever mode the temporary copy had.
    QCOMPARE(QFile::permissions(client.filePath("readme.txt")) & QFile::ReadOther, QFile::ReadOther);
    // maps.zip itself is gone after unpacking, and AppliedPatches.txt is the only file added
    // besides the payloads.
    QCOMPARE(FilesBelow(client.path()),
        QStringList({"AppliedPatches.txt", "Map/a.map", "Map/sub/b.map", "readme.txt", QStringLiteral("数据/子目录/data.bin")}));
    // One lower-case digest per line, in entry order. The archive's line holds the digest of the
    // ZIP itself, not of its contents.
    QCOMPARE(ReadBytes(AppliedDigestsPath(client.path())), Md5Of(readme) + "\n" + Md5Of(data) + "\n" + zipDigest + "\n");
    QVERIFY(run.report.contains("unpacked: Map/sub/b.map"));
    QVERIFY(run.report.contains("deleted: Map/maps.zip"));

    // Reading the record back yields a set, so line order and duplicates do not matter to later
    // runs.
    const auto applied = LoadAppliedDigests(AppliedDigestsPath(client.path()));
    QCOMPARE(applied, (std::set<std::string>{Md5Of(readme).toStdString(), Md5Of(data).toStdString(), zipDigest.toStdString()}));
}

void LauncherCoreTest::stopsAtTheFirstFailureLeavingNothingAtItsTarget_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("dir");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("source");     // file name in the source folder
    QTest::addColumn<bool>("rightDigest");
    QTest::addColumn<QString>("reason");

    QTest::newRow("digest mismatch") << 0 << QByteArray("Data/") << QByteArray("bad.dat") << "bad.dat" << false << "does not match";
    // The right digest in upper case still fails, so the digest comparison is case-sensitive.
    QTest::newRow("upper-case digest") << 0 << QByteArray("Data/") << QByteArray("bad.dat") << "bad.dat" << true << "does not match";
    // The source file does not exist, and the error must name the missing file.
    QTest::newRow("missing download") << 0 << QByteArray("Data/") << QByteArray("bad.dat") << "absent.dat" << false << "absent.dat";
    QTest::newRow("directory outside") << 0 << QByteArray("../outside/") << QByteArray("bad.dat") << "bad.dat" << true << "outside the client folder";
    QTest::newRow("absolute directory") << 0 << QByteArray("/tmp/") << QByteArray("bad.dat") << "bad.dat" << true << "outside the client folder";
    // The escape hides in the name, through a backslash parent reference, while the directory is
    // plain "./".
    QTest::newRow("name leading outside") << 0 << QByteArray("./") << QByteArray("..\\bad.dat") << "bad.dat" << true << "outside the client folder";
    // A type 2 entry whose digest matches, but whose bytes are not a ZIP, must fail with a message
    // mentioning ZIP.
    QTest::newRow("archive that is no archive") << 2 << QByteArray("Data/") << QByteArray("bad.dat") << "bad.dat" << true << "ZIP";
}

void LauncherCoreTest::stopsAtTheFirstFailureLeavingNothingAtItsTarget()
{
    QFETCH(int, type);
    QFETCH(QByteArray, dir);
    QFETCH(QByteArray, name);
    QFETCH(QString, source);
    QFETCH(bool, rightDigest);
    QFETCH(QString, reason);
    QTemporaryDir sourceDir, outer;
    const QString client = outer.filePath("client");
    QDir().mkpath(client);
    const QByteArray bad = "not what the list says", good = "good";
    QVERIFY(WriteBytes(sourceDir.filePath("bad.dat"), bad));
    QVERIFY(WriteBytes(sourceDir.filePath("good.dat"), good));
    QByteArray digest = rightDigest ? Md5Of(bad) : Md5Of("something else");
    // The row tag picks the upper-case variant, since the columns alone cannot tell it apart from
    // "directory outside".
    if (QByteArray(QTest::currentDataTag()) == "upper-case digest") digest = digest.toUpper();

    // The first entry succeeds, the second fails, and the third must never run, even though it
    // would succeed.
    const Run run = apply({Entry(0, "./", "first.dat", Md5Of(good), sourceDir.filePath("good.dat")),
                              Entry(type, dir, name, digest, sourceDir.filePath(source)),
                              Entry(0, "./", "after.dat", Md5Of(good), sourceDir.filePath("good.dat"))},
        client, client + "/launcher");
    QCOMPARE(run.result.outcome, UpdateOutcome::Failed);
    // Only the first entry counts as applied; the failed and skipped entries add nothing.
    QCOMPARE(run.result.applied, 1);
    QVERIFY2(run.report.last().startsWith("error: ") && run.report.last().contains(reason), qPrintable(run.report.join('\n')));
    // The entry before stays applied; the failed one and the one after leave nothing behind.
    QCOMPARE(FilesBelow(outer.path()), QStringList({"client/AppliedPatches.txt", "client/first.dat"}));
    // The record holds only the first entry's digest, so a later run retries the failed entry.
    QCOMPARE(ReadBytes(AppliedDigestsPath(client)), Md5Of(good) + "\n");
}

void LauncherCoreTest::replacesItselfAndStops()
{
    QTemporaryDir source, client;
    const QString self = client.filePath("launcher");
    const QByteArray oldLauncher = "old launcher bytes", newLauncher = "new launcher bytes";
    QVERIFY(WriteBytes(self, oldLauncher));
    // The execute bits are set so the test can check they carry over to the replacement.
    QVERIFY(QFile::setPermissions(self, QFile::permissions(self) | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup));
    // An earlier backup already exists; after the run, the backup must hold the launcher being
    // replaced.
    QVERIFY(WriteBytes(client.filePath("launcher.bak"), "an older backup"));
    QVERIFY(WriteBytes(source.filePath("new"), newLauncher));
    QVERIFY(WriteBytes(source.filePath("later.dat"), "later"));

    // The type 1 entry's dir and name are not used as its destination; the new bytes go to
    // selfPath, and the later entry must wait.
    const Run run = apply({Entry(1, "./", "ignored.exe", Md5Of(newLauncher), source.filePath("new")),
                              Entry(0, "./", "later.dat", Md5Of("later"), source.filePath("later.dat"))},
        client.path(), self);
    // Replacing the launcher ends the run with its own outcome, after one applied entry.
    QCOMPARE(run.result.outcome, UpdateOutcome::LauncherReplaced);
    QCOMPARE(run.result.applied, 1);
    QCOMPARE(ReadBytes(self), newLauncher);
    QCOMPARE(ReadBytes(LauncherBackupPath(self)), oldLauncher);
    QVERIFY(QFile::permissions(self) & QFile::ExeOwner);
    QVERIFY(QFile::permissions(self) & QFile::ExeGroup);
    QVERIFY(!QFile::exists(client.filePath("later.dat")));  // the new launcher applies it at its start
    QVERIFY(!QFile::exists(client.filePath("ignored.exe")));
    // Only the launcher's digest is recorded, so later.dat stays pending for the next run.
    QCOMPARE(ReadBytes(AppliedDigestsPath(client.path())), Md5Of(newLauncher) + "\n");
}

void LauncherCoreTest::keepsItselfWhenTheNewLauncherDoesNotMatch()
{
    QTemporaryDir source, client;
    const QString self = client.filePath("launcher");
    QVERIFY(WriteBytes(self, "old launcher"));
    QVERIFY(WriteBytes(source.filePath("new"), "tampered launcher"));

    // The list's digest is of different bytes than the source, so the replacement must be refused
    // before self is touched.
    const Run run = apply({Entry(1, "./", "x.exe", Md5Of("new launcher"), source.filePath("new"))}, client.path(), self);
    QCOMPARE(run.result.outcome, UpdateOutcome::Failed);
    QCOMPARE(ReadBytes(self), QByteArray("old launcher"));
    // Neither a backup, a digest record nor a partial download may remain.
    QCOMPARE(FilesBelow(client.path()), QStringList{"launcher"});
}

// A write that cannot be done, downloaded file or digest record, stops the run with an error naming
// the file; the file keeps its previous bytes and no partial file is left in the client folder.
void LauncherCoreTest::writeFaultsLoseNothing_data()
{
    // Each fault string selects a setup branch in writeFaultsLoseNothing below.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("named");  // the file the error names and that must keep its bytes
    QTest::newRow("download onto a directory") << "download directory" << "x.dat";
    QTest::newRow("downloaded file is read-only") << "download read-only" << "x.dat";
    QTest::newRow("record is read-only") << "record read-only" << "AppliedPatches.txt";
    QTest::newRow("record is a directory") << "record directory" << "AppliedPatches.txt";
    QTest::newRow("client folder read-only") << "read-only folder" << "x.dat";
    QTest::newRow("disk fills during the download") << "disk full" << "x.dat";
}

void LauncherCoreTest::writeFaultsLoseNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, named);
    QTemporaryDir source, outer;
    const QString client = outer.filePath("client");
    QVERIFY(QDir().mkpath(client));
    const QByteArray fresh(200000, 'n');
    QVERIFY(WriteBytes(source.filePath("x.dat"), fresh));

    // The destructor detaches the tmpfs on every exit path, including a failed QVERIFY. MNT_DETACH
    // lets the unmount succeed even if something still holds the mount.
    struct Unmount {
        QByteArray dir;
        ~Unmount() { if (!dir.isEmpty()) ::umount2(dir.constData(), MNT_DETACH); }
    } unmount;
    // Both faults put a tmpfs over the client folder. The 64 KiB size is smaller than the
    // 200000-byte download, so the disk fills partway through.
    if (fault == "read-only folder" || fault == "disk full") {
        const QByteArray dir = QFile::encodeName(client);
        const char* size = fault == "disk full" ? "size=64k" : "size=1m";
        // The fault cannot be staged without mounting. A process allowed to write everywhere would
        // ignore permission bits, so the test skips rather than pass falsely.
        if (::mount("tmpfs", dir.constData(), "tmpfs", 0, size) != 0)
            QSKIP("mounting is not permitted here, and this process may write any folder it can reach");
        unmount.dir = dir;
    }

    const QString target = client + "/" + named;
    // The seeded bytes differ from fresh and from any digest of it, so any overwrite would show.
    const QByteArray previous = named == "x.dat" ? QByteArray("previous x\r\n") : Md5Of("earlier") + "\n";
    // For directory faults the target is a folder with a file inside, and that inner file must
    // keep its bytes.
    if (fault.endsWith("directory")) {
        QVERIFY(WriteBytes(target + "/inside", previous));
    } else {
        QVERIFY(WriteBytes(target, previous));
    }
    if (fault == "record read-only" || fault == "download read-only") QVERIFY(::chmod(QFile::encodeName(target).constData(), 0444) == 0);
    // The remount comes after seeding, so the previous x.dat exists on a folder that can no longer
    // be written.
    if (fault == "read-only folder")
        QVERIFY(::mount("tmpfs", unmount.dir.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    // The snapshot includes the seeded files, so any temporary or partial file left by the run
    // would make the lists differ.
    const QStringList before = FilesBelow(client);

    const Run run = apply({Entry(0, "./", "x.dat", Md5Of(fresh), source.filePath("x.dat"))}, client, client + "/launcher");
    QCOMPARE(run.result.outcome, UpdateOutcome::Failed);
    QCOMPARE(run.result.applied, 0);
    QVERIFY2(run.report.last().startsWith("error: ") && run.report.last().contains(named), qPrintable(run.report.join('\n')));
    // Whichever write failed, the named file keeps the bytes it had before the run.
    QCOMPARE(ReadBytes(fault.endsWith("directory") ? target + "/inside" : target), previous);
    QStringList after = FilesBelow(client);
    if (named == "AppliedPatches.txt") {
        // The file itself was put in place before its digest could not be recorded; the next run fetches it again.
        QCOMPARE(ReadBytes(client + "/x.dat"), fresh);
        after.removeOne("x.dat");
    }
    QCOMPARE(after, before);
}

// The test needs no GUI, only a core application and its event loop for the network manager.
QTEST_GUILESS_MAIN(LauncherCoreTest)
#include "tst_launcher_core.moc"
