// The window's layout is written in units of a 96-DPI screen; this places every control at the
// DPI of the monitor the window is on, and again when the window moves to a monitor with another
// scaling (WM_DPICHANGED), with the system's message font made for that DPI. The manifest declares
// per-monitor awareness, so Windows does not stretch the window's pixels.
#pragma once

#include <windows.h>

#include <vector>

class DpiLayout {
public:
    DpiLayout() = default;
    ~DpiLayout();
    DpiLayout(const DpiLayout&) = delete;
    DpiLayout& operator=(const DpiLayout&) = delete;

    // Takes the DPI of window and sizes it so that its client area is width x height at 96 DPI.
    void attach(HWND window, int width, int height);
    // Places control at x, y, w, h (96-DPI units) and gives it the font; returns control.
    HWND place(HWND control, int x, int y, int w, int h);
    // The window's new DPI and the rectangle Windows suggests for it (WM_DPICHANGED's parameters).
    void dpiChanged(WPARAM wParam, LPARAM lParam);

    int scale(int units) const { return MulDiv(units, static_cast<int>(dpi_), 96); }
    UINT dpi() const { return dpi_; }
    HFONT font() const { return font_; }

private:
    struct Placed {
        HWND control;
        RECT units;
    };
    void makeFont();
    void move(const Placed& p) const;

    HWND window_ = nullptr;
    UINT dpi_ = 96;
    HFONT font_ = nullptr;
    std::vector<Placed> placed_;
};
