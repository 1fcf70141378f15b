// Checks the Windows launcher as a player's system sees it: small enough to hand out, an icon, a
// manifest that declares per-monitor DPI awareness, a version resource with its product name, and
// a desktop shortcut (made by the launcher's own shortcut code) that shows the launcher's icon and
// is written again only when it says something else.
// Prints one line per check and exits 1 when any fails.
//
//   exe_check.exe <game_launcher.exe> <scratch folder>
#include "WinShortcut.h"
#include "WinText.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

namespace {

// This counts the failed checks. Only Check increments it, and wmain's exit code is 1 whenever it
// is non-zero.
int failures = 0;

void Check(bool ok, const char* what, const std::string& detail = {})
{
    // Prints "what: ok" or "what: FAILED", followed by " - detail" only when detail is non-empty.
    std::printf("%s: %s%s%s\n", what, ok ? "ok" : "FAILED", detail.empty() ? "" : " - ", detail.c_str());
    if (!ok) ++failures;
}

std::string Resource(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    // FindResourceW takes the name before the type. An empty result stands for not found, not
    // loadable or not lockable, so a zero-size resource also reads as missing.
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    return data ? std::string(static_cast<const char*>(data), SizeofResource(module, found)) : std::string();
}

// This reads only the string table for language and code page 080404B0; a table under any other
// code yields an empty string, as does any failed call.
std::wstring VersionString(const std::wstring& exe, const wchar_t* key)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size == 0) return {};
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) return {};
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + key;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
    // value points into block, so the string is copied out before block is freed on return.
    return std::wstring(static_cast<const wchar_t*>(value));
}

// COM must already be initialized, which wmain does first. Each step runs only if the one before
// it succeeded, and both interfaces are released either way. The MAX_PATH buffer of NULs is then
// trimmed to the returned text.
std::wstring ShortcutIcon(const std::wstring& link, int& index)
{
    std::wstring icon(MAX_PATH, L'\0');
    IShellLinkW* shellLink = nullptr;
    IPersistFile* file = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&shellLink));
    if (SUCCEEDED(hr)) hr = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) hr = file->Load(link.c_str(), STGM_READ);
    if (SUCCEEDED(hr)) hr = shellLink->GetIconLocation(icon.data(), static_cast<int>(icon.size()), &index);
    if (file) file->Release();
    if (shellLink) shellLink->Release();
    if (FAILED(hr)) return {};
    icon.resize(wcslen(icon.c_str()));
    return icon;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::printf("usage: exe_check.exe <game_launcher.exe> <scratch folder>\n");
        // Exit code 2 marks bad usage, kept apart from 1 for a failed check.
        return 2;
    }
    const auto full = [](const wchar_t* path) {
        std::wstring out(32768, L'\0');
        out.resize(GetFullPathNameW(path, static_cast<DWORD>(out.size()), out.data(), nullptr));
        return out;
    };
    const std::wstring exe = full(argv[1]), scratch = full(argv[2]);

    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    const bool found = GetFileAttributesExW(exe.c_str(), GetFileExInfoStandard, &attributes);
    const unsigned long long size = (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    // The limit is 2 MiB, which is 2,097,152 bytes; the two size halves are joined above.
    Check(found && size <= 2ull * 1024 * 1024, "size at most 2 MiB", std::to_string(size) + " bytes");

    // Loading as a data and image-resource file reads the resources without running any of the
    // launcher's code.
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    Check(module != nullptr, "loads as a resource file");
    if (module) {
        Check(!Resource(module, RT_GROUP_ICON, MAKEINTRESOURCEW(1)).empty(), "icon resource 1");
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
        Check(icon != nullptr, "icon loads at 32 px");
        if (icon) DestroyIcon(icon);
        const std::string manifest = Resource(module, RT_MANIFEST, MAKEINTRESOURCEW(1));
        // This is plain substring matching on element text, so any whitespace inside those
        // elements would fail it.
        Check(manifest.find(">PerMonitorV2") != std::string::npos && manifest.find(">true/pm<") != std::string::npos,
            "manifest declares per-monitor DPI awareness");
        Check(manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos, "manifest asks for common controls 6");
        FreeLibrary(module);
    }
    const std::wstring product = VersionString(exe, L"ProductName");
    Check(product == L"\u6E38\u620F\u767B\u9646\u5668", "version resource names the product", Utf8Text(product));
    Check(!VersionString(exe, L"ProductVersion").empty(), "version resource has a version", Utf8Text(VersionString(exe, L"ProductVersion")));

    // The shell link object used by ShellLinkWriter and ShortcutIcon needs COM on this thread;
    // CoUninitialize at the end balances this call.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string link;
    // The third and fourth arguments are the program and the working folder, as Case's fields
    // show. link receives the path the writer reports; each later call must report it again.
    const bool made = ShellLinkWriter()(Utf8Text(scratch), "\u6E38\u620F", Utf8Text(exe), Utf8Text(scratch), link);
    Check(made, "shortcut made", link);
    if (made) {
        int index = -1;
        const std::wstring icon = ShortcutIcon(WideText(link), index);
        // The icon must be the launcher file itself, at index 0.
        Check(lstrcmpiW(icon.c_str(), exe.c_str()) == 0 && index == 0, "shortcut shows the launcher's icon",
            Utf8Text(icon) + "," + std::to_string(index));

        // A shortcut that already says the same is left as it is; one that says anything else
        // is written again. The file's time is set back first, so a write shows.
        const std::wstring other = scratch + L"\\other";
        // Failure is ignored, since the folder may already exist from an earlier run.
        CreateDirectoryW(other.c_str(), nullptr);
        struct Case {
            const char* what;
            std::wstring program, workDir;
            bool written;
        };
        // The order matters. The first row repeats the shortcut just made, so nothing may be
        // written. The last row returns to it after two changes, so it must be written.
        const Case cases[] = {
            {"the same shortcut again is left untouched", exe, scratch, false},
            {"another working folder is written", exe, other, true},
            {"another program is written", other + L"\\game.exe", other, true},
            {"back to the launcher is written", exe, scratch, true},
        };
        for (const Case& c : cases) {
            const FILETIME old{0x2AC18000, 0x01D4B2C5};   // 2019
            HANDLE h = CreateFileW(WideText(link).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            // A failed time reset fails the row, so a link that cannot be touched can never pass
            // as left untouched.
            const bool reset = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &old);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            std::string again;
            const bool ok = ShellLinkWriter()(Utf8Text(scratch), "\u6E38\u620F", Utf8Text(c.program), Utf8Text(c.workDir), again);
            WIN32_FILE_ATTRIBUTE_DATA after{};
            GetFileAttributesExW(WideText(link).c_str(), GetFileExInfoStandard, &after);
            // Any write moves the last-write time away from old, the time that was just set.
            const bool written = CompareFileTime(&after.ftLastWriteTime, &old) != 0;
            Check(reset && ok && again == link && written == c.written, c.what, again);
        }
    }
    CoUninitialize();
    return failures == 0 ? 0 : 1;
}
