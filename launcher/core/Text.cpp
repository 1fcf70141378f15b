#include "Text.h"

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include "WinText.h"

#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace {

// Bidirectional controls reorder a line; the line and paragraph separators end one for a reader
// that splits on them; the zero-width space and the byte-order mark hide between visible letters.
bool IsFormatControl(std::uint32_t cp)
{
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F
        || cp == 0x061C || cp == 0x2028 || cp == 0x2029 || cp == 0x200B || cp == 0xFEFF;
}

#ifdef _WIN32
// The length of the GBK character at text[i] as its bytes are laid out (1 for ASCII, 2 for a lead
// byte 81h-FEh with a trail byte 40h-FEh other than 7Fh), or 0 when no character starts there.
// Code page 936 itself would turn some such bytes into private-use characters instead of failing.
std::size_t GbkCharLength(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return 1;
    if (lead < 0x81 || lead > 0xFE || i + 1 >= text.size()) return 0;
    const auto trail = static_cast<unsigned char>(text[i + 1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 0;
}

std::optional<std::string> Convert936(std::string_view gbk, bool exact)
{
    if (gbk.empty()) return std::string();
    bool wellFormed = true;
    for (std::size_t i = 0; i < gbk.size() && wellFormed;) {
        const std::size_t n = GbkCharLength(gbk, i);
        wellFormed = n != 0;
        i += n;
    }
    // The whole text at once when every character is well formed and the code page knows it...
    if (wellFormed) {
        const int wide = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
        if (wide > 0) {
            std::wstring w(static_cast<std::size_t>(wide), L'\0');
            MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), w.data(), wide);
            return Utf8Text(w);
        }
    }
    if (exact) return std::nullopt;
    // ...otherwise character by character, U+FFFD for each byte that starts none, as on Linux.
    std::wstring w;
    w.reserve(gbk.size());
    for (std::size_t i = 0; i < gbk.size();) {
        const std::size_t n = GbkCharLength(gbk, i);
        wchar_t out[2] = {};
        if (n == 1) {
            w += static_cast<wchar_t>(static_cast<unsigned char>(gbk[i]));
        } else if (n == 2 && MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data() + i, 2, out, 2) == 1) {
            w += out[0];
        } else {
            w += static_cast<wchar_t>(0xFFFD);
            i += 1;
            continue;
        }
        i += n;
    }
    return Utf8Text(w);
}
#else
// glibc's converter; a converter is opened per call, so that nothing is shared between threads.
std::optional<std::string> ConvertIconv(std::string_view gbk, bool exact)
{
    std::string out;
    out.reserve(gbk.size() * 3 / 2 + 4);
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without a converter: ASCII as it is, everything else replaced.
        for (unsigned char c : gbk) {
            if (c < 0x80) out += static_cast<char>(c);
            else if (exact) return std::nullopt;
            else AppendUtf8(out, 0xFFFD);
        }
        return out;
    }
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: a byte that starts no GBK character here.
        if (exact) {
            iconv_close(cd);
            return std::nullopt;
        }
        AppendUtf8(out, 0xFFFD);
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}
#endif

std::optional<std::string> Convert(std::string_view gbk, bool exact)
{
    bool ascii = true;
    for (unsigned char c : gbk) ascii = ascii && c < 0x80;
    if (ascii) return std::string(gbk);
#ifdef _WIN32
    return Convert936(gbk, exact);
#else
    return ConvertIconv(gbk, exact);
#endif
}

} // namespace

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::uint32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t& length)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    length = 0;
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    std::size_t n;
    std::uint32_t cp, min;
    if ((b0 & 0xE0) == 0xC0) { n = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { n = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { n = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    length = n;
    return cp;
}

std::string GbkToUtf8(std::string_view gbk)
{
    return Convert(gbk, false).value_or(std::string());
}

std::optional<std::string> GbkToUtf8Exact(std::string_view gbk)
{
    return Convert(gbk, true);
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        DecodeUtf8(text, i, length);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string PlainText(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    char escape[16];
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 0;
        const std::uint32_t cp = DecodeUtf8(utf8, i, length);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(utf8[i]));
            out += escape;
            ++i;
            continue;
        }
        if (cp < 0x20 || cp == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));
            out += escape;
        } else if ((cp >= 0x80 && cp <= 0x9F) || IsFormatControl(cp)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            out += escape;
        } else {
            out.append(utf8.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string ShownGbk(std::string_view gbk)
{
    return PlainText(GbkToUtf8(gbk));
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}
