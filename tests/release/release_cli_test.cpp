// The commands as an operator's script runs them: the real program, copied into a folder of its
// own so that its data folder (the program's folder) is the test's, its output read from files.
#include "TreeFixture.h"

#include "app/Gbk.h"
#include "release/MakePatch.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "util/Md5.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

struct Tool {
    TempDir dir;
    fs::path program = dir.path / "tool" / "launcher-configurator";
    fs::path data = dir.path / "tool";
    Tool()
    {
        fs::create_directories(data);
        fs::copy_file(CONFIGURATOR_PATH, program);
    }
    ToolRun run(const std::vector<std::string>& args) const
    {
        // HOME and XDG_DATA_HOME point into the test's folder: no user folder of the machine's is read.
        std::string command = "cd " + Quoted(PathText(dir.path)) + " && HOME=" + Quoted(PathText(dir.path)) + " XDG_DATA_HOME="
            + Quoted(PathText(dir.path / "xdg")) + " QT_QPA_PLATFORM=none " + Quoted(PathText(program));
        for (const auto& a : args) command += " " + Quoted(a);
        command += " >out.txt 2>err.txt </dev/null";
        ToolRun r;
        const int raw = std::system(command.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Get(dir.path / "out.txt");
        r.err = Get(dir.path / "err.txt");
        return r;
    }
    std::string record() const { return Get(data / U8("更新补丁记录.txt")); }
    // PatchList.txt as the window's button writes it from the record, unsigned.
    void writePatchList() const { Put(data, "PatchList.txt", ScrambleText(record(), ListKey()) + "\r\n"); }
};

bool Has(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(CommandLine, BadArgumentsExitWithTwoAndHelpWithZero)
{
    Tool tool;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"make-patch"}, 2, "error: --old is required"},
        {{"make-patch", "--old", "a", "--new", "b", "--out", "c"}, 2, "error: --base-url is required"},
        {{"make-patch", "--old", "a", "--new", "b", "--out", "c", "--base-url", "ftp://h/"}, 2, "error: --base-url must be"},
        {{"make-patch", "--old", "a", "--old", "b"}, 2, "error: --old given twice"},
        {{"make-patch", "--old"}, 2, "error: --old needs a value"},
        {{"publish", "--from", "a", "--to", "b", "--web-root-url", "http://h/", "--prune-older-than", "soon"}, 2,
            "error: --prune-older-than takes a number of days"},
        {{"publish", "--colour", "red"}, 2, "error: unknown argument --colour"},
        {{"make-patch", "--help"}, 0, "usage: launcher-configurator make-patch --old OLD"},
        {{"publish", "--help"}, 0, "usage: launcher-configurator publish --from DIR"},
        {{"--help"}, 0, "  make-patch"},
        {{"--help"}, 0, "  check"},
        {{"check", "--help"}, 0, "usage: launcher-configurator check"},
        {{"check", "--connections", "99"}, 2, "check: --connections \"99\" is not valid"},
        {{"publsh", "--to", "x"}, 2, "error: unknown command publsh"},   // a script's typo opens no window
    };
    for (const auto& c : cases) {
        const ToolRun r = tool.run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists(tool.data / U8("更新补丁记录.txt")));
}

