/*
 * Remembers every placed control with its rectangle in 96-DPI units, so all of them can be moved
 * again when the DPI changes. attach must come first: it records the window and its DPI and builds
 * the font that place hands to each control. dpiChanged then applies Windows' suggested rectangle,
 * builds a font for the new DPI and reapplies positions and font to every placed control. The
 * object owns the one font it holds and deletes it when that font is replaced or the object is
 * destroyed.
 */
#include "DpiLayout.h"

DpiLayout::~DpiLayout()
{
    if (font_) DeleteObject(font_);
}

void DpiLayout::attach(HWND window, int width, int height)
{
    window_ = window;
    dpi_ = GetDpiForWindow(window);
    // GetDpiForWindow gives 0 for an invalid window; without the fallback, scale would turn every
    // size into 0.
    if (dpi_ == 0) dpi_ = 96;
    makeFont();
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    // Only the client area is scaled, and AdjustWindowRectExForDpi then adds frame and caption at
    // this DPI: 760 x 410 at 120 DPI gives 950 x 513 client pixels, with MulDiv rounding 512.5 up.
    RECT frame{0, 0, scale(width), scale(height)};
    AdjustWindowRectExForDpi(&frame, style, FALSE, exStyle, dpi_);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND DpiLayout::place(HWND control, int x, int y, int w, int h)
{
    if (!control) return control;
    // Units are stored unscaled, so each DPI change rescales from the originals rather than from
    // already rounded pixels.
    placed_.push_back({control, RECT{x, y, x + w, y + h}});
    move(placed_.back());
    if (font_) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
}

void DpiLayout::dpiChanged(WPARAM wParam, LPARAM lParam)
{
    dpi_ = HIWORD(wParam);
    if (dpi_ == 0) dpi_ = 96;
    const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
    SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
        suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    // The old font is deleted only after every control holds the new one, so no control is left
    // pointing at a deleted font.
    HFONT old = font_;
    // Cleared so that a failing makeFont leaves null instead of the handle deleted below.
    font_ = nullptr;
    makeFont();
    for (const Placed& p : placed_) {
        move(p);
        if (font_) SendMessageW(p.control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    if (old) DeleteObject(old);
}

void DpiLayout::makeFont()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // When the metrics cannot be read, font_ keeps its current value.
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_))
        font_ = CreateFontIndirectW(&metrics.lfMessageFont);
}

void DpiLayout::move(const Placed& p) const
{
    SetWindowPos(p.control, nullptr, scale(p.units.left), scale(p.units.top), scale(p.units.right - p.units.left),
        scale(p.units.bottom - p.units.top), SWP_NOZORDER | SWP_NOACTIVATE);
}
