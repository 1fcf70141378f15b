// UTF-8 (the core's text) and UTF-16 (the Win32 interfaces) at the boundary between them, for the
// core's Windows branches and the Windows front end alike.
#pragma once

#ifdef _WIN32
#include <string>

std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const std::wstring& wide);

// A UTF-8 path with its slashes turned into backslashes, as Win32 shows paths.
std::wstring WidePath(const std::string& utf8);

// The system's text for a Win32 error code (or for a WinHTTP error code), UTF-8.
std::string SystemErrorText(unsigned long code);
#endif
