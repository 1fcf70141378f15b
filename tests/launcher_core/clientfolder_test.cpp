// The client-folder operations on their own, where a case needs more than an update list can
// make: trees deeper than any archive may bring, files reached by another name.
#include "CoreTestSupport.h"

#include "ClientFolder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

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
