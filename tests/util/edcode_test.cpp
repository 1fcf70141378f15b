#include "util/DESTR.h"
#include "util/EDcodeUnit.h"
#include "util/HUtil32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The about panel's values as GBK bytes: product name, version, update date, author, web site,
// forum site.
const std::vector<std::string> kCreditValues = {
    "Torvane\xB5\xC7\xC2\xBD\xC6\xF7\xC5\xE4\xD6\xC3\xC6\xF7",  // Torvane登陆器配置器
    "2.52",
    "2026-12-12",
    "\xC5\xE4\xD6\xC3\xC6\xF7\xBF\xAA\xB7\xA2\xD7\xE9",  // 配置器开发组
    "http://www.torvane-tool.example",
    "http://bbs.torvane-tool.example",
};

// A stored text around any plaintext, so that headers the encoder would never write can be tried.
std::string StoredFromPlain(std::string_view plain)
{
    return ReverseText(ByteToHexText(DesEncryptText(plain, CreditKey())));
}

std::string Header(std::uint8_t length, std::int32_t check)
{
    const auto c = static_cast<std::uint32_t>(check);
    return {static_cast<char>(length), static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
        static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 24) & 0xFF)};
}

void ExpectRejected(std::string_view stored)
{
    CreditText decoded;
    EXPECT_NO_THROW(decoded = DecodeCreditText(stored));
    EXPECT_FALSE(decoded.ok);
    EXPECT_TRUE(decoded.text.empty());
}

std::string AllHighBytes()
{
    std::string s;
    for (int b = 0x80; b <= 0xFF; ++b) s += static_cast<char>(b);
    return s;
}

} // namespace

TEST(EdcodeTest, ReverseTextReversesBytes)
{
    EXPECT_EQ(ReverseText(""), "");
    EXPECT_EQ(ReverseText("A"), "A");
    EXPECT_EQ(ReverseText(std::string("1\0\xB5\xC7", 4)), std::string("\xC7\xB5\0" "1", 4));
}

TEST(EdcodeTest, ChecksumWeighsEveryByteByPosition)
{
    // Pairs a sum without position weights, or one that drops the high bit of GBK bytes, would merge.
    const struct { const char* a; const char* b; } pairs[] = {
        {"ab", "ba"},
        {"\xB5\xC7", "\xC7\xB5"},
        {"\xB5", "\x35"},
        {"2.52", "2.25"},
        {"", "\x01"},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        EXPECT_NE(CreditChecksum(p.a), CreditChecksum(p.b));
    }
}

TEST(EdcodeTest, EncodedTextsDecodeToTheirValues)
{
    std::vector<std::string> texts = kCreditValues;
    texts.push_back("");
    texts.push_back(std::string(255, '\xFF'));   // longest text; its check value wraps
    texts.push_back(AllHighBytes());
    texts.push_back("\x01\x1F tab\there");
    for (const std::string& text : texts) {
        SCOPED_TRACE(ByteToHexText(text));
        const std::string stored = EncodeCreditText(text);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.size() % 16, 0u) << "whole 8-byte blocks";
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
        const CreditText decoded = DecodeCreditText(stored);
        EXPECT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.text, text);
    }
}

TEST(EdcodeTest, EncoderRefusesTextsThatCannotBeReadBack)
{
    EXPECT_THROW(EncodeCreditText(std::string(256, 'a')), std::invalid_argument);
    EXPECT_THROW(EncodeCreditText(std::string("ab\0cd", 5)), std::invalid_argument);
}

TEST(EdcodeTest, OneChangedHexDigitFails)
{
    for (const std::string& value : kCreditValues) {
        const std::string stored = EncodeCreditText(value);
        for (std::size_t pos : {std::size_t{0}, stored.size() / 2, stored.size() - 1}) {
            std::string changed = stored;
            const int digit = static_cast<int>(HexTextToInt(changed.substr(pos, 1)));
            changed[pos] = "0123456789ABCDEF"[(digit + 1) % 16];
            SCOPED_TRACE(changed);
            ExpectRejected(changed);
        }
    }
}