TEST(CommandLine, MakePatchThenPublishThenRefuseAChangedArchive)
{
    Tool tool;
    TwoClients clients;
    const fs::path out = tool.dir.path / "out", www = tool.dir.path / "www";
    fs::create_directories(www);
    const std::vector<std::string> makePatch = {"make-patch", "--old", PathText(clients.oldRoot), "--new", PathText(clients.newRoot),
        "--base-url", "http://h/up/", "--out", PathText(out)};

    ToolRun r = tool.run(makePatch);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"new: Map/新 地图/第二层/x.map (16 bytes)", "new: readme new.txt (14 bytes)",
             "changed: Data/地图 1.map (12 bytes)", "changed: Wav/a b/声音.wav (18 bytes)",
             "not removable by an update: Data/旧文件.dat"})
        EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
    std::string archive;
    for (const auto& e : fs::directory_iterator(out)) archive = e.path().filename().string();
    ASSERT_EQ(archive.size(), std::string("patch-.zip").size() + 32) << archive;
    EXPECT_TRUE(Has(r.out, "written: " + archive + " (" + std::to_string(fs::file_size(out / archive)) + " bytes, 4 files)")) << r.out;
    const std::string entry = MakePatchEntryLine(2, "./", archive, Md5Hex(Get(out / archive)), "http://h/up/" + archive);
    EXPECT_TRUE(Has(r.out, "entry added: 2 ./ " + archive + " " + Md5Hex(Get(out / archive)) + " http://h/up/" + archive)) << r.out;
    EXPECT_EQ(tool.record(), *ToGbk(QStringLiteral(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址"))
                                 + "\r\n" + entry + "\r\n");

    // The same trees again make the same archive name only when the bytes agree; the trees that
    // agree make nothing.
    r = tool.run({"make-patch", "--old", PathText(clients.newRoot), "--new", PathText(clients.newRoot), "--base-url",
        "http://h/up/", "--out", PathText(out)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no changes\n");

    const std::vector<std::string> publish = {"publish", "--from", PathText(out), "--to", PathText(www), "--web-root-url", "http://h/"};
    r = tool.run(publish);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PatchList.txt"), std::string::npos) << r.err;   // not written by the window yet

    tool.writePatchList();
    r = tool.run(publish);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "copied: up/" + archive + "\nwritten: PatchList.txt\n");
    EXPECT_EQ(Get(www / "up" / archive), Get(out / archive));
    EXPECT_EQ(Get(www / "PatchList.txt"), Get(tool.data / "PatchList.txt"));

    r = tool.run(publish);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "already published: up/" + archive + "\nwritten: PatchList.txt\n");

    // The archive rebuilt with other bytes under the name already served: refused, nothing changes.
    Put(www / "up", archive, "other bytes under the published name");
    const std::string servedList = Get(www / "PatchList.txt");
    r = tool.run(publish);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "refused: up/" + archive + ": already published with other bytes, not replaced\n");
    EXPECT_EQ(Get(www / "PatchList.txt"), servedList);

    // A list written before the last make-patch is refused.
    Put(clients.newRoot, "Data/later.dat", "a later change");
    ASSERT_EQ(tool.run(makePatch).status, 0);
    fs::create_directories(tool.dir.path / "www2");
    r = tool.run({"publish", "--from", PathText(out), "--to", PathText(tool.dir.path / "www2"), "--web-root-url", "http://h/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not name"), std::string::npos) << r.err;
}

TEST(CommandLine, SingleFileEntriesReplaceTheirOlderLineInTheRecord)
{
    Tool tool;
    TwoClients clients;
    const fs::path out = tool.dir.path / "out";
    Put(clients.oldRoot, "Data/音乐.dat", "old music");
    Put(clients.newRoot, "Data/音乐.dat", "first new music");
    auto makePatch = [&] {
        return tool.run({"make-patch", "--old", PathText(clients.oldRoot), "--new", PathText(clients.newRoot), "--base-url",
            "http://h/up", "--out", PathText(out), "--single", "Data\\音乐.dat", "--single", "Data/地图 1.map"});
    };
    ToolRun r = makePatch();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "in the archive instead of a single-file entry (the list cannot name a path with a space): Data/地图 1.map"))
        << r.out;
    const std::string firstDigest = Md5Hex("first new music");
    const std::string firstLine = "0 Data/ 音乐.dat " + firstDigest + " http://h/up/" + PercentEncode("音乐-") + firstDigest + ".dat";
    EXPECT_TRUE(Has(r.out, "entry added: " + firstLine)) << r.out;

    Put(clients.newRoot, "Data/音乐.dat", "second new music");
    r = makePatch();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "entry replaced: " + firstLine)) << r.out;
    EXPECT_EQ(tool.record().find(firstDigest), std::string::npos);
    EXPECT_NE(tool.record().find(Md5Hex("second new music")), std::string::npos);
}
