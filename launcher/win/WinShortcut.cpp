#include "WinShortcut.h"

#include "WinText.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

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
        {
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
