// The start steps over served lists: what is offered, what is stored, and what a hostile list
// response cannot do.
#include "CoreTestSupport.h"

#include "Limits.h"
#include "Messages.h"
#include "Start.h"
#include "Text.h"
#include "util/HUtil32.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh temporary folder with client and desktop folders, a fetcher that answers
// from in-memory responses, a UI that records every line, and a start context wired to all of
// them. Shortcut requests are collected as "name -> program" strings in shortcuts instead of being
// written.
struct StartEnv {
    TempDir outer;
    // Members are initialised in declaration order, so client and desktop are built from outer
    // only because outer is declared first.
    std::string client = outer / "client";
    std::string desktop = outer / "desktop";
    ServedFetcher fetcher;
    RecordingUi ui;
    std::vector<std::string> shortcuts;
    // The context is filled in the constructor body from the members above, and its writeShortcut
    // lambda captures this. A copied or moved StartEnv would therefore still push into the
    // original's shortcuts.
    StartContext context;

    StartEnv()
    {
        fs::create_directories(client);
        // The shortcut test expects this file's path, client + "/game", as the shortcut's program,
        // not clientFileName.
        WriteFile(client + "/game", "launcher");
        context = TestStartContext(client, desktop, fetcher, ui);
        // The shortcut name is given as GBK bytes. The recorded shortcut carries their UTF-8 form,
        // so the start steps convert the name before writing.
        context.settings.lnkName = "\xb4\xab\xc6\xe6";
        context.settings.clientFileName = "mir.exe";
        // Each request is recorded and succeeds, with path set to dir/name. The fourth argument is
        // ignored.
        context.writeShortcut = [this](const std::string& dir, const std::string& name, const std::string& program,
                                    const std::string&, std::string& path) {
            shortcuts.push_back(name + " -> " + program);
            path = dir + "/" + name;
            return true;
        };
    }

    void serveServers(const std::vector<ServerEntry>& servers)
    {
        // The list is scrambled with ListKey and ends in CRLF. The stored List.txt is later
        // expected to equal this exact response, CRLF included.
        fetcher.responses["http://h/List.txt"] = ScrambleText(BuildServerListText(servers), ListKey()) + "\r\n";
    }
    void servePatches(const std::string& plain)
    {
        // The whole plain text is scrambled, so callers write every line themselves, including any
        // header line.
        fetcher.responses["http://h/PatchList.txt"] = ScrambleText(plain, ListKey()) + "\r\n";
    }
};

} // namespace

// Each server entry goes through ServerChoices alone, so one row cannot affect another.
TEST(ServerChoices, OfferOnlyWhatMayBeHandedOnOrOpened)
{
    struct Row {
        ServerEntry entry;
        bool playable, noticeOpens, homeOpens;
        std::string shownName;
    };
    const Row rows[] = {
        {{"g", "One", "127.0.0.1", "7000", "http://n/1", "https://home/"}, true, true, true, "One"},
        {{"g", "Two", "game-2.example.net", "65535", "HTTP://n/2", ""}, true, true, false, "Two"},
        {{"g", "Port 0", "1.2.3.4", "0", "http://n", "http://h"}, false, true, true, "Port 0"},
        {{"g", "Port big", "1.2.3.4", "65536", "", ""}, false, false, false, "Port big"},
        {{"g", "Port sign", "1.2.3.4", "+70", "", ""}, false, false, false, "Port sign"},
        {{"g", "Option host", "--config=/x", "7000", "", ""}, false, false, false, "Option host"},
        {{"g", "Space host", "a b", "7000", "", ""}, false, false, false, "Space host"},
        {{"g", "Script notice", "1.2.3.4", "7000", "javascript:alert(1)", "file:///etc/passwd"}, true, false, false, "Script notice"},
        {{"g", "\x1b[31mred", "1.2.3.4", "7000", "http://n/\x1b", "http://h"}, true, false, true, "\\x1b[31mred"},
    };
    for (const Row& r : rows) {
        // front() relies on every entry, playable or not, coming back as a choice; refused ones
        // are only marked.
        const ServerChoice c = ServerChoices({r.entry}).front();
        EXPECT_EQ(c.playable, r.playable) << r.entry.name;
        EXPECT_EQ(c.noticeOpens, r.noticeOpens) << r.entry.name;
        EXPECT_EQ(c.homeOpens, r.homeOpens) << r.entry.name;
        EXPECT_EQ(c.name, r.shownName);
    }
}

