// The chosen server's notice page in the Windows window: its text in a read-only multi-line edit
// control and its http and https links in a list box below, opened in the browser only on a
// player's double click. The page is loaded on the NoticeLoader's thread; its result reaches the
// window as kNoticeMessage, which the window hands to received().
#pragma once

#include "NoticeLoader.h"
#include "Ui.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

class NoticeView {
public:
    // Posted to the window: wParam the ticket, lParam a NoticeResult* the receiver deletes.
    static constexpr UINT kNoticeMessage = WM_APP + 0x100;
    enum : int { IdText = 201, IdLinksLabel, IdLinks };

    // open: opens an http or https address in the browser.
    NoticeView(double timeoutSeconds, std::function<void(const std::string&)> open);
    ~NoticeView();
    NoticeView(const NoticeView&) = delete;
    NoticeView& operator=(const NoticeView&) = delete;

    // place puts a control at x, y, w, h (the window's layout units) and gives it the window's font.
    using Place = std::function<HWND(HWND control, int x, int y, int w, int h)>;
    void create(HWND window, int x, int y, int width, int height, const Place& place);
    // Loads and shows the server's notice; nullptr clears the view.
    void showNotice(const ServerChoice* server);
    void received(WPARAM ticket, LPARAM result);
    // WM_COMMAND from one of its controls; true when it was one.
    bool command(int id, int code);
    // No delivery after this (the window is going).
    void stop();

private:
    void setText(const std::string& utf8);

    std::unique_ptr<NoticeLoader> loader_;
    std::function<void(const std::string&)> open_;
    std::uint64_t ticket_ = 0;
    std::vector<std::string> addresses_;
    HWND window_ = nullptr, text_ = nullptr, linksLabel_ = nullptr, links_ = nullptr;
};
