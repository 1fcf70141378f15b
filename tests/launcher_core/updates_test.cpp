// Applying update entries to a real client folder: the honest paths, and every way a hostile
// list or archive has been seen to reach outside the folder, break the launcher's own files or
// leave half an update behind.
#include "CoreTestSupport.h"

#include "ClientFiles.h"
#include "ClientFolder.h"
#include "Text.h"
#include "Updates.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The client folder holds the launcher itself (self) and stored server and update lists. A sibling
// outside folder holds target.txt, so any write escaping the client folder shows up when outside
// is compared before and after.
struct Env {
    TempDir outer;
    std::string client = outer / "client";
    std::string outside = outer / "outside";
    // self lies at the top of the client folder, so entries named like it, its .bak or its .new
    // are refused as the launcher's own files.
    std::string self = client + "/launcher";
    ServedFetcher fetcher;
    RecordingUi ui;

    Env()
    {
        fs::create_directories(client);
        fs::create_directories(outside);
        WriteFile(self, "old launcher");
        WriteFile(outside + "/target.txt", "outside file");
        WriteFile(client + "/List.txt", "stored server list");
        WriteFile(client + "/PatchList.txt", "stored update list");
    }

    // An entry whose download is body, served at http://h/<file>.
    PatchEntry entry(int type, const std::string& dir, const std::string& name, const std::string& body, std::string file = {})
    {
        if (file.empty()) file = "f" + std::to_string(fetcher.responses.size());
        fetcher.responses["http://h/" + file] = body;
        // The digest is of the served body, so the entry verifies unless a case changes md5 or url
        // afterwards.
        return PatchEntry{type, dir, name, Md5Hex(body), "http://h/" + file};
    }

    // Each call builds a fresh UpdateContext over the same folder, fetcher and UI. Anything kept
    // between runs lives in the client folder's files. onReplaceStep receives each
    // launcher-replacement step's name; throwing from it stops the replacement there.
    UpdateRun apply(const std::vector<PatchEntry>& entries, std::function<void(const char*)> onReplaceStep = nullptr)
    {
        UpdateContext context;
        context.onReplaceStep = std::move(onReplaceStep);
        context.clientDir = client;
        context.selfPath = self;
        context.fetcher = &fetcher;
        context.ui = &ui;
        context.timeoutSeconds = 5;
        return ApplyUpdates(entries, context);
    }

    // With no error line this returns an empty string, so a later find fails the EXPECT instead of
    // reading past an empty vector.
    std::string lastError() const
    {
        const auto errors = ui.starting("error: ");
        return errors.empty() ? std::string() : errors.back();
    }
};

// What lies outside the client folder, with contents, to compare before and after.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> snapshot;
    // Entries that EntriesBelow marks with a trailing '@' or '/' are kept with empty contents, so
    // only their names are compared; every other entry's bytes are read.
    for (const std::string& e : EntriesBelow(dir)) snapshot[e] = e.back() == '@' || e.back() == '/' ? "" : ReadFile(dir + "/" + e);
    return snapshot;
}

// The record of the client's files is the launcher's state, not a leftover.
bool HasOwnLeftovers(const std::string& dir)
{
    // The match is on the whole relative path, so a staging folder deep below, such as
    // Data/~launcher.unpack-1/, is found too.
    for (const std::string& e : EntriesBelow(dir))
        if (e.find("~launcher.") != std::string::npos && e != kClientFilesName) return true;
    return false;
}

} // namespace

