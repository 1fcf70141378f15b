/*
 * Turns HTML character references into code points: ReadCharacterReference reads one numeric or
 * named reference starting at an '&', and DecodeCharacterReferences walks a string, writing each
 * decoded code point as UTF-8 and copying every other byte unchanged. Numeric references are read
 * digit by digit, with invalid values replaced by U+FFFD and 80h-9Fh remapped through the
 * Windows-1252 table. Named references are looked up in a fixed table, where only legacy entries
 * may drop their semicolon, and only outside attributes.
 */
#include "HtmlEntities.h"

#include "Text.h"

namespace {

bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct NamedEntity {
    const char* name;
    std::uint32_t cp;
    bool legacy;   // also recognised without its semicolon, as browsers do
};

constexpr NamedEntity kEntities[] = {
    {"amp", '&', true}, {"lt", '<', true}, {"gt", '>', true}, {"quot", '"', true}, {"apos", '\'', false},
    {"nbsp", 0xA0, true}, {"copy", 0xA9, true}, {"reg", 0xAE, true}, {"trade", 0x2122, false},
    {"hellip", 0x2026, false}, {"mdash", 0x2014, false}, {"ndash", 0x2013, false}, {"lsquo", 0x2018, false},
    {"rsquo", 0x2019, false}, {"ldquo", 0x201C, false}, {"rdquo", 0x201D, false}, {"sbquo", 0x201A, false},
    {"bdquo", 0x201E, false}, {"middot", 0xB7, true}, {"bull", 0x2022, false}, {"times", 0xD7, true},
    {"divide", 0xF7, true}, {"yen", 0xA5, true}, {"laquo", 0xAB, true}, {"raquo", 0xBB, true},
    {"deg", 0xB0, true}, {"plusmn", 0xB1, true}, {"sect", 0xA7, true}, {"para", 0xB6, true},
    {"cent", 0xA2, true}, {"pound", 0xA3, true}, {"euro", 0x20AC, false}, {"emsp", 0x2003, false},
    {"ensp", 0x2002, false}, {"thinsp", 0x2009, false}, {"iexcl", 0xA1, true}, {"iquest", 0xBF, true},
    {"shy", 0xAD, true}, {"frac12", 0xBD, true}, {"frac14", 0xBC, true}, {"frac34", 0xBE, true},
    {"sup1", 0xB9, true}, {"sup2", 0xB2, true}, {"sup3", 0xB3, true}, {"micro", 0xB5, true},
    {"larr", 0x2190, false}, {"uarr", 0x2191, false}, {"rarr", 0x2192, false}, {"darr", 0x2193, false},
    {"harr", 0x2194, false}, {"hearts", 0x2665, false}, {"star", 0x2606, false}, {"check", 0x2713, false},
};

// What browsers make of the numeric references 80h-9Fh: the characters of Windows-1252.
constexpr std::uint16_t kWindows1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6,
    0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
    0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

} // namespace

// On false, cp and next are left as they were.
bool ReadCharacterReference(std::string_view s, std::size_t i, bool inAttribute, std::uint32_t& cp, std::size_t& next)
{
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        ++j;
        const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        const std::size_t digitsStart = j;
        std::uint32_t value = 0;
        bool overflow = false;
        for (; j < s.size(); ++j) {
            const char c = Lower(s[j]);
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else break;
            // After passing 0x10FFFF the value stops growing, so the uint32 cannot wrap, but the
            // digits are still consumed: "&#99999999;" gives U+FFFD with next past the ';'.
            if (!overflow) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            if (value > 0x10FFFF) overflow = true;
        }
        // "&#;" or "&#x" with no digits is not a reference, so the caller keeps the '&' as text.
        if (j == digitsStart) return false;
        if (j < s.size() && s[j] == ';') ++j;
        if (overflow || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
        else if (value >= 0x80 && value <= 0x9F) value = kWindows1252[value - 0x80];
        cp = value;
        next = j;
        return true;
    }
    // The name is the whole run of letters and digits (up to nine), so "&amplt;" matches nothing
    // rather than being read as "&amp".
    std::size_t end = j;
    while (end < s.size() && end - j <= 8 && IsAsciiAlnum(s[end])) ++end;
    const std::string_view name = s.substr(j, end - j);
    const bool semicolon = end < s.size() && s[end] == ';';
    for (const NamedEntity& e : kEntities) {
        if (name != e.name) continue;
        // "&copy" without a semicolon gives U+A9 in text but is refused inside an attribute;
        // "&trade" is refused in both.
        if (!semicolon && (!e.legacy || inAttribute)) return false;
        cp = e.cp;
        next = semicolon ? end + 1 : end;
        return true;
    }
    return false;
}

std::string DecodeCharacterReferences(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        std::size_t next = 0;
        // This decoding is for attribute values, so bare legacy names are kept literally.
        if (s[i] == '&' && ReadCharacterReference(s, i, true, cp, next)) {
            AppendUtf8(out, cp);
            i = next;
        } else {
            out += s[i++];
        }
    }
    return out;
}
