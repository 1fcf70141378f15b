// A web page as the launcher shows it: its text only, with its paragraphs and line breaks, and
// the http and https links it holds. Nothing of the page is ever loaded or run: scripts, styles
// and their contents are dropped, images and every other embedded thing are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct HtmlLink {
    std::string text;      // the link's text, plain, on one line (its address when it has none)
    std::string address;   // an absolute http or https address
};

struct HtmlText {
    std::string text;              // plain UTF-8 (see PlainText), lines separated by "\n"
    std::vector<HtmlLink> links;   // in page order, each address once
};

// The page's links: at most this many, each address at most this long.
constexpr std::size_t kMaxHtmlLinks = 100;
constexpr std::size_t kMaxHtmlLinkBytes = 2048;

// html: the page already decoded to UTF-8. base: the address it came from, against which its
// relative links are resolved. One pass over the input: time and memory grow linearly with it,
// whatever the markup (unterminated tags, comments and scripts end the text at the end of input).
HtmlText HtmlToText(std::string_view html, std::string_view base);

// href resolved against base, or empty unless the result is an http or https address.
std::string ResolveWebLink(std::string_view base, std::string_view href);
