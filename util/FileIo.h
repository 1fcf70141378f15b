// Whole-file reading and writing. Files are replaced whole: the data goes to a temporary file
// beside the target, which is then renamed over it, so a failed write leaves the previous file intact.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reads the whole file; nullopt with a reason in error when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error = nullptr);

// Replaces path by data. A target that is a directory or a read-only file is refused. The new file
// keeps the mode of the file it replaces, or gets `mode` when there was none. A path that is a
// symbolic link (or a chain of them) keeps the link: its final target is replaced, with the
// temporary file in the target's folder.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& error, unsigned mode = 0644);

// The file a write to path lands in: a symbolic link's final target, else path itself (also when
// it cannot be told). On Windows the target is what the system resolves the path to, which under
// Wine includes a link made on the Unix side.
std::string FinalPath(const std::string& path);

bool FileExists(const std::string& path);

// The last OS error as text.
std::string LastErrorText();

#ifdef _WIN32
// The system's text for a Windows error code, in the system's language, with the code after it:
// "<text> (Windows error <code>)", so that a reader can tell the error whatever the language.
std::string WindowsErrorText(unsigned long code);
// The code of a text WindowsErrorText made.
std::optional<unsigned long> WindowsErrorCode(std::string_view text);
// Paths are UTF-8 on every platform; on Windows they reach the system's wide functions, so any
// name works whatever the system's code page.
std::wstring WidePathOf(const std::string& utf8);
#endif

// Deletes a file; false when it could not be deleted.
bool RemoveFile(const std::string& path);
