/*
 * Tests the release steps in process, without running the program. CompareTrees sorts two client
 * trees into added, changed and only-old files with digests, and reports progress and cancellation
 * to a ReleaseObserver. WritePatch turns such a diff into a content-named archive plus single-file
 * outputs, each with its list entry. AppendToRecord merges entries into the record text. Publish
 * copies the named files into a web root before it writes the lists. Archives are checked by
 * reading them back through the launcher's own zip reader, so a name or byte the launcher would
 * misread fails here.
 */
#include "TreeFixture.h"

#include "release/ClientTree.h"
#include "release/MakePatch.h"
#include "release/Publish.h"

#include "app/Gbk.h"
#include "launcher/core/Zip.h"
#include "util/HUtil32.h"
#include "util/Md5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Keeps the order of the diff's vectors, so the tests below check the order as well as the
// members.
std::vector<std::string> Paths(const std::vector<TreeFile>& files)
{
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    return paths;
}

// Dereferences the conversion result, so the literal must be representable in GBK.
std::string Gbk(const char* utf8)
{
    return *ToGbk(QString::fromUtf8(utf8));
}

// Holds the whole archive in memory; readAt refuses any range that runs past the end instead of
// reading part of it.
class FileZipSource : public ZipSource {
public:
    explicit FileZipSource(const fs::path& p) : bytes_(Get(p)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, void* buffer, std::size_t size) const override
    {
        if (offset + size > bytes_.size()) return false;
        std::memcpy(buffer, bytes_.data() + offset, size);
        return true;
    }

private:
    std::string bytes_;
};

// What the launcher's own reader finds in an archive: name -> bytes, with every name exact.
std::map<std::string, std::string> ReadBack(const fs::path& archive)
{
    FileZipSource source(archive);
    // The listing must succeed; every entry is then read in full.
    const ZipListing listing = ReadZipDirectory(source, 1000);
    EXPECT_TRUE(listing.ok) << listing.error;
    std::map<std::string, std::string> files;
    for (const ZipEntry& e : listing.entries) {
        // Each name must be exact, so a name the reader could only approximate fails here.
        EXPECT_TRUE(e.nameIsExact) << e.name;
        std::string bytes, error;
        // The callback appends every chunk and returns true, so reading continues to the end of
        // the entry.
        EXPECT_TRUE(ReadZipEntry(source, e, [&](const char* d, std::size_t n, std::string&) { bytes.append(d, n); return true; }, error))
            << error;
        // Keyed by name: a name appearing twice would keep only its last bytes.
        files[e.name] = bytes;
    }
    return files;
}

// Counts progress calls; the comparison must report progress at least once.
struct Counting : ReleaseObserver {
    int calls = 0;
    void progress(const ProgressFigures&) override { ++calls; }
};

} // namespace

TEST(CompareTrees, NamesNewChangedAndOnlyOldFilesByPathAndContent)
{
    TwoClients clients;
    // The result must be the same, in the same order, with one thread and with two.
    for (unsigned threads : {1u, 2u}) {
        Counting observer;
        const TreeDiff diff = CompareTrees(PathText(clients.oldRoot), PathText(clients.newRoot), observer, threads);
        // gtest evaluates the message only when the assertion fails, so front() is never reached
        // with no refusals.
        ASSERT_TRUE(diff.ok()) << RefusalLine(diff.refusals.front());
        EXPECT_EQ(Paths(diff.added), (std::vector<std::string>{"Map/新 地图/第二层/x.map", "readme new.txt"}));
        EXPECT_EQ(Paths(diff.changed), (std::vector<std::string>{"Data/地图 1.map", "Wav/a b/声音.wav"}));
        EXPECT_EQ(Paths(diff.onlyInOld), (std::vector<std::string>{"Data/旧文件.dat"}));
        // The map changed at the same size (12 bytes) is found by content, and its digest is that
        // of the new bytes.
        EXPECT_EQ(diff.changed[0].md5, Md5Hex("new map BBBB"));
        EXPECT_GT(observer.calls, 0);
    }
}

TEST(CompareTrees, MissingFolderIsRefused)
{
    TwoClients clients;
    ReleaseObserver quiet;
    // A missing old folder yields a single FolderMissing refusal.
    const TreeDiff diff = CompareTrees(PathText(clients.dir.path / "nowhere"), PathText(clients.newRoot), quiet);
    ASSERT_EQ(diff.refusals.size(), 1u);
    EXPECT_EQ(diff.refusals[0].kind, RefusalKind::FolderMissing);
}

// The observer is the slow side (a window repainting): it sleeps on every call while two threads
// digest, and cancels part way. The comparison must end soon after, every time, with Cancelled.
TEST(CompareTrees, SlowObserverCancelsTheDigestsPromptly)
{
    TempDir dir;
    for (int i = 0; i < 64; ++i) {
        // 1 << 20 makes each file 1048576 bytes, and old and new files of the same index have the
        // same size, so only the digests can tell them apart.
        Put(dir.path / "old", "f" + std::to_string(i), std::string(1 << 20, char('a' + i % 26)));
        Put(dir.path / "new", "f" + std::to_string(i), std::string(1 << 20, char('b' + i % 24)));
    }
    // Another process's worth of work on both cores while it runs.
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i)
        load.emplace_back([&] { volatile unsigned x = 0; while (busy) x = x * 31 + 7; });
    for (int round = 0; round < 5; ++round) {
        struct Slow : ReleaseObserver {
            int calls = 0;
            void progress(const ProgressFigures&) override { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
            // cancelled() answers false on its first call and true from its second, so the
            // cancellation arrives early while every progress call still sleeps 30 ms.
            bool cancelled() override { return ++calls >= 2; }
        } slow;
        const auto start = std::chrono::steady_clock::now();
        const TreeDiff diff = CompareTrees(PathText(dir.path / "old"), PathText(dir.path / "new"), slow);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(diff.refusals.size(), 1u);
        EXPECT_EQ(diff.refusals[0].kind, RefusalKind::Cancelled);
        // Five rounds in a row must each finish within 10 seconds.
        EXPECT_LT(seconds, 10.0);
    }
    busy = false;
    for (auto& t : load) t.join();
}

