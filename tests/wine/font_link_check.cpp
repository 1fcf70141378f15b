// Checks that the UI fonts of the test prefix draw Chinese text. Windows draws the characters a
// font lacks through the fonts linked to it (FontLink\SystemLink); without a linked CJK font
// every Chinese character comes out as the same empty box. So each character of a caption is
// drawn alone, in black on white, and the pictures must be inked and differ from one another.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kSize = 48;

struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    std::uint32_t* pixels = nullptr;

    Canvas()
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kSize;
        info.bmiHeader.biHeight = -kSize;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<std::uint32_t*>(bits);
        if (dc != nullptr && bitmap != nullptr)
            previous = SelectObject(dc, bitmap);
    }
    ~Canvas()
    {
        if (previous != nullptr) SelectObject(dc, previous);
        if (bitmap != nullptr) DeleteObject(bitmap);
        if (dc != nullptr) DeleteDC(dc);
    }
    bool ok() const { return pixels != nullptr && previous != nullptr; }

    std::vector<std::uint32_t> draw(const wchar_t* face, wchar_t character)
    {
        RECT all{0, 0, kSize, kSize};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        HFONT font = CreateFontW(-32, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                                 DEFAULT_PITCH, face);
        HGDIOBJ old = SelectObject(dc, font);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, 4, 4, &character, 1);
        GdiFlush();
        SelectObject(dc, old);
        DeleteObject(font);
        return std::vector<std::uint32_t>(pixels, pixels + kSize * kSize);
    }
};

int Inked(const std::vector<std::uint32_t>& picture)
{
    int n = 0;
    for (std::uint32_t p : picture)
        n += (p & 0xFFFFFFu) != 0xFFFFFFu;
    return n;
}

} // namespace

int main()
{
    Canvas canvas;
    if (!canvas.ok()) {
        std::printf("cannot create a drawing surface\n");
        return 1;
    }
    const wchar_t* const faces[] = {L"Tahoma", L"MS Shell Dlg", L"MS Shell Dlg 2", L"Microsoft Sans Serif"};
    const wchar_t caption[] = L"\u8fdb\u5165\u6e38\u620f"; // 进入游戏
    int failures = 0;
    for (const wchar_t* face : faces) {
        std::vector<std::vector<std::uint32_t>> pictures;
        for (const wchar_t* c = caption; *c != 0; ++c)
            pictures.push_back(canvas.draw(face, *c));
        bool good = true;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (Inked(pictures[i]) < 20) good = false;
            for (std::size_t j = 0; j < i; ++j)
                if (pictures[i] == pictures[j]) good = false;
        }
        std::printf("%ls: %s\n", face, good ? "Chinese glyphs drawn" : "no Chinese glyphs (boxes or nothing)");
        if (!good) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
