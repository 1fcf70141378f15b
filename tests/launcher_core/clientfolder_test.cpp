// The client-folder operations on their own, where a case needs more than an update list can
// make: trees deeper than any archive may bring, files reached by another name.
#include "CoreTestSupport.h"

#include "ClientFolder.h"
#include "Leftovers.h"
#include "Partial.h"
#include "Start.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace {

#ifdef _WIN32
// Wine shows a Unix symbolic link as the file or folder it leads to, and follows it on every open.
bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The Unix path Wine gives a Windows path; empty outside Wine.
std::string UnixPathOf(const std::string& path)
{
    using ToUnix = char*(CDECL*)(const wchar_t*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(kernel ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr));
    char* unix = toUnix ? toUnix(P(path).make_preferred().wstring().c_str()) : nullptr;
    const std::string result = unix ? unix : "";
    if (unix) HeapFree(GetProcessHeap(), 0, unix);
    return result;
}
#endif

// A symbolic link at link leading to target, as a player makes one; false where the system makes
// none for this user. Under Wine the link is a Unix one, made by the system's ln: the links a
// player on Linux makes in a client folder are those, and Wine itself makes none.
bool MakeLink(const std::string& target, const std::string& link, bool folder)
{
#ifdef _WIN32
    if (UnderWine()) {
        const std::string from = UnixPathOf(target), at = UnixPathOf(link);
        if (from.empty() || at.empty()) return false;
        // Wine runs a Unix program directly, without a handle to wait on: the link is waited for.
        std::wstring command = L"Z:\\bin\\ln -s \"" + P(from).wstring() + L"\" \"" + P(at).wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return false;
        if (process.hProcess) CloseHandle(process.hProcess);
        if (process.hThread) CloseHandle(process.hThread);
        for (int i = 0; i < 200; ++i) {
            std::error_code ec;
            if (fs::is_symlink(P(link), ec) || fs::exists(P(link), ec)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
#endif
    std::error_code ec;
    if (folder) fs::create_directory_symlink(P(target), P(link), ec);
    else fs::create_symlink(P(target), P(link), ec);
    return !ec;
}

// Every entry below dir with its content ("/" for a folder, "@" for a link), to compare before
// and after.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(P(dir), ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = Utf8Path(fs::relative(it->path(), P(dir)));
        found[relative] = it->is_symlink() ? "@" : it->is_directory() ? "/" : ReadFile(Utf8Path(it->path()));
    }
    return found;
}

// A chain of depth folders "d" below dir, each with a file, made without the path limits of the
// operations under test.
void MakeDeepTree(const std::string& dir, int depth)
{
#ifdef _WIN32
    std::wstring path = L"\\\\?\\" + P(dir).make_preferred().wstring();
    for (int i = 0; i < depth; ++i) {
        path += L"\\d";
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << "level " << i << ": error " << GetLastError();
        HANDLE h = CreateFileW((path + L"\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
#else
    std::string path = dir;
    for (int i = 0; i < depth; ++i) {
        path += "/d";
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << "level " << i;
        ASSERT_EQ(::close(::open((path + "/f.txt").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    }
#endif
}

} // namespace

TEST(ClientFolder, RemovesATreeDeeperThanAnyLimit)
{
    TempDir dir;
    // Deeper than the 256 levels removal used to stop at, and far deeper than an archive may bring.
    const int depth = 400;
    MakeDeepTree(dir.path(), depth);
    WriteFile(dir / "keep.txt", "kept");
    std::string error;
    auto folder = FolderHandle::Open(dir.path(), error);
    ASSERT_TRUE(folder) << error;
    EXPECT_TRUE(folder->removeTree("d", error)) << error;
    EXPECT_EQ(EntriesBelow(dir.path()), std::vector<std::string>{"keep.txt"});
}

// A local user swaps a folder on the way for a link to somewhere else after the launcher checked
// it. Wine makes no junctions or symbolic links, so the swap tried here is the rename that must
// come first; the rule under test is the same: what the launcher writes lands in the folder it
// checked, never where the swapped name now leads. On POSIX the rename succeeds and the held
// descriptor still names the checked folder; on Windows the held handles refuse the rename.
TEST(ClientFolder, AFolderOnTheWayCannotBeTurnedElsewhereOnceChecked)
{
    TempDir dir;
    const std::string client = dir / "client", outside = dir / "outside";
    fs::create_directories(P(client));
    fs::create_directories(P(outside + "/b"));
    std::string error;
    auto root = FolderHandle::Open(client, error);
    ASSERT_TRUE(root) << error;
    auto held = root->openBelow("a/b", true, error);
    ASSERT_TRUE(held) << error;

    std::error_code ec;
    fs::rename(P(client + "/a"), P(dir / "moved"), ec);
#ifdef _WIN32
    EXPECT_TRUE(ec) << "a folder under a held handle was renamed";
    fs::rename(P(client + "/a/b"), P(dir / "moved-b"), ec);
    EXPECT_TRUE(ec) << "the last folder of a held handle was renamed";
    const std::string checked = client + "/a/b";
#else
    ASSERT_FALSE(ec) << ec.message();
    fs::create_directory_symlink(P(outside), P(client + "/a"), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string checked = dir / "moved/b";
#endif
    auto file = held->createTemporary("~launcher.t-", error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->write("placed", 6, error)) << error;
    ASSERT_TRUE(file->finish(0644, error)) << error;
    ASSERT_TRUE(file->putInPlace(*held, "placed.txt", error)) << error;
    EXPECT_EQ(ReadFile(checked + "/placed.txt"), "placed");
    EXPECT_EQ(EntriesBelow(outside), std::vector<std::string>{"b/"});
}

// The handles of the folders on the way are held only as long as a FolderHandle lives: once it
// is gone, the folders are the player's again.
TEST(ClientFolder, FoldersAreReleasedWithTheirHandle)
{
    TempDir dir;
    std::string error;
    {
        auto root = FolderHandle::Open(dir.path(), error);
        ASSERT_TRUE(root) << error;
        ASSERT_TRUE(root->openBelow("a/b/c", true, error)) << error;
    }
    std::error_code ec;
    fs::rename(P(dir / "a"), P(dir / "renamed"), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(EntriesBelow(dir.path()), std::vector<std::string>{"renamed/b/c/"});
}

// Links named like what killed runs leave, each leading out of the client folder: the sweep
// removes a link itself or leaves it and says so, and never deletes, moves or empties what one
// leads to. Wine shows no link as one and follows every one it opens; there the launcher cannot
// remove such a link without deleting its target, so it leaves it.
TEST(ClientFolder, TheSweepNeverFollowsALinkNamedLikeALeftover)
{
    TempDir outer;
    const std::string client = outer / "client", outside = outer / "outside";
    const PatchEntry gone{0, "Data\\", "b.bin", std::string(32, 'b'), "http://h/b.bin"};
    const PatchEntry wanted{0, "Old\\", "c.bin", std::string(32, 'c'), "http://h/c.bin"};
    fs::create_directories(P(client + "/Data"));
    fs::create_directories(P(client + "/Old"));
    WriteFile(outside + "/victim.txt", "victim");
    WriteFile(outside + "/older.bin", "older");
    WriteFile(outside + "/wanted.bin", "wanted");
    WriteFile(outside + "/tree/a/b.txt", "deep");
    WriteFile(outside + "/tree/c.txt", "top");
    WriteFile(outside + "/partials/" + PartialName(gone.url, gone.md5), "kept elsewhere");
    WriteFile(outside + "/partials/~launcher.download-0123456789", "not ours");
    fs::create_directories(P(outside + "/empty"));
    const std::map<std::string, std::string> before = Snapshot(outside);

    struct Row {
        std::string link, target;
        bool folder;
    };
    const Row rows[] = {
        {"~launcher.download-0123456789", "victim.txt", false},
        {"~launcher.unpack-0123456789", "tree", true},
        {"~launcher.backup-0123456789", "empty", true},
        {"Data/" + std::string(kPartialFolderName), "partials", true},
        {"Data/" + PartialName(gone.url, gone.md5), "older.bin", false},
        // Wanted, and beside its target where earlier launchers kept downloads: moved into the
        // download folder unless it is a link.
        {"Old/" + PartialName(wanted.url, wanted.md5), "wanted.bin", false},
    };
    for (const Row& row : rows)
        if (!MakeLink(outside + "/" + row.target, client + "/" + row.link, row.folder)) GTEST_SKIP() << "no symbolic links here";

    std::vector<std::string> lines;
    RemoveLeftovers(client, client + "/launcher", {gone, wanted}, [&lines](const std::string& line) { lines.push_back(line); });

    EXPECT_EQ(Snapshot(outside), before) << ::testing::PrintToString(lines);
    const std::string downloadFolder = "Data/" + std::string(kPartialFolderName);
    for (const Row& row : rows) {
        const std::string path = client + "/" + row.link;
        std::error_code ec;
        const bool left = fs::exists(fs::symlink_status(P(path), ec));
        const auto said = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
        const auto warned = [&] {
            const std::string start = "warning: cannot remove the leftover " + path + ": ";
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
        };
        if (!left) EXPECT_EQ(said("leftover removed: " + path), 1) << path << "\n" << ::testing::PrintToString(lines);
        // A download folder that cannot be opened is left as it is, as one with kept downloads is.
        else if (row.link != downloadFolder) EXPECT_EQ(warned(), 1) << path << "\n" << ::testing::PrintToString(lines);
#ifndef _WIN32
        EXPECT_FALSE(left) << path << ": a link is removed itself";
#endif
    }
}

// What the launcher does to a name in the client folder, done where that name is a link leading
// out of it: each is refused or acts on the link itself, and nothing outside changes.
TEST(ClientFolder, NoOperationActsOnWhatALinkLeadsTo)
{
    TempDir outer;
    const std::string client = outer / "client", outside = outer / "outside";
    fs::create_directories(P(client));
    WriteFile(outside + "/victim.txt", "victim");
    WriteFile(outside + "/tree/a/b.txt", "deep");
    fs::create_directories(P(outside + "/empty"));
    const std::map<std::string, std::string> before = Snapshot(outside);
    if (!MakeLink(outside + "/victim.txt", client + "/file", false) || !MakeLink(outside + "/tree", client + "/tree", true)
        || !MakeLink(outside + "/empty", client + "/empty", true))
        GTEST_SKIP() << "no symbolic links here";
    std::string error;
    auto root = FolderHandle::Open(client, error);
    ASSERT_TRUE(root) << error;

    struct Row {
        const char* what;
        std::function<bool()> act;   // whether the operation claimed success
        bool mayClaim;               // success is allowed (done to the link itself)
    };
    const Row rows[] = {
        {"read", [&] { return root->openForReading("file", error) != nullptr; }, false},
        {"continue a download", [&] { return root->continueFile("file", error) != nullptr; }, false},
        {"rename away", [&] { return root->rename("file", *root, "moved", error); }, true},
        {"enter a folder", [&] { return root->openBelow("tree", false, error).has_value(); }, false},
        {"create below", [&] { return root->openBelow("tree/a/new", true, error).has_value(); }, false},
        {"remove an empty folder", [&] { return root->removeEmptyFolder("empty"); }, true},
        {"remove a file", [&] { return root->removeFile("file", error); }, true},
        {"remove a tree", [&] { return root->removeTree("tree", error); }, true},
    };
    for (const Row& row : rows) {
        error.clear();
        const bool claimed = row.act();
        if (!row.mayClaim) EXPECT_FALSE(claimed) << row.what;
        EXPECT_EQ(Snapshot(outside), before) << row.what << ": " << error;
    }
}

#ifndef _WIN32
// A FIFO at any name the launcher reads would hold its open (and the run) until some other
// process wrote to it. Each row runs a whole headless start in a child that an alarm ends, so a
// run that would wait fails here instead of hanging the tests.
TEST(ClientFolder, AFifoWhereTheLauncherReadsIsRefusedAtOnce)
{
    const std::string zip = MakeZipBytes({{"inside.txt", "inside"}});
    const std::string fileUrl = "http://h/a.bin", zipUrl = "http://h/p.zip";
    const std::string fileMd5 = Md5Hex(std::string(3000, 'a')), zipMd5 = Md5Hex(zip);
    const std::string downloads = std::string("Data/") + kPartialFolderName + "/";
    struct Row {
        std::string fifo;          // made before the run
        std::string kept;          // a kept download made before the run, when not empty
        bool atUnpack = false;     // put in place of the archive once it is in place
    };
    const Row rows[] = {
        {"AppliedPatches.txt"},
        {"List.txt"},
        {"PatchList.txt"},
        {downloads + PartialName(fileUrl, fileMd5)},
        {downloads + PartialInfoName(fileUrl, fileMd5), downloads + PartialName(fileUrl, fileMd5)},
        {"Data/p.zip", {}, true},
    };
    for (const Row& row : rows) {
        TempDir outer;
        const std::string client = outer / "client";
        fs::create_directories(P(client + "/Data"));
        const std::string fifo = row.atUnpack ? outer / "fifo" : client + "/" + row.fifo;
        fs::create_directories(P(fifo).parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << row.fifo;
        if (!row.kept.empty()) WriteFile(client + "/" + row.kept, std::string(1000, 'a'));

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(20);
            struct SwappingUi : RecordingUi {
                std::string archive, fifo;
                void event(const LauncherEvent& e) override
                {
                    if (!fifo.empty() && e.line == "applied: Data/p.zip") ::rename(fifo.c_str(), archive.c_str());
                    RecordingUi::event(e);
                }
            } ui;
            if (row.atUnpack) {
                ui.archive = client + "/Data/p.zip";
                ui.fifo = fifo;
            }
            ServedFetcher fetcher;
            fetcher.responses["http://h/List.txt"] = ScrambleText(BuildServerListText({{"g", "One", "127.0.0.1", "7000", "", ""}}), ListKey()) + "\r\n";
            fetcher.responses["http://h/PatchList.txt"] = ScrambleText(MakePatchEntryLine(0, "Data/", "a.bin", fileMd5, fileUrl) + "\r\n"
                + MakePatchEntryLine(2, "Data/", "p.zip", zipMd5, zipUrl), ListKey()) + "\r\n";
            fetcher.responses[fileUrl] = std::string(3000, 'a');
            fetcher.responses[zipUrl] = zip;
            StartContext context = TestStartContext(client, outer / "desktop", fetcher, ui);
            context.writeShortcut = [](const std::string&, const std::string&, const std::string&, const std::string&, std::string&) { return true; };
            RunHeadless(context, true);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << row.fifo << ": the run " << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "hung" : "crashed");
    }
}
#endif
