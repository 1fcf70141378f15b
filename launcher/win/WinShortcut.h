// The desktop shortcut of the Windows launcher: a shell link (.lnk) made through IShellLinkW.
#pragma once

#include "Start.h"

#include <string>

// The desktop folder of the user (FOLDERID_Desktop), UTF-8; empty when the shell has none.
std::string UserDesktopFolder();

// The core's ShortcutWriter for Windows: "<desktop>\<name>.lnk" to the program, starting in workDir.
// A shortcut there that already says all of that is left untouched.
ShortcutWriter ShellLinkWriter();
