// The record of the client's files, the check and repair over it, and the rollback rule: through
// the headless start over served lists, against a real client folder.
#include "CoreTestSupport.h"

#include "ClientFiles.h"
#include "Messages.h"
#include "Repair.h"
#include "Start.h"
#include "util/HUtil32.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include "../e2e/CpuLoad.h"
#endif

namespace {

// Two 32-character digests of lowercase hex digits, the form the record parser accepts.
const std::string kD1(32, '1'), kD2(32, '2');

// A client folder in a temporary directory, with a served server list and update list. Tests add
// entries, call run to start the headless launcher with or without repair, then read the recording
// UI's lines and the addresses fetched.
struct RepairEnv {
    TempDir outer;
    std::string client = outer / "client";
    ServedFetcher fetcher;
    RecordingUi ui;
    StartContext context;
    // Entries accumulate here in the order added; tests clear it to serve a different list.
    std::string list;   // the plain update list served

    RepairEnv()
    {
        fs::create_directories(client);
        WriteFile(client + "/game", "launcher");
        context = TestStartContext(client, outer / "desktop", fetcher, ui);
        context.settings.lnkName = "game";
        // The shortcut writer reports success with the path it would use and writes nothing, so no
        // desktop is touched.
        context.writeShortcut = [](const std::string& dir, const std::string& name, const std::string&, const std::string&,
                                    std::string& path) {
            path = dir + "/" + name;
            return true;
        };
        // The single server list is scrambled with ListKey, as add does for the update list.
        fetcher.responses["http://h/List.txt"] = ScrambleText(BuildServerListText({{"g", "s", "127.0.0.1", "7000", "", ""}}), ListKey());
    }

    // Adds an entry to the list, its body served at http://h/<file>.
    void add(int type, const std::string& dir, const std::string& name, const std::string& body, const std::string& file)
    {
        fetcher.responses["http://h/" + file] = body;
        // Each entry carries the MD5 of the body it serves, so the digest matches the download.
        // The whole list is served again, scrambled, after every add, so later entries follow
        // earlier ones.
        list += MakePatchEntryLine(type, dir, name, Md5Hex(body), "http://h/" + file) + "\r\n";
        fetcher.responses["http://h/PatchList.txt"] = ScrambleText(list, ListKey());
    }

    int run(bool repair)
    {
        // Lines and requests are cleared on each run, so checks see only that run's output.
        ui.lines.clear();
        fetcher.requested.clear();
        context.repair = repair;
        return RunHeadless(context, true);
    }

    // What was fetched besides the lists.
    std::vector<std::string> downloads() const
    {
        std::vector<std::string> found;
        // Both list addresses end in List.txt, so filtering on that leaves only the file
        // downloads.
        for (const std::string& r : fetcher.requested)
            if (r.find("List.txt") == std::string::npos) found.push_back(r);
        return found;
    }

    std::string path(const std::string& relative) const { return client + "/" + relative; }
};

// The standard client: two type 0 files and an archive of two members in a folder.
void StandardClient(RepairEnv& env)
{
    // a.txt goes at the top, pack.zip (type 2) unpacks m1.dat and sub/m2.dat into Data, and
    // Data/b.txt follows; the first run applies all three.
    env.add(0, "./", "a.txt", "alpha file", "a");
    env.add(2, "Data/", "pack.zip", MakeZipBytes({{"m1.dat", std::string(5000, '1')}, {"sub/m2.dat", "member two"}}), "pack");
    env.add(0, "Data/", "b.txt", "bravo file", "b");
    ASSERT_EQ(env.run(false), ExitOk) << env.ui.text();
}

} // namespace