TEST(EdcodeTest, NonHexCharacterFailsWithoutAnError)
{
    const std::string stored = EncodeCreditText(kCreditValues[0]);
    for (char bad : {'G', 'x', '-', ' ', '\0', '\xB5'}) {
        for (std::size_t pos : {std::size_t{1}, stored.size() / 2, stored.size() - 2}) {
            std::string changed = stored;
            changed[pos] = bad;
            SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(bad)) << " at " << pos);
            ExpectRejected(changed);
        }
    }
    ExpectRejected("not a stored text");
}

TEST(EdcodeTest, BlanksAroundTheStoredTextDoNotMatter)
{
    const std::string stored = EncodeCreditText(kCreditValues[3]);
    const struct { const char* before; const char* after; } cases[] = {
        {" ", ""},
        {"", "   "},
        {"\t\r\n", "\r\n"},
        {"\x01\x1F ", " \x10"},
    };
    for (const auto& c : cases) {
        const CreditText decoded = DecodeCreditText(c.before + stored + c.after);
        EXPECT_TRUE(decoded.ok) << ByteToHexText(c.before) << " / " << ByteToHexText(c.after);
        EXPECT_EQ(decoded.text, kCreditValues[3]);
    }
    ExpectRejected("");
    ExpectRejected("   ");
}

TEST(EdcodeTest, LengthAndCheckValueMustBothAgree)
{
    const std::string t = kCreditValues[0];
    const auto len = static_cast<std::uint8_t>(t.size());
    const std::int32_t sum = CreditChecksum(t);
    const std::string withZero = "abc" + std::string(1, '\0') + "def";
    const struct { const char* name; std::string plain; bool ok; std::string text; } cases[] = {
        {"as the encoder writes it", Header(len, sum) + t, true, t},
        {"length one more", Header(len + 1, sum) + t, false, ""},
        {"length one less", Header(len - 1, sum) + t, false, ""},
        {"length zero", Header(0, sum) + t, false, ""},
        {"check value one more", Header(len, sum + 1) + t, false, ""},
        {"check value with top bit flipped",
            Header(len, static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) ^ 0x80000000u)) + t, false, ""},
        {"check value byte order reversed",
            Header(len, static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(sum)))) + t, false, ""},
        {"text cut at a zero byte, header over the whole", Header(7, CreditChecksum(withZero)) + withZero, false, ""},
        {"text cut at a zero byte, header over the part", Header(3, CreditChecksum("abc")) + withZero, true, "abc"},
        {"empty text", Header(0, CreditChecksum("")), true, ""},
        {"header only, no check value", std::string(1, '\0'), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CreditText decoded = DecodeCreditText(StoredFromPlain(c.plain));
        EXPECT_EQ(decoded.ok, c.ok);
        EXPECT_EQ(decoded.text, c.text);
    }
}

TEST(EdcodeTest, DecryptionLongerThanTheBufferIsCut)
{
    // 5 header bytes and 395 text bytes: only the first 255 text bytes fit the 260-byte buffer.
    std::string body;
    for (int i = 0; i < 395; ++i) body += static_cast<char>('A' + i % 26);
    const std::string fits = body.substr(0, 255);

    const CreditText cut = DecodeCreditText(StoredFromPlain(Header(255, CreditChecksum(fits)) + body));
    EXPECT_TRUE(cut.ok);
    EXPECT_EQ(cut.text, fits);

    ExpectRejected(StoredFromPlain(Header(255, CreditChecksum(body)) + body));
    ExpectRejected(StoredFromPlain(Header(static_cast<std::uint8_t>(body.size()), CreditChecksum(body)) + body));
    ExpectRejected(StoredFromPlain(std::string(4000, '\xFF')));
}
