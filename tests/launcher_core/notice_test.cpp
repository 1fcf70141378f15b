// A server's notice page as the launcher shows it: text only, whatever the page holds, and the
// servers as the window lists them under their groups.
#include "HtmlText.h"
#include "Notice.h"
#include "NoticeLoader.h"
#include "ServerGroups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

const char kBase[] = "http://notice.example/news/today.html?x=1";

} // namespace

TEST(HtmlToText, KeepsTheTextWithItsParagraphsAndLineBreaks)
{
    struct Row {
        const char* html;
        const char* text;
    };
    const Row rows[] = {
        {"plain words", "plain words"},
        {"  many \t\n spaces   between  ", "many spaces between"},
        {"<p>one</p><p>two</p>", "one\n\ntwo"},
        {"<div>a</div><div>b</div>c", "a\nb\nc"},
        {"a<br>b<br/>c<BR >d", "a\nb\nc\nd"},
        {"a<br><br>b", "a\n\nb"},
        {"<h1>Title</h1>\n<p>body <b>bold</b> <i>it</i></p>", "Title\n\nbody bold it"},
        {"<ul><li>one</li><li>two</li></ul>after", "one\ntwo\nafter"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
        {"<pre>\n  keep   this\n    layout</pre>after", "  keep   this\n    layout\nafter"},
        {"x<p></p><p></p><div></div>y", "x\n\ny"},
        {"<br><p>lead</p><br>", "lead"},
        // Character references, named and numeric, with and without their semicolon where browsers allow it.
        {"&lt;b&gt; &amp; &quot;q&quot; &apos;", "<b> & \"q\" '"},
        {"&#20844;&#x544A; &#X41;&#65", "\xe5\x85\xac\xe5\x91\x8a AA"},
        {"a&nbsp;&nbsp;b &copy 2024", "a\xc2\xa0\xc2\xa0" "b \xc2\xa9 2024"},
        {"&#0; &#xD800; &#x110000; &#99999999999999;", "\xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd"},
        {"&#150;&#147;", "\xe2\x80\x93\xe2\x80\x9c"},                          // as Windows-1252
        {"&bogus; &# &#x; & alone &apos", "&bogus; &# &#x; & alone &apos"},
        {"a&#10;&#32;&#9;b", "a b"},                                              // references to white space are white space
        {"&#27;[31m red&#x202E;", "\\x1b[31m red\\u202e"},                         // made plain, not obeyed
        {"soft&shy;hyphen", "softhyphen"},
        {"\xe4\xb8\x80\xe5\x8c\xba <b>\xe5\xbc\x80\xe6\x9c\x8d</b>", "\xe4\xb8\x80\xe5\x8c\xba \xe5\xbc\x80\xe6\x9c\x8d"},
    };
    for (const Row& r : rows) EXPECT_EQ(HtmlToText(r.html, kBase).text, r.text) << r.html;
}

// Nothing of a page but its text is kept, however the markup tries to smuggle more in, and a
// page that ends anywhere ends the text there.
TEST(HtmlToText, DropsScriptsStylesImagesAndBrokenMarkup)
{
    struct Row {
        const char* html;
        const char* text;
    };
    const Row rows[] = {
        {"a<script>alert('x')</script>b", "ab"},
        {"a<SCRIPT type=x>document.write('</scr' + 'ipt>')</SCRIPT >b", "ab"},
        {"a<script>var s = '</scriptx>'; </script>b", "ab"},
        {"a<script>if (1 < 2) {}</script/>b", "ab"},
        {"a<style>p { color: red }</style>b", "ab"},
        {"a<title>t</title><textarea>f</textarea><iframe>i</iframe>b", "ab"},
        {"a<script>never ended <p>text", "a"},
        {"a<img src=\"/dev/zero\" alt=\"picture\">b", "ab"},
        {"a<img src=x onerror=alert(1)//", "a"},
        {"a<!-- hidden <p>x</p> -->b<!---->c<!-->d", "abcd"},
        {"a<!-- never closed", "a"},
        {"<!DOCTYPE html><?xml x?><![CDATA[x]]>a", "a"},
        {"a <b class=\"x > y\" title='>'>b</b>", "a b"},
        {"a <b title=\"never closed>b", "a"},
        {"a<b", "a"},
        {"1 < 2 <3 a<", "1 < 2 <3 a<"},
        {"a</ >b</>c", "abc"},
        {"<template><p>inert</p><a href=/x>x</a></template>shown", "shown"},
        {"<<<a<<b>>>", "<<>>"},          // a tag named "a<<b"
        {"<p<p<p>x</p>>y", "x\n\n>y"},
        {"\x01\x7f" "ctl", "\\x01\\x7fctl"},
    };
    for (const Row& r : rows) {
        const HtmlText page = HtmlToText(r.html, kBase);
        EXPECT_EQ(page.text, r.text) << r.html;
        EXPECT_TRUE(page.links.empty()) << r.html;
    }
}

// Input an attacker can make as large as the notice limit: every form is read in one pass (a pass
// that went back over the input would not end within the test's time) and the result stays within
// a small multiple of the input.
TEST(HtmlToText, HostileInputStaysBounded)
{
    const std::size_t size = 256 * 1024;
    const std::string inputs[] = {
        std::string(size, '<'),
        "<a" + std::string(size, ' '),
        "<a href=\"" + std::string(size, 'x'),
        "<p title=" + std::string(size, 'x') + ">shown",
        "<script>" + std::string(size / 3, '<') + std::string(size / 3, '/') + "</scrip",
        std::string(size / 8, '\0') + std::string(size / 8, '\x1b'),
        [] {
            std::string s;
            while (s.size() < size) s += "<div><p><b><!-- -- ><a href=x>&#x1F600;&amp</div>\xff\xfe";
            return s;
        }(),
        [] {
            std::string s;
            while (s.size() < size) s += "<br>";
            return s;
        }(),
    };
    for (const std::string& input : inputs) {
        const HtmlText page = HtmlToText(input, kBase);
        EXPECT_LE(page.text.size(), 4 * input.size());
        EXPECT_LE(page.links.size(), kMaxHtmlLinks);
    }
    EXPECT_EQ(HtmlToText("<p title=" + std::string(size, 'x') + ">shown", kBase).text, "shown");
}

TEST(HtmlToText, CollectsTheHttpLinksResolvedAgainstThePage)
{
    const HtmlText page = HtmlToText(
        "<a href=\"https://a.example/x?y=1&amp;z=2\">First <b>link</b></a>"
        "<a href=/root>Root</a> <a href=\"rel/page.html\">Rel</a> <a href='//cdn.example/c'></a>"
        "<a href=\"?q\">Query</a> <a href=\"#top\">Top</a>"
        "<a href=\"javascript:alert(1)\">js</a><a href=\"file:///etc/passwd\">file</a>"
        "<a href=\"data:text/html,x\">data</a><a href=\" https://a.example/x?y=1&z=2 \">again</a>"
        "<a href=\"mailto:x@y\">mail</a><a>no address</a><a href=\"http://e.example/&#x202e;\x1b[1m\">ctl</a>",
        kBase);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"First link", "https://a.example/x?y=1&z=2"},
        {"Root", "http://notice.example/root"},
        {"Rel", "http://notice.example/news/rel/page.html"},
        {"http://cdn.example/c", "http://cdn.example/c"},
        {"Query", "http://notice.example/news/today.html?q"},
    };
    ASSERT_EQ(page.links.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(page.links[i].text, expected[i].first);
        EXPECT_EQ(page.links[i].address, expected[i].second);
    }
    EXPECT_EQ(ResolveWebLink("https://h.example", "a b"), "https://h.example/a%20b");
    EXPECT_EQ(ResolveWebLink("not a web address", "/x"), "");
    EXPECT_EQ(ResolveWebLink(kBase, "https://h.example/" + std::string(kMaxHtmlLinkBytes, 'x')), "");
}