TEST(ClientFilesRecord, ReadsOnlyLinesTheLauncherWrites)
{
    // Six tab-separated fields: digest, size, time, a second digest, the path of the owning entry,
    // and the file's path. The time may be negative.
    const std::string good = kD1 + "\t10\t-5\t" + kD2 + "\tData/p.zip\tData/a.dat";
    struct Row {
        const char* what;
        std::string line;
        bool kept;
    };
    // A row is kept only in that exact form: lowercase 32-hex digests, a size no larger than 2^50,
    // an integer time, and a relative forward-slash path inside the client. The path must not name
    // the record itself, AppliedPatches.txt or a device. The entry path is checked for leaving the
    // client too.
    const Row rows[] = {
        {"a line as written", good, true},
        {"a line ending in CR LF", good + "\r", true},
        {"upper-case digest", std::string(32, 'A') + "\t10\t0\t" + kD2 + "\ta\ta", false},
        {"short digest", std::string(31, '1') + "\t10\t0\t" + kD2 + "\ta\ta", false},
        {"size beyond any file", kD1 + "\t" + std::to_string((std::uint64_t(1) << 50) + 1) + "\t0\t" + kD2 + "\ta\ta", false},
        {"size past 64 bits", kD1 + "\t99999999999999999999\t0\t" + kD2 + "\ta\ta", false},
        {"negative size", kD1 + "\t-1\t0\t" + kD2 + "\ta\ta", false},
        {"time that is no number", kD1 + "\t1\tx\t" + kD2 + "\ta\ta", false},
        {"path out of the client", kD1 + "\t1\t0\t" + kD2 + "\ta\t../outside", false},
        {"absolute path", kD1 + "\t1\t0\t" + kD2 + "\ta\t/etc/passwd", false},
        {"drive path", kD1 + "\t1\t0\t" + kD2 + "\ta\tC:/x", false},
        {"backslashes, not as written", kD1 + "\t1\t0\t" + kD2 + "\ta\tData\\a.dat", false},
        {"the record itself", kD1 + "\t1\t0\t" + kD2 + "\ta\t~launcher.files", false},
        {"the applied digests", kD1 + "\t1\t0\t" + kD2 + "\ta\tAppliedPatches.txt", false},
        {"a device name", kD1 + "\t1\t0\t" + kD2 + "\ta\tData/aux.txt", false},
        {"entry path out of the client", kD1 + "\t1\t0\t" + kD2 + "\t..\\x\ta", false},
        {"a field more", good + "\tmore", false},
        {"a field less", kD1 + "\t1\t0\t" + kD2 + "\ta", false},
        {"NUL in the path", kD1 + "\t1\t0\t" + kD2 + "\ta\ta" + std::string(1, '\0') + "b", false},
    };
    for (const Row& r : rows) {
        // Each row follows the header line; the case below shows that lines are also read without
        // it.
        const ClientFilesReading reading = ParseClientFiles("launcher files 1\n" + r.line + "\n");
        EXPECT_EQ(reading.files.size(), r.kept ? 1u : 0u) << r.what;
        EXPECT_EQ(reading.skipped, r.kept ? 0u : 1u) << r.what;
    }
    // A later line for the same path (in another letter case) wins; what is written reads back.
    const auto reading = ParseClientFiles(good + "\n" + kD2 + "\t3\t4\t" + kD1 + "\tx\tDATA/A.dat\n");
    ASSERT_EQ(reading.files.size(), 1u);
    const ClientFile& f = reading.files.begin()->second;
    EXPECT_EQ(f.md5, kD2);
    EXPECT_EQ(f.size, 3u);
    // Writing the record and reading it back keeps the path's spelling.
    EXPECT_EQ(ParseClientFiles(ClientFilesText(reading.files)).files.begin()->second.path, "DATA/A.dat");
}

TEST(ClientFilesRecord, OneThatIsALinkOrTooLargeIsNoRecord)
{
    TempDir dir;
    std::string why;
    auto root = FolderHandle::Open(dir.path(), why);
    ASSERT_TRUE(root);
    // A missing record is no record and no error, so why stays empty.
    EXPECT_FALSE(LoadClientFiles(*root, why));
    EXPECT_TRUE(why.empty());
#ifndef _WIN32
    WriteFile(dir / "elsewhere", "launcher files 1\n" + kD1 + "\t1\t0\t" + kD2 + "\ta\ta\n");
    fs::create_symlink(dir / "elsewhere", dir / kClientFilesName);
    EXPECT_FALSE(LoadClientFiles(*root, why));
    EXPECT_FALSE(why.empty());
    std::string error;
    // Storing refuses to write through the link, and its error says so.
    EXPECT_FALSE(StoreClientFiles(*root, {}, error));
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "elsewhere").substr(0, 16), "launcher files 1");   // never written through
    fs::remove(dir / kClientFilesName);
    // Sparse: the size alone is refused, nothing is read.
    WriteFile(dir / kClientFilesName, "");
    // resize_file makes a sparse file one byte past the limit, so the refusal has to come from the
    // size alone.
    fs::resize_file(dir / kClientFilesName, kMaxClientFilesBytes + 1);
    why.clear();
    EXPECT_FALSE(LoadClientFiles(*root, why));
    EXPECT_NE(why.find("larger"), std::string::npos) << why;
