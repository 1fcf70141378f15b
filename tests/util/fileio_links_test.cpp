// Replacing a file that is reached through symbolic links: the link stays, its final target gets
// the new bytes, and the temporary file is made beside the target (a rename cannot cross file
// systems, and the target's folder is the one that must see the file appear whole).
#include "util/FileIo.h"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct LinkDirs {
    fs::path root, tool, web;
    LinkDirs()
    {
        root = fs::temp_directory_path() / ("fileio-links-" + std::to_string(::getpid()));
        tool = root / "tool";
        web = root / "web";
        fs::create_directories(tool);
        fs::create_directories(web);
    }
    ~LinkDirs()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::size_t entries(const fs::path& dir) const
    {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir)) (void)e, ++n;
        return n;
    }
};

void Put(const fs::path& p, const std::string& data)
{
    std::ofstream(p, std::ios::binary) << data;
}

} // namespace

TEST(WriteFileAtomicThroughLinks, ReplacesTheFinalTargetAndKeepsTheLinks)
{
    struct Case {
        const char* name;
        bool relative;      // the link holds a path relative to its own folder
        bool chain;         // tool/List.txt -> tool/hop -> web/List.txt
        bool targetExists;  // a dangling link gets its target created
    };
    const Case cases[] = {
        {"absolute link", false, false, true},
        {"relative link", true, false, true},
        {"chain of links", true, true, true},
        {"dangling link", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDirs d;
        const fs::path target = d.web / "List.txt";
        if (c.targetExists) {
            Put(target, "old");
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        }
        const fs::path link = d.tool / "List.txt";
        const fs::path first = c.relative ? fs::path("../web/List.txt") : target;
        if (c.chain) {
            fs::create_symlink(first, d.tool / "hop");
            fs::create_symlink("hop", link);
        } else {
            fs::create_symlink(first, link);
        }

        std::string error;
        ASSERT_TRUE(WriteFileAtomic(link.string(), "new", error)) << error;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(ReadWholeFile(target.string()).value(), "new");
        EXPECT_EQ(ReadWholeFile(link.string()).value(), "new");
        if (c.targetExists)  // the replaced file keeps its mode
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        // No temporary file left in either folder.
        EXPECT_EQ(d.entries(d.web), 1u);
        EXPECT_EQ(d.entries(d.tool), c.chain ? 2u : 1u);
    }
}

TEST(WriteFileAtomicThroughLinks, LoopOfLinksIsAnErrorAndWritesNothing)
{
    LinkDirs d;
    fs::create_symlink("b", d.tool / "a");
    fs::create_symlink("a", d.tool / "b");
    std::string error;
    EXPECT_FALSE(WriteFileAtomic((d.tool / "a").string(), "x", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_symlink(d.tool / "a"));
    EXPECT_EQ(d.entries(d.tool), 2u);
}

TEST(WriteFileAtomicThroughLinks, ReadOnlyTargetIsRefusedThroughTheLink)
{
    LinkDirs d;
    const fs::path target = d.web / "List.txt";
    Put(target, "keep");
    fs::permissions(target, fs::perms::owner_read);
    fs::create_symlink(target, d.tool / "List.txt");
    std::string error;
    EXPECT_FALSE(WriteFileAtomic((d.tool / "List.txt").string(), "new", error));
    EXPECT_EQ(ReadWholeFile(target.string()).value(), "keep");
    EXPECT_TRUE(fs::is_symlink(d.tool / "List.txt"));
}

#endif
