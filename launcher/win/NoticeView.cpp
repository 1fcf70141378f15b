/*
 * Builds the notice pane's three child controls and fills them from pages that a NoticeLoader
 * fetches on its own thread with its own WinHttpFetcher. Each showNotice() takes a new ticket.
 * Results come back to the window's thread through a posted message carrying a heap copy, and
 * received() drops any whose ticket is not the latest, so a slow page for an earlier server never
 * replaces the current one.
 */
#include "NoticeView.h"

#include "WinHttpFetcher.h"
#include "WinText.h"
#include "util/ListFiles.h"

NoticeView::NoticeView(double timeoutSeconds, std::function<void(const std::string&)> open) : open_(std::move(open))
{
    // The view's own fetcher: the window's is busy with the lists meanwhile.
    loader_ = std::make_unique<NoticeLoader>([] { return std::make_unique<WinHttpFetcher>(); }, timeoutSeconds,
        [this](std::uint64_t ticket, const NoticeResult& result) {
            // Runs on the loader's thread; received() deletes the copy, or it is deleted here when
            // there is no window yet or the post fails.
            auto* copy = new NoticeResult(result);
            if (!window_ || !PostMessageW(window_, kNoticeMessage, static_cast<WPARAM>(ticket), reinterpret_cast<LPARAM>(copy)))
                delete copy;
        });
}

NoticeView::~NoticeView()
{
    stop();
}

void NoticeView::stop()
{
    loader_->stop();
}

void NoticeView::create(HWND window, int x, int y, int width, int height, const Place& place)
{
    window_ = window;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [&](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int top, int h, int id) {
        HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        return place(control, x, top, width, h);
    };
    // Layout example: height 300 gives the text 300-74-20-4 = 202, the label at y+206 and the link
    // list at y+226, leaving a 4-unit gap.
    const int linksHeight = 74, labelHeight = 20;
    // An edit control shows text only: no markup, no image, nothing fetched.
    text_ = make(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, y,
        height - linksHeight - labelHeight - 4, IdText);
    SendMessageW(text_, EM_SETLIMITTEXT, 0, 0);   // a page may hold more than the default 32 K characters
    linksLabel_ = make(0, L"STATIC", L"公告中的链接（双击在浏览器中打开）:", SS_NOPREFIX, y + height - linksHeight - labelHeight,
        labelHeight, IdLinksLabel);
    links_ = make(WS_EX_CLIENTEDGE, L"LISTBOX", L"", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
        y + height - linksHeight, linksHeight, IdLinks);
}

void NoticeView::setText(const std::string& utf8)
{
    // An edit control breaks lines at CR LF only.
    std::wstring text;
    for (const wchar_t c : WideText(utf8)) {
        if (c == L'\n') text += L'\r';
        text += c;
    }
    SetWindowTextW(text_, text.c_str());
}

void NoticeView::showNotice(const ServerChoice* server)
{
    addresses_.clear();
    SendMessageW(links_, LB_RESETCONTENT, 0, 0);
    if (!server) {
        // Bumping the ticket without a load makes any page still on its way stale, so a cleared
        // view stays empty.
        ++ticket_;
        setText("");
        return;
    }
    setText("公告加载中…");
    ticket_ = loader_->load(server->notice);
}

void NoticeView::received(WPARAM ticket, LPARAM lParam)
{
    // Owned before the ticket check so that a stale result is freed as well.
    const std::unique_ptr<NoticeResult> result(reinterpret_cast<NoticeResult*>(lParam));
    if (static_cast<std::uint64_t>(ticket) != ticket_) return;
    if (!result->ok) {
        setText(result->message);
        return;
    }
    setText(result->page.text.empty() ? std::string("（公告页没有文字）") : result->page.text);
    for (const HtmlLink& link : result->page.links) {
        // Kept in the same order as the list's rows, so a row index picks its address in
        // command().
        addresses_.push_back(link.address);
        const std::wstring item = WideText(link.text + "  " + link.address);
        SendMessageW(links_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
}

bool NoticeView::command(int id, int code)
{
    // True for all three ids, even when the code is not a double click, so the window handles none
    // of them itself.
    if (id != IdLinks && id != IdText && id != IdLinksLabel) return false;
    if (id == IdLinks && code == LBN_DBLCLK) {
        const LRESULT row = SendMessageW(links_, LB_GETCURSEL, 0, 0);
        // Only http and https reach the shell, whatever the page held.
        if (row >= 0 && static_cast<std::size_t>(row) < addresses_.size() && IsWebAddress(addresses_[static_cast<std::size_t>(row)]))
            open_(addresses_[static_cast<std::size_t>(row)]);
    }
    return true;
}