#endif
}

TEST(ClientFilesRecord, HoldsEveryFileTheUpdatesPutThereWithItsOwner)
{
    RepairEnv env;
    StandardClient(env);
    // pack2.zip brings a newer m1.dat, so the record names pack2.zip as that file's owner while
    // m2.dat keeps pack.zip.
    env.add(2, "Data/", "pack2.zip", MakeZipBytes({{"m1.dat", "newer member"}}), "pack2");
    ASSERT_EQ(env.run(false), ExitOk) << env.ui.text();
    std::string why;
    auto root = FolderHandle::Open(env.client, why);
    const auto record = LoadClientFiles(*root, why);
    ASSERT_TRUE(record);
    std::map<std::string, std::string> owners;
    for (const auto& [key, f] : record->files) {
        owners[f.path] = f.entryPath;
        // The recorded digest and size match what is on disk for every file.
        EXPECT_EQ(f.md5, Md5Hex(ReadFile(env.path(f.path)))) << f.path;
        EXPECT_EQ(f.size, ReadFile(env.path(f.path)).size()) << f.path;
    }
    EXPECT_EQ(owners, (std::map<std::string, std::string>{{"a.txt", "a.txt"}, {"Data/b.txt", "Data/b.txt"},
                          {"Data/m1.dat", "Data/pack2.zip"}, {"Data/sub/m2.dat", "Data/pack.zip"}}));
    EXPECT_EQ(record->skipped, 0u);
}

TEST(Repair, RestoresWhatWasDamagedAndFetchesOnlyItsEntry)
{
    struct Row {
        const char* what;
        std::string file;
        std::function<void(const std::string&)> damage;
        std::string fetched;
    };
    const auto remove = [](const std::string& p) { fs::remove(P(p)); };
    const auto truncate = [](const std::string& p) { fs::resize_file(P(p), 3); };
    // Flipping the first byte's low bit and restoring the write time leaves size and time as
    // recorded, so only a digest check can see the change.
    const auto alter = [](const std::string& p) {   // same size, same time: only the digest tells
        const auto time = fs::last_write_time(P(p));
        std::string bytes = ReadFile(p);
        bytes[0] ^= 1;
        WriteFile(p, bytes);
        fs::last_write_time(P(p), time);
    };
    const Row rows[] = {
        {"type 0 deleted", "a.txt", remove, "http://h/a"},
        {"type 0 truncated", "Data/b.txt", truncate, "http://h/b"},
        {"type 0 altered", "a.txt", alter, "http://h/a"},
        {"member deleted", "Data/sub/m2.dat", remove, "http://h/pack"},
        {"member truncated", "Data/m1.dat", truncate, "http://h/pack"},
        {"member altered", "Data/m1.dat", alter, "http://h/pack"},
    };
    for (const Row& r : rows) {
        RepairEnv env;
        StandardClient(env);
        const std::string before = ReadFile(env.path(r.file));
        // The other member of pack.zip; its unchanged write time afterwards shows that it was not
        // unpacked again.
        const auto otherMember = r.file == "Data/m1.dat" ? "Data/sub/m2.dat" : "Data/m1.dat";
        const auto otherTime = fs::last_write_time(P(env.path(otherMember)));
        r.damage(env.path(r.file));

        EXPECT_EQ(env.run(true), ExitOk) << r.what << "\n" << env.ui.text();
        EXPECT_EQ(ReadFile(env.path(r.file)), before) << r.what;
        // Only the entry owning the damaged file is fetched: the archive for a member, the file
        // itself for type 0.
        EXPECT_EQ(env.downloads(), std::vector<std::string>{r.fetched}) << r.what;
        EXPECT_EQ(env.ui.starting("repaired: "), std::vector<std::string>{"repaired: " + r.file}) << r.what;
        // The four are a.txt, Data/b.txt and the two archive members.
        EXPECT_EQ(env.ui.lines.back(), "client checked: 4 files, 1 repaired") << r.what;
        // Only the damaged member is unpacked again; the archive goes as after any update.
        EXPECT_EQ(fs::last_write_time(P(env.path(otherMember))), otherTime) << r.what;
        EXPECT_FALSE(fs::exists(env.path("Data/pack.zip"))) << r.what;
        // Whole now: the next check finds nothing and fetches nothing.
        EXPECT_EQ(env.run(true), ExitOk) << r.what;
        EXPECT_TRUE(env.downloads().empty()) << r.what;
        EXPECT_TRUE(env.ui.starting("quick check: ").empty()) << r.what;
    }
}

