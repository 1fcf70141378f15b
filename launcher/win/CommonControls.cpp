/*
 * Loads comctl32.dll by name on first use and resolves four of its exports into one static table,
 * so the launcher uses the common controls through these wrappers and never links to them. Each
 * wrapper checks its pointer first. When the library or an export is missing, Init returns false,
 * SetSubclass and RemoveSubclass return FALSE, and DefSubclass falls back to DefWindowProcW. The
 * table is built once, by whichever wrapper is called first, and the library is never freed.
 */
#include "CommonControls.h"

namespace {

// Each pointer stays null when the library or that export cannot be found, and every wrapper tests
// it before calling.
struct Functions {
    BOOL(WINAPI* init)(const INITCOMMONCONTROLSEX*) = nullptr;
    BOOL(WINAPI* setSubclass)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR) = nullptr;
    LRESULT(WINAPI* defSubclass)(HWND, UINT, WPARAM, LPARAM) = nullptr;
    BOOL(WINAPI* removeSubclass)(HWND, SUBCLASSPROC, UINT_PTR) = nullptr;
};

// Casting through void* lets one template fill any function-pointer type; a missing export leaves
// function null.
template <class F> void Resolve(HMODULE module, const char* name, F& function)
{
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded once, by name: the manifest's activation context picks version 6, as it would for an
// import.
const Functions& Loaded()
{
    // The lambda runs once, on the first call; C++ makes the initialisation of a function-local
    // static thread-safe.
    static const Functions functions = [] {
        Functions f;
        if (const HMODULE module = LoadLibraryW(L"comctl32.dll")) {
            Resolve(module, "InitCommonControlsEx", f.init);
            Resolve(module, "SetWindowSubclass", f.setSubclass);
            Resolve(module, "DefSubclassProc", f.defSubclass);
            Resolve(module, "RemoveWindowSubclass", f.removeSubclass);
        }
        return f;
    }();
    return functions;
}

} // namespace

namespace CommonControls {

bool Init(DWORD classes)
{
    // cbSize must hold the structure's size before InitCommonControlsEx accepts it.
    const INITCOMMONCONTROLSEX controls{sizeof controls, classes};
    return Loaded().init && Loaded().init(&controls);
}

BOOL SetSubclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR data)
{
    return Loaded().setSubclass ? Loaded().setSubclass(window, procedure, id, data) : FALSE;
}

LRESULT DefSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Loaded().defSubclass ? Loaded().defSubclass(window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

BOOL RemoveSubclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id)
{
    return Loaded().removeSubclass ? Loaded().removeSubclass(window, procedure, id) : FALSE;
}

} // namespace CommonControls
