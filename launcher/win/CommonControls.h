// The common controls, loaded when a window first needs them. A headless run never does; under
// Wine, loading them at the start would also start the display driver and the theme engine.
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace CommonControls {

// Registers the given control classes (ICC_*); false when the common controls are not there.
bool Init(DWORD classes);
// SetWindowSubclass, DefSubclassProc and RemoveWindowSubclass of the loaded common controls.
BOOL SetSubclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR data);
LRESULT DefSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL RemoveSubclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id);

} // namespace CommonControls
