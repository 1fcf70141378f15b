#include "Console.h"

#include "WinText.h"

#include <windows.h>

namespace {

HANDLE StreamHandle(OutputStream stream)
{
    const DWORD which = stream == OutputStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    HANDLE h = GetStdHandle(which);
    if (h && h != INVALID_HANDLE_VALUE) return h;
    // Started from a console without redirection: a GUI program has no standard handles, so it
    // writes to the console of the program that started it, once attached.
    static bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
    if (!attached) return nullptr;
    static HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, 0, nullptr);
    return console == INVALID_HANDLE_VALUE ? nullptr : console;
}

} // namespace

void WriteOutput(OutputStream stream, const std::string& utf8)
{
    HANDLE h = StreamHandle(stream);
    if (!h || utf8.empty()) return;
    // Whether the handle is a console is asked once per handle: under Wine each question is a
    // request to the wine server, and a headless update writes a line per file.
    struct Known {
        HANDLE handle = nullptr;
        bool console = false;
    };
    static thread_local Known known[2];
    Known& k = known[stream == OutputStream::Out ? 0 : 1];
    if (k.handle != h) {
        DWORD mode = 0;
        k.console = GetConsoleMode(h, &mode) != FALSE;
        k.handle = h;
    }
    if (k.console) {
        const std::wstring wide = WideText(utf8);
        DWORD written = 0;
        WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    const char* data = utf8.data();
    std::size_t left = utf8.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(h, data, static_cast<DWORD>(left > (1u << 20) ? (1u << 20) : left), &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}
