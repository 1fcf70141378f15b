// Config.ini as the operator knows it: the fields its keys hold, and a file another editor saved as
// UTF-8 (Notepad does by default), which the tool reads as UTF-8 and writes back whole as GBK.
#pragma once

#include "util/Profile.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The field a key of Config.ini holds, as the window names it ("游戏名称", "第2个服务器组",
// "服务器列表第1行的游戏名称"); empty for a key the tool does not use.
QString SettingsFieldName(std::string_view key);

// Config.ini opened for writing. A file saved as UTF-8 is edited as its GBK conversion, line by
// line; a line that has no GBK form is marked, and a write of its key replaces it. commit refuses
// while a marked line is left (see LineWithoutGbk), so no file mixes the two encodings.
struct SettingsEdit {
    explicit SettingsEdit(const std::string& path);
    bool fromUtf8;      // set while ini is opened: declared first
    ProfileEditor ini;
};

// The first line (1-based) of an edited settings text that still holds a line with no GBK form,
// and that line's key (empty when it has none).
std::optional<std::pair<int, std::string>> LineWithoutGbk(std::string_view text);
