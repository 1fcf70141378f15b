#include "HtmlText.h"

#include "HtmlEntities.h"
#include "Text.h"
#include "util/ListFiles.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace {

constexpr std::size_t kMaxStoredName = 16;        // longer tag and attribute names match nothing
constexpr std::size_t kMaxLinkTextBytes = 200;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiAlnum(char c)
{
    return IsAsciiLetter(c) || (c >= '0' && c <= '9');
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class Kind { Other, Break, Line, Paragraph, Cell, Pre, Anchor, RawText, Hidden };

struct Element {
    const char* name;
    Kind kind;
};

constexpr Element kElements[] = {
    {"br", Kind::Break}, {"p", Kind::Paragraph}, {"pre", Kind::Pre}, {"listing", Kind::Pre}, {"a", Kind::Anchor},
    {"td", Kind::Cell}, {"th", Kind::Cell},
    // Their contents are never shown: code, styles, frames' fallbacks, the document's title, form
    // fields' initial text.
    {"script", Kind::RawText}, {"style", Kind::RawText}, {"xmp", Kind::RawText}, {"iframe", Kind::RawText},
    {"noembed", Kind::RawText}, {"noframes", Kind::RawText}, {"title", Kind::RawText}, {"textarea", Kind::RawText},
    // Parsed, but inert: nothing inside is shown.
    {"template", Kind::Hidden},
    {"div", Kind::Line}, {"li", Kind::Line}, {"ul", Kind::Line}, {"ol", Kind::Line}, {"dl", Kind::Line},
    {"dt", Kind::Line}, {"dd", Kind::Line}, {"tr", Kind::Line}, {"table", Kind::Line}, {"caption", Kind::Line},
    {"h1", Kind::Line}, {"h2", Kind::Line}, {"h3", Kind::Line}, {"h4", Kind::Line}, {"h5", Kind::Line},
    {"h6", Kind::Line}, {"hr", Kind::Line}, {"blockquote", Kind::Line}, {"center", Kind::Line},
    {"section", Kind::Line}, {"article", Kind::Line}, {"header", Kind::Line}, {"footer", Kind::Line},
    {"nav", Kind::Line}, {"aside", Kind::Line}, {"main", Kind::Line}, {"address", Kind::Line},
    {"figure", Kind::Line}, {"figcaption", Kind::Line}, {"form", Kind::Line}, {"fieldset", Kind::Line},
    {"details", Kind::Line}, {"summary", Kind::Line}, {"body", Kind::Line}, {"html", Kind::Line},
};

Kind KindOf(std::string_view name)
{
    for (const Element& e : kElements)
        if (name == e.name) return e.kind;
    return Kind::Other;
}

// A tag as far as the text needs it.
struct Tag {
    std::string name;      // lower case, at most kMaxStoredName bytes
    bool end = false;
    bool hasHref = false;
    std::string href;      // raw, at most kMaxHtmlLinkBytes bytes
    bool hrefTooLong = false;
};

// Reads the tag whose name starts at s[i]; returns the index after its '>', or npos when the
// input ends inside it (the tag is then dropped, as browsers drop it).
std::size_t ReadTag(std::string_view s, std::size_t i, Tag& tag)
{
    std::size_t j = i;
    while (j < s.size() && !IsSpace(s[j]) && s[j] != '/' && s[j] != '>') {
        if (tag.name.size() <= kMaxStoredName) tag.name += Lower(s[j]);
        ++j;
    }
    for (;;) {
        while (j < s.size() && (IsSpace(s[j]) || s[j] == '/')) ++j;
        if (j >= s.size()) return std::string_view::npos;
        if (s[j] == '>') return j + 1;
        std::string attribute;
        // An attribute name may start with '=' (it is then part of the name).
        do {
            if (attribute.size() <= kMaxStoredName) attribute += Lower(s[j]);
            ++j;
        } while (j < s.size() && !IsSpace(s[j]) && s[j] != '/' && s[j] != '>' && s[j] != '=');
        while (j < s.size() && IsSpace(s[j])) ++j;
        if (j >= s.size()) return std::string_view::npos;
        if (s[j] != '=') continue;
        ++j;
        while (j < s.size() && IsSpace(s[j])) ++j;
        if (j >= s.size()) return std::string_view::npos;
        std::size_t start = j, stop;
        if (s[j] == '"' || s[j] == '\'') {
            const char quote = s[j];
            start = j + 1;
            stop = s.find(quote, start);
            if (stop == std::string_view::npos) return std::string_view::npos;
            j = stop + 1;
        } else {
            while (j < s.size() && !IsSpace(s[j]) && s[j] != '>') ++j;
            stop = j;
        }
        if (attribute == "href" && !tag.hasHref) {
            tag.hasHref = true;
            if (stop - start > kMaxHtmlLinkBytes) tag.hrefTooLong = true;
            else tag.href.assign(s.substr(start, stop - start));
        }
    }
}

// Where the raw text of element name that starts at s[i] ends: the index of its end tag's '<', or
// the end of input. Each '<' is looked at once, over at most the name's length.
std::size_t RawTextEnd(std::string_view s, std::size_t i, std::string_view name)
{
    for (std::size_t j = s.find('<', i); j != std::string_view::npos; j = s.find('<', j + 1)) {
        if (j + 2 + name.size() > s.size() || s[j + 1] != '/') continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) same = Lower(s[j + 2 + k]) == name[k];
        if (!same) continue;
        const std::size_t after = j + 2 + name.size();
        if (after == s.size() || IsSpace(s[after]) || s[after] == '/' || s[after] == '>') return j;
    }
    return s.size();
}

