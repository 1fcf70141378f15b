// The commands as an operator's script runs them: the real program, copied into a folder of its
// own so that its data folder (the program's folder) is the test's, its output read from files.
#include "TreeFixture.h"

#include "app/Gbk.h"
#include "app/OperatorKey.h"
#include "launcher/core/ListVerify.h"
#include "release/MakePatch.h"
#include "util/HUtil32.h"
#include "util/ListFiles.h"
#include "util/ListSignature.h"
#include "util/Md5.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

// Wraps s in single quotes for the shell, and turns each embedded quote into '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'. A path with spaces or Chinese therefore reaches the
// program as one argument.
std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// status is the program's exit code, or -1 when the shell did not exit normally (for instance when
// killed by a signal). out and err hold that run's stdout and stderr.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// A private folder holding a copy of the program in tool/. Because the program's own folder is its
// data folder, Config.ini, the record, PatchList.txt and the signing key files all land in data.
// Everything is removed with the TempDir.
struct Tool {
    TempDir dir;
    fs::path program = dir.path / "tool" / "launcher-configurator";
    fs::path data = dir.path / "tool";
    Tool()
    {
        fs::create_directories(data);
        // The folder must exist first, because copy_file creates no parent folders.
        fs::copy_file(CONFIGURATOR_PATH, program);
    }
    // env: "NAME=value " pairs put before the program.
    ToolRun run(const std::vector<std::string>& args, const std::string& env = {}) const
    {
        // HOME and XDG_DATA_HOME point into the test's folder: no user folder of the machine's is read.
        std::string command = "cd " + Quoted(PathText(dir.path)) + " && " + env + "HOME=" + Quoted(PathText(dir.path)) + " XDG_DATA_HOME="
            + Quoted(PathText(dir.path / "xdg")) + " QT_QPA_PLATFORM=none " + Quoted(PathText(program));
        // Each argument is quoted on its own, so an argument with a space stays one argument.
        for (const auto& a : args) command += " " + Quoted(a);
        // The paths are relative to dir.path because the command begins with cd. Stdin is
        // /dev/null, so the program has no terminal to prompt on; the signing test's no-passphrase
        // case relies on this.
        command += " >out.txt 2>err.txt </dev/null";
        ToolRun r;
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, and WIFEXITED/WEXITSTATUS unpack it into the exit
        // code of the last command in the && chain.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // The > redirections truncate both files on every run, so each ToolRun sees only its own
        // output.
        r.out = Get(dir.path / "out.txt");
        r.err = Get(dir.path / "err.txt");
        return r;
    }
    // Reads the record from the data folder; if the file is missing the stream fails and Get
    // returns an empty string.
    std::string record() const { return Get(data / U8("更新补丁记录.txt")); }
    // Config.ini as the window saves it: one server row (GBK), signing on or off, extra lines.
    void saveSettings(const std::string& ip = "127.0.0.1", const std::string& port = "7000", bool signing = false,
        const std::string& loginInfo = {}) const
    {
        // Lines end in CRLF. loginInfo is inserted raw inside [LoginInfo], so it must carry its
        // own trailing \r\n, as the signing test's SignKeyId line does. The dereferenced ToGbk
        // results assume these literals convert.
        Put(data, "Config.ini",
            "[LoginInfo]\r\nSignLists=" + std::string(signing ? "1" : "0") + "\r\n" + loginInfo + "[ServerList]\r\nGroupCount=1\r\nGroup1="
                + *ToGbk(QStringLiteral("电信")) + "\r\nListCount=1\r\nServerArray1=" + *ToGbk(QStringLiteral("电信"))
                + "\r\nServerName1=" + *ToGbk(QStringLiteral("一区")) + "\r\nServerIP1=" + ip + "\r\nServerPort1=" + port
                + "\r\nServerNoticeURL1=http://n/\r\nServerHomeURL1=http://h/\r\n");
    }
};

// PatchList.txt as the window's button writes it from a record.
std::string PatchListOf(const std::string& record)
{
    // Published PatchList.txt files are compared byte for byte against this: the record scrambled
    // with ListKey, then one CRLF.
    return ScrambleText(record, ListKey()) + "\r\n";
}

