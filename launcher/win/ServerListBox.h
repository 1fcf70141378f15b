// The servers of the list in an owner-drawn list box: each group's name as a bold heading
// followed by its servers, indented, in the order of GroupedServerRows. Every row's text is the
// list box's own string (LB_GETTEXT), so assistive tools and tests read it from outside; a row's
// item data tells a heading (kHeadingData) from a server (its index + 1). A heading is never
// chosen: a click on it leaves the choice as it was, the arrow keys pass over it. (The common
// controls' list view with its group view would draw the groups, but Wine does not implement
// the group view, so it cannot be tested here.)
#pragma once

#include "Ui.h"

#include <vector>

#include <windows.h>

class ServerListBox {
public:
    static constexpr LPARAM kHeadingData = 0;

    ServerListBox() = default;
    ~ServerListBox();
    ServerListBox(const ServerListBox&) = delete;
    ServerListBox& operator=(const ServerListBox&) = delete;

    HWND create(HWND parent, int id, int x, int y, int width, int height, HFONT font);
    void fill(const std::vector<ServerChoice>& servers);
    // After LBN_SELCHANGE: moves a selection that landed on a heading; returns the chosen
    // server's index, or -1.
    int selectionChanged();
    // The server of the selected row, or -1.
    int chosen() const;
    // Whether the mouse pointer (at the message being handled) is over a heading.
    bool headingUnderCursor() const;
    // WM_DRAWITEM for this list box.
    void draw(const DRAWITEMSTRUCT& item);
    HWND handle() const { return list_; }

private:
    int serverAt(int row) const;
    void useFont(HFONT font);
    static LRESULT CALLBACK Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR self);

    HWND list_ = nullptr;
    HFONT font_ = nullptr, bold_ = nullptr;
    int lastRow_ = -1;   // the row selected before the change
    bool inMouse_ = false;   // the list box is handling a mouse message (its selection follows the mouse)
    std::vector<bool> indented_;   // per row: a server under a heading
};