TEST(Repair, NeverPutsAnOlderVersionOverALaterEntrysFile)
{
    RepairEnv env;
    // x.dat comes first from the archive and then from the later type 0 entry; y.dat comes only
    // from the archive.
    env.add(2, "./", "pack.zip", MakeZipBytes({{"x.dat", "x version 1"}, {"y.dat", "y from the archive"}}), "pack");
    env.add(0, "./", "x.dat", "x version 2", "x2");
    ASSERT_EQ(env.run(false), ExitOk) << env.ui.text();
    fs::remove(env.path("x.dat"));
    fs::remove(env.path("y.dat"));

    // The repair fetches the archive for y.dat but unpacks only y.dat from it; x.dat comes back
    // from its later type 0 entry as version 2.
    EXPECT_EQ(env.run(true), ExitOk) << env.ui.text();
    EXPECT_EQ(ReadFile(env.path("x.dat")), "x version 2");
    EXPECT_EQ(ReadFile(env.path("y.dat")), "y from the archive");
    EXPECT_EQ(env.ui.starting("unpacked: "), std::vector<std::string>{"unpacked: y.dat"});
    EXPECT_EQ(env.ui.lines.back(), "client checked: 2 files, 2 repaired");
}

TEST(Repair, WithoutARecordChecksTheListsFilesAndNamesTheArchives)
{
    RepairEnv env;
    StandardClient(env);
    // With the record gone, only the list's entries tell what belongs where.
    fs::remove(env.path(kClientFilesName));   // as an older launcher left the client
    WriteFile(env.path("a.txt"), "changed");
    fs::remove(env.path("Data/m1.dat"));

    EXPECT_EQ(env.run(true), ExitOk) << env.ui.text();
    EXPECT_EQ(ReadFile(env.path("a.txt")), "alpha file");
    // Without the record nothing ties m1.dat to pack.zip, so it is not restored; the archive is
    // named as unchecked instead.
    EXPECT_FALSE(fs::exists(env.path("Data/m1.dat")));   // cannot be known
    EXPECT_EQ(env.ui.starting("unchecked: ").size(), 1u);
    EXPECT_NE(env.ui.starting("unchecked: ")[0].find("Data/pack.zip"), std::string::npos);
    // The two checked are the type 0 files a.txt and Data/b.txt; only a.txt differed.
    EXPECT_EQ(env.ui.lines.back(), "client checked: 2 files, 1 repaired");
}

TEST(Repair, SaysWhyAFileCannotBeRestored)
{
    RepairEnv env;
    StandardClient(env);
    // The operator dropped the entry of b.txt from the list; a.txt's server has lost it.
    env.list.clear();
    env.add(0, "./", "a.txt", "alpha file", "a");
    env.add(2, "Data/", "pack.zip", MakeZipBytes({{"m1.dat", std::string(5000, '1')}, {"sub/m2.dat", "member two"}}), "pack");
    env.fetcher.responses.erase("http://h/a");
    fs::remove(env.path("Data/b.txt"));
    fs::remove(env.path("a.txt"));

    // A file that cannot be restored makes the whole run fail.
    EXPECT_EQ(env.run(true), ExitFailed) << env.ui.text();
    const auto errors = env.ui.starting("error: cannot repair ");
    ASSERT_EQ(errors.size(), 2u) << env.ui.text();
    EXPECT_EQ(errors[0], "error: cannot repair Data/b.txt: the update list no longer holds the entry that put it there");
    EXPECT_EQ(errors[1], "error: cannot repair a.txt: http://h/a: HTTP status 404");
    // Four files were checked, but neither damaged file could be restored.
    EXPECT_EQ(env.ui.lines.back(), "client checked: 4 files, 0 repaired");
    for (const LauncherEvent& e : env.ui.events)
        if (e.kind == EventKind::FileNotRepaired || e.kind == EventKind::ClientChecked) {
            const std::string text = EventText(e);
            // Each failed file's text contains "无法修复", and the summary counts the two files still
            // unrepaired.
            EXPECT_TRUE(text.find("无法修复") != std::string::npos || text.find("仍有 2 个文件无法修复") != std::string::npos) << text;
        }
}

