/*
 * Fetches a server's notice page and turns it into text. LoadNotice refuses non-web addresses and
 * a missing fetcher, then fetches within the notice size limit, the overall deadline and a stall
 * timeout. DecodeNoticeBytes picks the encoding from a BOM, from a meta charset label found by
 * MetaCharset, or else from whether the bytes are valid UTF-8, and then HtmlToText renders the
 * decoded page. Every failure becomes a one-line player message from FailureLine, and ok is set
 * only when a page was fetched.
 */
#include "Notice.h"

#include "Limits.h"
#include "Text.h"
#include "util/ListFiles.h"

#include <cstdint>

namespace {

// A <meta> charset is looked for this far into the page, as browsers do.
constexpr std::size_t kCharsetScanBytes = 1024;

// Lowers ASCII letters only; bytes of 0x80 and above pass unchanged, so multibyte GBK or UTF-8
// text is never altered.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only text is lowered, so what must already be in lower case. Returns the first match at or after
// from, or npos when there is none or what is longer than the rest.
std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from)
{
    for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < what.size() && Lower(text[i + k]) == what[k]) ++k;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

// The charset label a <meta> tag near the start names ("gbk", "utf-8"), lower case; empty: none.
std::string MetaCharset(std::string_view bytes)
{
    // Only the first kCharsetScanBytes are scanned; a tag running past them is cut at that end.
    const std::string_view head = bytes.substr(0, kCharsetScanBytes);
    for (std::size_t at = FindNoCase(head, "<meta", 0); at != std::string_view::npos; at = FindNoCase(head, "<meta", at)) {
        const std::size_t end = std::min(head.find('>', at), head.size());
        const std::string_view tag = head.substr(at, end - at);
        // The next search starts at the end of this tag, so every meta tag is tried once, in
        // order.
        at = end;
        std::size_t i = FindNoCase(tag, "charset", 0);
        if (i == std::string_view::npos) continue;
        // Skips the seven letters of "charset", then any spaces, equals signs and quotes. Example:
        // <meta charset="UTF-8"> gives "utf-8", and content="text/html; charset=gbk" gives "gbk".
        i += 7;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '=' || tag[i] == '"' || tag[i] == '\'')) ++i;
        std::string label;
        // The label stops at the first character outside letters, digits and "-_.:" or at 32
        // characters. A tag with an empty label lets the scan go on to the next meta tag.
        while (i < tag.size() && label.size() < 32) {
            const char c = Lower(tag[i++]);
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':')) break;
            label += c;
        }
        if (!label.empty()) return label;
    }
    return {};
}

bool IsGbkLabel(std::string_view label)
{
    for (const char* name : {"gbk", "gb2312", "gb_2312", "gb_2312-80", "gb18030", "x-gbk", "cp936", "windows-936",
             "chinese", "csgb2312", "iso-ir-58", "csiso58gb231280"})
        if (label == name) return true;
    return false;
}

bool IsUtf8Label(std::string_view label)
{
    return label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i)
{
    std::size_t length = 0;
    DecodeUtf8(text, i, length);
    return length;
}

// UTF-8 with every byte that starts no valid sequence replaced by U+FFFD.
std::string LenientUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Example: the bytes 41 FF 42 give "A", then U+FFFD, then "B"; each bad byte is replaced
    // alone, and decoding resumes at the next byte.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = Utf8Length(bytes, i);
        if (n == 0) {
            out += "\xef\xbf\xbd";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Chooses the line by the fetch error's prefix or by substrings in it. The 12 characters skipped
// are those of "HTTP status ", leaving the status and whatever follows it.
std::string FailureLine(const std::string& error)
{
    const std::string retry = "可以照常进入游戏，稍后重新选择此服务器可再试。";
    if (error.starts_with("HTTP status ")) return "公告无法加载：服务器回答 HTTP " + PlainText(error.substr(12)) + "。" + retry;
    if (error.find("larger than the limit") != std::string::npos || error.find("more than the limit") != std::string::npos)
        return "公告无法加载：公告页超过 256 KiB。可以照常进入游戏。";
    if (error.starts_with("stalled") || error.starts_with("no complete answer"))
        return "公告无法加载：公告页未能及时送达。" + retry;
    return "公告无法加载：网络错误（" + PlainText(error) + "）。" + retry;
}

} // namespace

// A BOM decides first and is stripped. A known meta label comes next. An unknown or missing label
// falls back to the validity test, so a page that is valid UTF-8 is kept as it is, and any other
// page is read as GBK.
std::string DecodeNoticeBytes(std::string_view bytes)
{
    if (bytes.starts_with("\xef\xbb\xbf")) return LenientUtf8(bytes.substr(3));
    const std::string label = MetaCharset(bytes);
    if (IsUtf8Label(label)) return LenientUtf8(bytes);
    if (IsGbkLabel(label)) return GbkToUtf8(bytes);
    return IsValidUtf8(bytes) ? std::string(bytes) : GbkToUtf8(bytes);
}

NoticeResult LoadNotice(Fetcher* fetcher, const std::string& address, double timeoutSeconds, const std::atomic<bool>* cancel)
{
    NoticeResult result;
    if (!IsWebAddress(address)) {
        result.message = "公告无法加载：公告地址不是 http 或 https 地址。可以照常进入游戏。";
        return result;
    }
    if (!fetcher) {
        result.message = "公告无法加载：本登陆器不能联网。";
        return result;
    }
    FetchLimits limits;
    // The stall timeout is given in seconds and converted to milliseconds: 30 becomes 30000.
    limits.stallTimeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
    limits.stallBytes = kStallBytes;
    limits.deadline = kNoticeDeadline;
    limits.maxBytes = kMaxNoticeBytes;
    limits.requireKnownEnd = true;
    StringSink sink;
    FetchGuard guard(limits, sink, cancel);
    const FetchResult fetched = fetcher->fetch(address, guard);
    if (!fetched.ok) {
        result.message = FailureLine(fetched.error);
        return result;
    }
    result.page = HtmlToText(DecodeNoticeBytes(sink.data), address);
    result.ok = true;
    return result;
}
