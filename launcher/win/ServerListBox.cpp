#include "ServerListBox.h"

#include "CommonControls.h"
#include "ServerGroups.h"
#include "WinText.h"

#include <commctrl.h>

namespace {

constexpr int kIndent = 14;   // servers under a heading, in pixels

} // namespace

ServerListBox::~ServerListBox()
{
    if (bold_) DeleteObject(bold_);
}

HWND ServerListBox::create(HWND parent, int id, int x, int y, int width, int height, HFONT font)
{
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS,
        x, y, width, height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (font) SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    useFont(font);
    CommonControls::SetSubclass(list_, Subclass, 1, reinterpret_cast<DWORD_PTR>(this));
    return list_;
}

// The headings' bold face and the rows' height follow the list's font, which the window changes
// with the monitor's scaling.
void ServerListBox::useFont(HFONT font)
{
    font_ = font;
    if (bold_) DeleteObject(bold_);
    bold_ = nullptr;
    LOGFONTW face{};
    if (font && GetObjectW(font, sizeof face, &face)) {
        face.lfWeight = FW_BOLD;
        bold_ = CreateFontIndirectW(&face);
    }
    // The rows' height from the font, as the list box would give its own rows.
    HDC dc = GetDC(list_);
    HGDIOBJ old = SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(list_, dc);
    SendMessageW(list_, LB_SETITEMHEIGHT, 0, MAKELPARAM(metrics.tmHeight + 4, 0));
}

void ServerListBox::fill(const std::vector<ServerChoice>& servers)
{
    SendMessageW(list_, LB_RESETCONTENT, 0, 0);
    lastRow_ = -1;
    indented_.clear();
    for (const ServerRow& row : GroupedServerRows(servers)) {
        indented_.push_back(row.underHeading);
        const std::wstring text = WideText(row.text);
        const LRESULT at = SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (at >= 0) SendMessageW(list_, LB_SETITEMDATA, static_cast<WPARAM>(at), row.heading ? kHeadingData : row.server + 1);
    }
}

int ServerListBox::serverAt(int row) const
{
    if (row < 0) return -1;
    const LRESULT data = SendMessageW(list_, LB_GETITEMDATA, static_cast<WPARAM>(row), 0);
    return data == LB_ERR || data == kHeadingData ? -1 : static_cast<int>(data - 1);
}

int ServerListBox::chosen() const
{
    return serverAt(static_cast<int>(SendMessageW(list_, LB_GETCURSEL, 0, 0)));
}

// Marks the mouse messages: the list box selects the row under the mouse while it handles them,
// silently while the button is held and with a notification when it is released.
LRESULT CALLBACK ServerListBox::Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self)
{
    auto* box = reinterpret_cast<ServerListBox*>(self);
    const bool mouse = message >= WM_MOUSEFIRST && message <= WM_MOUSELAST;
    const bool outer = box->inMouse_;
    if (mouse) box->inMouse_ = true;
    const LRESULT result = CommonControls::DefSubclass(hwnd, message, wParam, lParam);
    box->inMouse_ = outer;
    if (message == WM_SETFONT) {
        box->useFont(reinterpret_cast<HFONT>(wParam));
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    if (message == WM_NCDESTROY) CommonControls::RemoveSubclass(hwnd, Subclass, 1);
    return result;
}

bool ServerListBox::headingUnderCursor() const
{
    const DWORD at = GetMessagePos();
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    ScreenToClient(list_, &point);
    const LRESULT hit = SendMessageW(list_, LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
    // The high word is set when the point lies outside every row.
    return HIWORD(hit) == 0 && serverAt(static_cast<int>(LOWORD(hit))) < 0;
}

int ServerListBox::selectionChanged()
{
    const int row = static_cast<int>(SendMessageW(list_, LB_GETCURSEL, 0, 0));
    if (row >= 0 && serverAt(row) < 0) {
        int target = -1;
        if (inMouse_) {
            // A click on a heading chooses nothing: the choice stays.
            target = lastRow_;
        } else {
            // A key moved onto it: on to the nearest server in that direction, or else the other.
            const int count = static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0));
            const int step = row >= lastRow_ ? 1 : -1;
            for (int r = row + step; r >= 0 && r < count && target < 0; r += step)
                if (serverAt(r) >= 0) target = r;
            for (int r = row - step; r >= 0 && r < count && target < 0; r -= step)
                if (serverAt(r) >= 0) target = r;
        }
        SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(target), 0);
    }
    lastRow_ = static_cast<int>(SendMessageW(list_, LB_GETCURSEL, 0, 0));
    return chosen();
}

void ServerListBox::draw(const DRAWITEMSTRUCT& item)
{
    if (item.itemID == static_cast<UINT>(-1)) return;
    const int row = static_cast<int>(item.itemID);
    const bool heading = serverAt(row) < 0;
    const bool selected = !heading && (item.itemState & ODS_SELECTED);
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const LRESULT length = SendMessageW(list_, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    HGDIOBJ old = SelectObject(item.hDC, heading && bold_ ? bold_ : font_);
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT area = item.rcItem;
    const bool indented = static_cast<std::size_t>(row) < indented_.size() && indented_[static_cast<std::size_t>(row)];
    area.left += indented ? 4 + kIndent : 4;
    // DT_NOPREFIX: a '&' in a name is a character, not a key mark.
    DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &area, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(item.hDC, old);
    if ((item.itemState & ODS_FOCUS) && !heading) DrawFocusRect(item.hDC, &item.rcItem);
}
