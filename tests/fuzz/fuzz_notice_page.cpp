// A server's notice page comes from whatever web server the list names. Whatever its bytes, the
// text shown is plain UTF-8 (no control character but the line break, nothing a terminal or a
// label would obey), within a small multiple of the page, and every link is an http or https
// address.
#include "HtmlText.h"
#include "Notice.h"
#include "Text.h"
#include "FuzzCheck.h"

#include "util/ListFiles.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool PlainUtf8Lines(std::string_view text)
{
    if (!IsValidUtf8(text)) return false;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string html = DecodeNoticeBytes(bytes);
    FUZZ_REQUIRE(IsValidUtf8(html));
    FUZZ_REQUIRE(html.size() <= 3 * bytes.size());
    const HtmlText page = HtmlToText(html, "http://notice.example/dir/page.html");
    FUZZ_REQUIRE(PlainUtf8Lines(page.text));
    FUZZ_REQUIRE(page.text.size() <= 4 * html.size());
    FUZZ_REQUIRE(page.text.empty() || (page.text.front() != '\n' && page.text.back() != '\n'));
    FUZZ_REQUIRE(page.links.size() <= kMaxHtmlLinks);
    for (const HtmlLink& link : page.links) {
        FUZZ_REQUIRE(IsWebAddress(link.address));
        FUZZ_REQUIRE(link.address.size() <= kMaxHtmlLinkBytes);
        FUZZ_REQUIRE(!link.text.empty() && link.text.find('\n') == std::string::npos && PlainUtf8Lines(link.text));
    }
    return 0;
}
