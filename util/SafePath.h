// Paths taken from outside input (a directory field of the update list, an entry name inside a
// downloaded archive) must stay inside the folder they are meant for, whatever they say.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The relative path with every backslash taken as a separator, "." and empty components removed,
// and components joined by "/"; an empty result names the base folder itself. nullopt when the
// path could lead anywhere but below the base folder: an absolute path ("/x", "\\server\x"), a
// drive letter or any other ":" ("C:x", "a:stream"), a ".." component or any component made only of
// dots and spaces other than "." (Windows drops trailing dots and spaces, so ". ." or "..." may act
// as ".."), or a NUL byte.
//
// The text is expected in UTF-8 (or plain ASCII), where a byte 5Ch is always a backslash; decode
// GBK texts first, since there 5Ch may be the second byte of a character.
std::optional<std::string> NormalizeRelativePath(std::string_view path);

bool IsSafeRelativePath(std::string_view path);