TEST(StartSteps, OfferTheServersAndApplyWithConsent)
{
    StartEnv env;
    // The first name is GBK bytes, and the "server kept" line expects their UTF-8 form: names are
    // converted before they are shown.
    env.serveServers({{"g", "\xd2\xbb\xc7\xf8", "127.0.0.1", "7000", "http://n/1", ""}, {"g", "Two", "h.example", "7100", "http://n/2", ""}});
    env.fetcher.responses["http://h/a.dat"] = "a";
    // The ";header" line must be skipped. The single type 0 entry targets Data/ with the digest of
    // the served body "a".
    env.servePatches(";header\r\n" + MakePatchEntryLine(0, "Data/", "a.dat", Md5Hex("a"), "http://h/a.dat") + "\r\n");

    // With false the servers are read, the list stored and the shortcut written, but no update is
    // applied: a.dat must not exist yet.
    EXPECT_EQ(RunHeadless(env.context, false), ExitOk) << env.ui.text();
    EXPECT_EQ(env.ui.starting("server kept: ").front(), "server kept: \xe4\xb8\x80\xe5\x8c\xba 127.0.0.1:7000 notice: http://n/1");
    EXPECT_EQ(env.ui.starting("servers offered: "), std::vector<std::string>{"servers offered: 2"});
    EXPECT_EQ(env.shortcuts, std::vector<std::string>{"\xe4\xbc\xa0\xe5\xa5\x87 -> " + env.client + "/game"});
    EXPECT_FALSE(fs::exists(env.client + "/Data/a.dat"));
    // The stored copy is the response as received, scrambled and with its CRLF, not the decoded
    // list.
    EXPECT_EQ(ReadFile(env.client + "/List.txt"), env.fetcher.responses["http://h/List.txt"]);

    env.ui.lines.clear();
    // With true the entry is applied. The third run reports nothing to apply, so the digest
    // recorded by the second run persists between runs.
    EXPECT_EQ(RunHeadless(env.context, true), ExitOk) << env.ui.text();
    EXPECT_EQ(ReadFile(env.client + "/Data/a.dat"), "a");
    env.ui.lines.clear();
    EXPECT_EQ(RunHeadless(env.context, true), ExitOk);
    EXPECT_EQ(env.ui.starting("nothing to apply").size(), 1u);
}

TEST(StartSteps, AListThatCannotBeStoredIsStillRead)
{
    StartEnv env;
    env.serveServers({{"g", "One", "127.0.0.1", "7000", "http://n/1", ""}});
    // A folder with content at List.txt's path makes storing impossible. The served list must
    // still be read, one warning given, and the folder left as it was.
    fs::create_directories(env.client + "/List.txt/inside");
    const ServerListStep step = LoadServerList(env.context);
    EXPECT_TRUE(step.ok) << env.ui.text();
    EXPECT_EQ(step.servers.size(), 1u);
    EXPECT_EQ(env.ui.starting("warning: cannot store ").size(), 1u) << env.ui.text();
    EXPECT_TRUE(fs::is_directory(env.client + "/List.txt/inside"));
}

TEST(StartSteps, AListResponseWithoutEndStopsAtTheLimit)
{
    StartEnv env;
    std::uint64_t served = 0;
    // Each call hands out 1 MiB more, with no end, and served counts what was handed out.
    env.fetcher.endless["http://h/List.txt"] = [&served] {
        served += 1 << 20;
        return std::string(1 << 20, 'A');
    };
    const ServerListStep step = LoadServerList(env.context);
    EXPECT_FALSE(step.ok);
    EXPECT_NE(step.error.find("larger than the limit of 64 MiB"), std::string::npos) << step.error;
    // Reading stops once the limit is passed, so at most one 1 MiB chunk beyond kMaxListBytes is
    // ever fetched.
    EXPECT_LE(served, kMaxListBytes + (1 << 20));
    EXPECT_FALSE(fs::exists(env.client + "/List.txt"));
    // Even on failure the UI is told that zero servers are offered.
    EXPECT_EQ(env.ui.starting("servers offered: 0").size(), 1u);
}

TEST(StartSteps, ACutListLeavesTheStoredCopyAsItWas)
{
    StartEnv env;
    env.serveServers({{"g", "One", "127.0.0.1", "7000", "http://n/1", ""}});
    // A complete list is stored first; the later comparisons depend on it, hence ASSERT.
    ASSERT_TRUE(LoadServerList(env.context).ok) << env.ui.text();
    const std::string stored = ReadFile(env.client + "/List.txt");
    const std::string whole = env.fetcher.responses["http://h/List.txt"];
    env.fetcher.responses.erase("http://h/List.txt");
    // The response now states the full length but sends only half. The step must fail with "ended
    // after", keep the stored copy byte for byte, and offer no servers from the partial text.
    env.fetcher.cut["http://h/List.txt"] = {whole.size(), whole.substr(0, whole.size() / 2)};

    const ServerListStep step = LoadServerList(env.context);
    EXPECT_FALSE(step.ok);
    EXPECT_NE(step.error.find("ended after"), std::string::npos) << step.error;
    EXPECT_EQ(ReadFile(env.client + "/List.txt"), stored);
    EXPECT_TRUE(step.servers.empty());
}

