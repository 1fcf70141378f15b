#include "WinShortcut.h"

#include "WinText.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <optional>
#include <string>

namespace {

// A shortcut name is one file name: characters Windows does not allow in one become '_'.
std::wstring LinkFileName(const std::string& name)
{
    std::wstring w = WideText(name);
    for (wchar_t& c : w)
        if (c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' || c == L'|')
            c = L'_';
    while (!w.empty() && (w.back() == L'.' || w.back() == L' ')) w.pop_back();
    if (w.empty()) w = L"launcher";
    return w + L".lnk";
}

template <class T>
class ComPtr {
public:
    ~ComPtr()
    {
        if (p_) p_->Release();
    }
    T** put() { return &p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

std::string HresultText(HRESULT hr)
{
    return SystemErrorText(static_cast<unsigned long>(hr));
}

// A text field of a shell link, read with its getter; nullopt when it cannot be read.
template <class Get> std::optional<std::wstring> LinkText(Get get)
{
    std::wstring text(32768, L'\0');
    if (FAILED(get(text.data(), static_cast<int>(text.size())))) return std::nullopt;
    text.resize(wcslen(text.c_str()));
    return text;
}

bool SameText(const std::optional<std::wstring>& a, const std::wstring& b, bool ignoreCase)
{
    return a && (ignoreCase ? CompareStringOrdinal(a->c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL : *a == b);
}

// The shortcut at link already says what would be written: the program, its folder, the name and
// the launcher's icon, no arguments. It is then left as it is: writing it again changes nothing
// on the desktop, and under Wine each saved link starts Wine's menu builder and waits for it.
bool LinkAlreadyWritten(const std::wstring& link, const std::wstring& program, const std::wstring& workDir, const std::wstring& name)
{
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    ComPtr<IShellLinkW> shellLink;
    ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(shellLink.put())))
        || FAILED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put())))
        || FAILED(file->Load(link.c_str(), STGM_READ)))
        return false;
    int iconIndex = -1;
    const auto icon = LinkText([&](wchar_t* text, int size) { return shellLink->GetIconLocation(text, size, &iconIndex); });
    return SameText(LinkText([&](wchar_t* text, int size) { return shellLink->GetPath(text, size, nullptr, SLGP_RAWPATH); }), program, true)
        && SameText(LinkText([&](wchar_t* text, int size) { return shellLink->GetWorkingDirectory(text, size); }), workDir, true)
        && SameText(LinkText([&](wchar_t* text, int size) { return shellLink->GetDescription(text, size); }), name, false)
        && SameText(LinkText([&](wchar_t* text, int size) { return shellLink->GetArguments(text, size); }), L"", false)
        && SameText(icon, program, true) && iconIndex == 0;
}

} // namespace

std::string UserDesktopFolder()
{
    PWSTR path = nullptr;
    std::string result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) && path) result = Utf8Text(path);
    if (path) CoTaskMemFree(path);
    return result;
}

ShortcutWriter ShellLinkWriter()
{
    return [](const std::string& desktopDir, const std::string& name, const std::string& program, const std::string& workDir,
               std::string& pathOrError) {
        if (desktopDir.empty()) {
            pathOrError = "no desktop folder";
            return false;
        }
        const std::wstring folder = WidePath(desktopDir);
        const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) {
            pathOrError = "cannot create the desktop folder " + desktopDir + ": " + SystemErrorText(static_cast<unsigned long>(created));
            return false;
        }
        std::wstring link = folder;
        if (!link.empty() && link.back() != L'\\') link += L'\\';
        link += LinkFileName(name);

        // The shell's objects live in a single-threaded apartment of the calling thread.
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        bool ok = false;
        if (LinkAlreadyWritten(link, WidePath(program), WidePath(workDir), WideText(name))) {
            ok = true;
            pathOrError = Utf8Text(link);
        } else {
            ComPtr<IShellLinkW> shellLink;
            ComPtr<IPersistFile> file;
            HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                reinterpret_cast<void**>(shellLink.put()));
            if (SUCCEEDED(hr)) hr = shellLink->SetPath(WidePath(program).c_str());
            if (SUCCEEDED(hr)) hr = shellLink->SetWorkingDirectory(WidePath(workDir).c_str());
            if (SUCCEEDED(hr)) hr = shellLink->SetDescription(WideText(name).c_str());
            // The launcher's own icon (its first icon resource) shows on the desktop.
            if (SUCCEEDED(hr)) hr = shellLink->SetIconLocation(WidePath(program).c_str(), 0);
            if (SUCCEEDED(hr)) hr = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
            if (SUCCEEDED(hr)) hr = file->Save(link.c_str(), TRUE);
            ok = SUCCEEDED(hr);
            pathOrError = ok ? Utf8Text(link) : "cannot write " + Utf8Text(link) + ": " + HresultText(hr);
        }
        if (SUCCEEDED(init)) CoUninitialize();
        return ok;
    };
}