// Type 0 downloads a file, type 2 unpacks an archive and deletes it, and type 1 replaces the
// launcher and ends the run. Entries after it are left for the new launcher.
TEST(ApplyUpdates, AppliesEachTypeAndRecordsTheDigests)
{
    Env env;
    const std::string readme = "read me\r\n", data(100000, 'd');
    WriteFile(env.client + "/readme.txt", "old version");
    // The old file's mode is set here so the test can check that replacing it keeps the mode on
    // POSIX.
    SetMode(env.client + "/readme.txt", 0640);
    const std::string zip = MakeZipBytes({{"a.map", "alpha"}, {"sub/", ""}, {"sub/b.map", std::string(70000, 'b')},
        {"./c.map", "gamma", false}, {"win\\d.map", "delta"}, {"\xb5\xd8\xcd\xbc.map", "gbk name"},
        {"\xe5\x90\x8d.map", "utf8 name", true, false, {}, {}, {}, false, true}, {"run.sh", "#!/bin/sh\n", true, true}});
    const std::string newLauncher = "new launcher";
    std::vector<PatchEntry> entries = {
        env.entry(0, "./", "readme.txt", readme),
        env.entry(0, "\xca\xfd\xbe\xdd\\sub\\", "data.bin", data),   // GBK folder name, backslashes
        env.entry(2, "Map/", "maps.zip", zip),
        env.entry(1, "./", "ignored.exe", newLauncher),
        env.entry(0, "./", "after.txt", "after"),
    };
    const UpdateRun run = env.apply(entries);

    // applied is 4: three files plus the launcher. after.txt comes after the type 1 entry and is
    // not counted.
    EXPECT_EQ(run.outcome, UpdateOutcome::LauncherReplaced) << env.ui.text();
    EXPECT_EQ(run.applied, 4);
    EXPECT_EQ(ReadFile(env.client + "/readme.txt"), readme);
#ifndef _WIN32
    EXPECT_EQ(fs::status(env.client + "/readme.txt").permissions() & fs::perms::all, fs::perms(0640));  // mode kept
#endif
    // The GBK folder name and its backslashes become a UTF-8 folder path with slashes.
    EXPECT_EQ(ReadFile(env.client + "/\xe6\x95\xb0\xe6\x8d\xae/sub/data.bin"), data);
    EXPECT_EQ(ReadFile(env.client + "/Map/sub/b.map"), std::string(70000, 'b'));
    EXPECT_EQ(ReadFile(env.client + "/Map/c.map"), "gamma");
    EXPECT_EQ(ReadFile(env.client + "/Map/win/d.map"), "delta");
    EXPECT_EQ(ReadFile(env.client + "/Map/\xe5\x9c\xb0\xe5\x9b\xbe.map"), "gbk name");
    EXPECT_EQ(ReadFile(env.client + "/Map/\xe5\x90\x8d.map"), "utf8 name");
#ifndef _WIN32
    EXPECT_TRUE((fs::status(env.client + "/Map/run.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
#endif
    // The archive is deleted once unpacked; the "deleted:" line below reports it.
    EXPECT_FALSE(fs::exists(env.client + "/Map/maps.zip"));
    EXPECT_EQ(ReadFile(env.self), newLauncher);
    // The replaced launcher stays beside the new one as self + ".bak".
    EXPECT_EQ(ReadFile(env.self + ".bak"), "old launcher");
    EXPECT_FALSE(fs::exists(env.client + "/after.txt"));   // the new launcher applies it
    EXPECT_FALSE(fs::exists(env.client + "/ignored.exe"));
    // One digest per line, in apply order, for the four applied entries, the launcher's included.
    EXPECT_EQ(ReadFile(env.client + "/AppliedPatches.txt"),
        entries[0].md5 + "\n" + entries[1].md5 + "\n" + entries[2].md5 + "\n" + entries[3].md5 + "\n");
    EXPECT_EQ(LoadAppliedDigests(env.client).size(), 4u);
    EXPECT_FALSE(HasOwnLeftovers(env.client));
    const auto applied = env.ui.starting("applied: ");
    // "applied:" lines keep each entry's folder as listed, backslashes included, shown in UTF-8.
    EXPECT_EQ(applied, (std::vector<std::string>{"applied: ./readme.txt", "applied: \xe6\x95\xb0\xe6\x8d\xae\\sub\\data.bin", "applied: Map/maps.zip"}));
    const auto unpacked = env.ui.starting("unpacked: ");
    EXPECT_NE(std::find(unpacked.begin(), unpacked.end(), "unpacked: Map/sub/b.map"), unpacked.end());
    EXPECT_EQ(env.ui.starting("deleted: "), std::vector<std::string>{"deleted: Map/maps.zip"});
    EXPECT_GT(env.ui.progressCalls, 0);
}

// Each case: what the client folder holds before, the entries, and the words of the error. In
// every case the run stops with that error, nothing outside the client folder changes, the
// launcher's own files keep their bytes, no temporary file or staging folder stays, no digest of
// the refused entry is recorded, and the next honest run succeeds.
struct HostileCase {
    // what is shown when a case fails, and with its non-alphanumerics turned to '_' it is the
    // test's name.
    const char* what;
    // prepare may be null. It runs before the outside snapshot, so links it makes count as the
    // state before.
    std::function<void(Env&)> prepare;
    std::function<std::vector<PatchEntry>(Env&)> entries;
    // This must occur somewhere in the last "error: " line.
    std::string error;
};

// Makes gtest print a case by its description instead of dumping the struct's bytes.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.what;
}

class HostileEntries : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileEntries, StopTheRunAndTouchNothingOutside)
{
    const HostileCase& c = GetParam();
    Env env;
    try {
        // Link throws filesystem_error where links cannot be made, and the case is then skipped
        // rather than failed.
        if (c.prepare) c.prepare(env);
    } catch (const fs::filesystem_error& e) {
        // Windows lets only some accounts make symbolic links, and Wine makes none.
        GTEST_SKIP() << "cannot prepare the case here: " << e.what();
    }
    const auto outsideBefore = Snapshot(env.outside);
    const std::string recordBefore = ReadFile(env.client + "/AppliedPatches.txt");

    // entries runs after prepare and registers its downloads on this Env's fetcher.
    const UpdateRun run = env.apply(c.entries(env));
    EXPECT_EQ(run.outcome, UpdateOutcome::Failed) << env.ui.text();
    EXPECT_NE(env.lastError().find(c.error), std::string::npos) << env.ui.text();
    for (const std::string& line : env.ui.lines) {
        // Every recorded line, including those that quote hostile names, must have its control
        // bytes escaped; each byte is checked for < 0x20 and DEL.
        for (unsigned char ch : line) EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << "raw control byte in: " << line;
        // These are the UTF-8 forms of the separator and format characters that PlainText escapes;
        // none may appear raw.
        for (const char* raw : {"\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\x8b", "\xef\xbb\xbf", "\xe2\x80\xae"})
            EXPECT_EQ(line.find(raw), std::string::npos) << "raw separator or format character in: " << line;
    }
    EXPECT_EQ(Snapshot(env.outside), outsideBefore);
    EXPECT_EQ(ReadFile(env.self), "old launcher");
    EXPECT_EQ(ReadFile(env.client + "/List.txt"), "stored server list");
    EXPECT_EQ(ReadFile(env.client + "/PatchList.txt"), "stored update list");
    // The record keeps its earlier bytes, so no digest of the refused entry was added.
    EXPECT_EQ(ReadFile(env.client + "/AppliedPatches.txt"), recordBefore);
    EXPECT_FALSE(HasOwnLeftovers(env.client));

    // The next run with an honest list is not hurt by the hostile one.
    env.ui.lines.clear();
    // An ordinary entry into a new folder must now succeed, so the refusal left nothing that
    // blocks later runs.
    const UpdateRun honest = env.apply({env.entry(0, "Honest/", "file.txt", "honest")});
    EXPECT_EQ(honest.outcome, UpdateOutcome::Done) << env.ui.text();
    EXPECT_EQ(ReadFile(env.client + "/Honest/file.txt"), "honest");
}

namespace {

// A single entry with a generated address and a matching digest.
std::vector<PatchEntry> One(Env& env, int type, const std::string& dir, const std::string& name, const std::string& body = "payload")
{
    return {env.entry(type, dir, name, body)};
}

// The archive is built and served inside the case's own Env. It is always named pack.zip, which
// the "archive itself onto a link" and "PACK.zip" cases rely on.
std::function<std::vector<PatchEntry>(Env&)> Archive(const std::string& dir, std::vector<ZipItem> items, bool zip64 = false)
{
    return [dir, items, zip64](Env& env) { return One(env, 2, dir, "pack.zip", MakeZipBytes(items, zip64)); };
}

// "d/d/.../" with levels folders.
std::string Nested(int levels)
{
    // Nested(3) is "d/d/d/". Nested(65) + "deep.map" is one folder over the 64 allowed, while the
    // 64-deep case gets as far as its CRC check.
    std::string path;
    for (int i = 0; i < levels; ++i) path += "d/";
    return path;
}

// Parent folders are made first. The target need not exist, as in the dangling-link case.
void Link(const std::string& target, const std::string& link)
{
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(target, link);
}

// Groups: links already in the client folder, names of the launcher's own files (compared without
// case, at the top only), archives that cannot be unpacked whole, names no platform accepts, and
// bad list fields. Archive entries named with a line separator or a byte-order mark pass the name
// check and fail on CRC-32, so their names must still reach the error line escaped.
const HostileCase kHostileCases[] = {
    // A link already in the client folder.
    {"download onto a file link", [](Env& e) { Link(e.outside + "/target.txt", e.client + "/Data/a.dat"); },
        [](Env& e) { return One(e, 0, "Data/", "a.dat"); }, "is a link"},
    {"download onto a dangling link", [](Env& e) { Link(e.outside + "/new.txt", e.client + "/new.dat"); },
        [](Env& e) { return One(e, 0, "./", "new.dat"); }, "is a link"},
    {"download through a folder link", [](Env& e) { Link(e.outside, e.client + "/Data"); },
        [](Env& e) { return One(e, 0, "Data/sub/", "a.dat"); }, "is a link"},
    {"archive entry through a folder link", [](Env& e) { Link(e.outside, e.client + "/Map/deep"); },
        Archive("Map/", {{"ok.map", "fine"}, {"deep/sub/evil.map", "owned"}}), "is a link"},
    {"archive entry onto a file link", [](Env& e) { Link(e.outside + "/target.txt", e.client + "/Map/a.map"); },
        Archive("Map/", {{"a.map", "owned"}}), "is a link"},
    {"archive itself onto a link", [](Env& e) { Link(e.outside + "/target.txt", e.client + "/Map/pack.zip"); },
        Archive("Map/", {{"a.map", "x"}}), "is a link"},
    {"archive entry leading outside", nullptr, Archive("Map/", {{"ok.map", "fine"}, {"../../outside/evil.txt", "owned"}}),
        "leads outside the client folder"},
    {"archive entry with an absolute name", nullptr, Archive("./", {{"/tmp/evil.txt", "owned"}}), "entries refused"},
    // The launcher's own files.
    {"entry named like the digest record", nullptr, [](Env& e) { return One(e, 0, "./", "AppliedPatches.txt"); }, "launcher's own files"},
    {"entry named like the server list, other case", nullptr, [](Env& e) { return One(e, 0, "./", "list.TXT"); }, "launcher's own files"},
    {"entry below the update list's name", nullptr, [](Env& e) { return One(e, 0, "PatchList.txt/", "x"); }, "launcher's own files"},
    {"entry named like a future list state", nullptr, [](Env& e) { return One(e, 0, "./", "List.txt.sig"); }, "launcher's own files"},
    {"entry named like the launcher", nullptr, [](Env& e) { return One(e, 0, "./", "Launcher"); }, "launcher's own files"},
    {"entry named like the launcher's backup", nullptr, [](Env& e) { return One(e, 0, "./", "launcher.BAK"); }, "launcher's own files"},
    {"entry named like a staging folder", nullptr, [](Env& e) { return One(e, 0, "Data/~launcher.unpack-1/", "x"); }, "launcher's own files"},
    {"archive entry named like the digest record", nullptr, Archive("./", {{"appliedpatches.txt", "owned"}}), "launcher's own files"},
    {"archive entry below the server list's name", nullptr, Archive("./", {{"List.txt/x", "owned"}}), "launcher's own files"},
    {"archive entry named like the launcher", nullptr, Archive("./", {{"launcher", "owned"}}), "launcher's own files"},
    // Type 2 that cannot be unpacked whole.
    {"archive entry with the archive's own name", nullptr, Archive("Map/", {{"a.map", "x"}, {"PACK.zip", "owned"}}), "archive's own name"},
    {"archive whose last entry fails its CRC", nullptr,
        Archive("Map/", {{"a.map", "alpha"}, {"b.map", "beta"}, Lying("c.map", "gamma", [](ZipItem& i) { i.statedCrc = 1; })}), "CRC-32"},
    {"archive entry that unpacks past its stated size", nullptr,
        Archive("Map/", {Lying("bomb.map", std::string(1 << 20, '\0'), [](ZipItem& i) { i.statedSize = 1000; })}), "more than its stated size"},
    {"archive stating more than 4 GiB", nullptr,
        Archive("Map/", {Lying("huge.map", "small", [](ZipItem& i) { i.statedSize = 5ull << 30; })}, true), "more than the limit of 4096 MiB"},
    {"encrypted archive entry", nullptr, Archive("Map/", {Lying("a.map", "x", [](ZipItem& i) { i.encrypted = true; })}), "encrypted"},
    {"archive entry of an unknown method", nullptr, Archive("Map/", {Lying("a.map", "x", [](ZipItem& i) { i.method = 14; })}), "method 14"},
    {"archive nested deeper than 64 folders", nullptr, Archive("Map/", {{"ok.map", "fine"}, {Nested(65) + "deep.map", "x"}}), "folders deep"},
    {"archive entry needing a path longer than Windows opens", nullptr,
        Archive("Map/", {{std::string(120, 'a') + "/" + std::string(120, 'b') + ".map", "x"}}), "the launcher writes at most 259"},
    {"archive 64 folders deep whose last entry fails its CRC", nullptr,
        Archive("Map/", {{Nested(64) + "a.map", std::string(5000, 'a')}, {Nested(63) + "b.map", "b"},
                            Lying(Nested(64) + "c.map", "c", [](ZipItem& i) { i.statedCrc = 1; })}), "CRC-32"},
    {"archive that is no archive", nullptr, [](Env& e) { return One(e, 2, "Map/", "pack.zip", "just text"); }, "not a readable ZIP archive"},
    {"archive entry onto a read-only file", [](Env& e) {
         // The file exists and is read-only before the run. The archive must fail with "read-only"
         // rather than overwrite it.
         WriteFile(e.client + "/Map/a.map", "protected");
         SetMode(e.client + "/Map/a.map", 0444);
     }, Archive("Map/", {{"a.map", "overwritten"}}), "read-only"},
    {"download onto a read-only file", [](Env& e) {
         // Same as the archive case, but for a plain download onto a read-only file.
         WriteFile(e.client + "/a.dat", "protected");
         SetMode(e.client + "/a.dat", 0444);
     }, [](Env& e) { return One(e, 0, "./", "a.dat"); }, "read-only"},
    {"download onto a folder", [](Env& e) { fs::create_directories(e.client + "/a.dat/inside"); },
        [](Env& e) { return One(e, 0, "./", "a.dat"); }, "is a folder"},
    // Fields no launcher accepts.
    {"escape sequence in the folder", nullptr, [](Env& e) { return One(e, 0, "Da\x1b[2Jta/", "a.dat"); }, "control characters"},
    {"bell in the name", nullptr, [](Env& e) { return One(e, 0, "./", "a\x07.dat"); }, "control characters"},
    {"DEL in the folder", nullptr, [](Env& e) { return One(e, 0, "a\x7f/", "a.dat"); }, "control characters"},
    {"device name", nullptr, [](Env& e) { return One(e, 0, "./", "CON.txt"); }, "device"},
    {"device name as folder", nullptr, [](Env& e) { return One(e, 0, "lpt1/", "a.dat"); }, "device"},
    {"folder ending in a dot", nullptr, [](Env& e) { return One(e, 0, "Data./", "a.dat"); }, "ends in a dot or a space"},
    {"name with a colon", nullptr, [](Env& e) { return One(e, 0, "./", "a.dat:stream"); }, "holds a \":\""},
    {"escape sequence in an archive entry", nullptr, Archive("./", {{"\x1b]0;owned\x07.txt", "x"}}), "control characters"},
    {"archive entry named for a device", nullptr, Archive("./", {{"sub/aux.map", "x"}}), "device"},
    {"console input as a name", nullptr, [](Env& e) { return One(e, 0, "./", "CONIN$"); }, "device"},
    {"device name with a space before the extension", nullptr, [](Env& e) { return One(e, 0, "./", "CON .txt"); }, "device"},
    {"archive entry named for the console output", nullptr, Archive("Map/", {{"ok.map", "fine"}, {"conout$.txt", "x"}}), "device"},
    {"archive entry named for port zero", nullptr, Archive("Map/", {{"sub/COM0.map", "x"}}), "device"},
    {"archive entry named for a superscript port", nullptr, Archive("Map/", {{"LPT\xc2\xb2", "x"}}), "device"},
    {"question mark in the name", nullptr, [](Env& e) { return One(e, 0, "./", "what?.dat"); }, "Windows allows none"},
    {"archive entries with characters Windows refuses", nullptr,
        Archive("Map/", {{"a*.map", "x"}, {"b<c>.map", "x"}, {"d|e.map", "x"}, {"\"f\".map", "x"}}), "Windows allows none"},
    {"archive entry with a line separator in its name", nullptr,
        Archive("Map/", {Lying("a\xe2\x80\xa8" "error forged\xe2\x80\xae.map", "x", [](ZipItem& i) { i.statedCrc = 1; })}), "CRC-32"},
    {"archive entry with a byte-order mark and a zero-width space", nullptr,
        Archive("Map/", {Lying("\xef\xbb\xbf" "a\xe2\x80\x8b.map", "x", [](ZipItem& i) { i.statedCrc = 1; })}), "CRC-32"},
    {"type 3", nullptr, [](Env& e) { return One(e, 3, "./", "a.dat"); }, "type 3"},
    {"upper-case digest", nullptr, [](Env& e) {
         // Only the letter case differs from the true digest, yet the entry must be refused:
         // lower-case hex is required before anything is compared.
         auto entries = One(e, 0, "./", "a.dat");
         for (char& ch : entries[0].md5) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return entries;
     }, "lower-case hex"},
    {"file address", nullptr, [](Env& e) {
         // The entry's address is swapped for a file: address after the response was registered.
         auto entries = One(e, 0, "./", "a.dat");
         entries[0].url = "file:///etc/passwd";
         return entries;
     }, "not an http or https address"},
    {"digest mismatch", nullptr, [](Env& e) {
         // The body is served as usual, but the stated digest is of other bytes.
         auto entries = One(e, 0, "Data/", "a.dat");
         entries[0].md5 = Md5Hex("something else");
         return entries;
     }, "does not match"},
    {"missing download", nullptr, [](Env& e) {
         // Nothing is served at this address, and the fetcher answers 404.
         auto entries = One(e, 0, "Data/", "a.dat");
         entries[0].url = "http://h/absent";
         return entries;
     }, "HTTP status 404"},
};

} // namespace

// Test names come from what, with every non-alphanumeric byte replaced by '_'.
INSTANTIATE_TEST_SUITE_P(Findings, HostileEntries, ::testing::ValuesIn(kHostileCases),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The folder's names are listed once: a target that was not there may appear while its download
// runs, and is then looked at as any file to be replaced, never replaced unseen.
TEST(ApplyUpdates, ATargetThatAppearsDuringItsDownloadIsLookedAtFirst)
{
    struct Case {
        const char* what;
        // Returns false where the platform cannot make this kind of entry; the case is then
        // skipped.
        std::function<bool(Env&, const std::string&)> appear;   // false: cannot be made here
        // A null value means the target that appeared is replaced by the download.
        const char* refused;   // nullptr: replaced
    };
    const Case cases[] = {
        {"a file", [](Env&, const std::string& p) { return WriteFile(p, "appeared"); }, nullptr},
        {"a read-only file", [](Env&, const std::string& p) { return WriteFile(p, "appeared") && (SetMode(p, 0444), true); }, "read-only"},
        {"a folder", [](Env&, const std::string& p) { return fs::create_directories(P(p + "/inside")); }, "is a folder"},
        {"a second name of the server list", [](Env& e, const std::string& p) {
             std::error_code ec;
             // A hard link gives List.txt a second name at the target, so writing there would
             // change the server list.
             fs::create_hard_link(P(e.client + "/List.txt"), P(p), ec);
             return !ec;
         }, "launcher's own files"},
        {"a link", [](Env& e, const std::string& p) {
             std::error_code ec;
             fs::create_symlink(P(e.outside + "/target.txt"), P(p), ec);
             return !ec;   // Wine makes no symbolic links
         }, "is a link"},
    };
    for (const Case& c : cases) {
        Env env;
        // Data already exists with another file, so the folder is listed before the download while
        // a.dat is still absent.
        WriteFile(env.client + "/Data/other.dat", "listed");
        const std::string target = env.client + "/Data/a.dat";
        bool made = true;
        // The target is made when the download is requested, after the listing. made turns false
        // at the first failure and stays false.
        env.fetcher.onRequest = [&](const std::string&) { made = made && c.appear(env, target); };
        const UpdateRun run = env.apply(One(env, 0, "Data/", "a.dat", "downloaded"));
        if (!made) continue;
        if (!c.refused) {
            EXPECT_EQ(run.outcome, UpdateOutcome::Done) << c.what << env.ui.text();
            EXPECT_EQ(ReadFile(target), "downloaded") << c.what;
        } else {
            EXPECT_EQ(run.outcome, UpdateOutcome::Failed) << c.what;
            EXPECT_NE(env.lastError().find(c.refused), std::string::npos) << c.what << env.ui.text();
            // symlink_status looks at the link itself, so a link to outside is not followed when
            // checking that the download did not land.
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(P(target))) && ReadFile(target) == "downloaded") << c.what;
        }
        EXPECT_EQ(ReadFile(env.client + "/List.txt"), "stored server list") << c.what;
        EXPECT_EQ(ReadFile(env.outside + "/target.txt"), "outside file") << c.what;
        // Printing the folder's entries shows which leftover was found.
        EXPECT_FALSE(HasOwnLeftovers(env.client)) << c.what << ::testing::PrintToString(EntriesBelow(env.client));
    }
}