TEST(DecodeNoticeBytes, Utf8OrGbkOrWhatTheMetaCharsetSays)
{
    const std::string gbk = "\xb9\xab\xb8\xe6";           // 公告 in GBK
    const std::string utf8 = "\xe5\x85\xac\xe5\x91\x8a";  // 公告 in UTF-8
    struct Row {
        std::string bytes;
        std::string text;
    };
    const Row rows[] = {
        {utf8, utf8},
        {gbk, utf8},
        {"\xef\xbb\xbf" + utf8, utf8},
        {"<meta charset=\"gbk\">" + gbk, "<meta charset=\"gbk\">" + utf8},
        {"<META http-equiv=Content-Type content='text/html; charset=GB2312'>" + gbk,
            "<META http-equiv=Content-Type content='text/html; charset=GB2312'>" + utf8},
        // Declared UTF-8 but broken: the broken bytes are replaced, not read as GBK.
        {"<meta charset=utf-8>" + gbk, "<meta charset=utf-8>\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        // Neither encoding: what does not decode becomes U+FFFD.
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"ok \xc3\xa9\xff", "ok \xe8\x8c\x85\xef\xbf\xbd"},   // not UTF-8: GBK, as far as it goes
    };
    for (const Row& r : rows) EXPECT_EQ(DecodeNoticeBytes(r.bytes), r.text) << r.bytes;
    EXPECT_EQ(HtmlToText(DecodeNoticeBytes("<p>" + gbk + "</p>\xff"), kBase).text, utf8 + "\n\n\xef\xbf\xbd");
}

TEST(GroupedServerRows, GroupsInListOrderWithTheirServersGathered)
{
    std::vector<ServerChoice> servers;
    for (const auto& [group, name] : std::vector<std::pair<std::string, std::string>>{
             {"East", "e1"}, {"", "loose1"}, {"West", "w1"}, {"East", "e2"}, {" ", "loose2"}, {"West", "w2"}}) {
        ServerChoice c;
        c.group = group;
        c.name = name;
        servers.push_back(c);
    }
    std::vector<std::string> shown;
    for (const ServerRow& r : GroupedServerRows(servers))
        shown.push_back(r.heading ? "[" + r.text + "]" : (r.underHeading ? "  " : "") + r.text + "#" + std::to_string(r.server));
    EXPECT_EQ(shown, (std::vector<std::string>{"[East]", "  e1#0", "  e2#3", "loose1#1", "loose2#4", "[West]", "  w1#2", "  w2#5"}));
    EXPECT_TRUE(GroupedServerRows({}).empty());
}

// The loader without a network: addresses it must not fetch fail at once, in Chinese, through the
// same delivery as a page, and a stopped loader delivers nothing more.
TEST(NoticeLoader, RefusesWhatIsNotAWebAddress)
{
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::pair<std::uint64_t, NoticeResult>> delivered;
    NoticeLoader loader({}, 5, [&](std::uint64_t ticket, const NoticeResult& result) {
        std::lock_guard<std::mutex> guard(lock);
        delivered.emplace_back(ticket, result);
        done.notify_all();
    });
    const std::uint64_t ticket = loader.load("file:///dev/zero");
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return !delivered.empty(); }));
        EXPECT_EQ(delivered.back().first, ticket);
        EXPECT_FALSE(delivered.back().second.ok);
        EXPECT_EQ(delivered.back().second.message, "公告无法加载：公告地址不是 http 或 https 地址。可以照常进入游戏。");
    }
    loader.stop();
    EXPECT_GT(loader.load("javascript:x"), ticket);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(delivered.size(), 1u);
}