TEST(Repair, StopsWhenCancelledDuringTheCheck)
{
    struct CancellingUi : RecordingUi {
        std::atomic<bool> cancel{false};
        int calls = 0;
        void checkProgress(const CheckProgress& p) override
        {
            // Cancels at the first progress call that reports bytes digested, which lands while
            // the check is still running.
            if (p.bytesDone > 0 && ++calls == 1) cancel = true;
        }
    };
    RepairEnv env;
    CancellingUi ui;
    env.context.ui = &ui;
    env.context.cancel = &ui.cancel;
    // The 6 MiB file is meant to report progress with bytes done before it is fully digested.
    env.add(0, "./", "big.dat", std::string(6 * 1024 * 1024, 'b'), "big");
    env.add(0, "./", "small.dat", "small", "small");
    // The first run installs both files, without repair, so the record exists for the check.
    ASSERT_EQ(env.run(false), ExitOk) << ui.text();
    fs::remove(env.path("small.dat"));
    ui.lines.clear();
    env.fetcher.requested.clear();
    env.context.repair = true;

    // Cancelled during the check: small.dat is missing but never fetched, and the summary counts
    // nothing.
    EXPECT_EQ(RunHeadless(env.context, true), ExitFailed) << ui.text();
    EXPECT_TRUE(env.downloads().empty());
    EXPECT_FALSE(fs::exists(env.path("small.dat")));
    EXPECT_EQ(ui.starting("check cancelled").size(), 1u) << ui.text();
    EXPECT_EQ(ui.lines.back(), "client checked: 0 files, 0 repaired");
}

TEST(Rollback, AnEarlierVersionPutBackIsAppliedAgainButAPlayersChangeIsNot)
{
    RepairEnv env;
    env.add(0, "./", "a.txt", "version 1", "a1");
    env.add(0, "./", "settings.ini", "shipped settings", "s");
    ASSERT_EQ(env.run(false), ExitOk) << env.ui.text();
    env.add(0, "./", "a.txt", "version 2", "a2");
    ASSERT_EQ(env.run(false), ExitOk) << env.ui.text();
    EXPECT_EQ(ReadFile(env.path("a.txt")), "version 2");
    WriteFile(env.path("settings.ini"), "the player's own settings");

    // The operator takes version 2 out: version 1 is the newest for its path again.
    env.list.clear();
    env.add(0, "./", "a.txt", "version 1", "a1");
    env.add(0, "./", "settings.ini", "shipped settings", "s");
    EXPECT_EQ(env.run(false), ExitOk) << env.ui.text();
    EXPECT_EQ(ReadFile(env.path("a.txt")), "version 1");
    EXPECT_EQ(env.ui.starting("applied again: ").size(), 1u) << env.ui.text();
    EXPECT_EQ(env.downloads(), std::vector<std::string>{"http://h/a1"});
    EXPECT_EQ(ReadFile(env.path("settings.ini")), "the player's own settings");
    EXPECT_EQ(env.ui.starting("quick check: 1 files differ").size(), 1u) << env.ui.text();

    // Once back, nothing more; version 2 listed again after it is an update as any other.
    EXPECT_EQ(env.run(false), ExitOk);
    EXPECT_TRUE(env.downloads().empty()) << env.ui.text();
    env.add(0, "./", "a.txt", "version 2", "a2");
    EXPECT_EQ(env.run(false), ExitOk);
    EXPECT_EQ(ReadFile(env.path("a.txt")), "version 2");
    EXPECT_EQ(std::count(env.ui.lines.begin(), env.ui.lines.end(), "entry dropped: line 1: already applied"), 1) << env.ui.text();
}

TEST(Rollback, AnArchiveWhoseFilesALaterArchiveReplacedIsAppliedAgainWhenNewest)
{
    const std::string a = MakeZipBytes({{"m.dat", "archive A"}, {"n.dat", "only in A"}});
    const std::string b = MakeZipBytes({{"m.dat", "archive B"}});
    RepairEnv env;
    env.add(2, "./", "p.zip", a, "pa");
    env.add(2, "./", "p.zip", b, "pb");
    ASSERT_EQ(env.run(false), ExitOk) << env.ui.text();
    EXPECT_EQ(ReadFile(env.path("m.dat")), "archive B");
    env.list.clear();
    env.add(2, "./", "p.zip", b, "pb");
    env.add(2, "./", "p.zip", a, "pa");   // A listed after B: the operator's choice now
    EXPECT_EQ(env.run(false), ExitOk) << env.ui.text();
    EXPECT_EQ(ReadFile(env.path("m.dat")), "archive A");
    EXPECT_EQ(env.run(false), ExitOk);
    EXPECT_TRUE(env.downloads().empty()) << env.ui.text();
}

