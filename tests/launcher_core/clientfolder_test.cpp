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
