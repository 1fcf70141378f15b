/*
 * Converts between UTF-8 and UTF-16 with the Win32 two-call pattern: the first call only measures
 * the result and the second fills a buffer of exactly that size. Paths also get their slashes
 * turned into backslashes, and error codes become trimmed UTF-8 messages.
 */
#include "WinText.h"

#ifdef _WIN32

#include <windows.h>

std::wstring WideText(const std::string& utf8)
{
    if (utf8.empty()) return {};
    // A null buffer with size 0 asks only for the length in wide characters. Because the input
    // length is given explicitly, no terminator is counted, so the result has no trailing NUL. A
    // failed measurement gives an empty string, the same as empty input.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8Text(const std::wstring& wide)
{
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::wstring WidePath(const std::string& utf8)
{
    std::wstring wide = WideText(utf8);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

std::string SystemErrorText(unsigned long code)
{
    wchar_t* text = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // WinHTTP's codes (12001-12190) have their texts in its own module.
    HMODULE module = nullptr;
    // Codes 12000–12199 are looked up in winhttp.dll when that module is loaded; otherwise the
    // system table is used as for any other code.
    if (code >= 12000 && code < 12200) {
        module = GetModuleHandleW(L"winhttp.dll");
        if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    FormatMessageW(flags, module, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = text ? Utf8Text(text) : std::string();
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    // A code with no system text still yields something readable, such as "error 1234".
    if (s.empty()) s = "error " + std::to_string(code);
    return s;
}
#endif