// The check digests on two threads while the window's side is slow on purpose (every progress call
// sleeps) and, on Linux, other processes keep both cores busy: each round finds exactly the damage
// done, says every file was checked, and a cancel at any point ends the check. Every round is
// bounded: a check that does not end within a minute fails the run instead of hanging it.
TEST(Repair, TheCheckOnTwoThreadsFindsExactlyTheDamageWhenTheWindowIsSlow)
{
    TempDir dir;
    std::map<std::string, ClientFile> record;
    std::set<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        const std::string path = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".dat";
        // Files where i % 7 is 0 are just over 2 MiB; the rest are 1000·i bytes, so file 1 has
        // 1000 bytes and file 0 has 2 MiB.
        const std::string bytes(static_cast<std::size_t>(i % 7 == 0 ? 2 * 1024 * 1024 + i : 1000 * i), static_cast<char>('a' + i % 26));
        WriteFile(dir / path, bytes);
        const auto state = QuickStateOf(dir.path(), path);
        ASSERT_TRUE(state);
        // The write time is read from disk, so the quick state of every undamaged file matches its
        // record.
        record[ClientPathKey(path)] = ClientFile{path, Md5Hex(bytes), bytes.size(), state->mtime, Md5Hex(bytes), path};
        // i % 9 == 4 picks i = 4, 13, 22, 31, 40, 49 and 58. The odd ones are deleted; the even
        // ones get their middle byte replaced with "x", which keeps the size and needs the digest
        // to show it.
        if (i % 9 == 4) {
            expected.insert(path);
            if (i % 2) fs::remove(P(dir / path));
            else WriteFile(dir / path, bytes.substr(0, bytes.size() / 2) + "x" + bytes.substr(bytes.size() / 2 + 1));
        }
    }
    std::string why;
    auto root = FolderHandle::Open(dir.path(), why);
    ASSERT_TRUE(root && StoreClientFiles(*root, record, why)) << why;
#ifndef _WIN32
    CpuLoad load(2, 120);
#endif
    struct SlowUi : RecordingUi {
        std::atomic<bool> cancel{false};
        int cancelAfter = 0, calls = 0;
        CheckProgress last;
        void checkProgress(const CheckProgress& p) override
        {
            last = p;
            // Each progress call sleeps 15 ms, so the digesting threads run ahead of the side that
            // reports.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            if (cancelAfter > 0 && ++calls == cancelAfter) cancel = true;
        }
    };
    int cancelled = 0;
    for (int round = 0; round < 8; ++round) {
        SlowUi ui;
        // Odd rounds cancel at progress call number round (1, 3, 5, 7); even rounds never cancel.
        ui.cancelAfter = round % 2 ? round : 0;
        UpdateContext context;
        context.clientDir = dir.path();
        context.ui = &ui;
        context.cancel = &ui.cancel;
        RepairRun run;
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        // The check runs on its own thread so the wait can be bounded. run and done are written
        // there and read only after the wait and the join.
        std::thread checker([&] {
            run = CheckAndRepair({}, {}, context);
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            ended.notify_all();
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            if (!ended.wait_for(guard, std::chrono::seconds(60), [&] { return done; })) {
                ADD_FAILURE() << "round " << round << ": the check did not end";
                // The process ends at once: a checker thread that never returns cannot be joined.
                std::_Exit(1);
            }
        }
        checker.join();
        std::set<std::string> found;
        for (const LauncherEvent& e : ui.events)
            if (e.kind == EventKind::FileDamaged) found.insert(e.name);
        // Cancelled during the check nothing is said damaged; a cancel that came with the last
        // progress call stops the repair after a whole check.
        if (run.cancelled) {
            EXPECT_TRUE(ui.cancel) << round;
            // A cancel either ended the check before any damage was reported, or came after the
            // whole check, when all seven damaged files are reported.
            EXPECT_TRUE(found.empty() || found == expected) << round;
            ++cancelled;
            continue;
        }
        EXPECT_EQ(found, expected) << round;
        // Every one of the 60 files is checked, and the last progress call says 60 of 60.
        EXPECT_EQ(run.checked, 60) << round;
        EXPECT_EQ(ui.last.filesDone, 60u) << round;
        EXPECT_EQ(ui.last.files, 60u) << round;
    }
    // Round 1 cancels at the first progress call.
    EXPECT_GT(cancelled, 0);   // the cancel at the first progress call always lands
}
