// The desktop shortcut the Linux launcher makes to itself, named after the launcher.
#pragma once

#include "Start.h"

#include <QString>

// The text of a desktop entry that starts program in folder workDir.
QString DesktopEntryText(const QString& name, const QString& program, const QString& workDir);

// Writes desktopDir/<name>.desktop (a "/" in the name becomes "_"), replacing an older one.
// Returns the file's path, or an empty QString with a reason in error.
QString WriteDesktopShortcut(const QString& desktopDir, const QString& name, const QString& program,
    const QString& workDir, QString& error);

// The core's shortcut seam, filled with the desktop entry above.
ShortcutWriter DesktopShortcutWriter();