// The text as a browser lays it out: runs of white space collapse to one space, and a block's
// edges ask for line breaks that merge with their neighbours' (a paragraph for two).
class TextBuilder {
public:
    void character(std::string_view utf8)
    {
        if (hidden_ > 0) return;
        if (!out_.empty()) {
            while (newlines_ < owed_) newline();
            if (space_ && newlines_ == 0) out_ += ' ';
        }
        owed_ = 0;
        space_ = false;
        newlines_ = 0;
        out_.append(utf8);
    }
    void space()
    {
        if (hidden_ > 0) return;
        if (pre_ > 0) character(" ");
        else space_ = true;
    }
    // A line break in the source: white space, except in preformatted text.
    void sourceBreak()
    {
        if (hidden_ > 0) return;
        if (pre_ > 0) hardBreak();
        else space_ = true;
    }
    void hardBreak()
    {
        // Breaks before any text are dropped, as the text is trimmed anyway.
        if (hidden_ > 0 || out_.empty()) return;
        while (newlines_ < owed_) newline();
        owed_ = 0;
        space_ = false;
        newline();
    }
    void block(int breaks)
    {
        if (hidden_ > 0) return;
        space_ = false;
        owed_ = std::max(owed_, breaks);
    }
    void tab()
    {
        if (hidden_ > 0 || pre_ > 0) return;
        space_ = true;
    }
    std::size_t size() const { return out_.size(); }
    std::string_view since(std::size_t at) const { return std::string_view(out_).substr(std::min(at, out_.size())); }
    int pre_ = 0, hidden_ = 0;

    std::string finish()
    {
        while (!out_.empty() && out_.back() == '\n') out_.pop_back();
        return std::move(out_);
    }

private:
    void newline()
    {
        out_ += '\n';
        ++newlines_;
    }
    std::string out_;
    int owed_ = 0, newlines_ = 0;
    bool space_ = false;
};

// Every line made plain: no control character, reordering mark or invalid byte reaches a window.
std::string PlainLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = text.find('\n', start);
        out += PlainText(text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
        if (stop == std::string_view::npos) return out;
        out += text[stop];
        start = stop + 1;
    }
}

