// Whether two paths name one file: the same file under another spelling, through a symbolic link or
// a hard link, or (on Windows) a short alias. Compared by the file system's own identity of the file.
#pragma once

#include <string>

// True only when both paths name existing files (or folders) that are one and the same.
bool SameExistingFile(const std::string& a, const std::string& b);
