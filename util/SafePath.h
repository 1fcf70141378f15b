// Paths taken from outside input (a directory field of the update list, an entry name inside a
// downloaded archive) must stay inside the folder they are meant for, whatever they say, and must
// mean the same file on every platform a launcher runs on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the bytes of a path text are to be read. In GBK the byte after a lead byte (81h-FEh) is part
// of the same character even when it is 5Ch ("\") or 7Ch ("|"); in UTF-8 a byte below 80h is
// always the character it looks like.
enum class PathText { Utf8, Gbk };

// The relative path with every backslash taken as a separator, "." and empty components removed,
// and components joined by "/"; an empty result names the base folder itself. nullopt when the
// path could lead anywhere but below the base folder, or would name a different file (or none) on
// Windows:
// - an absolute path ("/x", "\\server\x"), a drive letter or any other ":" ("C:x", "a:stream");
// - any of ? * < > | " (Windows allows none of them in a name; refused here on every platform, so
//   that one list or archive means the same files everywhere);
// - a ".." component, or any component made only of dots and spaces other than ".";
// - a component that ends in a dot or a space (Windows drops them, so "a." and "a" are one file);
// - a name Windows reserves for a device (see IsReservedDeviceName);
// - a component holding "~" followed by a digit ("APPLIE~1.TXT"): Windows may read it as the short
//   alias of another file in the same folder;
// - a byte below 20h or 7Fh (control characters), a NUL among them;
// - in GBK, a lead byte without a valid trail byte.
std::optional<std::string> NormalizeRelativePath(std::string_view path, PathText text = PathText::Utf8);

bool IsSafeRelativePath(std::string_view path, PathText text = PathText::Utf8);

// A single safe component: not empty, no separator, and safe as above.
bool IsPlainFileName(std::string_view name, PathText text = PathText::Utf8);

// Why a name is not a plain file name, the first reason found. The tool checks the names it puts
// into a launcher with these rules, the launcher the names it gets; one rule set for both.
enum class NameProblem {
    None,
    Empty,
    Separator,      // "/" or "\": a path, not a name
    Forbidden,      // one of : ? * < > | "
    Control,        // a byte below 20h or 7Fh
    BrokenText,     // in GBK, a lead byte without a valid trail byte
    OnlyDots,       // made only of dots and spaces ("." and ".." among them)
    TrailingDotOrSpace,
    Device,         // see IsReservedDeviceName
    ShortAlias      // see IsShortNameAlias
};
NameProblem FileNameProblem(std::string_view name, PathText text = PathText::Utf8);

// Whether a component is a device name Windows reserves, in any letter case, with any extension
// and with spaces before the extension ("nul.txt", "CON .txt", "Com1.dat"): CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, CLOCK$, COM0-COM9, LPT0-LPT9, and COM and LPT with a superscript 1, 2 or 3
// (UTF-8).
bool IsReservedDeviceName(std::string_view component);

// Whether a component holds "~" followed by a digit, the form of Windows' short (8.3) aliases.
bool IsShortNameAlias(std::string_view component);

// The characters Windows allows in no file name: : ? * < > | "
bool IsWindowsForbiddenChar(unsigned char c);
