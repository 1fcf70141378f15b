#include "util/DESTR.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

namespace {

std::string FromHex(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string ToHex(std::string_view bytes, bool upper = true)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::string WithoutTrailingZeros(std::string s)
{
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n)
{
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Published known-answer vectors: FIPS 81 (ECB example), NIST SP 800-17 (variable plaintext and
// variable key tables) and the classic worked examples of the algorithm.
struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};

const KnownAnswer kKnownAnswers[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
     "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"752878397493CB70", "1122334455667788", "B5219EE81AA7499D"},
};

TEST(DesKnownAnswer, EncryptAndDecryptMatchPublishedVectors)
{
    for (const auto& v : kKnownAnswers) {
        SCOPED_TRACE(std::string(v.key) + " / " + v.plain);
        const std::string key = FromHex(v.key);
        EXPECT_EQ(ToHex(DesEncryptText(FromHex(v.plain), key)), v.cipher);
        // Decryption strips the plaintext's trailing zero bytes, so compare against that.
        EXPECT_EQ(DesDecryptText(FromHex(v.cipher), key), WithoutTrailingZeros(FromHex(v.plain)));
        EXPECT_EQ(DesDecryptHexText(v.cipher, key), WithoutTrailingZeros(FromHex(v.plain)));
    }
}

TEST(DesDecrypt, IgnoresBytesBeyondTheLastWholeBlock)
{
    const std::string key = "secret";
    const std::string cipher = DesEncryptText("ABCDEFGH", key);
    EXPECT_EQ(DesDecryptText(cipher.substr(0, 7), key), "");
    EXPECT_EQ(DesDecryptText("", key), "");
    EXPECT_EQ(DesDecryptText(cipher + "xyz", key), "ABCDEFGH");
}

TEST(DesDecrypt, RemovesEveryTrailingZeroByteButKeepsInnerOnes)
{
    const std::string key = "k3y";
    const struct {
        std::string plain;
        std::string expected;
    } cases[] = {
        {std::string("abc\0\0", 5), "abc"},
        {std::string("abcdefg\0", 8), "abcdefg"},
        {std::string("abcdefgh\0\0\0\0\0\0\0\0\0\0", 18), "abcdefgh"},  // a whole zero block too
        {std::string("a\0b\0\0", 5), std::string("a\0b", 3)},
        {std::string("\0abc", 4), std::string("\0abc", 4)},
        {std::string(8, '\0'), ""},
        {std::string(24, '\0'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.plain));
        EXPECT_EQ(DesDecryptText(DesEncryptText(c.plain, key), key), c.expected);
    }
}

TEST(DesKey, ShortKeyActsAsZeroPaddedAndOnlyEightBytesCount)
{
    const std::string cipher = FromHex("0123456789ABCDEFFEDCBA9876543210");
    const struct {
        std::string key;
        std::string same;
    } cases[] = {
        {"", std::string(8, '\0')},
        {"k", std::string("k\0\0\0\0\0\0\0", 8)},
        {"1234567", std::string("1234567\0", 8)},
        {"12345678", "12345678tail"},
        {"12345678", "12345678X"},
        // The low bit of each key byte is a parity bit that the key schedule never reads.
        {"ABCDEFGH", "@CBEDGFI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.key) + " vs " + ToHex(c.same));
        EXPECT_EQ(DesEncryptText("plain text", c.key), DesEncryptText("plain text", c.same));
        EXPECT_EQ(DesDecryptText(cipher, c.key), DesDecryptText(cipher, c.same));
    }
    // And a key byte that does count changes the result.
    EXPECT_NE(DesEncryptText("plain text", "1234567"), DesEncryptText("plain text", "1234568"));
}

TEST(DesEncrypt, PadsWithZerosToWholeBlocks)
{
    EXPECT_EQ(DesEncryptText("", "key"), "");
    EXPECT_EQ(DesEncryptText("abc", "key"), DesEncryptText(std::string("abc\0\0\0\0\0", 8), "key"));
    EXPECT_EQ(DesEncryptText("abcdefghi", "key").size(), 16u);
}

TEST(DesRoundTrip, DecryptUndoesEncryptForManyLengthsAndKeys)
{
    std::mt19937 rng(12345);
    for (std::size_t len = 0; len <= 40; ++len) {
        std::string plain = RandomBytes(rng, len);
        if (!plain.empty() && plain.back() == '\0')
            plain.back() = '\x01';
        const std::string key = RandomBytes(rng, len % 12);
        SCOPED_TRACE(ToHex(plain) + " key " + ToHex(key));
        const std::string cipher = DesEncryptText(plain, key);
        EXPECT_EQ(cipher.size(), (len + 7) / 8 * 8);
        EXPECT_EQ(DesDecryptText(cipher, key), plain);
        EXPECT_EQ(DesDecryptHexText(ToHex(cipher), key), plain);
    }
}

TEST(DesDecryptHexText, LowerAndUpperCaseDigitsAreEqual)
{
    const std::string key = "418263957";
    const std::string cipher = DesEncryptText("Hello, world! \xC4\xE3\xBA\xC3", key);
    const std::string upper = ToHex(cipher, true);
    const std::string lower = ToHex(cipher, false);
    std::string mixed = upper;
    for (std::size_t i = 0; i < mixed.size(); i += 3)
        mixed[i] = lower[i];
    EXPECT_EQ(DesDecryptHexText(lower, key), "Hello, world! \xC4\xE3\xBA\xC3");
    EXPECT_EQ(DesDecryptHexText(upper, key), DesDecryptHexText(lower, key));
    EXPECT_EQ(DesDecryptHexText(mixed, key), DesDecryptHexText(lower, key));
}

TEST(DesDecryptHexText, FinalSingleCharacterIsIgnored)
{
    const std::string hex = ToHex(DesEncryptText("12345678", "key"));
    EXPECT_EQ(DesDecryptHexText(hex + "F", "key"), "12345678");
    EXPECT_EQ(DesDecryptHexText(hex + "Z", "key"), "12345678");
    EXPECT_EQ(DesDecryptHexText("A", "key"), "");
}

TEST(DesDecryptHexText, NonHexCharacterAnywhereThrows)
{
    const std::string hex = ToHex(DesEncryptText("12345678abcdefgh", "key"));
    const std::size_t positions[] = {0, 1, 7, 15, 16, hex.size() - 1};
    const char bad[] = {'G', 'g', ' ', '-', 'x', '\0', '\xC4'};
    for (std::size_t pos : positions) {
        for (char ch : bad) {
            std::string text = hex;
            text[pos] = ch;
            SCOPED_TRACE("position " + std::to_string(pos) + " char " + std::to_string(ch));
            try {
                DesDecryptHexText(text, "key");
                ADD_FAILURE() << "no error";
            } catch (const NotHexError& e) {
                EXPECT_STREQ(e.what(), "Error: not a Hex String");
            }
        }
    }
}

TEST(HexTextToInt, ConvertsDigitsOfEitherCase)
{
    const struct {
        const char* text;
        long long value;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"9", 9},
        {"a", 10},
        {"F", 15},
        {"ff", 255},
        {"Ff", 255},
        {"00C4", 0xC4},
        {"123abc", 0x123ABC},
        {"7FFFFFFFFFFFFFFF", 0x7FFFFFFFFFFFFFFFLL},
        {"FFFFFFFFFFFFFFFF", -1},
        // Longer texts keep their low 64 bits.
        {"10000000000000000", 0},
        {"123456789ABCDEF0123", 0x456789ABCDEF0123LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexTextToInt(c.text), c.value);
    }
}

TEST(HexTextToInt, RejectsAnyOtherCharacter)
{
    for (const char* text : {"g", "0x1F", "-1", " 1", "1 ", "+1", "1.0", "FFG", "\xEF\xBC\x91"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(HexTextToInt(text), NotHexError);
    }
    EXPECT_THROW(HexTextToInt(std::string_view("1\0", 2)), NotHexError);
    try {
        HexTextToInt("zz");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Error: not a Hex String");
    }
}

// An independent implementation, when the machine has one that still offers single DES.
TEST(DesAgainstOpenSsl, EncryptAndDecryptAgree)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("des_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "in", out = dir / "out";
    auto openssl = [&](const std::string& data, const std::string& keyHex, bool decrypt,
                       std::string& result) {
        std::ofstream(in, std::ios::binary) << data;
        const std::string cmd = "openssl enc -des-ecb -nopad " + std::string(decrypt ? "-d " : "") +
                                "-K " + keyHex + " -provider legacy -provider default -in '" +
                                in.string() + "' -out '" + out.string() + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0)
            return false;
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), {});
        return true;
    };

    std::mt19937 rng(4242);
    std::string probe;
    if (!openssl(std::string(8, 'a'), "0000000000000000", false, probe)) {
        fs::remove_all(dir);
        GTEST_SKIP() << "openssl with single DES is not available";
    }
    for (int i = 0; i < 8; ++i) {
        const std::string key = RandomBytes(rng, 8);
        const std::string data = RandomBytes(rng, 8 * (1 + i));
        SCOPED_TRACE("key " + ToHex(key));
        std::string expected;
        ASSERT_TRUE(openssl(data, ToHex(key), false, expected));
        EXPECT_EQ(ToHex(DesEncryptText(data, key)), ToHex(expected));
        ASSERT_TRUE(openssl(data, ToHex(key), true, expected));
        EXPECT_EQ(ToHex(DesDecryptText(data, key)), ToHex(WithoutTrailingZeros(expected)));
    }
    fs::remove_all(dir);
}

} // namespace
