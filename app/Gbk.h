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

// A path as the operating system's file functions take it, and their texts (error reasons) back.
std::string NativePath(const QString& path);
QString FromNativePath(const std::string& path);
QString FromNative(std::string_view text);