TEST(ApplyUpdates, AFailedArchiveLeavesNothingButTheArchiveForTheNextTry)
{
    Env env;
    WriteFile(env.client + "/Map/a.map", "old a");
    // The first two entries are valid; only the third has a wrong stated CRC.
    const std::string broken = MakeZipBytes({{"a.map", "new a"}, {"sub/b.map", "b"}, Lying("c.map", "c", [](ZipItem& i) { i.statedCrc = 7; })});
    const UpdateRun failed = env.apply({env.entry(2, "Map/", "maps.zip", broken)});
    EXPECT_EQ(failed.outcome, UpdateOutcome::Failed);
    // Nothing from the broken archive is unpacked: a.map keeps its old bytes, and no sub folder or
    // c.map appears. The archive stays in place.
    EXPECT_EQ(EntriesBelow(env.client + "/Map"), (std::vector<std::string>{"a.map", "maps.zip"}));
    EXPECT_EQ(ReadFile(env.client + "/Map/a.map"), "old a");
    EXPECT_EQ(ReadFile(env.client + "/Map/maps.zip"), broken);
    // No digest record is created for a failed run.
    EXPECT_FALSE(fs::exists(env.client + "/AppliedPatches.txt"));

    const std::string fixed = MakeZipBytes({{"a.map", "new a"}, {"sub/b.map", "b"}, {"c.map", "c"}});
    const UpdateRun next = env.apply({env.entry(2, "Map/", "maps.zip", fixed)});
    EXPECT_EQ(next.outcome, UpdateOutcome::Done) << env.ui.text();
    // After a successful unpack the archive is deleted, and all three entries are in place.
    EXPECT_EQ(EntriesBelow(env.client + "/Map"), (std::vector<std::string>{"a.map", "c.map", "sub/b.map"}));
    EXPECT_EQ(ReadFile(env.client + "/Map/a.map"), "new a");
}

