// Standard output of the Windows launcher. The launcher is a GUI program; when it is started from
// a console, a pipe or a file, its report goes there: UTF-8 bytes to a pipe or a file, UTF-16
// through WriteConsoleW to a console.
#pragma once

#include <string>

enum class OutputStream { Out, Err };

void WriteOutput(OutputStream stream, const std::string& utf8);