// A link's text on one line, plain and bounded.
std::string LinkText(std::string_view text)
{
    std::string line;
    bool space = false;
    for (const char c : text) {
        if (IsSpace(c)) {
            space = !line.empty();
            continue;
        }
        if (space) line += ' ';
        space = false;
        line += c;
        if (line.size() >= kMaxLinkTextBytes) break;
    }
    // Never cut a character in two.
    if (line.size() >= kMaxLinkTextBytes) {
        std::size_t lead = line.size();
        while (lead > 0 && (static_cast<unsigned char>(line[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead > 0) {
            const auto b = static_cast<unsigned char>(line[lead - 1]);
            const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (lead - 1 + length > line.size()) line.resize(lead - 1);
        }
    }
    return PlainText(line);
}

} // namespace

std::string ResolveWebLink(std::string_view base, std::string_view href)
{
    // Browsers ignore white space around an address and tabs and line breaks inside it.
    std::string h;
    for (const char c : href)
        if (c != '\t' && c != '\n' && c != '\r') h += c;
    while (!h.empty() && static_cast<unsigned char>(h.front()) <= 0x20) h.erase(h.begin());
    while (!h.empty() && static_cast<unsigned char>(h.back()) <= 0x20) h.pop_back();
    std::string spaced;
    for (const char c : h) spaced += c == ' ' ? std::string("%20") : std::string(1, c);
    h = std::move(spaced);
    if (h.empty() || h[0] == '#') return {};

    std::size_t scheme = 0;
    while (scheme < h.size() && (IsAsciiAlnum(h[scheme]) || h[scheme] == '+' || h[scheme] == '-' || h[scheme] == '.')) ++scheme;
    std::string resolved;
    if (scheme > 0 && scheme < h.size() && h[scheme] == ':' && IsAsciiLetter(h[0])) {
        resolved = h;   // absolute: only http and https pass below
    } else if (IsWebAddress(base)) {
        const std::size_t authority = base.find("//") + 2;
        const std::size_t pathStart = std::min(base.find_first_of("/?#", authority), base.size());
        const std::string_view origin = base.substr(0, pathStart);
        const std::string_view baseScheme = base.substr(0, authority - 2);
        std::string_view path = base.substr(pathStart, base.find_first_of("?#", pathStart) - pathStart);
        if (h.starts_with("//")) resolved = std::string(baseScheme) + h;
        else if (h[0] == '/') resolved = std::string(origin) + h;
        else if (h[0] == '?') resolved = std::string(origin) + std::string(path.empty() ? "/" : path) + h;
        else {
            const std::size_t slash = path.rfind('/');
            const std::string_view folder = slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash + 1);
            resolved = std::string(origin) + std::string(folder) + h;
        }
    }
    if (!IsWebAddress(resolved) || resolved.size() > kMaxHtmlLinkBytes) return {};
    return resolved;
}

HtmlText HtmlToText(std::string_view s, std::string_view base)
{
    HtmlText result;
    TextBuilder text;
    std::set<std::string> seen;
    bool inLink = false;
    std::size_t linkStart = 0;
    std::string linkAddress;
    const auto closeLink = [&] {
        if (!inLink) return;
        inLink = false;
        if (result.links.size() >= kMaxHtmlLinks || !seen.insert(linkAddress).second) return;
        std::string shown = LinkText(text.since(linkStart));
        if (shown.empty()) shown = PlainText(linkAddress);
        result.links.push_back({std::move(shown), linkAddress});
    };

    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '<' && i + 1 < s.size()) {
            const char n = s[i + 1];
            if (IsAsciiLetter(n) || (n == '/' && i + 2 < s.size() && IsAsciiLetter(s[i + 2]))) {
                Tag tag;
                tag.end = n == '/';
                const std::size_t next = ReadTag(s, i + (tag.end ? 2 : 1), tag);
                if (next == std::string_view::npos) break;
                i = next;
                const Kind kind = KindOf(tag.name);
                switch (kind) {
                case Kind::Break:
                    text.hardBreak();
                    break;
                case Kind::Paragraph:
                    text.block(2);
                    break;
                case Kind::Line:
                    text.block(1);
                    break;
                case Kind::Cell:
                    text.tab();
                    break;
                case Kind::Pre:
                    text.block(1);
                    if (tag.end) text.pre_ = std::max(0, text.pre_ - 1);
                    else {
                        ++text.pre_;
                        // A line break right after the start tag is not part of the text.
                        if (i < s.size() && s[i] == '\n') ++i;
                    }
                    break;
                case Kind::Hidden:
                    if (tag.end) text.hidden_ = std::max(0, text.hidden_ - 1);
                    else ++text.hidden_;
                    break;
                case Kind::Anchor:
                    closeLink();
                    if (!tag.end && tag.hasHref && !tag.hrefTooLong && text.hidden_ == 0) {
                        linkAddress = ResolveWebLink(base, DecodeCharacterReferences(tag.href));
                        inLink = !linkAddress.empty();
                        linkStart = text.size();
                    }
                    break;
                case Kind::RawText:
                    if (!tag.end) {
                        const std::size_t end = RawTextEnd(s, i, tag.name);
                        i = end;
                        // Its end tag is read as any end tag; an unended one takes the rest.
                    }
                    break;
                case Kind::Other:
                    break;
                }
                continue;
            }
            if (n == '!' && s.substr(i, 4) == "<!--") {
                // "<!-->" and "<!--->" are empty comments; otherwise up to the next "-->".
                std::size_t j = i + 4;
                if (s.substr(j, 1) == ">") { i = j + 1; continue; }
                if (s.substr(j, 2) == "->") { i = j + 2; continue; }
                const std::size_t end = s.find("-->", j);
                if (end == std::string_view::npos) break;
                i = end + 3;
                continue;
            }
            if (n == '!' || n == '?' || n == '/') {
                // A declaration, a processing instruction or "</" not followed by a name: skipped
                // up to its '>'.
                const std::size_t end = s.find('>', i + 2);
                if (end == std::string_view::npos) break;
                i = end + 1;
                continue;
            }
        }
        if (c == '&') {
            std::uint32_t cp = 0;
            std::size_t next = 0;
            if (ReadCharacterReference(s, i, false, cp, next)) {
                i = next;
                if (cp == ' ' || cp == '\t' || cp == '\f') text.space();
                else if (cp == '\n' || cp == '\r') text.sourceBreak();
                else if (cp == 0xAD) {}   // a soft hyphen shows nothing
                else {
                    std::string utf8;
                    AppendUtf8(utf8, cp);
                    text.character(utf8);
                }
                continue;
            }
        }
        if (c == '\r') {
            text.sourceBreak();
            i += i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        if (c == '\n') text.sourceBreak();
        else if (IsSpace(c)) text.space();
        else {
            // A whole UTF-8 sequence at once (the input is decoded already), or one byte.
            std::size_t length = 1;
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0xC0) length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            length = std::min(length, s.size() - i);
            text.character(s.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    closeLink();
    result.text = PlainLines(text.finish());
    return result;
}