TEST(ApplyUpdates, TheLauncherStaysWhenItsReplacementDoesNotMatch)
{
    Env env;
    // The served launcher is not what the stated digest describes.
    auto entries = One(env, 1, "./", "x.exe", "tampered");
    entries[0].md5 = Md5Hex("the real one");
    EXPECT_EQ(env.apply(entries).outcome, UpdateOutcome::Failed);
    EXPECT_EQ(ReadFile(env.self), "old launcher");
    // No backup is made when the new launcher fails verification.
    EXPECT_FALSE(fs::exists(env.self + ".bak"));
    EXPECT_FALSE(HasOwnLeftovers(env.client));
}

// A replacement stopped after any of its steps, as a killed process would be, leaves a launcher at
// the launcher's path (POSIX), or one that the next start puts back there (Windows, where the
// running launcher can only be renamed away before the new one takes its path).
TEST(ApplyUpdates, AReplacementStoppedAfterAnyStepLeavesALauncherAtItsPath)
{
    // Killed is thrown from the step callback, so the replacement stops right after that step, as
    // if the process had died.
    struct Killed {};
    for (const std::string at : {"new launcher beside", "backup made", "new launcher in place"}) {
        Env env;
        const auto entries = One(env, 1, "./", "x.exe", "new launcher");
        EXPECT_THROW(env.apply(entries, [&at](const char* step) {
            if (at == step) throw Killed{};
        }), Killed) << at;
#ifdef _WIN32
        // On Windows the launcher's path can be empty after "backup made". RestoreLauncherFile,
        // run as the backup, must put a launcher back there and return the launcher's path.
        if (!fs::exists(P(env.self))) {
            EXPECT_EQ(at, "backup made");
            std::string line;
            EXPECT_EQ(RestoreLauncherFile(env.self + ".bak", line), env.self);
            EXPECT_NE(line.find("launcher restored"), std::string::npos) << line;
        }
#endif
        ASSERT_TRUE(fs::exists(P(env.self))) << "stopped after: " << at;
        const std::string now = ReadFile(env.self);
        EXPECT_TRUE(now == "old launcher" || now == "new launcher") << at << ": " << now;
        // From "backup made" on, the old launcher is kept as .bak.
        if (at != "new launcher beside") EXPECT_EQ(ReadFile(env.self + ".bak"), "old launcher") << at;
        if (at == "new launcher in place") EXPECT_EQ(now, "new launcher");
    }
}

