// The operator's key and list signatures end to end in one process: what the tool signs, the
// launcher's check accepts, and nothing else.
#include "app/OperatorKey.h"
#include "launcher/core/ListVerify.h"
#include "util/FileIo.h"
#include "util/ListSignature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir()
    {
        path_ = fs::temp_directory_path() / ("signing-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())
                                             + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

TEST(OperatorKey, CreatedOnceOpenedOnlyWithItsPassphrase)
{
    TempDir dir;
    const std::string priv = dir.file("key.pem"), pub = dir.file("key.pub.pem");
    KeyProblem problem;
    std::string error;
    auto key = OperatorKey::Create(priv, pub, "correct horse", problem, error);
    ASSERT_TRUE(key) << error;
    const std::string point = key->publicPoint();
    ASSERT_EQ(point.size(), kPublicKeyPointSize);

    // The private key is never on disk in the clear.
    const std::string pem = ReadWholeFile(priv).value();
    EXPECT_NE(pem.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(pem.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(fs::status(priv).permissions() & fs::perms::others_read, fs::perms::none);

    EXPECT_FALSE(OperatorKey::Create(priv, pub, "another", problem, error)) << "an existing key is never replaced";
    EXPECT_EQ(ReadWholeFile(priv).value(), pem);

    EXPECT_FALSE(OperatorKey::Load(priv, "wrong horse", problem, error));
    EXPECT_EQ(problem, KeyProblem::WrongPassphrase);
    EXPECT_FALSE(OperatorKey::Load(priv, "", problem, error));
    EXPECT_EQ(problem, KeyProblem::WrongPassphrase);
    EXPECT_FALSE(OperatorKey::Load(dir.file("none.pem"), "correct horse", problem, error));
    EXPECT_EQ(problem, KeyProblem::Missing);
    ASSERT_TRUE(WriteFileAtomic(dir.file("junk.pem"), "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n", error));
    EXPECT_FALSE(OperatorKey::Load(dir.file("junk.pem"), "correct horse", problem, error));
    EXPECT_EQ(problem, KeyProblem::Unreadable);

    auto loaded = OperatorKey::Load(priv, "correct horse", problem, error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->publicPoint(), point);
    EXPECT_EQ(ReadPublicPoint(pub, problem, error), point);
}

TEST(ListSignatureCheck, AcceptsOnlyTheSignedBytesNameAndSequence)
{
    TempDir dir;
    KeyProblem problem;
    std::string error;
    auto key = OperatorKey::Create(dir.file("k.pem"), dir.file("k.pub"), "pw", problem, error);
    auto other = OperatorKey::Create(dir.file("o.pem"), dir.file("o.pub"), "pw", problem, error);
    ASSERT_TRUE(key && other) << error;
    const std::string list = "0123ABCD\r\n";
    const std::string sig = key->sign(SignedPrefix("List.txt", 100), list);
    ASSERT_EQ(sig.size(), kRawSignatureSize);

    std::string flippedList = list;
    flippedList[3] ^= 1;
    std::string flippedSig = sig;
    flippedSig[40] ^= 1;
    struct Case {
        const char* label;
        std::string point, prefix, content, signature;
        bool valid;
    };
    const std::string point = key->publicPoint();
    const Case cases[] = {
        {"as signed", point, SignedPrefix("List.txt", 100), list, sig, true},
        {"one byte of the list changed", point, SignedPrefix("List.txt", 100), flippedList, sig, false},
        {"list cut short", point, SignedPrefix("List.txt", 100), list.substr(1), sig, false},
        {"signature of the other list's name", point, SignedPrefix("PatchList.txt", 100), list, sig, false},
        {"another sequence", point, SignedPrefix("List.txt", 99), list, sig, false},
        {"signature changed", point, SignedPrefix("List.txt", 100), list, flippedSig, false},
        {"another operator's key", other->publicPoint(), SignedPrefix("List.txt", 100), list, sig, false},
        {"signature all zero", point, SignedPrefix("List.txt", 100), list, std::string(64, '\0'), false},
        {"signature too short", point, SignedPrefix("List.txt", 100), list, sig.substr(1), false},
        {"point off the curve", std::string("\x04") + std::string(64, '\x01'), SignedPrefix("List.txt", 100), list, sig, false},
        {"compressed point", std::string("\x02") + point.substr(1, 32), SignedPrefix("List.txt", 100), list, sig, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifyListSignature(c.point, c.prefix, c.content, c.signature), c.valid) << c.label;
}

TEST(KeyBlock, RecordCarriesTheKeyOrNothing)
{
    TLauncherRecord record = MakeLauncherRecord("n", "http://h/List.txt", "http://h/PatchList.txt", "c.dll", "");
    EXPECT_EQ(ReadKeyBlock(record).state, KeyBlockState::Absent);

    const std::string point = std::string("\x04") + std::string(64, '\x5a');
    const TLauncherRecord before = record;
    ASSERT_TRUE(PutKeyBlock(record, point));
    const KeyBlock block = ReadKeyBlock(record);
    EXPECT_EQ(block.state, KeyBlockState::Present);
    EXPECT_EQ(block.point, point);
    // Every other field is untouched, and the area after the block's text stays 0.
    EXPECT_EQ(RecordBytes(record).substr(0, 548), RecordBytes(before).substr(0, 548));
    const std::string_view extra = RecordBytes(record).substr(548);
    EXPECT_EQ(extra.find('\0'), 9 + 130u);
    EXPECT_EQ(extra.find_first_not_of('\0', 9 + 130), std::string_view::npos);

    EXPECT_FALSE(PutKeyBlock(record, point.substr(1))) << "a point without its form byte";

    // Anything but our block is a key the launcher cannot use: it must verify and fail, not skip.
    struct Case { const char* label; std::string text; };
    const Case bad[] = {
        {"unknown tag", "OTHERKEY:" + ByteToHexText(point)},
        {"short hex", "LISTKEY1:" + ByteToHexText(point).substr(2)},
        {"lower-case hex", "LISTKEY1:04" + std::string(128, 'a')},
        {"compressed form", "LISTKEY1:02" + std::string(128, 'A')},
    };
    for (const Case& c : bad) {
        TLauncherRecord r = before;
        std::memcpy(r.ExtraText, c.text.data(), c.text.size());
        EXPECT_EQ(ReadKeyBlock(r).state, KeyBlockState::Malformed) << c.label;
    }
    TLauncherRecord trailing = before;
    ASSERT_TRUE(PutKeyBlock(trailing, point));
    trailing.ExtraText[50000] = 'x';
    EXPECT_EQ(ReadKeyBlock(trailing).state, KeyBlockState::Malformed) << "bytes after the block";
}

TEST(SignatureFile, ExactlyFourLines)
{
    const ListSignature s{"PatchList.txt", 1765584000, std::string(64, '\xab')};
    const std::string text = SignatureFileText(s);
    const auto parsed = ParseSignatureFile(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, s.name);
    EXPECT_EQ(parsed->sequence, s.sequence);
    EXPECT_EQ(parsed->signature, s.signature);

    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(ParseSignatureFile(crlf));

    const std::string sigHex = ByteToHexText(s.signature);
    struct Case { const char* label; std::string text; };
    const Case bad[] = {
        {"empty", ""},
        {"other format", "signed-list 2\nname: a\nsequence: 1\nsignature: " + sigHex + "\n"},
        {"missing name", "signed-list 1\nsequence: 1\nsignature: " + sigHex + "\n"},
        {"sequence with a sign", "signed-list 1\nname: a\nsequence: +1\nsignature: " + sigHex + "\n"},
        {"sequence with a leading zero", "signed-list 1\nname: a\nsequence: 01\nsignature: " + sigHex + "\n"},
        {"sequence beyond 64 bits", "signed-list 1\nname: a\nsequence: 18446744073709551616\nsignature: " + sigHex + "\n"},
        {"short signature", "signed-list 1\nname: a\nsequence: 1\nsignature: " + sigHex.substr(2) + "\n"},
        {"trailing line", text + "more\n"},
        {"escape in the name", "signed-list 1\nname: a\x1b[2J\nsequence: 1\nsignature: " + sigHex + "\n"},
        {"huge", text + std::string(2000, '\n')},
    };
    for (const Case& c : bad) EXPECT_FALSE(ParseSignatureFile(c.text)) << c.label;
}

TEST(SignatureAddress, PathPlusSigWithTheSameQuery)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/List.txt", "http://h/List.txt.sig"},
        {"http://h/List.txt?v=2", "http://h/List.txt.sig?v=2"},
        {"https://h:8080/a/List.txt?v=2&w=3#top", "https://h:8080/a/List.txt.sig?v=2&w=3#top"},
        {"http://h/List.txt#x?y", "http://h/List.txt.sig#x?y"},
    };
    for (const auto& [list, sig] : cases) EXPECT_EQ(SignatureAddress(list), sig) << list;
}

TEST(Sequence, GrowsEvenWhenTheClockGoesBack)
{
    EXPECT_EQ(NextSequence(1000, 0), 1000u);
    EXPECT_EQ(NextSequence(1000, 999), 1000u);
    EXPECT_EQ(NextSequence(1000, 1000), 1001u);
    EXPECT_EQ(NextSequence(900, 1000), 1001u);
    EXPECT_EQ(ParseSequenceState(SequenceStateText(1765584000)), 1765584000u);
    EXPECT_FALSE(ParseSequenceState("12x\n"));
    EXPECT_FALSE(ParseSequenceState(""));
}

} // namespace