TEST(StartSteps, ListAddressesMustBeWebAddresses)
{
    StartEnv env;
    // The scheme is checked before any request is made, so fetcher.requested stays empty.
    env.context.settings.gameListUrl = "file:///etc/passwd";
    const ServerListStep step = LoadServerList(env.context);
    EXPECT_FALSE(step.ok);
    EXPECT_NE(step.error.find("not an http or https address"), std::string::npos) << step.error;
    EXPECT_TRUE(env.fetcher.requested.empty());
}

TEST(StartSteps, TheWindowIsToldWhatWentWrong)
{
    StartEnv env;
    env.serveServers({{"g", "One", "127.0.0.1", "7000", "http://n/1", ""}});
    env.fetcher.responses["http://h/a.dat"] = "changed";
    // The body "changed" cannot match the digest of "a", so the update fails with a digest
    // mismatch. No header line is given here: entry lines alone are accepted.
    env.servePatches(MakePatchEntryLine(0, "Data/", "a.dat", Md5Hex("a"), "http://h/a.dat"));
    // The window start asks once before updating, then shows the player one message naming the
    // file and the problem text.
    const WindowStart start = RunWindowStart(env.context);
    EXPECT_TRUE(start.serversOk);
    EXPECT_EQ(env.ui.servers.size(), 1u);
    EXPECT_EQ(env.ui.questions, std::vector<std::string>{"发现 1 个更新文件，是否现在更新？"});
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0], "更新失败。\n文件: Data/a.dat\n" + ProblemText(Problem::DigestMismatch));
    EXPECT_EQ(start.outcome, UpdateOutcome::Failed);
    EXPECT_TRUE(start.updateIncomplete);
    EXPECT_TRUE(CanRetry(start));
    // The technical line stays for the details.
    ASSERT_NE(env.ui.lastFailure(), nullptr);
    // rfind(prefix, 0) == 0 checks that the detailed line starts with that prefix.
    EXPECT_EQ(env.ui.lastFailure()->line.rfind("error: Data/a.dat: http://h/a.dat: digest ", 0), 0u);

    // Mended on the server, the update runs again without a second question and completes.
    env.fetcher.responses["http://h/a.dat"] = "a";
    // The retry reuses the first start's consent, so the question count stays at one.
    const WindowStart again = RetryWindowStart(env.context, start);
    EXPECT_EQ(env.ui.questions.size(), 1u);
    EXPECT_EQ(again.outcome, UpdateOutcome::Done);
    EXPECT_FALSE(again.updateIncomplete);
    EXPECT_FALSE(CanRetry(again));
    EXPECT_EQ(ReadFile(env.client + "/Data/a.dat"), "a");
}

TEST(GameStart, NeedsACheckedServerAndAClientProgram)
{
    StartEnv env;
    ServerChoice server = ServerChoices({{"g", "One", "127.0.0.1", "7000", "", ""}}).front();
    // mir.exe does not exist yet. The message shows the path with the platform's own separator,
    // kNativeSeparator.
    GameStart start = PrepareGameStart(env.context, server);
    EXPECT_FALSE(start.ok);
    // In the platform's own form, as the player sees it.
    const std::string program = env.client + kNativeSeparator + "mir.exe";
    EXPECT_EQ(start.message, "找不到游戏程序:\n" + program);

    // The file only needs to exist. Nothing here runs it; only ok, program and arguments are
    // checked.
    WriteFile(env.client + "/mir.exe", "#!/bin/sh\n");
    start = PrepareGameStart(env.context, server);
    EXPECT_TRUE(start.ok) << start.message;
    EXPECT_EQ(start.program, program);
    // Host and port are passed as two separate arguments.
    EXPECT_EQ(start.arguments, (std::vector<std::string>{"127.0.0.1", "7000"}));

    // An empty name, one with "..", and one with a folder part are all refused: the program must
    // be a plain file name in the client folder.
    for (const char* clientFile : {"", "../mir.exe", "a/mir.exe"}) {
        env.context.settings.clientFileName = clientFile;
        EXPECT_FALSE(PrepareGameStart(env.context, server).ok) << clientFile;
    }
    env.context.settings.clientFileName = "mir.exe";
    // A host starting with "-" still yields a choice, but PrepareGameStart refuses it with the
    // invalid address or port message.
    server = ServerChoices({{"g", "One", "-oProxyCommand=x", "7000", "", ""}}).front();
    start = PrepareGameStart(env.context, server);
    EXPECT_FALSE(start.ok);
    EXPECT_NE(start.message.find("服务器地址或端口无效"), std::string::npos);
}