namespace {

// Another name of the file at path in its folder: Windows' short alias, or nullopt where the file
// has none (a file system without short names, or POSIX).
std::optional<std::string> ShortAlias(const std::string& path)
{
#ifdef _WIN32
    // The long path is turned into a wide path with the platform's separators for the Windows
    // call.
    const std::wstring wide = P(path).make_preferred().wstring();
    std::wstring shortPath(1024, L'\0');
    // GetShortPathNameW returns 0 on failure, or a size at least the buffer's when the result does
    // not fit. Both give no alias.
    const DWORD n = GetShortPathNameW(wide.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (n == 0 || n >= shortPath.size()) return std::nullopt;
    shortPath.resize(n);
    const std::string alias = Utf8Path(P(Utf8Path(fs::path(shortPath))).filename());
    // A short name equal to the long one, ignoring ASCII case, is no second name.
    if (EqualsIgnoringAsciiCase(alias, Utf8Path(P(path).filename()))) return std::nullopt;
    return alias;
#else
    (void)path;
    return std::nullopt;
#endif
}

} // namespace

// The launcher's own files reached by another name: a hard link (made here by a local user), and on
// Windows the short alias. Whatever names them, they keep their bytes, by download and by archive.
TEST(ApplyUpdates, AnotherNameOfAnOwnFileIsRefused)
{
    struct Row {
        const char* own;    // below the client folder
        bool archive;
    };
    // Each own file is tried both as a download and as an archive entry: through a hard link, and
    // on Windows through its short alias.
    const Row rows[] = {{"AppliedPatches.txt", false}, {"AppliedPatches.txt", true}, {"PatchList.txt", false},
        {"launcher.bak", true}, {"List.txt.seq", false}};
    int aliasesTried = 0;
    for (const Row& r : rows) {
        for (const bool shortAlias : {false, true}) {
            Env env;
            const std::string own = env.client + "/" + r.own;
            // The own file gets distinct bytes shaped like a record line, so any write through the
            // other name shows up.
            const std::string before = Md5Hex(r.own) + "\n";
            WriteFile(own, before);
            std::string alias = "data.txt";
            if (shortAlias) {
                const auto found = ShortAlias(own);
                // Rows with no short alias are skipped, and aliasesTried counts the rest.
                if (!found) continue;   // no short names here
                alias = *found;
                ++aliasesTried;
            } else {
                std::error_code ec;
                // data.txt becomes a second name of the own file, so writing data.txt would change
                // the own file.
                fs::create_hard_link(P(own), P(env.client + "/" + alias), ec);
                ASSERT_FALSE(ec) << ec.message();
            }
            const std::vector<PatchEntry> entries = r.archive
                ? One(env, 2, "./", "pack.zip", MakeZipBytes({{"ok.txt", "fine"}, {alias, "planted\n"}}))
                : One(env, 0, "./", alias, "planted\n");
            const UpdateRun run = env.apply(entries);
            const std::string why = r.own + std::string(" as ") + alias + (r.archive ? " in an archive" : "");
            EXPECT_EQ(run.outcome, UpdateOutcome::Failed) << why << "\n" << env.ui.text();
            const std::string error = env.lastError();
            // Either refusal wording is accepted: as one of the launcher's own files, or as a
            // short name.
            EXPECT_TRUE(error.find("launcher's own files") != std::string::npos || error.find("short name") != std::string::npos)
                << why << ": " << error;
            EXPECT_EQ(ReadFile(own), before) << why;
            EXPECT_FALSE(HasOwnLeftovers(env.client)) << why;
        }
    }
#ifdef _WIN32
    // On Windows, a file system that made no short names leaves only the hard-link half tested,
    // and the test reports a skip.
    if (aliasesTried == 0) GTEST_SKIP() << "the file system here makes no short names; only hard links were tried";
#endif
}

TEST(RestoreLauncherFile, PutsALauncherBackOnlyWhenItsPathIsEmpty)
{
    struct Row {
        const char* what;
        bool self, backup, fresh;     // which of launcher, launcher.bak, launcher.new exist
        bool runAsBackup;
        const char* expectSelf;       // the launcher's bytes after; nullptr: no file
        bool restored;
    };
    // A launcher is restored only when its path is empty and the process runs as the backup. A
    // launcher.new is then preferred to the backup's bytes. Otherwise nothing is written, and the
    // running path is returned.
    const Row rows[] = {
        {"stopped between the renames, new file beside", false, true, true, true, "new launcher", true},
        {"stopped between the renames, no new file", false, true, false, true, "old launcher", true},
        {"backup started while the launcher is there", true, true, true, true, "current launcher", false},
        {"ordinary start", true, true, true, false, "current launcher", false},
    };
    for (const Row& r : rows) {
        TempDir dir;
        const std::string self = dir / "launcher.exe";
        if (r.self) WriteFile(self, "current launcher");
        if (r.backup) WriteFile(self + ".bak", "old launcher");
        if (r.fresh) WriteFile(self + ".new", "new launcher");
        std::string line;
        const std::string running = r.runAsBackup ? self + ".bak" : self;
        const std::string path = RestoreLauncherFile(running, line);
        EXPECT_EQ(path, r.restored ? self : running) << r.what;
        EXPECT_EQ(line.find("launcher restored") != std::string::npos, r.restored) << r.what << ": " << line;
        EXPECT_EQ(ReadFile(self), r.expectSelf) << r.what;
        // The backup keeps its bytes in every row, so restoring leaves it in place.
        EXPECT_EQ(ReadFile(self + ".bak"), "old launcher") << r.what;
    }
}

TEST(RemoveLauncherBackup, RemovesOnlyTheReplacedLaunchersOwnFile)
{
    struct Row {
        const char* what;
        const char* backup;      // "file", "link", "folder" or nullptr
        bool runAsBackup;
        bool removed;
    };
    // Only a regular file at self + ".bak" is removed, and only when the process is not running as
    // that file. A folder or a link of that name stays, and the link's target is untouched.
    const Row rows[] = {
        {"backup left by a replacement", "file", false, true},
        {"no backup", nullptr, false, false},
        {"running as the backup", "file", true, false},
        {"a folder of that name", "folder", false, false},
#ifndef _WIN32
        {"a link of that name", "link", false, false},
#endif
    };
    for (const Row& r : rows) {
        TempDir dir, outside;
        const std::string self = dir / "launcher.exe";
        WriteFile(self, "current launcher");
        WriteFile(outside / "target", "not the launcher's");
        const std::string backup = self + ".bak";
        const std::string kind = r.backup ? r.backup : "";
        if (kind == "file") WriteFile(backup, "old launcher");
        if (kind == "folder") fs::create_directory(P(backup));
        if (kind == "link") fs::create_symlink(P(outside / "target"), P(backup));
        const std::string line = RemoveLauncherBackup(self, r.runAsBackup ? backup : self);
        EXPECT_EQ(line.rfind("previous launcher removed: ", 0) == 0, r.removed) << r.what << ": " << line;
        std::error_code ec;
        // The backup is gone exactly when it was removed or never existed. symlink_status makes a
        // link count as existing even though it points outside.
        EXPECT_EQ(!fs::exists(fs::symlink_status(P(backup), ec)), r.removed || !r.backup) << r.what;
        EXPECT_EQ(ReadFile(self), "current launcher") << r.what;
        EXPECT_EQ(ReadFile(outside / "target"), "not the launcher's") << r.what;
    }
}

TEST(ApplyUpdates, ADigestRecordThatCannotBeWrittenStopsTheRunAndKeepsItsBytes)
{
    Env env;
    WriteFile(env.client + "/AppliedPatches.txt", Md5Hex("earlier") + "\n");
    // The record is read-only, so appending the new digest fails.
    SetMode(env.client + "/AppliedPatches.txt", 0444);
    const UpdateRun run = env.apply({env.entry(0, "./", "x.dat", "fresh")});
    EXPECT_EQ(run.outcome, UpdateOutcome::Failed);
    EXPECT_NE(env.lastError().find("AppliedPatches.txt"), std::string::npos) << env.ui.text();
    // The failed write leaves the record's earlier line as it was.
    EXPECT_EQ(ReadFile(env.client + "/AppliedPatches.txt"), Md5Hex("earlier") + "\n");
    EXPECT_FALSE(HasOwnLeftovers(env.client));
}

TEST(ApplyUpdates, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting)
{
    Env env;
    const std::string mountPoint = env.client + "/Small";
    fs::create_directories(mountPoint);
    // A 256 KiB file system is mounted on Small. Where mounting is not permitted the test is
    // skipped.
    const TempMount small(mountPoint, "size=256k");
    if (!small.mounted()) GTEST_SKIP() << "mounting a small file system is not permitted here";
    // Small enough to download onto 256 KiB, stating more than the disk holds.
    const std::string zip = MakeZipBytes({Lying("big.map", "x", [](ZipItem& i) { i.statedSize = 1 << 20; })});
    const UpdateRun run = env.apply({env.entry(2, "Small/", "pack.zip", zip)});
    EXPECT_EQ(run.outcome, UpdateOutcome::Failed);
    EXPECT_NE(env.lastError().find("bytes free"), std::string::npos) << env.ui.text();
    // The archive states 1 MiB for its entry. It is refused before anything is unpacked, so only
    // the downloaded archive is on the small disk.
    EXPECT_EQ(EntriesBelow(mountPoint), std::vector<std::string>{"pack.zip"});
}

TEST(ReservedNames, AreTheLaunchersOwnFilesAtTheTopOnly)
{
    struct Row {
        const char* path;
        const char* self;
        bool reserved;
    };
    // Reserved paths are the own files at the top, compared without case, anything below them, and
    // those names followed by a "." suffix, such as List.txt.sig. Names starting "~launcher." are
    // reserved at any depth, and self's name with .bak or .new. Not reserved are the same names
    // inside Data, Lists.txt, List.txtx, game.bak2, and game when self is empty.
    const Row rows[] = {
        {"AppliedPatches.txt", "", true}, {"appliedpatches.TXT", "", true}, {"List.txt", "", true},
        {"PatchList.txt/sub/x", "", true}, {"List.txt.sig", "", true}, {"~Launcher.anything", "", true},
        {"Data/~launcher.x", "", true}, {"game", "game", true}, {"GAME.bak", "game", true}, {"game.NEW", "game", true},
        {"Data/List.txt", "", false}, {"Data/game", "game", false}, {"game", "", false}, {"Lists.txt", "", false},
        {"List.txtx", "", false}, {"game.bak2", "game", false},
    };
    for (const Row& r : rows) EXPECT_EQ(IsReservedClientPath(r.path, r.self), r.reserved) << r.path;
}

// A write that cannot be done, downloaded file or digest record, stops the run with an error naming
// the file; the file keeps its previous bytes and no temporary file is left in the client folder.
// What a download without a validator brought before the disk filled goes too: no later run could
// go on from it.
struct WriteFault {
    const char* what;
    const char* named;        // the file the error names and that must keep its bytes
    const char* mountOptions; // a small file system mounted on the client folder, or nullptr
    // The Problem recorded with the last failure, which the player is told about.
    Problem problem;          // what the player is told
};

class WriteFaults : public ::testing::TestWithParam<WriteFault> {};

TEST_P(WriteFaults, LoseNothing)
{
    const WriteFault& f = GetParam();
    Env env;
    const std::string what = f.what;
    std::optional<TempMount> small;
    if (f.mountOptions) {
        // The small file system is mounted on the client folder itself. Where that is not
        // permitted the case is skipped, since otherwise filling the disk would mean writing to a
        // real one.
        small.emplace(env.client, f.mountOptions);
        if (!small->mounted()) GTEST_SKIP() << "mounting is not permitted here, and this process may write any folder it can reach";
    }
    const std::string target = env.client + "/" + f.named;
    // x.dat starts with a CRLF text; the record starts with one digest line.
    const std::string previous = std::string(f.named) == "x.dat" ? "previous x\r\n" : Md5Hex("earlier") + "\n";
    // For the "directory" cases the previous bytes go into target/inside, which makes target a
    // folder.
    if (what.find("directory") != std::string::npos) WriteFile(target + "/inside", previous);
    else WriteFile(target, previous);
    // The folder is made read-only after previous was written, so only the download's write fails.
    if (what == "read-only folder")
        ASSERT_EQ(std::system(("mount -o remount,ro '" + env.client + "'").c_str()), 0);
    const auto before = EntriesBelow(env.client);

    // 200000 bytes is more than a 64k file system holds, so that disk fills during the download.
    const UpdateRun run = env.apply({env.entry(0, "./", "x.dat", std::string(200000, 'n'))});
    EXPECT_EQ(run.outcome, UpdateOutcome::Failed);
    EXPECT_EQ(run.applied, 0);
    EXPECT_NE(env.lastError().find(f.named), std::string::npos) << env.ui.text();
    ASSERT_NE(env.ui.lastFailure(), nullptr);
    EXPECT_EQ(env.ui.lastFailure()->problem, f.problem) << env.ui.text();
    EXPECT_EQ(ReadFile(what.find("directory") != std::string::npos ? target + "/inside" : target), previous);
    auto after = EntriesBelow(env.client);
    // The record case puts x.dat in place before the record write fails. It is dropped from the
    // listing before comparing.
    if (std::string(f.named) == "AppliedPatches.txt") {
        // The file was put in place before its digest could not be recorded; the next run fetches it again.
        EXPECT_EQ(ReadFile(env.client + "/x.dat"), std::string(200000, 'n'));
        after.erase(std::remove(after.begin(), after.end(), "x.dat"), after.end());
    }
    EXPECT_EQ(after, before);
}

// Names the player is told about: a folder in the download's place is PathRefused, a record that
// is a folder is Other, a read-only mount is NoPermission, and a full disk is DiskFull.
INSTANTIATE_TEST_SUITE_P(Faults, WriteFaults, ::testing::Values(
    WriteFault{"download onto a directory", "x.dat", nullptr, Problem::PathRefused},
    WriteFault{"record is a directory", "AppliedPatches.txt", nullptr, Problem::Other},
    WriteFault{"read-only folder", "x.dat", "size=1m", Problem::NoPermission},
    WriteFault{"disk fills during the download", "x.dat", "size=64k", Problem::DiskFull}),
    [](const ::testing::TestParamInfo<WriteFault>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });
