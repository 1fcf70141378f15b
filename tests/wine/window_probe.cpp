// Looks at the launcher's window from outside, as a player's screen reader or a test would. Prints
// UTF-8, one item a line, and exits 1 when a step misses its deadline.
//
//   window_probe.exe list <title> <items> <seconds>
//       waits until a top-level window with the title shows at least the given number of rows in
//       its server list; prints the title, the list's rows ("group: " for a group heading, "item: "
//       for a server) and the buttons' captions, then asks the window to close and waits until it
//       is gone.
//   window_probe.exe notice <title> <server> <seconds>
//       chooses the server of that name in the window's list as a click would, waits until its
//       notice has arrived, prints it ("notice: " a line), its links ("link: "), whether the start
//       button is on ("start: on"), then presses the down arrow in the list and prints the row it
//       lands on ("down: "). The window stays open.
//   window_probe.exe row <title> <row> <seconds>
//       prints the server list's selected row ("selected: ") and the screen point at the middle of
//       the row with that text ("point: x y"), for a real click there. The window stays open.
//   window_probe.exe title <title> 0 <seconds>
//       waits until a visible top-level window has exactly that title; prints it, asks the window
//       to close and waits until it is gone.
//   window_probe.exe layout <title> 0 <seconds>
//       waits for the window; prints the system's DPI, the window's client size and each
//       control's class, place and size in pixels, then closes it.
//   window_probe.exe picture <title> <file.bmp> <seconds>
//       waits for the window and saves what the screen shows of it as a BMP file.
//   window_probe.exe press <title> <button id> <seconds>
//       waits for a message box titled <title> with that button (IDOK 1, IDYES 6, IDNO 7), prints
//       its text and presses the button.
//   window_probe.exe wait <title> <text> <seconds>
//       waits until a visible control of the window titled <title> shows a text containing <text>;
//       prints every static text and button of the window: "control: <text> [enabled|disabled]
//       [visible|hidden]".
//   window_probe.exe click <title> <caption> <seconds>
//       waits until the window's button with that caption is visible and enabled, and presses it.
//   window_probe.exe close <title> 0 <seconds>
//       waits for the window and asks it to close, without waiting for it to go (it may ask first).
//   window_probe.exe short <path> 0 0
//       prints the path as the system spells it with short (8.3) names ("short: "), another
//       spelling of the same folder for a launcher's --client-dir.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Print(const std::wstring& text)
{
    const std::wstring line = text + L"\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring TextOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The launcher's control ids (launcher/win/LauncherWindow.cpp, NoticeView.h).
constexpr int kServerListId = 101, kStartButtonId = 105, kNoticeTextId = 201, kNoticeLinksId = 203;
// A server list row's item data for a group heading (launcher/win/ServerListBox.h).
constexpr LRESULT kHeadingData = 0;
const std::wstring kLoading = L"公告加载中…";

std::wstring ListText(HWND list, LRESULT row)
{
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
    std::wstring item(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return item;
}

// An edit control keeps its own text: from another process only WM_GETTEXT reads it.
std::wstring EditText(HWND edit)
{
    const LRESULT length = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    const LRESULT got = SendMessageW(edit, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK FindTitled(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    if (IsWindowVisible(window) && TextOf(window) == search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK PrintButton(HWND child, LPARAM)
{
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    if (lstrcmpiW(cls, L"Button") == 0) Print(L"button: " + TextOf(child));
    return TRUE;
}


BOOL CALLBACK FindMessageBox(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (IsWindowVisible(window) && lstrcmpW(cls, L"#32770") == 0 && TextOf(window) == search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int Press(const std::wstring& title, int button, ULONGLONG deadline)
{
    Search search{title};
    HWND control = nullptr;
    while (GetTickCount64() < deadline) {
        search.found = nullptr;
        EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&search));
        control = search.found ? GetDlgItem(search.found, button) : nullptr;
        if (control) break;
        Sleep(100);
    }
    if (!control) {
        Print(L"no message box titled " + title + L" with button " + std::to_wstring(button));
        return 1;
    }
    // A message box's text is the static control 0xFFFF.
    Print(L"text: " + TextOf(GetDlgItem(search.found, 0xFFFF)));
    PostMessageW(control, BM_CLICK, 0, 0);
    while (GetTickCount64() < deadline) {
        if (!IsWindow(search.found)) {
            Print(L"pressed");
            return 0;
        }
        Sleep(100);
    }
    Print(L"the message box stayed");
    return 1;
}

int List(const std::wstring& title, long items, ULONGLONG deadline)
{
    Search search{title};
    HWND list = nullptr;
    LRESULT count = 0;
    while (GetTickCount64() < deadline) {
        search.found = nullptr;
        EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
        list = search.found ? GetDlgItem(search.found, kServerListId) : nullptr;
        // SendMessageTimeout: a window that hangs fails the probe instead of holding it.
        DWORD_PTR result = 0;
        if (list && SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &result)) count = static_cast<LRESULT>(result);
        if (count >= items) break;
        Sleep(100);
    }
    if (!search.found) {
        Print(L"no window titled " + search.title);
        return 1;
    }
    if (count < items) {
        Print(L"the list shows " + std::to_wstring(count) + L" items");
        return 1;
    }
    Print(L"title: " + TextOf(search.found));
    for (LRESULT i = 0; i < count; ++i) {
        const bool heading = SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == kHeadingData;
        Print((heading ? L"group: " : L"item: ") + ListText(list, i));
    }
    EnumChildWindows(search.found, PrintButton, 0);

    PostMessageW(search.found, WM_CLOSE, 0, 0);
    while (GetTickCount64() < deadline) {
        if (!IsWindow(search.found)) {
            Print(L"closed");
            return 0;
        }
        Sleep(100);
    }
    Print(L"the window did not close");
    return 1;
}

int Notice(const std::wstring& title, const std::wstring& server, ULONGLONG deadline)
{
    Search search{title};
    HWND list = nullptr;
    LRESULT row = -1;
    while (GetTickCount64() < deadline && row < 0) {
        search.found = nullptr;
        EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
        list = search.found ? GetDlgItem(search.found, kServerListId) : nullptr;
        DWORD_PTR count = 0;
        if (list && SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count))
            for (LRESULT i = 0; i < static_cast<LRESULT>(count) && row < 0; ++i)
                if (ListText(list, i) == server) row = i;
        if (row < 0) Sleep(100);
    }
    if (row < 0) {
        Print(L"no window titled " + title + L" lists " + server);
        return 1;
    }
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
    SendMessageW(search.found, WM_COMMAND, MAKEWPARAM(kServerListId, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    HWND text = GetDlgItem(search.found, kNoticeTextId);
    std::wstring notice;
    while (GetTickCount64() < deadline) {
        notice = EditText(text);
        if (!notice.empty() && notice != kLoading) break;
        Sleep(100);
    }
    if (notice.empty() || notice == kLoading) {
        Print(L"no notice arrived: " + notice);
        return 1;
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = notice.find(L"\r\n", start);
        Print(L"notice: " + notice.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = end + 2;
    }
    HWND links = GetDlgItem(search.found, kNoticeLinksId);
    const LRESULT linkCount = SendMessageW(links, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < linkCount; ++i) Print(L"link: " + ListText(links, i));
    Print(IsWindowEnabled(GetDlgItem(search.found, kStartButtonId)) ? L"start: on" : L"start: off");
    SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    const LRESULT now = SendMessageW(list, LB_GETCURSEL, 0, 0);
    Print(L"down: " + (now >= 0 ? ListText(list, now) : std::wstring(L"(none)")));
    return 0;
}

int Row(const std::wstring& title, const std::wstring& text, ULONGLONG deadline)
{
    Search search{title};
    HWND list = nullptr;
    LRESULT row = -1;
    while (GetTickCount64() < deadline && row < 0) {
        search.found = nullptr;
        EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
        list = search.found ? GetDlgItem(search.found, kServerListId) : nullptr;
        const LRESULT count = list ? SendMessageW(list, LB_GETCOUNT, 0, 0) : 0;
        for (LRESULT i = 0; i < count && row < 0; ++i)
            if (ListText(list, i) == text) row = i;
        if (row < 0) Sleep(100);
    }
    if (row < 0) {
        Print(L"no window titled " + title + L" lists " + text);
        return 1;
    }
    const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    Print(L"selected: " + (selected >= 0 ? ListText(list, selected) : std::wstring(L"(none)")));
    RECT item{};
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    POINT middle{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
    ClientToScreen(list, &middle);
    Print(L"point: " + std::to_wstring(middle.x) + L" " + std::to_wstring(middle.y));
    return 0;
}

// Asks the window to close and waits until it is gone.
int CloseAndWait(HWND window, ULONGLONG deadline)
{
    PostMessageW(window, WM_CLOSE, 0, 0);
    while (GetTickCount64() < deadline) {
        if (!IsWindow(window)) {
            Print(L"closed");
            return 0;
        }
        Sleep(100);
    }
    Print(L"the window did not close");
    return 1;
}

HWND WaitForTitled(const std::wstring& title, ULONGLONG deadline)
{
    Search search{title};
    while (GetTickCount64() < deadline && !search.found) {
        EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    if (!search.found) Print(L"no window titled " + title);
    return search.found;
}

int Title(const std::wstring& title, ULONGLONG deadline)
{
    HWND window = WaitForTitled(title, deadline);
    if (!window) return 1;
    Print(L"title: " + TextOf(window));
    return CloseAndWait(window, deadline);
}

struct Controls {
    std::wstring text;       // looked for
    HWND found = nullptr;    // a visible control whose text contains it
    bool print = false;
    bool button = false;     // only buttons whose caption is exactly text, enabled
};

BOOL CALLBACK VisitControl(HWND child, LPARAM parameter)
{
    auto* c = reinterpret_cast<Controls*>(parameter);
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    const bool isButton = lstrcmpiW(cls, L"Button") == 0;
    if (lstrcmpiW(cls, L"Static") != 0 && !isButton) return TRUE;
    const std::wstring text = TextOf(child);
    if (c->print)
        Print(L"control: " + text + (IsWindowEnabled(child) ? L" [enabled]" : L" [disabled]")
            + (IsWindowVisible(child) ? L" [visible]" : L" [hidden]"));
    const bool match = c->button ? isButton && text == c->text && IsWindowEnabled(child) : text.find(c->text) != std::wstring::npos;
    if (!c->found && match && IsWindowVisible(child)) c->found = child;
    return TRUE;
}

// Waits for a control of the window titled title: a text (wait) or an enabled button (click).
int Control(const std::wstring& title, const std::wstring& text, bool click, ULONGLONG deadline)
{
    Search search{title};
    Controls controls{text, nullptr, false, click};
    while (GetTickCount64() < deadline) {
        search.found = nullptr;
        EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
        if (search.found) EnumChildWindows(search.found, VisitControl, reinterpret_cast<LPARAM>(&controls));
        if (controls.found) break;
        Sleep(50);
    }
    if (search.found) {
        Controls all{text, nullptr, true, click};
        EnumChildWindows(search.found, VisitControl, reinterpret_cast<LPARAM>(&all));
    }
    if (!controls.found) {
        Print(L"no control " + text + L" in a window titled " + title);
        return 1;
    }
    if (click) {
        PostMessageW(controls.found, BM_CLICK, 0, 0);
        Print(L"clicked");
    }
    return 0;
}

int AskToClose(const std::wstring& title, ULONGLONG deadline)
{
    HWND window = WaitForTitled(title, deadline);
    if (!window) return 1;
    PostMessageW(window, WM_CLOSE, 0, 0);
    Print(L"asked to close");
    return 0;
}

BOOL CALLBACK PrintPlace(HWND child, LPARAM parent)
{
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, reinterpret_cast<HWND>(parent), reinterpret_cast<POINT*>(&r), 2);
    Print(L"control: " + std::wstring(cls) + L" " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" "
        + std::to_wstring(r.right - r.left) + L" " + std::to_wstring(r.bottom - r.top));
    return TRUE;
}

// The system's DPI, the window's client size and every control's place in it, in pixels.
int Layout(const std::wstring& title, ULONGLONG deadline)
{
    // Physical pixels: an unaware probe would be shown coordinates scaled back to 96 DPI.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HWND window = WaitForTitled(title, deadline);
    if (!window) return 1;
    RECT client{};
    GetClientRect(window, &client);
    Print(L"dpi: " + std::to_wstring(GetDpiForSystem()));
    Print(L"client: " + std::to_wstring(client.right) + L" " + std::to_wstring(client.bottom));
    EnumChildWindows(window, PrintPlace, reinterpret_cast<LPARAM>(window));
    return CloseAndWait(window, deadline);
}

// Saves what the screen shows of the window's client area as a 24-bit BMP file, for the
// README's pictures; leaves the window open.
int Picture(const std::wstring& title, const std::wstring& path, ULONGLONG deadline)
{
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HWND window = WaitForTitled(title, deadline);
    if (!window) return 1;
    SetForegroundWindow(window);
    Sleep(500);   // let it paint
    // The client area: without a window manager on the test's X server the frame is not drawn.
    RECT r{};
    GetClientRect(window, &r);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD rowBytes = static_cast<DWORD>((w * 3 + 3) & ~3);
    BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + rowBytes * h), 0, 0,
        static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))};
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = out != INVALID_HANDLE_VALUE && WriteFile(out, &file, sizeof file, &written, nullptr)
        && WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr)
        && WriteFile(out, bits, rowBytes * static_cast<DWORD>(h), &written, nullptr);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    Print(ok ? L"picture: " + std::to_wstring(w) + L"x" + std::to_wstring(h) : L"cannot write " + path);
    return ok ? 0 : 1;
}

int Short(const std::wstring& path)
{
    std::wstring shortPath(32768, L'\0');
    shortPath.resize(GetShortPathNameW(path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size())));
    Print(L"short: " + shortPath);
    return shortPath.empty() ? 1 : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) {
        Print(L"usage: window_probe.exe list|title|layout|picture|press|wait|click|close|notice|row|short <title or path> "
              L"<items, button id, text, file, server or row> <seconds>");
        return 2;
    }
    const std::wstring mode = argv[1];
    const long number = std::wcstol(argv[3], nullptr, 10);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::wcstol(argv[4], nullptr, 10)) * 1000;
    if (mode == L"list") return List(argv[2], number, deadline);
    if (mode == L"title") return Title(argv[2], deadline);
    if (mode == L"layout") return Layout(argv[2], deadline);
    if (mode == L"picture") return Picture(argv[2], argv[3], deadline);
    if (mode == L"press") return Press(argv[2], static_cast<int>(number), deadline);
    if (mode == L"wait") return Control(argv[2], argv[3], false, deadline);
    if (mode == L"click") return Control(argv[2], argv[3], true, deadline);
    if (mode == L"close") return AskToClose(argv[2], deadline);
    if (mode == L"notice") return Notice(argv[2], argv[3], deadline);
    if (mode == L"row") return Row(argv[2], argv[3], deadline);
    if (mode == L"short") return Short(argv[2]);
    Print(L"unknown mode " + mode);
    return 2;
}
