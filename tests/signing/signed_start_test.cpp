// A launcher whose record carries the operator's key uses a list only with a valid signature of
// it, for these bytes, this list and no older sequence than it has accepted; otherwise it offers
// no server, applies nothing and changes nothing in the client folder.
#include "CoreTestSupport.h"

#include "Messages.h"
#include "Start.h"
#include "app/OperatorKey.h"
#include "util/HUtil32.h"
#include "util/ListSignature.h"

#include <gtest/gtest.h>

namespace {

const std::string kList = "http://h/List.txt";
const std::string kPatch = "http://h/PatchList.txt";

struct SignedEnv {
    TempDir outer;
    std::string client = outer / "client";
    ServedFetcher fetcher;
    RecordingUi ui;
    StartContext context;
    std::optional<OperatorKey> key, otherKey;
    std::string listFile, patchFile;

    SignedEnv()
    {
        fs::create_directories(client);
        KeyProblem problem;
        std::string error;
        key = OperatorKey::Create(outer / "k.pem", outer / "k.pub", "passphrase", problem, error);
        otherKey = OperatorKey::Create(outer / "o.pem", outer / "o.pub", "passphrase", problem, error);
        context = TestStartContext(client, outer / "desktop", fetcher, ui);
        context.settings.key = KeyBlock{KeyBlockState::Present, key->publicPoint()};
        listFile = ScrambleText(BuildServerListText({{"g", "One", "127.0.0.1", "7000", "http://n/", ""}}), ListKey()) + "\r\n";
        patchFile = ScrambleText(MakePatchEntryLine(0, "Data/", "a.dat", std::string(32, 'a'), "http://h/a.dat"), ListKey()) + "\r\n";
    }

    static std::string Sig(const OperatorKey& by, const std::string& name, std::uint64_t sequence, const std::string& bytes)
    {
        return SignatureFileText({name, sequence, by.sign(SignedPrefix(name, sequence), bytes)});
    }
    void serve(std::uint64_t sequence)
    {
        fetcher.responses[kList] = listFile;
        fetcher.responses[kList + ".sig"] = Sig(*key, "List.txt", sequence, listFile);
        fetcher.responses[kPatch] = patchFile;
        fetcher.responses[kPatch + ".sig"] = Sig(*key, "PatchList.txt", sequence, patchFile);
    }
    // Both lists read with what is served now: whether each was used.
    std::pair<bool, bool> read()
    {
        const ServerListStep servers = LoadServerList(context);
        const PatchListStep patches = LoadPatchList(context);
        EXPECT_EQ(servers.ok, !servers.notSigned) << ui.text();
        EXPECT_EQ(patches.ok, !patches.notSigned) << ui.text();
        return {servers.ok && servers.servers.size() == 1, patches.ok && patches.entries.size() == 1};
    }
    // Every file of the client folder with its content.
    std::map<std::string, std::string> folder() const
    {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(client))
            files[e.path().string()] = e.is_regular_file() ? ReadFile(e.path().string()) : "<folder>";
        return files;
    }
};

TEST(SignedLists, HonestListsAreUsedAndTheirSequenceKept)
{
    SignedEnv env;
    ASSERT_TRUE(env.key && env.otherKey);
    env.serve(1000);
    EXPECT_EQ(env.read(), std::make_pair(true, true));
    EXPECT_EQ(ReadFile(env.client + "/List.txt"), env.listFile);
    EXPECT_EQ(ReadFile(env.client + "/List.txt.seq"), "1000\n");
    EXPECT_EQ(ReadFile(env.client + "/PatchList.txt.seq"), "1000\n");
    EXPECT_EQ(env.ui.starting("signature verified: ").size(), 2u) << env.ui.text();
    // The same publication fetched again is not older than itself.
    EXPECT_EQ(env.read(), std::make_pair(true, true));
}

TEST(SignedLists, AListAddressWithAQueryHasItsSignatureBesideThePath)
{
    SignedEnv env;
    ASSERT_TRUE(env.key);
    env.context.settings.gameListUrl = kList + "?v=2";
    env.fetcher.responses[kList + "?v=2"] = env.listFile;
    env.fetcher.responses["http://h/List.txt.sig?v=2"] = SignedEnv::Sig(*env.key, "List.txt", 1000, env.listFile);
    const ServerListStep servers = LoadServerList(env.context);
    EXPECT_TRUE(servers.ok) << env.ui.text();
    EXPECT_EQ(servers.servers.size(), 1u);
}

