// A server's notice page, fetched and shown as plain text (see HtmlText.h), never as a page.
#pragma once

#include "Fetch.h"
#include "HtmlText.h"

#include <atomic>
#include <string>
#include <string_view>

// The page's bytes as UTF-8: a UTF-8 byte-order mark or a <meta> charset early in the page
// decides; otherwise valid UTF-8 stays UTF-8 and anything else is read as GBK, the two encodings
// pages for Chinese players come in. Bytes that do not decode become U+FFFD.
std::string DecodeNoticeBytes(std::string_view bytes);

struct NoticeResult {
    bool ok = false;
    HtmlText page;          // when ok
    std::string message;    // when !ok: one line for the player, "公告无法加载：..."
};

// Fetches the notice address (UTF-8, as ServerChoice::notice) with the notice limits (http and
// https only, kMaxNoticeBytes, kNoticeDeadline, the stall rule of timeoutSeconds) and converts it.
// Without a fetcher only the address is checked.
NoticeResult LoadNotice(Fetcher* fetcher, const std::string& address, double timeoutSeconds,
    const std::atomic<bool>* cancel = nullptr);