TEST(PercentEncoding, EncodesWhatAnAddressCannotHoldAndDecodesItBack)
{
    const struct {
        std::string raw, encoded;
    } cases[] = {
        {"patch-0a.zip", "patch-0a.zip"},
        {"a b.dat", "a%20b.dat"},
        {"\xB5\xD8\xCD\xBC.map", "%B5%D8%CD%BC.map"},       // GBK bytes
        {"地", "%E5%9C%B0"},                                 // UTF-8 bytes
        {"%#?&+/", "%25%23%3F%26%2B%2F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentEncode(c.raw), c.encoded);
        EXPECT_EQ(PercentDecode(c.encoded), c.raw);
    }
    // A lone %, a single hex digit, or non-hex digits after % all fail to decode.
    for (const char* bad : {"%", "%4", "a%zz", "%g0"}) EXPECT_EQ(PercentDecode(bad), std::nullopt) << bad;
}

TEST(WritePatch, ArchiveAndSingleFilesReadBackExactlyThroughTheLaunchersReader)
{
    TwoClients clients;
    ReleaseObserver quiet;
    // A second copy of the sound, at a path without a space, so it can become a single-file entry.
    Put(clients.newRoot, "Data/声音.wav", "a longer new sound");
    const TreeDiff diff = CompareTrees(PathText(clients.oldRoot), PathText(clients.newRoot), quiet);
    PatchRequest request;
    request.newRoot = PathText(clients.newRoot);
    request.outDir = PathText(clients.dir.path / "out");
    request.baseUrl = "http://example.test/up";
    // The list cannot name a path with a space: that one goes into the archive after all.
    request.singleFiles = {"Wav/a b/声音.wav", "Data/声音.wav"};
    // Both single files are asked for; only the one without a space becomes its own output.
    const PatchResult patch = WritePatch(diff, request, quiet);
    ASSERT_TRUE(patch.ok()) << RefusalLine(patch.refusals.front());
    ASSERT_EQ(patch.outputs.size(), 2u);
    EXPECT_EQ(patch.packedInstead, std::vector<std::string>{"Wav/a b/声音.wav"});

    const PatchOutput& archive = patch.outputs[0];
    const fs::path archivePath = clients.dir.path / "out" / archive.fileName;
    const std::string digest = Md5Hex(Get(archivePath));
    // The archive's name is derived from the digest of its own bytes.
    EXPECT_EQ(archive.fileName, "patch-" + digest + ".zip");
    EXPECT_EQ(archive.entry.type, 2);
    EXPECT_EQ(archive.entry.dir, "./");
    EXPECT_EQ(archive.entry.name, archive.fileName);
    EXPECT_EQ(archive.entry.md5, digest);
    EXPECT_EQ(archive.entry.url, "http://example.test/up/" + archive.fileName);
    // Data/声音.wav is absent from the archive because it is served as a single file.
    EXPECT_EQ(ReadBack(archivePath), (std::map<std::string, std::string>{
                                         {"Data/地图 1.map", "new map BBBB"},
                                         {"Map/新 地图/第二层/x.map", "brand new nested"},
                                         {"readme new.txt", "top level, new"},
                                         {"Wav/a b/声音.wav", "a longer new sound"},
                                     }));

    const PatchOutput& single = patch.outputs[1];
    const std::string soundDigest = Md5Hex("a longer new sound");
    // The served name is in UTF-8, while entry.name below is the GBK form the launcher writes to
    // disk.
    EXPECT_EQ(single.fileName, "声音-" + soundDigest + ".wav");
    EXPECT_EQ(Get(clients.dir.path / "out" / U8(single.fileName)), "a longer new sound");
    EXPECT_EQ(single.entry.type, 0);
    EXPECT_EQ(single.entry.dir, "Data/");
    EXPECT_EQ(single.entry.name, Gbk("声音.wav"));
    EXPECT_EQ(single.entry.md5, soundDigest);
    // The URL percent-encodes the stem's UTF-8 bytes, and the slash-less base URL is joined to it
    // with a slash.
    EXPECT_EQ(single.entry.url, "http://example.test/up/%E5%A3%B0%E9%9F%B3-" + soundDigest + ".wav");
    EXPECT_EQ(CheckPatchEntry(single.entry), PatchLineProblem::None);
    EXPECT_EQ(CheckPatchEntry(archive.entry), PatchLineProblem::None);
    // Nothing but the named outputs is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(clients.dir.path / "out"), fs::directory_iterator()), 2);
}

TEST(WritePatch, PathsTheListCannotNameAreRefusedAndNothingIsWritten)
{
    const struct {
        const char* path;
        RefusalKind kind;
    } cases[] = {
        {"Data/aux.txt", RefusalKind::UnsafeName},
        {"Data/a:b.dat", RefusalKind::UnsafeName},
        {"Data/ends with dot.", RefusalKind::UnsafeName},
        {"Data/\xF0\x9F\x98\x80.dat", RefusalKind::NotGbk},   // an emoji
        {"PatchList.txt", RefusalKind::UnsafeName},            // the launcher's own file
    };
    for (const auto& c : cases) {
        TempDir dir;
        Put(dir.path / "old", "keep.dat", "x");
        // keep.dat changes too, so the diff is not empty apart from the path under test.
        Put(dir.path / "new", "keep.dat", "y");
        Put(dir.path / "new", c.path, "bytes");
        ReleaseObserver quiet;
        const TreeDiff diff = CompareTrees(PathText(dir.path / "old"), PathText(dir.path / "new"), quiet);
        PatchRequest request{PathText(dir.path / "new"), PathText(dir.path / "out"), "http://h/", {}, kSingleFileFrom};
        const PatchResult patch = WritePatch(diff, request, quiet);
        // A single refusal naming the exact path, and the out folder is never created.
        ASSERT_EQ(patch.refusals.size(), 1u) << c.path;
        EXPECT_EQ(patch.refusals[0].kind, c.kind) << c.path;
        EXPECT_EQ(patch.refusals[0].path, c.path);
        EXPECT_FALSE(fs::exists(dir.path / "out")) << c.path;
    }
}

TEST(AppendToRecord, SingleFileLinesReplaceOlderDigestsArchiveLinesStay)
{
    const std::string header = Gbk(";文件类型") + "\r\n";
    const std::string oldSingle = MakePatchEntryLine(0, "Data/", "a.dat", std::string(32, '1'), "http://h/a-1.dat");
    const std::string otherSingle = MakePatchEntryLine(0, "Map/", "a.dat", std::string(32, '2'), "http://h/a-2.dat");
    const std::string oldArchive = MakePatchEntryLine(2, "./", "patch-3.zip", std::string(32, '3'), "http://h/patch-3.zip");
    // With no final CRLF, appending must add a line break before the first new line.
    const std::string record = header + oldSingle + "\r\n" + otherSingle + "\r\n" + oldArchive;   // no final break

    const PatchEntry newSingle{0, "Data/", "a.dat", std::string(32, '4'), "http://h/a-4.dat"};
    const PatchEntry newArchive{2, "./", "patch-5.zip", std::string(32, '5'), "http://h/patch-5.zip"};
    const std::string newSingleLine = MakePatchEntryLine(0, "Data/", "a.dat", newSingle.md5, newSingle.url);
    const std::string newArchiveLine = MakePatchEntryLine(2, "./", "patch-5.zip", newArchive.md5, newArchive.url);

    const RecordUpdate replacing = AppendToRecord(record, {newArchive, newSingle});
    // The new Data/a.dat line replaces the older one with the same folder and name, while
    // Map/a.dat differs in folder and stays. New lines follow in the order given, each ending in
    // CRLF.
    EXPECT_EQ(replacing.text, header + otherSingle + "\r\n" + oldArchive + "\r\n" + newArchiveLine + "\r\n" + newSingleLine + "\r\n");
    EXPECT_EQ(replacing.replaced, std::vector<std::string>{oldSingle});
    EXPECT_EQ(replacing.added, (std::vector<std::string>{newArchiveLine, newSingleLine}));

    // Asked and declined: the older line stays, and is still named.
    const RecordUpdate keeping = AppendToRecord(record, {newSingle}, false);
    // With the third argument false, the older line stays but is still reported in replaced.
    EXPECT_EQ(keeping.text, record + "\r\n" + newSingleLine + "\r\n");
    EXPECT_EQ(keeping.replaced, std::vector<std::string>{oldSingle});

    // The same entry again is not listed twice.
    const RecordUpdate again = AppendToRecord(replacing.text, {newArchive, newSingle});
    // The same entries again change nothing; both are counted as kept.
    EXPECT_EQ(again.text, replacing.text);
    EXPECT_TRUE(again.added.empty());
    EXPECT_EQ(again.kept.size(), 2u);
}

namespace {

// A web root, a folder of update files and the entries naming them.
struct PublishFixture {
    TempDir dir;
    fs::path from = dir.path / "from", root = dir.path / "www";
    PublishRequest request;
    ReleaseObserver quiet;
    PublishFixture()
    {
        Put(from, "patch-a.zip", "archive bytes");
        Put(from, "声音 1.wav", "sound bytes");
        fs::create_directories(root);
        request.fromDir = PathText(from);
        request.webRoot = PathText(root);
        request.webRootUrl = "http://h/game";
        // The sound entry's URL names the source file "声音 1.wav", not x.wav, so the file is found
        // and placed by its URL. The cdn entry lies outside webRootUrl.
        request.entries = {
            {2, "./", "patch-a.zip", Md5Hex("archive bytes"), "http://h/game/up/patch-a.zip"},
            {0, "Wav/", "x.wav", Md5Hex("sound bytes"), "http://h/game/up/" + PercentEncode("声音 1.wav")},
            {0, "Map/", "cdn.map", Md5Hex("elsewhere"), "http://cdn.test/cdn.map"},
        };
        // A list given as nullopt is one to remove from the root, not to write.
        request.lists = {{"PatchList.txt", "patch list v2"}, {"PatchList.txt.sig", std::nullopt}, {"List.txt", "servers v2"}};
    }
};

} // namespace

TEST(Publish, CopiesWhatTheRootLacksThenWritesTheLists)
{
    PublishFixture f;
    Put(f.root, "PatchList.txt.sig", "a signature of an older list");
    // The stale .sig is in the root before publishing.
    const PublishResult first = Publish(f.request, f.quiet);
    ASSERT_TRUE(first.ok()) << RefusalLine(first.refusals.front());
    EXPECT_EQ(first.copied, (std::vector<std::string>{"up/patch-a.zip", "up/声音 1.wav"}));
    EXPECT_EQ(first.elsewhere, std::vector<std::string>{"http://cdn.test/cdn.map"});
    EXPECT_EQ(first.listsWritten, (std::vector<std::string>{"PatchList.txt", "List.txt"}));
    EXPECT_EQ(Get(f.root / "up" / U8("声音 1.wav")), "sound bytes");
    EXPECT_EQ(Get(f.root / "PatchList.txt"), "patch list v2");
    // The nullopt list removed it, and listsWritten names only the two lists actually written.
    EXPECT_FALSE(fs::exists(f.root / "PatchList.txt.sig"));   // it would make launchers refuse the new list

    // Again: nothing to copy (the source folder may even be gone), the lists written again.
    fs::remove_all(f.from);
    fs::create_directories(f.from);
    // The files are already in the root with the entries' digests, so they are reported as already
    // there and the empty source is not read for them.
    const PublishResult second = Publish(f.request, f.quiet);
    ASSERT_TRUE(second.ok()) << RefusalLine(second.refusals.front());
    EXPECT_TRUE(second.copied.empty());
    EXPECT_EQ(second.alreadyThere, (std::vector<std::string>{"up/patch-a.zip", "up/声音 1.wav"}));
}

TEST(Publish, RefusesAndWritesNothing)
{
    const struct {
        const char* name;
        void (*prepare)(PublishFixture&);
        RefusalKind kind;
    } cases[] = {
        {"published name with other bytes", [](PublishFixture& f) { Put(f.root, "up/patch-a.zip", "other archive bytes"); },
            RefusalKind::PublishedOtherBytes},
        {"source missing", [](PublishFixture& f) { fs::remove(f.from / "patch-a.zip"); }, RefusalKind::SourceMissing},
        {"source with other bytes", [](PublishFixture& f) { Put(f.from, "patch-a.zip", "changed"); }, RefusalKind::SourceOtherBytes},
        {"address leaving the root", [](PublishFixture& f) { f.request.entries[0].url = "http://h/game/%2E%2E/x.zip"; },
            RefusalKind::UnsafeName},
    };
    for (const auto& c : cases) {
        PublishFixture f;
        Put(f.root, "PatchList.txt", "patch list v1");
        // Each case changes one thing in a fresh fixture.
        c.prepare(f);
        const PublishResult result = Publish(f.request, f.quiet);
        ASSERT_EQ(result.refusals.size(), 1u) << c.name;
        EXPECT_EQ(result.refusals[0].kind, c.kind) << c.name;
        EXPECT_EQ(Get(f.root / "PatchList.txt"), "patch list v1") << c.name;
        // The sound file, the second entry, is absent as well: the refusal comes before anything
        // is copied.
        EXPECT_FALSE(fs::exists(f.root / "up" / U8("声音 1.wav"))) << c.name;
    }
}

// A copy that fails leaves the lists as they were: a launcher never gets a list naming a file the
// root does not hold.
TEST(Publish, ListsAreWrittenOnlyAfterEveryFileIsInPlace)
{
    PublishFixture f;
    Put(f.root, "PatchList.txt", "patch list v1");
    // A file named up blocks creating the folder, so the first copy fails.
    Put(f.root, "up", "a file where the folder should be");
    const PublishResult result = Publish(f.request, f.quiet);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.refusals[0].kind, RefusalKind::WriteFailed);
    EXPECT_EQ(Get(f.root / "PatchList.txt"), "patch list v1");
    EXPECT_TRUE(result.listsWritten.empty());
}

