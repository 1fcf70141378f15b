// Conversion between the windows' Unicode text and the GBK bytes every file and record holds.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

// nullopt when a character cannot be written in GBK.
std::optional<std::string> ToGbk(const QString& text);
QString FromGbk(std::string_view bytes);