// Matches a whole line. The leading \n lets the first line match, and the trailing \n means the
// tested line must end in a newline. Has("a\nbc\n", "b") is false, because "\nb\n" does not occur.
bool Has(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

// Each case needs the exit status (2 for a usage error, 0 for help) and a phrase found in stdout
// and stderr taken together.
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
    // One Tool serves every case, so the check after the loop covers all of them together.
    for (const auto& c : cases) {
        const ToolRun r = tool.run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    // None of these runs may create the record.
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
    // The sizes are the new files' byte counts: "brand new nested" is 16, "top level, new" 14,
    // "new map BBBB" 12 and "a longer new sound" 18. The only-old file is reported but not packed.
    for (const char* line : {"new: Map/新 地图/第二层/x.map (16 bytes)", "new: readme new.txt (14 bytes)",
             "changed: Data/地图 1.map (12 bytes)", "changed: Wav/a b/声音.wav (18 bytes)",
             "not removable by an update: Data/旧文件.dat"})
        EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
    std::string archive;
    // At this point out holds only the one archive written above.
    for (const auto& e : fs::directory_iterator(out)) archive = e.path().filename().string();
    // "patch-.zip" has 10 characters; add 32 hex digits of digest for 42.
    ASSERT_EQ(archive.size(), std::string("patch-.zip").size() + 32) << archive;
    // The archive holds 4 files: the two new ones and the two changed ones.
    EXPECT_TRUE(Has(r.out, "written: " + archive + " (" + std::to_string(fs::file_size(out / archive)) + " bytes, 4 files)")) << r.out;
    // An archive entry is type 2 in folder "./", and its URL is base-url plus the archive name.
    const std::string entry = MakePatchEntryLine(2, "./", archive, Md5Hex(Get(out / archive)), "http://h/up/" + archive);
    EXPECT_TRUE(Has(r.out, "entry added: 2 ./ " + archive + " " + Md5Hex(Get(out / archive)) + " http://h/up/" + archive)) << r.out;
    // In a fresh data folder the record starts with the GBK header line, then the new entry; each
    // line ends in CRLF.
    EXPECT_EQ(tool.record(), *ToGbk(QStringLiteral(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址"))
                                 + "\r\n" + entry + "\r\n");

    // The same trees again make the same archive name only when the bytes agree; the trees that
    // agree make nothing.
    r = tool.run({"make-patch", "--old", PathText(clients.newRoot), "--new", PathText(clients.newRoot), "--base-url",
        "http://h/up/", "--out", PathText(out)});
    EXPECT_EQ(r.status, 0);
    // Identical trees print exactly "no changes" and nothing else.
    EXPECT_EQ(r.out, "no changes\n");

    const std::vector<std::string> publish = {"publish", "--from", PathText(out), "--to", PathText(www), "--web-root-url", "http://h/"};
    r = tool.run(publish);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no server saved"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(www));

    // The lists are written from the record and the saved server table, then published.
    tool.saveSettings();
    r = tool.run(publish);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "copied: up/" + archive + "\nwritten: PatchList.txt\nwritten: List.txt\n");
    EXPECT_EQ(Get(www / "up" / archive), Get(out / archive));
    EXPECT_EQ(Get(www / "PatchList.txt"), PatchListOf(tool.record()));
    // The same PatchList.txt bytes are also kept in the data folder.
    EXPECT_EQ(Get(tool.data / "PatchList.txt"), PatchListOf(tool.record()));
    // List.txt is read back with the same ListKey and must show the saved GBK server row.
    const ServerListReading servers = ReadServerList(Get(www / "List.txt"), ListKey());
    ASSERT_EQ(servers.servers.size(), 1u);
    EXPECT_EQ(servers.servers[0].name, *ToGbk(QStringLiteral("一区")));
    EXPECT_EQ(servers.servers[0].port, "7000");

    r = tool.run(publish);
    EXPECT_EQ(r.status, 0) << r.err;
    // A file already in the root with the same bytes is not copied again, but both lists are still
    // rewritten.
    EXPECT_EQ(r.out, "already published: up/" + archive + "\nwritten: PatchList.txt\nwritten: List.txt\n");

    // The archive rebuilt with other bytes under the name already served: refused, nothing changes.
    Put(www / "up", archive, "other bytes under the published name");
    const std::string servedList = Get(www / "PatchList.txt");
    r = tool.run(publish);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "refused: up/" + archive + ": already published with other bytes, not replaced\n");
    // The refusal comes before any list is written, so the served PatchList.txt is unchanged.
    EXPECT_EQ(Get(www / "PatchList.txt"), servedList);

    // A later make-patch is published with the list written from the extended record.
    Put(clients.newRoot, "Data/later.dat", "a later change");
    // A changed file produces a second archive, and its entry is added to the record after the
    // first one.
    ASSERT_EQ(tool.run(makePatch).status, 0);
    fs::create_directories(tool.dir.path / "www2");
    // A fresh root is used because www still holds the archive with altered bytes, which publish
    // would refuse.
    r = tool.run({"publish", "--from", PathText(out), "--to", PathText(tool.dir.path / "www2"), "--web-root-url", "http://h/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadPatchList(Get(tool.dir.path / "www2" / "PatchList.txt"), ListKey()).entries.size(), 2u);
}

// Where the window refuses or asks before it writes a list, a script is refused, and nothing is
// written in the data folder or the web root.
TEST(CommandLine, PublishRefusesWhatTheWindowWouldRefuseOrAsk)
{
    // Every case below starts with this GBK header line, as a fresh record does.
    const std::string header = *ToGbk(QStringLiteral(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址")) + "\r\n";
    const std::string goodLine = MakePatchEntryLine(0, "Data/", "a.dat", Md5Hex("a"), "http://h/a.dat") + "\r\n";
    const std::string otherLine = MakePatchEntryLine(0, "Data/", "b.dat", Md5Hex("b"), "http://h/b.dat") + "\r\n";
    const struct {
        const char* what;
        std::string record, ip, port, published;
        const char* says;
    } cases[] = {
        {"a record line a launcher misreads", header + "0\tData/\ta.dat\tNOTADIGEST\thttp://h/a.dat\r\n", "127.0.0.1", "7000", "",
            "line 2: the digest is not 32 lower-case hex digits"},
        {"a port that is no port", header + goodLine, "127.0.0.1", "70000", "", "server row 1: port not a port"},
        {"an address no game reaches", header + goodLine, "10.0.0.300", "7000", "", "is neither an IPv4 address nor a host name"},
        {"a list that would stop naming a file", header + goodLine, "127.0.0.1", "7000", PatchListOf(header + goodLine + otherLine),
            "PatchList.txt: names Data/b.dat, the update record does not"},
    };
    // Each case gets a fresh Tool, so no data folder carries over between cases.
    for (const auto& c : cases) {
        Tool tool;
        const fs::path www = tool.dir.path / "www";
        fs::create_directories(www);
        Put(tool.data, "更新补丁记录.txt", c.record);
        tool.saveSettings(c.ip, c.port);
        // With a non-empty published, a PatchList.txt already sits in the data folder, and the new
        // list must keep naming every file it names.
        if (!c.published.empty()) Put(tool.data, "PatchList.txt", c.published);
        // --from is the test folder, which holds none of the entries' files; all refusals must
        // come before any copy.
        const ToolRun r = tool.run({"publish", "--from", PathText(tool.dir.path), "--to", PathText(www), "--web-root-url", "http://h/"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_TRUE(fs::is_empty(www)) << c.what;
        // When published is empty, Get of the missing file is also empty, so this check means the
        // file was neither created nor changed.
        EXPECT_EQ(Get(tool.data / "PatchList.txt"), c.published) << c.what;
        EXPECT_FALSE(fs::exists(tool.data / "List.txt")) << c.what;
    }
}

// With signing on, publish signs both lists with the data folder's key, its passphrase from the
// environment; without it, or with a key the launchers do not carry, nothing is written.
TEST(CommandLine, PublishSignsTheListsWithTheKeyTheLaunchersCarry)
{
    const std::string passphrase = "运营者的口令 2026";
    const std::string header = *ToGbk(QStringLiteral(";文件类型(0=普通文件 1=登陆器 2=ZIP压缩文件)\t目录\t文件名称\tMD5值\t下载地址")) + "\r\n";
    const struct {
        const char* what;
        std::string env;
        bool signing;
        bool otherKeyId;
        int status;
        const char* says;
    } cases[] = {
        {"no passphrase and no terminal", "", true, false, 1, "set LAUNCHER_SIGN_PASSPHRASE"},
        {"a wrong passphrase", "LAUNCHER_SIGN_PASSPHRASE='not it at all' ", true, false, 1, "ListSignKey.pem: wrong passphrase"},
        {"the launchers carry another key", "LAUNCHER_SIGN_PASSPHRASE='" + passphrase + "' ", true, true, 1,
            "not the key the launchers generated here carry"},
        {"signing off beside a key", "", false, false, 1, "signing is off, but the tool has a signing key"},
        {"the right passphrase", "LAUNCHER_SIGN_PASSPHRASE='" + passphrase + "' ", true, false, 0, ""},
    };
    for (const auto& c : cases) {
        Tool tool;
        const fs::path www = tool.dir.path / "www";
        fs::create_directories(www);
        Put(tool.data, "更新补丁记录.txt", header + MakePatchEntryLine(0, "Data/", "a.dat", Md5Hex("a"), "http://h/a.dat") + "\r\n");
        // The source file carries the entry's digest, Md5Hex("a"), so only the signing rules
        // decide the outcome.
        Put(tool.dir.path, "a.dat", "a");
        KeyProblem problem;
        std::string error;
        // The key pair is created in the data folder, encrypted with passphrase.
        const auto key = OperatorKey::Create(PathText(tool.data / "ListSignKey.pem"), PathText(tool.data / "ListSignKey.pub.pem"),
            passphrase, problem, error);
        ASSERT_TRUE(key) << error;
        const std::string point = key->publicPoint();
        tool.saveSettings("127.0.0.1", "7000", c.signing,
            "SignKeyId=" + ByteToHexText(c.otherKeyId ? std::string(point).replace(10, 1, "\x01") : point) + "\r\n");
        // env is placed before the other assignments, so LAUNCHER_SIGN_PASSPHRASE is set only for
        // that command.
        const ToolRun r = tool.run({"publish", "--from", PathText(tool.dir.path), "--to", PathText(www), "--web-root-url", "http://h/"}, c.env);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        // The last case expects "", which every string contains.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err.find(passphrase), std::string::npos) << c.what;   // the secret is never printed
        if (c.status != 0) {
            EXPECT_TRUE(fs::is_empty(www)) << c.what;
            EXPECT_FALSE(fs::exists(tool.data / "PatchList.txt")) << c.what;
            continue;
        }
        for (const char* list : {"PatchList.txt", "List.txt"}) {
            // Each list gets a .sig file naming that list.
            const auto signature = ParseSignatureFile(Get(www / (std::string(list) + ".sig")));
            ASSERT_TRUE(signature) << list;
            EXPECT_EQ(signature->name, list);
            // The signature covers SignedPrefix(name, sequence) together with the list's bytes,
            // and is checked against the public point of the key created above.
            EXPECT_TRUE(VerifyListSignature(point, SignedPrefix(signature->name, signature->sequence), Get(www / list), signature->signature))
                << list;
        }
        // A sequence file is written to the data folder once signing succeeds.
        EXPECT_TRUE(fs::exists(tool.data / "ListSignSequence.txt"));
    }
}

TEST(CommandLine, SingleFileEntriesReplaceTheirOlderLineInTheRecord)
{
    Tool tool;
    TwoClients clients;
    const fs::path out = tool.dir.path / "out";
    Put(clients.oldRoot, "Data/音乐.dat", "old music");
    Put(clients.newRoot, "Data/音乐.dat", "first new music");
    auto makePatch = [&] {
        // The same two --single paths are passed on every run: one written with a backslash and
        // one containing a space. The base URL has no trailing slash.
        return tool.run({"make-patch", "--old", PathText(clients.oldRoot), "--new", PathText(clients.newRoot), "--base-url",
            "http://h/up", "--out", PathText(out), "--single", "Data\\音乐.dat", "--single", "Data/地图 1.map"});
    };
    ToolRun r = makePatch();
    ASSERT_EQ(r.status, 0) << r.err;
    // A path with a space cannot be named in the list, so it is packed into the archive and
    // reported.
    EXPECT_TRUE(Has(r.out, "in the archive instead of a single-file entry (the list cannot name a path with a space): Data/地图 1.map"))
        << r.out;
    const std::string firstDigest = Md5Hex("first new music");
    // A single file is served as its stem, a dash, its digest and its extension, with the stem
    // percent-encoded in the URL. Its list line names the original file in its own folder.
    const std::string firstLine = "0 Data/ 音乐.dat " + firstDigest + " http://h/up/" + PercentEncode("音乐-") + firstDigest + ".dat";
    EXPECT_TRUE(Has(r.out, "entry added: " + firstLine)) << r.out;

    // New content makes a new digest, so a new served name and a new line.
    Put(clients.newRoot, "Data/音乐.dat", "second new music");
    r = makePatch();
    ASSERT_EQ(r.status, 0) << r.err;
    // The second run replaces the first line instead of adding a second one for the same file.
    EXPECT_TRUE(Has(r.out, "entry replaced: " + firstLine)) << r.out;
    EXPECT_EQ(tool.record().find(firstDigest), std::string::npos);
    EXPECT_NE(tool.record().find(Md5Hex("second new music")), std::string::npos);
}
