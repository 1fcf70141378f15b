// Conversion between the windows' Unicode text and the GBK bytes every file and record holds.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

// nullopt when a character cannot be written in GBK.
std::optional<std::string> ToGbk(const QString& text);
// What cannot be decoded shows as U+FFFD; valid, when given, tells whether all of it could.
QString FromGbk(std::string_view bytes, bool* valid = nullptr);

// Text files other editors may have saved as UTF-8 (Notepad does by default): a byte-order mark,
// or bytes that are valid UTF-8 and not valid GBK.
bool LooksLikeUtf8(std::string_view bytes);
// UTF-8 text, without a byte-order mark at its start; valid as for FromGbk.
QString FromUtf8(std::string_view bytes, bool* valid = nullptr);

// The UTF-8 bytes of a text, as the release library and the command line take paths and addresses.
inline std::string Utf8Bytes(const QString& text)
{
    return text.toUtf8().toStdString();
}

// A path as the operating system's file functions take it, and back.
std::string NativePath(const QString& path);
QString FromNativePath(const std::string& path);