TEST(Publish, PrunesOnlyOldContentNamedFilesNoEntryNames)
{
    PublishFixture f;
    const std::string digest(32, 'e');
    Put(f.root, "up/patch-" + digest + ".zip", "an old archive");
    Put(f.root, "up/fresh-" + digest + ".dat", "new but unnamed");
    Put(f.root, "index.html", "the site's own page");
    // Ten days back, beyond the 7-day limit set below.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
    fs::last_write_time(f.root / "up" / ("patch-" + digest + ".zip"), old);
    fs::last_write_time(f.root / "index.html", old);

    ASSERT_TRUE(Publish(f.request, f.quiet).ok());
    // With no prune age set, nothing is removed.
    EXPECT_TRUE(fs::exists(f.root / "up" / ("patch-" + digest + ".zip")));   // kept unless asked

    f.request.pruneOlderThanDays = 7;
    const PublishResult pruned = Publish(f.request, f.quiet);
    ASSERT_TRUE(pruned.ok());
    // Only the old content-named file under up/ that no entry names is pruned. The recent unnamed
    // file, the site's own page and the named archive all stay.
    EXPECT_EQ(pruned.pruned, std::vector<std::string>{"up/patch-" + digest + ".zip"});
    EXPECT_TRUE(fs::exists(f.root / "up" / ("fresh-" + digest + ".dat")));
    EXPECT_TRUE(fs::exists(f.root / "index.html"));
    EXPECT_TRUE(fs::exists(f.root / "up" / "patch-a.zip"));
}