TEST(SignedLists, AnythingElseIsRefusedAndChangesNothing)
{
    struct Case {
        const char* label;
        std::function<void(SignedEnv&)> spoil;
    };
    const Case cases[] = {
        {"list altered by one byte", [](SignedEnv& e) {
             e.fetcher.responses[kList][5] ^= 1;
             e.fetcher.responses[kPatch][5] ^= 1;
         }},
        {"no signature file", [](SignedEnv& e) {
             e.fetcher.responses.erase(kList + ".sig");
             e.fetcher.responses.erase(kPatch + ".sig");
         }},
        {"garbled signature file", [](SignedEnv& e) {
             e.fetcher.responses[kList + ".sig"] = "signed-list 1\nname: List.txt\nsequence: 1\nsignature: zz\n";
             e.fetcher.responses[kPatch + ".sig"] = std::string(5000, 'A');
         }},
        {"signature of the other list", [](SignedEnv& e) {
             std::swap(e.fetcher.responses[kList + ".sig"], e.fetcher.responses[kPatch + ".sig"]);
         }},
        {"other list's bytes under this list's name", [](SignedEnv& e) {
             e.fetcher.responses[kList + ".sig"] = SignedEnv::Sig(*e.key, "List.txt", 3000, e.patchFile);
             e.fetcher.responses[kPatch + ".sig"] = SignedEnv::Sig(*e.key, "PatchList.txt", 3000, e.listFile);
         }},
        {"signed by another key", [](SignedEnv& e) {
             e.fetcher.responses[kList + ".sig"] = SignedEnv::Sig(*e.otherKey, "List.txt", 3000, e.listFile);
             e.fetcher.responses[kPatch + ".sig"] = SignedEnv::Sig(*e.otherKey, "PatchList.txt", 3000, e.patchFile);
         }},
        {"older publication replayed", [](SignedEnv& e) {
             e.fetcher.responses[kList + ".sig"] = SignedEnv::Sig(*e.key, "List.txt", 1999, e.listFile);
             e.fetcher.responses[kPatch + ".sig"] = SignedEnv::Sig(*e.key, "PatchList.txt", 1999, e.patchFile);
         }},
        {"key block the launcher cannot read", [](SignedEnv& e) { e.context.settings.key = KeyBlock{KeyBlockState::Malformed, {}}; }},
    };
    for (const Case& c : cases) {
        SignedEnv env;
        ASSERT_TRUE(env.key && env.otherKey);
        env.serve(2000);
        ASSERT_EQ(env.read(), std::make_pair(true, true)) << c.label;   // an accepted publication first
        const auto before = env.folder();
        env.ui.lines.clear();
        c.spoil(env);
        EXPECT_EQ(env.read(), std::make_pair(false, false)) << c.label;
        EXPECT_EQ(env.ui.starting("error: server list not signed by its operator: ").size(), 1u) << c.label << "\n" << env.ui.text();
        EXPECT_EQ(env.ui.starting("error: update list not signed by its operator: ").size(), 1u) << c.label;
        EXPECT_EQ(env.ui.starting("servers offered: 0").size(), 1u) << c.label;
        EXPECT_EQ(env.folder(), before) << c.label;
    }
}

TEST(SignedLists, TheWindowSaysTheListIsNotSignedAndAppliesNothing)
{
    SignedEnv env;
    ASSERT_TRUE(env.key);
    env.serve(10);
    env.fetcher.responses[kPatch][3] ^= 1;
    const WindowStart start = RunWindowStart(env.context);
    EXPECT_TRUE(start.serversOk);
    EXPECT_TRUE(env.ui.questions.empty());
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0], "更新列表未经本登陆器的运营者签名，未进行任何更新。\n" + ProblemText(Problem::NotSigned));
    // The technical line stays for the details.
    ASSERT_NE(env.ui.lastFailure(), nullptr);
    EXPECT_EQ(env.ui.lastFailure()->problem, Problem::NotSigned);
    EXPECT_EQ(env.ui.lastFailure()->line.rfind("error: update list not signed", 0), 0u) << env.ui.lastFailure()->line;
}

TEST(SignedLists, ALauncherWithoutAKeyReadsUnsignedListsAsBefore)
{
    SignedEnv env;
    env.context.settings.key = KeyBlock{};
    env.fetcher.responses[kList] = env.listFile;
    env.fetcher.responses[kPatch] = env.patchFile;
    EXPECT_EQ(env.read(), std::make_pair(true, true));
    for (const std::string& address : env.fetcher.requested) EXPECT_FALSE(address.ends_with(".sig")) << address;
    EXPECT_FALSE(fs::exists(env.client + "/List.txt.seq"));
}

} // namespace
